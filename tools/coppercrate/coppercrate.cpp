#include "tools/coppercrate/coppercrate.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "imagetools/base/bin_file_reader.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/base/path_utils.h"
#include "imagetools/base/private_folder.h"
#include "imagetools/base/staged_file.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/blf/blf_parser.h"
#include "imagetools/erd/erd_base.h"
#include "imagetools/flash/sparse_image.h"
#include "imagetools/imgprep/fbf_set_names.h"
#include "imagetools/imgprep/preparer_support.h"
#include "imagetools/tim/image_builder.h"
#include "imagetools/toolapi/blf_info_entries.h"
#include "imagetools/toolapi/tim_fbf_entries.h"
#include "imagetools/toolapi/tool_entries.h"
#include "tools/common/console.h"
#include "tools/coppercrate/archiver_runner.h"

namespace {

constexpr const char* kVersion = "4.9.1.3";
constexpr const char* kDate = "2021-9-7";
// Each value had a buffer of 256 characters: a longer one is refused.
constexpr size_t kMaxValueLength = 255;
constexpr uint32_t kSparseBlockSize = 4096;
constexpr const char* kSparseName = "emmcPartition0Raw.bin";
constexpr const char* kCommandLineError = "Error: Command Line Error.\n";

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// The first image of the list with Tim_Included 1 and the id; null when none.
const CImageDescription* FindIncluded(const CTimDescriptor& tim, const char* id)
{
    for (const auto& image : tim.GetImageList())
        if (image->GetTimIncluded() == 1 && image->GetImageId() == id)
            return image.get();
    return nullptr;
}

// Removes the first image-maps package: the temporary BLF's images are
// the rom-copy files, which no map describes.
void RemoveImageMaps(CTimDescriptor& tim)
{
    auto& packages = tim.GetExtendedReservedData().Packages;
    for (auto it = packages.begin(); it != packages.end(); ++it) {
        if ((*it)->GetErdType() != static_cast<int>(ErdPackageType::ImageMaps))
            continue;
        TimHeaderRecord& header = tim.GetTimHeader();
        const uint32_t size = (*it)->GetSize();
        header.SizeOfReserved = header.SizeOfReserved > size ? header.SizeOfReserved - size : 0;
        packages.erase(it);
        return;
    }
}

// Moves the finished package into its place: renamed when it is on the
// same file system, else copied beside its place and renamed.
bool InstallPackage(const std::string& built, const std::string& target)
{
    if (std::rename(built.c_str(), target.c_str()) == 0)
        return true;
    return CopyFileContent(built, target);
}

}  // namespace

CCoppercrate::CCoppercrate(PackageArchiver archiver) : m_archiver(std::move(archiver))
{
    if (!m_archiver)
        m_archiver = [](const std::vector<std::string>& sources, const std::string& package) {
            return Run7zArchiver(sources, package);
        };
}

void CCoppercrate::PrintUsage()
{
    std::printf("Usage for NAND flash: Coppercrate -b BlfFileName -m MirrorcastFileName -o ZipDownloadPackageName\n");
    std::printf("Usage for eMMC flash: Coppercrate -b BlfFileName -m eMMCPartition0 -n eMMCPartition1 -k "
                "eMMCPartition2 -o ZipDownloadPackageName\n");
    std::printf("Coppercrate generate a zip download package from blf release package and Mirrorcast Files.\n");
}

bool CCoppercrate::ParseOptions(int argc, const char* const* argv)
{
    CoppercrateSettings& s = m_settings;
    return console::ScanOptions(argc, argv, "bmnko", "", [&s](char letter, const char* value) {
        if (std::string(value).size() > kMaxValueLength)
            return false;
        switch (letter) {
        case 'b': s.BlfPath = value; break;
        case 'm': s.RomCopyFile = value; break;
        case 'n': s.Partition1 = value; break;
        case 'k': s.Partition2 = value; break;
        default: s.PackagePath = value; break;
        }
        return true;
    });
}

bool CCoppercrate::CheckOptions()
{
    CoppercrateSettings& s = m_settings;
    const struct {
        const std::string& value;
        const char* line;
    } required[] = {{s.BlfPath, "Error: Command Line Error,Miss <-b>.\n"},
                    {s.PackagePath, "Error: Command Line Error,Miss <-o>.\n"},
                    {s.RomCopyFile, "Error: Command Line Error,Miss <-m>.\n"}};
    for (const auto& r : required) {
        if (r.value.empty()) {
            std::printf("%s", r.line);
            PrintUsage();
            return false;
        }
    }
    try {
        for (std::string* path : {&s.BlfPath, &s.RomCopyFile, &s.PackagePath, &s.Partition1, &s.Partition2})
            if (!path->empty())
                *path = GetPathFromExeDir(*path);
    } catch (const CZMRBHDexception& e) {
        PrintErrorLog("%s\n", e.GetMessage().c_str());
        return false;
    }
    // An eMMC package needs partition 1: its boot entry is that image.
    const std::string family = CBlfParser().GetProfileString("Flash_Properties", "Flash_Family", "", s.BlfPath);
    if (!Contains(family, "NAND") && Contains(family, "eMMC") && s.Partition1.empty()) {
        std::printf("Error: Command Line Error,Miss <-n>.\n");
        PrintUsage();
        return false;
    }
    // The rom-copy files are read whole by later steps: a missing one is
    // named now, before any work.
    for (const std::string* file : {&s.RomCopyFile, &s.Partition1, &s.Partition2}) {
        if (!file->empty() && !IsReadableRegularFile(*file)) {
            PrintErrorLog("file %s is not exist!!!\n", file->c_str());
            return false;
        }
    }
    if (s.PackagePath.find('.') == std::string::npos)
        s.PackagePath += ".rar";
    return true;
}

bool CCoppercrate::BuildNandList(CTimDescriptor& tim, const std::string& romCopyFile)
{
    const CImageDescription* timh = FindIncluded(tim, "TIMH");
    if (timh == nullptr) {
        PrintErrorLog("The BLF has no TIMH image of Tim_Included 1 for the rom-copy file\n");
        return false;
    }
    // The rom-copy file is the whole flash: one entry, in the TIMH image's
    // place.
    ImageList list;
    list.push_back(std::make_unique<CImageDescription>(*timh));
    CImageDescription& boot = *list.back();
    boot.SetImageFilePath(romCopyFile);
    boot.SetImageId("BOOT");
    boot.SetNextImageIdTag("0xFFFFFFFF");
    tim.GetTimHeader().NumImages = 1;
    tim.DiscardImages();
    tim.SetImageList(list);
    return true;
}

bool CCoppercrate::BuildEmmcList(CTimDescriptor& tim, const CoppercrateSettings& settings,
                                 const std::string& sparseFile)
{
    const CImageDescription* timh = FindIncluded(tim, "TIMH");
    const CImageDescription* obm = FindIncluded(tim, "OBMI");
    if (timh == nullptr || obm == nullptr) {
        PrintErrorLog("The BLF has no %s image of Tim_Included 1 for the rom-copy files\n",
                      timh == nullptr ? "TIMH" : "OBMI");
        return false;
    }
    ImageList list;
    list.push_back(std::make_unique<CImageDescription>(*timh));
    CImageDescription& boot = *list.back();
    boot.SetImageFilePath(settings.Partition1);
    boot.SetImageId("BOOT");
    boot.SetNextImageId("DATA");
    boot.SetPartitionNumber(1);

    list.push_back(std::make_unique<CImageDescription>(*obm));
    CImageDescription& data = *list.back();
    data.SetLoadAddress("0xffffffff");
    data.SetTimFlashEntryAddress("0x00000000");
    data.SetFlashEntryAddress("0x00000000");
    data.SetTimIncluded(0);
    data.SetPartitionNumber(0);
    data.SetImageId("DATA");
    if (!sparseFile.empty()) {
        data.SetImageFilePath(sparseFile);
        data.SetImageFileType("SPARSE");
    } else {
        data.SetImageFilePath(settings.RomCopyFile);
    }

    uint32_t count = 2;
    if (!settings.Partition2.empty()) {
        list.push_back(std::make_unique<CImageDescription>(data));
        CImageDescription& second = *list.back();
        second.SetImageFilePath(settings.Partition2);
        second.SetImageFileType("RAW");
        second.SetPartitionNumber(2);
        count = 3;
    }
    tim.GetTimHeader().NumImages = count;
    tim.DiscardImages();
    tim.SetImageList(list);
    return true;
}

int CCoppercrate::CountFbfFiles(const std::string& fbfFolder)
{
    // A set of one file has no number; a larger one counts from 0.
    if (IsFileExist(fbfFolder + "/" + fbfnames::FbfFileName("", -1)))
        return 1;
    int count = 0;
    while (count < fbfnames::kMaxFilesPerSet && IsFileExist(fbfFolder + "/" + fbfnames::FbfFileName("", count)))
        ++count;
    return count;
}

bool CCoppercrate::CreateNtimForFbf(CTimDescriptor& tim, const std::string& fbfFolder, const std::string& headerPath,
                                    bool trusted, const std::string& blfVersion, int platformType,
                                    const CImageDescription& timh, const std::string& workFolder)
{
    const int count = CountFbfFiles(fbfFolder);
    std::printf("FBF number:%d", count);
    std::printf("\nCreating NTIM for FBF....\n");
    if (count == 0) {
        PrintErrorLog("no FBF file in %s\n", fbfFolder.c_str());
        return false;
    }
    // The entries name each file without its id word ("FBF.bin",
    // "FBF0.bin", ...): the TIM writer reads the id-prefixed "_h.bin" file
    // the FBF step wrote and describes the FBF file after the id word.
    ImageList entries;
    imgprep::BuildNtimEntries(entries, timh, headerPath, count, [&fbfFolder](int32_t i) {
        const std::string name = fbfnames::FbfFileName("", i);
        return fbfFolder + "/" + name.substr(0, name.size() - std::string("_h.bin").size()) + ".bin";
    });
    tim.GetTimHeader().NumImages = static_cast<uint32_t>(entries.size());
    tim.DiscardImages();
    tim.SetImageList(entries);
    const int v2 = Contains(blfVersion, "V2.") ? 1 : 0;
    CImageBuilder builder;
    if (!builder.BuildTim(tim, v2, platformType, workFolder, false, trusted, false)) {
        PrintErrorLog("BuildBinFile failed for Ntim of FBF\n");
        return false;
    }
    std::printf("Complete to create NTIM for FBF....\n\n");
    return true;
}

bool CCoppercrate::ExtractFbfFiles(const std::string& binFile, const std::string& folder)
{
    CBinFileReader reader;
    std::vector<std::string> names;
    if (!reader.LoadIndex(binFile, names))
        return false;
    std::vector<uint8_t> buffer(1 << 20);
    for (const std::string& name : names) {
        const fbfnames::SetFileName parsed = fbfnames::Parse(name);
        if (parsed.role != fbfnames::Role::Fbf || !parsed.key.empty())
            continue;
        // The container's names are only keys: the file is named from the
        // parsed number, never from the entry's text.
        const std::string path = folder + "/" + fbfnames::FbfFileName("", parsed.number);
        CStagedFile out;
        bool ok = out.Open(path) && reader.Seek(name, 0, 0) == 0;
        out.DeferSync();
        for (uint32_t left = reader.GetEntrySize(name); ok && left > 0;) {
            const uint32_t want = std::min<uint32_t>(left, static_cast<uint32_t>(buffer.size()));
            ok = reader.Read(buffer.data(), 1, want, name) == want && out.Write(buffer.data(), want);
            left -= want;
        }
        if (!ok || !out.Commit()) {
            PrintErrorLog("Write %s out of %s failed\n", path.c_str(), binFile.c_str());
            return false;
        }
    }
    return true;
}

bool CCoppercrate::PrepareBootFiles(const std::string& folder, std::string& bootTim)
{
    std::unique_ptr<InstanceParam, bool (*)(InstanceParam*)> param(NewInstanceParam(), FreeInstanceParam);
    std::fflush(stdout);
    if (!PrepareOrvlinkDownload(param.get(), m_settings.BlfPath.c_str())) {
        std::printf("Read blf file failed.\n");
        return false;
    }
    const std::string prepared = param->DkbTimPath;
    param.reset();
    // The boot TIM header is an entry of the download temp folder's
    // container, which the FBF step replaces: it is kept here.
    const std::string temp = GetDownloadTempFolder();
    std::string name = prepared;
    StripFolder(name);
    bootTim = folder + "/" + name;
    if (prepared.rfind(temp + "/", 0) != 0) {
        if (!CopyFileContent(prepared, bootTim)) {
            std::printf("Read blf file failed.\n");
            return false;
        }
        return true;
    }
    CBinFileReader reader;
    std::vector<std::string> names;
    bool ok = reader.LoadIndex(temp + "/BinFile.bin", names);
    const uint32_t size = ok ? reader.GetEntrySize(prepared) : 0;
    std::vector<uint8_t> bytes(size);
    ok = ok && size > 0 && reader.Seek(prepared, 0, 0) == 0 && reader.Read(bytes.data(), 1, size, prepared) == size;
    CStagedFile out;
    if (!ok || !out.Open(bootTim) || !out.Write(bytes.data(), bytes.size()) || !out.Commit()) {
        PrintErrorLog("Keep the boot TIM header %s failed\n", prepared.c_str());
        return false;
    }
    return true;
}

bool CCoppercrate::WriteTemporaryBlf(BlfInfo& info, const std::string& workFolder, const std::string& tempBlf)
{
    RemoveImageMaps(*info.TimDescriptor);
    const CTimDescriptor original(*info.TimDescriptor);
    const std::string& family = info.Flash_Family;
    bool listed = false;
    if (Contains(family, "NAND")) {
        listed = BuildNandList(*info.TimDescriptor, m_settings.RomCopyFile);
    } else if (Contains(family, "eMMC")) {
        std::string sparseFile = workFolder + "/" + kSparseName;
        if (!ConvertRawToSparse(m_settings.RomCopyFile, sparseFile, kSparseBlockSize)) {
            // The partition goes into the package as it is.
            std::printf("Warning: partition 0 image %s is used raw: it could not be made sparse.\n",
                        m_settings.RomCopyFile.c_str());
            sparseFile.clear();
        }
        listed = BuildEmmcList(*info.TimDescriptor, m_settings, sparseFile);
    } else {
        std::printf("Don't support flash type:%s.\n", family.c_str());
        return false;
    }
    if (!listed)
        return false;
    // The FBF step prepares a whole download, whose boot-ROM stage needs
    // the board's TIMH and OBM images: they follow, switched off, so that
    // they enter no FBF file and the TIM is not built again.
    ImageList& images = info.TimDescriptor->GetImageList();
    for (const auto& image : original.GetImageList()) {
        images.push_back(std::make_unique<CImageDescription>(*image));
        images.back()->SetImageEnable(false);
    }
    info.TimDescriptor->GetTimHeader().NumImages = static_cast<uint32_t>(images.size());
    std::fflush(stdout);
    if (!SetBlfInfo(tempBlf.c_str(), &info)) {
        PrintErrorLog("Write blf file %s failed.\n", tempBlf.c_str());
        return false;
    }
    return true;
}

bool CCoppercrate::MakePackage(const std::string& workFolder)
{
    const std::string bootFolder = workFolder + "/boot";
    CreateFolder(bootFolder);
    std::string bootTim;
    if (!PrepareBootFiles(bootFolder, bootTim))
        return false;

    BlfInfo info;
    std::fflush(stdout);
    if (!GetBlfInfo(m_settings.BlfPath.c_str(), &info)) {
        std::printf("Get blf file failed.\n");
        return false;
    }
    // The BLF is written back from its record, staged and renamed: a failed
    // write leaves it as it was and ends the run.
    std::fflush(stdout);
    if (!SetBlfInfo(m_settings.BlfPath.c_str(), &info)) {
        PrintErrorLog("Write blf file %s failed.\n", m_settings.BlfPath.c_str());
        return false;
    }
    CTimDescriptor timCopy(*info.TimDescriptor);
    const CImageDescription* timhImage = FindIncluded(timCopy, "TIMH");
    if (timhImage == nullptr) {
        PrintErrorLog("The BLF has no TIMH image of Tim_Included 1 for the NTIM of the FBF files\n");
        return false;
    }
    const CImageDescription timh(*timhImage);

    const std::string tempBlf = workFolder + "/tmpBlf.blf";
    const std::string fbfFolder = workFolder + "/tmpFbf";
    const std::string splitFolder = workFolder + "/TempSplit";
    // The header lies beside the FBF folder, whose files are packed as a
    // whole: inside it would be packed twice.
    const std::string header = workFolder + "/" + fbfnames::NtimFileName(info.Trusted);
    if (!WriteTemporaryBlf(info, workFolder, tempBlf))
        return false;

    // The FBF step leaves the container of the FBF files in its folder; the
    // files themselves are taken out of it into their own folder.
    std::fflush(stdout);
    // The rom-copy entries share the TIM-included group of the board's
    // own images, which are off: the group's enable rule is relaxed for
    // this step.
    SetImagePrepOption(1);
    const bool made = DoPlateforge(tempBlf.c_str(), splitFolder.c_str());
    SetImagePrepOption(0);
    if (!made) {
        std::printf("Plateforge failed.\n");
        return false;
    }
    CreateFolder(fbfFolder);
    if (!ExtractFbfFiles(splitFolder + "/BinFile.bin", fbfFolder)) {
        std::printf("Plateforge failed.\n");
        return false;
    }
    if (!CreateNtimForFbf(timCopy, fbfFolder, header, info.Trusted, info.Blf_Version_Number, info.PlatformType, timh,
                          GetParentPath(GetDownloadTempFolder()))) {
        std::printf("CreateNTIMForFBF failed.\n");
        return false;
    }

    const std::string package = workFolder + "/package.zip";
    std::fflush(stdout);
    if (!CratewrightWithAllExistImages(m_settings.BlfPath.c_str(), bootTim.c_str(), header.c_str(), fbfFolder.c_str(),
                                       package.c_str(), m_archiver)) {
        std::printf("CratewrightWithAllExistImages failed.\n");
        return false;
    }
    if (!InstallPackage(package, m_settings.PackagePath)) {
        PrintErrorLog("Write package %s failed.\n", m_settings.PackagePath.c_str());
        return false;
    }
    return true;
}

int CCoppercrate::Run(int argc, const char* const* argv)
{
    console::PrintBanner("Release Date:%s\n", kDate, "Release Version:%s\n", kVersion);
    if (argc - 1 < 6) {
        std::printf("Invalid parameters\n");
        PrintUsage();
        return 1;
    }
    if (!ParseOptions(argc, argv)) {
        std::printf("%s", kCommandLineError);
        PrintUsage();
        return 1;
    }
    if (!CheckOptions())
        return 1;
    // The package may replace none of the files the run reads, nor lie in
    // the download temp folder that is packed: checked before anything is
    // made.
    std::vector<std::string> inputs = GetBlfInputFiles(m_settings.BlfPath.c_str());
    for (const std::string* file : {&m_settings.RomCopyFile, &m_settings.Partition1, &m_settings.Partition2})
        if (!file->empty())
            inputs.push_back(*file);
    if (!CheckOutputPath(m_settings.PackagePath, OutputKind::File, inputs, {GetDownloadTempFolder()}))
        return 1;

    CPrivateFolder work("coppercrate");
    if (work.Path().empty()) {
        PrintErrorLog("Create Folder Failed\n");
        return 1;
    }
    if (!MakePackage(work.Path())) {
        work.Keep();
        std::printf("Work files kept in %s\n", work.Path().c_str());
        return 1;
    }
    return 0;
}
