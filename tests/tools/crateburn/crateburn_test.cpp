// Crateburn against a fake engine: a device thread that sends scripted
// events through the installed callback, as the Linux engine does.
#include "tools/crateburn/crateburn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "download/linux/download_engine.h"
#include "download/linux/usb_descriptors.h"
#include "imagetools/toolapi/tool_entries.h"
#include "sim/sim_bus.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// One scripted notification. The device text is a bare pointer, so it must outlive the run; the
// tests pass string literals. The percent stays 0 for kinds that are given none.
struct Event {
    int kind;
    const char* device;
    int percent = 0;
};

// Puts the same text into DeviceName and Message, so one Event field serves both the kinds that
// print the device and kind 10, which prints the message.
DownloadNotification Record(const Event& e)
{
    DownloadNotification n{};
    n.Kind = e.kind;
    n.Percentage = e.percent;
    // Copying one byte less than the field leaves its last zero in place, because n starts zeroed,
    // so an overlong name is cut but still terminated.
    std::strncpy(n.DeviceName, e.device, sizeof n.DeviceName - 1);
    std::strncpy(n.Message, e.device, sizeof n.Message - 1);
    return n;
}

// The engine: `before` is sent from InitializeBL itself (before the run
// waits), `after` from a device thread; TerminateBL stops the thread.
class FakeEngine {
public:
    std::vector<Event> before;
    std::vector<Event> after;
    bool startFails = false;
    bool prepareFails = false;
    std::atomic<int> terminated{0};
    std::string preparedPath;

    // The lambdas capture this, so the engine must outlive the returned api and the CCrateburn
    // built from it. Only the instance parameter calls go to the real functions; the rest is
    // scripted by the fields above.
    CrateburnApi Api()
    {
        CrateburnApi api;
        api.NewInstanceParam = [] { return ::NewInstanceParam(); };
        api.FreeInstanceParam = [](InstanceParam* p) { return ::FreeInstanceParam(p); };
        // The path is stored before the answer is given, so it is set even when prepareFails makes
        // the call return false.
        api.PrepareDownloadPackageParam = [this](const char* path, InstanceParam*) {
            preparedPath = path;
            return !prepareFails;
        };
        api.InitializeBL = [this](InstanceParam* p) {
            // A failed start sends no event and creates no thread, so nothing has to be joined
            // afterwards.
            if (startFails)
                return false;
            // These events arrive on the caller's own thread before InitializeBL returns, so the
            // run must remember a finish that comes before it starts to wait.
            for (const Event& e : before) {
                DownloadNotification n = Record(e);
                p->Callback(&n);
            }
            // The callback is copied into the thread, which therefore never reads p after
            // InitializeBL has returned. It still reads `after` through this, so that list must
            // not change until the join.
            m_thread = std::thread([this, callback = p->Callback] {
                for (const Event& e : after) {
                    DownloadNotification n = Record(e);
                    callback(&n);
                }
            });
            return true;
        };
        api.TerminateBL = [this] {
            ++terminated;
            // The join lets the thread send its whole script, including events past the deciding
            // one. It is also required before the engine goes away, since destroying a joinable
            // std::thread ends the process. After a failed start there is nothing to join.
            if (m_thread.joinable())
                m_thread.join();
            return true;
        };
        return api;
    }

private:
    std::thread m_thread;
};

// Runs the program as main would, on the given engine, and returns its exit status. The printed
// text is handed back only when out is not null.
int RunCrateburn(FakeEngine& engine, std::vector<const char*> args, std::string* out = nullptr)
{
    // Run expects the program name at index 0, so {"-D", "/pkg.zip"} becomes three arguments.
    args.insert(args.begin(), "Crateburn");
    CCrateburn crateburn(engine.Api());
    testing::internal::CaptureStdout();
    const int status = crateburn.Run(static_cast<int>(args.size()), args.data());
    const std::string text = testing::internal::GetCapturedStdout();
    if (out != nullptr)
        *out = text;
    return status;
}

// Kind 8 finishes with status 0 and kind 6 with status 1. Whichever comes first is kept: {8, 6}
// gives 0 and {6, 8} gives 1.
TEST(Crateburn, FirstFinishingEventDecidesTheExitStatus)
{
    struct Case {
        const char* name;
        std::vector<Event> before;
        std::vector<Event> after;
        int status;
    };
    const std::vector<Case> cases{
        {"success", {}, {{4, "dev1"}, {5, "dev1", 50}, {8, "dev1"}}, 0},
        {"abort", {}, {{4, "dev1"}, {6, "dev1"}}, 1},
        {"success before the wait begins", {{8, "dev1"}}, {}, 0},
        {"abort after a success keeps the success", {}, {{8, "dev1"}, {6, "dev2"}}, 0},
        {"success after an abort keeps the abort", {}, {{6, "dev1"}, {8, "dev2"}}, 1},
        {"second device still working when the first succeeds", {},
         {{4, "dev1"}, {4, "dev2"}, {8, "dev1"}, {11, "dev2", 40}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh engine for each case starts the terminated count at 0 and carries no thread
        // over.
        FakeEngine engine;
        engine.before = c.before;
        engine.after = c.after;
        std::string out;
        EXPECT_EQ(RunCrateburn(engine, {"-D", "/pkg.zip"}, &out), c.status);
        EXPECT_EQ(engine.preparedPath, "/pkg.zip");
        // The engine must be stopped exactly once, also when the finish came from inside
        // InitializeBL.
        EXPECT_EQ(engine.terminated, 1);
        // Only the line of the deciding event is required; the line of a later, opposite event is
        // neither demanded nor forbidden.
        EXPECT_NE(out.find(c.status == 0 ? ":Burn Successfully                |" : ":Abort in download          |"),
                  std::string::npos);
    }
}

// Calls the static handler directly, without an engine or a run. Each event prints 12 newlines,
// its line with a newline, then 10 more newlines.
TEST(Crateburn, EventLines)
{
    const std::string lf12(12, '\n'), lf10(10, '\n');
    struct Case {
        Event event;
        std::string line;
    };
    // The blanks after a number are fixed text and do not shrink as it grows: 7 and 99 are each
    // followed by two before the bar. Kind 15 prints an empty line but keeps the frame.
    const std::vector<Case> cases{
        {{4, "usb-1"}, "|usb-1:Add an device               |"},
        {{5, "usb-1", 7}, "|usb-1:Download percentage is:7  |"},
        {{10, "hello"}, "|hello     |"},
        {{11, "usb-1", 99}, "|usb-1:Burning Flash percentage is:99  |"},
        {{12, "usb-1", 3}, "|usb-1:Uploading percentage is:3      |"},
        {{14, "usb-1", 100}, "|usb-1:Erasing all flash percentage is:100      |"},
        {{15, "usb-1"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        DownloadNotification n = Record(c.event);
        testing::internal::CaptureStdout();
        CCrateburn::OnPackageDownloadNotify(&n);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), lf12 + c.line + "\n" + lf10);
    }
    // A message filling the whole record stays one bounded line.
    DownloadNotification n{};
    n.Kind = 10;
    // The fill leaves no terminator in Message, so the handler has to bound its own read. The
    // expected output is 12 + 1023 + 1 + 10 = 1046 characters.
    std::memset(n.Message, 'm', sizeof n.Message);
    testing::internal::CaptureStdout();
    CCrateburn::OnPackageDownloadNotify(&n);
    EXPECT_EQ(testing::internal::GetCapturedStdout().size(), 12u + 1023u + 1u + 10u);
}

// One engine serves all five runs, as none gets far enough to start a thread. The order matters
// for preparedPath, which the last run sets to p.zip.
TEST(Crateburn, FailuresBeforeTheDownload)
{
    const std::string banner = "\nCrateburn Version: 4.9.1.3\nCrateburn Date: 2021-9-7\n\n";
    FakeEngine engine;
    std::string out;
    EXPECT_EQ(RunCrateburn(engine, {}, &out), 1);
    EXPECT_EQ(out, banner + "Invalid parameters\nusage to do download: ./Crateburn -D DownloadPackage\n\n");
    EXPECT_EQ(RunCrateburn(engine, {"-x", "a"}, &out), 1);
    EXPECT_EQ(out, banner + "\n  Error: Command line option -x is invalid!\n");
    // -D is a known option, but as the last argument it has no value and is refused with the same
    // message as the unknown -x.
    EXPECT_EQ(RunCrateburn(engine, {"a", "-D"}, &out), 1);
    EXPECT_EQ(out, banner + "\n  Error: Command line option -D is invalid!\n");

    engine.prepareFails = true;
    // Words without a dash pass the command line check, so this run reaches the prepare step with
    // no package path set.
    EXPECT_EQ(RunCrateburn(engine, {"a", "b"}, &out), 1);
    EXPECT_EQ(engine.preparedPath, "");
    EXPECT_NE(out.find("Failed to prepare temp folder file for orvlink download"), std::string::npos);

    // Preparing must succeed again, or the run would stop before the InitializeBL failure tested
    // here.
    engine.prepareFails = false;
    engine.startFails = true;
    EXPECT_EQ(RunCrateburn(engine, {"-D", "p.zip"}, &out), 1);
    EXPECT_NE(out.find("InitializeBL failed , please check failed root cause...."), std::string::npos);
}

}  // namespace

namespace {

const char* const kNotice = ": no device will be accepted.";

// Without the station's id file no board can be taken: the start-up lines
// end with the notice that says so and names the file, as bhdl_linux's do.
TEST(Crateburn, AMissingIdFileIsTheLastStartupLine)
{
    // The empty temporary folder becomes the program folder, so no id file can be found there.
    it::TempDir program;
    it::ScopedProgramFolder scoped(program.path());
    FakeEngine engine;
    engine.after = {{8, "dev1"}};
    CrateburnApi api = engine.Api();
    // Only the id loading is the real one; the engine stays scripted, and its success event ends
    // the run with 0 although no ids were loaded.
    api.LoadUsbIds = CrateburnApi::Default().LoadUsbIds;
    CCrateburn crateburn(api);
    std::vector<const char*> args{"Crateburn", "-D", "/pkg.zip"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(crateburn.Run(static_cast<int>(args.size()), args.data()), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string notice = "No USB ids in " + program / "orvlink_usb_ids.txt" + kNotice + "\n";
    const size_t prepared = out.find("Complete to prepare pInstanceParam for download package");
    ASSERT_NE(prepared, std::string::npos) << out;
    // Searching from the position of the prepare line makes the order part of the check: a notice
    // printed earlier would not count.
    EXPECT_NE(out.find(notice, prepared), std::string::npos) << out;
}

// Three boards on the bus and the station's id file beside the program:
// the first board burns the package, the others are never opened (the bus
// saw no transfer to them), as bhdl_linux serves one board per run.
TEST(Crateburn, ServesTheFirstOfThreeBoardsWithTheStationsIds)
{
    it::TempDir program;
    fs::copy(std::string(IT_EXAMPLES) + "/board_trusted", program / "board", fs::copy_options::recursive);
    const it::RunResult made = it::Run({CRATEWRIGHT_PATH, "-r", program / "board/board.blf", "-o", program / "pkg.zip"});
    ASSERT_EQ(made.exitCode, 0) << made.out;
    // The pair matches the vendor and product of the simulated boards below.
    it::WriteText(program / "orvlink_usb_ids.txt", "# boot loader\n0x1a2b 0x3c4d -1\n");
    it::ScopedProgramFolder scoped(program.path());
    // Emptying the table first means the boards can be recognised only through ids read from the
    // file.
    SetOrvlinkUsbIdTable({});

    sim::VirtualClock clock;
    sim::SimBus bus{clock};
    std::string devices;
    // Builds three devices that differ only in address and serial, such as 5 with BOARD5. The
    // comma goes before each one but the first, which keeps the JSON list valid.
    for (int address : {5, 6, 7})
        devices += std::string(devices.empty() ? "" : ",") + R"({"persona": "bootloader", "address": )" +
                   std::to_string(address) +
                   R"(, "vendor": "0x1a2b", "product": "0x3c4d", "serial": "BOARD)" + std::to_string(address) +
                   R"(", "version": {"version": "3304", "date": "0x07022012", "processor": "HOLS", "length": 24,
                       "emmc_gib": 8}, "images": ["TIMH", "FBFD"], "mcp_id": "0x4d435030",
                       "bad_blocks": {"total": 1, "blocks": 4096}})";
    sim::LoadScenarioText(bus, R"({"devices": [)" + devices + "]}");
    CDownloadEngine downloadEngine(bus.Backend(), bus.Hotplug(), clock);
    downloadEngine.SetProgramFolder(program.path());

    CrateburnApi api = CrateburnApi::Default();
    // Only start and stop are redirected to the engine on the simulated bus; preparing and id
    // loading remain the defaults. The lambdas hold references to downloadEngine, so it must
    // outlive the run.
    api.InitializeBL = [&](InstanceParam* p) { return downloadEngine.InitializeBL(p); };
    api.TerminateBL = [&] { return downloadEngine.TerminateBL(); };
    CCrateburn crateburn(api);
    // The named string keeps the pointer in args valid for the whole run.
    const std::string package = program / "pkg.zip";
    std::vector<const char*> args{"Crateburn", "-D", package.c_str()};
    testing::internal::CaptureStdout();
    const int status = crateburn.Run(static_cast<int>(args.size()), args.data());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0) << out;

    const std::vector<sim::SimDevice*> boards = bus.Devices();
    ASSERT_EQ(boards.size(), 3u);
    EXPECT_NE(out.find("|" + boards[0]->Path() + ":Burn Successfully"), std::string::npos) << out;
    EXPECT_EQ(out.find(kNotice), std::string::npos) << "the ids were read from the file";
    size_t toFirst = 0;
    for (const sim::SimTransfer& transfer : bus.Trace()) {
        EXPECT_EQ(transfer.path, boards[0]->Path()) << "a transfer to a board past the first";
        toFirst += transfer.path == boards[0]->Path();
    }
    // Without this count an empty trace would pass, since the loop above would have checked
    // nothing.
    EXPECT_GT(toFirst, 0u);
    for (size_t i = 1; i < boards.size(); ++i)
        EXPECT_TRUE(boards[i]->Images().empty()) << boards[i]->Path();
}

}  // namespace
