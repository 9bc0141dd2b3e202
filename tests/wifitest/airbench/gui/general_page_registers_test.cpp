// The General page's register controls, register monitor, calibrations,
// efuse type, PA type, second XCAP and initial gain against the simulated
// device.
#include "wifitest/airbench/general_page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "airbench_gui_fixture.h"
#include "support/qt/screenshot.h"
#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/base/ui_clock.h"

using airbench::testing::DeviceSetup;

namespace general_page_registers_test {

using namespace general;

// Drives the General page's register, monitor, calibration, efuse, crystal, PA and initial gain
// controls, then checks the command lines the simulated device received, the page's edits and the
// message boxes. A test normally connects a simulated device, sets register contents or one-shot
// replies, operates a control and compares what was sent. A box has to be announced with
// boxes.Expect before the click that raises it. Some tests overwrite theApp.m_chipType after
// connecting, which switches the chip branch without a new device. The monitor runs on a worker
// thread, so its results are awaited by pumping events, and the page must go before the things
// that worker uses.
class RegisterPageTest : public airbench::testing::GeneralPageFixture {
protected:
    // The next "flash read" lines get these answers, in order.
    void FlashReads(const std::vector<std::string>& answers)
    {
        // Registered backwards because the reply added last is used first. With {"32", "17",
        // "error"} the error goes in first and the 32 last, so the page reads 32, 17 and then
        // fails.
        for (auto a = answers.rbegin(); a != answers.rend(); ++a)
            sim.Reply("flash read", *a, 1);
    }
    // Runs the page's events until `done` holds (at most 10 s of real time).
    template <class Done>
    bool WaitFor(Done done)
    {
        for (int i = 0; i < 10000; ++i) {
            // Events are processed before the condition is tested because the monitor's values
            // reach the edits only through the event queue. Sleeping alone would never show them.
            QApplication::processEvents();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void TearDown() override
    {
        // Must come first: the clock hook captures this fixture and counts in pauses, so no worker
        // may still be pausing when the hook is dropped and the fixture goes away.
        page.reset();  // joins the page's workers
        uiclock::SetClock(nullptr, nullptr);
        GeneralPageFixture::TearDown();
    }
    // Atomic because the monitor's worker increments it through the clock hook while the test
    // thread reads it.
    std::atomic<int> pauses{0};
};

TEST_F(RegisterPageTest, ReadAndWriteARegister)
{
    ConnectPage(DeviceSetup{16, {8}, {}, "2T2R", 0, 0});
    // A read takes two commands: read_reg makes the request and "flash read" fetches the answer.
    // The value is shown as eight hex digits, so 0x1a becomes "0000001a".
    SetRegister(0, "reg:c58", 0x1a);
    Type(kRegOffset, "c58");
    Click(1391);
    EXPECT_EQ(Text(kRegValue), "0000001a");
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 read_reg dw,c58", "flash read"}));

    // RF path 1, written as typed.
    Choose(kRegType, 1);
    EXPECT_TRUE(Enabled(kRegPath));
    EXPECT_EQ(Selected(kRegType), 1);
    SetSelection(page->combo(kRegPath), 1);
    Type(kRegValue, "1f");
    Click(1392);
    // A write is one line with no read-back. The path comes from the list's selection, and the
    // value is not padded to eight digits as a read result is.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 write_rf 1,c58,1f"}));
    Choose(kRegType, 0);
    EXPECT_FALSE(Enabled(kRegPath));
}

TEST_F(RegisterPageTest, OffsetAndValueChecks)
{
    ConnectPage(DeviceSetup{16, {8}, {}, "2T2R", 0, 0});
    // Read and write share the offset check, so each bad offset is tried on both buttons and must
    // raise the box both times.
    for (const char* offset : {"", "-4"}) {
        Type(kRegOffset, offset);
        boxes.Expect("Offset is empty or Offset  < 0!", "Airbench", MsgIcon::None);
        Click(1391);
        boxes.Expect("Offset is empty or Offset  < 0!", "Airbench", MsgIcon::None);
        Click(1392);
    }
    Type(kRegOffset, "0x18");  // reads as 0 in the check and passes
    // With the offset accepted, the write goes on to its second check, the value. The read button
    // has no such check.
    Type(kRegValue, "-1");
    boxes.Expect("Value is empty or Value < 0!", "Airbench", MsgIcon::None);
    Click(1392);
    EXPECT_TRUE(Sent().empty());

    // Text that is no register number passes the page's check and is
    // refused by the library: nothing is sent, the read fails.
    Type(kRegOffset, "0;reboot");
    boxes.Expect("Read register failed!", "Error", MsgIcon::Error);
    Click(1391);
    // A valid value, so that the offset is the only thing left that can make this write fail. The
    // next case swaps the roles: a good offset with "1|2" as the value.
    Type(kRegValue, "1");
    boxes.Expect("Write register failed!", "Error", MsgIcon::Error);
    Click(1392);
    Type(kRegOffset, "c58");
    Type(kRegValue, "1|2");
    boxes.Expect("Write register failed!", "Error", MsgIcon::Error);
    Click(1392);
    EXPECT_TRUE(Sent().empty());
    // A refused write leaves the typed text in the edit.
    EXPECT_EQ(Text(kRegValue), "1|2");
}

TEST_F(RegisterPageTest, SynthesizerPathsOfThe5329B)
{
    ConnectPage(DeviceSetup{3, {15}, {}, "4T4R", 0, 0});
    // This chip offers a third register type. Choosing it refills the path list with two entries,
    // and the selected one becomes the first argument of read_syn.
    ASSERT_EQ(page->combo(kRegType)->count(), 3);
    Choose(kRegType, 2);
    EXPECT_TRUE(Enabled(kRegPath));
    EXPECT_EQ(page->combo(kRegPath)->count(), 2);
    EXPECT_EQ(page->combo(kRegPath)->itemText(1), QStringLiteral("1"));
    SetSelection(page->combo(kRegPath), 1);
    Type(kRegOffset, "8");
    SetRegister(0, "syn1:8", 0x12345);
    Click(1391);
    EXPECT_EQ(Text(kRegValue), "00012345");
    // Only the first line is compared; the fetch of the answer follows it.
    EXPECT_EQ(Sent().front(), "iwpriv wlan0 read_syn 1,8");
}

TEST_F(RegisterPageTest, MonitorRunsWhileTickedAndShowsThroughTheQueue)
{
    // Pauses of the page clock are counted; a short real pause keeps the
    // worker from flooding the queue.
    uiclock::SetClock(nullptr, [this](int ms) {
        // The hook serves each pause made through the page clock during this test, so a pause of
        // another length would fail here.
        EXPECT_EQ(ms, 50);
        ++pauses;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ConnectPage(DeviceSetup{16, {8}, {}, "2T2R", 0, 0});
    SetRegister(0, "reg:c58", 0x1a);

    // An empty offset: the box, and the box is cleared again.
    boxes.Expect("Offset is empty or Offset < 0!", "Airbench", MsgIcon::None);
    Click(kEnableMonitor);
    // The click has already ticked the box, so the handler must untick it when it refuses to
    // start; otherwise the box would claim a monitor that does not run.
    EXPECT_FALSE(Checked(kEnableMonitor));
    EXPECT_FALSE(page->m_hThrdReadReg.Running());

    Type(kMonOffset, "c58");
    Click(kEnableMonitor);
    EXPECT_TRUE(page->m_hThrdReadReg.Running());
    EXPECT_TRUE(WaitFor([&] { return Text(kMonValue) == "0000001a"; }));
    // The offset typed now is read at the next pass.
    SetRegister(0, "reg:c50", 0xbeef);
    // The offset is changed without restarting the monitor, which shows that the worker does not
    // keep the offset it started with.
    Type(kMonOffset, "c50");
    EXPECT_TRUE(WaitFor([&] { return Text(kMonValue) == "0000beef"; }));

    Click(kEnableMonitor);
    // Unticking only asks the worker to stop. It may still be in a pass or a pause, so its end is
    // awaited rather than expected at once.
    EXPECT_TRUE(WaitFor([&] { return !page->m_hThrdReadReg.Running(); }));
    EXPECT_GT(pauses, 0);
    // Ticked again: a new monitor, which the page's end stops before the
    // connection closes.
    Click(kEnableMonitor);
    EXPECT_TRUE(page->m_hThrdReadReg.Running());
    // Destroys the page while the monitor is running. The worker has to be joined before the
    // handle is closed, or it would read through a closed connection. The reset in TearDown then
    // finds nothing left to do.
    page.reset();
    EXPECT_EQ(g_hDUT.load(), nullptr);
}

TEST_F(RegisterPageTest, MonitorTypeAndPath)
{
    ConnectPage(DeviceSetup{16, {8}, {}, "2T2R", 0, 0});
    Choose(kMonType, 1);
    // The type and path chosen here are kept in theApp, not just in the lists. The path list is
    // usable for type 1 only, as with the register controls.
    EXPECT_EQ(theApp.m_monType, 1);
    EXPECT_TRUE(Enabled(kMonPath));
    Choose(kMonPath, 1);
    EXPECT_EQ(theApp.m_monPath, 1);
    Choose(kMonType, 0);
    EXPECT_FALSE(Enabled(kMonPath));
}

TEST_F(RegisterPageTest, CalibrationsDigAndTheirFailures)
{
    ConnectPage(DeviceSetup{19, {11}, {}, "3T3R", 0, 0});
    Click(kIQK);
    Click(kLCK);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 mp_iqc", "iwpriv wlan0 mp_lcc"}));
    page->Controls().Enable(kEnableDIG, true);
    Click(kEnableDIG);
    EXPECT_EQ(page->m_bDIG, 1);
    sim.Reply("iwpriv wlan0 mp_dig off", "ok", 1);
    boxes.Expect("Set mp_dig_enable=0 failed!", "Warning", MsgIcon::Error);
    Click(kEnableDIG);
    // The member changes only when the device accepts the command: "off" fails, so it stays 1.
    EXPECT_EQ(page->m_bDIG, 1);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 mp_dig on", "iwpriv wlan0 mp_dig off"}));

    // A device that cannot be reached.
    DUTContext* reachable = g_hDUT.exchange(OpenDUT("255.255.255.255"));
    boxes.Expect("IQK failed!", "Error", MsgIcon::Error);
    Click(kIQK);
    boxes.Expect("LCK failed!", "Error", MsgIcon::Error);
    Click(kLCK);
    // Puts the working handle back and closes the temporary one in a single step, so each handle
    // is closed once and the fixture finds its own connection again.
    CloseDUT(g_hDUT.exchange(reachable), 0);
}

TEST_F(RegisterPageTest, RfeTypeByChip)
{
    // Without a connection: the box only.
    page->Controls().Enable(kRFEType, true);
    boxes.Expect("Please Open the DUT first!!", "Airbench", MsgIcon::None);
    Choose(kRFEType, 0);

    ConnectPage(DeviceSetup{16, {8}, {}, "2T2R", 0, 0});
    ASSERT_EQ(page->combo(kRFEType)->currentText(), QStringLiteral("Type 2"));
    // The list index is not the type number: entry 0 is "Type 2" and sends rfe_type=2 with both
    // external flags. The settings go out while the interface is down, and mp_start follows once
    // it is up again.
    Choose(kRFEType, 0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"ifconfig wlan0 down", "iwpriv wlan0 set_mib rfe_type=2",
                                                "iwpriv wlan0 set_mib use_ext_pa=1",
                                                "iwpriv wlan0 set_mib use_ext_lna=1", "ifconfig wlan0 up",
                                                "iwpriv wlan0 mp_start"}));
    // A 5370A has no RFE type: nothing is sent.
    theApp.m_chipType[0] = 10;
    Choose(kRFEType, 0);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(RegisterPageTest, DiversityHandler)
{
    ConnectPage(DeviceSetup{16, {8}, {}, "2T2R", 0, 0});
    // Without diversity: the antenna only.
    Choose(kAntDiv, 0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 mp_ant_tx a"}));

    sim.WithModel([](dutsim::Model& m) { m.wlan[0].mibRf["Antdiv switch"] = "A1"; });
    page->m_bAntDiv = true;
    page->m_antDivType = 1;
    page->FillAntennaCombo();
    // Filling the list reads the diversity switch from the device, so those lines are dropped
    // before the handler's own are compared.
    sim.ClearCommands();
    // Entry 1 is "A2" and is sent as antdiv_select=2, the index plus one. The select line goes out
    // before the antenna and again ahead of the interface restart.
    Choose(kAntDiv, 1);
    const std::vector<std::string> lines = Sent();
    // An assertion, because the range of four lines taken below would run past the end of a
    // shorter list.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"iwpriv wlan0 set_mib antdiv_select=2", "iwpriv wlan0 mp_ant_tx a",
                                        "iwpriv wlan0 set_mib antdiv_select=2", "ifconfig wlan0 down"}));
    // Another antenna than the first: no diversity entry.
    SetSelection(page->combo(kAnt), 1);
    boxes.Expect("Not Diversity Antenna !!!", "Airbench", MsgIcon::None);
    Choose(kAntDiv, 0);
    EXPECT_TRUE(Lines("iwpriv wlan0 set_mib antdiv_select").empty());
}

TEST_F(RegisterPageTest, ChipCutVersion)
{
    ConnectPage(DeviceSetup{3, {4}, {}, "2T2R", 0, 1});
    SetRegister(0, "reg:f0", 0x3000);
    // The cut is taken from bits 12 to 15 of register f0: 0x3000 gives 3. The 5 in 0x5000 is not a
    // known cut and gives 0.
    EXPECT_EQ(page->GetChipCutVersion(), 3);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 read_reg dw,f0", "flash read"}));
    SetRegister(0, "reg:f0", 0x5000);
    EXPECT_EQ(page->GetChipCutVersion(), 0);
    sim.Reply("flash read", "error", 1);
    boxes.Expect("Read register failed!", "Error", MsgIcon::Error);
    // 0 also stands for a failed read, so a caller cannot tell it from an unknown cut by the
    // result; only the box differs. Chip type 8 returns 0 without reading at all.
    EXPECT_EQ(page->GetChipCutVersion(), 0);
    sim.ClearCommands();
    theApp.m_chipType[0] = 8;
    EXPECT_EQ(page->GetChipCutVersion(), 0);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(RegisterPageTest, EfuseTypeRadios)
{
    ConnectPage(DeviceSetup{1, {2}, {}, "2T2R", 0, 0});
    page->EnablePARadios(true);
    Click(1084);  // "3"
    // A preset shows decimal and hex together and locks the edits, while the members hold the
    // plain number, 170 and 175.
    EXPECT_EQ(Text(1089), "170(0xAA)");
    EXPECT_EQ(Text(1090), "175(0xAF)");
    EXPECT_TRUE(page->edit(1089)->isReadOnly());
    EXPECT_EQ(qobject_cast<QPlainTextEdit*>(page->control(1220))->toPlainText(),
              QStringLiteral("INTERNAL PA\n\n5G SP3-TR-Switch\n2.4G Co-MA"));
    EXPECT_EQ(page->m_efuseC9, 170);
    EXPECT_EQ(page->m_efuseCC, 175);
    EXPECT_TRUE(Checked(1084));
    // The page's data exchange keeps the preset's form and values.
    EXPECT_TRUE(page->UpdateData(true));
    page->UpdateData(false);
    EXPECT_EQ(Text(1089), "170(0xAA)");
    EXPECT_EQ(page->m_efuseCC, 175);

    Click(1083);  // "2"
    Click(1086);  // "Manual "
    // Manual clears the preset's values and unlocks the edits. Typed numbers reach the members
    // only at the next UpdateData(true).
    EXPECT_EQ(Text(1089), "0");
    EXPECT_EQ(Text(1090), "0");
    EXPECT_FALSE(page->edit(1090)->isReadOnly());
    EXPECT_TRUE(Checked(1086));
    EXPECT_FALSE(Checked(1083));
    Type(1089, "12");
    Type(1090, "200");
    EXPECT_TRUE(page->UpdateData(true));
    EXPECT_EQ(page->m_efuseC9, 12);
    EXPECT_EQ(page->m_efuseCC, 200);
    EXPECT_TRUE(Sent().empty());  // nothing goes to the device

    // The argument counts from 1, so n ticks radio 1081 + n and 1 means control 1082. 0 leaves the
    // whole group unticked.
    page->SelectPARadio(0);
    for (int id = 1082; id <= 1086; ++id)
        EXPECT_FALSE(Checked(id)) << id;
    page->SelectPARadio(1);
    EXPECT_TRUE(Checked(1082));
}

TEST_F(RegisterPageTest, SecondCrystalValue)
{
    page->Controls().Enable(kXCAP2, true);
    boxes.Expect("Please Open the DUT first!!", "Airbench", MsgIcon::None);
    Choose(kXCAP2, 0);

    ConnectPage(DeviceSetup{1, {2, 2}, {1, 0}, "2T2R", 0, 0});
    SetSelection(page->combo(kDev), 0);
    // Both lists form one value, the second counting sixteens: 5 in the first and 2 in the second
    // give 2 * 16 + 5 = 37.
    SetSelection(page->combo(kXCAP), 5);
    Choose(kXCAP2, 2);
    // Interface 0 whatever the device's interface number.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 mp_phypara xcap=37"}));
    sim.Reply("iwpriv wlan0 mp_phypara*", "ok", 1);
    boxes.Expect("Set XCAP failed!", "Error", MsgIcon::Error);
    Choose(kXCAP2, 3);
}

TEST_F(RegisterPageTest, PaTypeByChip)
{
    page->Controls().Enable(kPAType, true);
    boxes.Expect("Please Open the DUT first!!", "Airbench", MsgIcon::None);
    Choose(kPAType, 0);

    ConnectPage(DeviceSetup{16, {10}, {}, "1T1R", 0, 0});
    // The PA type list is filled for the device in m_acDev, so this is set before FillPATypeCombo.
    page->m_acDev = 0;
    page->FillPATypeCombo();
    sim.ClearCommands();
    Choose(kPAType, 1);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"ifconfig wlan0 down", "iwpriv wlan0 set_mib use_intpa5370A=1",
                                                "ifconfig wlan0 up", "iwpriv wlan0 mp_start"}));
    // Failing the first command of the sequence is enough to fail the whole change, and the box
    // names the chip family.
    sim.Reply("ifconfig wlan0 down", "ok", 1);
    boxes.Expect("Set 5370A/5342A PA TYPE failed!", "Error", MsgIcon::Error);
    Choose(kPAType, 2);
    // A 5306 takes the plain PA type.
    theApp.m_chipType[0] = 7;
    page->FillPATypeCombo();
    sim.ClearCommands();
    Choose(kPAType, 3);
    // Filtered to the pa_type line, since the interface restart puts other lines around it. Here
    // the list index is the value sent.
    EXPECT_EQ(Lines("iwpriv wlan0 set_mib pa_type"), std::vector<std::string>{"iwpriv wlan0 set_mib pa_type=3"});
    sim.Reply("ifconfig wlan0 down", "ok", 1);
    boxes.Expect("Set PA TYPE failed!", "Error", MsgIcon::Error);
    Choose(kPAType, 0);
}

TEST_F(RegisterPageTest, InitialGainByChipAndPaths)
{
    // Open enables the button before it connects.
    page->Controls().Enable(1471, true);
    boxes.Expect("Please Open the DUT first!!", "Airbench", MsgIcon::None);
    Click(1471);

    ConnectPage(DeviceSetup{3, {4}, {}, "2T2R", 0, 1});
    SetRegister(0, "reg:c50", 0x20);
    SetRegister(0, "reg:c58", 0x22);
    Click(1471);
    // One byte is read per path. The first path is at c50 on each chip tried here; the second is
    // at c58 for chip type 4 and at e50 for type 8.
    EXPECT_EQ(Lines("iwpriv wlan0 read_reg"),
              (std::vector<std::string>{"iwpriv wlan0 read_reg b,c50", "iwpriv wlan0 read_reg b,c58"}));
    EXPECT_EQ(Text(1039), "0x20");
    EXPECT_EQ(Text(1040), "0x22");
    sim.ClearCommands();
    theApp.m_chipType[0] = 8;
    Click(1471);
    EXPECT_EQ(Lines("iwpriv wlan0 read_reg"),
              (std::vector<std::string>{"iwpriv wlan0 read_reg b,c50", "iwpriv wlan0 read_reg b,e50"}));

    // Four paths: D, C, then B; a failure ends the reads, the earlier edits
    // keep what they got, the later ones their old text.
    theApp.m_chipType[0] = 14;
    sim.ClearCommands();
    page->edit(1042)->setText(QStringLiteral("old"));
    page->edit(1040)->setText(QStringLiteral("old"));
    // The replies are decimal and the edits show hex: 32 becomes "0x20" and 17 becomes "0x11". The
    // third answer fails the read at 1850, so edit 1042 is not written and edit 1040 is never
    // reached.
    FlashReads({"data:wlan0     read_reg:32", "data:wlan0     read_reg:17", "error"});
    boxes.Expect("Read reg 0x1850 failed!", "Error", MsgIcon::Error);
    Click(1471);
    EXPECT_EQ(Lines("iwpriv wlan0 read_reg"),
              (std::vector<std::string>{"iwpriv wlan0 read_reg b,c50", "iwpriv wlan0 read_reg b,1a50",
                                        "iwpriv wlan0 read_reg b,1850"}));
    EXPECT_EQ(Text(1039), "0x20");
    EXPECT_EQ(Text(1043), "0x11");
    EXPECT_EQ(Text(1042), "old");
    EXPECT_EQ(Text(1040), "old");
    theApp.m_chipType[0] = 4;
    FlashReads({"data:wlan0     read_reg:32", "error"});
    // With two paths the second read fails, and the box names that path's register.
    boxes.Expect("Read reg 0xc58 failed!", "Error", MsgIcon::Error);
    Click(1471);
}

TEST_F(RegisterPageTest, ScreenshotWithHardwareTxRegistersAndEfuseTypeInUse)
{
    ConnectPage(DeviceSetup{16, {8}, {}, "2T2R", 0, 0});
    SetRegister(0, "reg:c58", 0x1a);
    Click(kHardwareTx);
    Click(1478);
    Click(1479);
    Choose(kPattern, 10);
    Type(kRegOffset, "c58");
    Click(1391);
    Type(kMonOffset, "c50");
    page->EnablePARadios(true);
    Click(1084);
    // Stops the test before any picture is saved if the register read did not arrive, so a
    // screenshot cannot show an empty group as if it were in use.
    ASSERT_EQ(Text(kRegValue), "0000001a");
    page->resize(page->sizeHint());
    EXPECT_FALSE(it::gui::SaveScreenshot(*page, "airbench_general_hwtx_registers_efuse").empty());
    // The three groups on their own, at full size.
    EXPECT_FALSE(it::gui::SaveScreenshot(*page->control(1084)->parentWidget(), "airbench_efuse_type_group").empty());
    EXPECT_FALSE(it::gui::SaveScreenshot(*page->control(1391)->parentWidget(), "airbench_register_group").empty());
    EXPECT_FALSE(it::gui::SaveScreenshot(*page->control(1478)->parentWidget(), "airbench_hwtx_group").empty());
}

// The buttons Open enables before it connects: without a connection each
// shows the box and sends nothing.
TEST_F(RegisterPageTest, ButtonsEnabledBeforeAConnectionCallNoExport)
{
    // Offset and value are both valid, so the missing connection is the only reason left for the
    // read and write buttons to refuse.
    Type(kRegOffset, "c58");
    Type(kRegValue, "1");
    for (int id : {1066, 1391, 1392, 1471}) {
        page->Controls().Enable(id, true);
        boxes.Expect("Please Open the DUT first!!", "Airbench", MsgIcon::None);
        Click(id);
    }
    EXPECT_TRUE(sim.Commands().empty());
}

}  // namespace general_page_registers_test
