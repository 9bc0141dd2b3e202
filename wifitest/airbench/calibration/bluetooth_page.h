// The Bluetooth test page (dialog 138): a TCP client of the device's
// Bluetooth test server. It connects, enables a controller by its device
// name, sends the server's text commands (typed or built by the calibration
// sequences), logs every command and reply, and runs the crystal, transmit
// power and transmit DAC calibration with a spectrum analyzer or an MT8852B
// tester. The sheet builds it but never shows it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "wifitest/airbench/base/controls.h"
#include "wifitest/airbench/calibration/bluetooth_link.h"
#include "wifitest/airbench/calibration/calibration_page.h"

class QPlainTextEdit;

// Controls of dialog 138 that the page addresses by id.
namespace btpage {
inline constexpr int kConnect = 1041;
inline constexpr int kAddress = 1062;
inline constexpr int kDisconnect = 1529;
inline constexpr int kEnable = 1238;
inline constexpr int kDisable = 1539;
inline constexpr int kDeviceName = 1111;
inline constexpr int kSetParam = 1534;
inline constexpr int kGetParam = 1541;
inline constexpr int kExec = 1542;
inline constexpr int kReport = 1543;
inline constexpr int kHciCmd = 1544;
inline constexpr int kRegRW = 1545;
// The edits of the free commands, in the order of their buttons above.
inline constexpr int kSetParamText = 1546;
inline constexpr int kGetParamText = 1547;
inline constexpr int kExecText = 1548;
inline constexpr int kReportText = 1549;
inline constexpr int kHciCmdText = 1550;
inline constexpr int kRegRWText = 1551;
inline constexpr int kLog = 1540;
inline constexpr int kSaveBtAddr = 1552;
inline constexpr int kBtAddress = 1492;
inline constexpr int kDefaultCfg = 1564;
inline constexpr int kGetBtAddr = 1571;
inline constexpr int kGetTxPwrIdx = 1570;
inline constexpr int kEquipment = 1569;
inline constexpr int kStart = 1568;
inline constexpr int kStop = 1565;
inline constexpr int kSave = 1566;
inline constexpr int kCrystalCap = 1470;
inline constexpr int kTxPwrIndex = 1481;
inline constexpr int kTxDac = 1567;
}  // namespace btpage

class CBluetoothPage : public CCalibrationPage {
    Q_OBJECT
public:
    explicit CBluetoothPage(QWidget* parent = nullptr);
    ~CBluetoothPage() override;

    static constexpr int kDialogId = 138;
    // Time-outs and pauses of the exchanges, in milliseconds.
    static constexpr int kPlainPause = 250;
    // A plain exchange waits this long past its pause for a reply that has
    // not come; a server that stays silent leaves an empty log line.
    static constexpr int kReplyWait = 5000;
    static constexpr int kConnectWait = 5000;

    static const std::vector<ControlSpec>& ControlTable();

    bool OnInitDialog() override;

    void OnConnect();
    void OnDisconnect();
    void OnEnableDevice();
    void OnDisableDevice();
    void OnSetParam();
    void OnGetParam();
    void OnExec();
    void OnReport();
    void OnHciCmd();
    void OnRegRW();
    void OnSaveBtAddr();
    void OnDefaultCfg();
    void OnGetBtAddr();
    void OnGetTxPwrIdx();
    void OnCalStart();
    void OnCalStop();
    void OnCalSave();
    void OnSelchangeCrystalCap();
    void OnSelchangeTxPwrIndex();
    void OnSelchangeTxDac();

    // The log as written: every entry a "\r\n" and its text.
    const std::string& Log() const { return m_log; }

    bool m_bConnected = false;
    bool m_bDeviceEnabled = false;
    int m_nGeneration = 8;
    int m_nTestEquipment = 0;  // 0 spectrum analyzer, 1 MT8852B
    std::string m_sMaxPowerIndex;
    std::string m_sCurPowerIndex;

private:
    void BuildControls();
    void ConnectHandlers();
    void AppendLog(const std::string& text);
    void Box(const std::string& text);
    // The command is sent and logged; false (nothing sent, a box shown) for
    // a line over the server's limit or a send that failed.
    bool SendLogged(const std::string& command);
    // Send, log, pause, receive (waiting a bounded time) and log; the reply,
    // or nothing when the command was not sent.
    std::optional<std::string> Exchange(const std::string& command, int pauseMs = kPlainPause);
    // Send, log, wait for a reply up to `timeoutMs` ("Select failed!" or
    // `timeoutText` in a box when none comes), pause, receive and log.
    std::optional<std::string> WaitedExchange(const std::string& command, int timeoutMs, int pauseMs,
                                              const char* timeoutText);
    bool NeedConnected();
    bool NeedEnabled();
    void FreeCommand(int editId, const char* word, bool aloneWhenEmpty, bool waited);
    void ConfigQuery(const char* command);
    // "bt_mp_Report 17": the maximum and current power index.
    void ReadPowerIndexes();
    void FillPowerIndexes();
    void StartGeneration3();
    // A calibration value chosen: its parameter command, the command that
    // applies it, and with the analyzer the set-up around them.
    void ApplyCalibrationValue(const std::string& parameter, const std::string& apply, int applyPause,
                               const std::string& analyzerIndex);

    QPlainTextEdit* m_logView = nullptr;
    bt::Link m_link;
    std::string m_log;
};
