// The DKB list (the images the boot ROM receives) and the DKB TIM.
#include <algorithm>
#include <memory>

#include "imagetools/base/definition_tables.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/base/tim_definitions.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/imgprep/image_preparer.h"
#include "imagetools/imgprep/preparer_support.h"

namespace {

// Replaces the boot flash signature in the DKB TIM for platform types above 11; lower types keep
// the value copied from the main TIM.
constexpr uint32_t kDkbBootFlashSign = 0x4E414E1E;

bool PlatformIn(int32_t platform, std::initializer_list<int32_t> list)
{
    return std::find(list.begin(), list.end(), platform) != list.end();
}

const char* PlatformName(int32_t platform)
{
    // A negative type gives empty text, since the cast would turn -1 into a huge table index.
    return platform >= 0 ? PlatformTypeName(static_cast<size_t>(platform)).c_str() : "";
}

// Logs and then throws. Being marked as not returning, it lets callers go on without a return of
// their own after the call.
[[noreturn]] void ThrowDkbListError(int32_t platform)
{
    PrintLog("ERROR in Prepare %s DKBlist to be download into BootRom!\n", PlatformName(platform));
    ThrowZmrbhd("ERROR in Prepare %s DKBlist to be download into BootRom! NO OBMI in image list or not Appoint "
                "FlasherLoadAddress in blf\n",
                PlatformName(platform));
}

// Gives the DKB list its own copy, so retagging an entry or changing its path leaves the main
// TIM's image alone. Null in gives null out, which lets callers test for a missing image and copy
// it in one if statement.
std::unique_ptr<CImageDescription> CopyOf(const CImageDescription* image)
{
    return image ? std::make_unique<CImageDescription>(*image) : nullptr;
}

}  // namespace

// Rebuilds m_DkbImages from m_TimDescriptor: type 2 has its own list, all other types share the
// two-stage one. A missing file makes it return false, and both callers turn that into an
// exception.
bool CImagePreparer::PrepareDKBlist(int32_t platformType)
{
    PrintLog("Preparing %s DKBlist\n\n", PlatformName(platformType));
    // Both list builders append, so without this a second run would add to the entries of the
    // first.
    m_DkbImages.clear();
    // Set before the builders run, because each gives this path to its TIMH entry in place of the
    // path in the BLF.
    m_BlfSettings.DkbTimHeaderPath =
        m_TempFolder + "/" + (m_Trusted ? "DKB_timheader.bin" : "DKB_ntimheader.bin");
    if (platformType == 2) {
        if (!PrepareSLK2DKBlist()) {
            PrintErrorLog("PrepareSLK2DKBlist failed.\n");
            return false;
        }
    } else if (!PrepareTwoStagDKBlist()) {
        PrintErrorLog("PrepareTwoStagDKBlist failed.\n");
        return false;
    }
    PrintLog("complete to prepare %s DKBlist\n\n", PlatformName(platformType));
    return true;
}

// Picks the images by id and TIM type, then appends them in the fixed order TIMH, DKB, QSMI, TZII,
// whatever their order in the BLF. TIMH, QSMI and TZII are optional. Without an OBM2 or OBMI it
// throws instead of returning false.
bool CImagePreparer::PrepareTwoStagDKBlist()
{
    const CImageDescription* timh = nullptr;
    const CImageDescription* obm2 = nullptr;
    const CImageDescription* obmType1 = nullptr;
    const CImageDescription* obmOther = nullptr;
    const CImageDescription* qsm = nullptr;
    const CImageDescription* tz = nullptr;
    const bool withQsm = PlatformIn(m_PlatformType, {10, 13, 14, 17, 18});
    const bool withTz = PlatformIn(m_PlatformType, {10, 13, 14, 16, 17, 18, 19});
    // If several images match the same case, the last one wins. The pointers refer into the
    // descriptor's list, which must stay unchanged until the copies below are made.
    for (const auto& image : m_TimDescriptor.GetImageList()) {
        const std::string& id = image->GetImageId();
        const uint32_t type = image->GetTimIncluded();
        // An image with a known id but an unsuitable type matches no branch and is skipped, such
        // as an OBM2 of type 2. OBMI is the exception: type 1 and other types are remembered
        // separately, so the choice below does not depend on list order.
        if (id == "TIMH" && type == 1)
            timh = image.get();
        else if (id == "OBM2" && type <= 1)
            obm2 = image.get();
        else if (id == "OBMI")
            (type == 1 ? obmType1 : obmOther) = image.get();
        else if (id == "QSMI" && type == 1 && withQsm)
            qsm = image.get();
        else if (id == "TZII" && type == 1 && withTz)
            tz = image.get();
    }
    const CImageDescription* obm = obmType1 ? obmType1 : obmOther;
    if (!obm2 && !obm)
        ThrowZmrbhd("%s", "OBMImage is NULL in prepareDKB list ");

    if (auto entry = CopyOf(timh)) {
        // Taken from the main TIM's header image; without a TIMH the member keeps its earlier
        // value.
        m_DkbTimPartition = static_cast<int32_t>(timh->GetPartitionNumber());
        entry->SetNextImageIdTag(TimDefinitions::DkbImageId);
        entry->SetImageFilePath(m_BlfSettings.DkbTimHeaderPath);
        entry->SetImageEnable(true);
        entry->SetImageSize(0);
        m_DkbImages.push_back(std::move(entry));
    }
    // OBM2 has priority over OBMI, and the check above makes sure that one of them exists. Just
    // the tag is changed to the DKB one; the copied text id stays OBM2 or OBMI.
    auto dkb = CopyOf(obm2 ? obm2 : obm);
    dkb->SetImageIdTag(TimDefinitions::DkbImageId);
    m_BlfSettings.DkbBinPath = dkb->GetImageFilePath();
    dkb->SetImageEnable(true);
    if (obm2) {
        // Starting values for an OBM2: end of the chain and the full hash size. The loop below
        // still replaces them, with a new link if QSMI or TZII follows and with a hash size of 0
        // if the BLF is not trusted.
        dkb->SetNextImageIdTag(TimDefinitions::AllOnesWord);
        dkb->SetImageSizeToHash(0xFFFFFFFF);
    } else {
        m_BlfSettings.ObmImagePath = obm->GetImageFilePath();
    }
    m_DkbImages.push_back(std::move(dkb));
    if (auto entry = CopyOf(qsm)) {
        entry->SetImageIdTag(TimDefinitions::QsmImageId);
        entry->SetImageEnable(true);
        m_BlfSettings.EnginePath1 = qsm->GetImageFilePath();
        m_DkbImages.push_back(std::move(entry));
    }
    if (auto entry = CopyOf(tz)) {
        entry->SetImageIdTag(TimDefinitions::TzImageId);
        entry->SetImageEnable(true);
        m_BlfSettings.EnginePath2 = tz->GetImageFilePath();
        m_DkbImages.push_back(std::move(entry));
    }

    // Links each entry from its predecessor once all are in place. With all four present the chain
    // runs TIMH, DKB, QSMI, TZII, and the last one gets the all-ones tag after the loop.
    for (size_t i = 0; i < m_DkbImages.size(); ++i) {
        CImageDescription& entry = *m_DkbImages[i];
        // Stands before the skip of the first entry so that it covers that one too. The hash
        // algorithm is cleared up to platform type 12, while later types keep it even when
        // untrusted.
        if (!m_BlfSettings.Trusted) {
            entry.SetImageSizeToHash(0);
            entry.SetImageSizeToHashText("");
            if (m_PlatformType <= 12)
                entry.SetHashAlgorithmId("");
        }
        // The first entry has no predecessor to link. With a TIMH in the list it is also the
        // header that has yet to be built, so its file is not tested for existence.
        if (i == 0)
            continue;
        m_DkbImages[i - 1]->SetNextImageIdTag(entry.GetImageIdTag());
        if (!IsFileExist(entry.GetImageFilePath())) {
            PrintErrorLog("%s file must be exist to start", entry.GetImageFilePath().c_str());
            return false;
        }
    }
    // A single entry has no chain to close and keeps its own next tag.
    if (m_DkbImages.size() > 1)
        m_DkbImages.back()->SetNextImageIdTag(TimDefinitions::AllOnesWord);
    return true;
}

// Builds the list for platform type 2. The file tests come before the first append, so a false
// result leaves m_DkbImages as empty as PrepareDKBlist made it. A missing OBMI or QSMI is not an
// error here; its entries are left out.
bool CImagePreparer::PrepareSLK2DKBlist()
{
    const CImageDescription* timh = nullptr;
    const CImageDescription* obm = nullptr;
    const CImageDescription* qsm = nullptr;
    for (const auto& image : m_TimDescriptor.GetImageList()) {
        if (image->GetImageId() == "TIMH")
            timh = image.get();
        else if (image->GetImageId() == "OBMI")
            obm = image.get();
        else if (image->GetImageId() == "QSMI")
            qsm = image.get();
    }
    const bool trusted = m_BlfSettings.Trusted;
    if (obm) {
        // The DKB image of this boot is the OBM itself.
        m_BlfSettings.ObmImagePath = obm->GetImageFilePath();
        m_BlfSettings.DkbBinPath = obm->GetImageFilePath();
        if (!IsFileExist(obm->GetImageFilePath())) {
            PrintErrorLog("OBMI file must be exist to start");
            return false;
        }
    }
    if (qsm && !IsFileExist(qsm->GetImageFilePath())) {
        PrintErrorLog("QSMI file must be exist to start");
        return false;
    }
    if (auto entry = CopyOf(timh)) {
        entry->SetNextImageIdTag(TimDefinitions::DkbImageId);
        entry->SetImageFilePath(m_BlfSettings.DkbTimHeaderPath);
        entry->SetImageEnable(true);
        entry->SetImageSize(0);
        // In a trusted TIM the header gets the full hash size, otherwise 0. The DKB and QSMI
        // entries below get 0 in both cases.
        entry->SetImageSizeToHash(trusted ? 0xFFFFFFFF : 0);
        m_DkbImages.push_back(std::move(entry));
    }
    // The same OBM file is entered twice: once under the DKB tag and once under its own tag, with
    // the next tag pointing to the QSM.
    if (obm) {
        auto dkb = CopyOf(obm);
        dkb->SetImageIdTag(TimDefinitions::DkbImageId);
        dkb->SetImageFilePath(m_BlfSettings.DkbBinPath);
        dkb->SetImageEnable(true);
        dkb->SetImageSizeToHash(0);
        m_DkbImages.push_back(std::move(dkb));
        auto entry = CopyOf(obm);
        entry->SetNextImageIdTag(TimDefinitions::QsmImageId);
        entry->SetImageEnable(true);
        // A trusted TIM keeps the hash size that the BLF gave this image.
        if (!trusted)
            entry->SetImageSizeToHash(0);
        m_DkbImages.push_back(std::move(entry));
    }
    if (auto entry = CopyOf(qsm)) {
        entry->SetNextImageIdTag(TimDefinitions::AllOnesWord);
        entry->SetImageEnable(true);
        entry->SetImageSizeToHash(0);
        m_DkbImages.push_back(std::move(entry));
    }
    PrintLog("Complete to prepare SLK2DKBlist\n");
    return true;
}

// Prepares the DKB list, puts it into a copy of the main TIM, adapts that copy to the platform and
// builds the file. Failures are thrown, so a return always means true. The main descriptor is read
// but not changed.
bool CImagePreparer::GenerateDKBTim()
{
    PrintLog("Platform is %s.....\n\n", PlatformName(m_PlatformType));
    if (!PrepareDKBlist(m_PlatformType))
        ThrowDkbListError(m_PlatformType);
    const bool hasTim = std::any_of(m_DkbImages.begin(), m_DkbImages.end(),
                                    [](const auto& image) { return image->GetImageId() == "TIMH"; });
    // The list builders accept a BLF without a TIMH, so its presence is tested here, before the
    // DKB descriptor is touched.
    if (!hasTim) {
        PrintLog("ERROR in Prepare %s DKBTimHeader to be download into BootRom!\n", PlatformName(m_PlatformType));
        ThrowZmrbhd("ERROR in Prepare %s DKBTimHeader to be download into BootRom! NO TIM in image list.\n",
                    PlatformName(m_PlatformType));
    }
    CTimDescriptor& dkb = m_DkbTimDescriptor;
    // The full copy comes first, since it would overwrite the image list, counts and flags set
    // below.
    dkb = m_TimDescriptor;
    m_Trusted = m_BlfParser.GetBlfSettings().Trusted;
    m_SkipTimBuilder = m_BlfParser.GetBlfSettings().SkipTimBuilder;
    dkb.SetImageList(m_DkbImages);
    // The copied header still holds the main TIM's image count, which differs from the length of
    // the DKB list.
    dkb.GetTimHeader().NumImages = static_cast<uint32_t>(m_DkbImages.size());
    if (PlatformIn(m_PlatformType, {3, 4, 6, 7, 8}))
        RemoveEscapeSequencePackage();
    // The result of the removal is subtracted from the reserved size, so that the header matches
    // the data that is left.
    if (m_PlatformType == 19)
        dkb.GetTimHeader().SizeOfReserved -= dkb.GetExtendedReservedData().RemoveGppPackage();
    dkb.SetTrusted(m_Trusted);
    dkb.GetTimHeader().Trusted = m_Trusted ? 1 : 0;
    if (m_PlatformType > 11)
        dkb.GetTimHeader().BootFlashSign = kDkbBootFlashSign;
    // Neither the skip options nor SkipTimBuilder stop it: the boot ROM
    // always needs this TIM.
    if (!BuildTimFile(dkb, false, false, m_Trusted, true)) {
        PrintLog("BuildBinFile for DKB return false");
        ThrowZmrbhd("%s", "BuildBinFile for DKB failed");
    }
    return true;
}

// Fills the caller's descriptor with the same image list, count and boot flash signature as
// GenerateDKBTim, but removes no reserved packages and builds no file. On an exception out already
// holds the copy of the main TIM.
bool CImagePreparer::PrepareDkbTimImgList(CTimDescriptor& out)
{
    out = m_TimDescriptor;
    if (!PrepareDKBlist(m_PlatformType))
        ThrowDkbListError(m_PlatformType);
    out.SetImageList(m_DkbImages);
    out.GetTimHeader().NumImages = static_cast<uint32_t>(m_DkbImages.size());
    if (m_PlatformType > 11)
        out.GetTimHeader().BootFlashSign = kDkbBootFlashSign;
    return true;
}

// Works on the DKB descriptor, so the main TIM keeps its package. The name is matched as a
// substring, and the first match alone is removed.
void CImagePreparer::RemoveEscapeSequencePackage()
{
    ReservedPackageList& packages = m_DkbTimDescriptor.GetReservedDataList();
    const auto escape = std::find_if(packages.begin(), packages.end(), [](const auto& package) {
        return package->GetPackageName().find("ESCAPE_SEQUENCE") != std::string::npos;
    });
    if (escape != packages.end())
        packages.erase(escape);
    // Runs after the erase so that it sees the shortened list, and also when no package matched.
    imgprep::UpdateSizeOfReserved(m_DkbTimDescriptor);
}
