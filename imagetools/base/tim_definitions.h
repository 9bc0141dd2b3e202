#pragma once

#include <array>
#include <cstddef>
#include <iterator>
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
    // Defined inline here (not in a source file) so that a table built at
    // start-up elsewhere always finds these already initialised.
    static inline const std::array<std::string, 256> PlatformTypeNameTable = [] {
        const char* const names[] = {
            "ORMOND_Old", "ORMONDx", "SLK2",    "TIRANO",     "QUIL",    "SOLKA3",  "BELFRY",
            "QUIL_OTA",   "HOLS",    "CORVID",  "MRLW",       "CORVID_LTE", "BELFRY2", "CORVID2",
            "MRLW_A0",    "BELFRY3", "PTL1",    "CORVID3",    "CORVID4", "PTL2",    "BELFRYC",
            "BELFRYS",    "GANNET",  "OSPREY",  "TERNA",
        };
        std::array<std::string, 256> table;
        for (size_t i = 0; i < std::size(names); ++i)
            table[i] = names[i];
        return table;
    }();
    // Indexed 0 to 30.
    static inline const std::array<std::string, 31> ProcessorTypeNameTable = {
        "VESTAA", "VESTABx", "VESTACx", "VESTADx", "VESTAE",       "VESTAFx", "ORMONDx", "VESTAGx",
        "VESTAHx", "VESTAJx", "LUMEN1", "VESTAK",  "LX1",          "BRISA_PV_LX2", "ALDER", "VESTAL",
        "VESTAM", "VESTAN",  "VESTAP",  "VESTAQ",  "VESTAR",       "VESTAS",  "LUMEN2",  "ALDER_LTE",
        "LUMEN3", "TIRANO",  "VESTAT",  "VESTAU",  "VESTAV",       "VESTAW",  "VESTAY",
    };
    // Indexed by the flash type code 0 to 28.
    static inline const std::array<std::string, 29> FlashTypeNameTable = {
        "Default_Flash_Probe",
        "HSI1",
        "x16_OneNAND",
        "XIP_Flash_x16",
        "x16_NAND_Hamming",
        "x16_XIP_SIBLEY",
        "NAND_x8_Hamming",
        "SDMMC_Flash_Opt0",
        "SDMMC_Flash_Opt1",
        "SDMMC_Flash_Opt2",
        "SPI_Flash",
        "SDMMC_Flash_Opt3",
        "SDMMC_Flash_Opt4",
        "x16_NAND_BCH",
        "x8_NAND_BCH",
        "CS1_XIP_FLASH",
        "NAND_FLASH_X16_BCH_OPT1",
        "NAND_FLASH_X8_BCH_OPT1",
        "NAND_FLASH_X16_NO_ECC",
        "NAND_FLASH_X8_NO_ECC",
        "SDIO_BUS",
        "BOOTSPI_FLASH",
        "UNKOWN_SUBTYPE",
        "UNKOWN_SUBTYPE",
        "UNKOWN_SUBTYPE",
        "UNKOWN_SUBTYPE",
        "SPI_Nand_Flash",
        "QSPI_Flash",
        "QSPI_NAND_Flash",
    };

    struct DdrVendor {
        uint32_t id;  // JEDEC LPDDR manufacturer id
        const char* name;
    };
    // Ids 1 to 30, then 0xF8, 0xFD, 0xFE, 0xFF.
    static constexpr std::array<DdrVendor, 34> DdrVendorTable = {{
        {1, "SAMSUNG"},          {2, "QIMONDA"},          {3, "ELPIDA"},           {4, "ETRON"},
        {5, "NANYA"},            {6, "HYNIX"},            {7, "MOSEL"},            {8, "WINBOND"},
        {9, "ESMT"},             {10, "RESERVED"},        {11, "SPANSION"},        {12, "SST"},
        {13, "ZMOS"},            {14, "INTEL"},           {15, "NUMONYX"},         {16, "MICRON"},
        {17, "TOSHIBA"},         {18, "FIDELIX"},         {19, "ReservedVendor1"}, {20, "ReservedVendor2"},
        {21, "ReservedVendor3"}, {22, "ReservedVendor4"}, {23, "ReservedVendor5"}, {24, "ReservedVendor6"},
        {25, "ReservedVendor7"}, {26, "ReservedVendor8"}, {27, "ReservedVendor9"}, {28, "JSC"},
        {29, "ReservedVendor11"}, {30, "ReservedVendor12"}, {0xF8, "Fidelix"},    {0xFD, "ESMT2"},
        {0xFE, "Numonyx"},       {0xFF, "Micron"},
    }};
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
