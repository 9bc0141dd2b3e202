// Over-the-air (web-upgrade) packages: one FBF file "fbf.bin" in the program
// folder that a device applies to itself. It carries the BLF's images, or
// differential patches from the images of an old folder to those of a new
// one: one BSDIFF40 patch per image, or a run of patch fragments per image.
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "imagetools/base/bin_file_writer.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/base/staged_file.h"
#include "imagetools/base/tim_lib.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/blf/blf_parser.h"
#include "imagetools/flash/bsdiff_patch.h"
#include "imagetools/flash/bsdiff_patch_fragmented.h"
#include "imagetools/flash/fbf_file.h"
#include "imagetools/flash/flasher_binary.h"
#include "imagetools/imgprep/image_preparer.h"

namespace {

constexpr size_t kMaxWholeImages = 30;
constexpr size_t kMaxFragmentEntries = 180;
// Fragment k of an image is read from slot k of the fragment table, which
// holds 1024 slots with slot 0 unused.
constexpr uint64_t kMaxFragments = 1023;
constexpr uint16_t kFbfSector = 4096;
constexpr size_t kCopyChunk = 0x800000;

const char* const kRefusedImageIds[] = {"TIMH", "OBMI", "RBLI"};

bool IsRefusedImage(const CImageDescription& image)
{
    for (const char* id : kRefusedImageIds)
        if (image.GetImageId() == id)
            return true;
    return false;
}

// The boot images, the TIM and the reliable data cannot be upgraded over the
// air.
void CheckUpgradable(const CImageDescription& image)
{
    if (image.GetImageEnable() && IsRefusedImage(image))
        ThrowZmrbhd("%s", "TIM,OBM and ReliableData can't be upgrate through OTA,please disable these images in blf.");
}

std::string Hex(uint64_t value)
{
    char text[32];
    snprintf(text, sizeof text, "0x%" PRIx64, value);
    return text;
}

uint64_t ParseHex(const std::string& text)
{
    return std::strtoull(text.c_str(), nullptr, 16);
}

void CreatePatchFolder(const std::string& folder)
{
    // A link there would send the patches wherever it leads.
    struct stat st {};
    if (lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        ThrowZmrbhd("%s is a link, not a folder for Differential Upgrading.\n", folder.c_str());
    if (!CreateFolder(folder))
        ThrowZmrbhd("Create folder %s failed for Differential Upgrading.\n", folder.c_str());
}

void CheckImagesExist(const std::string& newPath, const std::string& oldPath)
{
    if (!IsFileExist(newPath) || !IsFileExist(oldPath))
        ThrowZmrbhd("%s or %s is not exist for Differential Upgrading.\n", newPath.c_str(), oldPath.c_str());
}

size_t EnabledCount(const ImageList& images)
{
    size_t count = 0;
    for (const auto& image : images)
        count += image->GetImageEnable() ? 1 : 0;
    return count;
}

// The steps both pipelines begin with: a fresh engine and the BLF parsed.
// False for an empty BLF path.
bool BeginOtaPackage(CImagePreparer& engine, const std::string& blfPath)
{
    engine.Reset();
    CreateFolder(engine.m_TempFolder);
    engine.SetDownloadMode(true);
    if (blfPath.empty())
        return false;
    engine.m_BlfPath = blfPath;
    PrintLog("%s\n", "\nDoPlateforgefileforWebUpgrade....\n");
    if (!engine.ProcessBLF(blfPath, true, true))
        ThrowZmrbhd("%s", "ProcessBLF failed for some enable image is not exist ");
    return true;
}

// The platforms with a split size cut their large images into pieces; a
// split that fails fails the package.
bool SplitStep(CImagePreparer& engine, const std::string& splitSize)
{
    std::string text;
    switch (engine.m_PlatformType) {
    case 3:
    case 6:
        text = splitSize;
        break;
    case 15:
        if (!engine.CompressSpecLzmaImage(engine.m_TimDescriptor.GetImageList())) {
            PrintErrorLog("CompressSpecLzmaImage failed.\n");
            return false;
        }
        text = engine.m_BlfSettings.OTA_Image_Split_Size;
        break;
    default:
        break;
    }
    if (text.empty())
        return true;
    return engine.SplitImagesForOta(CTimLib::ParseNumber(text));
}

bool TooManyImages(size_t count, size_t limit)
{
    if (count <= limit)
        return false;
    PrintErrorLog("\n\nError:Splite size is too small or total images size is too large.\n\n");
    return true;
}

// Leaves the container empty and closed on every way out.
class CContainerUse {
public:
    explicit CContainerUse(CBinFileWriter& writer) : m_writer(writer) {}
    ~CContainerUse() { m_writer.CloseAndClean(); }
    CContainerUse(const CContainerUse&) = delete;
    CContainerUse& operator=(const CContainerUse&) = delete;

private:
    CBinFileWriter& m_writer;
};

// Writes the container entry `name` to the file of the same path, through a
// temporary file beside it.
bool CopyEntryOut(CBinFileWriter& writer, const std::string& name)
{
    CStagedFile output;
    if (!output.Open(name) || writer.Seek(name, 0, 0) != 0)
        return false;
    std::vector<uint8_t> buffer(kCopyChunk);
    for (uint32_t left = writer.GetEntrySize(name); left > 0;) {
        const uint32_t part = std::min<uint32_t>(left, static_cast<uint32_t>(buffer.size()));
        if (writer.Read(buffer.data(), 1, part, name) != part || !output.Write(buffer.data(), part))
            return false;
        left -= part;
    }
    return output.Commit();
}

// The FBF of the package from the main TIM's image list, written to
// "<program folder>/fbf.bin". A package above Max_OTA_Image_Size is not
// kept.
bool WritePackage(CImagePreparer& engine, uint16_t sectorSize)
{
    const BlfSettings& settings = engine.m_BlfSettings;
    CFBF_File fbf(engine.m_BlfPath, 2, 0, false);
    fbf.SetContainer(engine.Container());
    fbf.SetSectorSize(sectorSize);
    FlasherBinaryList sources;
    const std::vector<std::unique_ptr<EraseOnlyArea>> noAreas;
    if (!fbf.BuildFlashDevices(sources, engine.m_TimDescriptor.GetImageList(), noAreas, settings.Erase_All_Flash,
                               settings.Reset_BBT ? 1 : 0, settings.Flash_NandID, settings.ProductionMode)) {
        PrintErrorLog("ERROR: invalid flash ini file, cannot create the FBF image file!\n");
        return false;
    }
    uint32_t laidOut = 0;
    try {
        laidOut = fbf.createVirtualFBF(&sources, 0);
    } catch (const CZMRBHDexception& e) {
        // A header block that cannot hold every entry.
        PrintErrorLog("%s\n", e.GetMessage().c_str());
    }
    if (laidOut == 0) {
        PrintErrorLog("createVirtualFBF failed.\n");
        return false;
    }

    const std::string output = engine.m_ExeFolder + "/fbf.bin";
    CBinFileWriter& writer = engine.Container();
    CContainerUse use(writer);
    writer.Reset();
    // Reopened for reading as well: the package is copied out of its entry.
    const bool created = writer.Open("wb", engine.m_TempFolder);
    writer.Close();
    if (!created || !writer.Open("rb+"))
        ThrowZmrbhd("Create %s/BinFile.bin failed", engine.m_TempFolder.c_str());
    fbf.DumpToFbfFile(output, "", engine.TakeFbfSlot());
    const uint64_t size = writer.GetEntrySize(output);
    if (size > settings.Max_OTA_Image_Size) {
        // An older package under the same name must not pass for this one.
        RemoveFile(output);
        PrintErrorLog("OTA image size is too larger and Max_OTA_Image_Size is 0x%x!\n\n", settings.Max_OTA_Image_Size);
        return false;
    }
    if (!CopyEntryOut(writer, output)) {
        PrintErrorLog("Write %s failed\n", output.c_str());
        return false;
    }
    return true;
}

// ---- Whole-image pipeline ---------------------------------------------------

// An image listed twice is packed once; the later entry's flash address
// becomes the place of the first entry's patch.
void MergeRepeatedImages(ImageList& images)
{
    std::vector<CImageDescription*> seen;
    for (auto it = images.begin(); it != images.end();) {
        CImageDescription& x = **it;
        if (!x.GetImageEnable()) {
            ++it;
            continue;
        }
        CheckUpgradable(x);
        CImageDescription* first = nullptr;
        for (CImageDescription* image : seen)
            if (image->GetImageId() == x.GetImageId())
                first = image;
        if (first == nullptr) {
            seen.push_back(&x);
            ++it;
            continue;
        }
        first->SetPatchFlashAddress(x.GetTimFlashEntryAddress());
        it = images.erase(it);
    }
}

// Each enabled image becomes its BSDIFF40 patch from the old folder's image
// of the same name to the new folder's, in "<new folder>/patchfolder".
bool MakeWholeImagePatches(ImageList& images, const std::string& oldFolder, const std::string& newFolder)
{
    const std::string patchFolder = newFolder + "/patchfolder";
    for (const auto& image : images) {
        if (!image->GetImageEnable())
            continue;
        const std::string& path = image->GetImageFilePath();
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            ThrowZmrbhd("Image path %s has no folder, its image name is unknown for Differential Upgrading.\n",
                        path.c_str());
        const std::string name = path.substr(slash);
        const std::string oldPath = oldFolder + name;
        const std::string newPath = newFolder + name;
        const std::string patchPath = patchFolder + name;
        CreatePatchFolder(patchFolder);
        CheckImagesExist(newPath, oldPath);
        try {
            bsdiffpatch(oldPath, newPath, patchPath);
        } catch (const CZMRBHDexception& e) {
            PrintErrorLog("%s\n", e.GetMessage().c_str());
            return false;
        }
        image->SetImageFilePath(patchPath);
    }
    return true;
}

// ---- Fragment pipeline ------------------------------------------------------

struct FragmentImage {
    CImageDescription* image = nullptr;
    std::string basePath;  // fragment files are "<base>_<k>_<source>"
    uint64_t fragmentSize = 0;
    int count = 0;  // 0: the old image itself, unchanged
    std::vector<uint32_t> sources;  // sources[k]: the old fragment of new fragment k
};

// Patch address of a fragment built from old fragment `source` of an image
// at `base` (0 for a fragment built from nothing).
std::string PatchAddress(uint64_t base, uint64_t fragmentSize, uint32_t source)
{
    return source == 0 ? std::string("0x0") : Hex(base + (source - 1) * fragmentSize);
}

// The entries of one image: one per fragment, at consecutive flash
// addresses, chained to each other and the last to the image's next image.
void AppendFragmentEntries(const FragmentImage& in, ImageList& out)
{
    const CImageDescription& image = *in.image;
    const uint64_t f = in.fragmentSize;
    const uint64_t timAddress = ParseHex(image.GetTimFlashEntryAddress());
    auto first = std::make_unique<CImageDescription>(image);
    const std::string firstPath =
        in.count == 0 ? image.GetImageFilePath() : in.basePath + "_1_" + std::to_string(in.sources[1]);
    first->SetImageFilePath(firstPath);
    first->SetImageSize(GetFileLength(firstPath));
    first->SetEraseSizeText(Hex(f));
    first->SetImageEraseSize(static_cast<uint32_t>(f));
    first->SetPatchFlashAddress(PatchAddress(timAddress, f, in.count == 0 ? 0 : in.sources[1]));
    if (in.count > 1) {
        first->SetNextImageId(first->GetImageId());
        first->SetNextImageIdTag(first->GetImageIdTag());
    }
    out.push_back(std::move(first));
    for (int k = 2; k <= in.count; ++k) {
        const CImageDescription& previous = *out.back();
        auto entry = std::make_unique<CImageDescription>(previous);
        if (k == in.count) {
            entry->SetNextImageId(image.GetNextImageId());
            entry->SetNextImageIdTag(image.GetNextImageIdTag());
        }
        const std::string address = Hex(ParseHex(previous.GetTimFlashEntryAddress()) + f);
        entry->SetTimFlashEntryAddress(address);
        entry->SetFlashEntryAddress(address);
        entry->SetFlashEntryBlockAddress(CBlfParser::GetBlockAddressText(address));
        entry->SetLoadAddress(Hex(static_cast<uint32_t>(ParseHex(previous.GetLoadAddress()) + f)));
        const std::string path = in.basePath + "_" + std::to_string(k) + "_" + std::to_string(in.sources[k]);
        entry->SetImageFilePath(path);
        entry->SetImageSize(GetFileLength(path));
        entry->SetPatchFlashAddress(PatchAddress(timAddress, f, in.sources[k]));
        out.push_back(std::move(entry));
    }
}

// The fragments of one enabled image; `fragmentSize` follows an unchanged
// image's length to the images after it.
void MakeImageFragments(FragmentImage& work, const std::string& oldFolder, const std::string& newFolder,
                        uint64_t& fragmentSize, bool nearSearch)
{
    const std::string& path = work.image->GetImageFilePath();
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? "/" + path : path.substr(slash);
    const std::string newPath = newFolder + name;
    const std::string oldPath = oldFolder + name;
    const std::string patchFolder = newFolder + "/patchfolder";
    CreatePatchFolder(patchFolder);
    work.basePath = patchFolder + name;
    CheckImagesExist(newPath, oldPath);
    work.sources.assign(kMaxFragments + 1, 0);

    if (oldPath == newPath) {
        // Nothing to diff: the image goes whole, and its length becomes the
        // fragment size of this image and the images after it.
        work.count = 0;
        fragmentSize = GetFileSizeByStat(oldPath);
        work.fragmentSize = fragmentSize;
        work.image->SetImageFilePath(oldPath);
        return;
    }
    work.fragmentSize = fragmentSize;
    const uint64_t newSize = GetFileSizeByStat(newPath);
    if (fragmentSize > 0 && (newSize + fragmentSize - 1) / fragmentSize > kMaxFragments)
        ThrowZmrbhd("%s needs more than %d fragments of 0x%" PRIx64 " bytes for Differential Upgrading.\n",
                    newPath.c_str(), static_cast<int>(kMaxFragments), fragmentSize);
    uint32_t oldChecksum = 0;
    uint32_t oldSize = 0;
    work.count = bsdiffpatchFragmented(oldPath, newPath, work.basePath, static_cast<int>(fragmentSize),
                                       work.sources, oldChecksum, oldSize, nearSearch);
    if (work.count <= 0)
        ThrowZmrbhd("%s", "bsdiffpatch fail for Differential Upgrading.\n");
}

}  // namespace

bool CImagePreparer::DoPlateforgefileforWebUpgrade(const std::string& blfPath, const std::string& splitSize,
                                                   const std::string& oldFolder, const std::string& newFolder)
{
    if (!BeginOtaPackage(*this, blfPath))
        return false;
    ImageList& images = m_TimDescriptor.GetImageList();
    MergeRepeatedImages(images);
    if (!oldFolder.empty() && !newFolder.empty() && !MakeWholeImagePatches(images, oldFolder, newFolder))
        return false;
    if (!SplitStep(*this, splitSize))
        return false;
    if (TooManyImages(EnabledCount(m_TimDescriptor.GetImageList()), kMaxWholeImages))
        return false;
    return WritePackage(*this, 2 * kFbfSector);
}

bool CImagePreparer::DoPlateforgefileforWebUpgrade(const std::string& blfPath, const std::string& splitSize,
                                                   const std::string& oldFolder, const std::string& newFolder,
                                                   int fragmentSize, int /*unused*/, bool nearSearch)
{
    if (!BeginOtaPackage(*this, blfPath))
        return false;
    for (const auto& image : m_TimDescriptor.GetImageList())
        CheckUpgradable(*image);
    ImageList entries;
    uint64_t size = fragmentSize > 0 ? static_cast<uint64_t>(fragmentSize) : 0;
    for (const auto& image : m_TimDescriptor.GetImageList()) {
        if (!image->GetImageEnable())
            continue;
        FragmentImage work;
        work.image = image.get();
        MakeImageFragments(work, oldFolder, newFolder, size, nearSearch);
        AppendFragmentEntries(work, entries);
    }
    if (!entries.empty()) {
        m_TimDescriptor.DiscardImages();
        m_TimDescriptor.SetImageList(entries);
    }
    if (!SplitStep(*this, splitSize))
        return false;
    if (TooManyImages(EnabledCount(m_TimDescriptor.GetImageList()), kMaxFragmentEntries))
        return false;
    return WritePackage(*this, kFbfSector);
}
