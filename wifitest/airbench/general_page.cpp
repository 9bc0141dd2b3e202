/*
 * Builds the General page from the control table, fills its lists and edits with starting values,
 * and refills the lists that depend on chip, board, band and bandwidth. Most decisions are
 * computed by free functions that return rows or a plan, and the methods here apply the result to
 * widgets looked up by dialog id. The connection handle g_hDUT, the stop flag and theApp's chip,
 * board and RF type are shared state that the methods read afresh at each call. Controls have to
 * be built before anything looks them up, and OnInitDialog has to fill them before the selections
 * mean anything. On teardown the workers stop first and the connection is dropped after them.
 */
#include "wifitest/airbench/general_page.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/data_exchange.h"
#include "wifitest/airbench/base/font_static.h"
#include "wifitest/airbench/base/message_sink.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/base/page_worker_link.h"
#include "wifitest/airbench/base/trace.h"
#include "wifitest/airbench/base/wait_cursor.h"
#include "wifitest/airbench/device_text.h"
#include "wifitest/airbench/general_controls.h"
#include "wifitest/airbench/radio_setup.h"
#include "wifitest/airbenchapi/airbenchapi.h"

using namespace general;

// BuildControls comes first because the worker link, the event filter and the handlers all look up
// widgets that it registers. The handlers are connected last, so nothing set up here reaches them.
// The lists stay empty until OnInitDialog runs.
CGeneralPage::CGeneralPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("GeneralPage"));
    BuildControls();
    // What the workers read of the page.
    m_workerLink = std::make_unique<PageWorkerLink>(this, m_controls);
    m_workerLink->Mirror(kEnableMonitor);
    m_workerLink->Mirror(kMonOffset);
    // The filter lets the page see the device list's events before the list handles them.
    control(kDev)->installEventFilter(this);
    // While the handle is null, GetCurChipType answers -1 and Facts reports no connection.
    g_hDUT = nullptr;
    g_bTesting = 0;
    // A starting value: ApplyRFType replaces it when its plan carries a type. The rate list and
    // the register path lists are computed from it.
    theApp.m_hwRFType = 2;
    ConnectHandlers();
}

// The child widgets still exist while this body runs, because QWidget's own destructor deletes
// them afterwards. OnDestroy needs that, since StopWorkers still unticks a check box. If OnDestroy
// has already run, the call returns at once.
CGeneralPage::~CGeneralPage()
{
    OnDestroy();
}

// Works in two passes: the first makes a grid for each group and places its box, the second puts
// the controls into those grids in table order. The lookups use at(), so a control that names an
// unknown group throws std::out_of_range. So does a group whose "inside" names a box that does not
// stand earlier in the group table.
void CGeneralPage::BuildControls()
{
    auto* outer = new QVBoxLayout(this);
    auto* columnsRow = new QHBoxLayout;
    outer->addLayout(columnsRow);
    // The map is sorted by column number, but a column's layout joins the row when a group first
    // names it. The order from left to right is therefore the order of first use in the group
    // table.
    std::map<int, QVBoxLayout*> columns;
    // A group's grid with a cursor to its next free cell; the second pass moves the cursor on as
    // it places controls.
    struct GroupPlace {
        QGridLayout* grid;
        int cells;
        int row = 0;
        int cell = 0;
    };
    std::map<std::string, GroupPlace> groups;
    std::map<std::string, QVBoxLayout*> boxLayouts;
    for (const GroupSpec& g : GeneralGroups()) {
        auto* grid = new QGridLayout;
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(4);
        grid->setVerticalSpacing(2);
        groups.emplace(g.name, GroupPlace{grid, g.cells});
        if (*g.inside != '\0') {
            // Above the rows of the box it sits in; the spare column takes
            // the width the controls leave.
            grid->setColumnStretch(g.cells, 1);
            // Index 0 puts this grid above whatever the host box already holds, so of two groups
            // inside the same box the later one in the table ends up on top. A nested group gets
            // no entry in boxLayouts and so cannot be a host itself.
            boxLayouts.at(g.inside)->insertLayout(0, grid);
            continue;
        }
        QWidget* box = nullptr;
        // An untitled group with a dialog id still needs a real group box, because a title can be
        // set on it later. Without title and id a plain widget without a frame will do.
        if (*g.title != '\0' || g.boxId != 0) {
            auto* groupBox = new QGroupBox(QString::fromUtf8(g.title));
            if (g.boxId != 0) {
                m_controls.Add(g.boxId, groupBox);
                // ApplyRFType writes the group title through this pointer. Each group with a box
                // id overwrites it, so the last such group in the table is the one that counts.
                m_grpSOC = groupBox;
            }
            box = groupBox;
        } else {
            box = new QWidget;
        }
        auto* rows = new QVBoxLayout(box);
        rows->setContentsMargins(4, 4, 4, 4);
        rows->setSpacing(2);
        rows->addLayout(grid);
        boxLayouts.emplace(g.name, rows);
        // Column 4 is no column beside the others: its boxes go into the outer vertical layout,
        // below the row of columns and across the full width.
        if (g.column == 4) {
            outer->addWidget(box);
        } else {
            if (columns.count(g.column) == 0) {
                columns[g.column] = new QVBoxLayout;
                columnsRow->addLayout(columns[g.column]);
            }
            columns[g.column]->addWidget(box);
        }
    }
    // The stretch at the bottom takes up the spare height, so the boxes of a shorter column stay
    // together at the top.
    for (auto& [column, layout] : columns)
        layout->addStretch(1);

    int statusIndex = 0;
    for (const ControlEntry& entry : GeneralControls()) {
        const ControlSpec& s = entry.control;
        GroupPlace& place = groups.at(s.group);
        const QString text = QString::fromUtf8(s.text);
        QWidget* widget = nullptr;
        QLabel* label = nullptr;
        switch (s.kind) {
        case ControlKind::Button: widget = new QPushButton(text); break;
        case ControlKind::Check: widget = new QCheckBox(text); break;
        case ControlKind::Radio: widget = new QRadioButton(text); break;
        case ControlKind::Label: widget = new QLabel(text); break;
        case ControlKind::GroupBox: widget = new QGroupBox(text); break;
        case ControlKind::FontStatic: {
            auto* line = new CFontStatic;
            line->setMinimumSize(220, 22);
            // The first three status lines in table order become m_stWlan[0] to [2]. Further ones
            // would be shown but not remembered, so the order in the table decides which line
            // belongs to which index.
            if (statusIndex < 3)
                m_stWlan[statusIndex++] = line;
            widget = line;
            break;
        }
        case ControlKind::Combo: {
            auto* combo = new QComboBox;
            // The width follows the minimum length set below, not the entries, so refilling a list
            // later does not shift the page's layout.
            combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            combo->setMinimumContentsLength(s.group == std::string("pbr") ? 2 : 6);
            widget = combo;
            break;
        }
        case ControlKind::TextBox: {
            auto* box = new QPlainTextEdit;
            box->setReadOnly(true);
            box->setLineWrapMode(QPlainTextEdit::NoWrap);
            box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            QPalette look = box->palette();
            look.setBrush(QPalette::Base, look.brush(QPalette::Window));
            box->setPalette(look);
            // Four lines of the front-end description.
            box->setFixedHeight(box->fontMetrics().lineSpacing() * 4 + 12);
            widget = box;
            break;
        }
        case ControlKind::Edit:
        case ControlKind::ReadOnlyEdit:
        case ControlKind::IpAddress: {
            auto* edit = new QLineEdit;
            if (s.kind == ControlKind::ReadOnlyEdit) {
                // An output: drawn on the window's colour so that nobody
                // takes it for a field to type in.
                edit->setReadOnly(true);
                QPalette look = edit->palette();
                look.setBrush(QPalette::Base, look.brush(QPalette::Window));
                edit->setPalette(look);
            }
            if (s.kind == ControlKind::IpAddress) {
                // Four decimal fields 0..255.
                static const QRegularExpression ip(
                    QStringLiteral("^((25[0-5]|2[0-4]\\d|1?\\d?\\d)\\.){0,3}(25[0-5]|2[0-4]\\d|1?\\d?\\d)?$"));
                // The pattern also matches an address that is still being typed: "192.168." and
                // the empty text both pass, while "256" is refused. DeviceAddress returns the text
                // as it stands, so its callers may get an incomplete address. The edit owns the
                // validator and deletes it with itself.
                edit->setValidator(new QRegularExpressionValidator(ip, edit));
                edit->setMinimumWidth(110);
            } else {
                edit->setMaximumWidth(s.group == std::string("pbr") ? 40 : 70);
            }
            widget = edit;
            break;
        }
        }
        // Buttons, check boxes, radios and group boxes carry their text themselves. Lists and
        // edits cannot, so a non-empty text becomes a separate label in the cell before them.
        const bool labelled = (s.kind == ControlKind::Combo || s.kind == ControlKind::Edit ||
                               s.kind == ControlKind::ReadOnlyEdit || s.kind == ControlKind::IpAddress) &&
                              *s.text != '\0';
        if (labelled)
            label = new QLabel(text);
        const int need = labelled ? 2 : 1;
        const bool fullRow = s.kind == ControlKind::FontStatic || s.kind == ControlKind::TextBox;
        // Moves to a new row when the table asks for it, for a full-width control, or when the
        // control no longer fits. In a group of 4 cells with the cursor at 3, a labelled edit
        // needs 2, and 3 + 2 > 4 wraps it, so label and edit stay side by side. The test for
        // place.cell > 0 keeps a wrap at the start of a row from leaving an empty row behind.
        if ((entry.newRow || fullRow || place.cell + need > place.cells) && place.cell > 0) {
            ++place.row;
            place.cell = 0;
        }
        if (label != nullptr) {
            place.grid->addWidget(label, place.row, place.cell++);
            // The label is not registered in m_controls and cannot be reached by id later, so it
            // has to be hidden here along with its control.
            if (s.hidden)
                label->setVisible(false);
        }
        if (fullRow) {
            place.grid->addWidget(widget, place.row, 0, 1, place.cells);
            // Marks the row as full, so the next control wraps whatever its size.
            place.cell = place.cells;
        } else {
            place.grid->addWidget(widget, place.row, place.cell++);
        }
        if (s.hidden)
            widget->setVisible(false);
        // A control without a positive id is shown but not registered, so control(), combo() and
        // edit() cannot be used to reach it.
        if (s.id > 0) {
            widget->setObjectName(QStringLiteral("ctl%1").arg(s.id));
            m_controls.Add(s.id, widget);
        }
    }
}

// Returns the row index, not the value stored with the row. -1 stands both for an id that has no
// list and for a list with nothing chosen.
int CGeneralPage::Selection(int id) const
{
    const QComboBox* c = combo(id);
    return c == nullptr ? -1 : c->currentIndex();
}

// The clamp turns a selection of -1 into device 0, so the array is indexed with 0 to 2 even before
// the device list is filled.
int CGeneralPage::WlanIf() const
{
    const int dev = std::clamp(Selection(kDev), 0, 2);
    return g_wlanIf[dev];
}

// Without a connection the answer is -1, whatever chip type theApp still holds. The functions that
// compute rows and plans are handed that -1 and have to cope with it.
int CGeneralPage::GetCurChipType() const
{
    if (g_hDUT.load() == nullptr)
        return -1;
    return theApp.m_chipType[std::clamp(Selection(kDev), 0, 2)];
}

// Takes a snapshot of the page and the global state for PlanEnableControls, which can then decide
// without touching widgets. A device counts as testing when its stored test is anything but -1.
PageFacts CGeneralPage::Facts() const
{
    PageFacts f;
    f.chip = GetCurChipType();
    f.board = theApp.m_boardType;
    f.connected = g_hDUT.load() != nullptr;
    f.mode = m_mode;
    f.testing = g_bTesting != 0;
    f.macPhy = Selection(kMacPhy);
    f.dev = Selection(kDev);
    f.devTesting = {m_devSetting[0].test != -1, m_devSetting[1].test != -1};
    f.antDiv = m_bAntDiv;
    return f;
}

std::string CGeneralPage::DeviceAddress() const
{
    return edit(kIpAddress)->text().toStdString();
}

// Order matters here. The lists are filled before EnableControls, because Facts reads the device
// and MAC selections, and members get their values before UpdateData(false) copies them to the
// edits. Choosing rows in code triggers no handler, since the lists are connected to the user's
// choice alone.
bool CGeneralPage::OnInitDialog()
{
    // Step 2.
    FillCombo(combo(kTXSC), {{"TXSC=0", 0}, {"TXSC=1", 1}, {"TXSC=2", 2}});
    SetSelection(combo(kTXSC), 0);
    FillCombo(combo(kAggEn), {{"0", 0}, {"1", 1}});
    SetSelection(combo(kAggEn), 0);
    // Step 3: buttons that need a connection.
    for (int id : {1066, 1211, 1208, 1207, 1534, 1391, 1392, 1471, 1399, 1069, 1077, 1071})
        m_controls.Enable(id, false);
    // Step 4.
    g_bSoc74x = 0;
    g_bStopThreads = 1;
    // Step 5: the board configurations.
    static const char* const kBoards[] = {
        "43C", "43D", "17ER", "43ER", "43FR", "43C + D", "43ER + 43ER", "61F", "61G", "74F", "5306AR",
        "5351B / 5351C / 5306F", "43C/ER + 5306AR", "61F + 5306 / 5329A / 5342", "5306AR-VN", "43ER + 5306AR-VN",
        "5370A / 5342", "17ER + 5370A", "43ER + 5370A", "5329A", "4625A", "4625A + 5329A", "4643ER + 5329A",
        "4643ER + 5351B + 5351B", "4674F + 5351B", "43F/4674F + 5329B", "61F + 5351C", "61F/61G + 5306F",
        "74D + 43F + 5306F", "74D + 43F + 5306F + 5306F", "61F/61G + 5329B",
    };
    std::vector<ComboRow> boards;
    // The count has to match the length of kBoards. Each row stores its own position as its value,
    // for example 5 for "43C + D", so a board inserted in the middle would renumber all those
    // after it.
    for (int i = 0; i < 31; ++i)
        boards.push_back({kBoards[i], i});
    FillCombo(combo(kICType), boards);
    SetSelection(combo(kICType), 0);
    // Steps 6 to 9.
    FillCombo(combo(kMacPhy), {{"SingleMac", 0}, {"DualMac", 1}, {"TriMac", 2}});
    SetSelection(combo(kMacPhy), 0);
    FillCombo(combo(kBand), {{"5G", 0}, {"2.4G", 1}});
    SetSelection(combo(kBand), 0);
    FillCombo(combo(kDev), {{"WLAN0", 0}, {"WLAN1", 1}, {"WLAN2", 2}});
    SetSelection(combo(kDev), 0);
    m_controls.Enable(kRFEType, false);
    FillCombo(combo(kRF), {{"46XXD", 0}});
    SetSelection(combo(kRF), 0);
    // Step 10: without "Mode" bit 1 band, device and RF are not the user's.
    if ((m_mode & 2) == 0)
        for (int id : {kBand, kDev, kRF})
            m_controls.Enable(id, false);
    // Step 11.
    FillCombo(combo(kTestMode), {{"Packets TX", 0}, {"Packets RX", 1}, {"Continuous TX SingleTone", 2},
                                 {"Continuous TX", 3}, {"Carrier Suppression TX", 4}, {"Packets RX for EMI test", 5}});
    SetSelection(combo(kTestMode), 0);
    // Step 12.
    for (int id : {kPowerA, kPowerB, kPowerC, kPowerD}) {
        FillCombo(combo(id), NumberRows(0, 63));
        SetSelection(combo(id), 11);
    }
    // Steps 13 and 14.
    for (auto& ref : m_strPbrRef)
        ref = {"0", "0"};
    for (const PbrGroupIds& g : PbrGroups())
        for (int id : g.combos) {
            FillCombo(combo(id), NumberRows(0, 20));
            SetSelection(combo(id), 0);
        }
    // Steps 15 to 17.
    FillCombo(combo(kGI), {{"Long", 0}, {"Short", 1}});
    SetSelection(combo(kGI), 0);
    FillCombo(combo(1256), NumberRows(0, 10));
    SetSelection(combo(1256), 0);
    m_controls.Enable(1256, true);
    // The stored values differ from the row numbers: ETSI is row 1 but carries 3. Code that needs
    // the domain has to read the row's data, not its index.
    FillCombo(combo(1260), {{"FCC", 1}, {"ETSI", 3}, {"MKK", 6}});
    SetSelection(combo(1260), 0);
    // Step 18.
    EnablePowerLimitControls(false);
    // Step 19.
    m_nPacketCount = 1000;
    // Set before the edit below, because writing the length's text fires OnChangePacketLength even
    // when the program does it. The handler then finds the new length already in the member.
    m_nPacketLength = 1000;
    edit(kPacketLength)->setText(QStringLiteral("1000"));
    edit(kPacketCount)->setText(QStringLiteral("1000"));
    // Step 20.
    edit(kIpAddress)->setText(QString::fromUtf8(DefaultDeviceAddress()));
    // Step 21.
    for (int id : {1014, 1029, 1045, 1015, 1016})
        edit(id)->clear();
    // Step 22.
    EnablePARadios(false);
    EnablePowerByRateControls(false);
    for (int id : {1478, 1479, kPattern, kPeriod, kPowerTrim, 1516})
        m_controls.Enable(id, false);
    // Step 23.
    EnableControls(false, 0);
    // Step 24: no power-by-rate target, no limit, empty tables.
    for (int g = 0; g < kRateGroupCount; ++g)
        m_pbr.Target(g) = 0;
    m_txpwrLmt = kNoLimits;
    m_pbr.ClearTables();
    // Step 25: LA mode.
    FillCombo(combo(1520), {{"BB", 0}, {"MAC", 1}});
    SetSelection(combo(1520), 0);
    for (int id : {1521, 1522, 1523, 1526})
        edit(id)->clear();
    edit(1528)->setText(QStringLiteral("200"));
    FillCombo(combo(1527), {{"0", 0}, {"1", 1}});
    SetSelection(combo(1527), 0);
    // Step 26.
    UpdateData(false);
    // Step 27: the 80 MHz centres of the second channel.
    m_controls.Enable(kChannel2, false);
    FillCombo(combo(kChannel2), {{"42", 42}, {"58", 58}, {"106", 106}, {"122", 122}, {"138", 138}, {"155", 155},
                                 {"171", 171}});
    SetSelection(combo(kChannel2), -1);  // chosen when 80+80 MHz is
    // Step 28.
    FillCombo(combo(kThermal), {{"thermal off", 0}, {"thermal on", 1}, {"tssi off", 2}, {"tssi on", 3},
                                {"calibration", 4}});
    SetSelection(combo(kThermal), 0);
    return true;
}

// One list of fields serves both directions, and dx decides whether a field is read into its
// member or shown from it. A new field needs a single entry here, and the limits given apply to
// that entry. The packet count accepts -1 as well as 0 to 65535.
void CGeneralPage::DoDataExchange(DataExchange& dx)
{
    dx.IntRange(edit(kPacketLength), m_nPacketLength, 0, 60000);
    dx.IntRange(edit(kPacketCount), m_nPacketCount, -1, 65535);
    dx.Check(m_controls.button(kSilentMode), m_bSilentMode);
    const int pg[4] = {kPGThermalA, kPGThermalB, kPGThermalC, kPGThermalD};
    for (int i = 0; i < 4; ++i)
        dx.UIntRange(edit(pg[i]), m_PGThermal[i], 0, 63);
    const int cur[4] = {1027, 1060, 1061, 1064};
    for (int i = 0; i < 4; ++i)
        dx.UInt(edit(cur[i]), m_curThermal[i]);
    // A preset efuse type shows its values as "170(0xAA)" in read-only
    // edits: those are displays of the member and are not read back; the
    // manual type's edits are.
    for (const auto& [id, member] : {std::pair<int, int*>{1089, &m_efuseC9}, std::pair<int, int*>{1090, &m_efuseCC}}) {
        QLineEdit* e = edit(id);
        // On saving, a read-only edit is skipped and its member keeps the value it had. On
        // showing, the formatted text is written unless an earlier field has already failed.
        if (!e->isReadOnly())
            dx.Int(e, *member);
        else if (!dx.Saving() && !dx.Failed())
            e->setText(QString::fromStdString(EfuseEditText(*member, true)));
    }
    // The same index runs through both tables, so m_strPbrRef has to keep the order of PbrGroups:
    // index 0 is CCK, 1 is OFDM, 2 is HT1S and 6 is VHT1S. Just the first string of each pair is
    // shown in the edit.
    for (size_t g = 0; g < PbrGroups().size(); ++g)
        dx.Text(edit(PbrGroups()[g].refEdit), m_strPbrRef[g][0]);
}

// True reads the page into the members, false shows the members on the page. Each call makes its
// own DataExchange, so a failure in one call does not carry over to the next. The result is false
// when a field failed, and callers that go on to use the members should check it.
bool CGeneralPage::UpdateData(bool save)
{
    DataExchange dx(save, AppMessages());
    DoDataExchange(dx);
    return !dx.Failed();
}

void CGeneralPage::OnDestroy()
{
    if (m_destroyed)
        return;
    // Set before the work begins, so a second call made during the teardown, or later by the
    // destructor, returns without closing anything twice.
    m_destroyed = true;
    // No worker may use the connection once it closes, nor the page once it
    // goes.
    StopWorkers();
    DUTContext* h = g_hDUT;
    // With no connection there is nothing to leave or close; the workers have been stopped by now
    // in either case.
    if (h == nullptr)
        return;
    WaitCursor wait;
    // The test mode is left first; the interface is only restarted when the
    // device confirmed that. A connection that did not close is freed.
    DropConnection(false);
}

// The stop flag is raised and the monitor box unticked before the Stop calls, so a worker that
// looks at either of them already finds the request to end. Unticking in code does not run
// OnEnableMonitor, which is connected to the click. The flag stays at 1 afterwards.
void CGeneralPage::StopWorkers()
{
    g_bStopThreads = 1;
    SetChecked(kEnableMonitor, false);
    m_hThrdReadReg.Stop();
    m_hTestThread.Stop();
    m_hThrdPacketTx.Stop();
}

// The plan is complete before the first control changes, so it rests on one consistent view of the
// page. Controls that the plan does not name keep their state, and the selections it makes run no
// handlers.
void CGeneralPage::EnableControls(bool enable, int state)
{
    const EnablePlan plan = PlanEnableControls(enable, state, Facts());
    for (const auto& [id, on] : plan.enable)
        m_controls.Enable(id, on);
    for (const auto& [id, index] : plan.select)
        SetSelection(combo(id), index);
}

// Turns the RF type text into a plan and applies it. An unknown type brings up a message but does
// not end the method: the title, the enable state and the rest of the plan are applied all the
// same.
void CGeneralPage::ApplyRFType(const std::string& rfType)
{
    const int chip = GetCurChipType();
    const RFTypePlan plan = PlanApplyRFType(Shown(rfType), chip, theApp.m_boardType);
    if (m_grpSOC != nullptr)
        m_grpSOC->setTitle(QString::fromStdString(plan.groupText));
    if (plan.unknown)
        AppMessages().Show("Unknown RF Type!", "Error", MsgIcon::Error);
    EnableControls(true, plan.enableState);
    if (plan.hwRFType)
        theApp.m_hwRFType = *plan.hwRFType;
    // This has to follow EnableControls, whose plan may switch the same lists. An empty entry
    // leaves a path's power list as it is, while one that holds a value overrides it.
    const int power[4] = {kPowerA, kPowerB, kPowerC, kPowerD};
    for (int i = 0; i < 4; ++i)
        if (plan.powerEnabled[i])
            m_controls.Enable(power[i], *plan.powerEnabled[i]);
}

// The rows depend on band and bandwidth, so after a change of band the bandwidth list has to be
// refilled before this one. The choice falls back to the first channel; nothing is sent to the
// device from here.
void CGeneralPage::FillChannelCombo()
{
    FillCombo(combo(kChannel), ChannelRows(Selection(kBand), Selection(kBandwidth)));
    SetSelection(combo(kChannel), 0);
}

void CGeneralPage::FillBandwidthCombo()
{
    FillCombo(combo(kBandwidth), BandwidthRows(Selection(kBand), theApp.m_boardType, GetCurChipType()));
    SetSelection(combo(kBandwidth), 0);
}

// Asks the device for its MP version at each refill, because the version is one of the inputs to
// the rate plan. A failed query counts as version 0. Test mode, band and bandwidth must hold their
// new selections before the call.
void CGeneralPage::FillRateCombo()
{
    int version = 0;
    m_mpVersion = QueryMPVersion(g_hDUT, WlanIf(), &version) != 0 ? version : 0;
    const RatePlan plan = PlanRateList(Selection(kTestMode), Selection(kBand), Selection(kBandwidth),
                                       GetCurChipType(), theApp.m_hwRFType, theApp.m_boardType, m_mpVersion);
    FillCombo(combo(kRate), plan.rows);
    SetSelection(combo(kRate), plan.selection);
    m_controls.Enable(kRate, plan.enabled);
    // For a single tone the edits are rewritten from the members, so text that was typed but not
    // yet read into them is replaced.
    if (plan.singleTone)
        UpdateData(false);
}

void CGeneralPage::FillXCAPCombos()
{
    const ListPlan plan = XcapRows(theApp.m_boardType, GetCurChipType());
    // Both lists get the same rows and the same starting row, but each keeps its own selection
    // from then on.
    for (int id : {kXCAP, kXCAP2}) {
        FillCombo(combo(id), plan.rows);
        SetSelection(combo(id), plan.selection);
    }
}

void CGeneralPage::FillPATypeCombo()
{
    const int chip = GetCurChipType();
    const std::vector<ComboRow> rows = PATypeRows(chip);
    FillCombo(combo(kPAType), rows);
    // A chip without PA types ends up with an empty list, and the device is not asked.
    if (rows.empty())
        return;
    int value = 0;
    int ok = 0;
    if (chip == 7) {
        ok = QueryPAType(g_hDUT, WlanIf(), &value);
        AirbenchTrace("Query PA type " + std::to_string(value) + "\n");
    } else {
        ok = QueryPAType_5370A(g_hDUT, WlanIf(), &value);
        AirbenchTrace("Query 5370A PA type " + std::to_string(value) + "\n");
    }
    // The success flag and the number of rows go in along with the value, so that a failed query
    // or a value outside the list can be told from a usable one.
    SetSelection(combo(kPAType), PATypeSelection(ok != 0, value, rows.size()));
}

void CGeneralPage::FillRFETypeCombo()
{
    // Cleared before anything else, so a chip without RFE type or a failed read leaves the list
    // empty instead of showing the previous device's type.
    combo(kRFEType)->clear();
    if (!ChipHasRFEType(GetCurChipType()))
        return;
    TextBuffer text;
    if (ReadRFEType(g_hDUT, WlanIf(), text.out()) == 0) {
        AppMessages().Show("Error: get RFE_Type fail", "", MsgIcon::None);
        return;
    }
    // The entry carries the type itself, so choosing it applies that type.
    const std::string type = Shown(text.Text());
    FillCombo(combo(kRFEType), {{"Type " + type, DecimalValue(type)}});
    SetSelection(combo(kRFEType), 0);
}

void CGeneralPage::FillAntPathCombo()
{
    const ListPlan plan = AntPathRows(theApp.m_boardType, GetCurChipType());
    FillCombo(combo(kAntPath), plan.rows);
    SetSelection(combo(kAntPath), plan.selection);
}

void CGeneralPage::FillPathCombo()
{
    const ListPlan plan = PathRows(theApp.m_boardType, GetCurChipType());
    FillCombo(combo(kPath), plan.rows);
    SetSelection(combo(kPath), plan.selection);
}

// The path rows depend on the chip and on theApp.m_hwRFType, so ApplyRFType has to store the type
// before this runs. The register and monitor path lists are filled here but left disabled.
void CGeneralPage::InitRegisterControls()
{
    const int chip = GetCurChipType();
    FillCombo(combo(kRegType), RegTypeRows(chip));
    FillCombo(combo(kMonType), {{"BB", 0}, {"RF", 1}});
    SetSelection(combo(kRegType), 0);
    SetSelection(combo(kMonType), 0);
    const std::vector<ComboRow> paths = RegPathRows(chip, theApp.m_hwRFType);
    for (int id : {kRegPath, kMonPath}) {
        FillCombo(combo(id), paths);
        SetSelection(combo(id), 0);
    }
    for (int id : {kRegOffset, kRegValue, kDE, kMonOffset, kMonValue})
        edit(id)->setMaxLength(8);
    for (int id : {kRegType, kRegOffset, kRegValue, kDE, kMonType, kMonOffset, kMonValue})
        m_controls.Enable(id, true);
    m_controls.Enable(kRegPath, false);
    m_controls.Enable(kMonPath, false);
}

void CGeneralPage::FillPatternCombo()
{
    FillCombo(combo(kPattern), PatternRows());
    SetSelection(combo(kPattern), 0);
    g_pmacPattern = 0x00;
    edit(kPeriod)->setText(QStringLiteral("1000"));
    // Read back from the edit, so the global and the text shown start from the same 1000. toInt
    // would give 0 for text that is not a number.
    g_pmacPeriod = edit(kPeriod)->text().toInt();
}

// False has two meanings: the read failed, which also shows a message, or the index stored for the
// current channel is zero. Chip type 11 is checked on path B through the per-path read, the others
// on path A. The channel comes from the row's data, because the row number is not the channel
// number.
bool CGeneralPage::HasFlashPowerIndex()
{
    const int channel = ItemDataOrErr(combo(kChannel));
    const int band = Selection(kBand);
    TextBuffer text;
    if (GetCurChipType() == 11) {
        if (ReadFCW_HT40_1S_Path(g_hDUT, WlanIf(), band, 1, text.out()) == 0) {
            AppMessages().Show("Read HT-40 1S PathB power index failed!", "Error", MsgIcon::Error);
            return false;
        }
    } else if (ReadPowerHT40_1S(g_hDUT, WlanIf(), band, text.out()) == 0) {
        AppMessages().Show("Read HT-40 1S PathA power index failed!", "Error", MsgIcon::Error);
        return false;
    }
    return FlashPowerIndexNonzero(text.Text(), channel);
}

// Relies on the five efuse type radios, the four presets and the manual one, having consecutive
// ids from 1082 to 1086.
void CGeneralPage::EnablePARadios(bool enable)
{
    for (int id = 1082; id <= 1086; ++id)
        m_controls.Enable(id, enable);
}

// The argument governs the update and reset buttons and the path list. The table's combos and
// reference edits are disabled in either case.
void CGeneralPage::EnablePowerByRateControls(bool enable)
{
    m_controls.Enable(1210, enable);
    m_controls.Enable(1209, enable);
    m_controls.Enable(kPath, enable);
    // The table is a display.
    for (const PbrGroupIds& g : PbrGroups()) {
        for (int id : g.combos)
            m_controls.Enable(id, false);
        m_controls.Enable(g.refEdit, false);
    }
}

// Switches the limit edits, the target edits and the three lists that choose among limits as one
// set. List 1256 belongs to it, so the call with false in OnInitDialog also takes back the
// enabling of 1256 a few steps before.
void CGeneralPage::EnablePowerLimitControls(bool enable)
{
    for (int id : kLimitEdits)
        m_controls.Enable(id, enable);
    for (int id : kTargetEdits)
        m_controls.Enable(id, enable);
    for (int id : {kAntPath, 1256, 1260})
        m_controls.Enable(id, enable);
}

void CGeneralPage::ConnectHandlers()
{
    // Buttons and check boxes on their click, lists on the user's choice only
    // (a selection the program makes is no request of the user).
    const std::pair<int, void (CGeneralPage::*)()> clicks[] = {
        {kOpen, &CGeneralPage::OnOpen},
        {kStart, &CGeneralPage::OnStart},
        {kStop, &CGeneralPage::OnStop},
        {kLoad, &CGeneralPage::OnLoadPhyParameters},
        {kPowerTrim, &CGeneralPage::OnPowerTrim},
        {1516, &CGeneralPage::OnApplyRxGain},
        {1069, &CGeneralPage::OnDPKStart},
        {1077, &CGeneralPage::OnDPKOn},
        {1071, &CGeneralPage::OnDPKOff},
        {kLAModeStart, &CGeneralPage::OnLAModeStart},
        {1534, &CGeneralPage::OnReadRSSI},
        {1399, &CGeneralPage::OnReadDE},
        {1207, &CGeneralPage::OnGetFromFlash},
        {1068, &CGeneralPage::OnGetFromEfuse},
        {1208, &CGeneralPage::OnLoadPowerByRateTable},
        {1209, &CGeneralPage::OnResetPowerByRate},
        {1210, &CGeneralPage::OnUpdatePowerByRate},
        {1211, &CGeneralPage::OnLoadTable},
        {1238, &CGeneralPage::OnUpdatePowerLimit},
        {kTxPowerLimit, &CGeneralPage::OnTxPowerLimit},
        {kInfiniteTx, &CGeneralPage::OnInfiniteTx},
        {1058, &CGeneralPage::OnSyn1},
        {1066, &CGeneralPage::OnReadThermal},
        {kHardwareTx, &CGeneralPage::OnHardwareTx},
        {1478, &CGeneralPage::OnSTBC},
        {1479, &CGeneralPage::OnLDPC},
        {kReset, &CGeneralPage::OnReset},
        {1391, &CGeneralPage::OnRegRead},
        {1392, &CGeneralPage::OnRegWrite},
        {kEnableMonitor, &CGeneralPage::OnEnableMonitor},
        {kIQK, &CGeneralPage::OnIQK},
        {kLCK, &CGeneralPage::OnLCK},
        {kEnableDIG, &CGeneralPage::OnEnableDIG},
        {1063, &CGeneralPage::OnTestLog},
        {1082, &CGeneralPage::OnEfuseType1},
        {1083, &CGeneralPage::OnEfuseType2},
        {1084, &CGeneralPage::OnEfuseType3},
        {1085, &CGeneralPage::OnEfuseType4},
        {1086, &CGeneralPage::OnEfuseTypeManual},
        {1471, &CGeneralPage::OnReadInitialGain},
        {kTRSwitch, &CGeneralPage::OnTRSwitch},
        {kPowerByRate, &CGeneralPage::OnPowerByRate},
        {kSilentMode, &CGeneralPage::OnSilentMode},
    };
    // Setting a check box in code emits toggled but not clicked, so the program can change a box
    // without running its handler. The handlers take no argument; Qt drops the checked state that
    // the signal carries.
    for (const auto& [id, handler] : clicks)
        connect(m_controls.button(id), &QAbstractButton::clicked, this, handler);
    const std::pair<int, void (CGeneralPage::*)()> choices[] = {
        {kTestMode, &CGeneralPage::OnSelchangeTest},
        {kThermal, &CGeneralPage::OnSelchangeThermal},
        {kTXSC, &CGeneralPage::OnSelchangeTXSC},
        {kAggEn, &CGeneralPage::OnSelchangeAggEn},
        {kPath, &CGeneralPage::OnSelchangePath},
        {1256, &CGeneralPage::OnSelchangeTxPwrLmtIdx},
        {1260, &CGeneralPage::OnSelchangeRegionDomain},
        {kAntPath, &CGeneralPage::OnSelchangeAntPath},
        {kAnt, &CGeneralPage::OnSelchangeAnt},
        {kChannel, &CGeneralPage::OnSelchangeChannel},
        {kChannel2, &CGeneralPage::OnSelchangeChannel2},
        {kRate, &CGeneralPage::OnSelchangeRate},
        {kPowerA, &CGeneralPage::OnSelchangePowerA},
        {kPowerB, &CGeneralPage::OnSelchangePowerB},
        {kPowerC, &CGeneralPage::OnSelchangePowerC},
        {kPowerD, &CGeneralPage::OnSelchangePowerD},
        {kBand, &CGeneralPage::OnSelchangeMode},
        {kBandwidth, &CGeneralPage::OnSelchangeBandwidth},
        {kXCAP, &CGeneralPage::OnSelchangeXcap},
        {kGI, &CGeneralPage::OnSelchangeGI},
        {kPattern, &CGeneralPage::OnSelchangePattern},
        {kRegType, &CGeneralPage::OnSelchangeRegType},
        {kMonType, &CGeneralPage::OnSelchangeMonType},
        {kMonPath, &CGeneralPage::OnSelchangeMonPath},
        {kRFEType, &CGeneralPage::OnSelchangeRFEType},
        {kAntDiv, &CGeneralPage::OnSelchangeAntDiv},
        {kXCAP2, &CGeneralPage::OnSelchangeXCAP2},
        {kPAType, &CGeneralPage::OnSelchangePAType},
        {kDev, &CGeneralPage::OnSelchangecbDev},
        {kMacPhy, &CGeneralPage::OnSelchangeMacPhy},
        {kICType, &CGeneralPage::OnSelchangeICType},
    };
    // The signal carries the chosen row, which is dropped here as well, so a handler has to read
    // the selection from its list. Code that selects a row and wants the effect of a choice must
    // call the handler itself.
    for (const auto& [id, handler] : choices)
        connect(combo(id), &QComboBox::activated, this, handler);
    // Every change of the packet length's text, also one the program makes.
    connect(edit(kPacketLength), &QLineEdit::textChanged, this, &CGeneralPage::OnChangePacketLength);
}

// Maps an RF path to the id of its power list, not to the widget. Paths out of range are clamped:
// -1 gives the list of path A and 5 that of path D.
int CGeneralPage::PowerCombo(int path) const
{
    static constexpr int kIds[4] = {kPowerA, kPowerB, kPowerC, kPowerD};
    return kIds[std::clamp(path, 0, 3)];
}
