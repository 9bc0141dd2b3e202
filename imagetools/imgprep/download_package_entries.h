#pragma once

// Sorting the entries of a download package's BinFile.bin into a download
// parameter record: the DKB TIM header and image, one FBF image set per
// header and FBF file pair (or a single set of a header and numbered FBF
// files "FBF0_h.bin", "FBF1_h.bin", ...), and the flash options the first
// set's (last) FBF file records in its device header.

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
// False, after one message line, for a container that does not have the
// form the package maker writes (no FBF pair, an unpaired name, a name too
// short for its DDR and eMMC texts, an FBF file too short for its headers);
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
