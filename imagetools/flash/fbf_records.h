#pragma once

// The on-disk records of an FBF file. The device's boot loader reads these
// bytes, so every width and offset here is binding. Records are kept as
// plain fields and stored or loaded explicitly as little-endian bytes; no
// struct is ever copied to disk as it lies in memory.

#include <array>
#include <cstdint>
#include <cstring>

#include "imagetools/base/little_endian.h"

namespace fbf {

// The little-endian words of the records.
inline constexpr auto PutU16 = &le::Put16;
inline constexpr auto PutU32 = &le::Put32;
inline constexpr auto GetU16 = &le::Get16;
inline constexpr auto GetU32 = &le::Get32;

// "Velkora_FBF" and its terminating zero.
inline constexpr char kSignature[12] = "Velkora_FBF";
inline constexpr uint32_t kSignatureSize = 12;

inline constexpr uint16_t kFormatVersion = 11;
inline constexpr uint16_t kOrmondxFormatVersion = 10;
inline constexpr uint32_t kMasterHeaderSize = 76;
inline constexpr uint32_t kOrmondxMasterHeaderSize = 100;
inline constexpr uint32_t kDeviceHeaderSize = 244;
inline constexpr uint32_t kOrmondxDeviceHeaderSize = 132;
inline constexpr uint32_t kImageEntrySize = 52;
inline constexpr uint32_t kOrmondxImageEntrySize = 28;
inline constexpr uint32_t kDeviceSlots = 4;
inline constexpr uint32_t kOrmondxDeviceSlots = 10;
inline constexpr uint32_t kMaxSkipBlocks = 32;
// The most entries a reader takes per device (a 244-byte header and room for
// 30 entries is what readers of the file hold).
inline constexpr uint32_t kMaxReaderImages = 30;
inline constexpr uint16_t kDefaultSectorSize = 4096;
// Image data are copied through a buffer of this many sectors.
inline constexpr uint32_t kChunkSectors = 2048;

// Command word bits.
inline constexpr uint32_t kCommandVerify = 0x1;
inline constexpr uint32_t kCommandErase = 0x2;
inline constexpr uint32_t kCommandNoData = 0x4;
inline constexpr uint32_t kCommandBlockAddress = 0x40000;
inline constexpr uint32_t kKeptNoDataBits = 0xFF030004;

// Image ids the data pass treats specially.
inline constexpr uint32_t kImageIdTim4 = 0x54494D34;  // "TIM4"
inline constexpr uint32_t kImageIdTimh = 0x54494D48;  // "TIMH"

}  // namespace fbf

// One image entry of a device, current form (52 bytes).
struct image_struct {
    uint32_t Image_ID = 0;
    uint32_t Image_In_TIM = 0;
    uint32_t Flash_partition = 0;
    uint32_t Flash_erase_size = 0;
    uint32_t commands = 0;
    uint32_t First_Sector = 0;
    uint32_t length = 0;
    uint32_t Flash_Start_Address = 0;
    uint32_t Patch_Flash_Address = 0xFFFFFFFF;
    std::array<uint32_t, 3> Reserved = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    uint32_t ChecksumFormatVersion2 = 0;

    static constexpr uint32_t kChecksumOffset = 48;

    void Store(uint8_t* p) const
    {
        const uint32_t words[13] = {Image_ID,     Image_In_TIM,        Flash_partition,     Flash_erase_size,
                                    commands,     First_Sector,        length,              Flash_Start_Address,
                                    Patch_Flash_Address, Reserved[0], Reserved[1], Reserved[2],
                                    ChecksumFormatVersion2};
        for (uint32_t i = 0; i < 13; ++i)
            fbf::PutU32(p + 4 * i, words[i]);
    }
    static image_struct Load(const uint8_t* p)
    {
        image_struct s;
        s.Image_ID = fbf::GetU32(p);
        s.Image_In_TIM = fbf::GetU32(p + 4);
        s.Flash_partition = fbf::GetU32(p + 8);
        s.Flash_erase_size = fbf::GetU32(p + 12);
        s.commands = fbf::GetU32(p + 16);
        s.First_Sector = fbf::GetU32(p + 20);
        s.length = fbf::GetU32(p + 24);
        s.Flash_Start_Address = fbf::GetU32(p + 28);
        s.Patch_Flash_Address = fbf::GetU32(p + 32);
        for (uint32_t i = 0; i < 3; ++i)
            s.Reserved[i] = fbf::GetU32(p + 36 + 4 * i);
        s.ChecksumFormatVersion2 = fbf::GetU32(p + 48);
        return s;
    }
};

// One image entry of a device, old (ORMONDx) form (28 bytes).
struct ormondx_image_struct {
    uint32_t flash_partition_size = 0;
    uint32_t commands = 0;
    uint32_t First_Sector = 0;
    uint32_t length = 0;
    uint32_t Flash_Start_Address = 0;
    uint32_t Flash_block_size = 0;
    uint32_t ChecksumFormatVersion2 = 0;

    static constexpr uint32_t kChecksumOffset = 24;

    void Store(uint8_t* p) const
    {
        const uint32_t words[7] = {flash_partition_size, commands,         First_Sector,          length,
                                   Flash_Start_Address,  Flash_block_size, ChecksumFormatVersion2};
        for (uint32_t i = 0; i < 7; ++i)
            fbf::PutU32(p + 4 * i, words[i]);
    }
};

// Device header, current form (244 bytes).
struct DeviceHeader {
    uint32_t DeviceFlags = 0;
    uint32_t Processor_Number = 0;
    uint32_t OS_Type = 0;
    uint32_t Erase_All_Flash = 0;
    uint32_t Reset_BBT = 0;
    uint32_t Flash_NandID = 0;
    uint32_t Skip_Blocks_Count = 0;
    std::array<uint32_t, fbf::kMaxSkipBlocks> Skip_Blocks{};
    uint32_t ProductionMode = 0;
    uint8_t UE_Boot_Option = 0;
    uint8_t Platform_Code = 0;
    uint8_t BBCS_Enabled = 0;
    uint8_t CRCS_Enabled = 0;
    uint32_t nOfImages = 0;

    void Store(uint8_t* p) const
    {
        std::memset(p, 0, fbf::kDeviceHeaderSize);
        fbf::PutU32(p + 0, DeviceFlags);
        fbf::PutU32(p + 4, Processor_Number);
        fbf::PutU32(p + 8, OS_Type);
        fbf::PutU32(p + 68, Erase_All_Flash);
        fbf::PutU32(p + 72, Reset_BBT);
        fbf::PutU32(p + 76, Flash_NandID);
        fbf::PutU32(p + 92, Skip_Blocks_Count);
        for (uint32_t i = 0; i < fbf::kMaxSkipBlocks; ++i)
            fbf::PutU32(p + 96 + 4 * i, Skip_Blocks[i]);
        fbf::PutU32(p + 224, ProductionMode);
        p[228] = UE_Boot_Option;
        p[229] = Platform_Code;
        p[230] = BBCS_Enabled;
        p[231] = CRCS_Enabled;
        fbf::PutU32(p + 240, nOfImages);
    }
};

// Device header, old form (132 bytes), with its three flash-section records
// of seven words each at offset 40.
struct OrmondxDeviceHeader {
    uint32_t DeviceFlags = 0;
    std::array<std::array<uint32_t, 7>, 3> Sections{};
    uint8_t nOfImages = 0;
    uint8_t NAND_Subtype = 0;

    void Store(uint8_t* p) const
    {
        std::memset(p, 0, fbf::kOrmondxDeviceHeaderSize);
        fbf::PutU32(p, DeviceFlags);
        for (uint32_t s = 0; s < 3; ++s)
            for (uint32_t w = 0; w < 7; ++w)
                fbf::PutU32(p + 40 + 28 * s + 4 * w, Sections[s][w]);
        p[124] = nOfImages;
        p[130] = NAND_Subtype;
    }
};

// The master block header; Store writes the current (76-byte) or the old
// (100-byte) form.
struct MasterBlockHeader {
    std::array<uint16_t, 4> Spare_Area_Size{};
    uint16_t Format_Version = 0;
    uint16_t Size_of_Block = 0;
    uint32_t Bytes_To_Program = 0;
    uint32_t Bytes_To_Verify = 0;
    uint32_t Number_of_Bytes_To_Erase = 0;
    uint32_t Main_Commands = 0;
    uint32_t nOfDevices = 0;
    uint32_t DLerVersion = 0;
    std::array<uint32_t, fbf::kOrmondxDeviceSlots> DeviceHeaderOffset{};
    bool signed_ = false;  // the signature is filled in

    void Store(uint8_t* p, bool ormondx) const
    {
        std::memset(p, 0, ormondx ? fbf::kOrmondxMasterHeaderSize : fbf::kMasterHeaderSize);
        if (signed_)
            std::memcpy(p, fbf::kSignature, fbf::kSignatureSize);
        for (uint32_t i = 0; i < 4; ++i)
            fbf::PutU16(p + 24 + 2 * i, Spare_Area_Size[i]);
        fbf::PutU16(p + 32, Format_Version);
        fbf::PutU16(p + 34, Size_of_Block);
        fbf::PutU32(p + 36, Bytes_To_Program);
        fbf::PutU32(p + 40, Bytes_To_Verify);
        fbf::PutU32(p + 44, Number_of_Bytes_To_Erase);
        fbf::PutU32(p + 48, Main_Commands);
        fbf::PutU32(p + 52, nOfDevices);
        fbf::PutU32(p + 56, DLerVersion);
        const uint32_t slots = ormondx ? fbf::kOrmondxDeviceSlots : fbf::kDeviceSlots;
        for (uint32_t i = 0; i < slots; ++i)
            fbf::PutU32(p + 60 + 4 * i, DeviceHeaderOffset[i]);
    }
};
