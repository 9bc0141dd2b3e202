// The 802.11n flash and efuse calibration page (dialog 130, tab "Flash"):
// the power indexes and differences of one WLAN interface per path and
// channel group, its crystal, thermal, region, addresses, efuse values, DPK,
// K-Free and TSSI controls, read from and written to the device under test.
// Its widgets come from the control table (flash_page_controls.h); the table
// texts from power_table_forms.h.
#pragma once

#include <array>
#include <string>

#include "wifitest/airbench/base/controls.h"
#include "wifitest/airbench/calibration/calibration_page.h"
#include "wifitest/airbench/calibration/power_table_forms.h"

class QComboBox;
class QLineEdit;
class QAbstractButton;
class CFontStatic;
class DataExchange;

class CFlashPage : public CCalibrationPage {
    Q_OBJECT
public:
    explicit CFlashPage(QWidget* parent = nullptr);

    void DoDataExchange(DataExchange& dx);
    // Controls -> members (save) or members -> controls; false when a value
    // failed its check (its box has been shown).
    bool UpdateData(bool save = true);

    // ---- Set-up by board and chip ----
    bool OnInitDialog() override;
    // 0: the 5 GHz layout, 1: the 2.4 GHz layout.
    void SetBandLayout(int band);
    void EnableEfuseGroup(bool enable);
    void OnBandSwitch();
    void OnPowerLevelSwitch();
    void OnMaxChannel165();
    void OnRegionIndia();
    void OnReset();
    void OnSelchangeWlanPort();
    void OnTSSI();

    // ---- Reading and writing the device ----
    void OnFlashRead();
    void OnEfuseRead();
    void OnFlashWrite();
    void OnEfuseWrite();
    void OnEfuseSync();

    // ---- Addresses, crystal, K-Free and DPK ----
    void OnSelchangeVAP();
    void OnReadXCap();
    void OnWriteXCap();
    void OnKFreeOn();
    void OnKFreeOff();
    void OnDPKWrite();
    void OnDPKExport();
    void OnDPKImport();

    // The read forms: each sets the fields whose channel the table reaches,
    // then shows the members in the controls.
    void Parse2GPower(const std::string& table, std::string& low, std::string& mid, std::string& high);
    void Parse2GDiff(const std::string& table, int row);
    void Parse5GPower13dBm(const std::string& table, int path);
    void Parse5GDiff13dBm(const std::string& table, int row);
    void Parse5GPower6dBm(const std::string& table, int path);
    void Parse5GDiff6dBm(const std::string& table, int row);
    void ParseIndia5GPower(const std::string& table, int path);
    void ParseIndia5GDiff(const std::string& table, int row);
    void ParseEfuseCCK(const std::string& table, std::array<std::string, 6>& texts);
    void ParseEfuseHT1S(const std::string& table, std::array<std::string, 5>& texts);
    void ParseEfuse2GCCK(const std::string& table);
    void ParseEfuse2GHT1S(const std::string& table);
    void ParseEfuseDiffByte(const std::string& byte, QComboBox* first, QComboBox* second);

    // The difference rows of the power grid, in the order the write passes
    // them: HT 2S, HT20, OFDM.
    enum DiffRow { kRowHT2S = 0, kRowHT20 = 1, kRowOFDM = 2 };
    // Box of group 0..2, row, path 0 (A) or 1 (B), sub-range 0..2 (Low,
    // Mid, High): the boxes m_cHT2_A_Diff_Low ... m_cHT2_B_Diff_40M_High3.
    QComboBox* DiffBox(int group, int row, int path, int range) const;
    // The HT40 one-stream texts of group 0..2, path 0..1, sub-range 0..2.
    std::string& HT40Text(int group, int path, int range);
    // The CCK texts of group 1.
    std::string& CCKText(int path, int range);

    // The WLAN slot selected in "Wlan port" (0 when nothing is selected),
    // its interface number and chip-type code.
    int SelectedSlot() const;
    int SelectedInterface() const;
    int SelectedChip() const;
    // The power-level label reads exactly "13dBm".
    bool Level13() const;

    // Members, as the dialog exchanges them.
    int m_nChipType = 0;
    bool m_bTSSI = false;
    QComboBox* m_cXCapIn = nullptr;
    CFontStatic* m_cBandTitle = nullptr;
    QLineEdit* m_cThermalA = nullptr;
    QLineEdit* m_cThermalB = nullptr;
    QLineEdit* m_cRFEType = nullptr;
    QComboBox* m_cWlanPort = nullptr;
    QLineEdit* m_cMACAddr = nullptr;
    QLineEdit* m_cVAPAddr = nullptr;
    QLineEdit* m_cWANAddr = nullptr;
    QLineEdit* m_cLANAddr = nullptr;
    QComboBox* m_cRegion = nullptr;
    unsigned m_nByteOffset = 0;
    unsigned m_nByteLength = 1;
    std::string m_sByteValue;
    std::string m_sCCK_A_Low, m_sCCK_A_Mid, m_sCCK_A_High, m_sCCK_B_Low, m_sCCK_B_Mid, m_sCCK_B_High;
    std::string m_HT40_1S_A_Low, m_HT40_1S_A_Mid, m_HT40_1S_A_High, m_HT40_1S_B_Low, m_HT40_1S_B_Mid,
        m_HT40_1S_B_High;
    std::string m_HT40_1S_A_Low2, m_HT40_1S_A_Mid2, m_HT40_1S_A_High2, m_HT40_1S_B_Low2, m_HT40_1S_B_Mid2,
        m_HT40_1S_B_High2;
    std::string m_HT40_1S_A_Low3, m_HT40_1S_A_Mid3, m_HT40_1S_A_High3, m_HT40_1S_B_Low3, m_HT40_1S_B_Mid3,
        m_HT40_1S_B_High3;
    QComboBox* m_cVAPIndex = nullptr;
    QComboBox* m_cXCapOut = nullptr;
    QLineEdit* m_cC9 = nullptr;
    QLineEdit* m_cCC = nullptr;
    CFontStatic* m_cPowerLevel = nullptr;
    QAbstractButton* m_cMaxChannel165 = nullptr;
    QAbstractButton* m_cRegionIndia = nullptr;
    std::array<std::string, 6> m_sEfuseCCK_A;
    std::array<std::string, 6> m_sEfuseCCK_B;
    std::array<std::string, 5> m_sEfuseHT1S_A;
    std::array<std::string, 5> m_sEfuseHT1S_B;
    QComboBox* m_cEfuseDiffHT20_A = nullptr;
    QComboBox* m_cEfuseDiffOFDM_A = nullptr;
    QComboBox* m_cEfuseDiffHT20_B = nullptr;
    QComboBox* m_cEfuseDiffOFDM_B = nullptr;
    QComboBox* m_cEfuseDiffHT20_2S_A = nullptr;
    QComboBox* m_cEfuseDiffHT20_2S_B = nullptr;
    QComboBox* m_cEfuseDiffHT40_2S_A = nullptr;
    QComboBox* m_cEfuseDiffHT40_2S_B = nullptr;
    QLineEdit* m_cEfuseThermal = nullptr;
    QLineEdit* m_cEfuseXCap = nullptr;
    QLineEdit* m_cEfuseMAC = nullptr;
    bool m_bBand2G = false;
    int m_nEfuseTypeSupport = 0;
    // Upper bound of the transmit-power values the page accepts; start-up
    // stores the settings value "MaxFlashTxPower" here.
    int m_nMaxFlashTxPower = 100;

private:
    void BuildControls();
    void ConnectHandlers();
    void AttachMembers();
    void FillLists();
    // The power-level label with the font of the given height and its text.
    void ShowPowerLevel(int height, const char* text);
    void SetBandCaption(const QString& text);
    // The layout and band caption of m_nChipType.
    void ShowChipLayout();
    // Selects the WLAN of the band the band button switched to.
    void SelectWlanOfBand(bool band2G);
    void EnableIds(std::initializer_list<int> ids, bool enable);
    void EnableGroupBoxes(int group, bool enable);
    void EnableGroupHT40(int group, bool enable);
    void EnableCCK(bool enable);

    // Reading.
    bool ReadAddresses(int n);
    bool ReadFlashTables(int n, bool level13, bool india);
    bool ReadEfuseTables(int n);
    bool ReadEfuseSingles(int n);
    void ShowRegion(int domain);
    // Writing.
    void WriteAddresses(int n);
    bool WriteFlashTables(int n, int domain, bool level13, bool max165, bool india);
    bool Write2GTables(int domain);
    bool Write2GTables6dBm(int n, bool max165);
    bool Write5GTables(bool level13, bool max165, bool india);
    bool WriteTSSITables(int n, int domain);
    bool WriteOtherChipTables(int n, int domain);
    bool WriteEfuseTables(int n);
    // The selections of one difference row of group 1 (both paths, or path
    // A's standing for both).
    flash11n::DiffBoxes6 Group1Row(int row, bool pathAForBoth = false) const;
    // The merging forms failed on the device's table: its box, and the
    // write stops.
    void ReportBadCurrentTable();

    // m_cDiff[group][row][path][range]: DiffBox().
    std::array<std::array<std::array<std::array<QComboBox*, 3>, 2>, 3>, 3> m_cDiff{};
    std::array<QLineEdit*, 4> m_addressEdits{};
};
