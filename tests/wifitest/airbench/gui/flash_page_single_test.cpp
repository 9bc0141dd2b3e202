// The 11n page's single values against the simulated device: addresses and
// their checks, the VAP list, the crystal value, K-Free, and the DPK
// results written, exported to a file and imported again.
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "flash_page_fixture.h"
#include "support/test_support.h"

using airbench::testing::DeviceSetup;

namespace flash_page_single_test {

using namespace flash11n;

class FlashPageSingleTest : public airbench::testing::FlashPageFixture {
protected:
    // The flash settings the DPK commands list, by name.
    std::map<std::string, std::string> StoredDpk()
    {
        std::map<std::string, std::string> out;
        sim.WithModel([&](dutsim::Model& m) {
            for (const auto& [key, value] : m.flash)
                if (key.rfind("RF_DPK_", 0) == 0)
                    out[key] = value;
        });
        return out;
    }
    std::string ReadAll(const std::filesystem::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(FlashPageSingleTest, AddressesAreTwelveHexDigits)
{
    Show(3, {4});
    page->show();
    QApplication::setActiveWindow(page.get());
    Type(kMACAddr, "00:11:22:33:44:55");  // the field keeps 12 characters, colons and all
    EXPECT_EQ(Text(kMACAddr), "00:11:22:33:");
    boxes.Expect("Read MAC address failed!", "Error", MsgIcon::Error);  // nothing stored for VAP3 yet
    Choose(kVAPIndex, 3);
    Type(kVAPAddr, "0011223344aa");
    Type(kWANAddr, "00aabbccdd01");
    Type(kLANAddr, "00aabbccdd0");
    page->combo(kXCapIn)->setCurrentIndex(20);
    ExpectWriteQuestion(MsgAnswer::Yes);
    bool macFocused = false;
    bool lanFocused = false;
    boxes.onShow = [&](const airbench::testing::Box& box) {
        if (box.text == "Invalid ETH Address!")
            macFocused = page->edit(kMACAddr)->hasFocus();  // the box before this one put it there
    };
    boxes.Expect("Invalid MAC Address!", "Error", MsgIcon::Error);
    boxes.Expect("Invalid ETH Address!", "Error", MsgIcon::Error);
    Click(kWrite);
    boxes.onShow = nullptr;
    lanFocused = page->edit(kLANAddr)->hasFocus();
    EXPECT_TRUE(macFocused);
    EXPECT_TRUE(lanFocused);
    EXPECT_EQ(page->edit(kLANAddr)->selectedText(), QStringLiteral("00aabbccdd0"));
    // The valid ones are written; VAP3 is the device's address setting 4.
    EXPECT_TRUE(Lines("flash set HW_WLAN0_WLAN_ADDR ").empty());
    EXPECT_EQ(Lines("flash set HW_WLAN0_WLAN_ADDR4"),
              std::vector<std::string>{"flash set HW_WLAN0_WLAN_ADDR4 0011223344aa"});
    EXPECT_EQ(Lines("flash set HW_NIC1_ADDR"), std::vector<std::string>{"flash set HW_NIC1_ADDR 00aabbccdd01"});
    EXPECT_TRUE(Lines("flash set HW_NIC0_ADDR").empty());
    // Neither stopped the write.
    EXPECT_FALSE(Lines("flash set HW_WLAN0_11N_XCAP").empty());

    // The VAP list reads the address of its entry.
    Type(kVAPAddr, "");
    Choose(kVAPIndex, 3);
    EXPECT_EQ(Text(kVAPAddr), "0011223344aa");
    EXPECT_EQ(Lines("flash get HW_WLAN0_WLAN_ADDR4").size(), 2u);
}

TEST_F(FlashPageSingleTest, CrystalValues)
{
    // The dual-band chip packs In and Out: 11 and 4 make 75, and back.
    Show(1, {2});
    page->combo(kXCapIn)->setCurrentIndex(11);
    page->combo(kXCapOut)->setCurrentIndex(4);
    page->OnWriteXCap();
    EXPECT_EQ(GetFlash(0, "11N_XCAP"), "75");
    page->combo(kXCapIn)->setCurrentIndex(0);
    page->combo(kXCapOut)->setCurrentIndex(0);
    page->OnReadXCap();
    EXPECT_EQ(Selected(kXCapIn), 11);
    EXPECT_EQ(Selected(kXCapOut), 4);
    SetFlash(0, "11N_XCAP", "256");
    boxes.Expect("43D Read XCap error! Out of range", "Error", MsgIcon::Error);
    page->OnReadXCap();
    page.reset();

    // Other chips show one value in both lists, 0 to 63.
    Show(3, {4});
    SetFlash(0, "11N_XCAP", "63");
    page->OnReadXCap();
    EXPECT_EQ(Selected(kXCapIn), 63);
    EXPECT_EQ(Selected(kXCapOut), 63);
    SetFlash(0, "11N_XCAP", "64");
    boxes.Expect("Read XCap error! Out of range", "Error", MsgIcon::Error);
    page->OnReadXCap();
    EXPECT_EQ(Selected(kXCapIn), 63);
    page->combo(kXCapIn)->setCurrentIndex(12);
    page->OnWriteXCap();
    EXPECT_EQ(GetFlash(0, "11N_XCAP"), "12");
    EXPECT_EQ(Selected(kXCapOut), 12);
    EXPECT_FALSE(Enabled(kXCapOut));
    // No selection, no value: nothing is written.
    page->combo(kXCapIn)->setCurrentIndex(-1);
    sim.ClearCommands();
    boxes.Expect("Write wlan0 XCap error!", "Error", MsgIcon::Error);
    page->OnWriteXCap();
    EXPECT_TRUE(sim.Commands().empty());
    page.reset();

    // A failed read shows the reply and the value.
    Show(3, {4});
    sim.WithModel([](dutsim::Model& m) { m.flash.erase("HW_WLAN0_11N_XCAP"); });
    boxes.Expect("Read XCap failed!", "Error", MsgIcon::Error);
    boxes.Expect("", "Error", MsgIcon::Error);
    boxes.Expect("0", "Error", MsgIcon::Error);
    page->OnReadXCap();
}

TEST_F(FlashPageSingleTest, KFreeButtonsTakeTurns)
{
    Show(3, {4}, true, true);
    Click(kKFreeOn);
    EXPECT_FALSE(Enabled(kKFreeOn));
    EXPECT_TRUE(Enabled(kKFreeOff));
    EXPECT_EQ(GetFlash(0, "11N_KFREE_ENABLE"), "1");
    Click(kKFreeOff);
    EXPECT_TRUE(Enabled(kKFreeOn));
    EXPECT_EQ(GetFlash(0, "11N_KFREE_ENABLE"), "0");
}

TEST_F(FlashPageSingleTest, DpkWriteExportAndImport)
{
    Show(3, {4});
    // No DPK results in the driver: not supported.
    boxes.Expect("Not support DPK", "Error", MsgIcon::Error);
    Click(kDPKWrite);
    sim.WithModel([](dutsim::Model& m) { dutsim::DefaultDpkResults(m.wlan[0]); });
    sim.WithModel([](dutsim::Model& m) { m.wlan[0].dpk["RF_DPK_DP_PATH_B_OK"] = {0}; });
    boxes.Expect("Need to do DPK first", "Error", MsgIcon::Error);
    Click(kDPKWrite);
    sim.WithModel([](dutsim::Model& m) { m.wlan[0].dpk["RF_DPK_DP_PATH_B_OK"] = {1}; });
    sim.ClearCommands();
    Click(kDPKWrite);
    // The support and result checks (2 + 4 lines), then the library's copy.
    EXPECT_EQ(sim.Commands().size(), 6u + 46u);
    const auto stored = StoredDpk();
    EXPECT_EQ(stored.size(), 16u);
    EXPECT_EQ(stored.at("RF_DPK_DP_PATH_A_OK"), "1");

    // Export: a file that need not exist, "dpk.txt" in the program's folder.
    const std::filesystem::path file = folder / "dpk_export.txt";
    files.Choose(file);
    Click(kDPKExport);
    ASSERT_EQ(files.Shown().size(), 1u);
    EXPECT_TRUE(files.Shown()[0].save);
    EXPECT_EQ(files.Shown()[0].initialName, "dpk.txt");
    EXPECT_EQ(files.Shown()[0].defaultSuffix, "txt");
    EXPECT_EQ(files.Shown()[0].filter, "*.txt");
    EXPECT_EQ(files.Shown()[0].initialFolder, airbench::ProgramFolder());
    const std::string text = ReadAll(file);
    EXPECT_EQ(text.rfind("RF_DPK_DP_PATH_A_OK 1\nRF_DPK_DP_PATH_B_OK 1\nRF_DPK_PWSF_2G_A ", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15);

    // Import restores what was exported; another path's lines are skipped
    // and lines with more than values are refused and named.
    sim.WithModel([](dutsim::Model& m) {
        for (auto it = m.flash.begin(); it != m.flash.end();)
            it = it->first.rfind("RF_DPK_", 0) == 0 ? m.flash.erase(it) : std::next(it);
    });
    const std::filesystem::path import =
        WriteFile("dpk_import.txt", text + "\r\n\nRF_DPK_PWSF_2G_C 1 2 3\nRF_DPK_PWSF_2G_A 1 2 3;reboot\n"
                                           "RF_DPK_DP_PATH_A_OK 1 2,3\n");
    files.Choose(import);
    sim.ClearCommands();
    boxes.Expect("Lines not written to flash:\nRF_DPK_PWSF_2G_A 1 2 3;reboot\nRF_DPK_DP_PATH_A_OK 1 2,3", "Error",
                 MsgIcon::Error);
    Click(kDPKImport);
    EXPECT_EQ(StoredDpk(), stored);
    EXPECT_TRUE(Lines("flash set RF_DPK_PWSF_2G_C").empty());
    for (const std::string& line : sim.Commands())
        EXPECT_EQ(line.find(';'), std::string::npos) << line;
}

TEST_F(FlashPageSingleTest, DpkFilesThatCannotBeUsed)
{
    Show(3, {4});
    sim.WithModel([](dutsim::Model& m) { dutsim::DefaultDpkResults(m.wlan[0]); });
    Click(kDPKWrite);
    // A file in a folder that does not exist is named, not skipped.
    const std::filesystem::path missing = std::filesystem::path(folder.path()) / "no_such_folder" / "dpk.txt";
    files.Choose(missing);
    boxes.Expect("Can't write file " + missing.string() + " !", "Error", MsgIcon::Error);
    Click(kDPKExport);
    // An export over an existing file replaces it whole; a cancel writes nothing.
    const std::filesystem::path old = WriteFile("old.txt", std::string(40000, 'x'));
    files.Choose(old);
    Click(kDPKExport);
    EXPECT_EQ(ReadAll(old).rfind("RF_DPK_DP_PATH_A_OK 1\n", 0), 0u);
    EXPECT_EQ(ReadAll(old).find('x'), std::string::npos);
    files.Cancel();
    sim.ClearCommands();
    Click(kDPKExport);
    files.Cancel();
    Click(kDPKImport);
    // Import of something that is no regular file.
    files.Choose(folder.path());
    boxes.Expect("Can't open file !", "Error", MsgIcon::Error);
    Click(kDPKImport);
    EXPECT_TRUE(Lines("flash set").empty());
}

}  // namespace flash_page_single_test
