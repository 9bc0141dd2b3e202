// What every Airbench widget test shares: a message sink that answers the
// boxes a test expects and fails on any other, a file chooser that answers
// the dialogs a test expects and fails on any other, the program's shared
// state put back to how start-up leaves it, and a connection to the
// simulated device as Open leaves it ("connected page").
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/dut/dut_sim.h"
#include "support/test_support.h"
#include "wifitest/airbench/base/file_chooser.h"
#include "wifitest/airbench/base/message_sink.h"
#include "wifitest/airbenchapi/airbenchapi.h"

class CCalibrationPage;
class CGeneralPage;
class CGeneralPageState;

namespace airbench::testing {

struct Box {
    std::string text;
    std::string caption;
    MsgIcon icon;
    MsgButtons buttons;
};

class ScriptedMessageSink : public MessageSink {
public:
    ScriptedMessageSink();
    ~ScriptedMessageSink() override;
    // The next box must be this one; it is answered with `answer`.
    void Expect(const std::string& text, const std::string& caption, MsgIcon icon,
                MsgButtons buttons = MsgButtons::Ok, MsgAnswer answer = MsgAnswer::Ok);
    MsgAnswer Show(const std::string& text, const std::string& caption, MsgIcon icon, MsgButtons buttons) override;
    const std::vector<Box>& Shown() const { return m_shown; }
    // Fails for every expected box that has not come.
    void VerifyAllShown();
    // Called with every box as it is shown (the test looks at the page
    // while the box is up).
    std::function<void(const Box&)> onShow;

private:
    struct Expected {
        Box box;
        MsgAnswer answer;
    };
    std::deque<Expected> m_expected;
    std::vector<Box> m_shown;
};

// Installed for its lifetime as the program's file chooser: each dialog
// takes the next scripted answer (a file, or a cancel); a dialog nobody
// scripted fails the test and is cancelled.
class ScriptedFileChooser : public FileChooser {
public:
    struct Dialog {
        std::filesystem::path initialFolder;
        std::string filter;
        bool save = false;        // a dialog for a file to write
        std::string initialName;  // save dialogs: the name filled in
        std::string defaultSuffix;
    };
    ScriptedFileChooser();
    ~ScriptedFileChooser() override;
    void Choose(const std::filesystem::path& file);
    void Cancel();
    std::optional<std::filesystem::path> OpenFile(const std::filesystem::path& initialFolder,
                                                  const std::string& filter) override;
    std::optional<std::filesystem::path> SaveFile(const std::filesystem::path& initialFolder,
                                                  const std::string& initialName, const std::string& defaultSuffix,
                                                  const std::string& filter) override;
    const std::vector<Dialog>& Shown() const { return m_shown; }
    // Fails for every scripted answer no dialog took.
    void VerifyAllShown();

private:
    std::optional<std::filesystem::path> Answer(const Dialog& dialog);
    std::deque<std::optional<std::filesystem::path>> m_answers;
    std::vector<Dialog> m_shown;
};

// The device a connected test talks to, as Open would find it.
struct DeviceSetup {
    int board = 0;                 // IC Type selection (board configuration)
    std::vector<int> chips = {0};  // chip type of each WLAN slot, in probe order
    std::vector<int> interfaces;   // "wlan" number of each slot; empty: 0, 1, 2
    std::string rfType = "2T2R";   // MIMO_TR_hw_support of the interfaces
    int mpVersion = 0;             // the driver's test-mode version
    int band = -1;                 // Phy Band selection; -1: slot 0's 2.4 GHz flag
};

class AirbenchGuiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Opens the simulator and makes it the page's connection (after the page
    // exists: the page starts unconnected). Nothing else is set.
    DUTContext* Connect();
    // The connection as Open leaves it: the simulator models the chips (chip
    // name, RF type, test-mode version of each interface); g_hDUT,
    // g_wlanIf, g_wlanCount; the application's board, MAC/PHY mode and
    // per-WLAN tables; with `state`, its m_bMultiWlan and device settings.
    DUTContext* ConnectDevice(const DeviceSetup& setup, CGeneralPageState* state = nullptr);
    // ConnectDevice, then the General page (after OnInitDialog) as Open
    // leaves it: IC Type, MAC/PHY, Dev and Phy Band selected and locked as
    // for the board, the RF type applied, the connection's buttons enabled,
    // the Power Index and power-by-rate lists for the chip, and the band,
    // channel, rate, antenna (its first entry chosen), XCAP, path and
    // register lists filled, the path labels shown. Sends only the
    // test-mode version query; the simulator's command log is cleared.
    DUTContext* ConnectPage(CGeneralPage& page, const DeviceSetup& setup);
    // ConnectDevice for a calibration page: `state` stands for the General
    // page (its two-WLAN flag), the router-board flag is set for the board
    // as the General page sets it, and the page gets the handle the sheet
    // copies in. The simulator's command log is cleared.
    DUTContext* ConnectCalibrationPage(CCalibrationPage& page, const DeviceSetup& setup, CGeneralPageState& state);
    // A file `name` with `text` in the test's own folder.
    std::filesystem::path WriteFile(const std::string& name, const std::string& text);

    dutsim::DutSim sim;
    ScriptedMessageSink boxes;
    ScriptedFileChooser files;
    it::TempDir folder;
};

// A General page after OnInitDialog, unconnected until the test connects it
// (ConnectPage(setup) for the page as Open leaves it), and what its tests do
// with it.
class GeneralPageFixture : public AirbenchGuiTest {
protected:
    void SetUp() override;
    void TearDown() override;  // the page goes first: it closes a connection left open
    DUTContext* ConnectPage(const DeviceSetup& setup) { return AirbenchGuiTest::ConnectPage(*page, setup); }
    // The user clicks a button or check box (nothing happens while it is disabled).
    void Click(int id);
    // The user picks entry `index` of a list.
    void Choose(int id, int index);
    // Selects the entry whose item data is `data` (as the program would).
    void SelectData(int id, int data);
    std::string Text(int id) const;
    int Selected(int id) const;
    // The simulator's command lines that start with `prefix`.
    std::vector<std::string> Lines(const std::string& prefix) const;
    // The simulator's command lines since the last call (then forgotten).
    std::vector<std::string> Sent();
    // The user types `text` into edit `id`.
    void Type(int id, const std::string& text);
    bool Enabled(int id) const;
    bool Checked(int id) const;
    // Register `key` ("reg:c58", "rf1:8") of the simulated interface wlan`n`.
    void SetRegister(int n, const std::string& key, uint32_t value);
    // Flash setting "HW_WLAN0_" + key of the simulated device.
    void Flash(const std::string& key, const std::string& value);
    // Runs the user-interface thread's queue (a worker's changes) until
    // `done` holds or about 10 s passed; what `done` says then.
    bool Until(const std::function<bool()>& done);

    std::unique_ptr<CGeneralPage> page;
};

}  // namespace airbench::testing
