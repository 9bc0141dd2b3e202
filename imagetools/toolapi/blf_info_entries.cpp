#include "imagetools/toolapi/blf_info_entries.h"

#include <memory>
#include <string>

#include "imagetools/base/entry_guard.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/base/tim_definitions.h"
#include "imagetools/imgprep/image_preparer.h"

namespace {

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
    CopyBlfSettings(engine.m_BlfSettings, engine.m_PlatformType, *info);
    CopyBlfLists(engine.m_EraseOnlyAreas, engine.GetEmmcImageLists(), engine.GetNandImageLists(),
                 *info);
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
