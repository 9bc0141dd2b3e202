// FBF image sets of the DDR and eMMC variants: the fixed images shared by
// every variant, one set per eMMC size, one set per vendor DDR, and on NAND
// flash one set per DDR/flash pairing of the "DDR_Flash_Mcp_Map" package.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/base/bin_file_writer.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/base/text_utils.h"
#include "imagetools/base/tim_lib.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/erd/ddr_initialization.h"
#include "imagetools/imgprep/fbf_set_names.h"
#include "imagetools/imgprep/image_preparer.h"

namespace {

// Builds the FBF download sets of a multi-variant image. The fixed set takes the enabled images
// that no variant claims, and the eMMC and vendor DDR sets take the rest; all three go through
// GenerateMuitipleFBFFiles, which settles the TIM files and sizes before it writes. They share
// m_NextFbfNumber, so the order in which they run decides the file numbers. The NAND pairing path
// instead rebuilds a full image list per DDR/flash pair and numbers each from 0. Lists hold
// copies, so a variant's values never reach the BLF's own descriptors.
constexpr uint64_t kFbfSector = 4096;

// Linear search by exact id text; an empty list gives false.
bool ListHoldsId(const OwnedImageList& list, const std::string& id)
{
    return std::any_of(list.begin(), list.end(), [&id](const auto& image) { return image->GetImageId() == id; });
}

// The values an image of a variant's image list gives the BLF image of the
// same id. `sizeToHash`: the eMMC lists also carry the size to hash.
void TakeVariantValues(CImageDescription& image, const CImageDescription& variant, bool sizeToHash)
{
    image.SetTimFlashEntryAddress(variant.GetTimFlashEntryAddress());
    image.SetFlashEntryAddress(variant.GetFlashEntryAddress());
    image.SetFlashEntryBlockAddress(variant.GetFlashEntryBlockAddress());
    image.SetLoadAddress(variant.GetLoadAddress());
    // When this is false the image keeps its own size to hash, which TakeNandIdImages then works
    // out itself for a TIM.
    if (sizeToHash)
        image.SetImageSizeToHash(variant.GetImageSizeToHash());
    image.SetHashAlgorithmId(variant.GetHashAlgorithmId());
    image.SetImageFilePath(variant.GetImageFilePath());
    image.SetImageEraseSize(variant.GetImageEraseSize());
    image.SetEraseSizeText(variant.GetEraseSizeText());
    // The size is measured from the variant's file, not copied from its entry, so the path and the
    // size always describe the same file.
    image.SetImageSize(GetFileLength(variant.GetImageFilePath()));
}

}  // namespace

// Overwrites the images in `list` with those listed for one flash id, matching by image id. Images
// the NAND lists don't name stay as they are, and if several entries carry the same flash id the
// last one wins. `forTim` also fits the hash settings to the new file.
void CImagePreparer::TakeNandIdImages(ImageList& list, const std::string& flashId, bool forTim)
{
    for (const auto& signature : GetNandImageLists()) {
        for (const auto& entry : signature->NandIds) {
            // Compared as numbers, so two spellings of the same id still match.
            if (StringToUInt32(entry->NandId) != StringToUInt32(flashId))
                continue;
            for (const auto& variant : entry->Images) {
                for (auto& image : list) {
                    if (image->GetImageId() != variant->GetImageId())
                        continue;
                    // The hash of a TIM covers the pairing's own file: the
                    // whole of it, unless the BLF asked for less.
                    // As the BLF wrote it: the checks since have fitted it
                    // to the main list's file.
                    uint32_t asked = image->GetImageSizeToHash();
                    for (const auto& written : m_BlfParser.GetTimDescriptor().GetImageList())
                        if (written->GetImageId() == image->GetImageId())
                            asked = written->GetImageSizeToHash();
                    // Saved before TakeVariantValues overwrites it, because a NAND entry may name
                    // no algorithm and the TIM then needs the BLF's own.
                    const std::string algorithm = image->GetHashAlgorithmId();
                    TakeVariantValues(*image, *variant, false);
                    if (forTim) {
                        const uint32_t size = image->GetImageSize();
                        // For a file of 1000 bytes, an asked size of 0 or 4096 gives 1000, while
                        // 512 stays 512. The hash can therefore never run past the end of the
                        // file.
                        image->SetImageSizeToHash(asked == 0 || asked > size ? size : asked);
                        if (image->GetHashAlgorithmId().empty())
                            image->SetHashAlgorithmId(algorithm);
                    }
                }
            }
        }
    }
}

// An empty folder name means no separate variant folder, so nothing is reset.
void CImagePreparer::ResetVariantFolder(const std::string& folder) const
{
    if (!folder.empty())
        ResetFbfOutputFolder(folder);
}

// Writes the images that are the same for every variant. The filters here mirror those of the eMMC
// and vendor DDR methods: an image left out here must be picked up there, or no set writes it.
// Change them together.
bool CImagePreparer::CreateFBFBinWithStaticImages(bool withCommands, const std::string& folder)
{
    ResetVariantFolder(folder);
    const auto& emmcLists = GetEmmcImageLists();
    // Only the first size's list decides which ids vary by eMMC size, so an id has to be in that
    // list to stay out of the fixed set. Without lists nothing is filtered.
    auto inFirstEmmcList = [&emmcLists](const CImageDescription& image) {
        return !emmcLists.empty() && ListHoldsId(emmcLists.front()->Images, image.GetImageId());
    };
    ImageList list;
    if (m_MultipleVendorDdr) {
        const bool skipEmmcImages = m_MultipleEmmcSize;
        for (const auto& image : m_DtimImages) {
            // DTIM images of type 6 are left to CreateFBFBinWithMultipleVendorDDR, which selects
            // exactly that type.
            if (image->GetImageEnable() && image->GetTimIncluded() != 6 &&
                !(skipEmmcImages && inFirstEmmcList(*image)))
                list.push_back(std::make_unique<CImageDescription>(*image));
        }
        for (const auto& image : m_TimDescriptor.GetImageList()) {
            const uint32_t type = image->GetTimIncluded();
            // Types 1 and 5 of the main list are the vendor DDR images, sent once per DDR instead
            // of here.
            if (image->GetImageEnable() && type != 1 && type != 5 && !(skipEmmcImages && inFirstEmmcList(*image)))
                list.push_back(std::make_unique<CImageDescription>(*image));
        }
    } else {
        // The DTIM files belong to every eMMC size: without them here no set
        // would write them.
        for (const auto& image : m_DtimImages) {
            if (image->GetImageEnable() && !inFirstEmmcList(*image))
                list.push_back(std::make_unique<CImageDescription>(*image));
        }
        for (const auto& image : m_TimDescriptor.GetImageList()) {
            if (image->GetImageEnable() && !inFirstEmmcList(*image))
                list.push_back(std::make_unique<CImageDescription>(*image));
        }
    }
    SortFbfImages(list);
    m_StaticImageSet = std::make_unique<FbfImageSet>();
    if (!SplitImagesForFBF(list))
        return false;
    // m_NextFbfNumber goes in by reference, so the numbers used by the fixed files carry over to
    // the variant sets made afterwards.
    if (!GenerateMuitipleFBFFiles(withCommands, 3, list, {}, m_NextFbfNumber, *m_StaticImageSet, {}, folder)) {
        PrintErrorLog("GenerateMuitipleFBFFiles failed for Fixed images");
        return false;
    }
    return true;
}

// Writes one set per eMMC size, each with the BLF images that the size's list names, carrying that
// list's addresses, file and sizes. A failure returns at once; the sets already finished stay in
// m_EmmcSizeImageSets and m_NextFbfNumber is not moved.
bool CImagePreparer::CreateFBFBinWithMultipleEMMCSize(bool withCommands, const std::string& folder)
{
    ResetVariantFolder(folder);
    // Every eMMC set numbers its files from the same start.
    const int32_t start = m_NextFbfNumber;
    int32_t number = start;
    for (const auto& sizeList : GetEmmcImageLists()) {
        number = start;
        ImageList list;
        for (const auto& variant : sizeList->Images) {
            const auto& images = m_TimDescriptor.GetImageList();
            auto match = std::find_if(images.begin(), images.end(), [&variant](const auto& image) {
                return image->GetImageId() == variant->GetImageId();
            });
            // A listed id that the BLF's main image list doesn't have is passed over without an
            // error.
            if (match == images.end())
                continue;
            auto image = std::make_unique<CImageDescription>(**match);
            TakeVariantValues(*image, *variant, true);
            list.push_back(std::move(image));
        }
        auto set = std::make_unique<FbfImageSet>();
        if (!SplitImagesForFBF(list) ||
            !GenerateMuitipleFBFFiles(withCommands, 2, list, {}, number, *set, sizeList->EmmcSize, folder))
            return false;
        m_EmmcSizeImageSets.push_back(std::move(set));
    }
    // Later files continue from where the last size's set ended, not from the sum of all sets.
    // With no size lists the number stays as it was.
    m_NextFbfNumber = number;
    return true;
}

// Writes one set per vendor DDR package from a single shared list. Reusing the list works because
// GenerateMuitipleFBFFiles puts the BLF's TIM paths back at the end of each successful pass.
// m_NextFbfNumber itself is only read.
bool CImagePreparer::CreateFBFBinWithMultipleVendorDDR(bool withCommands, const std::string& folder)
{
    ResetVariantFolder(folder);
    ImageList list;
    for (const auto& image : m_DtimImages) {
        if (image->GetImageEnable() && image->GetTimIncluded() == 6)
            list.push_back(std::make_unique<CImageDescription>(*image));
    }
    for (const auto& image : m_TimDescriptor.GetImageList()) {
        const uint32_t type = image->GetTimIncluded();
        if (image->GetImageEnable() && (type == 1 || type == 5))
            list.push_back(std::make_unique<CImageDescription>(*image));
    }
    for (const auto& package : m_TimDescriptor.GetExtendedReservedData().Packages) {
        // This check is what makes the static_cast below valid, since Packages holds other package
        // types too.
        if (package->GetErdType() != static_cast<int>(ErdPackageType::VendorDDRInitialization))
            continue;
        const std::string pid = static_cast<const CVendorDDRInitialization&>(*package).GetDdrPid();
        int32_t number = m_NextFbfNumber;  // every vendor set from the same start
        auto set = std::make_unique<FbfImageSet>();
        if (!SplitImagesForFBF(list) || !GenerateMuitipleFBFFiles(withCommands, 1, list, pid, number, *set, {}, folder))
            return false;
        m_VendorDdrImageSets.push_back(std::move(set));
    }
    return true;
}

// Finds the TIM file of one DDR for an image type. An empty result means the PID has no known
// name, and the caller then fails the set.
std::string CImagePreparer::VendorTimPathOf(const std::string& pid, uint32_t timIncludedType,
                                            const std::string& path)
{
    // The TIM generation recorded every vendor TIM under its pairing's key,
    // the DDR PID text followed by the flash id text.
    const uint32_t wanted = StringToUInt32(pid);
    for (const auto& [key, file] : m_VendorTimFiles) {
        if (key.second != static_cast<int32_t>(timIncludedType) || key.first.size() < pid.size())
            continue;
        // The PID's text is tried first, then the key's first six characters as a number, so a PID
        // spelled differently still matches. The flash id part of the key is ignored: the first
        // pairing of this DDR in map order supplies the file.
        if (key.first.compare(0, pid.size(), pid) == 0 || StringToUInt32(key.first.substr(0, 6)) == wanted)
            return file;
    }
    // No pairing of this DDR: the name the TIM generation gives a pairing
    // without a flash id.
    const size_t slash = path.rfind('/');
    std::string name = pid;
    if (!ConvertDdrPidToName(name))
        return {};
    // With the name "A", "out/tim.bin" becomes "out/A_tim.bin". Without a slash, npos + 1 wraps to
    // 0, so the folder part is empty and "tim.bin" becomes "A_tim.bin".
    return path.substr(0, slash + 1) + name + "_" + path.substr(slash + 1);
}

// Shared writer of the fixed (kind 3), eMMC (kind 2) and vendor DDR (kind 1) sets. The order
// matters: TIM paths are switched first, then containers are extracted, TIM sizes measured, and
// the OBM images appended, all before the groups are written. `number` is the caller's counter.
bool CImagePreparer::GenerateMuitipleFBFFiles(bool withCommands, uint32_t kind, ImageList& list,
                                              const std::string& pid, int32_t& number, FbfImageSet& set,
                                              const std::string& emmcSize, const std::string& folder)
{
    const uint64_t room = FbfRoom(0);
    std::string prefix;
    // The prefix keeps the files of different variants apart when they use the same numbers. The
    // fixed set gets none.
    if (kind == 1 && !pid.empty()) {
        prefix = pid;
        if (!ConvertDdrPidToName(prefix))
            return false;
        prefix += "_";
    } else if (kind == 2 && !emmcSize.empty()) {
        prefix = emmcSize;
        if (!GetEmmcSizeName(prefix))
            return false;
        prefix += "_";
    }
    if (kind == 1 && !pid.empty()) {
        for (auto& image : list) {
            const std::string& id = image->GetImageId();
            // Images concatenated with a TIM are not TIM files of their own, so their path is left
            // alone. The size loop further down uses the same test and has to stay in step with
            // this one.
            if (!image->GetImageEnable() || image->IsConcatenatedWithTim() ||
                (id.find("TIMH") == std::string::npos && id != "TIM4"))
                continue;
            const std::string path = VendorTimPathOf(pid, image->GetTimIncluded(), image->GetImageFilePath());
            if (path.empty())
                return false;
            image->SetImageFilePath(path);
        }
    }
    ExtractContainerImages(list);
    // The sizes still belong to the BLF's TIM files until they are read again from the vendor's
    // files here.
    if (kind == 1 && !pid.empty()) {
        for (auto& image : list) {
            const std::string& id = image->GetImageId();
            if (image->GetImageEnable() && !image->IsConcatenatedWithTim() &&
                (id.find("TIMH") != std::string::npos || id == "TIM4"))
                image->SetImageSize(GetFileLength(image->GetImageFilePath()));
        }
    }
    // The images close behind the TIM follow the TIM this set sends.
    if (m_TimEnabled && !AppendAllOBMToNtim(list))
        ThrowZmrbhd("%s", "AppendAllOBMToNtim failed");
    set.DdrPid = pid;
    set.EmmcSize = emmcSize;
    set.Kind = kind;
    WriteFbfGroups(list, room, withCommands, number, set, prefix, folder);
    if (kind == 1) {
        // The next vendor starts again from the BLF's own TIM files.
        auto restore = [&list](const ImageList& owners, const char* id) {
            for (const auto& owner : owners) {
                for (auto& image : list) {
                    if (image->GetImageId() == owner->GetImageId() &&
                        image->GetTimIncluded() == owner->GetTimIncluded() && image->GetImageId() == id)
                        image->SetImageFilePath(owner->GetImageFilePath());
                }
            }
        };
        restore(m_TimDescriptor.GetImageList(), "TIMH");
        restore(m_DtimImages, "TIM4");
    }
    return true;
}

// Tries the variants on working copies of the enabled images and checks each combination for
// overlap. An overlap throws with the message from CTimLib, so the return value is true whenever
// the method returns.
bool CImagePreparer::CheckImageOverlapwithMultipleDDRandEMMC()
{
    ImageList list;
    for (const auto& image : m_TimDescriptor.GetImageList())
        if (image->GetImageEnable())
            list.push_back(std::make_unique<CImageDescription>(*image));
    for (const auto& image : m_DtimImages)
        if (image->GetImageEnable())
            list.push_back(std::make_unique<CImageDescription>(*image));

    auto check = [&list] {
        std::string message;
        if (!CTimLib::CheckImageOverlap(list, message))
            ThrowZmrbhd("%s", message.c_str());
    };
    // Matches on type as well as id, so that a vendor's TIM replaces only the image of its own
    // kind.
    auto applyVendor = [&list](const VendorTimImages& vendor) {
        for (const auto& tim : vendor.Images) {
            for (auto& image : list) {
                if (image->GetImageId() == tim->GetImageId() && image->GetTimIncluded() == tim->GetTimIncluded()) {
                    image->SetImageFilePath(tim->GetImageFilePath());
                    break;
                }
            }
        }
    };
    // Besides the file, the flash address is taken over, since it can differ from size to size.
    // The list is not reset between variants, so an image that a later list doesn't name keeps the
    // values applied before.
    auto applyEmmc = [&list](const EmmcImageList& sizeList) {
        for (const auto& variant : sizeList.Images) {
            for (auto& image : list) {
                if (image->GetImageId() == variant->GetImageId()) {
                    image->SetImageFilePath(variant->GetImageFilePath());
                    image->SetFlashEntryAddress(variant->GetFlashEntryAddress());
                    break;
                }
            }
        }
    };
    const auto& emmcLists = GetEmmcImageLists();
    // With both kinds of variant every pairing is checked: 2 vendors and 3 eMMC sizes give 6
    // checks. With neither flag set, no check runs.
    if (m_MultipleVendorDdr && m_MultipleEmmcSize) {
        for (const auto& vendor : m_VendorTimImages) {
            applyVendor(*vendor);
            for (const auto& sizeList : emmcLists) {
                applyEmmc(*sizeList);
                check();
            }
        }
    } else if (m_MultipleVendorDdr) {
        for (const auto& vendor : m_VendorTimImages) {
            applyVendor(*vendor);
            check();
        }
    } else if (m_MultipleEmmcSize) {
        for (const auto& sizeList : emmcLists) {
            applyEmmc(*sizeList);
            check();
        }
    }
    return true;
}

// Makes one FBF set per DDR of the pairing package. For each pair it switches the TIM files,
// extracts the containers, measures the TIMs, applies the NAND images and then writes. A missing
// package throws, while a failed set returns false and leaves m_ActiveImageSets unchanged.
bool CImagePreparer::CreateFBFBinWithDdrFlashMcpMap(const std::string& folder)
{
    if (!folder.empty()) {
        CheckFbfOutputFolder(folder);
        if (!CreateFolder(folder))
            ThrowZmrbhd("Create temp folder \"%s\" failed.", folder.c_str());
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!ReadMcpPairs(pairs))
        ThrowZmrbhd("%s", "The BLF has no DDR_Flash_Mcp_Map package to pair its vendor DDRs with NAND flash");
    const CBinFileWriter& container = *m_BinFileWriter;
    for (const auto& [pid, flashId] : pairs) {
        // Each pairing starts from the BLF's own images, so nothing of an
        // earlier pairing's TIM or NAND images stays in a later one.
        ImageList list;
        for (const auto& image : m_TimDescriptor.GetImageList())
            list.push_back(std::make_unique<CImageDescription>(*image));
        for (const auto& image : m_DtimImages)
            list.push_back(std::make_unique<CImageDescription>(*image));
        const std::string mcpKey = pid + flashId;
        for (auto& image : list) {
            if (image->GetImageId().find("TIM") == std::string::npos)
                continue;
            // The key must match the whole pairing text and the type, unlike the looser search in
            // VendorTimPathOf. A TIM without a recorded file keeps the BLF's own.
            auto vendor = m_VendorTimFiles.find({mcpKey, static_cast<int32_t>(image->GetTimIncluded())});
            if (vendor != m_VendorTimFiles.end())
                image->SetImageFilePath(vendor->second);
        }
        ExtractContainerImages(list);
        for (auto& image : list) {
            if (image->GetImageId().find("TIM") != std::string::npos &&
                m_VendorTimFiles.count({mcpKey, static_cast<int32_t>(image->GetTimIncluded())}) != 0)
                image->SetImageSize(GetFileLength(image->GetImageFilePath()));
        }
        // Runs last so that the NAND entry's addresses and files replace those copied from the
        // BLF. With false, the size to hash stays as copied.
        TakeNandIdImages(list, flashId, false);
        auto set = std::make_unique<FbfImageSet>();
        set->DdrPid = pid;
        set->EmmcSize = "0xFFFF";
        m_PairingSetsMade = true;
        const std::string setName = pid + "0xFFFF";
        // The set names carry no flash id: a second pairing of one DDR
        // would write the first one's files again.
        if (container.Exists(FbfFolder(folder) + "/" + fbfnames::FbfFileName(setName + "_", -1)) ||
            container.Exists(FbfFolder(folder) + "/" + fbfnames::FbfFileName(setName + "_", 0)))
            continue;
        if (!GenerateMcpSetFBFFiles(list, folder, *set, setName))
            return false;
        m_VendorDdrImageSets.push_back(std::move(set));
    }
    // Points at the member vector itself, not a copy, and is set only once every pairing has gone
    // through.
    m_ActiveImageSets = &m_VendorDdrImageSets;
    return true;
}

// Writes the files of one pairing: either a single file with commands only, or the images split to
// fit the room.
bool CImagePreparer::GenerateMcpSetFBFFiles(ImageList& list, const std::string& folder, FbfImageSet& set,
                                            const std::string& setName)
{
    m_NextFbfNumber = 0;  // each pairing numbers its own files
    PrintFlashCommands();
    const std::string prefix = setName.empty() ? std::string() : setName + "_";
    // In these modes no image is sent, so the method leaves before any compressing or splitting.
    if (m_BlfSettings.ProductionMode > 3 || m_EraseAllFlash == 2)
        return WriteCommandOnlyFbf(FbfFolder(folder) + "/" + fbfnames::FbfFileName(prefix, -1), set);
    // Compression has to come before the split, which works on the images as they then stand.
    if (m_PlatformType == 15 && !CompressSpecLzmaImage(list)) {
        PrintErrorLog("CompressSpecLzmaImage failed.\n");
        return false;
    }
    const bool smallReserve = m_PlatformType == 3 || m_PlatformType == 6 || m_PlatformType == 12 || m_PlatformType == 15;
    // The reserve is 3 MiB (0x300000) on the four listed platforms and 30 MiB (0x1E00000) on the
    // others.
    const uint64_t room = FbfRoom(smallReserve ? 0x300000 : 0x1E00000);
    // The limit is one 4096-byte sector below the room later given to WriteSetWithCommands, so a
    // piece of the largest size still leaves a sector free.
    PreSplitLargeImages(list, room - kFbfSector, true, false);
    WriteSetWithCommands(list, room, set, prefix, folder);
    return true;
}
