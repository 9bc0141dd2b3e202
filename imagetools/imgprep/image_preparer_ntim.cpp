// The NTIM of the FBF files: a TIM header whose first entry is the NTIM
// itself and whose further entries name the FBF files of the image set.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "imagetools/base/log.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/imgprep/image_preparer.h"
#include "imagetools/imgprep/preparer_support.h"

namespace imgprep {

// Describes each FBF file as an image entry that borrows its settings from the main TIM's TIMH
// image, and builds the NTIM from these entries. FindNtimTimh supplies that source image or
// throws, so its callers dereference the result without a null test. The entry functions fill
// single entries, BuildNtimEntries links them through their next-image ids, and BuildFbfNtim puts
// a finished list into m_FbfTimDescriptor and has the binary made. m_FbfTimDescriptor must be
// copied from m_TimDescriptor before BuildFbfNtim runs, since that method replaces the images and
// a few header values and keeps the rest.
const CImageDescription* FindNtimTimh(const CTimDescriptor& tim)
{
    for (const auto& image : tim.GetImageList()) {
        if (image->GetTimIncluded() == 1 && image->GetImageId() == "TIMH")
            return image.get();
    }
    ThrowZmrbhd("%s", "The BLF has no TIMH image of Tim_Included 1 to build the NTIM of the FBF files from");
}

namespace {

// Values every NTIM entry takes from the main TIM's TIMH image.
std::unique_ptr<CImageDescription> EntryFromTimh(const CImageDescription& timh)
{
    auto entry = std::make_unique<CImageDescription>();
    entry->SetImageSizeToCrc(timh.GetImageSizeToCrc());
    entry->SetImageEnable(timh.GetImageEnable());
    entry->SetPartitionNumber(timh.GetPartitionNumber());
    entry->SetImageEraseSize(timh.GetImageEraseSize());
    entry->SetEraseSizeText(timh.GetEraseSizeText());
    return entry;
}

}  // namespace

// The NTIM's entry for itself: the id, load address and file type stay those of the main TIMH,
// while the path is the NTIM's own. The next-image id is left to the caller, which knows what
// follows.
std::unique_ptr<CImageDescription> NtimTimhEntry(const CImageDescription& timh, const std::string& path)
{
    auto entry = EntryFromTimh(timh);
    entry->SetImageIdTag(timh.GetImageIdTag());
    entry->SetTimFlashEntryAddress("0xFFFFFFFF");
    entry->SetLoadAddress(timh.GetLoadAddress());
    entry->SetImageFilePath(path);
    entry->SetImageFileType(timh.GetImageFileType());
    entry->SetImageSizeToHash(0xFFFFFFFF);
    return entry;
}

// Each entry starts as the end of a chain, with the next tag 0xFFFFFFFF; a caller that has a
// further file overwrites that tag.
std::unique_ptr<CImageDescription> NtimFbfEntry(const CImageDescription& timh, const std::string& id,
                                                const std::string& path)
{
    auto entry = EntryFromTimh(timh);
    entry->SetImageId(id);
    entry->SetNextImageIdTag("0xFFFFFFFF");
    entry->SetTimFlashEntryAddress("0X00000000");
    entry->SetLoadAddress("0xFFFFFFFF");
    entry->SetImageFilePath(path);
    entry->SetImageFileType("FBF");
    entry->SetImageSizeToHash(0xFFFFFFFF);
    entry->SetTimIncluded(0);
    return entry;
}

}  // namespace imgprep

namespace imgprep {

// Appends to `work` without clearing it, so the caller passes an emptied list. A count of 3 gives
// four entries: the NTIM, then three files, each naming the next except the last. `fileOf` gets -1
// for a single unnumbered file and 0 to count - 1 for numbered ones.
void BuildNtimEntries(ImageList& work, const CImageDescription& timh, const std::string& ntimPath, int32_t count,
                      const std::function<std::string(int32_t)>& fileOf)
{
    work.push_back(NtimTimhEntry(timh, ntimPath));
    // The tags are the ASCII bytes of FBF0 and FBFD, so 0x46424644 points at the FBFD entry made
    // for a single file.
    work.back()->SetNextImageIdTag(count > 1 ? "0x46424630" : "0x46424644");
    if (count == 1) {
        work.push_back(NtimFbfEntry(timh, "FBFD", fileOf(-1)));
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        const std::string number = CImagePreparer::FbfNumberText(i);
        work.push_back(NtimFbfEntry(timh, "FBF" + number, fileOf(i)));
        // The last entry skips this and keeps the end mark 0xFFFFFFFF from NtimFbfEntry.
        if (i + 1 < count)
            work.back()->SetNextImageId("FBF" + CImagePreparer::FbfNumberText(i + 1));
    }
}

}  // namespace imgprep

namespace {

using imgprep::BuildNtimEntries;
using imgprep::NtimFbfEntry;
using imgprep::NtimTimhEntry;

}  // namespace

bool CImagePreparer::CreateNTIMForFBF()
{
    // Flash type 1 can go to the paired DDR and eMMC form, types 0 and 4 to the vendor DDR form. A
    // variant flag whose other conditions match neither test falls through to the general form
    // below.
    if (m_MultipleVendorDdr || m_MultipleEmmcSize) {
        if (m_EraseAllFlash != 2 && m_BlfSettings.ProductionMode <= 3 && m_FlashType == 1)
            return CreateNTIMForFBFWithMulVendorDDRandEMMC();
        if (m_MultipleVendorDdr && (m_FlashType == 0 || m_FlashType == 4))
            return CreateNTIMForFBFWithVendorDDR();
    }
    PrintLog("\nCreating NTIM for FBF....");
    m_FbfTimDescriptor = m_TimDescriptor;
    m_FbfImages.clear();
    if (m_VendorDdrImageSets.empty())
        ThrowZmrbhd("%s", "No FBF image set was made before the NTIM of the FBF files");
    FbfImageSet& set = *m_VendorDdrImageSets.front();
    // Borrowed from m_TimDescriptor and not from the copy made above, because BuildFbfNtim
    // discards the images of the copy.
    const CImageDescription& timh = *imgprep::FindNtimTimh(m_TimDescriptor);
    const std::string folder = m_TempFolder + "/";
    const std::string ntimPath = folder + NtimFileName();

    if (m_SkipTimGeneration) {
        // The TIM files exist already: the NTIM names the caller's FBF file.
        m_FbfImages.push_back(NtimTimhEntry(timh, ntimPath));
        m_FbfImages.back()->SetNextImageId("FBFD");
        set.Files.push_back({ntimPath, "TIMH"});
        // The caller's FBF file is described whole, as in the general form.
        m_FbfImages.push_back(NtimFbfEntry(timh, "FBFD", m_ScratchPath));
        set.Files.push_back({m_ScratchPath, "FBFD"});
    } else {
        BuildNtimEntries(m_FbfImages, timh, ntimPath, m_NtimFbfFileCount, [&folder](int32_t i) {
            return i < 0 ? folder + "FBF.bin" : folder + "FBF" + FbfNumberText(i) + ".bin";
        });
        // The NTIM goes in front of the FBF files the set already holds.
        set.Files.insert(set.Files.begin(), {ntimPath, "TIMH"});
    }
    m_ActiveImageSets = &m_VendorDdrImageSets;
    if (!BuildFbfNtim(m_FbfImages, true, false)) {
        const char* failed = "BuildBinFile failed for Ntim of FBF";
        PrintLog("%s\n", failed);
        ThrowZmrbhd("%s", failed);
    }
    PrintLog("Complete to create NTIM for FBF....\n");
    return true;
}

// Fills the caller's descriptor, leaves m_FbfTimDescriptor alone and builds no binary. m_FbfImages
// is shared with the methods that create the NTIM, so a call here replaces the list they gathered.
bool CImagePreparer::PrepareFBFTimImgList(CTimDescriptor& out, const std::string& folder)
{
    PrintLog("\nCreating TIM for FBF....");
    out = m_TimDescriptor;
    m_FbfImages.clear();
    const CImageDescription& timh = *imgprep::FindNtimTimh(m_TimDescriptor);
    BuildNtimEntries(m_FbfImages, timh, folder + "/FBF_timheader.bin", m_NtimFbfFileCount, [&folder](int32_t i) {
        return i < 0 ? folder + "/FBF.bin" : folder + "/FBF" + FbfNumberText(i) + ".bin";
    });
    // One more than the number of files, for the header's own entry: 3 FBF files give 4 images.
    out.GetTimHeader().NumImages = static_cast<uint32_t>(m_NtimFbfFileCount + 1);
    out.DiscardImages();
    out.SetImageList(m_FbfImages);
    PrintLog("Complete to Prepare FBF TIM Images List....\n");
    return true;
}

// `removeGpp` has an effect only on platform type 19. The result of BuildTimFile is handed back,
// so the caller decides how a failure is reported.
bool CImagePreparer::BuildFbfNtim(const ImageList& entries, bool removeGpp, bool builderSkip)
{
    TimHeaderRecord& header = m_FbfTimDescriptor.GetTimHeader();
    header.NumImages = static_cast<uint32_t>(entries.size());
    // The images taken over from the main TIM, or left by the set before, must go before the new
    // list is set.
    m_FbfTimDescriptor.DiscardImages();
    m_FbfTimDescriptor.SetImageList(entries);
    // The reserved size in the header has to shrink by what the removal returns, or it would still
    // count the package taken out.
    if (removeGpp && m_PlatformType == 19)
        header.SizeOfReserved -= m_FbfTimDescriptor.GetExtendedReservedData().RemoveGppPackage();
    m_FbfTimDescriptor.SetTrusted(m_Trusted);
    return BuildTimFile(m_FbfTimDescriptor, builderSkip, m_SkipTimGeneration, m_Trusted, false);
}
