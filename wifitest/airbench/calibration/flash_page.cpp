/*
 * Lays the page out from tables of boxes and controls, registers the widgets by dialog id, and
 * then works through those ids. The constructor's order matters: AttachMembers looks up what
 * BuildControls registered, and ConnectHandlers uses the pointers AttachMembers stored. UpdateData
 * moves texts between the edits and the members, with the accessors turning group, path and range
 * into a member or a combo. The WLAN port combo is the shared selector: its index picks both the
 * interface and the chip type.
 */
#include "wifitest/airbench/calibration/flash_page.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/data_exchange.h"
#include "wifitest/airbench/base/font_static.h"
#include "wifitest/airbench/base/message_sink.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/calibration/flash_page_controls.h"

using namespace flash11n;

namespace {

// The two radio buttons are switches the page sets itself: a click reaches
// the handler, which decides the check mark, and toggles nothing on its own.
class SwitchButton : public QRadioButton {
public:
    // Qt makes radio buttons with the same parent exclusive by default; with that off, checking
    // one leaves the other as it is.
    explicit SwitchButton(const QString& text) : QRadioButton(text) { setAutoExclusive(false); }

protected:
    // Qt calls this on a click before it emits clicked. Doing nothing here keeps the old check
    // mark until the handler calls setChecked.
    void nextCheckState() override {}
};

// Row height of the power grid, the same in the three groups so their rows
// line up with group 1's captions.
constexpr int kGridRow = 24;

}  // namespace

CFlashPage::CFlashPage(QWidget* parent) : CCalibrationPage(130, QStringLiteral("Flash"), parent)
{
    setObjectName(QStringLiteral("FlashPage"));
    BuildControls();
    AttachMembers();
    ConnectHandlers();
}

void CFlashPage::BuildControls()
{
    auto* outer = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* middle = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    auto* grid = new QHBoxLayout;
    auto* lower = new QHBoxLayout;
    auto* right = new QVBoxLayout;
    outer->addLayout(top);
    outer->addLayout(middle);
    outer->addStretch(1);
    middle->addLayout(left);
    middle->addLayout(right);
    middle->addStretch(1);
    left->addLayout(grid);
    left->addLayout(lower);
    // Looked up with at() below, so a box whose area is not listed here throws instead of being
    // lost.
    std::map<Area, QBoxLayout*> areas = {{Area::Top, top}, {Area::Grid, grid}, {Area::Lower, lower},
                                         {Area::Right, right}};

    std::map<std::string, QGridLayout*> boxes;
    // A box without a title becomes a bare QWidget, which groups its controls without drawing a
    // frame.
    for (const BoxSpec& b : FlashPageBoxes()) {
        QWidget* box = *b.title != '\0' ? new QGroupBox(QString::fromUtf8(b.title)) : new QWidget;
        auto* layout = new QGridLayout(box);
        layout->setContentsMargins(4, 4, 4, 4);
        layout->setHorizontalSpacing(3);
        layout->setVerticalSpacing(2);
        // Controls find their grid by this name, so a control's group must match a box name
        // exactly; at() throws otherwise.
        boxes.emplace(b.name, layout);
        // The box is created without a parent. Adding it to a layout that already belongs to the
        // page makes the page its parent, and so its owner.
        areas.at(b.area)->addWidget(box, 0, Qt::AlignTop);
        if (b.hidden)
            box->setVisible(false);
    }
    // g is the array's own pointer, so comparing it with kGridBoxes[0] below is enough to tell the
    // first box. That box has its antenna gap in column 4 instead of 3, because its row captions
    // take a column of their own.
    for (const char* g : kGridBoxes) {
        QGridLayout* layout = boxes.at(g);
        // Fixed rows without spacing: an empty row (no CCK in groups 2 and
        // 3) is as tall as a full one, so the rows of the groups line up.
        layout->setVerticalSpacing(0);
        for (int r = 0; r < 7; ++r)
            layout->setRowMinimumHeight(r, kGridRow);
        // The gap between the two antennas.
        layout->setColumnMinimumWidth(g == kGridBoxes[0] ? 4 : 3, 6);
    }
    // The stretches come after the boxes so that they take the spare room at the end and the boxes
    // stay packed to the left or the top.
    top->addStretch(1);
    lower->addStretch(1);
    right->addStretch(1);

    for (const PlacedControl& p : FlashPageControls()) {
        const ControlSpec& s = p.control;
        QGridLayout* layout = boxes.at(s.group);
        // A search limited to position 0 is a prefix test: a group whose name starts with "group"
        // belongs to the power grid and gets the compact sizes below.
        const bool inGrid = std::string(s.group).rfind("group", 0) == 0;
        const QString text = QString::fromUtf8(s.text);
        QWidget* widget = nullptr;
        // A new control kind needs a case here, since the code after the switch uses widget
        // without a null test.
        switch (s.kind) {
        case ControlKind::Button: widget = new QPushButton(text); break;
        case ControlKind::Check: widget = new QCheckBox(text); break;
        case ControlKind::Radio: widget = new SwitchButton(text); break;
        // The page has no text of several lines; one would be a label too.
        case ControlKind::Label:
        case ControlKind::TextBox: widget = new QLabel(text); break;
        case ControlKind::GroupBox: {
            // The antenna boxes of the grid: a framed caption over their columns.
            auto* caption = new QLabel(text);
            caption->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            caption->setAlignment(Qt::AlignCenter);
            widget = caption;
            break;
        }
        case ControlKind::FontStatic: {
            auto* label = new CFontStatic;
            label->setText(text);
            label->setMinimumSize(s.id == kBandTitle ? 260 : 110, 40);
            widget = label;
            break;
        }
        case ControlKind::Combo: {
            auto* combo = new QComboBox;
            // The width follows the minimum length set next and not the items, so filling a list
            // later does not widen its column. Two characters are allowed in the grid and the
            // efuse box, six elsewhere.
            combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            combo->setMinimumContentsLength(inGrid || std::string(s.group) == "efuse" ? 2 : 6);
            widget = combo;
            break;
        }
        case ControlKind::Edit:
        case ControlKind::ReadOnlyEdit:
        case ControlKind::IpAddress: {
            auto* edit = new QLineEdit;
            edit->setReadOnly(s.kind == ControlKind::ReadOnlyEdit);
            const std::string group = s.group;
            // The widths work out as 130 for the address box and for efuse edits spanning more
            // than two columns, 40 for other efuse edits and the grid, and 60 for the rest.
            const bool wide = group == "address" || (group == "efuse" && p.span > 2);
            edit->setMaximumWidth(wide ? 130 : inGrid || group == "efuse" ? 40 : 60);
            widget = edit;
            break;
        }
        }
        int column = p.column;
        // These kinds cannot show their own caption, so the text goes into a separate label in
        // front and the widget moves right. With column 2 and labelSpan 1 the label sits in column
        // 2 and the combo in column 3.
        const bool labelled =
            (s.kind == ControlKind::Combo || s.kind == ControlKind::Edit || s.kind == ControlKind::ReadOnlyEdit) &&
            *s.text != '\0';
        if (labelled) {
            auto* label = new QLabel(text);
            layout->addWidget(label, p.row, column, 1, p.labelSpan);
            // Done after addWidget has given the label a parent; showing it without one would open
            // it as a window of its own.
            label->setVisible(!s.hidden);
            column += p.labelSpan;
        }
        // 22 pixels in a row of 24: a taller widget would stretch its row and break the alignment
        // with the other groups.
        if (inGrid && (s.kind == ControlKind::Combo || s.kind == ControlKind::Edit))
            widget->setFixedHeight(kGridRow - 2);
        layout->addWidget(widget, p.row, column, p.rowSpan, p.span);
        // Captions over the grid's columns are centred; group 1's row
        // captions (its first column) are not.
        if (s.kind == ControlKind::Label && inGrid && (p.column > 0 || std::string(s.group) != kGridBoxes[0]))
            static_cast<QLabel*>(widget)->setAlignment(Qt::AlignCenter);
        if (s.hidden)
            widget->setVisible(false);
        // Controls without a positive id are only laid out; they are not registered, so no lookup
        // by id finds them.
        if (s.id > 0) {
            widget->setObjectName(QStringLiteral("ctl%1").arg(s.id));
            m_controls.Add(s.id, widget);
        }
    }
}

void CFlashPage::AttachMembers()
{
    // These pointers are borrowed: the widgets belong to their Qt parents. The qobject_cast lines
    // give null if the id holds another kind of widget.
    m_cXCapIn = combo(kXCapIn);
    m_cBandTitle = qobject_cast<CFontStatic*>(control(kBandTitle));
    m_cThermalA = edit(kThermalA);
    m_cThermalB = edit(kThermalB);
    m_cRFEType = edit(kRFEType);
    m_cWlanPort = combo(kWlanPort);
    m_cMACAddr = edit(kMACAddr);
    m_cVAPAddr = edit(kVAPAddr);
    m_cWANAddr = edit(kWANAddr);
    m_cLANAddr = edit(kLANAddr);
    m_cRegion = combo(kRegion);
    m_cVAPIndex = combo(kVAPIndex);
    m_cXCapOut = combo(kXCapOut);
    m_cC9 = edit(kC9);
    m_cCC = edit(kCC);
    m_cPowerLevel = qobject_cast<CFontStatic*>(control(kPowerLevel));
    m_cMaxChannel165 = button(kMaxChannel165);
    m_cRegionIndia = button(kRegionIndia);
    m_cEfuseDiffHT20_A = combo(kEfuseDiffHT20A);
    m_cEfuseDiffOFDM_A = combo(kEfuseDiffOFDMA);
    m_cEfuseDiffHT20_B = combo(kEfuseDiffHT20B);
    m_cEfuseDiffOFDM_B = combo(kEfuseDiffOFDMB);
    m_cEfuseDiffHT20_2S_A = combo(kEfuseDiffHT20_2SA);
    m_cEfuseDiffHT20_2S_B = combo(kEfuseDiffHT20_2SB);
    m_cEfuseDiffHT40_2S_A = combo(kEfuseDiffHT40_2SA);
    m_cEfuseDiffHT40_2S_B = combo(kEfuseDiffHT40_2SB);
    m_cEfuseThermal = edit(kEfuseThermal);
    m_cEfuseXCap = edit(kEfuseXCap);
    m_cEfuseMAC = edit(kEfuseMAC);
    // The indexes are group, row, path and range, 3 x 3 x 2 x 3 = 54 combos, and kDiffIds has to
    // keep the same order.
    for (size_t g = 0; g < 3; ++g)
        for (size_t row = 0; row < 3; ++row)
            for (size_t path = 0; path < 2; ++path)
                for (size_t r = 0; r < 3; ++r)
                    m_cDiff[g][row][path][r] = combo(kDiffIds[g][row][path][r]);
    // Filled last because it takes the pointers assigned above.
    m_addressEdits = {m_cMACAddr, m_cVAPAddr, m_cWANAddr, m_cLANAddr};
}

void CFlashPage::ConnectHandlers()
{
    // A new button needs a line here and a handler without parameters; Qt drops the bool that
    // clicked carries.
    const std::pair<int, void (CFlashPage::*)()> clicks[] = {
        {kRead, &CFlashPage::OnFlashRead},         {kWrite, &CFlashPage::OnFlashWrite},
        {kEfuseRead, &CFlashPage::OnEfuseRead},    {kEfuseWrite, &CFlashPage::OnEfuseWrite},
        {kEfuseSync, &CFlashPage::OnEfuseSync},    {kBandButton, &CFlashPage::OnBandSwitch},
        {kMaxChannel165, &CFlashPage::OnMaxChannel165}, {kRegionIndia, &CFlashPage::OnRegionIndia},
        {kReset, &CFlashPage::OnReset},            {kKFreeOn, &CFlashPage::OnKFreeOn},
        {kKFreeOff, &CFlashPage::OnKFreeOff},      {kDPKWrite, &CFlashPage::OnDPKWrite},
        {kDPKExport, &CFlashPage::OnDPKExport},    {kDPKImport, &CFlashPage::OnDPKImport},
        {kTSSI, &CFlashPage::OnTSSI},
    };
    for (const auto& [id, handler] : clicks)
        connect(button(id), &QAbstractButton::clicked, this, handler);
    connect(m_cPowerLevel, &CFontStatic::clicked, this, &CFlashPage::OnPowerLevelSwitch);
    // Selections the user makes, not the ones the page makes itself.
    connect(m_cWlanPort, &QComboBox::activated, this, &CFlashPage::OnSelchangeWlanPort);
    // The signal's index is dropped as well, so the handler has to ask the combo for its
    // selection.
    connect(m_cVAPIndex, &QComboBox::activated, this, &CFlashPage::OnSelchangeVAP);
}

void CFlashPage::DoDataExchange(DataExchange& dx)
{
    // One list serves both directions, with the direction carried by dx, so an edit is added here
    // once.
    dx.UInt(edit(kByteOffset), m_nByteOffset);
    dx.UInt(edit(kByteLength), m_nByteLength);
    dx.Text(edit(kByteValue), m_sByteValue);
    for (size_t path = 0; path < 2; ++path)
        for (size_t r = 0; r < 3; ++r) {
            QLineEdit* e = edit(kCCKIds[path][r]);
            // Only the first CCK edit, path 0 and range 0, goes through TextMax with a limit of
            // 63; the other five use the plain exchange.
            if (path == 0 && r == 0)
                dx.TextMax(e, CCKText(0, 0), 63);
            else
                dx.Text(e, CCKText(static_cast<int>(path), static_cast<int>(r)));
        }
    for (size_t g = 0; g < 3; ++g)
        for (size_t path = 0; path < 2; ++path)
            for (size_t r = 0; r < 3; ++r)
                dx.Text(edit(kHT40Ids[g][path][r]),
                        HT40Text(static_cast<int>(g), static_cast<int>(path), static_cast<int>(r)));
    // The efuse texts have six CCK entries per path but five HT1S entries, so the loop bounds
    // differ.
    for (size_t i = 0; i < 6; ++i)
        dx.Text(edit(kEfuseCCKAIds[i]), m_sEfuseCCK_A[i]);
    for (size_t i = 0; i < 6; ++i)
        dx.Text(edit(kEfuseCCKBIds[i]), m_sEfuseCCK_B[i]);
    for (size_t i = 0; i < 5; ++i)
        dx.Text(edit(kEfuseHT1SAIds[i]), m_sEfuseHT1S_A[i]);
    for (size_t i = 0; i < 5; ++i)
        dx.Text(edit(kEfuseHT1SBIds[i]), m_sEfuseHT1S_B[i]);
}

bool CFlashPage::UpdateData(bool save)
{
    // The exchange gets the message sink along with the direction. A false result means it failed,
    // so a caller should test it before using the members.
    DataExchange dx(save, AppMessages());
    DoDataExchange(dx);
    return !dx.Failed();
}

QComboBox* CFlashPage::DiffBox(int group, int row, int path, int range) const
{
    // An index out of range throws here, including a negative one, which the cast turns into a
    // huge value. The text accessors below clamp instead.
    return m_cDiff.at(static_cast<size_t>(group))
        .at(static_cast<size_t>(row))
        .at(static_cast<size_t>(path))
        .at(static_cast<size_t>(range));
}

std::string& CFlashPage::HT40Text(int group, int path, int range)
{
    // The table holds addresses of members, so the returned reference is the member itself and
    // writing through it changes the page's data. HT40Text(1, 0, 2) is m_HT40_1S_A_High2; a group
    // of 3 is clamped to 2 and gives a text of the third group.
    std::string* texts[3][2][3] = {
        {{&m_HT40_1S_A_Low, &m_HT40_1S_A_Mid, &m_HT40_1S_A_High},
         {&m_HT40_1S_B_Low, &m_HT40_1S_B_Mid, &m_HT40_1S_B_High}},
        {{&m_HT40_1S_A_Low2, &m_HT40_1S_A_Mid2, &m_HT40_1S_A_High2},
         {&m_HT40_1S_B_Low2, &m_HT40_1S_B_Mid2, &m_HT40_1S_B_High2}},
        {{&m_HT40_1S_A_Low3, &m_HT40_1S_A_Mid3, &m_HT40_1S_A_High3},
         {&m_HT40_1S_B_Low3, &m_HT40_1S_B_Mid3, &m_HT40_1S_B_High3}},
    };
    return *texts[std::clamp(group, 0, 2)][std::clamp(path, 0, 1)][std::clamp(range, 0, 2)];
}

std::string& CFlashPage::CCKText(int path, int range)
{
    // There is no group index, as CCK exists only in group 1. CCKText(1, 0) is m_sCCK_B_Low, and
    // indexes out of range are clamped.
    std::string* texts[2][3] = {{&m_sCCK_A_Low, &m_sCCK_A_Mid, &m_sCCK_A_High},
                                {&m_sCCK_B_Low, &m_sCCK_B_Mid, &m_sCCK_B_High}};
    return *texts[std::clamp(path, 0, 1)][std::clamp(range, 0, 2)];
}

int CFlashPage::SelectedSlot() const
{
    // A combo with nothing selected reports -1, which becomes slot 0, so the result can index the
    // three-slot tables without a further check.
    return std::clamp(m_cWlanPort->currentIndex(), 0, 2);
}

int CFlashPage::SelectedInterface() const
{
    // The slot is a position in the combo, not the interface number; device calls need the number
    // looked up here.
    return g_wlanIf[static_cast<size_t>(SelectedSlot())];
}

int CFlashPage::SelectedChip() const
{
    return theApp.m_chipType[static_cast<size_t>(SelectedSlot())];
}

bool CFlashPage::Level13() const
{
    // The label's text is itself the stored state. Code that sets the caption must write exactly
    // "13dBm" for this level; any other text counts as the other level.
    return m_cPowerLevel->text() == QStringLiteral("13dBm");
}

void CFlashPage::EnableIds(std::initializer_list<int> ids, bool enable)
{
    // Goes through the registry, so the ids must belong to controls that BuildControls registered.
    for (const int id : ids)
        m_controls.Enable(id, enable);
}
