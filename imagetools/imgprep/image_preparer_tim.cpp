// TIM generation: the main, recovery and partition-3 TIMs of a BLF.
#include <memory>

#include "imagetools/base/log.h"
#include "imagetools/base/text_utils.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/imgprep/image_preparer.h"
#include "imagetools/imgprep/preparer_support.h"

using imgprep::AppendChained;

namespace {

// The log line and the exception text are separate because they can differ. Both go through "%s",
// so a percent sign in them is not taken as a format.
[[noreturn]] void PrintAndThrow(const char* line, const char* exception)
{
    PrintLog("%s", line);
    ThrowZmrbhd("%s", exception);
}

}  // namespace

// Works in three passes: fill the descriptor of each enabled kind, settle where the TIMH files can
// be written, then build kind by kind. Failures leave as exceptions; every return is true,
// including the one for skipped generation.
bool CImagePreparer::GenerateTim()
{
    PrintLog("\nGenerateTim.....");
    if (m_SkipTimGeneration)
        return true;
    // Read here as well as in PrepareTimIncludedList, which returns before reading it when no kind
    // is enabled; the closing log line still depends on it.
    m_SkipTimBuilder = m_BlfParser.GetBlfSettings().SkipTimBuilder;
    if (!PrepareTimIncludedList(m_TimEnabled, m_RecoveryTimEnabled, m_Partition3TimEnabled))
        PrintAndThrow("Prepare Tim included list failed!", "Prepare Tim included list failed!\n");

    struct Kind {
        CTimDescriptor* tim;
        bool enabled;
        bool main;
    };
    const Kind kinds[] = {{&m_Type1TimDescriptor, m_TimEnabled, true},
                          {&m_Type5TimDescriptor, m_RecoveryTimEnabled, false},
                          {&m_Partition3TimDescriptor, m_Partition3TimEnabled, false}};
    // Output paths are settled for all three kinds, enabled or not, before the first build starts.
    for (const Kind& kind : kinds) {
        for (const auto& image : kind.tim->GetImageList()) {
            if (image->GetImageId().find("TIMH") != std::string::npos)
                EnsureTimOutputWritable(*image);
        }
    }

    for (const Kind& kind : kinds) {
        if (!kind.enabled)
            continue;
        CTimDescriptor& tim = *kind.tim;
        // A reference into the TIM itself, so the size changes below are what BuildTimFile sees.
        TimHeaderRecord& header = tim.GetTimHeader();
        // This platform's boot ROM takes the GPP initialization from the DKB
        // TIM only: the main TIMs are built without it.
        std::unique_ptr<CErdBase> setAside;
        auto& packages = tim.GetExtendedReservedData().Packages;
        if (m_PlatformType == 14) {
            for (auto it = packages.begin(); it != packages.end(); ++it) {
                if ((*it)->GetErdType() == static_cast<int>(ErdPackageType::GPPInitialization)) {
                    // Ownership moves out before the erase, which would otherwise destroy the
                    // package. The header's size must shrink with it: 120 bytes with a 40-byte
                    // package are built as 80 and return to 120 afterwards. The erase invalidates
                    // the iterator, so the loop has to stop here, and only the first such package
                    // is set aside.
                    setAside = std::move(*it);
                    packages.erase(it);
                    header.SizeOfReserved -= setAside->GetSize();
                    break;
                }
            }
        }
        if (!BuildTimFile(tim, m_SkipTimBuilder, m_SkipTimGeneration, m_Trusted, false)) {
            if (kind.main)
                PrintAndThrow("BuildBinFile for TIM return false", "BuildBinFile for TIM failed");
            PrintAndThrow("BuildBinFile for recovery TIM return false", "BuildBinFile for recovery TIM return false");
        }
        // The size is read before the move empties the pointer. The package returns at the end of
        // the list, not at its old position, and before the vendor step, which therefore gets the
        // TIM with it.
        if (setAside) {
            header.SizeOfReserved += setAside->GetSize();
            packages.push_back(std::move(setAside));
        }
        if (m_MultipleVendorDdr && !PrepareforVendorTimFiles(tim))
            ThrowZmrbhd("%s", "PrepareforVendorTimFiles for TIM failed");
    }
    PrintLog(m_SkipTimBuilder ? "\nSkip GenerateTim....." : "\nGenerateTim  Successfully.....");
    return true;
}

// Sorts the images of m_TimDescriptor into one list per requested kind, then makes each kind's
// descriptor a copy of m_TimDescriptor with only its own images. An image can land in two lists,
// for example with TIM type 1 and partition 3. The partition-3 list needs no TIMH; a requested
// main or recovery list without one throws.
bool CImagePreparer::PrepareTimIncludedList(bool main, bool recovery, bool partition3)
{
    // Each list's TIMH flag belongs to the list: a TIMH found in an earlier
    // run must not let this BLF pass without one.
    if (main) {
        m_Type1Images.clear();
        m_TimhIncluded = false;
    }
    if (recovery) {
        m_Type5Images.clear();
        m_RecoveryTimhIncluded = false;
    }
    if (partition3)
        m_Partition3Images.clear();
    if (!main && !recovery && !partition3)
        return true;

    for (const auto& image : m_TimDescriptor.GetImageList()) {
        if (main && image->GetTimIncluded() == 1) {
            AppendChained(m_Type1Images, *image);
            // The id must be exactly "TIMH" here, while GenerateTim accepts any id that contains
            // it.
            m_TimhIncluded = m_TimhIncluded || image->GetImageId() == "TIMH";
        }
        if (recovery && image->GetTimIncluded() == 5) {
            AppendChained(m_Type5Images, *image);
            m_RecoveryTimhIncluded = m_RecoveryTimhIncluded || image->GetImageId() == "TIMH";
        }
        if (partition3 && image->GetPartitionNumber() == 3)
            AppendChained(m_Partition3Images, *image);
    }
    // AppendChained leaves the last entry with the next id of its source image, which may name an
    // image outside this list. Images A, B and C end up as A to B, B to C, and C to 0xFFFFFFFF.
    for (ImageList* list : {&m_Type1Images, &m_Type5Images, &m_Partition3Images}) {
        if (!list->empty())
            list->back()->SetNextImageId("0xFFFFFFFF");
    }

    // Checked before any descriptor is overwritten, so a missing TIMH leaves the three TIM
    // descriptors as they were, although the image lists are already refilled.
    if (main && !m_TimhIncluded)
        PrintAndThrow("TIMH file is not included but it is enable!", "TIMH file is not included but it is enable!\n");
    if (recovery && !m_RecoveryTimhIncluded)
        PrintAndThrow("TIMH Recovery file is not included but it is enable!",
                      "TIMH Recovery file is not included but it is enable!");

    const struct {
        bool asked;
        CTimDescriptor* tim;
        const ImageList* images;
    } kinds[] = {{main, &m_Type1TimDescriptor, &m_Type1Images},
                 {recovery, &m_Type5TimDescriptor, &m_Type5Images},
                 {partition3, &m_Partition3TimDescriptor, &m_Partition3Images}};
    for (const auto& kind : kinds) {
        if (!kind.asked)
            continue;
        m_Trusted = m_BlfParser.GetBlfSettings().Trusted;
        m_SkipTimBuilder = m_BlfParser.GetBlfSettings().SkipTimBuilder;
        *kind.tim = m_TimDescriptor;
        // The assignment brought over the full image list and its count, so both are replaced:
        // with 6 images of which 4 belong to this kind, NumImages becomes 4.
        kind.tim->DiscardImages();
        kind.tim->SetImageList(*kind.images);
        kind.tim->GetTimHeader().NumImages = static_cast<uint32_t>(kind.images->size());
    }
    return true;
}

bool CImagePreparer::ComparePartitionOrder::operator()(const CImageDescription& a, const CImageDescription& b) const
{
    const int32_t pa = static_cast<int32_t>(a.GetPartitionNumber());
    const int32_t pb = static_cast<int32_t>(b.GetPartitionNumber());
    // Within one partition the flash addresses decide, compared as numbers: as text, "0x10" would
    // sort before "0x9".
    if (pa == pb) {
        std::string addressA = a.GetFlashEntryAddress();
        std::string addressB = b.GetFlashEntryAddress();
        return StringToUInt64(addressA) < StringToUInt64(addressB);
    }
    if (pa != m_partition && pb == m_partition) {
        PrintLog("tim partition number is mismatch for file  \"%s\" failed!\n", a.GetImageFilePath().c_str());
        return false;
    }
    if (pa == m_partition) {
        PrintLog("tim partition number is mismatch for file  \"%s\" failed!\n", b.GetImageFilePath().c_str());
        return false;
    }
    return pa < pb;
}

// For sorting lists of owned images; both pointers are dereferenced, so the list must hold no null
// entry.
bool CImagePreparer::ComparePartitionOrder::operator()(const std::unique_ptr<CImageDescription>& a,
                                                       const std::unique_ptr<CImageDescription>& b) const
{
    return (*this)(*a, *b);
}

int64_t CImagePreparer::GetEnabledImagesSize() const
{
    // Summed in 64 bits because the total can pass 4 GiB: two images of 0xC0000000 bytes make
    // 6442450944. Disabled images do not count, and an empty list gives 0.
    int64_t total = 0;
    for (const auto& image : m_TimDescriptor.GetImageList()) {
        if (image->GetImageEnable())
            total += image->GetImageSize();
    }
    return total;
}
