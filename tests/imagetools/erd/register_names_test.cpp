/*
 * Checks the classes that fill the name lists of an extended reserved data object. Constructing
 * one of them with the object is the whole operation: the constructor writes into the object's
 * vectors, and the tests then read those vectors. One object is passed through several families in
 * turn, so each step also shows which lists a family replaces and which it leaves as the previous
 * one set them.
 */
#include "imagetools/erd/register_names.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "imagetools/erd/extended_reserved_data.h"

namespace register_names_test {

// Empties the lists first, so that the checks for empty vectors below depend on the families
// alone.
void Clear(CExtendedReservedData& erd)
{
    erd.DiscardAll();
}

TEST(RegisterNames, FamiliesFillTheirVectors)
{
    CExtendedReservedData erd;
    Clear(erd);
    CSLK2RegisterNames slk2(erd);
    EXPECT_EQ(erd.ClockNames, (RegisterNames{"SLK2_CLOCK_ID_MCU", "SLK2_CLOCK_ID_I2C"}));
    EXPECT_EQ(erd.FrequencyNames, (RegisterNames{"SLK2_FREQ_ID_MCU"}));
    // Asserted before indexing, since front, back and the fixed positions need a filled list. The
    // fixed positions catch a name dropped or swapped in the middle, which the count and the ends
    // would miss.
    ASSERT_EQ(erd.DdrCustomNames.size(), 69u);
    EXPECT_EQ(erd.DdrCustomNames.front(), "SLK2_SDRCFGREG0_ID");
    EXPECT_EQ(erd.DdrCustomNames[14], "SLK2_MCBSLFSTCTRLREG1_ID");
    EXPECT_EQ(erd.DdrCustomNames.back(), "SLK2_OPREAD_ID");
    ASSERT_EQ(erd.TrustZoneNames.size(), 10u);
    EXPECT_EQ(erd.TrustZoneNames.front(), "TZLOCK_ID");
    EXPECT_EQ(erd.TrustZoneNames.back(), "TZCS0_PERMRU_ID");
    EXPECT_EQ(erd.TrustZoneRegidNames,
              (RegisterNames{"SLK2_TZSELECT_ID", "SLK2_TZRANGE0_ID", "SLK2_TZRANGE1_ID", "SLK2_TZPERMISSION_ID"}));
    EXPECT_TRUE(erd.OrmondxDdrCustomNames.empty());
    EXPECT_TRUE(erd.SdramSpecNames.empty());

    // SLK3 differs only in its trust-zone region names.
    const RegisterNames slk2Custom = erd.DdrCustomNames;
    // Runs on the object SLK2 has already filled. The lists must be replaced, because appending
    // would double the 69 names and break the comparison with the saved copy.
    CSLK3RegisterNames slk3(erd);
    EXPECT_EQ(erd.DdrCustomNames, slk2Custom);
    EXPECT_EQ(erd.TrustZoneRegidNames,
              (RegisterNames{"SLK3_TZSELECT_ID", "SLK3_TZRANGE0_ID", "SLK3_TZRANGE1_ID", "SLK3_TZPERMISSION_ID"}));

    // Clock and frequency names are overwritten, while the 49 DDR names go to a separate list.
    CKEFIRRegisterNames kefir(erd);
    EXPECT_EQ(erd.ClockNames, (RegisterNames{"KEFIR_CLOCK_ID_MCU", "KEFIR_CLOCK_ID_I2C"}));
    EXPECT_EQ(erd.FrequencyNames, (RegisterNames{"KEFIR_FREQ_ID_MCU"}));
    ASSERT_EQ(erd.OrmondxDdrCustomNames.size(), 49u);
    EXPECT_EQ(erd.OrmondxDdrCustomNames.front(), "KEFIR_SDRREVREG_ID");
    EXPECT_EQ(erd.OrmondxDdrCustomNames.back(), "KEFIR_MCBSLFST_SEL_ID");
    EXPECT_EQ(erd.DdrCustomNames, slk2Custom);  // KEFIR leaves the SLK DDR names

    CSdramSpecNames sdram(erd);
    ASSERT_EQ(erd.SdramSpecNames.size(), 81u);
    EXPECT_EQ(erd.SdramSpecNames.front(), "SDRAM_S_tCK_Hz");
    EXPECT_EQ(erd.SdramSpecNames[40], "SDRAM_S_tRC");
    EXPECT_EQ(erd.SdramSpecNames[41], "SDRAM_S_tRCD");
    EXPECT_EQ(erd.SdramSpecNames[80], "SDRAM_S_DATAWIDTH");
    EXPECT_EQ(erd.MemoryControlNames,
              (RegisterNames{"CMCC_CONFIG_ENA_ID", "CMCC_MEMTEST_ENA_ID", "CMCC_CONSUMER_ID"}));
}

TEST(RegisterNames, PlaceholdersAndRepeatedRuns)
{
    CExtendedReservedData erd;
    CPlaceholderRegisterNames placeholders(erd);
    // Pairs each list with its expected length, held by pointer so the loop looks at the object's
    // own vectors.
    const std::pair<const RegisterNames*, size_t> lists[] = {
        {&erd.ClockNames, 2}, {&erd.FrequencyNames, 1}, {&erd.DdrCustomNames, 49},
        {&erd.OpDivNames, 14}, {&erd.OpModeNames, 17}};
    for (const auto& [names, count] : lists) {
        ASSERT_EQ(names->size(), count);
        // The placeholder is this literal text, repeated in every position of the list.
        EXPECT_TRUE(std::all_of(names->begin(), names->end(),
                                [](const std::string& name) { return name == "STRINGIZE(field_enum)"; }));
    }
    EXPECT_TRUE(erd.VoltageNames.empty());

    // Running a family twice leaves the same names as running it once.
    CSLK2RegisterNames once(erd);
    // A copy is needed because the second run writes into the same object. A reference would
    // compare the lists with themselves.
    const CExtendedReservedData snapshot(erd);
    CSLK2RegisterNames twice(erd);
    EXPECT_EQ(erd.ClockNames, snapshot.ClockNames);
    EXPECT_EQ(erd.DdrCustomNames, snapshot.DdrCustomNames);
    EXPECT_EQ(erd.TrustZoneRegidNames, snapshot.TrustZoneRegidNames);
}

}  // namespace register_names_test
