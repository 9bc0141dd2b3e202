#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imagetools/imgprep/blf_info.h"

// The library entries Cratewright calls, as function objects so that tests
// can put fakes in. Default() holds the tool interface's own.
struct CratewrightApi {
    std::function<bool(const char* blfPath, const char* packagePath)> BuildDownloadPackage;
    std::function<bool(const char* blfPath, BlfInfo* info)> GetBlfInfo;
    // The library's output rule for the package against the BLF's files.
    std::function<bool(const char* blfPath, const std::string& packagePath)> CheckOutput;

    static CratewrightApi Default();
};

// Run settings, filled by ParseCommandLine.
struct CratewrightSettings {
    std::string BlfPath;      // -r
    std::string PackagePath;  // -o; relative to the program folder
    bool FuseKeyHash = false; // -h
};

// Cratewright: a zipped download package from a BLF, with the fuse-key hash
// of the TIM's signing key added as "FuseKeyHash.bin" on request.
//
//   Cratewright -r <BLF> -o <package zip> [-h]
//
// Every work file lives in a private folder of this run, removed when the
// run ends; the package is written under a temporary name beside its place
// and renamed over an older one only when complete. The package may be
// none of the files it is made from (the BLF, an image), and its folder must
// exist: both are refused before anything is made.
class CCratewright {
public:
    explicit CCratewright(CratewrightApi api = CratewrightApi::Default()) : m_api(std::move(api)) {}

    // The whole run; the exit status (0 after success, 1 after a failure).
    int Run(int argc, const char* const* argv);

    bool ParseCommandLine(int argc, const char* const* argv);

    // The words the fuse-key hash covers, as little-endian bytes, and the
    // digest's name; false for a hash id without a digest or an empty input.
    static bool FuseKeyHashInput(const BlfInfo& info, std::vector<uint8_t>& input, std::string& hashName);
    // Digests the fuse-key hash input and writes the digest to `hashFile`.
    static bool GenerateFuseKeyHash(const BlfInfo& info, const std::string& hashFile);

    const CratewrightSettings& Settings() const { return m_settings; }

private:
    static void PrintUsage();
    bool AddFuseKeyHash(const std::string& workFolder, const std::string& package, std::string& finalPackage);

    CratewrightApi m_api;
    CratewrightSettings m_settings;
};
