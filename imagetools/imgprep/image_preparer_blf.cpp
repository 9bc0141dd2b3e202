// BLF intake: resolving, parsing and copying a BLF into the engine.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/base/path_utils.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/erd/reserved_package_data.h"
#include "imagetools/imgprep/image_preparer.h"
#include "imagetools/imgprep/preparer_support.h"
#include "imagetools/tim/image_builder.h"

namespace {

// Takes a BLF path to a filled-in engine state. ProcessBLF resolves the path and reads the
// platform type. Type 0 then goes through a conversion to a new-style file before parsing, while
// other known types are parsed directly. Both routes meet in CopyParsedBlf, which moves the
// parser's results into the members that later steps read. The ERAS helpers then adjust the
// reserved packages for platform type 1, and the flash type is worked out last, from the copied
// settings. MakeDkbFromObm works on the image list left by such an intake.
constexpr const char* kErasPackageId = "0x45524153";  // ERAS

// The part after the last "/" (all of it without one).
std::string FileNameOf(const std::string& path)
{
    // StripFolder edits its argument in place, so it gets a copy and the caller's path stays
    // whole.
    std::string name = path;
    StripFolder(name);
    return name;
}

}  // namespace

// Some failures throw and others return false, so callers must handle both. An unresolvable path
// or an unreadable platform type throws; a missing file, platform type 255, a failed intake or an
// unknown flash family returns false. Members set before a failure keep their new values.
bool CImagePreparer::ProcessBLF(const std::string& blfPath, bool readSignature, bool readDtimKeys)
{
    PrintLog("\nProcessBLF.....");
    // The resolved path goes into a copy because the old-platform route still needs the path
    // exactly as given.
    std::string path = blfPath;
    if (!SetAbsolutePath(path, false))
        ThrowZmrbhd("%s", "SetAbsolutePath failed ");
    if (!IsFileExist(path)) {
        PrintLog(" file \"%s\" is not exist!\n", path.c_str());
        return false;
    }
    m_RunInputFiles.push_back(path);
    m_BlfParser.ClearBlfCache();
    m_BlfParser.SetSourceBlfPath(m_UserBlfPath);

    int32_t platform = 255;
    bool known = false;
    // An exception from the reader is turned into the same result as a plain false, so both end in
    // one log line and one throw below.
    try {
        known = m_BlfParser.GetPlatFormType(path, platform);
    } catch (const CZMRBHDexception&) {
        known = false;
    }
    if (!known) {
        PrintLog("GetPlatFormType failed in blf %s\n", path.c_str());
        ThrowZmrbhd("%s", "GetPlatFormType failed");
    }
    m_PlatformType = platform;
    // 255 can also come from a read that succeeded, so it is tested apart from the failed read
    // above, and it returns false instead of throwing.
    if (m_PlatformType == 255) {
        PrintLog("\nUnknown PlatformType.....\n");
        return false;
    }
    const bool parsed = m_PlatformType == 0 ? IntakeOldPlatformBlf(blfPath, path, readSignature, readDtimKeys)
                                            : IntakeBlf(path, readSignature, readDtimKeys);
    if (!parsed)
        return false;

    // Each area is cloned, so this object owns its entries independently of the parser's list.
    // They are appended to whatever the list already holds.
    for (const auto& area : m_BlfParser.GetEraseOnlyAreas())
        m_EraseOnlyAreas.push_back(std::make_unique<EraseOnlyArea>(*area));
    // The old-platform route has set the parser's type to 1 by now, so this second read does not
    // bring back the 0 found at the start.
    m_PlatformType = m_BlfParser.GetPlatformType();
    uint32_t flashType = 0;
    // Flash_Family comes from the settings stored by CopyParsedBlf, so this lookup has to follow
    // the intake.
    if (!m_BlfParser.GetFlashType(m_BlfSettings.Flash_Family, flashType)) {
        PrintLog("Get flash type failed.\n");
        return false;
    }
    m_FlashType = static_cast<int32_t>(flashType);
    PrintLog("\nProcessBLF return.....");
    return true;
}

// Replaces the descriptor and the settings wholesale. Edits to either, such as the ERAS package or
// a kept load address, must therefore come after this call.
void CImagePreparer::CopyParsedBlf(const std::string& parsedPath)
{
    m_TimDescriptor = m_BlfParser.GetTimDescriptor();
    m_BlfSettings = m_BlfParser.GetBlfSettings();
    m_Trusted = m_BlfSettings.Trusted;
    m_SkipTimBuilder = m_BlfSettings.SkipTimBuilder;
    m_TimEnabled = m_BlfParser.TimFlagPartition1();
    // The partition the OBM must share with the TIM to follow it in the TIM
    // file is this BLF's, also on the roads that make no DKB list.
    m_DkbTimPartition = 0;
    // The loop runs to the end, so with several included TIMH images the last one decides the
    // partition; with none it stays 0.
    for (const auto& image : m_TimDescriptor.GetImageList())
        if (image->GetImageId() == "TIMH" && image->GetTimIncluded() == 1)
            m_DkbTimPartition = static_cast<int32_t>(image->GetPartitionNumber());
    m_RecoveryTimEnabled = m_BlfParser.TimFlagPartition2();
    m_Partition3TimEnabled = m_BlfParser.TimFlagPartition3();
    m_EraseAllFlash = static_cast<int32_t>(m_BlfSettings.Erase_All_Flash);
    // This is the file that was really parsed, which may be the Cvt_ or Abs_ one and not the path
    // the user gave.
    m_BlfPath = parsedPath;
}

// The order matters: MakeCvtBlfPath sets the path that is parsed after the conversion, and the
// conversion must have succeeded before that parse.
bool CImagePreparer::IntakeOldPlatformBlf(const std::string& givenPath, const std::string& path, bool readSignature,
                                          bool readDtimKeys)
{
    m_BlfParser.SetOriginalBlfPath(givenPath);
    MakeCvtBlfPath(path);
    if (!ConvertOldBlf2New(path)) {
        PrintLog("\nConvertOldBlf2New failed....\n");
        return false;
    }
    const bool parsed = m_BlfParser.ParseBlfFile(m_CvtBlfPath, m_DownloadMode, readSignature, readDtimKeys);
    // The user's path served this BLF's relative image paths only.
    m_BlfParser.SetOriginalBlfPath("");
    if (!parsed) {
        PrintLog("ParseBlfFile failed for ormondx\n");
        return false;
    }
    // A converted BLF never asks for a bad-block table reset; Reset has
    // cleared the flag of any earlier BLF.
    // The reader takes the flasher load address for platform type 1 only;
    // the conversion read it from the old BLF.
    const std::string flasherLoadAddress = m_BlfSettings.FlasherLoadAddress;
    // This call overwrites m_BlfSettings, which is why the load address is saved before it and put
    // back after it.
    CopyParsedBlf(m_CvtBlfPath);
    m_BlfSettings.FlasherLoadAddress = flasherLoadAddress;
    // Parser and member are both set to 1, because ProcessBLF reads the type back from the parser
    // after this returns.
    m_BlfParser.SetPlatformType(1);
    m_PlatformType = 1;
    PrintLog("\nProcessBLF return.....");
    return true;
}

bool CImagePreparer::IntakeBlf(const std::string& path, bool readSignature, bool readDtimKeys)
{
    std::string parsed = path;
    if (m_UseAbsBlf) {
        MakeAbsBlfPath(path);
        // The platform type was read from the given path. When another file is parsed instead, the
        // cache is dropped so that nothing kept from the first one is used.
        if (m_AbsBlfPath != path)
            m_BlfParser.ClearBlfCache();
        parsed = m_AbsBlfPath;
    }
    if (!m_BlfParser.ParseBlfFile(parsed, m_DownloadMode, readSignature, readDtimKeys)) {
        PrintLog("Parse blf failed:%s\n", parsed.c_str());
        return false;
    }
    CopyParsedBlf(parsed);
    m_ResetBbt = m_BlfSettings.Reset_BBT;
    // Platform type 1 ends here after syncing its ERAS package with the erase-all setting, so the
    // production, multi-flash and report flags below are not set on this route.
    if (m_PlatformType == 1) {
        if (m_EraseAllFlash == 1)
            AddErasPackage();
        else
            RemoveErasPackage();
        return true;
    }
    m_ProductionMode = static_cast<int32_t>(m_BlfSettings.ProductionMode);
    m_MultipleEmmcSize = m_BlfParser.HasEmmcImageLists();
    m_MultipleNandId = !m_BlfParser.GetNandImageLists().empty();
    m_BadBlockReport = m_BlfSettings.BbcsEnabled;
    m_CrcReport = m_BlfSettings.CrcsEnabled;
    const auto& packages = m_TimDescriptor.GetExtendedReservedData().Packages;
    // One vendor DDR package is enough to set this flag, despite its name. The DDR/flash map check
    // relies on it.
    m_MultipleVendorDdr = std::any_of(packages.begin(), packages.end(), [](const auto& package) {
        return package->GetErdType() == static_cast<int>(ErdPackageType::VendorDDRInitialization);
    });
    PrintLog("\nProcessBLF return.....");
    return true;
}

void CImagePreparer::MakeCvtBlfPath(const std::string& blfPath)
{
    // With a temp folder /tmp/w, /data/a.blf becomes /tmp/w/Cvt_a.blf. Only the path is built
    // here; no file is written.
    m_CvtBlfPath = m_AbsBlfTempFolder + "/Cvt_" + FileNameOf(blfPath);
}

void CImagePreparer::MakeAbsBlfPath(const std::string& blfPath)
{
    const size_t slash = blfPath.rfind('/');
    m_AbsBlfPath = m_AbsBlfTempFolder + "/Abs_" + (slash == std::string::npos ? "" : blfPath.substr(slash + 1));
}

void CImagePreparer::AddErasPackage()
{
    ReservedPackageList& packages = m_TimDescriptor.GetReservedDataList();
    // An ERAS package already in the BLF is kept as it is, so calling this again adds no second
    // one.
    if (std::any_of(packages.begin(), packages.end(),
                    [](const auto& p) { return p->GetPackageName().find("ERAS") != std::string::npos; }))
        return;
    auto eras = std::make_unique<CReservedPackageData>();
    eras->SetPackageId(kErasPackageId);
    eras->AddData("0x00000000", "");
    packages.push_back(std::move(eras));
    // The package list has just grown, so the reserved size is brought up to date;
    // RemoveErasPackage does the same after its erase.
    imgprep::UpdateSizeOfReserved(m_TimDescriptor);
}

void CImagePreparer::RemoveErasPackage()
{
    ReservedPackageList& packages = m_TimDescriptor.GetReservedDataList();
    const auto eras = std::find_if(packages.begin(), packages.end(), [](const auto& p) {
        return p->GetPackageName().find("ERAS") != std::string::npos;
    });
    if (eras == packages.end())
        return;
    // Only the first match is removed. The iterator is invalid after this.
    packages.erase(eras);
    imgprep::UpdateSizeOfReserved(m_TimDescriptor);
}

bool CImagePreparer::MakeDkbFromObm(const std::string& outputPath)
{
    // A borrowed pointer into the image list, good only while that list is unchanged. The first
    // OBMI image wins.
    const CImageDescription* obm = nullptr;
    for (const auto& image : m_TimDescriptor.GetImageList()) {
        if (image->GetImageId() == "OBMI") {
            obm = image.get();
            break;
        }
    }
    if (!obm)
        ThrowZmrbhd("%s", "OBM file don't exist!\n");
    return CImageBuilder::PrependIdToFile(obm->GetImageFilePath(), outputPath, "DKBI");
}
