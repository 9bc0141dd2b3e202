#include "tools/vaultforge_linux/vaultforge.h"

#include "imagetools/base/file_utils.h"
#include "imagetools/base/path_utils.h"
#include "imagetools/base/text_utils.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/toolapi/rnd_file.h"
#include "tools/common/console.h"

#include <cstdio>
#include <memory>
#include <new>

namespace vaultforge {

void PrintBanner()
{
    console::PrintBanner("\n\nVaultforge Version: %s\n", kVersion, "Vaultforge Release Date: %s\n\n", kDate);
}

uint32_t FileEntryId(char letter)
{
    switch (letter) {
    case 'i':
        return rnd::kIdImei;
    case 'm':
        return rnd::kIdMep;
    case 'n':
        return rnd::kIdNvm;
    case 's':
        return rnd::kIdSerialNumber;
    default:
        return 0;
    }
}

bool ResolvePath(const char* argument, std::string& path)
{
    try {
        path = CombinePath(GetCurrentDir(), argument);
        return true;
    } catch (const CZMRBHDexception& e) {
        std::printf("\nError: %s\n", e.GetMessage().c_str());
        return false;
    }
}

bool CheckFileExists(const std::string& path)
{
    if (IsFileExist(path))
        return true;
    std::printf("\nError: File \"%s\"don't exist!\n", path.c_str());
    return false;
}

bool ReadCustomEntry(const char* idText, const char* file, uint32_t& entryId, std::string& path)
{
    entryId = StringToUInt32(idText);
    if (!ResolvePath(file, path))
        return false;
    if (entryId != 0 && IsFileExist(path))
        return true;
    std::printf("\nError: Command line option -%c is invalid!\n", 'c');
    std::printf("\tplease set EntryID and legal file path\n");
    return false;
}

bool AddToRequest(RndRequest& request, uint32_t entryId, const std::string& path)
{
    if (AddRequestFile(request, entryId, path) >= 0)
        return true;
    std::printf("%s", kTooManyEntriesText);
    return false;
}

bool ParseCommandLine(int argc, const char* const* argv, RndRequest& request, CommandLine& commandLine)
{
    const bool ok = console::ScanOptions(
        argc, argv, console::OptionLetters{"imnso", "r", "c"},
        [&](char letter, const char* value, const char* second) {
            std::string path;
            switch (letter) {
            case 'r':
                commandLine.Heron = true;
                return true;
            case 'o':
                return ResolvePath(value, commandLine.OutputPath);
            case 'c': {
                uint32_t entryId = 0;
                return ReadCustomEntry(value, second, entryId, path) && AddToRequest(request, entryId, path);
            }
            default:
                return ResolvePath(value, path) && CheckFileExists(path) &&
                       AddToRequest(request, FileEntryId(letter), path);
            }
        });
    FinishRequest(request);
    return ok;
}

int Run(int argc, const char* const* argv)
{
    PrintBanner();
    if (argc - 1 < 2) {
        std::printf("Invalid parameters input\n");
        std::printf("Function: Generate Reliable Data Bin File\n");
        std::printf("Usage: Vaultforge -i IMEI.bin -m MEP.bin -s SN.bin -c entryID1 file1 [-c entryID2 file2] "
                    "-n nvm1.bin [-n nvm2.bin] -o ReliableData.bin [-r(Generate for HERON)]\n");
        return 1;
    }
    std::unique_ptr<RndRequest> request(new (std::nothrow) RndRequest);
    if (!request) {
        std::printf("Malloc Memory failed.\n");
        return 1;
    }
    CommandLine commandLine;
    if (!ParseCommandLine(argc, argv, *request, commandLine)) {
        std::printf("ParseCommandLine failed\n");
        return 1;
    }
    // The limit applies however late -r stood: the build starts only now.
    if (commandLine.Heron)
        SetRndSizeLimit(kHeronSizeLimit);
    const bool built = RNDBuilder(*request, commandLine.OutputPath);
    request.reset();
    std::printf(built ? "\n\nGenerate WebData file successfully....\n" : "\n\nGenerate WebData file failed....\n");
    return built ? 0 : 1;
}

}  // namespace vaultforge
