/*
 * Runs the ringdump program against a made-up trace device and compares the file it writes, its
 * exact output and its exit code. The fixture lays down the device's bytes and an output folder
 * first, and keeps the same bytes in memory as the expected result.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device/support/device_test_support.h"

namespace {

class RingdumpTest : public ::testing::Test {
protected:
    RingdumpTest()
    {
        m_trace.resize(0x20000);
        // Since 13 * 256 is a multiple of 256, the first term alone would repeat every 256 bytes.
        // Adding i / 256 shifts each block by one (byte 0 is 0, byte 256 is 1), so misplaced
        // blocks within 64 KiB show up.
        for (size_t i = 0; i < m_trace.size(); ++i)
            m_trace[i] = static_cast<char>(i * 13 + i / 256);
        m_root.write("/dev/mipsram", m_trace);
        // The folder has to be there beforehand, as the program reports a failure for a missing
        // one instead of creating it.
        std::filesystem::create_directories(m_root / "/out");
    }

    devtest::DeviceRoot m_root;
    std::string m_trace;
};

// The folder is a prefix: with its slash the file lands inside it, without
// it beside it.
TEST_F(RingdumpTest, TheTraceBufferIsCopiedUnderTheFolderPrefix)
{
    struct {
        std::string folder;
        std::string file;
    } cases[] = {{m_root / "/out/", m_root / "/out/ap_mipsram.bin"}, {m_root / "/out", m_root / "/outap_mipsram.bin"}};
    for (const auto& c : cases) {
        auto r = devtest::run({RINGDUMP_PROGRAM, c.folder});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "MIPSRAM buffer extraction started.\nmipsram buffer written to file!\nexiting.\n");
        // read() takes a path relative to the root, so the root's own part is cut off the front.
        EXPECT_EQ(m_root.read(c.file.substr(m_root.path().size())), m_trace);
    }
}

TEST_F(RingdumpTest, UsageAndFailures)
{
    const std::string usage = "MIPSRAM buffer extraction started.\nuse: ./ringdump [path]\nexiting.\n";
    // Exactly one argument that is not an option counts as a folder; none, "--help" and two of
    // them each lead to the usage.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--help"}, {"/a/", "/b/"}}) {
        std::vector<std::string> argv = {RINGDUMP_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = devtest::run(argv);
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(r.out, usage);
    }
    auto r = devtest::run({RINGDUMP_PROGRAM, m_root / "/missing/"});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, "MIPSRAM buffer extraction started.\nERROR: failed opening file\n");
    EXPECT_FALSE(std::filesystem::exists(m_root / "/missing"));

    // The folder is valid this time, so the failure can come only from the missing device.
    std::filesystem::remove(m_root / "/dev/mipsram");
    r = devtest::run({RINGDUMP_PROGRAM, m_root / "/out/"});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, "MIPSRAM buffer extraction started.\nERROR: failed to open /dev/mipsram\n");
}

// A link planted under the file's name (the folder may be "/tmp/") is
// replaced, never followed.
TEST_F(RingdumpTest, ALinkUnderTheNameIsNotFollowed)
{
    m_root.write("/victim", "precious");
    // Without the link in place the checks below would prove nothing, so a failure here ends the
    // test.
    ASSERT_EQ(symlink((m_root / "/victim").c_str(), (m_root / "/out/ap_mipsram.bin").c_str()), 0);
    auto r = devtest::run({RINGDUMP_PROGRAM, m_root / "/out/"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(m_root.read("/victim"), "precious");
    EXPECT_EQ(m_root.read("/out/ap_mipsram.bin"), m_trace);
    // Reading the file would also succeed through a link; is_symlink looks at the directory entry
    // itself and shows that a real file took its place.
    EXPECT_FALSE(std::filesystem::is_symlink(m_root / "/out/ap_mipsram.bin"));
}

}  // namespace
