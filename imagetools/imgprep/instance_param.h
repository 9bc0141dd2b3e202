#pragma once

// The download parameter record: what a prepared download hands from the
// image preparation to a download engine (FBF image sets, boot-ROM images,
// platform and flash type, command bits, report options, the program's
// notification callback, the upload areas). The record owns everything it
// points to.

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/blf/upload_cfg_parser.h"

struct DownloadNotification;
using NotificationCallback = void (*)(DownloadNotification*);

// One FBF image set as the download engine sees it.
struct FbfSet {
    std::list<std::string> Files;  // container entry names, NTIM first
    std::string DdrPid;            // empty for sets tied to no DDR
    std::string EmmcSize;          // "0xFFFF" for DDR/flash pairing sets
    int32_t VendorDdrCount = 0;
    int32_t EmmcSizeCount = 1;
};

struct InstanceParam {
    // Command bits.
    static constexpr uint32_t kEraseAll = 0x01;
    static constexpr uint32_t kUpload = 0x02;
    static constexpr uint32_t kResetBbt = 0x04;
    static constexpr uint32_t kEraseAllOnly = 0x10;
    static constexpr uint32_t kJtagReenable = 0x20;
    static constexpr uint32_t kUploadKeepParams = 0x40;

    std::list<std::unique_ptr<FbfSet>> FbfSets;
    // Boot-ROM image paths; empty when the run has none.
    std::string DkbImagePath;
    std::string DkbTimPath;
    std::string ObmImagePath;
    std::string QsmImagePath;
    std::string TzImagePath;
    std::string JtagKeyFilePath;
    NotificationCallback Callback = nullptr;
    // An object a program keeps beside its callback; released with the record.
    std::shared_ptr<void> CallbackUser;
    int32_t PlatformType = 4;
    int32_t FlashType = 5;
    uint32_t Command = 0;
    uint32_t FlashPageSize = 0;
    int32_t SingleDevice = 0;
    int32_t ProductionMode = 0;
    int32_t BadBlockReport = 0;
    int32_t CrcReport = 0;
    int32_t BadBlockRateLimit = 1000000;
    UploadAreaList UploadAreas;
    // The run's BinFile.bin; empty: <program folder>/temp/BinFile.bin.
    std::string BinFilePath;
    // The customised preamble block (8204 bytes: replacement preamble bytes
    // 1-3 at 1, the expected reply length at 4, the expected reply data from
    // 8) for engines that check the boot loader's preamble reply; empty:
    // none.
    std::vector<uint8_t> CustomPreamble;

    // Frees the paths, the callback object, the upload areas and the FBF
    // sets; a second call frees nothing.
    void Release();
    bool IsEraseAll() const { return (Command & kEraseAll) != 0; }
    // Switches the erase-all word of each set's FBF file (the one its TIM
    // names last) and bit 0 of Command. Sets without a TIM file stay as
    // they are. False, with a message, when a file cannot be opened or read
    // or a TIM has an unknown version.
    bool SetEraseAll(bool eraseAll);
};

// The image record size of the TIM header versions whose files a download
// names (60, 64, 96 or 108 bytes); 0 for any other version.
uint32_t TimRecordSize(uint32_t version);

// A new record with the defaults above.
InstanceParam* AllocInstanceParam();
// Frees the record and everything it owns; null is accepted. Always true.
bool DeleteInstanceParam(InstanceParam* param);
