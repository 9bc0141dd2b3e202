#include "tools/vaultforgeex/vaultforgeex.h"

#include "imagetools/base/file_utils.h"
#include "imagetools/base/private_folder.h"
#include "imagetools/toolapi/rnd_file.h"
#include "tools/common/console.h"
#include "tools/vaultforge_linux/vaultforge.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include <dirent.h>
#include <sys/stat.h>

namespace vaultforgeex {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

bool IsReplacedType(uint32_t entryId)
{
    return entryId == rnd::kIdImei || entryId == rnd::kIdMep || entryId == rnd::kIdSerialNumber;
}

// A file for an option other than -n: it must exist and not be a folder.
bool ReadOtherTypeFile(uint32_t entryId, const std::string& path, RndRequest& request, CommandLine& commandLine)
{
    if (!vaultforge::CheckFileExists(path))
        return false;
    if (IsDirectory(path)) {
        std::printf("Only NVM type support folder.\n");
        return false;
    }
    commandLine.OtherTypeNames.push_back(path);
    return vaultforge::AddToRequest(request, entryId, path);
}

bool ReadNvm(const std::string& path, RndRequest& request)
{
    if (!vaultforge::CheckFileExists(path))
        return false;
    if (!IsDirectory(path))
        return vaultforge::AddToRequest(request, rnd::kIdNvm, path);
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::vector<std::string> files;
    if (!ListFolderFiles(folder, files))
        return false;
    for (const std::string& file : files)
        if (!vaultforge::AddToRequest(request, rnd::kIdNvm, file))
            return false;
    return true;
}

// The NVM entry gives up the files named for another entry type: the first
// equal path for each name.
void ExcludeOtherTypeNames(RndRequest& request, const std::vector<std::string>& otherTypeNames)
{
    const int slot = FindRequestEntry(request, rnd::kIdNvm);
    if (slot < 0)
        return;
    std::vector<std::string>& files = request.Entries[slot].Files;
    for (const std::string& name : otherTypeNames) {
        const auto at = std::find(files.begin(), files.end(), name);
        if (at != files.end())
            files.erase(at);
    }
}

void PrintUsage()
{
    std::printf("Invalid parameters input\n\n");
    std::printf("Commandline Option:\n");
    std::printf("\t-r:input original reliableData file\n");
    std::printf("\t-i:IMEI binary file\n");
    std::printf("\t-m:MEP binary file\n");
    std::printf("\t-s:SN binary file\n");
    std::printf("\t-n:NVM type binary file or folder,tool will insert all files excluding other specified type files "
                "to RDFile if inputing folder.\n");
    std::printf("\t-c:customized type binary file,should input customized entry ID and file name.\n");
    std::printf("\t-o:output new reliableData file\n\n");
    std::printf("Usage: VaultforgeEx -r reliableDataFile -i IMEI.bin -m MEP.bin -s SN.bin -c entryID1 file1 [-c "
                "entryID2 file2] -n nvm1.bin [-n nvm2.bin] -o newReliableDataFile\n");
}

// Extracts the old file into a private folder, merges its entries and
// builds the new file while the folder still holds them.
bool BuildWithOriginal(RndRequest& request, const CommandLine& commandLine)
{
    // The old file's entries, removed with the folder when the run ends.
    CPrivateFolder work("VaultforgeEx");
    if (work.Path().empty()) {
        std::printf("Cannot create a private work folder for the original RD file.\n");
        return false;
    }
    std::printf("Parse original rd file.\n");
    std::list<RndEntryInfo> oldEntries;
    if (!ParseRndFile(commandLine.OriginalPath, work.Path(), oldEntries)) {
        std::printf("Parse original RD fie failed:%s\n", commandLine.OriginalPath.c_str());
        return false;
    }
    const int commandLineEntries = request.EntryCount;
    if (!MergeOldEntries(request, commandLineEntries, oldEntries, work.Path()))
        return false;
    return RNDBuilder(request, commandLine.OutputPath);
}

}  // namespace

bool ListFolderFiles(const std::string& folder, std::vector<std::string>& files)
{
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
        std::printf("Cannot open directory:%s\n", folder.c_str());
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* item = ::readdir(dir.get())) {
        const std::string name = item->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    dir.reset();
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        // A link is never walked into: a link to a folder could loop.
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (!ListFolderFiles(path, files))
                return false;
        } else {
            files.push_back(path);
        }
    }
    return true;
}

bool ParseCommandLine(int argc, const char* const* argv, RndRequest& request, CommandLine& commandLine)
{
    const bool ok = console::ScanOptions(
        argc, argv, console::OptionLetters{"imnsor", "", "c"},
        [&](char letter, const char* value, const char* second) {
            std::string path;
            switch (letter) {
            case 'o':
                return vaultforge::ResolvePath(value, commandLine.OutputPath);
            case 'r':
                return vaultforge::ResolvePath(value, commandLine.OriginalPath);
            case 'n':
                return vaultforge::ResolvePath(value, path) && ReadNvm(path, request);
            case 'c': {
                uint32_t entryId = 0;
                return vaultforge::ReadCustomEntry(value, second, entryId, path) &&
                       ReadOtherTypeFile(entryId, path, request, commandLine);
            }
            default:
                return vaultforge::ResolvePath(value, path) &&
                       ReadOtherTypeFile(vaultforge::FileEntryId(letter), path, request, commandLine);
            }
        });
    if (ok)
        ExcludeOtherTypeNames(request, commandLine.OtherTypeNames);
    FinishRequest(request);
    return ok;
}

bool MergeOldEntries(RndRequest& request, int commandLineEntries, const std::list<RndEntryInfo>& oldEntries,
                     const std::string& folder)
{
    for (const RndEntryInfo& entry : oldEntries) {
        const uint32_t entryId = static_cast<uint32_t>(entry.EntryId);
        std::string path = folder + "/" + entry.Name;
        std::replace(path.begin() + static_cast<std::ptrdiff_t>(folder.size()), path.end(), '\\', '/');
        const int slot = FindRequestEntry(request, entryId);
        // Only a file the command line gives replaces an old one; two old
        // entries of one id (a dual-IMEI file) are both kept.
        if (slot >= 0 && slot < commandLineEntries && IsReplacedType(entryId)) {
            std::printf("EntryType has exist in original RD file,%s replace the old.EntryId:0x%x\n", path.c_str(),
                        entryId);
            continue;
        }
        if (!vaultforge::AddToRequest(request, entryId, path))
            return false;
    }
    FinishRequest(request);
    return true;
}

int Run(int argc, const char* const* argv)
{
    vaultforge::PrintBanner();
    std::printf("Function:Tool insert new files to original ReliableData file to generate a new reliableData file.\n\n");
    if (argc - 1 < 2) {
        PrintUsage();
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
    if (commandLine.OutputPath.empty()) {
        std::printf("Need to use -o to assign output reliabledata file\n");
        return 1;
    }
    const bool built = commandLine.OriginalPath.empty() ? RNDBuilder(*request, commandLine.OutputPath)
                                                        : BuildWithOriginal(*request, commandLine);
    request.reset();
    std::printf(built ? "\n\nGenerate ReliableData file successfully....\n"
                      : "\n\nGenerate ReliableData file failed....\n");
    return built ? 0 : 1;
}

}  // namespace vaultforgeex
