// nvm as a process: the command line, AP-only mode, a missing msocket node
// and a whole round trip with the fake CP.
#include "device/nvm/nvm_startup.h"

#include <filesystem>

#include "device/nvm/nvm_fixture.h"
#include "device/nvm/nvm_wire.h"
#include "device/support/fake_cp.h"

namespace {

using namespace nvmtest;

// Not built on NvmRootTest: nvm runs here as a child process, so the file layer is never started
// inside the test's own process.
class NvmProgramTest : public ::testing::Test {
protected:
    NvmProgramTest() { root.write("/NVM/.keep", ""); }
    devtest::DeviceRoot root;
};

// Compared whole with standard output, so the tabs and the space before the newline after
// "default: 5)" count too.
const char* const kUsage =
    "NVM Task\n"
    "Usage: nvm  [-h] [-L loglevel] [-A] [-S] [-f logfile]\n"
    "Options:\n"
    "    -h\t\t Print this message\n"
    "    -L\t\t debug level (same as log level:0-7, default: 5) \n"
    "    -A\t\t AP only mode\n"
    "    -S\t\t synchronous close\n"
    "    -f\t\t Specify a log file to log to\n";

// Runs nvm once per row and checks how it exits. A plain word such as "skipped" does not end the
// parsing, and in "-L 7 -F" the 7 belongs to -L, so -F is the option left without its argument. A
// status of 255 is how an exit value of -1 reaches the parent, since only the low eight bits are
// kept.
TEST_F(NvmProgramTest, CommandLine)
{
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* logged;  // on standard error; usage on standard output for 0
    } cases[] = {
        {{"-H"}, 0, ""},
        {{"/h"}, 0, ""},
        {{"-u"}, 0, ""},
        {{"-?"}, 0, ""},
        {{"skipped", "-h"}, 0, ""},
        {{"-S"}, 255, "Invalid argument S."},
        {{"-x"}, 255, "Invalid argument x."},
        {{"-L"}, 255, "Not enough argument."},
        {{"-L", "7", "-F"}, 255, "Not enough argument."},
        {{"-f", "/no/such/folder/log"}, 255, "can't open logfile `/no/such/folder/log'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{NVM_PROGRAM};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Names a failing row by its last argument.
        SCOPED_TRACE(argv.back());
        devtest::Result r = devtest::run(argv);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        // Usage must match exactly; an error only has to appear somewhere in standard error, among
        // whatever else is logged there.
        if (c.exitCode == 0)
            EXPECT_EQ(r.out, kUsage);
        else
            EXPECT_NE(r.err.find(c.logged), std::string::npos) << r.err;
    }
}

TEST_F(NvmProgramTest, ApOnlyStartsNoCpLink)
{
    devtest::Process nvm({NVM_PROGRAM, "-A"});
    // The checks for absent text below mean something only once startup has come this far; before
    // that the text could merely be late.
    ASSERT_TRUE(devtest::waitFor([&] { return nvm.err().find("diag_client_init complete") != std::string::npos; }))
        << nvm.err();
    const std::string err = nvm.err();
    EXPECT_NE(err.find("Enter AP only mode."), std::string::npos);
    EXPECT_EQ(err.find("msocket"), std::string::npos);
    EXPECT_EQ(err.find("nvmsrvsockfd"), std::string::npos);
    EXPECT_EQ(err.find("SCHED_FIFO"), std::string::npos);  // no receive thread
    nvm.stop();
}

TEST_F(NvmProgramTest, WithoutMsocketElevenTriesThenTheFatalPath)
{
    devtest::Process nvm({NVM_PROGRAM}, {{"DEVICE_TIME_SCALE", "100"}});
    int code = nvm.wait(std::chrono::seconds(30));
    // 128 plus the signal number stands for death by a signal: SIGABRT is 6, so the code is 134.
    EXPECT_EQ(code, 128 + SIGABRT) << nvm.err();
    const std::string err = nvm.err();
    // Ten failures are logged with counts 0 to 9, and the eleventh try logs the different line
    // checked below, without a count. The newline in the searched text ends the number, so a count
    // of 1 cannot match inside 10.
    for (int retry = 0; retry < 10; ++retry)
        EXPECT_EQ(countOf(err, "msocket: open device /dev/msocket failed, error: 2(No such file or directory), retry count: " +
                                   std::to_string(retry) + "\n"),
                  1u)
            << retry;
    // Rules out an eleventh counted retry, which the loop above would not notice.
    EXPECT_EQ(countOf(err, "retry count"), 10u);
    EXPECT_EQ(countOf(err, "msocket: open device /dev/msocket failed: -1, error: 2(No such file or directory)"), 1u);
    EXPECT_NE(err.find("source/NVMProxy:118 Init: nvmsrvsockfd >= 0"), std::string::npos) << err;
}

TEST_F(NvmProgramTest, ServesTheCpAsAProcess)
{
    root.write("/NVM/a.nvm", "old");
    root.write("/NVM/a.nvm.tmp", "stale");  // left by a crash: gone at start
    // The fake CP must exist before nvm starts, because nvm gives up and aborts when the msocket
    // node stays missing.
    devtest::FakeCp cp(root / "/dev/msocket");
    devtest::Process nvm({NVM_PROGRAM, "-L", "7"});
    ASSERT_TRUE(cp.waitHandshakes(1));
    const Bytes data(1004, 0xA5);
    auto open = cp.request(openRequest("/NVM/a.nvm", "wb"));
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ(get32(*open, 4), 0x10000u);
    auto write = cp.request(writeRequest(get32(*open, 8), 1004, 1, data));
    ASSERT_TRUE(write.has_value());
    EXPECT_EQ(get32(*write, 8), 1004u);
    auto close = cp.request(closeRequest(get32(*open, 8)));
    ASSERT_TRUE(close.has_value());
    EXPECT_EQ(get32(*close, 4), 0x10000u);
    // Read only after the close was answered: by then the new bytes must stand under the real name
    // and the .tmp file must be gone.
    const std::string back = root.read("/NVM/a.nvm");
    EXPECT_EQ(Bytes(back.begin(), back.end()), data);
    EXPECT_FALSE(std::filesystem::exists(root / "/NVM/a.nvm.tmp"));
    // Files nvm makes are its own to write (umask 022).
    EXPECT_EQ(std::filesystem::status(root / "/NVM/a.nvm").permissions() & std::filesystem::perms::others_write,
              std::filesystem::perms::none);
    nvm.stop();
}

}  // namespace
