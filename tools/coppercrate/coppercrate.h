#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagetools/imgprep/blf_info.h"
#include "imagetools/toolapi/download_package.h"

// Run settings, filled by ParseOptions.
struct CoppercrateSettings {
    std::string BlfPath;        // -b
    std::string RomCopyFile;    // -m: the NAND rom-copy image, or eMMC partition 0
    std::string Partition1;     // -n: eMMC partition 1
    std::string Partition2;     // -k: eMMC partition 2, optional
    std::string PackagePath;    // -o
};

// Coppercrate: the zipped download package of a rom-copy programmer. The
// boot files come from a normal preparation of the BLF; a temporary BLF
// whose images are the rom-copy files (eMMC partition 0 made sparse) is
// turned into FBF files with their NTIM header, and everything is archived
// by 7-Zip.
//
//   Coppercrate -b <BLF> -m <rom-copy file> -o <package>                  (NAND)
//   Coppercrate -b <BLF> -m <p0> -n <p1> [-k <p2>] -o <package>           (eMMC)
//
// Relative paths are taken against the program folder; a package path
// without "." gets ".rar" (the package is a zip archive whatever its
// name). The work files live in a private folder of the run, removed after
// success and kept (and named) after a failure; the package is made there
// and moved into place only when complete. It may be none of the run's
// inputs, and the rom-copy files are only read.
class CCoppercrate {
public:
    // `archiver` makes the package from its sources; empty: 7-Zip.
    explicit CCoppercrate(PackageArchiver archiver = {});

    // The whole run; the exit status (0 after success, 1 after a failure).
    int Run(int argc, const char* const* argv);

    // Scans the options; false for an unknown letter, a letter without its
    // value, and a value longer than 255 characters.
    bool ParseOptions(int argc, const char* const* argv);
    const CoppercrateSettings& Settings() const { return m_settings; }

    // The image list of the temporary BLF (the record's TIM is changed in
    // place). NAND: one "BOOT" entry, a copy of the TIMH image whose file is
    // the rom-copy file. eMMC: the "BOOT" entry of partition 1, the "DATA"
    // entry of partition 0 (the sparse file when `sparseFile` is not empty,
    // else the raw image), and with partition 2 a third entry. False, after
    // its line, when the TIM lacks the image an entry is copied from.
    static bool BuildNandList(CTimDescriptor& tim, const std::string& romCopyFile);
    static bool BuildEmmcList(CTimDescriptor& tim, const CoppercrateSettings& settings, const std::string& sparseFile);

    // The NTIM of the FBF files in `fbfFolder` (named as the image
    // preparation names one set: "FBF_h.bin", or "FBF0_h.bin".."FBFz_h.bin")
    // written to `headerPath`, built from the TIM copy; `timh` is the TIMH
    // image its entries take their values from. False, after its line, with
    // no FBF file or when the header cannot be written.
    static bool CreateNtimForFbf(CTimDescriptor& tim, const std::string& fbfFolder, const std::string& headerPath,
                                 bool trusted, const std::string& blfVersion, int platformType,
                                 const CImageDescription& timh, const std::string& workFolder);
    // The number of FBF files of the set in the folder (the names counted
    // in order up to the first missing one).
    static int CountFbfFiles(const std::string& fbfFolder);

    // Writes the FBF files that the container `binFile` holds into `folder`
    // as files, each as the container keeps it (its image id word in
    // front). False, after its line, when one cannot be written.
    static bool ExtractFbfFiles(const std::string& binFile, const std::string& folder);

private:
    static void PrintUsage();
    // The option checks of the flow (missing options, path limits) and the
    // absolute paths; false after the line and the usage.
    bool CheckOptions();
    // Everything after the options, inside the private work folder.
    bool MakePackage(const std::string& workFolder);
    // The boot TIM header of a normal preparation, copied into the folder.
    bool PrepareBootFiles(const std::string& folder, std::string& bootTim);
    // The temporary BLF's record: the settings of the BLF with the rom-copy
    // image list.
    bool WriteTemporaryBlf(BlfInfo& info, const std::string& workFolder, const std::string& tempBlf);

    PackageArchiver m_archiver;
    CoppercrateSettings m_settings;
};
