// What the 11n page looks like after a Read, at 5 GHz on the dual-band chip
// and at 2.4 GHz on a two-path chip with its efuse group: screenshots a
// person looks at, and the facts of the layout a test can check.
#include <QLabel>

#include <gtest/gtest.h>

#include "flash_page_fixture.h"
#include "support/qt/screenshot.h"

using airbench::testing::Table;

namespace flash_page_look_test {

using namespace flash11n;

class FlashPageLookTest : public airbench::testing::FlashPageFixture {
protected:
    // Every label the page shows (after a screenshot showed it) lies inside
    // the page and is as wide as its text needs.
    void ExpectNothingClipped()
    {
        for (QLabel* label : page->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(page.get()))
                continue;
            EXPECT_GE(label->width(), label->minimumSizeHint().width()) << label->text().toStdString();
            const QRect r(label->mapTo(page.get(), QPoint(0, 0)), label->size());
            EXPECT_TRUE(page->rect().contains(r)) << label->text().toStdString();
        }
    }
};

TEST_F(FlashPageLookTest, FiveGigahertzAfterARead)
{
    Show(1, {2});
    Singles(0);
    std::string a = Table(180, "14");
    for (int c = 36; c <= 179; ++c)
        a.replace(2 * static_cast<size_t>(c - 1), 2, fmt::format("{:02x}", 20 + c % 7));
    SetFlash(0, "TX_POWER_5G_HT40_1S_A", a);
    SetFlash(0, "TX_POWER_5G_HT40_1S_B", Table(180, "16"));
    SetFlash(0, "TX_POWER_DIFF_5G_HT40_2S", Table(180, "2f"));
    SetFlash(0, "TX_POWER_DIFF_5G_HT20", Table(180, "f1"));
    SetFlash(0, "TX_POWER_DIFF_5G_OFDM", Table(180, "00"));
    Click(kRead);
    EXPECT_EQ(Text(5437), "21");
    EXPECT_FALSE(it::gui::SaveScreenshot(*page, "airbench_flash_5g_chip2").empty());
    ExpectNothingClipped();
}

TEST_F(FlashPageLookTest, TwoPointFourGigahertzAfterARead)
{
    Show(3, {4}, true, true);
    Singles(0, "32");
    SetFlash(0, "TX_POWER_CCK_A", Table(14, "1e", {{4, "1f"}, {10, "20"}}));
    SetFlash(0, "TX_POWER_CCK_B", Table(14, "21"));
    SetFlash(0, "TX_POWER_HT40_1S_A", Table(14, "22"));
    SetFlash(0, "TX_POWER_HT40_1S_B", Table(14, "23"));
    SetFlash(0, "TX_POWER_DIFF_HT40_2S", Table(14, "2f"));
    SetFlash(0, "TX_POWER_DIFF_HT20", Table(14, "01"));
    SetFlash(0, "TX_POWER_DIFF_OFDM", Table(14, "ee"));
    sim.WithModel([](dutsim::Model& m) {
        auto& e = m.wlan[0].efuse;
        e["HW_TX_POWER_CCK_A"] = "1e1f20212223";
        e["HW_TX_POWER_CCK_B"] = "28292a2b2c2d";
        e["HW_TX_POWER_HT40_1S_A"] = "3233343536";
        e["HW_TX_POWER_HT40_1S_B"] = "0001020304";
        e["HW_TX_POWER_DIFF_20BW1S_OFDM1T_A"] = "f2";
        e["HW_TX_POWER_DIFF_20BW1S_OFDM1T_B"] = "11";
        e["HW_TX_POWER_DIFF_40BW2S_20BW2S_A"] = "bb";
        e["HW_TX_POWER_DIFF_40BW2S_20BW2S_B"] = "00";
        e["HW_11N_THER"] = "1f";
        e["HW_11N_XCAP"] = "20";
        e["HW_WLAN0_WLAN_ADDR"] = "00e04c870001";
    });
    Click(kRead);
    Click(kEfuseRead);
    EXPECT_EQ(Text(5434), "30");
    EXPECT_EQ(Text(1359), "30");
    EXPECT_FALSE(it::gui::SaveScreenshot(*page, "airbench_flash_24g_chip4").empty());
    ExpectNothingClipped();
}

}  // namespace flash_page_look_test
