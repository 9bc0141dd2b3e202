#pragma once

// The settings of one BLF in editable form. A program fills it from a BLF
// (through the tool interface), edits it and hands it back to be written
// as BLF text. The record owns everything in its lists and its TIM.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/blf/blf_parser.h"
#include "imagetools/tim/tim_descriptor.h"

struct BlfInfo {
    BlfInfo() : TimDescriptor(std::make_unique<CTimDescriptor>()) {}
    BlfInfo(const BlfInfo&) = delete;
    BlfInfo& operator=(const BlfInfo&) = delete;

    std::vector<std::unique_ptr<EraseOnlyArea>> EraseOnlyAreas;
    int32_t Erase_All_Flash = 0;  // 0 none, 1 all flash, 2 the erase-only areas
    bool Reset_BBT = false;
    bool Trusted = false;
    bool SkipTimBuilder = false;
    bool BadBlockReport = false;
    bool CrcReport = false;
    std::string Flash_Family;
    std::string Skip_Blocks_Number;
    std::string Blf_Version_Number;
    std::string Data_Area_Size;
    std::string Spare_Area_Size;
    std::string FlasherLoadAddress;
    std::string OTA_Image_Split_Size;
    std::string ReservedText1;
    std::string ReservedText2;
    std::string ReservedText3;
    int32_t FBF_Sector_Size = 0;
    uint32_t Max_FBF_Split_Size = 0x10000000;
    uint32_t Max_Upload_Split_Size = 0x10000000;
    uint32_t Flash_Block_Size = 0;
    // The board gave Flash_Block_Size itself: the flash layer reads it
    // whatever the flash family, so it is written back.
    bool FlashBlockSizeGiven = false;
    uint32_t Max_OTA_Image_Size = 0;
    int32_t ReservedNumber = 0;
    int32_t ProductionMode = 0;
    uint8_t ReservedBytes[16] = {};
    int32_t UE_Boot_Option = 0;
    uint16_t Flash_NandID = 0;
    int16_t PlatformType = 0;
    std::unique_ptr<CTimDescriptor> TimDescriptor;
    std::vector<std::unique_ptr<EmmcImageList>> EmmcImageLists;
    std::vector<std::unique_ptr<NandImageList>> NandImageLists;
};

// Fills the record's settings and lists from a parsed BLF. The record's
// own lists are appended to, so it is normally fresh.
void CopyBlfSettings(const BlfSettings& settings, int32_t platformType, BlfInfo& info);
void CopyBlfLists(const std::vector<std::unique_ptr<EraseOnlyArea>>& eraseOnlyAreas,
                  const std::vector<std::unique_ptr<EmmcImageList>>& emmcLists,
                  const std::vector<std::unique_ptr<NandImageList>>& nandLists, BlfInfo& info);
