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

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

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

    QWidget* control(int id) const { return m_controls.control(id); }
    QComboBox* combo(int id) const { return m_controls.combo(id); }
    QLineEdit* edit(int id) const { return m_controls.edit(id); }
    const ControlRegistry& Controls() const { return m_controls; }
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

    ControlRegistry m_controls;
    QPlainTextEdit* m_logView = nullptr;
    bt::Link m_link;
    std::string m_log;
};
