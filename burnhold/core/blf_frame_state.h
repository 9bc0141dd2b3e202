#pragma once

// What an open BLF holds in Burnhold: the record read from the file and
// written back to it, the working TIM descriptor the image list edits, the
// upload areas and the download options. The editor dialogs receive it and
// edit its fields; the image list view and the main frame are reached
// through the two interfaces beside it.

#include "imagetools/blf/upload_cfg_parser.h"
#include "imagetools/imgprep/blf_info.h"
#include "imagetools/tim/tim_descriptor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The image list view of a BLF document, as others call it.
class ImageListViewHooks {
public:
    virtual ~ImageListViewHooks() = default;
    // After debug mode ends: every image of a TIM is enabled again.
    virtual void EnableTimIncludedImages() = 0;
    // After the TIM header dialog changed the image maps of the BlfInfo's
    // descriptor (its image-maps-changed flag set): the DTIM rows follow
    // the maps.
    virtual void RefreshDtimItems() = 0;
    // The main frame's device mode (multiple devices or one) at start-up
    // and on every switch: the reliable-data row shows whether it is used.
    virtual void ApplyStatusMode(bool multipleDevices) = 0;
};

// The main frame's shared state as a BLF document reads and writes it.
class MainFrameHooks {
public:
    virtual ~MainFrameHooks() = default;
    // 0 idle: no download prepared or running.
    virtual int DownloadState() const = 0;
    virtual void SetDownloadState(int state) = 0;
    virtual bool DownloadRunning() const = 0;
    virtual bool ProgressSeen() const = 0;
    virtual bool DebugMode() const = 0;
    virtual bool MultipleDevices() const = 0;
    // The user is closing the program: a save now is a save on exit.
    virtual bool Closing() const = 0;
    // The option flags the frame computed, kept for the download control.
    virtual void SetOptionFlags(uint32_t flags) = 0;
    // Status pane 4: the text of the option flags (nothing for 0).
    virtual void ShowOptionsText(uint32_t flags) = 0;
    // Status pane 5: "Reset UE after Burning flash" or nothing.
    virtual void ShowResetUe(bool reset) = 0;
    virtual void SetCurrentBlfPath(const std::string& path) = 0;
    // The Start command, run at once after the upload or JTAG dialog.
    virtual void StartDownload() = 0;
};

// The fields of one open BLF. Texts and paths are UTF-8.
//
// The image rows of the list point at the images of `timDescriptor`: a
// dialog edits those images in place and never replaces them while the
// list shows them (the TIM header dialog merges into the descriptor and
// keeps its image objects).
struct BlfFrameState {
    BlfFrameState() = default;
    BlfFrameState(const BlfFrameState&) = delete;
    BlfFrameState& operator=(const BlfFrameState&) = delete;

    // The record GetBlfInfo fills and SetBlfInfo writes. Its descriptor
    // carries the image maps and is replaced by the working one on save.
    BlfInfo blfInfo;
    // Areas the upload dialog fills, in order.
    std::vector<std::unique_ptr<UploadDataSpec>> uploadAreas;
    // The working copy the image list shows and edits.
    CTimDescriptor timDescriptor;

    bool mdiActive = false;
    bool upload = false;
    bool uploadWithBootRom = false;
    bool jtag = false;
    bool resetBbt = false;
    // A copy of the BLF's Trusted value; the TIM header dialog edits it.
    bool trusted = false;
    // GetBlfInfo succeeded: only then is the BLF ever written.
    bool blfLoaded = false;
    // The working descriptor's boot-flash signature as a number; its low
    // byte is the flash type code.
    uint32_t bootFlashSignature = 0;
    // A copy of Max_Upload_Split_Size, written back on save.
    uint32_t uploadSplitSize = 0;
    // 0 off; 1, 2, 3 burn flash and only burn, only read, burn and read
    // fuse; 4, 5, 6 the same without burning flash.
    int32_t productionMode = 0;
    // 0 none, 1 erase all flash before burning, 2 erase all flash only.
    int32_t eraseMode = 0;
    // 1: the device is reset after burning flash.
    int32_t resetUe = 0;
    std::string jtagKeyFilePath;
    // A copy of Skip_Blocks_Number for the skip-block dialog.
    std::string skipBlocks;
    bool uploadRan = false;
    bool jtagRan = false;
    // The path the BLF was loaded from; saves go there.
    std::string blfPath;
    // Every download preparation writes the BLF, and the program saves it
    // on exit without asking. Not stored anywhere.
    bool autoSaveBlf = false;
    bool obmNotBoot = false;

    // The image list view; null until the view is made.
    ImageListViewHooks* view = nullptr;
};
