/*
 * Gives each GUI test a known process-wide state, a simulated device to talk to and scripted
 * answers for boxes and dialogs. SetUp resets the globals; ConnectDevice then describes the chips
 * to the simulator, opens the connection and fills the globals, and ConnectPage or
 * ConnectCalibrationPage builds the page state on top. Boxes and file dialogs take their answers
 * from queues in order, and TearDown fails the test for answers left over. The GeneralPageFixture
 * helpers act on the page's controls and read back the commands the simulator received.
 */
#include "airbench_gui_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <fmt/format.h>

#include <chrono>
#include <set>
#include <thread>

#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/font_static.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/calibration/calibration_page.h"
#include "wifitest/airbench/general_controls.h"
#include "wifitest/airbench/general_page.h"

namespace airbench::testing {

namespace {

// Gives mismatches a readable word in the test output; "?" is left for a value outside the
// enumerators.
const char* IconName(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::None: return "none";
    case MsgIcon::Error: return "error";
    case MsgIcon::Warning: return "warning";
    case MsgIcon::Information: return "information";
    case MsgIcon::Question: return "question";
    }
    return "?";
}

// Runs before and after each test, because these globals outlive the fixture. It clears g_hDUT
// without closing it, so an open handle has to be closed first, as TearDown does.
void ResetSharedState()
{
    theApp.ResetWlanTables();
    theApp.m_curDev = 0;
    theApp.m_hwRFType = 0;
    for (auto& t : theApp.m_devTest)
        t = -1;
    g_hDUT = nullptr;
    g_bTesting = 0;
    for (auto& n : g_wlanIf)
        n = 0;
    g_wlanCount = 0;
    g_bSoc74x = 0;
    g_bStopThreads = 1;
}

// What the chip-name probe of Open reads for each chip type, and the 2.4 GHz
// and 11ac flags it records for it.
struct ChipRow {
    const char* name;
    int is2G;
    int isAC;
};
// Indexed by chip type, so the order of the rows matters. Types 11 and 12 share a name and differ
// only in the 2.4 GHz flag.
constexpr ChipRow kChips[kChipTypeCount] = {
    {"TNL4643C", 1, 0}, {"TNL4617R", 1, 0}, {"TNL4643D", 0, 0},      {"TNL4617E", 1, 0}, {"TNL4643E", 1, 0},
    {"TNL4661F", 1, 0}, {"TNL4643F", 1, 0}, {"TNL5306", 0, 1},       {"TNL5351B", 0, 1}, {"TNL5306AR-VNc", 0, 1},
    {"TNL5370A", 0, 1}, {"TNL5329A", 0, 1}, {"TNL5329A", 1, 1},      {"TNL5342", 0, 1},  {"TNL4674F", 1, 1},
    {"TNL5329B", 0, 1}, {"TNL5351C", 0, 1}, {"TNL4661G", 1, 0},      {"TNL5306F", 0, 1},
};

// A slot without an entry uses its own number: with an empty list, slot 1 is interface 1.
int InterfaceOf(const DeviceSetup& setup, size_t slot)
{
    return slot < setup.interfaces.size() ? setup.interfaces[slot] : static_cast<int>(slot);
}

}  // namespace

ScriptedMessageSink::ScriptedMessageSink()
{
    SetAppMessages(this);
}

// Sets the sink to null rather than back to an earlier one, so two of these objects cannot be
// nested.
ScriptedMessageSink::~ScriptedMessageSink()
{
    SetAppMessages(nullptr);
}

void ScriptedMessageSink::Expect(const std::string& text, const std::string& caption, MsgIcon icon,
                                 MsgButtons buttons, MsgAnswer answer)
{
    m_expected.push_back({{text, caption, icon, buttons}, answer});
}

// An unscripted box fails the test but still gets an answer, No for a yes/no box and Ok otherwise,
// so the page code can run on instead of hanging.
MsgAnswer ScriptedMessageSink::Show(const std::string& text, const std::string& caption, MsgIcon icon,
                                    MsgButtons buttons)
{
    m_shown.push_back({text, caption, icon, buttons});
    // The hook runs before the queue is looked at, so it can still add the expectation for the
    // very box being shown.
    if (onShow)
        onShow(m_shown.back());
    if (m_expected.empty()) {
        ADD_FAILURE() << "unexpected box \"" << text << "\" (caption \"" << caption << "\")";
        return buttons == MsgButtons::YesNo ? MsgAnswer::No : MsgAnswer::Ok;
    }
    // Copied, since pop_front destroys the element. A box that does not match still uses up its
    // entry and gets its answer, which keeps later boxes in step with theirs.
    const Expected e = m_expected.front();
    m_expected.pop_front();
    EXPECT_EQ(text, e.box.text);
    EXPECT_EQ(caption, e.box.caption) << text;
    EXPECT_EQ(IconName(icon), std::string(IconName(e.box.icon))) << text;
    // Only yes/no against not yes/no is compared; other button sets count as equal.
    EXPECT_EQ(buttons == MsgButtons::YesNo, e.box.buttons == MsgButtons::YesNo) << text;
    return e.answer;
}

void ScriptedMessageSink::VerifyAllShown()
{
    for (const Expected& e : m_expected)
        ADD_FAILURE() << "expected box \"" << e.box.text << "\" never came";
    // Emptied so that another call does not report the same boxes again.
    m_expected.clear();
}

ScriptedFileChooser::ScriptedFileChooser()
{
    SetAppFiles(this);
}

ScriptedFileChooser::~ScriptedFileChooser()
{
    SetAppFiles(nullptr);
}

void ScriptedFileChooser::Choose(const std::filesystem::path& file)
{
    m_answers.emplace_back(file);
}

void ScriptedFileChooser::Cancel()
{
    // A cancel is queued as an entry of its own; an empty queue instead means that no dialog was
    // expected.
    m_answers.emplace_back(std::nullopt);
}

std::optional<std::filesystem::path> ScriptedFileChooser::OpenFile(const std::filesystem::path& initialFolder,
                                                                   const std::string& filter)
{
    return Answer({initialFolder, filter, false, {}, {}});
}

std::optional<std::filesystem::path> ScriptedFileChooser::SaveFile(const std::filesystem::path& initialFolder,
                                                                   const std::string& initialName,
                                                                   const std::string& defaultSuffix,
                                                                   const std::string& filter)
{
    return Answer({initialFolder, filter, true, initialName, defaultSuffix});
}

// Both kinds of dialog draw on one queue, so answers must be queued in the order the dialogs open.
// An unexpected dialog fails the test and then acts as cancelled.
std::optional<std::filesystem::path> ScriptedFileChooser::Answer(const Dialog& dialog)
{
    m_shown.push_back(dialog);
    if (m_answers.empty()) {
        ADD_FAILURE() << "unexpected file dialog (filter \"" << dialog.filter << "\")";
        return std::nullopt;
    }
    auto answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

void ScriptedFileChooser::VerifyAllShown()
{
    for (const auto& answer : m_answers)
        ADD_FAILURE() << "expected file dialog never came (answer \"" << answer.value_or("cancel").string() << "\")";
    m_answers.clear();
}

void AirbenchGuiTest::SetUp()
{
    ResetSharedState();
}

void AirbenchGuiTest::TearDown()
{
    boxes.VerifyAllShown();
    files.VerifyAllShown();
    // A test that left a connection open (its page never closed it) frees it here.
    if (DUTContext* h = g_hDUT.exchange(nullptr)) {
        // Dropped first, so that rules a test set up no longer apply while the connection closes.
        sim.ClearRules();
        CloseDUT(h, 0);
    }
    ResetSharedState();
}

DUTContext* AirbenchGuiTest::Connect()
{
    DUTContext* h = OpenDUT(sim.Address().c_str());
    // EXPECT, because ASSERT cannot be used in a function that returns a value; after a failed
    // open the null handle is stored and returned.
    EXPECT_NE(h, nullptr);
    g_hDUT = h;
    return h;
}

}  // namespace airbench::testing

namespace airbench::testing {

// Needs at least one chip, each a valid index into kChips. The simulator is set up before the
// connection opens, so the device and the globals describe the same chips.
DUTContext* AirbenchGuiTest::ConnectDevice(const DeviceSetup& setup, CGeneralPageState* state)
{
    // At most three devices are set up; further chips are ignored.
    const size_t count = std::min<size_t>(setup.chips.size(), 3);
    sim.WithModel([&](dutsim::Model& m) {
        for (size_t k = 0; k < count; ++k) {
            dutsim::Wlan& w = m.wlan[static_cast<size_t>(InterfaceOf(setup, k))];
            w.mibRf["chipVersion"] = kChips[setup.chips[k]].name;
            w.mibRf["MIMO_TR_hw_support"] = setup.rfType;
            w.mpVersion = std::to_string(setup.mpVersion);
            w.mibRf["rfe_type"] = "2";
        }
    });
    DUTContext* h = Connect();
    g_wlanCount = static_cast<int>(count);
    theApp.m_boardType = setup.board;
    // One, two or three devices give mode 0, 1 or 2.
    theApp.m_macPhyMode = count >= 3 ? 2 : count == 2 ? 1 : 0;
    theApp.m_curDev = 0;
    for (size_t k = 0; k < count; ++k) {
        g_wlanIf[k] = InterfaceOf(setup, k);
        const ChipRow& row = kChips[setup.chips[k]];
        theApp.m_chipType[k] = setup.chips[k];
        theApp.m_is2G[k] = row.is2G;
        theApp.m_isAC[k] = row.isAC;
        theApp.m_devTest[k] = -1;
    }
    // Only the first chip counts. For example "2T2R" with chip 8 and board 11 gives 2; a type the
    // plan does not know keeps the 0 from the reset.
    if (const auto rf = general::PlanApplyRFType(setup.rfType, setup.chips.front(), setup.board).hwRFType)
        theApp.m_hwRFType = *rf;
    if (state != nullptr) {
        state->m_bMultiWlan = count > 1 ? 1 : 0;
        for (size_t k = 0; k < 3; ++k) {
            state->m_devSetting[k].test = -1;
            state->m_devSetting[k].band = theApp.m_is2G[k];
        }
    }
    return h;
}

// Brings the page to a connected state without a click on Open. The page itself serves as the
// CGeneralPageState that ConnectDevice fills.
DUTContext* AirbenchGuiTest::ConnectPage(CGeneralPage& page, const DeviceSetup& setup)
{
    using namespace general;
    DUTContext* h = ConnectDevice(setup, &page);
    const int count = g_wlanCount;
    const int chip = setup.chips.front();
    SetSelection(page.combo(kICType), setup.board);
    page.Controls().Enable(kICType, false);
    page.Controls().Enable(1063, false);
    std::vector<ComboRow> devices;
    // The text shows the interface number while the data holds the slot: interface 1 in slot 0 is
    // listed as "WLAN1" with data 0.
    for (int k = 0; k < count; ++k)
        devices.push_back({fmt::format("WLAN{}", g_wlanIf[static_cast<size_t>(k)].load()), k});
    FillCombo(page.combo(kDev), devices);
    SetSelection(page.combo(kDev), 0);
    SetSelection(page.combo(kMacPhy), count >= 3 ? 2 : count == 2 ? 1 : 0);
    // A negative band means the first chip's own; its 2.4 GHz flag serves directly as the index, 1
    // for 2.4 GHz and 0 for 5 GHz.
    SetSelection(page.combo(kBand), setup.band >= 0 ? setup.band : theApp.m_is2G[0].load());
    page.m_wlanIf = g_wlanIf[0];
    page.m_mpVersion = setup.mpVersion;
    page.ApplyRFType(setup.rfType);
    // Comes after ApplyRFType, so that these calls have the last word on the controls they name.
    page.Controls().Enable(kMacPhy, false);
    page.Controls().Enable(kDev, count > 1);
    const bool bandFree = setup.board == 19 || setup.board == 16 || setup.board == 10 || setup.board == 14 ||
                          setup.board == 11;
    page.Controls().Enable(kBand, bandFree);
    for (int id : {1066, 1211, 1208, 1207, 1534, 1391, 1392, 1471, 1399, 1069, 1077, 1071})
        page.Controls().Enable(id, true);
    page.FillPowerIndexCombos();
    // Filled before the channel and rate lists, whose contents depend on the bandwidth.
    page.FillBandwidthCombo();
    page.FillChannelCombo();
    page.FillRateCombo();
    const std::set<int> patterned = {4, 5, 6, 8, 11, 12, 14, 15, 16, 17, 18};
    if (patterned.count(chip) != 0)
        page.FillPatternCombo();
    page.FillXCAPCombos();
    if (ChipHasRFEType(chip))
        page.FillRFETypeCombo();
    page.FillAntennaCombo();
    page.ShowPowerPaths();
    page.ShowGainPathLabels();
    page.ShowRssiPathLabels();
    SetSelection(page.combo(kAnt), 0);
    page.FillAntPathCombo();
    page.FillPathCombo();
    page.InitRegisterControls();
    page.EnablePowerLimitControls(false);
    page.m_bTxPwrLimit = false;
    page.Controls().button(kOpen)->setText(QStringLiteral("&Close"));
    // The chip lines: yellow on black, bold, italic and centred.
    for (int k = 0; k < count; ++k) {
        CFontStatic* line = page.m_stWlan[k];
        // The colours hold red in the lowest byte, so 0x00FFFF is red plus green, which is yellow.
        line->SetTextFont(QStringLiteral("Arial"), 20, 0x00FFFF, 0x23);
        line->SetBackColor(0x000000);
        line->setText(QString::fromStdString(
            fmt::format("WLAN{} : {}\n", g_wlanIf[static_cast<size_t>(k)].load(), ChipName(setup.chips[static_cast<size_t>(k)]))));
    }
    // Drops what the setup itself sent, so a test sees only the commands it causes.
    sim.ClearCommands();
    return h;
}

DUTContext* AirbenchGuiTest::ConnectCalibrationPage(CCalibrationPage& page, const DeviceSetup& setup,
                                                    CGeneralPageState& state)
{
    DUTContext* h = ConnectDevice(setup, &state);
    const std::set<int> routers = {9, 24, 25, 28, 29};
    // Set after ConnectDevice from the board number alone; the next reset returns it to 0.
    g_bSoc74x = routers.count(setup.board) != 0 ? 1 : 0;
    page.SetGeneralState(&state);
    // The page shares the handle with g_hDUT, through which TearDown closes it if it is still
    // open.
    page.m_hDUT = h;
    sim.ClearCommands();
    return h;
}

void GeneralPageFixture::SetUp()
{
    // The base goes first, so that the page is created and initialised on freshly reset globals.
    AirbenchGuiTest::SetUp();
    page = std::make_unique<CGeneralPage>();
    page->OnInitDialog();
}

void GeneralPageFixture::TearDown()
{
    // The page goes while the scripted sinks and the connection still exist, as its destruction
    // may use them.
    page.reset();
    AirbenchGuiTest::TearDown();
}

void GeneralPageFixture::Click(int id)
{
    // Qt ignores click() on a disabled button, so a click on one leaves no trace.
    page->Controls().button(id)->click();
}

void GeneralPageFixture::Choose(int id, int index)
{
    page->combo(id)->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, which Qt reserves for a choice by the user, so it
    // is emitted by hand.
    emit page->combo(id)->activated(index);
}

void GeneralPageFixture::SelectData(int id, int data)
{
    QComboBox* c = page->combo(id);
    // findData returns -1 for missing data, which clears the selection and trips the check below.
    // Unlike Choose, this does not emit activated.
    c->setCurrentIndex(c->findData(data));
    ASSERT_GE(c->currentIndex(), 0) << "control " << id << " lists no " << data;
}

std::string GeneralPageFixture::Text(int id) const
{
    return page->edit(id)->text().toStdString();
}

int GeneralPageFixture::Selected(int id) const
{
    return page->combo(id)->currentIndex();
}

std::vector<std::string> GeneralPageFixture::Lines(const std::string& prefix) const
{
    std::vector<std::string> lines;
    for (const std::string& c : sim.Commands())
        if (c.rfind(prefix, 0) == 0)
            lines.push_back(c);
    return lines;
}

// Handles Qt events between checks and gives up after 10000 passes of at least 1 ms, so about 10 s
// or more. done is called many times, also once after the last events, so it should only look at
// state.
bool GeneralPageFixture::Until(const std::function<bool()>& done)
{
    for (int i = 0; i < 10000 && !done(); ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    QApplication::processEvents();
    return done();
}

// Reads and clears, so successive calls each return what was sent since the one before.
std::vector<std::string> GeneralPageFixture::Sent()
{
    std::vector<std::string> lines = sim.Commands();
    sim.ClearCommands();
    return lines;
}

void GeneralPageFixture::Type(int id, const std::string& text)
{
    page->edit(id)->setText(QString::fromStdString(text));
}

bool GeneralPageFixture::Enabled(int id) const
{
    return page->control(id)->isEnabled();
}

bool GeneralPageFixture::Checked(int id) const
{
    return page->Controls().button(id)->isChecked();
}

void GeneralPageFixture::SetRegister(int n, const std::string& key, uint32_t value)
{
    // n is the interface number, not the slot in the device list.
    sim.WithModel([&](dutsim::Model& m) { m.wlan[static_cast<size_t>(n)].registers[key] = value; });
}

void GeneralPageFixture::Flash(const std::string& key, const std::string& value)
{
    // Always writes the values of interface 0, whichever device is current.
    sim.WithModel([&](dutsim::Model& m) { m.flash["HW_WLAN0_" + key] = value; });
}

std::filesystem::path AirbenchGuiTest::WriteFile(const std::string& name, const std::string& text)
{
    const std::filesystem::path file = folder / name;
    it::WriteText(file.string(), text);
    return file;
}

}  // namespace airbench::testing
