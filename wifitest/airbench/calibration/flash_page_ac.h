// The 802.11ac flash and efuse calibration page "Flash_AC" (dialog 137):
// per path pair a grid of power indexes and differences over 14 channel
// groups, the single values around it (crystal, thermal, PA type, region,
// addresses), and the commands that read them from the device's flash or
// efuse and write them back. Its decisions live in flash_page_ac_rules.h
// and flash_page_ac_forms.h; its controls come from the dialog's id tables.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "wifitest/airbench/base/controls.h"
#include "wifitest/airbench/calibration/calibration_page.h"
#include "wifitest/airbench/calibration/flash_page_ac_forms.h"

class QComboBox;
class QLabel;
class QLineEdit;
class CFontStatic;

class CFlashPage_AC : public CCalibrationPage {
    Q_OBJECT
public:
    explicit CFlashPage_AC(QWidget* parent = nullptr);

    static constexpr int kDialogId = 137;

    // Every control of the dialog as its table gives it.
    static const std::vector<ControlSpec>& ControlTable();

    bool OnInitDialog() override;
    // save: the 56 power-index edits -> the four string rows; otherwise the
    // rows -> the edits.
    void UpdateData(bool save = true);
    void UpdateControls();

    void OnSelchangeICInterface();
    void OnSelchangeBand();
    void OnSelchangePathPair();
    void OnResetUpper();
    void OnResetLower();
    // The row-fill selector `selector` changed.
    void OnRowFill(int selector);
    void OnSelectiveMode();
    void OnTSSI();

    // ---- Device commands ----
    void OnFlashRead();
    void OnFlashWrite();
    void OnEfuseRead();
    void OnEfuseWrite();
    void OnEfuseSync();
    void OnSelchangeVAP();
    void OnKFreeOn();
    void OnKFreeOff();

    int m_nChipType = 0;
    bool m_bBand2G = false;
    bool m_bTSSI = false;
    bool m_bSelectiveMode = false;
    using Row = std::array<std::string, flashac::kColumns>;
    Row m_sCCK_A{};
    Row m_sCCK_B{};
    Row m_sHT40_1S_A{};
    Row m_sHT40_1S_B{};

private:
    void BuildControls();
    void ConnectHandlers();
    void SetUpCaptions();
    void SetTitle();
    void SetColumnLabels();
    void FillPathPairs();
    void FillDifferenceChoices();
    void Reset(flashac::Half half);
    // Every difference list of a half at 0, every receive gain at "0x20".
    void ResetLists(flashac::Half half);
    void ClearTables();

    // The WLAN slot selected in "IC Interface", its interface number, and
    // the item data of the selected path pair.
    int Slot() const;
    int Interface() const;
    int Pair() const;
    int Selection(int id) const;
    std::string Text(int id) const;
    void SetText(int id, const std::string& text);

    // Difference rows: entries of a half's cells, and shown codes.
    void SetRowEntries(flashac::DiffRow row, flashac::Half half, int entry);
    void ShowDifferences(flashac::DiffRow firstRow, flashac::DiffRow secondRow, flashac::Half half,
                         const std::string& text);
    void Show80MHz(flashac::DiffRow row, flashac::Half half, const std::string& text);
    flashac::RowCodes Codes(flashac::DiffRow row, flashac::Half half) const;
    std::string FlashDifference(flashac::DiffRow first, flashac::DiffRow second, flashac::Half half) const;
    std::string Flash80MHz(flashac::DiffRow row, flashac::Half half) const;
    static void ShowColumns(Row& row, const flashac::Columns& columns);

    // The steps of the device commands.
    bool ReadAddresses();
    void ReadCrystalAndThermal(int n);
    void ReadFlashTables(int n);
    void WriteAddresses(int n);
    void WriteCrystalAndThermal(int n);
    bool WriteFlashTables(int n);
    bool ReadEfuseTables(int n);
    bool WriteEfuseTables(int n);
    // An address field's text; an invalid one is named in a box and gets the
    // focus with its text selected. An empty one is invalid unless skipped.
    enum class Address { Empty, Valid, Invalid };
    Address CheckAddress(int id, const char* invalidText, bool emptySkipped);

    std::array<CFontStatic*, 5> m_captions{};
};
