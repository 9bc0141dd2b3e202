#include "imagetools/toolapi/blf_info_entries.h"

#include <memory>
#include <string>

#include "imagetools/base/entry_guard.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/base/tim_definitions.h"
#include "imagetools/imgprep/image_preparer.h"

namespace {

OwnedImageList CopyImages(const OwnedImageList& images)
{
    OwnedImageList copy;
    for (const auto& image : images)
        copy.push_back(std::make_unique<CImageDescription>(*image));
    return copy;
}

void CopySettings(const BlfSettings& s, int32_t platformType, BlfInfo& info)
{
    info.Erase_All_Flash = static_cast<int32_t>(s.Erase_All_Flash);
    info.Reset_BBT = s.Reset_BBT;
    info.Trusted = s.Trusted;
    info.SkipTimBuilder = s.SkipTimBuilder;
    info.BadBlockReport = s.BbcsEnabled;
    info.CrcReport = s.CrcsEnabled;
    info.Flash_Family = s.Flash_Family;
    info.Skip_Blocks_Number = s.Skip_Blocks_Number;
    info.Blf_Version_Number = s.Blf_Version_Number;
    info.Data_Area_Size = s.Data_Area_Size;
    info.Spare_Area_Size = s.Spare_Area_Size;
    info.FlasherLoadAddress = s.FlasherLoadAddress;
    info.OTA_Image_Split_Size = s.OTA_Image_Split_Size;
    info.FBF_Sector_Size = static_cast<int32_t>(s.FBF_Sector_Size);
    info.Max_FBF_Split_Size = s.Max_FBF_Split_Size;
    info.Max_Upload_Split_Size = s.Max_Upload_Split_Size;
    info.Flash_Block_Size = s.Flash_Block_Size;
    info.Max_OTA_Image_Size = s.Max_OTA_Image_Size;
    info.ProductionMode = static_cast<int32_t>(s.ProductionMode);
    info.UE_Boot_Option = static_cast<int32_t>(s.UE_Boot_Option);
    info.Flash_NandID = s.Flash_NandID;
    info.PlatformType = static_cast<int16_t>(platformType);
}

bool FillBlfInfo(const char* blfPath, BlfInfo* info)
{
    if (info == nullptr) {
        PrintErrorLog("No BLF record to fill.\n");
        return false;
    }
    CImagePreparer& engine = GetImagePreparer();
    engine.Reset();
    engine.SetDownloadMode(false);
    engine.SetUseAbsBlf(false);
    CreateFolder(engine.m_TempFolder);
    engine.m_BlfInfo = info;
    const std::string path = blfPath ? blfPath : "";
    if (!path.empty()) {
        engine.m_BlfPath = path;
        engine.m_UserBlfPath = path;
    }
    if (!engine.ProcessBLF(path, true, true)) {
        PrintErrorLog("Process blf %s failed.", path.c_str());
        return false;
    }
    if (engine.m_PlatformType > 6)
        engine.AppendDtimImages(engine.m_TimDescriptor.GetImageList());
    *info->TimDescriptor = engine.m_TimDescriptor;
    CopySettings(engine.m_BlfSettings, engine.m_PlatformType, *info);
    for (const auto& area : engine.m_EraseOnlyAreas)
        info->EraseOnlyAreas.push_back(std::make_unique<EraseOnlyArea>(*area));
    for (const auto& list : engine.GetEmmcImageLists()) {
        auto copy = std::make_unique<EmmcImageList>();
        copy->EmmcSize = list->EmmcSize;
        copy->Images = CopyImages(list->Images);
        info->EmmcImageLists.push_back(std::move(copy));
    }
    for (const auto& list : engine.GetNandImageLists()) {
        auto copy = std::make_unique<NandImageList>();
        copy->NandSignValue = list->NandSignValue;
        for (const auto& sub : list->NandIds) {
            auto subCopy = std::make_unique<NandIdImageList>();
            subCopy->NandId = sub->NandId;
            subCopy->NandSize = sub->NandSize;
            subCopy->Images = CopyImages(sub->Images);
            copy->NandIds.push_back(std::move(subCopy));
        }
        info->NandImageLists.push_back(std::move(copy));
    }
    engine.ClearEraseOnlyAreas();
    engine.Reset();
    engine.SetUseAbsBlf(true);
    return true;
}

bool WriteBlfInfo(const char* blfPath, BlfInfo* info)
{
    if (info == nullptr) {
        PrintErrorLog("No BLF record to write.\n");
        return false;
    }
    CImagePreparer& engine = GetImagePreparer();
    if (blfPath != nullptr && *blfPath != '\0') {
        engine.m_BlfPath = blfPath;
        engine.m_UserBlfPath = blfPath;
    }
    // Reset forgets the BLF path; the one the last GetBlfInfo read stays.
    const std::string path = engine.m_UserBlfPath;
    engine.m_BlfInfo = info;
    engine.m_PlatformType = info->PlatformType;
    bool written = false;
    if (info->PlatformType == 1) {
        CreateFolder(engine.m_AbsBlfTempFolder);
        written = engine.SaveOldFormatBlf(path);
    } else {
        if (info->PlatformType > 6)
            CImagePreparer::RemoveDtimImages(info->TimDescriptor->GetImageList());
        engine.LinkNextImageIDs();
        CreateFolder(engine.m_AbsBlfTempFolder);
        written = engine.SaveBlf(path) && engine.SaveAbsBlf(path);
    }
    engine.Reset();
    return written;
}

}  // namespace

bool GetBlfInfo(const char* blfPath, BlfInfo* info)
{
    return RunEntryGuarded(EntryGuardForm::LibraryExceptionOnly, nullptr, [&] { return FillBlfInfo(blfPath, info); });
}

bool SetBlfInfo(const char* blfPath, BlfInfo* info)
{
    return RunEntryGuarded(EntryGuardForm::LibraryExceptionOnly, nullptr, [&] { return WriteBlfInfo(blfPath, info); });
}
