// The Bluetooth test page against the fake test server, in virtual time:
// connection, device enable and generation, free and configuration
// commands, and both calibration sequences.
#include "wifitest/airbench/calibration/bluetooth_page.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <chrono>

#include "airbench_gui_fixture.h"
#include "sim/bt/bt_sim.h"
#include "support/qt/screenshot.h"
#include "wifitest/airbench/base/ui_clock.h"
#include "wifitest/airbench/calibration/bluetooth_text.h"

namespace bluetooth_page_test {

using namespace btpage;

using Commands = std::vector<std::string>;

// The size test comes first because the subtraction is unsigned: for a `text` of 3 characters and
// an `end` of 5 it would wrap to a huge position. An empty `end` matches any text.
bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The page and the fake server share one virtual clock here: every wait of the page goes through
// the hooks set in SetUp, which move `now` instead of sleeping. The hooks hold `this`, so they
// must be in place before the page is built and gone before the fixture is.
class BluetoothPageTest : public airbench::testing::AirbenchGuiTest {
protected:
    void SetUp() override
    {
        AirbenchGuiTest::SetUp();
        // Virtual time that moves on only past a settled server.
        uiclock::SetClock([this] { return now.load(); },
                          [this](int ms) {
                              // Settling comes before the clock moves. In the other order a reply
                              // still on its way could be overtaken by a virtual time-out, and the
                              // outcome would depend on thread timing.
                              server.Settle();
                              now += ms;
                          });
        page = std::make_unique<CBluetoothPage>();
        page->Activate();
        page->edit(kAddress)->setText(QString::fromStdString(server.Address()));
    }
    void TearDown() override
    {
        // The page goes while the virtual clock still stands, so that any wait on its way out does
        // not run in real time. Only then are the hooks that hold `this` taken away.
        page.reset();
        uiclock::SetClock({}, {});
        AirbenchGuiTest::TearDown();
    }

    void Click(int id) { page->Controls().button(id)->click(); }
    void Choose(int id, int index)
    {
        // Qt emits activated() for a choice by the user, not for setCurrentIndex(). The signal is
        // therefore sent by hand, or the page's handler for a choice would not run.
        QComboBox* c = page->combo(id);
        c->setCurrentIndex(index);
        emit c->activated(index);
    }
    void Type(int id, const std::string& text) { page->edit(id)->setText(QString::fromStdString(text)); }
    bool Enabled(int id) const { return page->control(id)->isEnabled(); }
    std::vector<std::string> Entries(int id) const
    {
        std::vector<std::string> out;
        for (int i = 0; i < page->combo(id)->count(); ++i)
            out.push_back(page->combo(id)->itemText(i).toStdString());
        return out;
    }
    // Connected, and the controller enabled (generation from the server).
    void Ready()
    {
        Click(kConnect);
        // A failed ASSERT in a helper leaves only the helper. The test body runs on, so when this
        // fails the later failures of that test are mostly its consequences.
        ASSERT_TRUE(page->m_bConnected);
        Click(kEnable);
        ASSERT_TRUE(page->m_bDeviceEnabled);
        // Drops the enable line and the generation query, so that a test can compare the whole
        // command list with what it caused itself.
        server.ClearCommands();
    }

    // Declared before the page, so it is destroyed after it and a connected page never outlives
    // its server.
    btsim::BtSim server;
    // Virtual milliseconds. Only the sleep hook adds to it, so the difference of two readings is
    // exactly the time the page believes it has waited.
    std::atomic<int64_t> now{1000};
    std::unique_ptr<CBluetoothPage> page;
};

TEST(BluetoothText, RepliesAndCommands)
{
    // The generation is the character just before the fourth comma.
    EXPECT_EQ(bt::Generation("a,b,c,d3,e"), 3);
    EXPECT_EQ(bt::Generation("a,b,c,8,"), 8);
    // A digit in the right place is not enough: 5 is no generation the page knows, so the result
    // is empty, as it is for a reply with too few commas.
    EXPECT_EQ(bt::Generation("a,b,c,d5,e"), std::nullopt);
    EXPECT_EQ(bt::Generation("a,b,c"), std::nullopt);
    // Here the character before the fourth comma is itself a comma, which must not be turned into
    // a number.
    EXPECT_EQ(bt::Generation(",,,,"), std::nullopt);
    EXPECT_EQ(bt::Generation(""), std::nullopt);
    // Fields between commas; none past the reply's end.
    EXPECT_EQ(bt::Field("r,0,0,12,10,ok", 3), "12");
    EXPECT_EQ(bt::Field("r,0,0,12,10,ok", 4), "10");
    // Fields count from 0, so field 4 would be the "10" at the end. It is refused because no comma
    // closes it; the same text followed by ",ok" two lines up gives "10".
    EXPECT_EQ(bt::Field("r,0,0,12,10", 4), std::nullopt);
    EXPECT_EQ(bt::Field("r,0", 3), std::nullopt);
    EXPECT_EQ(bt::FreeCommand("bt_mp_HciCmd", "", true), "bt_mp_HciCmd");
    EXPECT_EQ(bt::FreeCommand("bt_mp_HciCmd", "0c 03", true), "bt_mp_HciCmd 0c 03");
    // The last argument decides about an empty parameter: with true the bare command goes out,
    // with false the blank after the name stays.
    EXPECT_EQ(bt::FreeCommand("bt_mp_SetParam", "", false), "bt_mp_SetParam ");
    EXPECT_EQ(bt::CommandLimit("bt_mp_SetParam 7,10"), 199u);
    EXPECT_EQ(bt::CommandLimit("bt_mp_GetParam 7"), 99u);
    // The values become hex bytes: 12 is 0c and stands once, 10 is 0a and stands four times, then
    // a fixed 01 follows.
    EXPECT_EQ(bt::SaveTxPowerIndex("12", "10"), "bt_mp_save_cfg bt_txpwr_idx 0c0a0a0a0a01");
    EXPECT_EQ(bt::SaveTxPowerIndex("12", ""), std::nullopt);
    // 300 does not fit the two hex digits of a byte, so there is no command at all rather than a
    // cut value.
    EXPECT_EQ(bt::SaveTxPowerIndex("300", "10"), std::nullopt);
    EXPECT_EQ(bt::PowerIndexChoices("8"), (Commands{"6", "7", "8"}));
    // An absurd upper end gives an empty list instead of a hundred thousand entries; text that is
    // no number is treated alike.
    EXPECT_TRUE(bt::PowerIndexChoices("99999").empty());
    EXPECT_TRUE(bt::PowerIndexChoices("x").empty());
    const auto crystal = bt::CrystalChoices();
    ASSERT_EQ(crystal.size(), 64u);
    // The position in the list is the value itself, written in upper-case hex without padding.
    // Other tests rely on this when they choose entry 0x25 to get "0x25".
    EXPECT_EQ(crystal[9], "0x9");
    EXPECT_EQ(crystal[10], "0xA");
    EXPECT_EQ(crystal[63], "0x3F");
    EXPECT_EQ(bt::AnalyzerSetup("10"), "bt_mp_SetParam 1,39;2,0x08;3,0x00;4,0x00;6,0xFF;7,10;9,0x3FFFF;11,0x000000c6967e");
}

TEST_F(BluetoothPageTest, SetUp)
{
    // A second page is needed because the fixture has already replaced the address on its own one.
    CBluetoothPage fresh;
    fresh.Activate();
    EXPECT_EQ(fresh.edit(kAddress)->text().toStdString(), "192.168.1.254");
    EXPECT_EQ(fresh.combo(kDeviceName)->currentText().toStdString(), "uart:/dev/ttyS1");
    EXPECT_EQ(fresh.combo(kDeviceName)->count(), 5);
    EXPECT_TRUE(fresh.combo(kDeviceName)->isEditable());
    EXPECT_EQ(fresh.combo(kCrystalCap)->currentText().toStdString(), "0x20");
    EXPECT_EQ(fresh.combo(kCrystalCap)->count(), 64);
    EXPECT_EQ(fresh.combo(kEquipment)->currentText().toStdString(), "spectrum analyzer");
    EXPECT_EQ(fresh.combo(kEquipment)->count(), 2);
    for (int id : {kCrystalCap, kTxPwrIndex, kTxDac, kStop, kSave, kGetTxPwrIdx})
        EXPECT_FALSE(fresh.control(id)->isEnabled()) << id;
    EXPECT_TRUE(fresh.control(kStart)->isEnabled());
    // The page assumes generation 8 before any device has answered, yet the button for the power
    // index is disabled above: it needs an enabled device as well as the generation.
    EXPECT_EQ(fresh.m_nGeneration, 8);
}

TEST_F(BluetoothPageTest, ConnectEnableAndGeneration)
{
    // Nothing goes out before the connection.
    boxes.Expect("connection is not established!", "Airbench", MsgIcon::None);
    // This click must send nothing. The command list checked below starts with the enable line of
    // the second click, which proves it.
    Click(kEnable);
    Click(kConnect);
    EXPECT_TRUE(page->m_bConnected);
    EXPECT_FALSE(Enabled(kConnect));
    server.Reply("bt_mp_Report 9", "a,b,c,d3,e");
    Click(kEnable);
    // One click on Enable makes two exchanges: the enable itself and, after its success, the query
    // whose reply carries the generation.
    EXPECT_EQ(server.Commands(), (Commands{"enable uart:/dev/ttyS1", "bt_mp_Report 9"}));
    EXPECT_EQ(page->m_nGeneration, 3);
    EXPECT_TRUE(page->m_bDeviceEnabled);
    EXPECT_FALSE(Enabled(kGetTxPwrIdx));
    // An exchange is logged as the command and then the reply, each after its own line break. The
    // server's unscripted reply is the command with ",ok" added.
    EXPECT_EQ(page->Log(), "\r\nconnect to server successfully!\r\nenable uart:/dev/ttyS1\r\nenable uart:/dev/ttyS1,ok"
                           "\r\nbt_mp_Report 9\r\na,b,c,d3,e");
    // Fewer than four commas keep the generation; 8 offers the power index.
    server.Reply("bt_mp_Report 9", "a,b,c");
    Click(kEnable);
    EXPECT_EQ(page->m_nGeneration, 3);
    server.Reply("bt_mp_Report 9", "x,y,z,8,");
    Click(kEnable);
    EXPECT_EQ(page->m_nGeneration, 8);
    EXPECT_TRUE(Enabled(kGetTxPwrIdx));
    // A typed device name goes as typed.
    page->combo(kDeviceName)->setEditText(QStringLiteral("uart:/dev/ttyS3"));
    server.ClearCommands();
    Click(kEnable);
    // Only the first command is looked at, since the generation query follows it.
    EXPECT_EQ(server.Commands().front(), "enable uart:/dev/ttyS3");

    Click(kDisable);
    EXPECT_FALSE(page->m_bDeviceEnabled);
    EXPECT_FALSE(Enabled(kGetTxPwrIdx));
    Click(kDisconnect);
    EXPECT_FALSE(page->m_bConnected);
    EXPECT_TRUE(Enabled(kConnect));
    EXPECT_TRUE(EndsWith(page->Log(), "\r\ndisconnected!"));
}

TEST_F(BluetoothPageTest, AFailedEnableRefusesTheFreeCommands)
{
    Click(kConnect);
    // The word "Failed" inside the reply marks the refusal; the exchange itself went through, so
    // this is a different case from a time-out.
    server.Reply("enable*", "enable: Failed to open uart");
    boxes.Expect("enable device failed, please retry!", "Airbench", MsgIcon::None);
    Click(kEnable);
    EXPECT_FALSE(page->m_bDeviceEnabled);
    // One box for each of the seven buttons clicked below. A button that sent its command instead
    // would show up in the command list and leave a box over.
    for (int i = 0; i < 7; ++i)
        boxes.Expect("please enable a device first!", "Airbench", MsgIcon::None);
    for (int id : {kSetParam, kGetParam, kExec, kReport, kHciCmd, kRegRW, kStart})
        Click(id);
    EXPECT_EQ(server.Commands(), (Commands{"enable uart:/dev/ttyS1"}));
    // A failed disable keeps the device as it was.
    server.Reply("disable", "disable Failed");
    boxes.Expect("disable device failed, please retry!", "Airbench", MsgIcon::None);
    // Disable is not held back by the missing device: it goes to the server, and the scripted
    // reply brings the box.
    Click(kDisable);
}

TEST_F(BluetoothPageTest, FreeCommands)
{
    Ready();
    // With empty edits these two send the bare command name. Set Param below keeps its trailing
    // blank, as the expected list shows.
    Click(kHciCmd);
    Click(kRegRW);
    Type(kHciCmdText, "0x03 0x0c");
    Click(kHciCmd);
    Type(kRegRWText, "1,0x34");
    Click(kRegRW);
    Click(kSetParam);
    Type(kGetParamText, "7");
    Click(kGetParam);
    Type(kReportText, "17");
    Click(kReport);
    Type(kExecText, "38");
    Click(kExec);
    EXPECT_EQ(server.Commands(), (Commands{"bt_mp_HciCmd", "bt_mp_RegRW", "bt_mp_HciCmd 0x03 0x0c", "bt_mp_RegRW 1,0x34",
                                           "bt_mp_SetParam ", "bt_mp_GetParam 7", "bt_mp_Report 17", "bt_mp_Exec 38"}));
    // Each command and its reply are logged.
    EXPECT_NE(page->Log().find("\r\nbt_mp_Exec 38\r\nbt_mp_Exec 38,ok"), std::string::npos);
    // The configuration commands need only the connection.
    Type(kBtAddress, "00e04c112233");
    server.ClearCommands();
    Click(kSaveBtAddr);
    Click(kDefaultCfg);
    Click(kGetBtAddr);
    // The fake server's own generation is 8, so Ready has enabled this button. On a disabled one
    // click() does nothing and the fourth command would be missing.
    Click(kGetTxPwrIdx);
    EXPECT_EQ(server.Commands(), (Commands{"bt_mp_save_cfg bt_addr 00e04c112233", "bt_mp_Default_cfg",
                                           "bt_mp_get_cfg bt_addr", "bt_mp_get_cfg bt_txpwr_idx"}));
}

TEST_F(BluetoothPageTest, OverLongCommandsAreRefusedWhole)
{
    Ready();
    // 199 characters for bt_mp_SetParam, 99 for any other.
    Type(kSetParamText, std::string(184, '1'));
    // "bt_mp_SetParam " is 15 characters, so 184 more make exactly 199, the longest that passes.
    // One more digit makes 200 and is refused.
    Click(kSetParam);
    Type(kSetParamText, std::string(185, '1'));
    boxes.Expect("command is too long: at most 199 characters!", "Airbench", MsgIcon::None);
    Click(kSetParam);
    // The same edge for the shorter limit: 15 characters of command and blank plus 84 make 99, and
    // 85 make 100.
    Type(kGetParamText, std::string(84, '2'));
    Click(kGetParam);
    Type(kGetParamText, std::string(85, '2'));
    boxes.Expect("command is too long: at most 99 characters!", "Airbench", MsgIcon::None);
    Click(kGetParam);
    // The enable line obeys the limit too: "enable " is 7 characters, and 93 more make 100.
    page->combo(kDeviceName)->setEditText(QString::fromStdString(std::string(93, 'u')));
    boxes.Expect("command is too long: at most 99 characters!", "Airbench", MsgIcon::None);
    Click(kEnable);
    const Commands sent = server.Commands();
    // Three of the five clicks were refused, and none of those sent a shortened command.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].size(), 199u);
    EXPECT_EQ(sent[1].size(), 99u);
}

TEST_F(BluetoothPageTest, AReplyIsOneReceiveOfAtMost1023Bytes)
{
    Ready();
    server.Reply("bt_mp_Report 5", std::string(1500, 'r'));
    Type(kReportText, "5");
    Click(kReport);
    const std::string log = page->Log();
    // The reply is one unbroken run of letters, so the last line break in the log is the one in
    // front of it.
    const size_t last = log.rfind("\r\n");
    EXPECT_EQ(log.substr(last + 2), std::string(1023, 'r'));
}

TEST_F(BluetoothPageTest, WaitsRunInVirtualTime)
{
    Ready();
    // Two clocks are read in this test: steady_clock for what it really costs, and `now` for the
    // time the page thinks has passed.
    const auto started = std::chrono::steady_clock::now();
    server.Silent("bt_mp_get_cfg*");
    boxes.Expect("Select time out!", "Airbench", MsgIcon::None);
    const int64_t before = now;
    Click(kGetBtAddr);
    EXPECT_GE(now - before, 15000);
    // The wait is 15 s of virtual time. The margin of 100 ms leaves room for the last step of a
    // wait made in slices.
    EXPECT_LT(now - before, 15100);
    server.Silent("enable*");
    boxes.Expect("please check device name!", "Airbench", MsgIcon::None);
    Click(kEnable);
    // The same silence brings a different box depending on the command: reading the configuration,
    // enabling and Exec each have their own text.
    server.Silent("bt_mp_Exec 3");
    boxes.Expect("time out!", "Airbench", MsgIcon::None);
    Type(kExecText, "3");
    Click(kExec);
    // A plain exchange the server leaves unanswered logs an empty reply.
    server.Silent("bt_mp_Report 1");
    Type(kReportText, "1");
    Click(kReport);
    EXPECT_TRUE(EndsWith(page->Log(), "\r\nbt_mp_Report 1\r\n"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST_F(BluetoothPageTest, AnalyzerCalibrationGeneration8)
{
    Ready();
    Click(kStart);
    const std::string setup = bt::AnalyzerSetup("10");
    // Start first asks the device (Exec 38, Report 17), then sets index 10 and runs it, then sets
    // up the analyzer with the same index.
    EXPECT_EQ(server.Commands(), (Commands{"bt_mp_Exec 38", "bt_mp_Report 17", "bt_mp_SetParam 7,10", "bt_mp_Exec 7",
                                           setup, "bt_mp_Exec 15"}));
    EXPECT_EQ(Entries(kTxPwrIndex), (Commands{"6", "7", "8", "9", "10", "11", "12"}));
    EXPECT_EQ(page->combo(kTxPwrIndex)->currentText().toStdString(), "10");
    EXPECT_TRUE(Enabled(kTxPwrIndex));
    EXPECT_TRUE(Enabled(kStop));
    EXPECT_FALSE(Enabled(kStart));

    server.ClearCommands();
    // The list starts at 6, so entry 5 is 11. A change first sends Exec 17 and then repeats the
    // sequence of Start without its two opening commands.
    Choose(kTxPwrIndex, 5);  // 11
    EXPECT_EQ(server.Commands(), (Commands{"bt_mp_Exec 17", "bt_mp_SetParam 7,11", "bt_mp_Exec 7",
                                           bt::AnalyzerSetup("11"), "bt_mp_Exec 15"}));
    // Returns to 10 so that the saved bytes below are 0a; the leading 0c is 12, the top of the
    // list.
    Choose(kTxPwrIndex, 4);  // back to 10
    server.ClearCommands();
    Click(kStop);
    EXPECT_EQ(server.Commands(), (Commands{"bt_mp_Exec 17", "bt_mp_Exec 0"}));
    // Saving becomes possible only after Stop, and it gives Start back. The three buttons thus
    // lead through the sequence in one order.
    EXPECT_TRUE(Enabled(kSave));
    EXPECT_FALSE(Enabled(kTxPwrIndex));
    server.ClearCommands();
    Click(kSave);
    EXPECT_EQ(server.Commands(), (Commands{"bt_mp_save_cfg bt_txpwr_idx 0c0a0a0a0a01"}));
    EXPECT_TRUE(Enabled(kStart));
    EXPECT_FALSE(Enabled(kSave));

    // A second start offers each index once.
    Click(kStart);
    EXPECT_EQ(Entries(kTxPwrIndex), (Commands{"6", "7", "8", "9", "10", "11", "12"}));
    EXPECT_FALSE(it::gui::SaveScreenshot(*page, "airbench_bluetooth_after_start").empty());
}

TEST_F(BluetoothPageTest, TesterCalibrationGeneration3)
{
    // Must precede Ready, because the page learns the generation while it enables the device.
    server.SetGeneration('3');
    Ready();
    ASSERT_EQ(page->m_nGeneration, 3);
    Choose(kEquipment, 1);
    Click(kStart);
    // Each value is sent as a pair, the parameter and then the Exec that applies it: crystal 0x20
    // first, then the lowest DAC value.
    EXPECT_EQ(server.Commands(), (Commands{"bt_mp_Exec 1", "bt_mp_SetParam 14,0x20", "bt_mp_Exec 10",
                                           "bt_mp_SetParam 8,0x0B", "bt_mp_Exec 9"}));
    EXPECT_EQ(Entries(kTxDac), (Commands{"0x0B", "0x0C", "0x0D", "0x0E", "0x0F"}));
    EXPECT_TRUE(Enabled(kCrystalCap));
    EXPECT_TRUE(Enabled(kTxDac));
    EXPECT_FALSE(Enabled(kTxPwrIndex));
    server.ClearCommands();
    Choose(kTxDac, 2);
    // Entry 0x25 of the crystal list is the value 0x25. A change sends only its own pair, not the
    // other value again.
    Choose(kCrystalCap, 0x25);
    EXPECT_EQ(server.Commands(), (Commands{"bt_mp_SetParam 8,0x0D", "bt_mp_Exec 9", "bt_mp_SetParam 14,0x25",
                                           "bt_mp_Exec 10"}));
    server.ClearCommands();
    Click(kStop);
    Click(kSave);
    EXPECT_EQ(server.Commands(), (Commands{"bt_mp_Exec 0", "bt_mp_save_cfg bt_cap_val 0x25",
                                           "bt_mp_save_cfg bt_txdac_val 0x0D"}));
    // Saving puts the crystal list back to its starting value, so the next run does not begin with
    // 0x25.
    EXPECT_EQ(page->combo(kCrystalCap)->currentText().toStdString(), "0x20");
    EXPECT_TRUE(Enabled(kStart));
}

TEST_F(BluetoothPageTest, ConnectFailures)
{
    Type(kAddress, "999.1.1.1");
    boxes.Expect("connect server failed: -1", "Airbench", MsgIcon::None);
    Click(kConnect);
    EXPECT_FALSE(page->m_bConnected);
    // Nobody listens there any more.
    std::string gone;
    {
        // Lives just long enough to be given an address. When the block ends the server is gone,
        // and the address is well formed but has no listener.
        btsim::BtSim other;
        gone = other.Address();
    }
    Type(kAddress, gone);
    boxes.Expect("connect server failed: -1", "Airbench", MsgIcon::None);
    Click(kConnect);
    EXPECT_FALSE(page->m_bConnected);
    EXPECT_TRUE(Enabled(kConnect));
}

}  // namespace bluetooth_page_test
