#pragma once

// Sorting the entries of a download package's BinFile.bin into a download
// parameter record: the DKB TIM header and image, the FBF image sets (as
// the package's cfg.ini lists them, or, for a package whose cfg.ini lists
// none, the one set of an NTIM and its FBF files), and the flash options the
// first set's (last) FBF file records in its device header.

#include <string>
#include <vector>

#include "imagetools/base/bin_file_reader.h"
#include "imagetools/imgprep/instance_param.h"

// `reader` has the container's index loaded; `names` lists its entry names
// in index order. The DKB names and every name that joins an FBF set leave
// `names`; the names are stored in `param` exactly as the index has them.
// Sets are appended to `param.FbfSets`, each printed as "FBF head:%s
// FBF:%s". The reader's file is closed afterwards.
//
// Without the set table of cfg.ini only the set of a board with one image
// set is plain from the names: one NTIM ("<key>FBF_timheader.bin" or
// "<key>FBF_Ntimheader.bin") and the FBF files of its key, one without a
// number or numbered from 0, loaded as the set "Reserve". False, after one
// message line, for any other container (no NTIM or no FBF file, several
// NTIMs, an FBF file of another key, a number missing, an FBF file too short
// for its headers): loading it would give devices a wrong or partial set.
// `param` and `names` are then left as they were.
bool LoadDownloadPackageEntries(CBinFileReader& reader, InstanceParam& param, std::vector<std::string>& names);

// The image sets as the package's cfg.ini lists them: the package maker
// writes there the sets the image preparation made, each with the file
// names of its NTIM and FBF files in download order.
struct PackageSetRecord {
    std::string DdrPid;               // empty for a set tied to no DDR
    std::string EmmcSize;
    std::vector<std::string> Files;  // file names (no folder), NTIM first
};
struct PackageSetTable {
    int32_t VendorDdrCount = 0;
    int32_t EmmcSizeCount = 0;
    std::vector<PackageSetRecord> Sets;
};

// The same with the sets taken from the table: every set of the table
// becomes one set of `param`, its files the container entries of those
// file names, in the table's order. A set whose first file is not an NTIM
// and whose others are not FBF files (fbf_set_names.h), or a file name the
// container holds none of or more than one of, refuses the package. A set
// tied to no DDR is loaded as "Reserve" with both counts 1.
bool LoadDownloadPackageEntries(CBinFileReader& reader, InstanceParam& param, std::vector<std::string>& names,
                                const PackageSetTable& table);
