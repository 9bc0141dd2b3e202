/*
 * Checks the search for a WLAN index by its 2G or AC flag, the reset of the per-WLAN tables and
 * the mapping from chip code to name. The cases set the object's members directly and then read
 * back what the methods make of them.
 */
#include "wifitest/airbench/base/airbench_app.h"

#include <gtest/gtest.h>

TEST(AirbenchApp, FindsFirstWlanByFlag)
{
    CAirbenchApp app;
    EXPECT_EQ(app.FindWlanByAC(1), -1);
    // In a fresh object entry 0 already holds flag 0, so searching for 0 matches at once.
    EXPECT_EQ(app.FindWlanBy2G(0), 0);
    app.m_is2G[0] = 0;
    app.m_is2G[1] = 1;
    app.m_is2G[2] = 1;
    // Entries 1 and 2 both match; the lower index wins.
    EXPECT_EQ(app.FindWlanBy2G(1), 1);
    // Entries beyond index 2 are never looked at.
    app.m_isAC[3] = 1;
    EXPECT_EQ(app.FindWlanByAC(1), -1);
    app.m_isAC[2] = 1;
    EXPECT_EQ(app.FindWlanByAC(1), 2);
}

TEST(AirbenchApp, ResetClearsWhatOpenFilled)
{
    CAirbenchApp app;
    app.m_boardType = 22;
    app.m_macPhyMode = 1;
    app.m_curDev = 2;
    for (int i = 0; i < 3; ++i) {
        app.m_is2G[i] = 1;
        app.m_isAC[i] = 1;
        app.m_chipType[i] = 15;
    }
    app.ResetWlanTables();
    EXPECT_EQ(app.m_boardType, 0);
    EXPECT_EQ(app.m_macPhyMode, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(app.m_is2G[i], 0);
        EXPECT_EQ(app.m_isAC[i], 0);
        EXPECT_EQ(app.m_chipType[i], 0);  // chip code 0 again: only g_hDUT tells "no chip"
    }
    EXPECT_EQ(app.m_curDev, 2);  // not part of the tables
}

TEST(AirbenchApp, ChipNames)
{
    EXPECT_STREQ(ChipName(0), "TNL4643C");
    EXPECT_STREQ(ChipName(8), "TNL5351B");
    EXPECT_STREQ(ChipName(18), "TNL5306F");
    EXPECT_STREQ(ChipName(-1), "");
    EXPECT_STREQ(ChipName(19), "");
}
