/*
 * Packs a prepared set of flash images and its cfg.ini into one archive, and reads such an archive
 * back into an InstanceParam record. Packing lets the shared image preparer fill a temp folder
 * from a BLF, renames that folder, describes the record as cfg.ini text and compresses the result.
 * Unpacking extracts to a work folder, checks the set table of cfg.ini against limits, loads the
 * entries of BinFile.bin and then adds the remaining settings. A third path packs images that
 * already exist and takes boot images and flash settings from the BLF. All three use the one
 * preparer object and its folders, so they depend on the order in which it is reset, given a
 * record and detached.
 */
#include "imagetools/toolapi/download_package.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/base/bin_file_reader.h"
#include "imagetools/base/entry_guard.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/little_endian.h"
#include "imagetools/base/log.h"
#include "imagetools/base/path_utils.h"
#include "imagetools/base/tim_lib.h"
#include "imagetools/base/unique_file.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/blf/blf_parser.h"
#include "imagetools/imgprep/download_package_entries.h"
#include "imagetools/imgprep/image_preparer.h"
#include "imagetools/tim/image_builder.h"
#include "imagetools/toolapi/archive_utils.h"
#include "imagetools/toolapi/rom_copy_tim.h"
#include "imagetools/toolapi/tool_entries.h"

namespace {

// Writers and readers of cfg.ini both use this section name, so changing it makes packages already
// made unreadable.
constexpr const char* kSection = "DownloadPackageCfg";

std::string FileNameOf(const std::string& path)
{
    // Only '/' separates folders here. A path without one comes back whole, and a path that ends
    // in '/' gives an empty name.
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
    // ReadSetTable and PreparePackageParam read these keys back by the same spelling, so a key
    // changed here has to change there too.
    text = fmt::format("[{}]\n", kSection);
    text += fmt::format("{} = {}\n", "CfgVersion", "V1.3");
    text += fmt::format("{} = {}\n", "FbfSetNum", param.FbfSets.size());
    // Both counts are taken from the first set alone and are 0 when there are no sets; a different
    // count in a later set would not show in cfg.ini.
    const FbfSet* first = param.FbfSets.empty() ? nullptr : param.FbfSets.front().get();
    text += fmt::format("{} = {}\n", "DDRVendorTypeNum", first ? first->VendorDdrCount : 0);
    text += fmt::format("{} = {}\n", "FlashTypeNum", first ? first->EmmcSizeCount : 0);
    int i = 0;
    for (const auto& set : param.FbfSets) {
        // The conversion replaces the id by the name in the same string, so it gets a copy and the
        // set keeps its id for the DDRVendorID line.
        std::string name = set->DdrPid;
        if (!engine.ConvertDdrPidToName(name))
            return false;
        text += fmt::format("{}_{} = {}\n", i, "DDRVendorName", name);
        text += fmt::format("{}_{} = {}\n", i, "DDRVendorID", set->DdrPid);
        text += fmt::format("{}_{} = {}\n", i, "FlashInfo", set->EmmcSize);
        // Set 0 with two files gives 0_DDRVendorID_EMMC_ImageNum = 2, followed by the keys
        // 0_DDRVendorID_EMMC_Image_0 and 0_DDRVendorID_EMMC_Image_1. The values are bare file
        // names, because the folders of this machine mean nothing where the package is used.
        text += fmt::format("{}_{}_{} = {}\n", i, "DDRVendorID_EMMC", "ImageNum", set->Files.size());
        int j = 0;
        for (const std::string& file : set->Files)
            text += fmt::format("{}_{}_{}{} = {}\n", i, "DDRVendorID_EMMC", "Image_", j++, FileNameOf(file));
        ++i;
    }
    text += fmt::format("{} = {}\n", "DKBbin", FileNameOf(param.DkbImagePath));
    text += fmt::format("{} = {}\n", "DKBTim", FileNameOf(param.DkbTimPath));
    const int32_t platform = param.PlatformType;
    // A boot image that is absent or does not apply to the platform gets no line at all, which
    // BootImageEntry later takes as "no such image".
    if (!param.ObmImagePath.empty() && platform == 2)
        text += fmt::format("{} = {}\n", "OBMFile", FileNameOf(param.ObmImagePath));
    // The platform lists for QSM and TZII are repeated in BootImageLines; keep them equal, or the
    // two kinds of package will differ in the boot images they name.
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
    // The deleter closes the file on every return path, and unique_ptr does not call it for a null
    // pointer, which fclose could not take.
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "wb"), fclose);
    if (!file) {
        PrintErrorLog("Create file %s failed\n", path.c_str());
        return false;
    }
    // The flush is part of the test because fwrite may only fill the stream's buffer. A full disk
    // could otherwise show up first in fclose, whose result the deleter drops.
    if (fwrite(text.data(), 1, text.size(), file.get()) != text.size() || fflush(file.get()) != 0) {
        PrintErrorLog("Write file %s failed\n", path.c_str());
        return false;
    }
    return true;
}

// Checks the BLF, lets the engine fill the temp folder and the record, turns that folder into the
// package folder, adds cfg.ini and compresses. The first step that fails ends the run with false,
// and this function does not remove the folders made up to then.
bool BuildPackage(const char* blfPath, const char* packagePath)
{
    if (blfPath == nullptr || packagePath == nullptr) {
        PrintLog("Blf file name or download package name is NULL.\n");
        return false;
    }
    std::string blf;
    if (!EntryPath(blfPath, blf))
        return false;
    // Tested before the shared engine is touched, so a BLF with the wrong version leaves the
    // engine's state as it was.
    if (!BlfVersionMatches(blf)) {
        PrintLog("Tool version is not matched with blf version.\n");
        return false;
    }
    // Declared ahead of detach on purpose: locals are destroyed in reverse order, so the engine
    // lets go of the record before the record is freed.
    std::unique_ptr<InstanceParam, bool (*)(InstanceParam*)> param(AllocInstanceParam(), DeleteInstanceParam);
    CImagePreparer& engine = GetImagePreparer();
    // The engine keeps the record it fills across Reset; it must not point
    // at this one once it is freed, whichever way the entry ends.
    struct Detach {
        CImagePreparer& engine;
        ~Detach() { engine.SetInstanceParam(nullptr); }
    } detach{engine};
    // Reset goes ahead of the mode settings so that it cannot undo them, and so that this run does
    // not start from what an earlier one left in the engine.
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
    // The path check below compares the archive with engine.RunInputs(), which is asked for after
    // the preparation step. A bad package path is therefore reported only once that work is done.
    std::string archive;
    if (!EntryPath(packagePath, archive))
        return false;
    // The package is written over whatever has its name: never over what it
    // is made from.
    if (!CheckOutputPath(archive, OutputKind::File, engine.RunInputs()))
        return false;
    if (!engine.Initilizeparameter()) {
        PrintLog("Initilize Parameter failed.");
        return false;
    }
    // The package folder sits beside this run's temp folder, so a second
    // run in the same program folder never takes it over.
    const std::string packageFolder = engine.m_WorkFolder + "/DownloadPackage";
    RecreateFolder(packageFolder, true);
    // From here the prepared files are found under packageFolder and no longer under m_TempFolder,
    // so cfg.ini has to be written to the new place.
    if (!RenameFolder(engine.m_TempFolder, packageFolder))
        return false;
    const std::string cfgPath = packageFolder + "/cfg.ini";
    PrintLog("Write config file: %s\n\n", cfgPath.c_str());
    std::string text;
    // ConfigText may have filled part of the text before it met a DDR id without a name. That part
    // is dropped, an empty cfg.ini is left in the folder and no archive is made.
    if (!ConfigText(engine, *param, text)) {
        WriteWholeFile(cfgPath, "");
        return false;
    }
    if (!WriteWholeFile(cfgPath, text))
        return false;
    // The engine holds a plain pointer, so it is detached before the record is freed. The guard
    // object sets null once more at the end, which changes nothing.
    engine.SetInstanceParam(nullptr);
    param.reset();

    // The new package starts without an old file under its name. The earlier package is thus gone
    // even when the compression below fails.
    RemoveFile(archive);
    PrintLog("Compress file from %s to %s \n\n.", packageFolder.c_str(), archive.c_str());
    if (!CompressFile(packageFolder, archive)) {
        PrintErrorLog("Compress file failed,file name is %s\n", packageFolder.c_str());
        return false;
    }
    // Reached only on success: the shared engine and the package folder are cleared for the next
    // run. The failing returns above only detach the record.
    engine.ClearEraseOnlyAreas();
    engine.Reset();
    RecreateFolder(packageFolder, true);
    return true;
}

// The index name of the container entry that cfg.ini names by its file
// name; empty when cfg.ini names none. cfg.ini names are flat keys: a name
// with a folder part, or one the container does not hold, refuses the
// package.
bool BootImageEntry(const std::vector<std::string>& names, const std::string& fileName, std::string& entry)
{
    // Cleared first, so a record that is used again does not keep an old name when cfg.ini has no
    // such line and the function returns true at once.
    entry.clear();
    if (fileName.empty())
        return true;
    // The backslash is refused as well, although FileNameOf splits only on '/', so a name written
    // with either separator cannot pass as a flat one.
    if (fileName.find('/') != std::string::npos || fileName.find('\\') != std::string::npos || fileName == "." ||
        fileName == "..") {
        PrintErrorLog("Download package names a file outside it: %s\n", fileName.c_str());
        return false;
    }
    // The search runs to the end, so the last match wins: with a/x.bin and then b/x.bin in the
    // index, x.bin gives b/x.bin.
    for (const std::string& name : names)
        if (FileNameOf(name) == fileName)
            entry = name;
    if (entry.empty()) {
        PrintErrorLog("absent file \"%s\",please check.\n", fileName.c_str());
        return false;
    }
    return true;
}

// cfg.ini of a package made here is a few kilobytes; sets and files per
// set are bounded by what the preparation can make.
constexpr uint32_t kMaxCfgSize = 1u << 20;
// ReadSetTable loops as often as cfg.ini tells it to, so these two limits bound its lookups and
// the memory it takes.
constexpr uint32_t kMaxSets = 1024;
// This comes to 145, and a set with exactly 145 files is still accepted.
constexpr uint32_t kMaxFilesPerSet = 4 * 36 + 1;

// The image sets cfg.ini lists ("FbfSetNum" and the per-set lines the maker
// writes); an empty table when it lists none.
bool ReadSetTable(CBlfParser& cfg, const std::string& cfgPath, PackageSetTable& table)
{
    // The count is unsigned, so the one test against the upper limit also refuses a value that
    // wrapped round from a negative number.
    const uint32_t count = cfg.GetProfileInt(kSection, "FbfSetNum", 0, cfgPath);
    if (count > kMaxSets) {
        PrintErrorLog("Download package cfg.ini lists %u FBF sets; at most %u are allowed\n", count, kMaxSets);
        return false;
    }
    table.VendorDdrCount = static_cast<int32_t>(cfg.GetProfileInt(kSection, "DDRVendorTypeNum", 0, cfgPath));
    table.EmmcSizeCount = static_cast<int32_t>(cfg.GetProfileInt(kSection, "FlashTypeNum", 0, cfgPath));
    for (uint32_t i = 0; i < count; ++i) {
        PackageSetRecord record;
        // The set is identified by its id; the DDRVendorName line that ConfigText also writes is
        // not needed to rebuild the record.
        record.DdrPid = cfg.GetProfileString(kSection, fmt::format("{}_{}", i, "DDRVendorID"), "", cfgPath);
        record.EmmcSize = cfg.GetProfileString(kSection, fmt::format("{}_{}", i, "FlashInfo"), "", cfgPath);
        const uint32_t files =
            cfg.GetProfileInt(kSection, fmt::format("{}_{}_{}", i, "DDRVendorID_EMMC", "ImageNum"), 0, cfgPath);
        if (files > kMaxFilesPerSet) {
            PrintErrorLog("Download package cfg.ini lists %u files in FBF set %u\n", files, i);
            return false;
        }
        // A missing Image_ line adds an empty name instead of being skipped, so Files has as many
        // items as ImageNum says and the positions stay right.
        for (uint32_t j = 0; j < files; ++j)
            record.Files.push_back(cfg.GetProfileString(
                kSection, fmt::format("{}_{}_{}{}", i, "DDRVendorID_EMMC", "Image_", j), "", cfgPath));
        table.Sets.push_back(std::move(record));
    }
    return true;
}

// Unpacks, checks cfg.ini, loads the container's entries and then sets the boot images and flash
// settings. The record is filled step by step, so after a false return it may be partly filled and
// must not be used.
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
    // A case-sensitive search over the whole path: "a.zip" passes and "a.ZIP" is refused, unless a
    // folder name in the path contains one of the two endings.
    if (archive.find(".zip") == std::string::npos && archive.find(".rar") == std::string::npos) {
        PrintLog("File format error,please input \".zip\" or \".rar\" compressed file.");
        return false;
    }
    CImagePreparer& engine = GetImagePreparer();
    const std::string folder = engine.m_WorkFolder + "/TmpDownloadPackage";
    // The folder name is fixed, so each call replaces what the last one unpacked. A record filled
    // by an earlier call points to BinFile.bin in this same folder and does not outlive a new
    // call.
    RecreateFolder(folder, true);
    if (!ExtractFile(archive, folder)) {
        PrintErrorLog("Extrace error from %s to %s!", folder.c_str(), archive.c_str());
        return false;
    }
    // Set before the content checks, so the engine knows this folder even when the package is
    // refused further down.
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
    // cfg.ini is read whole by every lookup: a package may not make that
    // cost what it likes.
    if (GetFileSizeByStat(cfgPath) > kMaxCfgSize) {
        PrintErrorLog("Download package %s is larger than %u bytes\n", cfgPath.c_str(), kMaxCfgSize);
        return false;
    }
    CBlfParser cfg;
    // The table is read and its counts are checked before the container is opened, so a cfg.ini
    // with too many sets costs no loading.
    PackageSetTable table;
    if (!ReadSetTable(cfg, cfgPath, table))
        return false;
    // The engine reads every file of the sets from this container under
    // the names its index gives.
    CBinFileReader reader;
    std::vector<std::string> names;
    if (!reader.LoadIndex(binFile, names))
        return false;
    // A copy is kept because names is handed to the loader, while the boot image lookups further
    // down need the index as it was read.
    const std::vector<std::string> index = names;
    // The table is empty when FbfSetNum is 0 or absent. The loader then has only the container and
    // its names to work from.
    const bool loaded = table.Sets.empty() ? LoadDownloadPackageEntries(reader, *param, names)
                                           : LoadDownloadPackageEntries(reader, *param, names, table);
    if (!loaded)
        return false;
    param->BinFilePath = binFile;
    // ConfigText writes this version. The test comes after the loading, so the record already
    // holds entries when a package of another version is refused.
    if (cfg.GetProfileString(kSection, "CfgVersion", "", cfgPath).find("V1.3") == std::string::npos) {
        PrintLog("Your Download package is not match with tool ,please use new cratewright tool to make "
                 "downloadpackage for download \n");
        return false;
    }
    // Ties each cfg.ini key to the record field it fills; a further boot image needs a row here
    // and its line in ConfigText.
    const struct {
        const char* key;
        std::string* path;
    } boot[] = {{"OBMFile", &param->ObmImagePath}, {"QSMFile", &param->QsmImagePath}, {"TZIIFile", &param->TzImagePath}};
    // Afterwards the three fields hold names from the index of BinFile.bin, not paths on disk, or
    // are empty where cfg.ini has no line.
    for (const auto& item : boot)
        if (!BootImageEntry(index, cfg.GetProfileString(kSection, item.key, "", cfgPath), *item.path))
            return false;
    // A missing platform ends up as -1 after the cast, so it can be told from platform 0. The
    // other settings fall back to 0.
    param->PlatformType = static_cast<int32_t>(cfg.GetProfileInt(kSection, "PlatFormType", uint32_t(-1), cfgPath));
    param->FlashPageSize = cfg.GetProfileInt(kSection, "FlashPageSize", 0, cfgPath);
    param->FlashType = static_cast<int32_t>(cfg.GetProfileInt(kSection, "FlashFamilyType", 0, cfgPath));
    param->Command = cfg.GetProfileInt(kSection, "Command", 0, cfgPath);
    param->ProductionMode = static_cast<int32_t>(cfg.GetProfileInt(kSection, "ProductionMode", 0, cfgPath));
    return true;
}


// The boot images of the BLF's main TIM, each copied with its id word in
// front into the temp folder, and their cfg.ini lines.
void BootImageLines(CImagePreparer& engine, int32_t platform, std::string& text)
{
    const std::string temp = engine.m_TempFolder + "/";
    // With mustSucceed a failed copy throws and ends the whole run; without it the caller learns
    // of the failure and can leave out the image's line.
    auto copy = [&](const CImageDescription& image, const char* file, const char* id, bool mustSucceed) {
        const bool ok = CImageBuilder::PrependIdToFile(image.GetImageFilePath(), temp + file, id);
        if (!ok && mustSucceed)
            ThrowZmrbhd("PrependIDEx for file %s is not exist!!!", image.GetImageFilePath().c_str());
        return ok;
    };
    for (const auto& image : engine.m_TimDescriptor.GetImageList()) {
        const std::string& tag = image->GetImageId();
        const bool included = image->GetTimIncluded() == 1;
        // QSMI is taken whether or not the image is marked as included in the TIM, while OBMI and
        // TZII need that mark.
        if (tag == "QSMI" && IsOneOf(platform, {2, 10, 13, 14, 17, 18})) {
            copy(*image, "QSM_h.bin", "QSMI", true);
            text += fmt::format("{} = QSM_h.bin\n", "QSMFile");
        } else if (tag == "OBMI" && included) {
            // One OBMI image can give two files with different id words in front. OBM_h.bin is
            // made on platform 2 only, and a failure there just leaves out its line; Dkb.bin is
            // made on every platform and is required.
            if (platform == 2 && copy(*image, "OBM_h.bin", "OBMI", false))
                text += fmt::format("{} = OBM_h.bin\n", "OBMFile");
            copy(*image, "Dkb.bin", "DKBI", true);
            text += fmt::format("{} = Dkb.bin\n", "DKBbin");
        } else if (tag == "TZII" && included && IsOneOf(platform, {10, 13, 14, 16, 17, 18, 19})) {
            copy(*image, "TZII_h.bin", "TZII", true);
            text += fmt::format("{} = TZII_h.bin\n", "TZIIFile");
        }
    }
}

// The flash lines of the rom-copy cfg.ini, from the BLF.
std::string FlashLines(const std::string& blf, int32_t platform)
{
    CBlfParser parser;
    // Starts at 0, so that is the type written if GetFlashType does not set one for the family
    // name.
    uint32_t flashType = 0;
    parser.GetFlashType(parser.GetProfileString("Flash_Properties", "Flash_Family", "NOT AVAILABLE", blf), flashType);
    const std::string pageSize = parser.GetProfileString("Flash_Properties", "Data_Area_Size", "NOT AVAILABLE", blf);
    const uint32_t productionMode = parser.GetProfileInt("Flash_Options", "ProductionMode", 0, blf);
    const uint32_t eraseAll = parser.GetProfileInt("Flash_Options", "Erase_All_Flash", 0, blf);
    const uint32_t resetBbt = parser.GetProfileInt("Flash_Options", "Reset_BBT", 0, blf);
    // Erase_All_Flash selects at most one of the two erase bits: 1 gives kEraseAll, 2 gives
    // kEraseAllOnly, and other values give neither. Reset_BBT is independent, so 1 together with a
    // non-zero Reset_BBT gives kEraseAll | kResetBbt.
    const uint32_t command = (eraseAll == 1 ? InstanceParam::kEraseAll : 0) |
                             (eraseAll == 2 ? InstanceParam::kEraseAllOnly : 0) |
                             (resetBbt != 0 ? InstanceParam::kResetBbt : 0);
    std::string text;
    text += fmt::format("{}={}\n", "PlatFormType", platform);
    text += fmt::format("{}={}\n", "FlashFamilyType", flashType);
    text += fmt::format("{}={}\n", "FlashPageSize", pageSize);
    text += fmt::format("{}={}\n", "ProductionMode", productionMode);
    text += fmt::format("{}={}\n", "Command", command);
    return text;
}

bool BuildRomCopyPackage(const char* blfPath, const char* dkbTimPath, const char* fbfTimPath,
                         const char* imageFolderPath, const char* packagePath)
{
    if (!blfPath || !dkbTimPath || !fbfTimPath || !imageFolderPath || !packagePath)
        ThrowZmrbhd("%s", "All parameters are must be set ,any NULL parameter is invlid input!!!");
    std::string blf, dkbTim, fbfTim, imageFolder, archive;
    if (!EntryPath(blfPath, blf) || !EntryPath(dkbTimPath, dkbTim) || !EntryPath(fbfTimPath, fbfTim) ||
        !EntryPath(imageFolderPath, imageFolder) || !EntryPath(packagePath, archive))
        return false;
    for (const std::string* file : {&blf, &dkbTim, &fbfTim})
        if (!IsFileExist(*file))
            ThrowZmrbhd("file %s is not exist!!!", file->c_str());
    if (!IsDirectory(imageFolder))
        ThrowZmrbhd("file %s is not exist!!!", imageFolder.c_str());
    // The package is removed and written under its name: never an input,
    // nor a file of the image folder it packs.
    if (!CheckOutputPath(archive, OutputKind::File, {blf, dkbTim, fbfTim, imageFolder}, {imageFolder}))
        return false;

    CImagePreparer& engine = GetImagePreparer();
    CreateFolder(engine.m_TempFolder);
    int32_t platform = 255;
    if (!CBlfParser().GetPlatFormType(blf, platform)) {
        PrintLog("GetPlatFormType failed in blf %s\n", blf.c_str());
        return false;
    }
    const std::string cfgPath = engine.m_TempFolder + "/cfg.ini";
    PrintLog("Write config file: %s\n\n", cfgPath.c_str());
    std::string text = fmt::format("[{}]\n", kSection);
    // As in BuildPackage, a failure here drops the partial text and leaves an empty cfg.ini.
    if (!RomCopyTimImageLines(fbfTim, imageFolder, text)) {
        WriteWholeFile(cfgPath, "");
        return false;
    }
    text += fmt::format("{}={}\n", "DKBTim", FileNameOf(dkbTim));
    // Has to come before BootImageLines, which walks the image list of the engine's TIM
    // descriptor.
    if (!engine.ProcessBLF(blf, false, false)) {
        PrintLog("ProcessBLF failed.\n");
        return false;
    }
    BootImageLines(engine, platform, text);
    text += FlashLines(blf, platform);
    if (!WriteWholeFile(cfgPath, text))
        return false;

    if (IsFileExist(archive))
        RemoveFile(archive);
    if (!RunCompressCommand({dkbTim, fbfTim, engine.m_TempFolder + "/*", imageFolder + "/*"}, archive)) {
        PrintLog("Compress file failed,file name is %s", archive.c_str());
        return false;
    }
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

bool CratewrightWithAllExistImages(const char* blfPath, const char* dkbTimPath, const char* fbfTimPath,
                                   const char* imageFolder, const char* packagePath)
{
    // The guard is needed because BuildRomCopyPackage and BootImageLines report bad input by
    // throwing, while callers of this function get a bool.
    return RunEntryGuarded(EntryGuardForm::LibraryExceptionOnly, nullptr, [&] {
        return BuildRomCopyPackage(blfPath, dkbTimPath, fbfTimPath, imageFolder, packagePath);
    });
}
