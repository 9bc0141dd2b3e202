// The register page alone (the sheet never shows it): hexadecimal address
// and value, the register kind of the radio buttons, and its boxes.
#include "wifitest/airbench/calibration/register_page.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include <gtest/gtest.h>

#include "airbench_gui_fixture.h"
#include "support/qt/screenshot.h"

namespace register_page_test {

using RegisterPageAloneTest = airbench::testing::AirbenchGuiTest;

TEST(RegisterPageHex, ParsesHexadecimalText)
{
    EXPECT_EQ(CRegisterPage::ParseHex("c58"), 0xc58u);
    EXPECT_EQ(CRegisterPage::ParseHex(" 0xFFFFFFFF "), 0xffffffffu);
    EXPECT_EQ(CRegisterPage::ParseHex("0X1a"), 0x1au);
    for (const char* bad : {"", "0x", "12g", "0x123456789", "1 2", "-1", "0;reboot"})
        EXPECT_FALSE(CRegisterPage::ParseHex(bad)) << bad;
}

TEST_F(RegisterPageAloneTest, ReadsAndWritesOneRegister)
{
    CRegisterPage page;
    page.m_hDUT = Connect();
    page.OnInitDialog();
    QComboBox* antenna = qobject_cast<QComboBox*>(page.control(CRegisterPage::kAntenna));
    ASSERT_EQ(antenna->count(), 2);
    EXPECT_EQ(antenna->itemText(1), QStringLiteral("B"));
    EXPECT_EQ(antenna->itemData(1).toInt(), 1);
    EXPECT_TRUE(page.button(CRegisterPage::kMAC)->isChecked());
    EXPECT_EQ(page.RegisterKind(), 0);

    // Read: the value shown as "%x".
    sim.WithModel([](dutsim::Model& m) { m.irfOutput = "wlan0     read_rf:0  0  48879  0  \a"; });
    page.edit(CRegisterPage::kAddress)->setText(QStringLiteral("0x10"));
    page.button(CRegisterPage::kReadButton)->click();
    EXPECT_EQ(page.edit(CRegisterPage::kValue)->text(), QStringLiteral("beef"));
    EXPECT_EQ(sim.Commands().back(), "flash read");
    EXPECT_EQ(sim.Commands()[sim.Commands().size() - 2], "irf1 0 16");

    // Write: the kind of the radio button chosen, address and value in hexadecimal.
    page.button(CRegisterPage::kBaseband)->click();
    EXPECT_EQ(page.RegisterKind(), 2);
    page.edit(CRegisterPage::kValue)->setText(QStringLiteral("1F"));
    page.button(CRegisterPage::kWriteButton)->click();
    EXPECT_EQ(sim.Commands().back(), "orf2 0 16 1f 0");
    sim.Reply("orf2 *", "orf2 0 16 1f 0 ok");
    boxes.Expect("Register write failed!", "Error", MsgIcon::Error);  // anything but a bare "ok"
    page.button(CRegisterPage::kWriteButton)->click();
    sim.ClearRules();

    // Text that is no hexadecimal number: a box, nothing sent.
    sim.ClearCommands();
    page.edit(CRegisterPage::kValue)->setText(QStringLiteral("0x1g"));
    boxes.Expect("Please input valid Hex string", "Error", MsgIcon::Error);
    page.button(CRegisterPage::kWriteButton)->click();
    page.edit(CRegisterPage::kAddress)->setText(QStringLiteral("zz"));
    boxes.Expect("Please input valid Hex string", "Error", MsgIcon::Error);
    page.button(CRegisterPage::kReadButton)->click();
    EXPECT_TRUE(sim.Commands().empty());
    // No reply of the read's form.
    page.edit(CRegisterPage::kAddress)->setText(QStringLiteral("20"));
    sim.WithModel([](dutsim::Model& m) { m.irfOutput = "nothing"; });
    boxes.Expect("Register read failed!", "Error", MsgIcon::Error);
    page.button(CRegisterPage::kReadButton)->click();
    EXPECT_EQ(page.edit(CRegisterPage::kValue)->text(), QStringLiteral("0x1g"));

    page.edit(CRegisterPage::kAddress)->setText(QStringLiteral("c58"));
    page.edit(CRegisterPage::kValue)->setText(QStringLiteral("beef"));
    EXPECT_FALSE(it::gui::SaveScreenshot(page, "airbench_register_page").empty());
}

}  // namespace register_page_test
