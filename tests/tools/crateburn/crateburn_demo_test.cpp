// Crateburn_demo on simulated devices: the example board packaged by
// Cratewright and downloaded through the Linux engine.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

class CrateburnDemoTest : public ::testing::Test {
public:
    it::TempDir dir;

    void SetUp() override
    {
        fs::copy(std::string(IT_EXAMPLES) + "/board_trusted", dir / "board", fs::copy_options::recursive);
        const it::RunResult made =
            it::Run({CRATEWRIGHT_PATH, "-r", dir / "board/board.blf", "-o", dir / "pkg.zip"});
        ASSERT_EQ(made.exitCode, 0) << made.out;
    }

    it::RunResult Burn(const std::string& scenario) const
    {
        return it::Run({CRATEBURN_DEMO_PATH, "--sim-scenario", scenario, "-D", dir / "pkg.zip"});
    }
};

TEST_F(CrateburnDemoTest, OneDeviceBurnsThePackage)
{
    const it::RunResult r = Burn(dir / "board/sim/device1.json");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("|/dev/bus/usb/001/005:Burn Successfully                |"), std::string::npos);
    EXPECT_NE(r.out.find("download file name is"), std::string::npos);
}

// Two boards on the bus: the first success ends the run, the other board
// is stopped with the engine.
TEST_F(CrateburnDemoTest, FirstSuccessOfTwoDevicesEndsTheRun)
{
    const std::string merge =
        "import json,sys\n"
        "a=json.load(open(sys.argv[1])); b=json.load(open(sys.argv[2]))\n"
        "a['devices']+=b['devices']\n"
        "json.dump(a,open(sys.argv[3],'w'))\n";
    const it::RunResult merged = it::Run({"python3", "-c", merge, dir / "board/sim/device1.json",
                                          dir / "board/sim/device2.json", dir / "two.json"});
    ASSERT_EQ(merged.exitCode, 0) << merged.err;
    const it::RunResult r = Burn(dir / "two.json");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find(":Burn Successfully                |"), std::string::npos);
}

}  // namespace
