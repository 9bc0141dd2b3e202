// burnhold_demo as a process: the example board burned to the simulated
// board of its scenario file, without anyone at the screen.
#include "support/qt/screenshot.h"
#include "support/test_support.h"

#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace burnhold_demo_test {

namespace fs = std::filesystem;

// The demo keeps its logs and temp folder beside itself: it runs from a
// folder of its own (a link to the built program, else a copy).
std::string PlaceDemo(const it::TempDir& dir)
{
    const fs::path target = dir / "burnhold_demo";
    std::error_code error;
    fs::create_hard_link(BURNHOLD_DEMO, target, error);
    if (error)
        fs::copy_file(BURNHOLD_DEMO, target);
    return target;
}

TEST(BurnholdDemo, TheExampleBoardBurnsToItsSimulatedBoardUnattended)
{
    it::TempDir dir;
    const std::string demo = PlaceDemo(dir);
    const fs::path example = fs::path(IT_TEST_DATA).parent_path().parent_path() / "examples/board_trusted";
    fs::copy(example, dir / "board", fs::copy_options::recursive);
    // The simulated boards have no fuses: the copy burns flash only.
    std::string blf = it::ReadText(dir / "board/board.blf");
    const size_t mode = blf.find("ProductionMode = 1");
    ASSERT_NE(mode, std::string::npos);
    blf.replace(mode, 18, "ProductionMode = 0");
    it::WriteText(dir / "board/board.blf", blf);
    // One instance per user: a runtime folder of its own keeps the demo
    // from handing its board to another Burnhold of this user.
    const std::string runtime = dir / "runtime";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    const std::string shot = dir / "window.png";

    const it::RunResult run =
        it::Run({"env", "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime, demo, "--sim-scenario",
                 dir / "board/sim/device1.json", "--sim-unattended", "--sim-screenshot", shot, dir / "board/board.blf"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // The one box of a passed single-device run, and no question.
    EXPECT_NE(run.out.find("[box] Elapsed time: 00:00:0"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("[question]"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("The run passed.\n"), std::string::npos) << run.out;
    // The board's file stays as it was, and the boot loader's log tells of
    // the burn.
    EXPECT_EQ(it::ReadText(dir / "board/board.blf"), blf);
    EXPECT_NE(it::ReadText(dir / "1-2.log").find("Burnning flash Successfully"), std::string::npos);
    const QImage window(QString::fromStdString(shot));
    ASSERT_FALSE(window.isNull());
    EXPECT_GT(window.width(), 400);
    window.save(QString::fromStdString(it::gui::ScreensFolder() / "burnhold_demo_window.png"));

}

// The example board as it ships burns its fuses too, which a simulated
// board cannot: the run ends, and the demo says it did not pass. A bad
// command line is one line and a failure.
TEST(BurnholdDemo, ARunThatFailsAndBadCommandLinesEndWithStatus1)
{
    it::TempDir dir;
    const std::string demo = PlaceDemo(dir);
    const fs::path example = fs::path(IT_TEST_DATA).parent_path().parent_path() / "examples/board_trusted";
    fs::copy(example, dir / "board", fs::copy_options::recursive);
    const std::string runtime = dir / "runtime";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    const it::RunResult run =
        it::Run({"env", "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime, demo, "--sim-scenario",
                 dir / "board/sim/device1.json", "--sim-unattended", dir / "board/board.blf"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("[question] Do you really want to Enter into Production mode? BHD will burn flash and "
                           "burn fuse in this mode! -> Yes\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("[box] Elapsed time:"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("The run did not pass.\n"), std::string::npos) << run.out;

    struct Row {
        std::vector<std::string> arguments;
        const char* says;
    };
    const std::string scenario = dir / "board/sim/device1.json";
    for (const Row& row :
         {Row{{"--sim-scenario", dir / "missing.json"}, "missing.json"},
          Row{{"board.blf"}, "usage: burnhold_demo --sim-scenario SCENARIO.json <burnhold options>\n"},
          Row{{"--sim-scenario", scenario, "--sim-unattended"}, "--sim-unattended needs the BLF file to burn\n"},
          Row{{"--sim-scenario", scenario, "--sim-screenshot"}, "--sim-screenshot needs a file name\n"}}) {
        std::vector<std::string> argv = {demo};
        argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
        const it::RunResult bad = it::Run(argv);
        EXPECT_EQ(bad.exitCode, 1) << row.says;
        EXPECT_NE(bad.out.find(row.says), std::string::npos) << bad.out;
    }
}

}  // namespace burnhold_demo_test
