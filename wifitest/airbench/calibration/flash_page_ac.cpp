/*
 * Builds and runs a calibration page whose grid repeats the same rows for an upper and a lower
 * half, beside set-up lists, single values and command buttons. A static control table creates the
 * widgets and one layout pass places them, while the id tables and the chip, band and path rules
 * come from flash_page_ac_rules.h. Changes run downwards: an interface change ends in a band
 * change, a band change in a path pair change, and that clears the values shown. The chip type,
 * band and TSSI members are shared by these steps, so they must be set before UpdateControls hands
 * them to the rules and applies the result. Power indexes pass through string members by way of
 * UpdateData, whereas the lists are set directly in their controls.
 */
#include "wifitest/airbench/calibration/flash_page_ac.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>

#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/font_static.h"
#include "wifitest/airbench/base/message_sink.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/base/text_buffer.h"
#include "wifitest/airbench/calibration/flash_page_ac_rules.h"
#include "wifitest/airbench/calibration/page_helpers.h"

using namespace flashac;

namespace {

using K = ControlKind;

constexpr std::array<Half, 2> kHalves = {kUpper, kLower};
// Six address bytes at two hexadecimal digits each, so the address boxes have no room for
// separators.
constexpr int kAddressLength = 12;

// The data travels with the text because handlers such as Slot and Pair decide by item data, not
// by the wording of an entry.
std::vector<ComboRow> Rows(const std::vector<Choice>& choices)
{
    std::vector<ComboRow> rows;
    for (const Choice& c : choices)
        rows.push_back({c.text, c.data});
    return rows;
}

// The controls outside the grid, in the order the page shows them.
const std::vector<ControlSpec>& SideControls()
{
    // The order here is also the layout order: BuildControls places each entry below the earlier
    // ones of its group, and the first entry of a group creates the group's box. Apart from
    // "setup", "crystal" and "address", the group name is shown as the box title.
    static const std::vector<ControlSpec> controls = {
        {kTitle, K::FontStatic, "", "title"},
        {kICInterface, K::Combo, "IC Interface", "setup"},
        {kBand, K::Combo, "Band", "setup"},
        {kBandCaption, K::FontStatic, "", "setup"},
        {kPathPair, K::Combo, "Path", "setup"},
        {kPairCaption, K::FontStatic, "", "setup"},
        {kRegion, K::Combo, "Region", "setup"},
        {kPAType, K::Combo, "PA Type", "setup"},
        {kTSSI, K::Check, "TSSI", "setup"},
        {kSelectiveMode, K::Check, "Selective Mode", "setup"},
        {kXCap5G, K::Combo, "5G XCAP", "crystal"},
        {kThermal5G, K::Edit, "5G Thermal A", "crystal"},
        {kXCap2G, K::Combo, "2.4G XCAP", "crystal"},
        {kThermal2G, K::Edit, "2.4G Thermal", "crystal"},
        {kThermalB, K::Edit, "Thermal B", "crystal"},
        {kThermalC, K::Edit, "Thermal C", "crystal"},
        {kThermalD, K::Edit, "Thermal D", "crystal"},
        {kMacAddress, K::Edit, "MAC Address", "address"},
        {kVAPIndex, K::Combo, "VAP", "address"},
        {kVapAddress, K::Edit, "VAP Address", "address"},
        {kWanAddress, K::Edit, "WAN Address", "address"},
        {kLanAddress, K::Edit, "LAN Address", "address"},
        {kFlashRead, K::Button, "Read", "Flash"},
        {kFlashWrite, K::Button, "Write", "Flash"},
        {kEfuseRead, K::Button, "Read", "Efuse"},
        {kEfuseWrite, K::Button, "Write", "Efuse"},
        {kEfuseSync, K::Button, "Sync", "Efuse"},
        {kKFreeOn, K::Button, "K-Free On", "K-Free"},
        {kKFreeOff, K::Button, "K-Free Off", "K-Free"},
        // Made by the dialog but never shown, and no part of the page's work.
        {kRfeType, K::Edit, "RFE Type", "K-Free", true},
        {kRfeTypeWrite, K::Button, "Write", "K-Free", true},
    };
    return controls;
}

// The widget is returned without a parent; it gets one when BuildControls puts it into a layout.
// Font statics ignore the text of their entry, and lists and edits leave it to the label
// BuildControls adds beside them.
QWidget* MakeWidget(const ControlSpec& s)
{
    const QString text = QString::fromUtf8(s.text);
    switch (s.kind) {
    case K::Button: return new QPushButton(text);
    case K::Check: return new QCheckBox(text);
    case K::Label: return new QLabel(text);
    case K::FontStatic: return new CFontStatic;
    case K::Combo: {
        auto* combo = new QComboBox;
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        // The grid puts many lists side by side, so each asks for only two characters of width
        // there against six elsewhere. Building a std::string makes the test compare the
        // characters of the group, not pointers.
        combo->setMinimumContentsLength(s.group == std::string("grid") ? 2 : 6);
        return combo;
    }
    default: return new QLineEdit;
    }
}

}  // namespace

// The side controls come first, then both halves with the same sequence of rows. BuildControls
// creates widgets from this table alone and later fetches them by id, so an id that the layout or
// a handler uses must be entered here. The table is built once, on the first call.
const std::vector<ControlSpec>& CFlashPage_AC::ControlTable()
{
    static const std::vector<ControlSpec> table = [] {
        std::vector<ControlSpec> t = SideControls();
        for (const Half h : kHalves) {
            t.push_back({h == kUpper ? kUpperCaption : kLowerCaption, K::FontStatic, "", "grid"});
            t.push_back({h == kUpper ? kResetUpper : kResetLower, K::Button, "Reset", "grid"});
            for (const int id : ColumnLabels()[h])
                t.push_back({id, K::Label, "", "grid"});
            for (const int id : CckCells()[h])
                t.push_back({id, K::Edit, "", "grid"});
            t.push_back({h == kUpper ? kHt40CaptionUpper : kHt40CaptionLower, K::Label, "HT_40_1S", "grid"});
            for (const int id : Ht40Cells()[h])
                t.push_back({id, K::Edit, "", "grid"});
            for (const DiffRowIds& row : DiffRows()) {
                for (const int id : row.half[h].cells)
                    t.push_back({id, K::Combo, "", "grid"});
                // The selector is one more list per row: choosing an entry in it copies that entry
                // to the cells of its row, see OnRowFill.
                t.push_back({row.half[h].selector, K::Combo, "", "grid"});
            }
            for (const int id : RxGainRows()[h].cells)
                t.push_back({id, K::Combo, "", "grid"});
            t.push_back({RxGainRows()[h].selector, K::Combo, "", "grid"});
        }
        return t;
    }();
    return table;
}

CFlashPage_AC::CFlashPage_AC(QWidget* parent) : CCalibrationPage(kDialogId, QStringLiteral("Flash_AC"), parent)
{
    setObjectName(QStringLiteral("FlashPageAC"));
    BuildControls();
    ConnectHandlers();
}

void CFlashPage_AC::BuildControls()
{
    // All widgets are created before any is placed, since the layout below fetches them by id in
    // an order of its own.
    for (const ControlSpec& s : ControlTable()) {
        QWidget* w = MakeWidget(s);
        w->setObjectName(QStringLiteral("ctl%1").arg(s.id));
        // An explicit hide lasts when the parent is shown later, so hidden entries can still be
        // laid out like the others.
        if (s.hidden)
            w->setVisible(false);
        m_controls.Add(s.id, w);
    }
    // The casts rely on these five ids being of kind FontStatic in the table. Later code goes by
    // position: 0 title, 1 band, 2 path pair, 3 upper half, 4 lower half.
    m_captions = {static_cast<CFontStatic*>(control(kTitle)), static_cast<CFontStatic*>(control(kBandCaption)),
                  static_cast<CFontStatic*>(control(kPairCaption)), static_cast<CFontStatic*>(control(kUpperCaption)),
                  static_cast<CFontStatic*>(control(kLowerCaption))};
    m_captions[0]->setMinimumSize(300, 28);
    for (size_t i = 1; i < m_captions.size(); ++i)
        m_captions[i]->setMinimumSize(110, 24);

    auto* outer = new QVBoxLayout(this);
    outer->addWidget(control(kTitle));
    auto* columns = new QHBoxLayout;
    outer->addLayout(columns);

    // Left: set-up, single values, addresses and the commands, in boxes.
    auto* side = new QVBoxLayout;
    columns->addLayout(side);
    std::map<std::string, QGridLayout*> boxes;
    for (const ControlSpec& s : SideControls()) {
        if (s.id == kTitle)
            continue;
        // A reference into the map: the first control of a group finds a null pointer, and storing
        // the new grid through the reference makes it available to the rest of the group.
        QGridLayout*& grid = boxes[s.group];
        if (grid == nullptr) {
            grid = new QGridLayout;
            grid->setVerticalSpacing(2);
            QWidget* box = std::string(s.group) == "setup" || std::string(s.group) == "crystal" ||
                                   std::string(s.group) == "address"
                               ? new QWidget
                               : new QGroupBox(QString::fromUtf8(s.group));
            box->setLayout(grid);
            side->addWidget(box);
        }
        // An empty QGridLayout already reports one row, so the first labelled control lands in row
        // 1 and row 0 stays free for the buttons.
        const int row = grid->rowCount();
        QWidget* w = control(s.id);
        if (s.kind == K::Button && std::string(s.group) != "setup") {
            // Buttons side by side in their box.
            const int count = grid->count();
            // The item count serves as the column, which keeps the buttons apart but not always
            // adjacent. In "K-Free" the two buttons take columns 0 and 1; the RFE label and edit
            // raise the count to 4, so the hidden Write button goes to column 4.
            grid->addWidget(w, 0, count);
            continue;
        }
        if (s.kind == K::Combo || s.kind == K::Edit) {
            auto* label = new QLabel(QString::fromUtf8(s.text));
            label->setVisible(!s.hidden);
            grid->addWidget(label, row, 0);
            grid->addWidget(w, row, 1);
            if (s.kind == K::Edit)
                static_cast<QLineEdit*>(w)->setMaximumWidth(s.group == std::string("address") ? 120 : 60);
        } else {
            grid->addWidget(w, row, 0, 1, 2);
        }
    }
    side->addStretch(1);

    // Right: the grid of both halves.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(2);
    grid->setVerticalSpacing(1);
    columns->addLayout(grid, 1);
    int row = 0;
    // Captures row by reference, so the label goes into whichever row the loop has reached.
    auto rowLabel = [&](const char* text) {
        auto* label = new QLabel(QString::fromUtf8(text));
        grid->addWidget(label, row, 0);
    };
    // The row counter runs on from the upper half to the lower, stacking both in one grid so their
    // columns line up. Each half takes kDiffRowCount + 4 rows: header, CCK, HT40, the difference
    // rows and RX gain. Column 0 holds the labels, and the column after the last cell holds the
    // reset button and the selectors.
    for (const Half h : kHalves) {
        grid->addWidget(control(h == kUpper ? kUpperCaption : kLowerCaption), row, 0);
        for (int k = 0; k < kColumns; ++k)
            grid->addWidget(control(ColumnLabels()[h][static_cast<size_t>(k)]), row, k + 1);
        grid->addWidget(control(h == kUpper ? kResetUpper : kResetLower), row, kColumns + 1);
        ++row;
        rowLabel("CCK");
        for (int k = 0; k < kColumns; ++k)
            grid->addWidget(control(CckCells()[h][static_cast<size_t>(k)]), row, k + 1);
        ++row;
        grid->addWidget(control(h == kUpper ? kHt40CaptionUpper : kHt40CaptionLower), row, 0);
        for (int k = 0; k < kColumns; ++k)
            grid->addWidget(control(Ht40Cells()[h][static_cast<size_t>(k)]), row, k + 1);
        ++row;
        for (const DiffRowIds& r : DiffRows()) {
            rowLabel(r.label);
            for (int k = 0; k < kColumns; ++k)
                grid->addWidget(control(r.half[h].cells[static_cast<size_t>(k)]), row, k + 1);
            grid->addWidget(control(r.half[h].selector), row, kColumns + 1);
            ++row;
        }
        rowLabel("RX_GAIN");
        // This row has its own cell count, so it is walked with kRxGainCells instead of kColumns.
        for (int k = 0; k < kRxGainCells; ++k)
            grid->addWidget(control(RxGainRows()[h].cells[static_cast<size_t>(k)]), row, k + 1);
        grid->addWidget(control(RxGainRows()[h].selector), row, kColumns + 1);
        ++row;
    }
    // A power index is one byte: the edits take 0..255 or nothing, so every
    // table the page builds keeps two hexadecimal digits per entry.
    static const QRegularExpression byteValue(QStringLiteral("^(25[0-5]|2[0-4]\\d|1\\d\\d|\\d\\d?)?$"));
    // The pattern rejects "256", because 25 must be followed by 0 to 5 and the two-digit branch is
    // too short; "07" passes and "007" does not. The validator restrains typing only: text set by
    // UpdateData or SetText is not checked by it.
    for (const auto* cells : {&CckCells(), &Ht40Cells()})
        for (const auto& half : *cells)
            for (const int id : half) {
                QLineEdit* e = edit(id);
                e->setValidator(new QRegularExpressionValidator(byteValue, e));
                e->setFixedWidth(44);
            }
}

// Lists are connected through activated, which Qt emits for a user's choice but not when code
// changes the selection. Handlers can therefore set lists without setting each other off, and must
// call the next handler themselves when a change has to carry on. Likewise clicked does not fire
// on setChecked, so UpdateControls can set the TSSI box without re-entering OnTSSI.
void CFlashPage_AC::ConnectHandlers()
{
    auto onClick = [this](int id, void (CFlashPage_AC::*handler)()) {
        connect(m_controls.button(id), &QAbstractButton::clicked, this, handler);
    };
    auto onSelect = [this](int id, void (CFlashPage_AC::*handler)()) {
        connect(combo(id), &QComboBox::activated, this, handler);
    };
    onClick(kFlashRead, &CFlashPage_AC::OnFlashRead);
    onClick(kFlashWrite, &CFlashPage_AC::OnFlashWrite);
    onClick(kEfuseRead, &CFlashPage_AC::OnEfuseRead);
    onClick(kEfuseWrite, &CFlashPage_AC::OnEfuseWrite);
    onClick(kEfuseSync, &CFlashPage_AC::OnEfuseSync);
    onClick(kResetUpper, &CFlashPage_AC::OnResetUpper);
    onClick(kResetLower, &CFlashPage_AC::OnResetLower);
    onClick(kSelectiveMode, &CFlashPage_AC::OnSelectiveMode);
    onClick(kTSSI, &CFlashPage_AC::OnTSSI);
    onClick(kKFreeOn, &CFlashPage_AC::OnKFreeOn);
    onClick(kKFreeOff, &CFlashPage_AC::OnKFreeOff);
    onSelect(kICInterface, &CFlashPage_AC::OnSelchangeICInterface);
    onSelect(kBand, &CFlashPage_AC::OnSelchangeBand);
    onSelect(kPathPair, &CFlashPage_AC::OnSelchangePathPair);
    onSelect(kVAPIndex, &CFlashPage_AC::OnSelchangeVAP);
    // The selectors share one handler, so each connection carries its own selector id by value.
    for (const int selector : AllSelectors())
        connect(combo(selector), &QComboBox::activated, this, [this, selector] { OnRowFill(selector); });
}

// ---- Helpers ----

int CFlashPage_AC::Selection(int id) const
{
    // The result is a position in the list, not item data; -1 means either no such list or nothing
    // selected.
    const QComboBox* c = combo(id);
    return c == nullptr ? -1 : c->currentIndex();
}

std::string CFlashPage_AC::Text(int id) const
{
    return edit(id)->text().toStdString();
}

void CFlashPage_AC::SetText(int id, const std::string& text)
{
    edit(id)->setText(QString::fromStdString(text));
}

// The item data is the slot, an index into the per-WLAN arrays. Clamping keeps the result at 0, 1
// or 2 whatever the list yields when nothing is selected.
int CFlashPage_AC::Slot() const
{
    return std::clamp(ItemDataOrErr(combo(kICInterface)), 0, 2);
}

// Slot and interface number are different things: if slot 1 holds interface 2, the list reads
// "WLAN2" while its data is 1. Device calls take the interface number.
int CFlashPage_AC::Interface() const
{
    return g_wlanIf[static_cast<size_t>(Slot())];
}

// Anything but item data 1 counts as the first pair, including a list with nothing selected.
int CFlashPage_AC::Pair() const
{
    return ItemDataOrErr(combo(kPathPair)) == 1 ? 1 : 0;
}

// With true the CCK and HT40 edits are copied to the strings, with false the strings to the edits.
// It moves all four rows of both halves at once, so passing false discards text typed since the
// last save. Lists are not covered, and the text is not checked here.
void CFlashPage_AC::UpdateData(bool save)
{
    const std::array<std::pair<Row*, const std::array<int, kColumns>*>, 4> rows = {{
        {&m_sCCK_A, &CckCells()[kUpper]},
        {&m_sCCK_B, &CckCells()[kLower]},
        {&m_sHT40_1S_A, &Ht40Cells()[kUpper]},
        {&m_sHT40_1S_B, &Ht40Cells()[kLower]},
    }};
    for (const auto& [strings, ids] : rows)
        for (size_t k = 0; k < strings->size(); ++k) {
            QLineEdit* e = edit((*ids)[k]);
            if (save)
                (*strings)[k] = e->text().toStdString();
            else
                e->setText(QString::fromStdString((*strings)[k]));
        }
}

// ---- Set-up ----

void CFlashPage_AC::SetUpCaptions()
{
    for (size_t i = 0; i < m_captions.size(); ++i) {
        m_captions[i]->SetTextFont(QStringLiteral("Arial"), 20, i == 0 ? 0xFFFF00 : 0x00FF7F, 0x23);
        m_captions[i]->SetBackColor(0x000000);
    }
}

// Combines the chip name with the current text of the interface list, so the chip type, the
// interface selection and m_bBand2G must be up to date before the call.
void CFlashPage_AC::SetTitle()
{
    m_captions[0]->setText(QString::fromStdString(
        fmt::format("{} {}", ChipName(m_nChipType), combo(kICInterface)->currentText().toStdString())));
    m_captions[1]->setText(m_bBand2G ? QStringLiteral("2G") : QStringLiteral("5G"));
}

void CFlashPage_AC::SetColumnLabels()
{
    for (const Half h : kHalves)
        for (int k = 0; k < kColumns; ++k)
            static_cast<QLabel*>(control(ColumnLabels()[h][static_cast<size_t>(k)]))
                ->setText(QString::fromStdString(ColumnLabel(k, m_bBand2G)));
}

// The entries depend on the chip, so the list is refilled whenever the chip type may have changed;
// callers select the first pair afterwards.
void CFlashPage_AC::FillPathPairs()
{
    FillCombo(combo(kPathPair), Rows(PathPairChoices(theApp.m_hwRFType, m_nChipType)));
}

// The three- and four-stream rows get entries only where the radio and chip support them. The
// cells of the HT80 rows follow multi80, but their selectors follow multi: with multi true and
// multi80 false, HT40_3S is filled throughout while HT80_3S has a filled selector and empty cells.
void CFlashPage_AC::FillDifferenceChoices()
{
    const std::vector<ComboRow> entries = Rows(DifferenceChoices());
    const bool multi = MultiStream(theApp.m_hwRFType, m_nChipType);
    const bool multi80 = MultiStream80(theApp.m_hwRFType, m_nChipType);
    for (int r = 0; r < kDiffRowCount; ++r) {
        const auto row = static_cast<DiffRow>(r);
        const bool threeOrFour = row == kHT20_3S || row == kHT20_4S || row == kHT40_3S || row == kHT40_4S;
        const bool threeOrFour80 = row == kHT80_3S || row == kHT80_4S;
        const bool cells = threeOrFour ? multi : threeOrFour80 ? multi80 : true;
        const bool selector = threeOrFour || threeOrFour80 ? multi : true;
        // Every list is filled afresh; a list without entries is emptied.
        for (const Half h : kHalves) {
            for (const int id : DiffRows()[row].half[h].cells)
                FillCombo(combo(id), cells ? entries : std::vector<ComboRow>{});
            FillCombo(combo(DiffRows()[row].half[h].selector), selector ? entries : std::vector<ComboRow>{});
        }
    }
    m_controls.Enable(kKFreeOn, m_nChipType == 8);
    m_controls.Enable(kKFreeOff, m_nChipType == 8);
}

// Returns false, after a message and one UpdateControls, when no AC interface is found. Otherwise
// the order matters: the interface list comes first because the chip type and title depend on it,
// and the lists are filled before UpdateControls and the band handler select entries in them.
bool CFlashPage_AC::OnInitDialog()
{
    // Step 1.
    const int slot = theApp.FindWlanByAC(1);
    if (slot < 0) {
        AppMessages().Show("NOT Support AC Type!!", kAppCaption, MsgIcon::None);
        UpdateControls();
        return false;
    }
    // Step 2.
    m_bTSSI = false;
    m_bBand2G = false;
    for (const int id : {kMacAddress, kVapAddress, kWanAddress, kLanAddress}) {
        edit(id)->clear();
        edit(id)->setMaxLength(kAddressLength);
    }
    // Step 3.
    std::vector<ComboRow> interfaces;
    // At most three slots are listed, and a negative count lists none. The label shows the
    // interface number while the data keeps the slot k.
    for (int k = 0; k < std::clamp(g_wlanCount.load(), 0, 3); ++k)
        interfaces.push_back({fmt::format("WLAN{}", g_wlanIf[static_cast<size_t>(k)].load()), k});
    FillCombo(combo(kICInterface), interfaces);
    std::vector<ComboRow> vaps;
    for (int v = 0; v <= 6; ++v)
        vaps.push_back({fmt::format("VAP{}", v), v});
    FillCombo(combo(kVAPIndex), vaps);
    SetSelection(combo(kVAPIndex), 0);
    // The entry is looked up by its data, the slot, because its text carries the interface number.
    combo(kICInterface)->setCurrentIndex(combo(kICInterface)->findData(slot));
    m_nChipType = theApp.m_chipType[static_cast<size_t>(slot)];
    // Step 4.
    FillCombo(combo(kBand), {{"2.4G", 1}, {"5G", 0}});
    // Position and data run opposite ways in this list: position 0 is "2.4G" with data 1, position
    // 1 is "5G" with data 0. SetSelection takes the position, while OnSelchangeBand tests the
    // data.
    SetSelection(combo(kBand), 1);
    FillPathPairs();
    // Step 5.
    FillCombo(combo(kPAType), Rows(PATypeChoices()));
    SetSelection(combo(kPAType), 0);
    SetText(kRfeType, "0");
    FillCombo(combo(kRegion), Rows(RegionChoices()));
    SetSelection(combo(kRegion), 0);
    SetSelection(combo(kPathPair), 0);
    // Step 6.
    SetUpCaptions();
    SetTitle();
    // Step 7.
    FillDifferenceChoices();
    // Only chip types 11 and 12 get RX gain entries here; for others the cells and selectors are
    // disabled and stay without entries.
    if (m_nChipType == 11 || m_nChipType == 12) {
        for (const Half h : kHalves) {
            for (const int id : RxGainRows()[h].cells)
                FillCombo(combo(id), Rows(RxGainChoices()));
            FillCombo(combo(RxGainRows()[h].selector), Rows(RxGainChoices()));
        }
    } else {
        for (const Half h : kHalves) {
            for (const int id : RxGainRows()[h].cells)
                m_controls.Enable(id, false);
            m_controls.Enable(RxGainRows()[h].selector, false);
        }
    }
    // Steps 8 to 10.
    UpdateControls();
    // Chip type 14 has no 5 GHz band. With the default "5G" still selected, OnSelchangeBand would
    // show its error and return before setting up the band.
    if (m_nChipType == 14)
        SetSelection(combo(kBand), 0);
    // Called directly because selecting by code sends no signal. It takes m_bBand2G from the list,
    // labels the columns and, through the path pair handler, empties the grid.
    OnSelchangeBand();
    m_bSelectiveMode = false;
    return true;
}

// Collects the page's state as facts, lets RunAcControlRules decide, and applies the effects it
// returns. It can be repeated after any change, as long as the chip, band, TSSI and path pair
// already have their new values.
void CFlashPage_AC::UpdateControls()
{
    AcFacts facts;
    facts.chip = m_nChipType;
    facts.band2G = m_bBand2G;
    facts.pair = Pair();
    facts.rfType = theApp.m_hwRFType;
    facts.router = g_bSoc74x != 0;
    facts.tssi = m_bTSSI;
    // Passed as a function so that the device is queried only if the rules call it. A return of 0
    // from ReadRFEType becomes an empty optional, which keeps a failed read apart from an empty
    // text.
    facts.readRfeType = [this]() -> std::optional<std::string> {
        airbench::TextBuffer out;
        if (ReadRFEType(m_hDUT, Interface(), out.out()) == 0)
            return std::nullopt;
        return out.Value();
    };
    const AcEffects e = RunAcControlRules(facts);
    // The effects carry entry counts, so 64 gives the bounds 0 and 63. A 5G count of 0 leaves both
    // crystal lists as they are.
    if (e.crystal5G > 0) {
        FillCombo(combo(kXCap5G), NumberRows(0, e.crystal5G - 1));
        FillCombo(combo(kXCap2G), NumberRows(0, e.crystal2G - 1));
    }
    for (const int id : e.emptied)
        edit(id)->clear();
    // Selections follow the refill above so that they are made in the new lists.
    for (const auto& [id, entry] : e.select)
        SetSelection(combo(id), entry);
    for (const auto& [id, on] : e.enable)
        m_controls.Enable(id, on);
    // The rules may overrule the TSSI state passed in, so their answer is stored for the next
    // call. The check mark is a separate effect and need not equal the stored state.
    m_bTSSI = e.tssi;
    m_controls.button(kTSSI)->setChecked(e.tssiChecked);
    for (const int id : {kHt40CaptionUpper, kHt40CaptionLower})
        static_cast<QLabel*>(control(id))->setText(QString::fromStdString(e.ht40Caption));
}

// ---- Interface, band and path pair ----

void CFlashPage_AC::OnSelchangeICInterface()
{
    // Everything below depends on the chip of the newly chosen slot, so it is read first.
    m_nChipType = theApp.m_chipType[static_cast<size_t>(Slot())];
    UpdateControls();
    if (m_nChipType < 7)
        m_captions[0]->setText(QString());
    else
        SetTitle();
    // Chip types 14 and 11 start on position 0, "2.4G", others on "5G". The choice must suit the
    // chip before OnSelchangeBand runs, because that handler refuses 5G on type 14 and 2.4G on
    // type 15.
    SetSelection(combo(kBand), m_nChipType == 14 || m_nChipType == 11 ? 0 : 1);
    FillPathPairs();
    if (m_nChipType == 14)
        SetSelection(combo(kBand), 0);
    if (m_nChipType == 15)
        SetSelection(combo(kBand), 1);
    OnSelchangeBand();
    SetSelection(combo(kPathPair), 0);
    OnSelchangePathPair();
    update();
}

// Works from the band list's item data and stores the band only once the chip is known to support
// it. The lists are refilled before the path pair handler runs, because that handler ends by
// selecting the default entries in them.
void CFlashPage_AC::OnSelchangeBand()
{
    // Step 1: a band's values never go to another band.
    OnResetUpper();
    OnResetLower();
    // Step 2.
    const bool chosen2G = ItemDataOrErr(combo(kBand)) == 1;
    // A refused band puts the selection back and returns with m_bBand2G, the labels and the title
    // unchanged. The grid has already been emptied by the two resets.
    if (m_nChipType == 14 && !chosen2G) {
        SetSelection(combo(kBand), 0);
        ShowError("4674F not support 5G");
        return;
    }
    if (m_nChipType == 15 && chosen2G) {
        SetSelection(combo(kBand), 1);
        ShowError("5329B not support 2G");
        return;
    }
    // Steps 3 to 5.
    FillDifferenceChoices();
    m_bBand2G = chosen2G;
    UpdateControls();
    SetColumnLabels();
    // The path pair handler below runs UpdateControls once more, so where the rules name the same
    // controls, their enable state is the one that remains.
    for (const auto& [id, on] : BandColumns(m_nChipType, m_bBand2G))
        m_controls.Enable(id, on);
    // Step 6.
    SetTitle();
    SetSelection(combo(kPathPair), 0);
    OnSelchangePathPair();
    update();
}

// Values belong to one path pair, so the grid is emptied on every change. Pair is read from the
// list each time and not stored, which means the selection must be in place before this is called.
void CFlashPage_AC::OnSelchangePathPair()
{
    SetUpCaptions();
    UpdateControls();
    const PairCaptions captions = PathPairCaptions(m_nChipType, Pair());
    m_captions[2]->setText(QString::fromStdString(captions.pair));
    m_captions[3]->setText(QString::fromStdString(captions.upper));
    m_captions[4]->setText(QString::fromStdString(captions.lower));
    update();
    ClearTables();
}

void CFlashPage_AC::ClearTables()
{
    // CCK rates exist only in the 2.4 GHz band, so on 5G these strings are left alone and
    // UpdateData shows whatever they hold.
    if (m_bBand2G) {
        m_sCCK_A.fill({});
        m_sCCK_B.fill({});
    }
    m_sHT40_1S_A.fill({});
    m_sHT40_1S_B.fill({});
    UpdateData(false);
    for (const Half h : kHalves)
        ResetLists(h);
}

// The selectors are put back along with the cells; otherwise a selector would go on showing a fill
// that its row no longer has.
void CFlashPage_AC::ResetLists(Half half)
{
    for (int r = 0; r < kDiffRowCount; ++r) {
        SetRowEntries(static_cast<DiffRow>(r), half, kZeroEntry);
        SetSelection(combo(DiffRows()[static_cast<size_t>(r)].half[half].selector), kZeroEntry);
    }
    for (const int id : RxGainRows()[half].cells)
        SetSelection(combo(id), kRxGainDefault);
    SetSelection(combo(RxGainRows()[half].selector), kRxGainDefault);
}

// The strings are emptied before UpdateData(false), which would otherwise put the old values back
// into the edits.
void CFlashPage_AC::Reset(Half half)
{
    (half == kUpper ? m_sCCK_A : m_sCCK_B).fill({});
    (half == kUpper ? m_sHT40_1S_A : m_sHT40_1S_B).fill({});
    ResetLists(half);
    UpdateData(false);
}

void CFlashPage_AC::OnResetUpper()
{
    Reset(kUpper);
}

void CFlashPage_AC::OnResetLower()
{
    Reset(kLower);
}

// Sets the cells only; callers that want the row's selector to match set it themselves.
void CFlashPage_AC::SetRowEntries(DiffRow row, Half half, int entry)
{
    for (const int id : DiffRows()[row].half[half].cells)
        SetSelection(combo(id), entry);
}

// Finds the row that owns the selector and copies the selected position to its cells. Only the
// position is passed on, so a selector and its cells must hold the same entries in the same order.
void CFlashPage_AC::OnRowFill(int selector)
{
    // Saving first lets the UpdateData(false) at the end write the same text back, so typed power
    // indexes survive a fill.
    UpdateData(true);
    const int entry = Selection(selector);
    for (const Half h : kHalves) {
        for (int r = 0; r < kDiffRowCount; ++r)
            if (DiffRows()[static_cast<size_t>(r)].half[h].selector == selector)
                SetRowEntries(static_cast<DiffRow>(r), h, entry);
        if (RxGainRows()[h].selector == selector)
            for (const int id : RxGainRows()[h].cells)
                SetSelection(combo(id), entry);
    }
    UpdateData(false);
}

void CFlashPage_AC::OnSelectiveMode()
{
    // The flag is flipped, not read from the check box, so code that changes the box must change
    // the flag as well.
    m_bSelectiveMode = !m_bSelectiveMode;
}

void CFlashPage_AC::OnTSSI()
{
    // The flipped value is only a request: UpdateControls passes it to the rules, then takes both
    // the flag and the check mark from their answer.
    m_bTSSI = !m_bTSSI;
    UpdateControls();
}
