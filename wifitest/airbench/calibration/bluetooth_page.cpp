/*
 * Drives a Bluetooth test server with text commands over bt::Link and logs commands and replies.
 * Button handlers check the connection or the device, build a command and hand it to Exchange,
 * which tolerates silence, or to WaitedExchange, which reports it. m_bConnected, m_bDeviceEnabled
 * and m_nGeneration hold what earlier steps found and steer later ones. Calibration goes from
 * Start through value changes to Stop and Save, an order kept by enabling and disabling the
 * controls. The waits run inside the handlers, so the page takes no input meanwhile.
 */
#include "wifitest/airbench/calibration/bluetooth_page.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "wifitest/airbench/base/default_address.h"
#include "wifitest/airbench/base/message_sink.h"
#include "wifitest/airbench/base/ui_clock.h"
#include "wifitest/airbench/calibration/bluetooth_text.h"

using namespace btpage;

namespace {

using K = ControlKind;

// Row of kEquipment that selects the analyzer path; the other row takes the `else` branches.
constexpr int kSpectrumAnalyzer = 0;

// Each row's value is its position: two texts get 0 and 1.
std::vector<ComboRow> Rows(const std::vector<std::string>& texts)
{
    std::vector<ComboRow> rows;
    int i = 0;
    for (const std::string& t : texts)
        rows.push_back({t, i++});
    return rows;
}

}  // namespace

// BuildControls creates the controls in this order, so moving a row moves the control on the page.
// Except for the log, a row's group must be a key of `titles` there, because titles.at throws on
// an unknown one.
const std::vector<ControlSpec>& CBluetoothPage::ControlTable()
{
    static const std::vector<ControlSpec> table = {
        {kConnect, K::Button, "Connect Server:", "server"},
        {kAddress, K::Edit, "", "server"},
        {kDisconnect, K::Button, "Disconnect Server", "server"},
        {kEnable, K::Button, "Enable", "device"},
        {kDisable, K::Button, "Disable", "device"},
        {kDeviceName, K::Combo, "", "device"},
        {kSetParam, K::Button, "bt_mp_SetParam", "free"},
        {kSetParamText, K::Edit, "", "free"},
        {kGetParam, K::Button, "bt_mp_GetParam", "free"},
        {kGetParamText, K::Edit, "", "free"},
        {kExec, K::Button, "bt_mp_Exec", "free"},
        {kExecText, K::Edit, "", "free"},
        {kReport, K::Button, "bt_mp_Report", "free"},
        {kReportText, K::Edit, "", "free"},
        {kHciCmd, K::Button, "bt_mp_HciCmd", "free"},
        {kHciCmdText, K::Edit, "", "free"},
        {kRegRW, K::Button, "bt_mp_RegRW", "free"},
        {kRegRWText, K::Edit, "", "free"},
        {kLog, K::ReadOnlyEdit, "command result", "log"},
        {kSaveBtAddr, K::Button, "Save bt_addr", "config"},
        {kBtAddress, K::Edit, "", "config"},
        {kDefaultCfg, K::Button, "Default BT HW Setting", "config"},
        {kGetBtAddr, K::Button, "get bt_addr", "config"},
        {kGetTxPwrIdx, K::Button, "get bt_txpwr_idx", "config"},
        {kEquipment, K::Combo, "Test Equipment", "calibration"},
        {kStart, K::Button, "Start", "calibration"},
        {kStop, K::Button, "Stop", "calibration"},
        {kSave, K::Button, "Save", "calibration"},
        {kCrystalCap, K::Combo, "Crystal Cap", "calibration"},
        {kTxPwrIndex, K::Combo, "Txpwr Index", "calibration"},
        {kTxDac, K::Combo, "Tx Dac", "calibration"},
    };
    return table;
}

CBluetoothPage::CBluetoothPage(QWidget* parent) : CCalibrationPage(kDialogId, QStringLiteral("Bluetooth"), parent)
{
    setObjectName(QStringLiteral("BluetoothPage"));
    // ConnectHandlers finds its widgets through m_controls, so they must be registered first.
    BuildControls();
    ConnectHandlers();
}

CBluetoothPage::~CBluetoothPage()
{
    // The page's window goes: an open connection is closed with it.
    if (m_bConnected)
        m_link.Close();
}

// Lays out the table in one pass. A group's box is added to the left column when its first control
// appears, and the log takes the right side.
void CBluetoothPage::BuildControls()
{
    auto* outer = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    outer->addLayout(left);
    std::map<std::string, QGridLayout*> groups;
    std::map<std::string, int> columns;
    const std::map<std::string, const char*> titles = {{"server", "Server"},           {"device", "Device"},
                                                       {"free", "Commands"},          {"config", "BT Configuration"},
                                                       {"calibration", "Calibration"}};
    for (const ControlSpec& s : ControlTable()) {
        QWidget* w = nullptr;
        const QString text = QString::fromUtf8(s.text);
        // The log is built apart: the switch below would make it a one-line edit and put it in the
        // left column.
        if (s.id == kLog) {
            m_logView = new QPlainTextEdit;
            m_logView->setReadOnly(true);
            m_logView->setMinimumSize(420, 360);
            auto* box = new QGroupBox(text);
            auto* layout = new QVBoxLayout(box);
            layout->addWidget(m_logView);
            outer->addWidget(box, 1);
            m_controls.Add(s.id, m_logView);
            continue;
        }
        switch (s.kind) {
        case K::Button: w = new QPushButton(text); break;
        case K::Combo: w = new QComboBox; break;
        default: w = new QLineEdit; break;
        }
        w->setObjectName(QStringLiteral("ctl%1").arg(s.id));
        m_controls.Add(s.id, w);
        // Both are references into the maps, so creating the grid and advancing the column are
        // remembered for the group's next control.
        QGridLayout*& grid = groups[s.group];
        int& column = columns[s.group];
        if (grid == nullptr) {
            auto* box = new QGroupBox(QString::fromUtf8(titles.at(s.group)));
            grid = new QGridLayout(box);
            left->addWidget(box);
        }
        // A button starts a row, unless it belongs beside the one before;
        // an edit or an unlabelled list goes beside what starts its row; a
        // labelled list has a row of its own.
        const bool beside = s.id == kDisable || s.id == kStop || s.id == kSave || s.id == kGetTxPwrIdx;
        const bool labelled = s.kind == K::Combo && *s.text != '\0';
        int row = std::max(grid->rowCount() - 1, 0);
        // In the server box kConnect takes row 0, column 0, kAddress goes beside it in column 1,
        // and kDisconnect opens row 1. The count test keeps the first control in row 0, as an
        // empty grid can already report a row.
        if (grid->count() == 0 || labelled || (s.kind == K::Button && !beside)) {
            row = grid->count() == 0 ? 0 : grid->rowCount();
            column = 0;
        }
        if (labelled)
            grid->addWidget(new QLabel(text), row, column++);
        grid->addWidget(w, row, column++);
    }
    left->addStretch(1);
    // Editable, so a device name outside the list can be typed; OnEnableDevice sends the current
    // text.
    static_cast<QComboBox*>(control(kDeviceName))->setEditable(true);
}

void CBluetoothPage::ConnectHandlers()
{
    const std::pair<int, void (CBluetoothPage::*)()> buttons[] = {
        {kConnect, &CBluetoothPage::OnConnect},      {kEnable, &CBluetoothPage::OnEnableDevice},
        {kDisable, &CBluetoothPage::OnDisableDevice}, {kDisconnect, &CBluetoothPage::OnDisconnect},
        {kSetParam, &CBluetoothPage::OnSetParam},         {kGetParam, &CBluetoothPage::OnGetParam},
        {kExec, &CBluetoothPage::OnExec},             {kReport, &CBluetoothPage::OnReport},
        {kHciCmd, &CBluetoothPage::OnHciCmd},           {kRegRW, &CBluetoothPage::OnRegRW},
        {kSaveBtAddr, &CBluetoothPage::OnSaveBtAddr},       {kDefaultCfg, &CBluetoothPage::OnDefaultCfg},
        {kStart, &CBluetoothPage::OnCalStart},       {kStop, &CBluetoothPage::OnCalStop},
        {kSave, &CBluetoothPage::OnCalSave},         {kGetBtAddr, &CBluetoothPage::OnGetBtAddr},
        {kGetTxPwrIdx, &CBluetoothPage::OnGetTxPwrIdx},
    };
    for (const auto& [id, handler] : buttons)
        connect(m_controls.button(id), &QAbstractButton::clicked, this, handler);
    // activated fires only when the user picks an entry, so filling a list or setting its index
    // from code sends no command.
    connect(combo(kCrystalCap), &QComboBox::activated, this, &CBluetoothPage::OnSelchangeCrystalCap);
    connect(combo(kTxPwrIndex), &QComboBox::activated, this, &CBluetoothPage::OnSelchangeTxPwrIndex);
    connect(combo(kTxDac), &QComboBox::activated, this, &CBluetoothPage::OnSelchangeTxDac);
}

bool CBluetoothPage::OnInitDialog()
{
    edit(kAddress)->setText(QString::fromUtf8(kDefaultDeviceAddress));
    FillCombo(combo(kDeviceName), Rows({"uart:/dev/ttyS1", "uart:/dev/ttyS0", "uart5:/dev/ttyS0", "uart4:/dev/ttyS0",
                                        "usb:/dev/tnd_btusb"}));
    SetSelection(combo(kDeviceName), 0);
    FillCombo(combo(kCrystalCap), Rows(bt::CrystalChoices()));
    // findText gives -1 for a text that is absent, which leaves the list without a selection.
    combo(kCrystalCap)->setCurrentIndex(combo(kCrystalCap)->findText(QStringLiteral("0x20")));
    FillCombo(combo(kEquipment), Rows({"spectrum analyzer", "MT8852B"}));
    SetSelection(combo(kEquipment), 0);
    // Off until a handler gives them a use: OnCalStart enables the value lists and Stop, OnCalStop
    // enables Save, and OnEnableDevice enables kGetTxPwrIdx for generation 8.
    for (int id : {kCrystalCap, kTxPwrIndex, kTxDac, kStop, kSave, kGetTxPwrIdx})
        m_controls.Enable(id, false);
    return true;
}

// ---- Exchanges and log ----

void CBluetoothPage::AppendLog(const std::string& text)
{
    // The line end goes before each entry, so m_log begins with one while the view does not.
    m_log += "\r\n" + text;
    m_logView->appendPlainText(QString::fromStdString(text));
    m_logView->verticalScrollBar()->setValue(m_logView->verticalScrollBar()->maximum());
}

void CBluetoothPage::Box(const std::string& text)
{
    AppMessages().Show(text, kAppCaption, MsgIcon::None);
}

// Logs a command only once the link has accepted it. False means that nothing was logged and a box
// has already told the user why, so callers add no box of their own.
bool CBluetoothPage::SendLogged(const std::string& command)
{
    // The server takes lines up to its limit; a longer one is refused here
    // whole rather than cut.
    const size_t limit = bt::CommandLimit(command);
    // A command of exactly `limit` characters still passes.
    if (command.size() > limit) {
        Box(fmt::format("command is too long: at most {} characters!", limit));
        return false;
    }
    if (!m_link.Send(command)) {
        Box("Select failed!");
        return false;
    }
    AppendLog(command);
    return true;
}

// Gives nullopt only when sending fails. Silence within kReplyWait or a failed link gives an empty
// string, which is logged too, so a caller that needs content has to look for it.
std::optional<std::string> CBluetoothPage::Exchange(const std::string& command, int pauseMs)
{
    if (!SendLogged(command))
        return std::nullopt;
    // Receive runs once, so this pause gives a reply that comes in pieces time to gather. Replies
    // are matched to commands by order alone.
    uiclock::Sleep(pauseMs);
    std::string reply;
    if (m_link.WaitReadable(kReplyWait) == bt::Link::Wait::Ready)
        reply = m_link.Receive(bt::kReplyMax);
    AppendLog(reply);
    return reply;
}

// For commands whose silence is an error: a timeout shows `timeoutText`, a failed link a fixed
// text, and both give nullopt. A returned reply may still report a failure in words, which is left
// to the caller.
std::optional<std::string> CBluetoothPage::WaitedExchange(const std::string& command, int timeoutMs, int pauseMs,
                                                          const char* timeoutText)
{
    if (!SendLogged(command))
        return std::nullopt;
    switch (m_link.WaitReadable(timeoutMs)) {
    case bt::Link::Wait::Failed:
        Box("Select failed!");
        return std::nullopt;
    case bt::Link::Wait::TimedOut:
        Box(timeoutText);
        return std::nullopt;
    case bt::Link::Wait::Ready:
        break;
    }
    // Unlike in Exchange, the pause follows the wait, so it is spent only when a reply has begun.
    uiclock::Sleep(pauseMs);
    const std::string reply = m_link.Receive(bt::kReplyMax);
    AppendLog(reply);
    return reply;
}

bool CBluetoothPage::NeedConnected()
{
    // The flag follows the user's Connect and Disconnect, not the socket, so a link that dropped
    // by itself can pass here; the send then reports it.
    if (!m_bConnected)
        Box("connection is not established!");
    return m_bConnected;
}

bool CBluetoothPage::NeedEnabled()
{
    // The connection is tested first, so the user gets one box and it names the earlier obstacle.
    if (!NeedConnected())
        return false;
    if (!m_bDeviceEnabled)
        Box("please enable a device first!");
    return m_bDeviceEnabled;
}

// ---- Connection and device ----

void CBluetoothPage::OnConnect()
{
    if (!m_link.Connect(edit(kAddress)->text().toStdString(), bt::kServerPort, kConnectWait)) {
        // Connect reports only true or false, so the number shown is the same for a bad address, a
        // refusal and a timeout.
        Box(fmt::format("connect server failed: {}", -1));
        return;
    }
    m_bConnected = true;
    // Off while connected, because Link::Connect would begin by dropping the open connection.
    m_controls.Enable(kConnect, false);
    AppendLog("connect to server successfully!");
}

void CBluetoothPage::OnDisconnect()
{
    if (!m_bConnected)
        return;
    m_bConnected = false;
    m_link.Close();
    m_controls.Enable(kConnect, true);
    AppendLog("disconnected!");
    if (m_nGeneration == 8)
        m_controls.Enable(kGetTxPwrIdx, false);
}

void CBluetoothPage::OnEnableDevice()
{
    if (!NeedConnected())
        return;
    const auto reply = WaitedExchange("enable " + combo(kDeviceName)->currentText().toStdString(), 10000,
                                      kPlainPause, "please check device name!");
    if (!reply)
        return;
    // The server reports failure in words, so a reply has to be searched even though the exchange
    // succeeded.
    if (reply->find("Failed") != std::string::npos) {
        Box("enable device failed, please retry!");
        return;
    }
    m_bDeviceEnabled = true;
    // A report without a generation keeps the earlier m_nGeneration, which later decides what
    // OnCalStart tunes and OnCalSave stores.
    if (const auto report = Exchange("bt_mp_Report 9", 1500))
        if (const std::optional<int> generation = bt::Generation(*report))
            m_nGeneration = *generation;
    if (m_nGeneration == 8)
        m_controls.Enable(kGetTxPwrIdx, true);
}

void CBluetoothPage::OnDisableDevice()
{
    if (!NeedConnected())
        return;
    const auto reply = WaitedExchange("disable", 5000, kPlainPause, "please check device name!");
    if (!reply)
        return;
    if (reply->find("Failed") != std::string::npos) {
        Box("disable device failed, please retry!");
        return;
    }
    // Reached only after a reply without "Failed"; on a timeout the device still counts as
    // enabled.
    m_bDeviceEnabled = false;
    if (m_nGeneration == 8)
        m_controls.Enable(kGetTxPwrIdx, false);
}

// ---- Free and configuration commands ----

void CBluetoothPage::FreeCommand(int editId, const char* word, bool aloneWhenEmpty, bool waited)
{
    // Free commands need an enabled device; the configuration commands below need only the
    // connection.
    if (!NeedEnabled())
        return;
    const std::string command = bt::FreeCommand(word, edit(editId)->text().toStdString(), aloneWhenEmpty);
    // Only OnExec asks for this: up to 5 s for a reply, 1.8 s more before it is read, and a box on
    // silence.
    if (waited)
        WaitedExchange(command, 5000, 1800, "time out!");
    else
        Exchange(command);
}

void CBluetoothPage::OnSetParam()
{
    FreeCommand(kSetParamText, "bt_mp_SetParam", false, false);
}

void CBluetoothPage::OnGetParam()
{
    FreeCommand(kGetParamText, "bt_mp_GetParam", false, false);
}

void CBluetoothPage::OnExec()
{
    FreeCommand(kExecText, "bt_mp_Exec", false, true);
}

void CBluetoothPage::OnReport()
{
    FreeCommand(kReportText, "bt_mp_Report", false, false);
}

void CBluetoothPage::OnHciCmd()
{
    FreeCommand(kHciCmdText, "bt_mp_HciCmd", true, false);
}

void CBluetoothPage::OnRegRW()
{
    FreeCommand(kRegRWText, "bt_mp_RegRW", true, false);
}

void CBluetoothPage::OnSaveBtAddr()
{
    // The address goes out as typed, bounded only by the length limit in SendLogged.
    if (NeedConnected())
        Exchange("bt_mp_save_cfg bt_addr " + edit(kBtAddress)->text().toStdString());
}

void CBluetoothPage::ConfigQuery(const char* command)
{
    // Waits up to 15 s. The answer appears in the log alone; no control is filled from it.
    if (NeedConnected())
        WaitedExchange(command, 15000, kPlainPause, "Select time out!");
}

void CBluetoothPage::OnDefaultCfg()
{
    ConfigQuery("bt_mp_Default_cfg");
}

void CBluetoothPage::OnGetBtAddr()
{
    ConfigQuery("bt_mp_get_cfg bt_addr");
}

void CBluetoothPage::OnGetTxPwrIdx()
{
    ConfigQuery("bt_mp_get_cfg bt_txpwr_idx");
}

// ---- Calibration ----

void CBluetoothPage::ReadPowerIndexes()
{
    // A failed exchange counts as an empty reply, and a missing field empties its string, so no
    // index from an earlier run survives.
    const std::string reply = Exchange("bt_mp_Report 17").value_or("");
    m_sMaxPowerIndex = bt::Field(reply, 3).value_or("");
    m_sCurPowerIndex = bt::Field(reply, 4).value_or("");
}

void CBluetoothPage::FillPowerIndexes()
{
    // The choices derive from the maximum, so ReadPowerIndexes must have run. A current index that
    // is not among them leaves nothing selected.
    FillCombo(combo(kTxPwrIndex), Rows(bt::PowerIndexChoices(m_sMaxPowerIndex)));
    combo(kTxPwrIndex)->setCurrentIndex(combo(kTxPwrIndex)->findText(QString::fromStdString(m_sCurPowerIndex)));
}

void CBluetoothPage::StartGeneration3()
{
    // Runs for each generation other than 8, whatever the name says. Each SetParam is followed by
    // the Exec that applies it, in the pairs the selection handlers also send: 14 with 10 for the
    // crystal cap, 8 with 9 for the Tx DAC.
    Exchange("bt_mp_SetParam 14,0x20");
    Exchange("bt_mp_Exec 10", 300);
    FillCombo(combo(kTxDac), Rows(bt::TxDacChoices()));
    SetSelection(combo(kTxDac), 0);
    Exchange("bt_mp_SetParam 8,0x0B");
    Exchange("bt_mp_Exec 9", 300);
}

void CBluetoothPage::OnCalStart()
{
    if (!NeedEnabled())
        return;
    // Stays off until OnCalSave, so a second run cannot begin before this one has been stopped and
    // saved.
    m_controls.Enable(kStart, false);
    // Kept for the whole run: ApplyCalibrationValue and OnCalStop follow this choice even if the
    // list is changed meanwhile.
    m_nTestEquipment = combo(kEquipment)->currentIndex();
    if (m_nTestEquipment == kSpectrumAnalyzer) {
        Exchange("bt_mp_Exec 38");
        // Needed for both generation branches here, since AnalyzerSetup takes the current index.
        // Without the analyzer only generation 8 reads the indexes.
        ReadPowerIndexes();
        if (m_nGeneration == 8) {
            FillPowerIndexes();
            Exchange("bt_mp_SetParam 7," + m_sCurPowerIndex);
            Exchange("bt_mp_Exec 7");
            Exchange(bt::AnalyzerSetup(m_sCurPowerIndex));
            // Generation 8 tunes the power index alone; the other branch tunes the crystal cap and
            // the Tx DAC. OnCalSave makes the same split.
            m_controls.Enable(kTxPwrIndex, true);
        } else {
            StartGeneration3();
            Exchange(bt::AnalyzerSetup(m_sCurPowerIndex));
            m_controls.Enable(kCrystalCap, true);
            m_controls.Enable(kTxDac, true);
        }
        // Sent last, once the analyzer setup is in place; ApplyCalibrationValue repeats that order
        // after each change.
        Exchange("bt_mp_Exec 15");
    } else {
        Exchange("bt_mp_Exec 1", 1800);
        if (m_nGeneration == 8) {
            Exchange("bt_mp_Exec 38");
            ReadPowerIndexes();
            FillPowerIndexes();
            Exchange("bt_mp_SetParam 7," + m_sCurPowerIndex);
            Exchange("bt_mp_Exec 7");
            m_controls.Enable(kTxPwrIndex, true);
        } else {
            StartGeneration3();
            m_controls.Enable(kCrystalCap, true);
            m_controls.Enable(kTxDac, true);
        }
    }
    // Enabled whatever the replies were, so a run with silent steps can still be ended.
    m_controls.Enable(kStop, true);
}

void CBluetoothPage::ApplyCalibrationValue(const std::string& parameter, const std::string& apply, int applyPause,
                                           const std::string& analyzerIndex)
{
    if (!NeedConnected())
        return;
    // With the analyzer, picking crystal cap 0x20 sends Exec 17, SetParam 14,0x20, Exec 10, the
    // analyzer setup and Exec 15. With the other equipment only the middle pair, SetParam and Exec
    // 10, is sent, and `analyzerIndex` is ignored.
    const bool analyzer = m_nTestEquipment == kSpectrumAnalyzer;
    if (analyzer)
        Exchange("bt_mp_Exec 17");
    Exchange(parameter);
    Exchange(apply, applyPause);
    if (analyzer) {
        Exchange(bt::AnalyzerSetup(analyzerIndex));
        Exchange("bt_mp_Exec 15");
    }
}

void CBluetoothPage::OnSelchangeCrystalCap()
{
    const std::string v = combo(kCrystalCap)->currentText().toStdString();
    // The crystal cap does not change the power index, so the analyzer is set up again with the
    // one read at the start.
    ApplyCalibrationValue("bt_mp_SetParam 14," + v, "bt_mp_Exec 10", 300, m_sCurPowerIndex);
}

void CBluetoothPage::OnSelchangeTxPwrIndex()
{
    const std::string v = combo(kTxPwrIndex)->currentText().toStdString();
    // Here the picked index is itself the analyzer's index; m_sCurPowerIndex keeps the value read
    // at the start.
    ApplyCalibrationValue("bt_mp_SetParam 7," + v, "bt_mp_Exec 7", kPlainPause, v);
}

void CBluetoothPage::OnSelchangeTxDac()
{
    const std::string v = combo(kTxDac)->currentText().toStdString();
    ApplyCalibrationValue("bt_mp_SetParam 8," + v, "bt_mp_Exec 9", 300, m_sCurPowerIndex);
}

void CBluetoothPage::OnCalStop()
{
    if (!NeedConnected())
        return;
    // The lists are disabled but keep their selection, which OnCalSave reads later.
    for (int id : {kCrystalCap, kTxPwrIndex, kTxDac, kStop})
        m_controls.Enable(id, false);
    // Sent before the final Exec 0, and only for a run that began with the analyzer.
    if (m_nTestEquipment == kSpectrumAnalyzer)
        Exchange("bt_mp_Exec 17");
    // A reply within 5 s enables Save; its text is not examined.
    if (WaitedExchange("bt_mp_Exec 0", 5000, 1800, "time out!"))
        m_controls.Enable(kSave, true);
}

void CBluetoothPage::OnCalSave()
{
    if (!NeedConnected())
        return;
    m_controls.Enable(kSave, false);
    if (m_nGeneration == 8) {
        // Only an index the server offered is stored.
        if (const auto save = bt::SaveTxPowerIndex(m_sMaxPowerIndex, combo(kTxPwrIndex)->currentText().toStdString()))
            Exchange(*save);
    } else {
        // Each setting has its own command, and the second goes out only after the first exchange
        // has ended.
        Exchange("bt_mp_save_cfg bt_cap_val " + combo(kCrystalCap)->currentText().toStdString());
        Exchange("bt_mp_save_cfg bt_txdac_val " + combo(kTxDac)->currentText().toStdString());
    }
    m_controls.Enable(kStart, true);
    // Back to the value StartGeneration3 sends, so the list agrees with the device when the next
    // run starts.
    combo(kCrystalCap)->setCurrentIndex(combo(kCrystalCap)->findText(QStringLiteral("0x20")));
}
