/*
 * Compares fixed lookup tables with known entries: names indexed by a type code, memory vendors
 * found by id, hash names found by a number, and package ids kept as hexadecimal text. The package
 * ids are checked against CTimLib::TagToHex, so both headers must agree on how four characters
 * become a number.
 */
#include "imagetools/base/tim_definitions.h"

#include <gtest/gtest.h>

#include <string>

#include "imagetools/base/tim_lib.h"

namespace tim_definitions_test {

TEST(TimDefinitions, NameTables)
{
    EXPECT_EQ(TimDefinitions::PlatformTypeNameTable[0], "ORMOND_Old");
    EXPECT_EQ(TimDefinitions::PlatformTypeNameTable[24], "TERNA");
    // Codes without a name hold an empty text up to 255, so any one-byte code can index the table.
    for (size_t code = 25; code < 256; ++code)
        EXPECT_EQ(TimDefinitions::PlatformTypeNameTable[code], "") << code;

    EXPECT_EQ(TimDefinitions::ProcessorTypeNameTable[6], "ORMONDx");
    EXPECT_EQ(TimDefinitions::ProcessorTypeNameTable[25], "TIRANO");
    EXPECT_EQ(TimDefinitions::ProcessorTypeNameTable[30], "VESTAY");
    EXPECT_EQ(TimDefinitions::FlashTypeNameTable[22], "UNKOWN_SUBTYPE");
    EXPECT_EQ(TimDefinitions::FlashTypeNameTable[26], "SPI_Nand_Flash");
    EXPECT_EQ(TimDefinitions::FlashTypeNameTable[28], "QSPI_NAND_Flash");
}

TEST(TimDefinitions, DdrVendorsByJedecId)
{
    // Ids 1 to 30 in order, then the four high ids.
    for (uint32_t i = 0; i < 30; ++i)
        EXPECT_EQ(TimDefinitions::DdrVendorTable[i].id, i + 1);
    EXPECT_EQ(TimDefinitions::DdrVendorTable[30].id, 0xF8u);
    EXPECT_EQ(TimDefinitions::DdrVendorTable[33].id, 0xFFu);

    EXPECT_STREQ(TimDefinitions::FindDdrVendor(0xFF)->name, "Micron");
    EXPECT_STREQ(TimDefinitions::FindDdrVendor(16)->name, "MICRON");
    EXPECT_STREQ(TimDefinitions::FindDdrVendor(0xFD)->name, "ESMT2");
    EXPECT_STREQ(TimDefinitions::FindDdrVendor(1)->name, "SAMSUNG");
    // An id in a gap of the table gives a null pointer, so a caller has to test the result before
    // reading name.
    EXPECT_EQ(TimDefinitions::FindDdrVendor(31), nullptr);
    EXPECT_EQ(TimDefinitions::FindDdrVendor(0), nullptr);
}

TEST(TimDefinitions, HashNamesAndPackageIds)
{
    // The id is the digest length in bytes: 20 * 8 = 160. A length of 48 has no name and gives an
    // empty text, as 0 does.
    EXPECT_EQ(TimDefinitions::HashIdToName(20), "SHA-160");
    EXPECT_EQ(TimDefinitions::HashIdToName(32), "SHA-256");
    EXPECT_EQ(TimDefinitions::HashIdToName(64), "SHA-512");
    EXPECT_EQ(TimDefinitions::HashIdToName(0), "");
    EXPECT_EQ(TimDefinitions::HashIdToName(48), "");

    // Each core id is its four characters as a tag, up to the case of the
    // digits, which stays as stored files write it.
    const char* const tags[] = {"CLKE", "DDRG", "DDRT", "DDRC", "FREQ", "VOLT",
                                "CMCC", "TZID", "TZON", "OPDV", "MODE"};
    // The loop runs to the size of CorePackages, so a package added there needs its tag in the
    // list above at the same index.
    for (size_t i = 0; i < TimDefinitions::CorePackages.size(); ++i) {
        const std::string id = TimDefinitions::CorePackages[i].idText;
        EXPECT_EQ(CTimLib::ToUpper(id, true), CTimLib::TagToHex(tags[i])) << tags[i];
    }
    EXPECT_EQ(TimDefinitions::ClockEnableId, "0x434c4b45");
    EXPECT_EQ(TimDefinitions::TrustZoneId, "0x545A4944");
    EXPECT_EQ(TimDefinitions::CorePackages[0].endMarker, TimDefinitions::EndClockEnable);
    EXPECT_EQ(CoreTimDefinitions::OpMode, "OpMode");
}

}  // namespace tim_definitions_test
