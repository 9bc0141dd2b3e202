// The General page (dialog 131): connection, chip and RF identification,
// tests, radio settings, counters, power tables, registers and calibration
// commands. Its widgets come from the control table; its decisions live in
// general_setup.h.
#pragma once

#include <QWidget>

#include <array>
#include <atomic>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <string>

#include "wifitest/airbench/base/controls.h"
#include "wifitest/airbench/base/default_address.h"
#include "wifitest/airbench/base/general_state.h"
#include "wifitest/airbench/base/page_timers.h"
#include "wifitest/airbench/base/page_worker.h"
#include "wifitest/airbench/flash_power.h"
#include "wifitest/airbench/general_setup.h"
#include "wifitest/airbench/pmac_settings.h"
#include "wifitest/airbench/power_by_rate.h"
#include "wifitest/airbench/power_limit.h"
#include "wifitest/airbenchapi/airbenchapi.h"

class QComboBox;
class QLineEdit;
class QGroupBox;
class CFontStatic;
class DataExchange;
class MessageSink;
class PageWorkerLink;

// Baseband register 455 as it was before aggregation was first switched on,
// and whether it has been kept (never reset). User-interface thread only.
extern std::string g_strReg455;
extern int g_bReg455Saved;
// The value of a register text the device gave ("1a", "0x1a"): 1 to 8 hex
// digits; nothing for any other text.
std::optional<uint32_t> HexRegisterValue(const std::string& text);

class CGeneralPage : public QWidget, public CGeneralPageState {
    Q_OBJECT
public:
    explicit CGeneralPage(QWidget* parent = nullptr);
    ~CGeneralPage() override;

    static constexpr int kDialogId = 131;
    static const char* Caption() { return "Gernrral"; }
    // The default address of the device under test (a private address).
    static const char* DefaultDeviceAddress() { return kDefaultDeviceAddress; }

    QWidget* control(int id) const { return m_controls.control(id); }
    QComboBox* combo(int id) const { return m_controls.combo(id); }
    QLineEdit* edit(int id) const { return m_controls.edit(id); }
    const ControlRegistry& Controls() const { return m_controls; }

    bool OnInitDialog();
    void DoDataExchange(DataExchange& dx);
    // Controls -> members (save) or members -> controls; false when a value
    // failed its check (the box has been shown).
    bool UpdateData(bool save = true);
    // The page ends: its workers are stopped and joined; with a connection
    // open, the test mode is stopped and the connection closed.
    void OnDestroy();
    // Stops every worker of the page and waits for them (each ends within
    // one exchange and one pause): g_bStopThreads set, "Enable Monitor"
    // cleared. Close and the page's end call it before the connection goes.
    void StopWorkers();

    void EnableControls(bool enable, int state);
    void ApplyRFType(const std::string& rfType);
    void FillChannelCombo();
    void FillBandwidthCombo();
    void FillRateCombo();
    void FillXCAPCombos();
    void FillPATypeCombo();
    void FillRFETypeCombo();
    void FillAntPathCombo();
    void FillPathCombo();
    void InitRegisterControls();
    void FillPatternCombo();
    bool HasFlashPowerIndex();
    // The chip-type code of the selected device; -1 without a connection.
    int GetCurChipType() const;

    void EnablePARadios(bool enable);
    void EnablePowerByRateControls(bool enable);
    void EnablePowerLimitControls(bool enable);

    // The IP address fields as typed.
    std::string DeviceAddress() const;

    // ---- Connection and chip detection ----
    // Button 1012: opens the connection and sets the page up for the board's
    // chips, or closes it.
    void OnOpen();
    // Fills the per-WLAN tables of `slot` from the chip's name; 0 for a name
    // no row of the table knows.
    int ChipNameToWlanType(int slot, const std::string& name);
    // The rest of Open for the 4-path chips (5329A, 4625A, 4674F).
    void FinishOpenFourPath();
    void LoadTssi5GFromFlash(int n, int selector, int restart);
    void LoadTssi24GFromFlash(int n);
    // Full: the "&Close" button and Open's failures; FourPath: failures of
    // FinishOpenFourPath.
    enum class CloseForm { Full, FourPath };
    // Workers stopped and joined, test mode left, the connection closed (or
    // freed when the device did not confirm), the page unconnected.
    void CloseSequence(CloseForm form);

    // ---- Test execution ----
    void OnStart();
    void OnStop();
    void OnSelchangeTest();
    // The page's window timers (1025 receive counters, 1027 power tracking,
    // 1028 hardware transmission).
    void OnTimer(int id);
    void OnPMacTxTimer();
    bool ApplyXcap();
    // Starts ThrdPacketTx (the software transmission's packet counter).
    void StartPacketTxCount();

    // ---- PHY tables, Rx gain, power tracking, DPK, LA mode, RSSI, DE ----
    void OnLoadPhyParameters();
    void LoadRegTable(std::istream& file, const std::filesystem::path& name);
    void OnPowerTrim();
    void OnApplyRxGain();
    void ApplyRxGainFromFlash();
    void OnSelchangeThermal();
    void OnDPKStart();
    void OnDPKOn();
    void OnDPKOff();
    void OnLAModeStart();
    void OnReadRSSI();
    void OnReadDE();
    void OnSelchangeTXSC();
    void OnSelchangeAggEn();

    // ---- Transmit power by rate and power limit ----
    // The Power Index of every path for the selected rate (reference index
    // plus rate offset with "Power by rate", capped with "Tx Power Limit"),
    // then sent to the device.
    void UpdateTxPower();
    void OnSelchangePath();
    void OnLoadPowerByRateTable();
    // Path A's table as the driver's power-by-rate registers of interface n.
    void SendPowerByRateTSSI(DUTContext* handle, int n);
    void OnResetPowerByRate();
    void OnUpdatePowerByRate();
    void ClearLimitPowerEdits();
    void OnLoadTable();
    // The two limit file formats, read from an opened file.
    void ReadTxPwrLmtTable(std::istream& file);
    void ReadTxPwrLmtTableCH(std::istream& file);
    // The limits at the current channel and bandwidth, then UpdateTxPower.
    void UpdatePowerLimit();
    void OnUpdatePowerLimit();
    void OnSelchangeTxPwrLmtIdx();
    void OnSelchangeRegionDomain();
    void OnTxPowerLimit();
    void OnSelchangeAntPath();

    // ---- Power indexes from flash and efuse ----
    void OnGetFromFlash();
    void OnGetFromEfuse();

    // ---- Radio setting handlers: each setting reaches the device as it changes ----
    void OnSelchangeAnt();
    void OnSelchangeChannel();
    void OnSelchangeChannel2();
    void OnSelchangeRate();
    void OnSelchangePowerA();
    void OnSelchangePowerB();
    void OnSelchangePowerC();
    void OnSelchangePowerD();
    void OnSelchangeMode();
    void OnSelchangeBandwidth();
    void OnSelchangeXcap();
    void OnInfiniteTx();
    void OnSyn1();
    void OnReadThermal();
    void FillPowerIndexCombos();
    void FillAntennaCombo();
    void ShowPowerPaths();
    void ShowGainPathLabels();
    void ShowRssiPathLabels();

    // ---- Hardware (PMAC) transmission ----
    // Sends the transmit record: start (nonzero) fills it from the settings
    // after resetting the counters; stop sends it as the last start left it.
    void StartTesting_PMacPacketTx(int start);
    // Starts ThrdPMacTxCount (a counter still running is stopped first).
    void StartPMacTxCount();
    void OnHardwareTx();
    void OnSTBC();
    void OnLDPC();
    void OnSelchangeGI();
    void OnSelchangePattern();
    void OnChangePacketLength();
    // The "&Reset" button: the device's counters and the Statistics edits.
    void OnReset();

    // ---- Registers, monitor, calibrations ----
    void OnRegRead();
    void OnRegWrite();
    void OnSelchangeRegType();
    void OnEnableMonitor();
    void OnSelchangeMonType();
    void OnSelchangeMonPath();
    void OnIQK();
    void OnLCK();
    void OnEnableDIG();
    void OnSelchangeRFEType();
    void OnSelchangeAntDiv();
    void OnTestLog();
    // The chip cut of a 4643E/4643F (1 to 3); 0 after a failed read and for
    // other chips.
    int GetChipCutVersion();

    // ---- Efuse type, PA type, second XCAP, initial gain ----
    void SelectPARadio(int type);
    void OnEfuseType1();
    void OnEfuseType2();
    void OnEfuseType3();
    void OnEfuseType4();
    void OnEfuseTypeManual();
    void OnSelchangeXCAP2();
    void OnSelchangePAType();
    void OnReadInitialGain();

    // ---- Device, board and interface selection ----
    void OnSelchangecbDev();
    void OnSetfocusDev();
    void OnSelchangeMacPhy();
    void OnSelchangeICType();
    void OnTRSwitch();
    void OnPowerByRate();
    void OnSilentMode();
    void SaveDevSetting(int d);
    void SetDevTestState(int d, int value);

    // The worker owners (the thread handles g_hThrdReadReg and g_hTestThread;
    // Running() is their "not -1"). Every worker of the
    // page has its owner here, and StopWorkers stops it.
    airbench::WorkerThread m_hThrdReadReg;
    airbench::WorkerThread m_hTestThread;
    // g_hThrdPacketTx: the software transmission's packet counter.
    airbench::WorkerThread m_hThrdPacketTx;
    // The window timers; m_testTimer and the others keep their ids (-1: none).
    PageTimers m_timers;

    // Offset tables and targets of the ten rate groups.
    general::PowerByRate m_pbr;
    // Limits of the ten rate groups at the current channel (255: no limit).
    general::GroupLimits m_txpwrLmt = general::kNoLimits;
    // Limit tables per channel, loaded from a limit file.
    general::PowerLimits m_lmt;
    // Per-path power indexes Get_From_Flash works out.
    general::PathIndexes m_idx;

    CFontStatic* m_stWlan[3] = {nullptr, nullptr, nullptr};
    QGroupBox* m_grpSOC = nullptr;

private:
    // Open's named steps.
    void ProbeInterfaces();
    bool DetectChip(int slot, const char* unknownText);
    bool DetectChips();
    void ShowChipLine(int slot);
    void SetUpChipControls(int chip);
    bool FinishOpen(int chip);
    bool SetEfuseTypeAtOpen();
    bool ReadRFTypeAtOpen();
    void ReadAntennaDiversity();
    void ClearTestStates();
    void ChooseMacModeAndBands();
    bool SetDeviceMacAndBands(int chip);
    void EnterTestMode(bool literalInterfaces);
    void ReadVersionAndCount();
    // The lists both forms of Open prepare first.
    void PrepareCommonLists();
    void PrepareListsAtOpen(int chip);
    // StopTest, then CloseDUT; a connection that did not close is freed.
    // True when it closed.
    bool DropConnection(bool stopTracking);
    void ResetPageAfterClose(CloseForm form);
    int SetTimer(int id, int intervalMs);
    void KillTimer(int& timer);
    // Start's steps.
    bool ApplyAggregation(int n);
    void StartPacketsTx(int dev, int n);
    void StartPacketsRx(int dev, int n, bool withTimer);
    void StartOtherTx(int mode, int dev, int n);
    void StartHardwareTx(int dev, bool applySettings, const char* trace);
    void ShowRxCounters(int dev, int rxOk, int crcError);
    void StartTestTimer(int id);
    void SetDPK(int on);

    void BuildControls();
    void ConnectHandlers();
    general::PageFacts Facts() const;
    int Selection(int id) const;
    int WlanIf() const;
    int PowerCombo(int path) const;

    // The power-by-rate table combos of group g show path p's entries.
    void ShowPathTable(int group, int path);
    void ShowTargets();
    // A table file the user picks in the program's folder, read as a regular
    // file; nothing after a cancel or a failed read (its box shown).
    struct TableFile {
        std::filesystem::path path;
        std::string text;
    };
    std::optional<TableFile> ChooseTableFile();
    bool ReadFlashThermalAndCrystal(int chip, int band, int iface);
    void GetFromFlash11n(int chip, int band, int iface, int path, int numPaths);
    void GetFromFlashAC(int chip, int band, int dev, int path, int numPaths);
    // The final steps of both families.
    void FinishGetFromFlash();

    bool eventFilter(QObject* watched, QEvent* event) override;
    void ChooseEfuseType(int type);
    // The export arguments every radio handler shares.
    int Band() const { return Selection(general::kBand); }
    int Rf() const { return Selection(general::kRF); }
    int Channel2() const;
    void SetTxPowerOfPaths(bool always5329);
    // Channel combo 2 away from the first combo's index (80+80 MHz).
    void SeparateSecondChannel();
    // What both channel handlers send: the channel line, then the limits and
    // the Rx gain where they apply.
    void SendChannel();
    void SetLabel(int id, const std::string& text);
    void ShowLabels(const std::array<int, 4>& edits, const std::array<int, 4>& labels);
    bool Checked(int id) const;
    void SetChecked(int id, bool checked);
    DUTContext* ConnectionOrBox() const;
    // What both register buttons need: the connection, the kind and path
    // lists' item data and the checked offset text; nothing after a box.
    struct RegisterAccess {
        DUTContext* h;
        int kind;
        int path;
        std::string offset;
    };
    std::optional<RegisterAccess> RegisterAccessOrBox() const;

    ControlRegistry m_controls;
    std::unique_ptr<PageWorkerLink> m_workerLink;
    bool m_destroyed = false;
};
