#include "imagetools/toolapi/download_package.h"

#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/base/bin_file_reader.h"
#include "imagetools/base/entry_guard.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/blf/blf_parser.h"
#include "imagetools/imgprep/image_preparer.h"
#include "imagetools/toolapi/archive_utils.h"
#include "imagetools/toolapi/tool_entries.h"

namespace {

constexpr const char* kSection = "DownloadPackageCfg";

std::string FileNameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsOneOf(int32_t value, std::initializer_list<int32_t> set)
{
    for (int32_t v : set)
        if (v == value)
            return true;
    return false;
}

bool BlfVersionMatches(const std::string& blf)
{
    CBlfParser parser;
    const std::string version = parser.GetProfileString("BLF_Version", "Blf_Version_Number", "", blf);
    const std::string processor = parser.GetProfileString("TIM_Configuration", "Processor_Type", "", blf);
    if (processor.find("VESTAT") != std::string::npos)
        return version.find("V3.0.0") != std::string::npos;
    if (processor.find("VESTAN") != std::string::npos || processor.find("VESTAP") != std::string::npos)
        return true;
    return version.find("V2.2.0") != std::string::npos;
}

// The cfg.ini text of a prepared record; false when a set's DDR id has no name.
bool ConfigText(CImagePreparer& engine, const InstanceParam& param, std::string& text)
{
    text = fmt::format("[{}]\n", kSection);
    text += fmt::format("{} = {}\n", "CfgVersion", "V1.3");
    text += fmt::format("{} = {}\n", "FbfSetNum", param.FbfSets.size());
    const FbfSet* first = param.FbfSets.empty() ? nullptr : param.FbfSets.front().get();
    text += fmt::format("{} = {}\n", "DDRVendorTypeNum", first ? first->VendorDdrCount : 0);
    text += fmt::format("{} = {}\n", "FlashTypeNum", first ? first->EmmcSizeCount : 0);
    int i = 0;
    for (const auto& set : param.FbfSets) {
        std::string name = set->DdrPid;
        if (!engine.ConvertDdrPidToName(name))
            return false;
        text += fmt::format("{}_{} = {}\n", i, "DDRVendorName", name);
        text += fmt::format("{}_{} = {}\n", i, "DDRVendorID", set->DdrPid);
        text += fmt::format("{}_{} = {}\n", i, "FlashInfo", set->EmmcSize);
        text += fmt::format("{}_{}_{} = {}\n", i, "DDRVendorID_EMMC", "ImageNum", set->Files.size());
        int j = 0;
        for (const std::string& file : set->Files)
            text += fmt::format("{}_{}_{}{} = {}\n", i, "DDRVendorID_EMMC", "Image_", j++, FileNameOf(file));
        ++i;
    }
    text += fmt::format("{} = {}\n", "DKBbin", FileNameOf(param.DkbImagePath));
    text += fmt::format("{} = {}\n", "DKBTim", FileNameOf(param.DkbTimPath));
    const int32_t platform = param.PlatformType;
    if (!param.ObmImagePath.empty() && platform == 2)
        text += fmt::format("{} = {}\n", "OBMFile", FileNameOf(param.ObmImagePath));
    if (!param.QsmImagePath.empty() && IsOneOf(platform, {2, 10, 13, 14, 17, 18}))
        text += fmt::format("{} = {}\n", "QSMFile", FileNameOf(param.QsmImagePath));
    if (!param.TzImagePath.empty() && IsOneOf(platform, {10, 13, 14, 16, 17, 18, 19}))
        text += fmt::format("{} = {}\n", "TZIIFile", FileNameOf(param.TzImagePath));
    text += fmt::format("{} = {}\n", "PlatFormType", platform);
    text += fmt::format("{} = {}\n", "FlashFamilyType", param.FlashType);
    text += fmt::format("{}={}\n", "FlashPageSize", param.FlashPageSize);
    text += fmt::format("{} = {}\n", "ProductionMode", param.ProductionMode);
    text += fmt::format("{} = {}\n", "Command", param.Command);
    return true;
}

bool WriteWholeFile(const std::string& path, const std::string& text)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "wb"), fclose);
    if (!file) {
        PrintErrorLog("Create file %s failed\n", path.c_str());
        return false;
    }
    if (fwrite(text.data(), 1, text.size(), file.get()) != text.size() || fflush(file.get()) != 0) {
        PrintErrorLog("Write file %s failed\n", path.c_str());
        return false;
    }
    return true;
}

bool BuildPackage(const char* blfPath, const char* packagePath)
{
    if (blfPath == nullptr || packagePath == nullptr) {
        PrintLog("Blf file name or download package name is NULL.\n");
        return false;
    }
    std::string blf;
    if (!EntryPath(blfPath, blf))
        return false;
    if (!BlfVersionMatches(blf)) {
        PrintLog("Tool version is not matched with blf version.\n");
        return false;
    }
    std::unique_ptr<InstanceParam, bool (*)(InstanceParam*)> param(AllocInstanceParam(), DeleteInstanceParam);
    CImagePreparer& engine = GetImagePreparer();
    // The engine keeps the record it fills across Reset; it must not point
    // at this one once it is freed, whichever way the entry ends.
    struct Detach {
        CImagePreparer& engine;
        ~Detach() { engine.SetInstanceParam(nullptr); }
    } detach{engine};
    engine.Reset();
    engine.SetUseAbsBlf(false);
    engine.SetDownloadMode(true);
    engine.SetInstanceParam(param.get());
    RecreateFolder(engine.m_TempFolder, false);

    if (!engine.PreTempForDownload(blf)) {
        PrintLog("Failed to prepare temp folder file\n");
        return false;
    }
    PrintLog("Complete to prepare temp folder file\n");
    if (!engine.Initilizeparameter()) {
        PrintLog("Initilize Parameter failed.");
        return false;
    }
    // The package folder sits beside this run's temp folder, so a second
    // run in the same program folder never takes it over.
    const std::string packageFolder = engine.m_WorkFolder + "/DownloadPackage";
    RecreateFolder(packageFolder, true);
    if (!RenameFolder(engine.m_TempFolder, packageFolder))
        return false;
    const std::string cfgPath = packageFolder + "/cfg.ini";
    PrintLog("Write config file: %s\n\n", cfgPath.c_str());
    std::string text;
    if (!ConfigText(engine, *param, text)) {
        WriteWholeFile(cfgPath, "");
        return false;
    }
    if (!WriteWholeFile(cfgPath, text))
        return false;
    engine.SetInstanceParam(nullptr);
    param.reset();

    std::string archive;
    if (!EntryPath(packagePath, archive))
        return false;
    RemoveFile(archive);
    PrintLog("Compress file from %s to %s \n\n.", packageFolder.c_str(), archive.c_str());
    if (!CompressFile(packageFolder, archive)) {
        PrintErrorLog("Compress file failed,file name is %s\n", packageFolder.c_str());
        return false;
    }
    engine.ClearEraseOnlyAreas();
    engine.Reset();
    RecreateFolder(packageFolder, true);
    return true;
}

// The package's BinFile.bin: its entries by file name (an index name is a
// key; only its part after the last "/" is used, to find an entry).
struct PackageContainer {
    binfile::UniqueFile file;
    std::map<std::string, BinFileSegments> entries;
};

bool OpenContainer(const std::string& path, PackageContainer& container)
{
    container.file.reset(fopen(path.c_str(), "rb"));
    std::vector<BinFileIndexEntry> index;
    if (!container.file || !binfile::ReadIndex(container.file.get(), path, index)) {
        PrintErrorLog("Read the index of %s failed\n", path.c_str());
        return false;
    }
    for (const BinFileIndexEntry& entry : index)
        container.entries.emplace(FileNameOf(entry.name), entry.segments);
    return true;
}

// Writes a container entry out as a file of the folder.
bool WriteOutEntry(PackageContainer& container, const BinFileSegments& segments, const std::string& path)
{
    std::vector<uint8_t> bytes(binfile::EntrySize(segments));
    uint32_t position = segments[0];
    if (!bytes.empty() &&
        binfile::ReadEntry(container.file.get(), segments, position, bytes.data(), 1, bytes.size()) != bytes.size()) {
        PrintErrorLog("Read %s from the package failed\n", path.c_str());
        return false;
    }
    return WriteWholeFile(path, std::string(bytes.begin(), bytes.end()));
}

// A file name cfg.ini gives, as a file of the extracted folder: a file of
// the package itself, or a BinFile.bin entry written out there. Names are
// keys: anything with a folder part is refused.
bool PackageFile(PackageContainer& container, const std::string& folder, const std::string& name,
                 std::string& path)
{
    if (name.empty()) {
        path.clear();
        return true;
    }
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "." ||
        name == "..") {
        PrintErrorLog("Download package names a file outside it: %s\n", name.c_str());
        return false;
    }
    path = folder + "/" + name;
    if (IsFileExist(path))
        return true;
    const auto entry = container.entries.find(name);
    if (entry == container.entries.end()) {
        PrintErrorLog("absent file \"%s\",please check.\n", path.c_str());
        return false;
    }
    return WriteOutEntry(container, entry->second, path);
}

// Fills the FBF sets and boot image paths from the package's cfg.ini.
bool LoadPackageEntries(CBlfParser& cfg, const std::string& cfgPath, const std::string& folder,
                        PackageContainer& container, InstanceParam& param)
{
    const uint32_t sets = cfg.GetProfileInt(kSection, "FbfSetNum", 0, cfgPath);
    if (sets > 1024) {
        PrintErrorLog("Download package lists %u FBF sets\n", sets);
        return false;
    }
    param.FbfSets.clear();
    for (uint32_t i = 0; i < sets; ++i) {
        auto set = std::make_unique<FbfSet>();
        set->DdrPid = cfg.GetProfileString(kSection, fmt::format("{}_DDRVendorID", i), "", cfgPath);
        set->EmmcSize = cfg.GetProfileString(kSection, fmt::format("{}_FlashInfo", i), "", cfgPath);
        set->VendorDdrCount = static_cast<int32_t>(cfg.GetProfileInt(kSection, "DDRVendorTypeNum", 0, cfgPath));
        set->EmmcSizeCount = static_cast<int32_t>(cfg.GetProfileInt(kSection, "FlashTypeNum", 1, cfgPath));
        const uint32_t images = cfg.GetProfileInt(kSection, fmt::format("{}_DDRVendorID_EMMC_ImageNum", i), 0, cfgPath);
        if (images > 1024) {
            PrintErrorLog("Download package lists %u images in set %u\n", images, i);
            return false;
        }
        for (uint32_t j = 0; j < images; ++j) {
            std::string path;
            const std::string name =
                cfg.GetProfileString(kSection, fmt::format("{}_DDRVendorID_EMMC_Image_{}", i, j), "", cfgPath);
            if (name.empty() || !PackageFile(container, folder, name, path)) {
                if (name.empty())
                    PrintErrorLog("Download package misses image %u of set %u\n", j, i);
                return false;
            }
            set->Files.push_back(path);
        }
        param.FbfSets.push_back(std::move(set));
    }
    const struct {
        const char* key;
        std::string* path;
    } boot[] = {{"DKBbin", &param.DkbImagePath}, {"DKBTim", &param.DkbTimPath}, {"OBMFile", &param.ObmImagePath},
                {"QSMFile", &param.QsmImagePath}, {"TZIIFile", &param.TzImagePath}};
    for (const auto& item : boot)
        if (!PackageFile(container, folder, cfg.GetProfileString(kSection, item.key, "", cfgPath), *item.path))
            return false;
    return true;
}

bool PreparePackageParam(const char* packagePath, InstanceParam* param)
{
    if (packagePath == nullptr || param == nullptr) {
        PrintErrorLog("Input Arguments error.");
        return false;
    }
    std::string archive;
    if (!EntryPath(packagePath, archive))
        return false;
    if (!IsFileExist(archive)) {
        PrintLog("Download package \"%s\" don't exist,please check.", archive.c_str());
        return false;
    }
    if (archive.find(".zip") == std::string::npos && archive.find(".rar") == std::string::npos) {
        PrintLog("File format error,please input \".zip\" or \".rar\" compressed file.");
        return false;
    }
    CImagePreparer& engine = GetImagePreparer();
    const std::string folder = engine.m_WorkFolder + "/TmpDownloadPackage";
    RecreateFolder(folder, true);
    if (!ExtractFile(archive, folder)) {
        PrintErrorLog("Extrace error from %s to %s!", folder.c_str(), archive.c_str());
        return false;
    }
    engine.m_PackageFolder = folder;
    const std::string cfgPath = folder + "/cfg.ini";
    if (!IsFileExist(cfgPath)) {
        PrintLog("file %s is not exist\n", cfgPath.c_str());
        return false;
    }
    const std::string binFile = folder + "/BinFile.bin";
    if (!IsFileExist(binFile)) {
        PrintLog("absent file \"%s\",please check.\n", binFile.c_str());
        return false;
    }
    PackageContainer container;
    if (!OpenContainer(binFile, container))
        return false;
    CBlfParser cfg;
    if (cfg.GetProfileString(kSection, "CfgVersion", "", cfgPath).find("V1.3") == std::string::npos) {
        PrintLog("Your Download package is not match with tool ,please use new cratewright tool to make "
                 "downloadpackage for download \n");
        return false;
    }
    if (!LoadPackageEntries(cfg, cfgPath, folder, container, *param))
        return false;
    param->PlatformType = static_cast<int32_t>(cfg.GetProfileInt(kSection, "PlatFormType", uint32_t(-1), cfgPath));
    param->FlashPageSize = cfg.GetProfileInt(kSection, "FlashPageSize", 0, cfgPath);
    param->FlashType = static_cast<int32_t>(cfg.GetProfileInt(kSection, "FlashFamilyType", 0, cfgPath));
    param->Command = cfg.GetProfileInt(kSection, "Command", 0, cfgPath);
    param->ProductionMode = static_cast<int32_t>(cfg.GetProfileInt(kSection, "ProductionMode", 0, cfgPath));
    return true;
}

}  // namespace

bool BuildDownloadPackage(const char* blfPath, const char* packagePath)
{
    return RunEntryGuarded(EntryGuardForm::LibraryExceptionOnly, nullptr,
                           [&] { return BuildPackage(blfPath, packagePath); });
}

bool PrepareDownloadPackageParam(const char* packagePath, InstanceParam* param)
{
    return RunEntryGuarded(EntryGuardForm::LibraryExceptionOnly, nullptr,
                           [&] { return PreparePackageParam(packagePath, param); });
}
