/*
 * Fills a caller's BlfInfo record from a BLF, writes a record back as a BLF, and lists the files a
 * run on a BLF would read. The work is done by the engine from GetImagePreparer, whose state
 * carries over between calls, so the order of resets, settings and copies matters. The path
 * remembered from a read serves as the default for a later write, which is why the listing saves
 * and restores it.
 */
#include "imagetools/toolapi/blf_info_entries.h"

#include <memory>
#include <string>

#include "imagetools/base/entry_guard.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/base/tim_definitions.h"
#include "imagetools/imgprep/image_preparer.h"
#include "imagetools/toolapi/tool_entries.h"

namespace {

bool FillBlfInfo(const char* blfPath, BlfInfo* info)
{
    if (info == nullptr) {
        PrintErrorLog("No BLF record to fill.\n");
        return false;
    }
    CImagePreparer& engine = GetImagePreparer();
    // The record is the caller's: the engine must not keep it once the
    // entry is over and the caller may free it.
    struct Forget {
        CImagePreparer& engine;
        // Runs on every way out of the function, an exception included.
        ~Forget() { engine.m_BlfInfo = nullptr; }
    } forget{engine};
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
    // The DTIM images join the list before the descriptor is copied, so the record holds them too;
    // WriteBlfInfo takes them out again under the same platform test.
    if (engine.m_PlatformType > 6)
        engine.AppendDtimImages(engine.m_TimDescriptor.GetImageList());
    *info->TimDescriptor = engine.m_TimDescriptor;
    // The results are copied out before the engine is cleared and reset below. info->TimDescriptor
    // must already point to a descriptor, as the line above assigns through it.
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
    struct Forget {
        CImagePreparer& engine;
        ~Forget() { engine.m_BlfInfo = nullptr; }
    } forget{engine};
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
        // This changes the caller's own list, so the record no longer has its DTIM images after
        // the call. Linking the image IDs follows the removal.
        if (info->PlatformType > 6)
            CImagePreparer::RemoveDtimImages(info->TimDescriptor->GetImageList());
        engine.LinkNextImageIDs();
        CreateFolder(engine.m_AbsBlfTempFolder);
        // The absolute-path copy is tried once the BLF itself was saved; a failure of either makes
        // the result false.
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

std::vector<std::string> GetBlfInputFiles(const char* blfPath)
{
    std::vector<std::string> inputs;
    std::string blf;
    if (!EntryPath(blfPath, blf) || blf.empty())
        return inputs;
    inputs.push_back(blf);
    const ScopedLogSilence silence;
    CImagePreparer& engine = GetImagePreparer();
    // The BLF a later SetBlfInfo writes by default stays the one the
    // program read last.
    const std::string userBlf = engine.m_UserBlfPath;
    // Both saved values are put back after the final Reset, so a listing does not change what
    // later calls work with.
    const bool useAbsBlf = engine.m_UseAbsBlf;
    RunEntryGuarded(EntryGuardForm::Full, kErrorCatchText, [&] {
        engine.Reset();
        engine.SetDownloadMode(false);
        engine.SetUseAbsBlf(false);
        CreateFolder(engine.m_TempFolder);
        engine.m_BlfPath = blf;
        engine.m_UserBlfPath = blf;
        // The DTIM entries only: their files are not made here.
        const bool parsed = engine.ProcessBLF(blf, true, true);
        // Above platform 6 the further inputs are listed when FindIMAPPackage succeeds; otherwise
        // the list stays at the BLF alone. The comparison with blf keeps it from appearing twice.
        if (parsed && (engine.m_PlatformType <= 6 || engine.FindIMAPPackage()))
            for (const std::string& input : engine.RunInputs())
                if (input != blf)
                    inputs.push_back(input);
        // The parse makes a missing TIM file empty, for the build it expects
        // to follow: no build follows here.
        for (const std::string& created : engine.m_BlfParser.GetTimDescriptor().CreatedTimFiles())
            if (GetFileSizeByStat(created) == 0)
                RemoveFile(created);
        return parsed;
    });
    engine.ClearEraseOnlyAreas();
    engine.Reset();
    engine.m_UserBlfPath = userBlf;
    engine.SetUseAbsBlf(useAbsBlf);
    return inputs;
}

bool CheckBlfRunOutput(const char* blfPath, const std::string& output, OutputKind kind,
                       const std::vector<std::string>& moreInputs)
{
    // When the BLF path cannot be resolved this list is empty, and the output is still checked
    // against moreInputs.
    std::vector<std::string> inputs = GetBlfInputFiles(blfPath);
    inputs.insert(inputs.end(), moreInputs.begin(), moreInputs.end());
    return CheckOutputPath(output, kind, inputs);
}
