// The General page (dialog 131): connection, chip and RF identification,
// tests, radio settings, counters, power tables, registers and calibration
// commands. Its widgets come from the control table; its decisions live in
// general_setup.h.
#pragma once

#include <QWidget>

#include <array>
#include <atomic>
#include <string>

#include "wifitest/airbench/base/controls.h"
#include "wifitest/airbench/base/general_state.h"
#include "wifitest/airbench/general_setup.h"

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
    static const char* DefaultDeviceAddress() { return "192.168.1.254"; }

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

    // Power-by-rate targets and limits of the ten rate groups (255: no limit).
    std::array<int, kRateGroupCount> m_txpwrPg{};
    std::array<int, kRateGroupCount> m_txpwrLmt{};

    CFontStatic* m_stWlan[3] = {nullptr, nullptr, nullptr};
    QGroupBox* m_grpSOC = nullptr;

private:
    void BuildControls();
    general::PageFacts Facts() const;
    int Selection(int id) const;
    int WlanIf() const;

    ControlRegistry m_controls;
    bool m_destroyed = false;
};
