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
#include <optional>
#include <string>

#include "wifitest/airbench/base/controls.h"
#include "wifitest/airbench/base/default_address.h"
#include "wifitest/airbench/base/general_state.h"
#include "wifitest/airbench/flash_power.h"
#include "wifitest/airbench/general_setup.h"
#include "wifitest/airbench/power_by_rate.h"
#include "wifitest/airbench/power_limit.h"
#include "wifitest/airbenchapi/airbenchapi.h"

class QComboBox;
class QLineEdit;
class QGroupBox;
class CFontStatic;
class DataExchange;
class MessageSink;

// Hardware transmission settings the PMAC worker reads.
extern std::atomic<int> g_pmacPattern;
extern std::atomic<int> g_pmacPeriod;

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
    // The page ends: with a connection open, stop the test mode and close it.
    void OnDestroy();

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

    ControlRegistry m_controls;
    bool m_destroyed = false;
};
