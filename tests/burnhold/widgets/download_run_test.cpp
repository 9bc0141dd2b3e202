// Downloads through Burnhold's window: the program's own documents and
// main frame, Burnhold's engine on simulated devices behind the USB seam in
// virtual time, records reaching the window as queued signals.
#include "burnhold/core/download_control.h"
#include "burnhold/editors/support/dialog_driver.h"
#include "burnhold/editors/widgets/editor_launchers.h"
#include "burnhold/support/boards.h"
#include "burnhold/support/scripted_ports.h"
#include "burnhold/widgets/burnhold_app.h"
#include "burnhold/widgets/engine_link.h"
#include "burnhold/widgets/file_property_frame.h"
#include "burnhold/widgets/file_transfer_view.h"
#include "burnhold/widgets/main_frame.h"
#include "burnhold/widgets/qt_document_templates.h"
#include "download/burnhold/download_engine_win.h"
#include "download/linux/binfile_reader.h"
#include "download/linux/orv_protocol.h"
#include "download/linux/usb_descriptors.h"
#include "download/burnhold/jtag_key_fixture.h"
#include "imagetools/toolapi/tool_entries.h"
#include "sim/sim_bus.h"
#include "sim/sim_jtag.h"
#include "support/qt/screenshot.h"
#include "support/test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProgressBar>
#include <QSettings>
#include <QTabBar>
#include <QTimer>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using burnhold_engine::CDownloadEngineWin;

uint32_t Id(const char* text)
{
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 | uint32_t(uint8_t(text[2])) << 8 |
           uint32_t(uint8_t(text[3]));
}

// One of the example board's simulated boards (examples/board_trusted/sim):
// a boot loader of the board's platform on its own port.
sim::SimDeviceConfig Board(int n)
{
    sim::SimDeviceConfig config;
    config.persona = sim::Persona::BootLoader;
    config.vendor = 0x1a2b;
    config.product = 0x3c4d;
    config.serial = "BOARD" + std::to_string(n);
    config.port = std::to_string(n);
    config.version = "3304";
    config.date = 0x07022012;
    config.processor = "HOLS";
    config.versionLength = 24;
    config.emmcGiB = 8;
    config.images = {Id("TIMH"), Id("FBFD")};
    config.mcpId = 0x4d435030;
    config.badBlocksTotal = uint32_t(n);
    config.blocksTotal = 4096;
    config.reportFlagOnState = true;
    config.fast = true;
    return config;
}

// A board that starts in its boot ROM on port n: the ROM takes the boot
// images, then comes back on the same port as `loader` once it let go.
sim::SimDeviceConfig BootRomBoard(int n, const sim::SimDeviceConfig& loader)
{
    sim::SimDeviceConfig rom = loader;
    rom.persona = sim::Persona::BootRom;
    rom.version = "V1.0";
    rom.processor = "CPU0";
    rom.versionLength = 16;
    rom.emmcGiB = 0;
    rom.fast = false;
    rom.faults.clear();
    rom.images = {Id("TIMH"), Id("DKBI")};
    rom.port = std::to_string(n);
    rom.then = std::make_shared<sim::SimDeviceConfig>(loader);
    rom.reenumerateMs = 1500;
    return rom;
}

// The script's boxes, and the elapsed-time box of a passed board taken
// aside: its text is the time the board took in virtual time.
// The calling thread's processor time.
qint64 ThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

class RunPrompter : public bhtest::ScriptedPrompter {
public:
    void Show(const std::string& text, const std::string& caption, bhctl::BoxIcon icon) override
    {
        if (text.rfind("Elapsed time: ", 0) == 0 && icon == bhctl::BoxIcon::Information) {
            elapsed.push_back(text);
            return;
        }
        ScriptedPrompter::Show(text, caption, icon);
    }
    std::vector<std::string> elapsed;
};

class DownloadRunTest : public ::testing::Test {
protected:
    DownloadRunTest() : m_settings(QString::fromStdString(m_dir / "settings.ini"), QSettings::IniFormat)
    {
        bhtest::UseProgramFolder();
        // The boards' USB ids, as the example's scenario files give them.
        SetOrvlinkUsbIdTable({{0x1a2b, 0x3c4d, -1}});
        m_blf = bhtest::CopyBoard(m_boards, "example");
        burnhold_engine::EngineEnvironment environment;
        environment.backend = &m_bus.Backend();
        environment.hotplug = &m_bus.Hotplug();
        environment.clock = &m_clock;
        environment.programFolder = m_dir.path();
        environment.executablePath = "/opt/burnhold/burnhold";
        environment.version = "4.9.1.3";
        environment.notifier = &m_link;
        environment.callback = m_link.Callback();
        m_engine = std::make_unique<CDownloadEngineWin>(environment);
        m_adapter = std::make_unique<WinEngineAdapter>(*m_engine);
    }
    ~DownloadRunTest() override
    {
        if (HasFailure()) {
            for (const auto& entry : std::filesystem::directory_iterator(m_dir.path()))
                if (entry.path().extension() == ".log")
                    std::printf("---- %s\n%s\n", entry.path().c_str(), it::ReadText(entry.path()).c_str());
        }
        m_app.reset();
        m_documents.reset();
        m_engine.reset();
    }

    CMainFrame& Start(const QStringList& arguments = {})
    {
        m_documents = std::make_unique<QtDocumentTemplates>(m_prompter, m_files, m_dialogs);
        AppServices services{m_prompter, m_files, m_dialogs, *m_documents, m_settings,
                             QString::fromStdString(m_runtime.path()), {}};
        services.engine = m_adapter.get();
        services.engineLink = &m_link;
        services.clock = &m_clock;
        m_app = std::make_unique<CBurnholdApp>(services);
        m_documents->SetMainFrameSource([this] { return m_app->MainFrame(); });
        EXPECT_TRUE(m_app->InitInstance(arguments));
        CMainFrame& frame = *m_app->MainFrame();
        frame.resize(1000, 700);
        QApplication::processEvents();
        return frame;
    }
    // Runs the event loop until `done` holds; false only after minutes of
    // real time (a run that never gets there).
    static bool Until(const std::function<bool()>& done)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        QApplication::processEvents();
        return true;
    }
    static std::string State(const TransferRows& rows, const std::string& port)
    {
        const int row = rows.Find(port);
        return row < 0 ? std::string() : rows.Rows()[size_t(row)].state;
    }
    // Every image a boot loader took equals its entry of the FBF set in the
    // run's BinFile.bin (the FBF TIM whole, an FBF image after its id word).
    void ExpectBoardBurned(const sim::SimDevice& device)
    {
        CDownloadBinFileReader reader;
        std::vector<std::string> all, names;
        ASSERT_TRUE(reader.LoadIndexFrom(GetDownloadTempFolder() + "/BinFile.bin", all));
        ASSERT_TRUE(reader.Open("rb"));
        for (const std::string& name : all)
            if (std::filesystem::path(name).filename().string().rfind("FBF_", 0) == 0)
                names.push_back(name);
        ASSERT_EQ(names.size(), 2u);
        // The FBF TIM goes first, as the set names them.
        if (names[1].find("timheader") != std::string::npos)
            std::swap(names[0], names[1]);
        ASSERT_EQ(device.Images().size(), names.size()) << device.Path();
        for (size_t i = 0; i < names.size(); ++i) {
            std::vector<uint8_t> bytes(reader.GetEntrySize(names[i]));
            ASSERT_EQ(reader.Read(bytes.data(), 1, bytes.size(), names[i]), bytes.size());
            if (i > 0)
                bytes.erase(bytes.begin(), bytes.begin() + 4);
            EXPECT_EQ(device.Images()[i].bytes, bytes) << device.Path() << " " << names[i];
        }
        EXPECT_TRUE(device.Errors().empty()) << device.Path();
    }

    // A boot ROM took the run's boot images: the DKB TIM whole as
    // BinFile.bin holds it, then the board's own OBM file under the DKB id.
    void ExpectBootImagesLoaded(const sim::SimDevice& device)
    {
        CDownloadBinFileReader reader;
        std::vector<std::string> all;
        ASSERT_TRUE(reader.LoadIndexFrom(GetDownloadTempFolder() + "/BinFile.bin", all));
        ASSERT_TRUE(reader.Open("rb"));
        std::string tim;
        for (const std::string& name : all)
            if (std::filesystem::path(name).filename() == "DKB_timheader.bin")
                tim = name;
        ASSERT_FALSE(tim.empty());
        std::vector<uint8_t> timBytes(reader.GetEntrySize(tim));
        ASSERT_EQ(reader.Read(timBytes.data(), 1, timBytes.size(), tim), timBytes.size());
        const std::string obm = it::ReadText(std::filesystem::path(m_blf).parent_path() / "obm.bin");
        ASSERT_EQ(device.Images().size(), 2u) << device.Path();
        EXPECT_EQ(device.Images()[0].id, Id("TIMH"));
        EXPECT_EQ(device.Images()[0].bytes, timBytes) << device.Path();
        EXPECT_EQ(device.Images()[1].id, Id("DKBI"));
        EXPECT_EQ(device.Images()[1].bytes, std::vector<uint8_t>(obm.begin(), obm.end())) << device.Path();
        EXPECT_TRUE(device.Errors().empty()) << device.Path();
    }

    it::TempDir m_dir;
    it::TempDir m_runtime;
    it::TempDir m_boards;
    std::string m_blf;
    QSettings m_settings;
    RunPrompter m_prompter;
    bhtest::ScriptedFileChooser m_files;
    bhtest::ScriptedDialogLauncher m_dialogs;
    sim::VirtualClock m_clock;
    sim::SimBus m_bus{m_clock};
    QtEngineLink m_link;
    std::unique_ptr<CDownloadEngineWin> m_engine;
    std::unique_ptr<WinEngineAdapter> m_adapter;
    std::unique_ptr<QtDocumentTemplates> m_documents;
    std::unique_ptr<CBurnholdApp> m_app;
};

TEST_F(DownloadRunTest, FourBoardsInMultiDeviceModeOneUnpluggedMidBurn)
{
    CMainFrame& frame = Start();
    ASSERT_TRUE(m_app->OpenDocumentFile(m_blf));
    // The example board burns its fuses too; this run burns flash only.
    frame.ActiveBlfFrame()->RunCommand(cmd::kBurnOnlyBurnFuse);
    ASSERT_EQ(frame.ActiveBlfFrame()->Document().Frame().productionMode, 0);
    frame.UpdateCommandUi();
    ASSERT_TRUE(frame.Action(cmd::kMultiPhones)->isEnabled());
    frame.Action(cmd::kMultiPhones)->trigger();
    EXPECT_TRUE(frame.MultipleDevices());
    EXPECT_TRUE(frame.MdiTabBar()->isTabVisible(0));
    // Four boards, each in its boot ROM, are plugged right after Start,
    // their arrival messages queued as the run's detection starts; board 3
    // is pulled out while its flash burns.
    std::vector<sim::SimDeviceConfig> rack;
    for (int n = 1; n <= 4; ++n) {
        sim::SimDeviceConfig board = Board(n);
        if (n == 3) {
            sim::SimFault unplug;
            unplug.type = "unplug";
            unplug.cmd = kOrvGetMessage;
            unplug.nth = 4;
            board.faults = {unplug};
        }
        rack.push_back(BootRomBoard(n, board));
    }
    ASSERT_TRUE(frame.Action(cmd::kStart)->isEnabled());
    frame.Action(cmd::kStart)->trigger();
    ASSERT_EQ(frame.DownloadState(), 1);
    for (const sim::SimDeviceConfig& board : rack)
        m_bus.Plug(board, true);
    EXPECT_FALSE(frame.Action(cmd::kStart)->isEnabled());
    EXPECT_TRUE(frame.Action(cmd::kStop)->isEnabled());
    EXPECT_FALSE(frame.Action(cmd::kSinglePhones)->isEnabled());
    CFileTransferView* view = frame.DownloadStatusView();
    ASSERT_NE(view, nullptr);
    const TransferRows& rows = view->Model().Rows();
    const auto ended = [&](const std::string& port) {
        const std::string state = State(rows, port);
        return state == "Passed Successfully" || state == "Abort Process";
    };
    // Mid-way: every board has its row and one is still on its way.
    bool midway = false;
    QObject::connect(&view->Model(), &QAbstractItemModel::dataChanged, &frame, [&] {
        if (midway || rows.Rows().size() != 4)
            return;
        for (const TransferRow& row : rows.Rows())
            if (row.position > 0 && row.position < 100 && !ended(row.key))
                midway = !it::gui::SaveScreenshot(frame, "burnhold_multi_run_midway").empty();
    });
    ASSERT_TRUE(Until([&] { return ended("1-1") && ended("1-2") && ended("1-3") && ended("1-4"); }));
    EXPECT_TRUE(midway);
    ASSERT_EQ(rows.Rows().size(), 4u);
    std::map<std::string, std::string> labels;
    for (const TransferRow& row : rows.Rows())
        labels[row.port] = row.device;
    EXPECT_EQ(labels.size(), 4u);
    for (const TransferRow& row : rows.Rows()) {
        SCOPED_TRACE(row.port);
        EXPECT_EQ(row.device.rfind("Device USB Port ", 0), 0u);
        if (row.port == "1-3") {
            EXPECT_EQ(row.state, "Abort Process");
        } else {
            EXPECT_EQ(row.state, "Passed Successfully");
            EXPECT_EQ(TransferRows::BarText(row).rfind("Elapsed time: 00:", 0), 0u) << TransferRows::BarText(row);
        }
    }
    // The run goes on for the next boards until Stop.
    EXPECT_EQ(frame.DownloadState(), 1);
    // Every boot ROM took the boot images and came back as its boot loader.
    size_t roms = 0, loaders = 0;
    for (sim::SimDevice* device : m_bus.Devices()) {
        if (device->Config().persona == sim::Persona::BootRom) {
            ++roms;
            ExpectBootImagesLoaded(*device);
        } else {
            ++loaders;
            if (device->Config().port != "3")
                ExpectBoardBurned(*device);
        }
    }
    EXPECT_EQ(roms, 4u);
    EXPECT_EQ(loaders, 4u);
    EXPECT_FALSE(it::gui::SaveScreenshot(frame, "burnhold_multi_run_end").empty());
    frame.Action(cmd::kStop)->trigger();
    EXPECT_EQ(frame.DownloadState(), 0);
    EXPECT_EQ(frame.Pane(1)->text(), QString::fromLatin1(DownloadControl::kStatusTexts[0]));
    // Clear View empties the board; the main menu's entry greys.
    EXPECT_TRUE(frame.Action(cmd::kClearView)->isEnabled());
    frame.Action(cmd::kClearView)->trigger();
    EXPECT_TRUE(rows.Rows().empty());
    EXPECT_FALSE(frame.Action(cmd::kClearView)->isEnabled());
}

TEST_F(DownloadRunTest, ABoardNamedAtStartIsBurnedAtOnceInSingleDeviceMode)
{
    // This copy of the example board burns flash only (the simulated
    // boards have no fuses to burn).
    std::string text = it::ReadText(m_blf);
    const size_t mode = text.find("ProductionMode = 1");
    ASSERT_NE(mode, std::string::npos);
    text.replace(mode, 18, "ProductionMode = 0");
    it::WriteText(m_blf, text);
    CMainFrame& frame = Start({QString::fromStdString(m_blf)});
    ASSERT_EQ(frame.DownloadState(), 1);
    EXPECT_FALSE(frame.MdiTabBar()->isTabVisible(0));
    int highest = 0;
    bool shot = false;
    QObject::connect(frame.ProgressPane(), &QProgressBar::valueChanged, &frame, [&](int value) {
        highest = std::max(highest, value);
        if (!shot && value >= 30)
            shot = !it::gui::SaveScreenshot(frame, "burnhold_single_run").empty();
    });
    m_bus.Plug(Board(1), true);
    ASSERT_TRUE(Until([&] { return frame.DownloadState() == 0; }));
    EXPECT_TRUE(shot);
    EXPECT_EQ(highest, 100);
    // The box of the elapsed time came once and ended the run.
    ASSERT_EQ(m_prompter.elapsed.size(), 1u);
    EXPECT_EQ(m_prompter.elapsed[0].size(), std::string("Elapsed time: 00:00:00").size());
    EXPECT_EQ(frame.Pane(1)->text().toStdString(), DownloadControl::kStatusTexts[0]);
    EXPECT_FALSE(frame.ProgressPane()->isEnabled());
    ExpectBoardBurned(*m_bus.Devices().front());
}

}  // namespace

namespace {

// A full rack in multi-device mode: every row ends passed while the window
// goes on answering a 10 ms timer. What is asserted is the GUI thread's own
// processor time between two ticks: the work the window does before it can
// answer (records, paint, log lines), which a loaded machine does not make
// larger; how late the timer came in wall time depends on what else the
// machine runs, and is only printed.
TEST_F(DownloadRunTest, ThirtyTwoBoardsAllEndPassedWhileTheWindowAnswers)
{
    CMainFrame& frame = Start();
    ASSERT_TRUE(m_app->OpenDocumentFile(m_blf));
    frame.ActiveBlfFrame()->RunCommand(cmd::kBurnOnlyBurnFuse);
    frame.Action(cmd::kMultiPhones)->trigger();
    // Paced time: the boards' waits take their time, as on a real bus, so
    // the engine's threads leave the processor to the window between
    // transfers instead of spinning through virtual waits.
    m_clock.SetPaced(true);
    constexpr int kBoards = 32;
    for (int n = 1; n <= kBoards; ++n)
        m_bus.Plug(Board(n), false);
    QElapsedTimer since;
    qint64 latest = 0;
    size_t late = 0;
    QTimer tick;
    qint64 busiest = 0;
    qint64 busiestAt = 0;
    QElapsedTimer run;
    qint64 cpuBefore = 0;
    QObject::connect(&tick, &QTimer::timeout, &frame, [&] {
        const qint64 gap = since.restart();
        const qint64 cpu = ThreadCpuMs();
        if (cpu - cpuBefore > busiest) {
            busiest = cpu - cpuBefore;
            busiestAt = run.elapsed();
        }
        cpuBefore = cpu;
        late += gap >= 100;
        latest = std::max(latest, gap);
    });
    // Start prepares the images under the wait cursor first; the run's
    // answering is measured from then on.
    frame.Action(cmd::kStart)->trigger();
    ASSERT_EQ(frame.DownloadState(), 1);
    cpuBefore = ThreadCpuMs();
    run.start();
    since.start();
    tick.start(10);
    const TransferRows& rows = frame.DownloadStatusView()->Model().Rows();
    ASSERT_TRUE(Until([&] {
        if (rows.Rows().size() != size_t(kBoards))
            return false;
        for (const TransferRow& row : rows.Rows())
            if (row.state != "Passed Successfully")
                return false;
        return true;
    }));
    tick.stop();
    std::printf("32 boards in %lld ms: the GUI thread's own time between two ticks was at most %lld ms (at %lld ms); "
                "the timer came at most %lld ms late, %zu times 100 ms or more\n",
                static_cast<long long>(run.elapsed()), static_cast<long long>(busiest),
                static_cast<long long>(busiestAt), static_cast<long long>(latest), late);
    EXPECT_LT(busiest, 100);
    EXPECT_EQ(m_link.Waiting(), 0u);
    for (const TransferRow& row : rows.Rows())
        EXPECT_EQ(TransferRows::BarText(row).rfind("Elapsed time: ", 0), 0u) << row.port;
    frame.Action(cmd::kStop)->trigger();
}

}  // namespace

namespace {

// The Upload dialog's OK starts the run at once: the board's flash areas
// come back into files beside the program, the bytes the simulated flash
// holds there.
TEST_F(DownloadRunTest, AnUploadFromItsDialogReadsTheFlashBack)
{
    CMainFrame& frame = Start();
    ASSERT_TRUE(m_app->OpenDocumentFile(m_blf));
    sim::SimDeviceConfig board = Board(1);
    board.offsetUnit = 512;
    m_bus.Plug(board, false);
    m_dialogs.ExpectUpload([](BlfFrameState& state) {
        auto area = std::make_unique<UploadDataSpec>();
        area->Type = 0;
        area->Partition = 1;
        area->Offset = 0x1;  // 512-byte units in a V2.2.0 board
        area->DataSize = 0x3000;
        area->OutputFile = "user_area.bin";
        state.uploadAreas.push_back(std::move(area));
        return DialogResult::Ok;
    });
    frame.Action(cmd::kUploadAreas)->trigger();
    ASSERT_EQ(frame.DownloadState(), 1);
    ASSERT_TRUE(Until([&] { return frame.DownloadState() == 0; }));
    EXPECT_EQ(m_prompter.elapsed.size(), 1u);
    std::vector<uint8_t> expected(0x3000);
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = sim::FlashByte(0, 1, 512 + i);
    // Relative output names lie in the engine's program folder.
    const std::string text = it::ReadText(m_dir / "user_area.bin");
    EXPECT_EQ(std::vector<uint8_t>(text.begin(), text.end()), expected);
    // The run's end cleared the upload marks.
    EXPECT_FALSE(frame.ActiveBlfFrame()->Document().Frame().upload);
}

}  // namespace


namespace {

// JTAG re-enable from its dialog: the key file is chosen with the dialog's
// browse button, OK starts the run at once, and the board's boot ROM takes
// the TIM and the OBM, then checks the signed password with the public half
// of the key (a key made by openssl, its numbers read by Python, never by
// the code under test).
TEST_F(DownloadRunTest, AJtagReenableFromItsDialogEndsWithTheBootRomsSignatureCheck)
{
    const jtagtest::OracleKey key = jtagtest::MakeKey(m_dir, 2048);
    ASSERT_FALSE(key.n.empty());
    const std::string keyFile = m_dir / "jtag_key.txt";
    it::WriteText(keyFile, jtagtest::KeyFileText(key));
    const uint32_t length = key.bits / 8;
    auto jtag = std::make_shared<sim::SimJtag>(jtagtest::WordsToBytes(key.n.data(), length),
                                               jtagtest::WordsToBytes(key.e.data(), length), length);
    sim::SimDeviceConfig rom = BootRomBoard(1, Board(1));
    rom.images = {Id("TIMH"), Id("OBMI")};
    rom.then.reset();
    rom.jtag = jtag;
    sim::SimDevice& device = m_bus.Plug(rom, false);

    CMainFrame& frame = Start();
    ASSERT_TRUE(m_app->OpenDocumentFile(m_blf));
    // The program's own dialog, on the program's own launcher.
    QtChildDialogLauncher children(m_prompter, m_files, nullptr, &frame);
    QtDialogLauncher launcher(children);
    m_dialogs.ExpectJtagEnabled(
        [&](BlfFrameState& state, std::string& path) { return launcher.JtagEnabled(state, path); });
    m_files.Answer(keyFile);
    bhtest::driver::WhenShown([](QDialog& dialog) {
        bhtest::driver::Click(dialog, "browse", 1066);
        bhtest::driver::Click(dialog, "ok", 1074);
    });
    ASSERT_TRUE(frame.Action(cmd::kEnabledJtag)->isEnabled());
    frame.Action(cmd::kEnabledJtag)->trigger();
    EXPECT_EQ(frame.ActiveBlfFrame()->Document().Frame().jtagKeyFilePath, keyFile);
    ASSERT_EQ(frame.DownloadState(), 1);
    ASSERT_TRUE(Until([&] { return frame.DownloadState() == 0; }));
    EXPECT_FALSE(it::gui::SaveScreenshot(frame, "burnhold_jtag_run_end").empty());

    // The boot ROM proved the key: the signature of its challenge checked
    // out against the public key it was given.
    ASSERT_TRUE(jtag->Verified().has_value());
    EXPECT_TRUE(*jtag->Verified());
    EXPECT_TRUE(jtag->Errors().empty());
    std::vector<uint8_t> keyData = jtagtest::WordsToBytes(key.e.data(), length);
    keyData.resize(2 * length, 0);
    EXPECT_EQ(jtag->PublicKeyData(), keyData);
    // Its images: the board's TIM as its folder holds it, and the board's
    // own OBM file.
    const std::filesystem::path board = std::filesystem::path(m_blf).parent_path();
    const std::string tim = it::ReadText(board / "tim_trusted.bin");
    const std::string obm = it::ReadText(board / "obm.bin");
    ASSERT_EQ(device.Images().size(), 2u);
    EXPECT_EQ(device.Images()[0].bytes, std::vector<uint8_t>(tim.begin(), tim.end()));
    EXPECT_EQ(device.Images()[1].bytes, std::vector<uint8_t>(obm.begin(), obm.end()));
    EXPECT_TRUE(device.Errors().empty());
    // The run passed: the elapsed-time box ended it, and the next Start is
    // a download again.
    ASSERT_EQ(m_prompter.elapsed.size(), 1u);
    EXPECT_EQ(frame.Pane(1)->text().toStdString(), DownloadControl::kStatusTexts[0]);
    EXPECT_FALSE(frame.ActiveBlfFrame()->Document().Frame().jtag);
    // The private key is written nowhere the run leaves its logs.
    const std::string secret = fmt::format("{:08X}", key.d[0]);
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
        if (entry.path().extension() == ".log") {
            EXPECT_EQ(it::ReadText(entry.path()).find(secret), std::string::npos) << entry.path();
        }
    }
}

}  // namespace
