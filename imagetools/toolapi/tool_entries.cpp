/*
 * Prepares the process-wide CImagePreparer for a download or an upload, generates the boot TIM
 * files, and resolves path arguments for the entries. The preparing entries reset the engine,
 * attach the caller's InstanceParam and then run the engine's steps, and both download entries
 * share the same closing steps. The record stays the caller's, who gets it from NewInstanceParam
 * and gives it back through FreeInstanceParam. All entries work on one engine, so one has to
 * finish before the next starts.
 */
#include "imagetools/toolapi/tool_entries.h"

#include <algorithm>
#include <cstdio>

#include "imagetools/base/entry_guard.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/base/path_utils.h"
#include "imagetools/base/program_folder.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/imgprep/image_preparer.h"
#include "imagetools/tim/image_builder.h"

// Null becomes an empty path and still succeeds, so callers that require an argument must test the
// pointer themselves. The length limit applies to the text as given, before it is made absolute:
// 1023 characters pass, 1024 do not.
bool EntryPath(const char* given, std::string& path)
{
    path = given ? given : "";
    if (path.size() > kMaxEntryPathLength) {
        PrintErrorLog("Path is longer than %zu characters: %.64s...\n", kMaxEntryPathLength, path.c_str());
        return false;
    }
    // A folder part that does not exist is kept (SetAbsolutePath), so the
    // path names nothing rather than a file of the same name beside the
    // program. As the entries always did, a path that cannot be resolved
    // goes on as given.
    SetAbsolutePath(path, false);
    return true;
}

InstanceParam* NewInstanceParam()
{
    return AllocInstanceParam();
}

bool FreeInstanceParam(InstanceParam* param)
{
    return DeleteInstanceParam(param);
}

// One number sets both the mode and the flag: 0 gives mode 0 with the flag off, 2 gives mode 2
// with the flag on.
bool SetImagePrepOption(int option)
{
    CImagePreparer& engine = GetImagePreparer();
    engine.SetTimIncludedCheckMode(option);
    engine.SetTimIncludedCheckFlag(option != 0);
    return true;
}

namespace {

// The steps both download preparations end with, after the temp folder.
bool FinishDownloadPreparation(CImagePreparer& engine, const std::string& blfPath)
{
    if (!engine.PreTempForDownload(blfPath)) {
        PrintErrorLog("Failed to prepare temp folder file for orvlink download\n");
        return false;
    }
    PrintLog("Complete to prepare temp folder file for orvlink download\n");
    // Runs only once the temp folder is ready; a failure of either step has its own message.
    if (!engine.Initilizeparameter()) {
        PrintErrorLog("Initilizeparameter failed\n");
        return false;
    }
    return true;
}

}  // namespace

bool PrepareOrvlinkDownload(InstanceParam* param, const char* blfPath)
{
    return RunEntryGuarded(EntryGuardForm::Full, kUnknownExceptionText, [&] {
        CImagePreparer& engine = GetImagePreparer();
        engine.Reset();
        // The record is attached after the Reset and before the preparation, so that the steps
        // below find it in the engine.
        engine.SetInstanceParam(param);
        engine.SetDownloadMode(true);
        std::string blf;
        if (!EntryPath(blfPath, blf))
            return false;
        if (!FinishDownloadPreparation(engine, blf))
            return false;
        engine.ClearEraseOnlyAreas();
        engine.Reset();
        return true;
    });
}

bool PrepareOrvlinkDownloadFromPaths(InstanceParam* param, const char* blfPath, const char* flasherPath,
                                     const char* fbfFilePath)
{
    // Here the caller names the files itself, so the temp folder is created and TIM generation is
    // switched off before the shared steps run.
    return RunEntryGuarded(EntryGuardForm::LibraryExceptionOnly, nullptr, [&] {
        CImagePreparer& engine = GetImagePreparer();
        engine.Reset();
        engine.SetDownloadMode(true);
        CreateFolder(engine.m_TempFolder);
        engine.SetSkipTimGeneration(true);
        engine.SetInstanceParam(param);
        // An empty string is refused like a null pointer. The test must precede the assignments
        // below, as a std::string cannot take null.
        if (fbfFilePath == nullptr || blfPath == nullptr || flasherPath == nullptr || *fbfFilePath == '\0' ||
            *blfPath == '\0' || *flasherPath == '\0')
            return false;
        // The three paths are stored as given: they are not made absolute and EntryPath's length
        // limit does not apply.
        engine.m_ScratchPath = fbfFilePath;
        engine.m_BlfPath = blfPath;
        engine.m_FlasherPath = flasherPath;
        if (!FinishDownloadPreparation(engine, blfPath))
            return false;
        engine.Reset();
        return true;
    });
}

bool PrepareUpload(InstanceParam* param, const char* uploadCfgPath)
{
    return RunEntryGuarded(EntryGuardForm::LibraryExceptionOnly, nullptr, [&] {
        CImagePreparer& engine = GetImagePreparer();
        engine.Reset();
        engine.SetInstanceParam(param);
        std::string cfg;
        if (!EntryPath(uploadCfgPath, cfg))
            return false;
        if (!engine.PreforUpload(cfg)) {
            PrintErrorLog("Failed to prepare Upload area information\n");
            return false;
        }
        // Unlike the download entries, no Reset follows a success, so what was prepared stays in
        // the engine after the return.
        PrintLog("Complete to  prepare Upload area information\n");
        return true;
    });
}

// Generates the TIM and puts the boot files into the temp folder. A path argument is set only when
// its image is found, otherwise it keeps the caller's value.
bool GenerateTimFiles(const std::string& blfPath, std::string& timHeaderPath, std::string& dkbPath,
                      std::string& tziiPath)
{
    return RunEntryGuarded(EntryGuardForm::Full, kErrorCatchText, [&] {
        CImagePreparer& engine = GetImagePreparer();
        engine.SetDownloadMode(true);
        std::string blf;
        if (!EntryPath(blfPath.c_str(), blf))
            return false;
        if (!engine.ProcessBLF(blf, true, true))
            ThrowZmrbhd("%s", "ProcessBLF failed for some enable image is not exist ");
        if (!engine.GenerateTim()) {
            PrintErrorLog("\nGenerateTim failed\n");
            ThrowZmrbhd("%s", "GenerateTim failed");
        }
        // The boot-ROM files go into this run's own temp folder.
        const std::string timTarget = engine.m_TempFolder + "/TimHeader.bin";
        const std::string dkbTarget = engine.m_TempFolder + "/DKB.bin";
        const std::string tziiTarget = engine.m_TempFolder + "/TZII.bin";
        struct Source {
            std::string id;
            std::string file;
        };
        // Holds copies of the ids and paths of the images whose TIM-included type is 1, so the
        // loop below no longer touches the engine's list.
        std::vector<Source> images;
        for (const auto& image : engine.m_TimDescriptor.GetImageList())
            if (image->GetTimIncluded() == 1)
                images.push_back({image->GetImageId(), image->GetImageFilePath()});
        for (const Source& image : images) {
            if (image.id == "TIMH") {
                CopyBinaryFile(image.file, timTarget);
                timHeaderPath = timTarget;
            } else if (image.id == "OBMI") {
                // The id goes in front of the image's bytes: "OBMI" becomes DKB.bin starting with
                // "DKBI". The TIM header is copied unchanged.
                CImageBuilder::PrependIdToFile(image.file, dkbTarget, "DKBI");
                dkbPath = dkbTarget;
            } else if (image.id == "TZII") {
                CImageBuilder::PrependIdToFile(image.file, tziiTarget, "TZII");
                tziiPath = tziiTarget;
            }
        }
        engine.ClearEraseOnlyAreas();
        // The returned paths lie in the temp folder, so callers rely on its files outliving this
        // Reset.
        engine.Reset();
        return true;
    });
}
