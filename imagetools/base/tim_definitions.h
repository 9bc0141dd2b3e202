#pragma once

#include <array>
#include <cstdint>
#include <string>

// The library's named constants and name tables. Everything here is
// read-only; the texts are written exactly as stored files and BLFs hold them
// (including the case of hexadecimal digits, which differs between rows).

// The core reserved-data packages alone, for code that needs nothing else.
struct CoreTimDefinitions {
    // BLF section names, section end markers and package ids.
    static inline const std::string ClockEnable = "Clock_Enable";
    static inline const std::string EndClockEnable = "End_Clock_Enable";
    static inline const std::string ClockEnableId = "0x434c4b45";  // CLKE
    static inline const std::string DdrGeometry = "DDR_Geometry";
    static inline const std::string EndDdrGeometry = "End_DDR_Geometry";
    static inline const std::string DdrGeometryId = "0x44445247";  // DDRG
    static inline const std::string DdrTiming = "DDR_Timing";
    static inline const std::string EndDdrTiming = "End_DDR_Timing";
    static inline const std::string DdrTimingId = "0x44445254";  // DDRT
    static inline const std::string DdrCustom = "DDR_Custom";
    static inline const std::string DdrCustomId = "0x44445243";  // DDRC
    static inline const std::string Frequency = "Frequency";
    static inline const std::string FrequencyId = "0x46524551";  // FREQ
    static inline const std::string Voltages = "Voltages";
    static inline const std::string VoltagesId = "0x564f4c54";  // VOLT
    static inline const std::string ConfigureMemoryControl = "Configure_Memory_Control";
    static inline const std::string ConfigureMemoryControlId = "0x434d4343";  // CMCC
    static inline const std::string TrustZone = "Trust_Zone";
    static inline const std::string TrustZoneId = "0x545A4944";  // TZID
    static inline const std::string TrustZoneRegid = "Trust_Zone_Regid";
    static inline const std::string TrustZoneRegidId = "0x545A4F4E";  // TZON
    static inline const std::string OpDiv = "OpDiv";
    static inline const std::string OpDivId = "0x4F504456";  // OPDV
    static inline const std::string OpMode = "OpMode";
    static inline const std::string OpModeId = "0x4D4F4445";  // MODE

    // The same eleven rows as a table, in this order. `endMarker` is empty for
    // the packages whose section has none.
    struct CorePackage {
        const char* sectionName;
        const char* endMarker;
        const char* idText;
    };
    static constexpr std::array<CorePackage, 11> CorePackages = {{
        {"Clock_Enable", "End_Clock_Enable", "0x434c4b45"},
        {"DDR_Geometry", "End_DDR_Geometry", "0x44445247"},
        {"DDR_Timing", "End_DDR_Timing", "0x44445254"},
        {"DDR_Custom", "", "0x44445243"},
        {"Frequency", "", "0x46524551"},
        {"Voltages", "", "0x564f4c54"},
        {"Configure_Memory_Control", "", "0x434d4343"},
        {"Trust_Zone", "", "0x545A4944"},
        {"Trust_Zone_Regid", "", "0x545A4F4E"},
        {"OpDiv", "", "0x4F504456"},
        {"OpMode", "", "0x4D4F4445"},
    }};
};

// The full set: the core packages and everything else.
struct TimDefinitions : CoreTimDefinitions {
    static inline const std::string AllOnesWord = "0xFFFFFFFF";  // image-id fields with no image
    static inline const std::string ZeroWordUpperX = "0X00000000";
    static inline const std::string Hex128KiB = "0x00020000";
    static inline const std::string FbfFileName = "FBF.bin";
    static inline const std::string FbfHeaderFileName = "FBF_h.bin";
    static inline const std::string FbfImageIdD = "0x46424644";  // FBFD
    static inline const std::string FbfImageId0 = "0x46424630";  // FBF0
    static inline const std::string FbfNtimHeaderFileName = "FBF_Ntimheader.bin";
    // Key of the first device's block size in the older flash configuration
    // file (section "DEV_HEADER_0").
    static inline const std::string BlockSize0Key = "Block_Size_0";
    static inline const std::string DkbImageId = "0x444b4249";  // DKBI
    static inline const std::string ObmImageId = "0x4F424D49";  // OBMI
    static inline const std::string QsmImageId = "0x51534D49";  // QSMI
    static inline const std::string TzImageId = "0x545A4949";   // TZII

    // Indexed by the platform-type code; codes 25 to 255 are "".
    static const std::array<std::string, 256> PlatformTypeNameTable;
    // Indexed 0 to 30.
    static const std::array<std::string, 31> ProcessorTypeNameTable;
    // Indexed by the flash type code 0 to 28.
    static const std::array<std::string, 29> FlashTypeNameTable;

    struct DdrVendor {
        uint32_t id;  // JEDEC LPDDR manufacturer id
        const char* name;
    };
    // Ids 1 to 30, then 0xF8, 0xFD, 0xFE, 0xFF.
    static const std::array<DdrVendor, 34> DdrVendorTable;
    // The row of a vendor id, or null.
    static const DdrVendor* FindDdrVendor(uint32_t id);

    // The TIM's hash algorithm id is the digest length in bytes.
    struct HashAlgorithm {
        uint32_t id;
        const char* name;
    };
    static constexpr std::array<HashAlgorithm, 3> HashAlgorithmTable = {{
        {20, "SHA-160"},
        {32, "SHA-256"},
        {64, "SHA-512"},
    }};
    // The name of a hash algorithm id, "" for any id not in the table.
    static std::string HashIdToName(uint32_t id);
};
