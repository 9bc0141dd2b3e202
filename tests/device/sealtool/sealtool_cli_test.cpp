// sealtool as a program under a temporary device root: its command-line
// checks and messages, and MNV and MEP data packed and unpacked.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "device/flashlib/flashlib_fixture.h"

namespace {

namespace fs = std::filesystem;
using flashtest::Bytes;
using flashtest::pattern;

const std::string kUsage =
    "usage: sealtool(must include all four parameters)\n"
    "\t-e encrypt(1) or decrypt(0)\n"
    "\t-t type_raw(0 mnv, 3 mep)\n"
    "\t-s src address\n"
    "\t-d dst address\n";

// Gives each test its own device root and runs the tool as a child process with DEVICE_ROOT
// pointing there. A device path such as "/tmp/plain.in" therefore names the same file in the
// tool's arguments and in put() and get(). The root member is built before the constructor body,
// which can then create folders in it.
class SealtoolTest : public ::testing::Test {
protected:
    SealtoolTest()
    {
        fs::create_directories(root / "/tmp");
        fs::create_directories(root / "/NVM");
        fs::create_directories(root / "/dev");
    }
    devtest::Result sealtool(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{SEALTOOL_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        // The log goes inside the root too, where a test can read it and the root's removal cleans
        // it up.
        return devtest::run(argv, {{"DEVICE_ROOT", root.path()}, {"DEVICE_LOG", root / "/sealtool.log"}});
    }
    void put(const std::string& devicePath, const Bytes& bytes) const { flashtest::writeBytes(root / devicePath, bytes); }
    Bytes get(const std::string& devicePath) const { return flashtest::readBytes(root / devicePath); }

    devtest::DeviceRoot root;
};

TEST_F(SealtoolTest, BadCommandLinesPrintTheUsageAndEndWith1)
{
    // Arguments, exact stdout and exact stderr. Once the options parse, the tool echoes them
    // before judging them: text that is no number shows as -1 and an absent path as (null). An
    // unknown option, a missing value or too few options gives the usage alone, with stderr empty.
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    } cases[] = {
        {{"-e", "1", "-t", "1", "-s", "a", "-d", "b"}, "b_encrypt:1, vrd_type:1, src:a, dest:b\n" + kUsage, "bad -t value\n"},
        {{"-e", "1", "-t", "0", "-d", "b"}, "b_encrypt:1, vrd_type:0, src:(null), dest:b\n" + kUsage, "bad -s value\n"},
        {{"-e", "0", "-t", "3", "-s", "a", "-d", ""}, "b_encrypt:0, vrd_type:3, src:a, dest:\n" + kUsage, "bad -d value\n"},
        {{"-e", "2", "-t", "0", "-s", "a", "-d", "b"}, "b_encrypt:2, vrd_type:0, src:a, dest:b\n" + kUsage, "bad -e value\n"},
        {{"-e", "", "-t", "0", "-s", "a", "-d", "b"}, "b_encrypt:-1, vrd_type:0, src:a, dest:b\n" + kUsage, "bad -e value\n"},
        {{"-e", "1", "-t", "x", "-s", "a", "-d", "b"}, "b_encrypt:1, vrd_type:-1, src:a, dest:b\n" + kUsage, "bad -t value\n"},
        {{"-x", "1", "-e", "1", "-t", "0"}, kUsage, ""},
        {{"-e", "1", "-t"}, kUsage, ""},
        {{"-e", "1"}, kUsage, ""},
        {{}, kUsage, ""},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += " '" + a + "'";
        // The cases share the same checks, so the trace puts the failing command line into the
        // report.
        SCOPED_TRACE("sealtool" + line);
        const devtest::Result r = sealtool(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(SealtoolTest, MnvDataRoundTrips)
{
    // 0x60000 bytes are 48 blocks of 8192.
    const Bytes plain = pattern(0x60000, 1);
    put("/tmp/plain.in", plain);
    devtest::Result r = sealtool({"-e", "1", "-t", "0", "-s", "/tmp/plain.in", "-d", "/NVM/mnv_data.bin"});
    // Stops the test here, showing the tool's own message, because the checks below need the
    // packed file.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "b_encrypt:1, vrd_type:0, src:/tmp/plain.in, dest:/NVM/mnv_data.bin\nencrypt success!\n");
    const Bytes packed = get("/NVM/mnv_data.bin");
    // Each 8192-byte block grows by 512 bytes of filler to 8704, and 48 * 8704 = 417792 = 0x66000.
    // A wrong size must end the test, since the ranges below index into the data by these offsets.
    ASSERT_EQ(packed.size(), 0x66000u);
    // Block 47's data sits at 47 * 8704, its filler after it.
    EXPECT_EQ(Bytes(packed.begin() + 47 * 8704, packed.begin() + 47 * 8704 + 8192),
              Bytes(plain.begin() + 0x5E000, plain.end()));
    // These are block 47's filler bytes, from 417280 to the end.
    EXPECT_EQ(Bytes(packed.end() - 512, packed.end()), Bytes(512, 0xFF));

    r = sealtool({"-e", "0", "-t", "0", "-s", "/NVM/mnv_data.bin", "-d", "/tmp/plain.bin"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "b_encrypt:0, vrd_type:0, src:/NVM/mnv_data.bin, dest:/tmp/plain.bin\ndecrypt success!\n");
    // Unpacking drops the filler, so the result has the original length as well as the original
    // bytes.
    EXPECT_EQ(get("/tmp/plain.bin"), plain);
}

TEST_F(SealtoolTest, MepDataRoundTripsThroughItsArea)
{
    std::ofstream(root / "/dev/mtdblock5").flush();
    // resize_file needs an existing file, hence the empty one made first. Growing it fills it with
    // zeros, which the check at the end of the test relies on.
    fs::resize_file(root / "/dev/mtdblock5", 0x100000);
    const Bytes mep = pattern(166, 2);
    put("/tmp/mep.in", mep);
    devtest::Result r = sealtool({"-e", "1", "-t", "3", "-s", "/tmp/mep.in", "-d", "/dev/mtdblock5"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = sealtool({"-e", "0", "-t", "3", "-s", "/dev/mtdblock5", "-d", "/tmp/mep.out"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Unpacking returns the whole 0x8000-byte area, not the input's length: the 166 bytes come
    // first and the other 32602 read as 0xFF.
    Bytes expected(0x8000, 0xFF);
    std::copy(mep.begin(), mep.end(), expected.begin());
    EXPECT_EQ(get("/tmp/mep.out"), expected);
    // The MNV OTA area at the partition's start is not touched.
    const Bytes partition = get("/dev/mtdblock5");
    // The partition must keep its size, so the tool has to write in place without truncating or
    // extending it.
    ASSERT_EQ(partition.size(), 0x100000u);
    EXPECT_EQ(Bytes(partition.begin(), partition.begin() + 0x66000), Bytes(0x66000, 0));
}

TEST_F(SealtoolTest, AFailedConversionSaysSoAndLeavesNoOutput)
{
    // The source does not exist, in either direction. The exit code is 1 as for a bad command
    // line, so the message on stderr is what tells the two apart.
    devtest::Result r = sealtool({"-e", "0", "-t", "0", "-s", "/NVM/none.bin", "-d", "/tmp/out.bin"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "decrypt failed\n");
    EXPECT_FALSE(fs::exists(root / "/tmp/out.bin"));
    r = sealtool({"-e", "1", "-t", "0", "-s", "/NVM/none.bin", "-d", "/tmp/out.bin"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "encrypt failed\n");
    EXPECT_FALSE(fs::exists(root / "/tmp/out.bin"));
    // The log carries the tool's tag.
    std::ifstream log(root / "/sealtool.log");
    // The extra parentheses round the first iterator keep the line from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("/SEALTOOL("), std::string::npos);
}

}  // namespace
