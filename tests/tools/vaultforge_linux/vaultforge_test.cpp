// vaultforge_linux and vaultforge_cmd run as real processes; the files they
// write are read by the independent reader (rd_reader.py).
#include <gtest/gtest.h>

#include <filesystem>

#include "rd_tool_support.h"
#include "support/test_support.h"

namespace {

// The ids as numbers, the way they are expected in the written file.
constexpr uint32_t kImei = 0xCAFE0010;
constexpr uint32_t kMep = 0xCAFE0015;
constexpr uint32_t kNvm = 0xCAFE0020;

// Each test gets its own folder with a set of small inputs, and the programs run inside it, so the
// command lines can use bare file names.
class VaultforgeTest : public testing::Test {
protected:
    void SetUp() override
    {
        it::WriteText(dir / "IMEI.bin", "864209031234567");
        // The record's bytes are kept to work out the expected MEP entry, which differs from the
        // file.
        m_mep = rdtest::WriteMepRecord(dir / "MEP.bin");
        it::WriteText(dir / "a.nvm", "first nvm");
        it::WriteText(dir / "b.nvm", "second nvm file");
        // Six bytes, used as a custom entry and, because a MEP record has 166, also as a MEP file
        // of a wrong size.
        it::WriteText(dir / "x.bin", "custom");
    }

    // Runs the Linux program unless told otherwise; the comparison test passes the path of
    // vaultforge_cmd.
    it::RunResult Vaultforge(std::vector<std::string> args, const char* program = VAULTFORGE_LINUX_PATH)
    {
        return rdtest::RunIn(dir.path(), program, std::move(args));
    }

    it::TempDir dir;
    std::vector<uint8_t> m_mep;
};

TEST_F(VaultforgeTest, PacksTheFilesInOrderAndFillsTheFile)
{
    const it::RunResult r = Vaultforge({"-i", "IMEI.bin", "-m", "MEP.bin", "-n", "a.nvm", "-n", "b.nvm", "-o", "rd.bin"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(r.out.starts_with("\n\nVaultforge Version: 4.9.1.3\nVaultforge Release Date: 2021-9-7\n\n")) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n\nGenerate WebData file successfully....\n")) << r.out;

    const rdtest::Image image = rdtest::ReadRd(dir / "rd.bin");
    EXPECT_EQ(image.size, 131072u);
    EXPECT_TRUE(image.filled);
    ASSERT_EQ(image.entries.size(), 4u) << rdtest::Summary(image);
    const struct {
        uint32_t id;
        const char* name;
        std::vector<uint8_t> data;
        // The bytes that bring the data up to a multiple of 4: the 15 bytes of IMEI.bin need 1,
        // the 181 of the MEP entry need 3, the 9 of a.nvm need 3 and the 15 of b.nvm need 1.
        uint32_t padding;
    } expected[] = {
        {kImei, "IMEI.bin", rdtest::Bytes("864209031234567"), 1},
        {kMep, "MEP.bin", rdtest::MepEntryData(m_mep), 3},
        {kNvm, "a.nvm", rdtest::Bytes("first nvm"), 3},
        {kNvm, "b.nvm", rdtest::Bytes("second nvm file"), 1},
    };
    // The fixed 4 relies on the ASSERT above, which ends the test when the file holds another
    // number of entries.
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(image.entries[i].id, expected[i].id);
        EXPECT_EQ(image.entries[i].name, expected[i].name);
        EXPECT_EQ(image.entries[i].data, expected[i].data);
        EXPECT_EQ(image.entries[i].padding, expected[i].padding);
    }
    // 145 record bytes, 15 bytes 0xFF, then the record's last 21 bytes.
    ASSERT_EQ(m_mep.size(), 166u);
    // 145 + 21 is the whole record of 166 bytes, and the 15 bytes put between them make 181.
    EXPECT_EQ(image.entries[1].data.size(), 181u);
}

TEST_F(VaultforgeTest, HeronSwitchAnywhereGivesTheSmallFileAndBothNamesPrintTheSame)
{
    // The switch is tried as the first and as the last argument. Two entries in the file show that
    // -r did not swallow or displace one of the inputs.
    for (const auto& args : {std::vector<std::string>{"-r", "-i", "IMEI.bin", "-n", "a.nvm", "-o", "rd.bin"},
                             std::vector<std::string>{"-i", "IMEI.bin", "-n", "a.nvm", "-o", "rd.bin", "-r"}}) {
        const it::RunResult linux = Vaultforge(args);
        ASSERT_EQ(linux.exitCode, 0) << linux.out;
        const rdtest::Image image = rdtest::ReadRd(dir / "rd.bin");
        EXPECT_EQ(image.size, 65536u);
        EXPECT_TRUE(image.filled);
        EXPECT_EQ(image.entries.size(), 2u);
        // Read before the second run, which writes to the same rd.bin.
        const std::vector<uint8_t> bytes = it::ReadFile(dir / "rd.bin");

        const it::RunResult cmd = Vaultforge(args, VAULTFORGE_CMD_PATH);
        EXPECT_EQ(cmd.exitCode, 0);
        EXPECT_EQ(cmd.out, linux.out);
        // Compares the whole files, so the same inputs must give identical bytes from both
        // programs.
        EXPECT_EQ(it::ReadFile(dir / "rd.bin"), bytes);
    }
}

struct CommandCase {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    // Searched for anywhere in the output, since the version lines come first. An empty text is
    // found in any output, so the successful cases are judged by exit code and file alone.
    std::string lines;                  // expected in the output, "%D" is the working directory
    // Goes with names index by index, and has one item per file packed: two files under one id
    // list that id twice.
    std::vector<uint32_t> ids;          // entries of the file when one is written
    std::vector<std::string> names;
};

TEST_F(VaultforgeTest, CommandLines)
{
    // Ends the output when the command line itself is refused. Errors found later, such as an
    // empty output name or a wrong MEP size, end with "Generate WebData file failed....".
    const std::string parseFailed = "ParseCommandLine failed\n";
    // Printed when -c has both its values but one is unusable. When a value is missing, the
    // general message for an invalid option comes instead.
    const std::string customInvalid =
        "\nError: Command line option -c is invalid!\n\tplease set EntryID and legal file path\n" + parseFailed;
    // Files are grouped by id, and the groups stand in the order their ids first appear. In the
    // second case 0x123 equals 291, so b.nvm joins x.bin and comes before a.nvm, although a.nvm
    // was given earlier.
    const CommandCase cases[] = {
        {"files join the entry of their id, in the order ids first appear",
         {"-n", "a.nvm", "-n", "b.nvm", "-i", "IMEI.bin", "-o", "rd.bin"}, 0, "", {kNvm, kNvm, kImei},
         {"a.nvm", "b.nvm", "IMEI.bin"}},
        {"a hexadecimal and a decimal id name one entry",
         {"-c", "0x123", "x.bin", "-n", "a.nvm", "-c", "291", "b.nvm", "-o", "rd.bin"}, 0, "", {0x123, 0x123, kNvm},
         {"x.bin", "b.nvm", "a.nvm"}},
        {"an id of 0", {"-c", "0", "x.bin", "-o", "rd.bin"}, 1, customInvalid, {}, {}},
        {"a missing custom file", {"-c", "0x100", "nothing.bin", "-o", "rd.bin"}, 1, customInvalid, {}, {}},
        {"an unknown letter", {"-i", "IMEI.bin", "-x", "-o", "rd.bin"}, 1,
         "\n  Error: Command line option -x is invalid!\n" + parseFailed, {}, {}},
        {"no output file", {"-i", "IMEI.bin", "-n", "a.nvm"}, 1,
         "Input RNDFilename is empty\n\n\n\nGenerate WebData file failed....\n", {}, {}},
        {"a missing input", {"-i", "IMEI.bin", "-n", "c.nvm", "-o", "rd.bin"}, 1,
         "\nError: File \"%D/c.nvm\"don't exist!\n" + parseFailed, {}, {}},
        {"an option letter last", {"-i", "IMEI.bin", "-o"}, 1,
         "\n  Error: Command line option -o is invalid!\n" + parseFailed, {}, {}},
        {"-c with one value left", {"-o", "rd.bin", "-c", "0x100"}, 1,
         "\n  Error: Command line option -c is invalid!\n" + parseFailed, {}, {}},
        {"a MEP file of a wrong size", {"-m", "x.bin", "-o", "rd.bin"}, 1,
         "Invalid input MEP file size for RD bin,please check if your MEP bin file is right !\n\n\n\n"
         "Generate WebData file failed....\n",
         {}, {}},
        {"too few arguments", {"-r"}, 1,
         "2021-9-7\n\nInvalid parameters input\nFunction: Generate Reliable Data Bin File\nUsage: Vaultforge -i IMEI.bin "
         "-m MEP.bin -s SN.bin -c entryID1 file1 [-c entryID2 file2] -n nvm1.bin [-n nvm2.bin] -o ReliableData.bin "
         "[-r(Generate for HERON)]\n",
         {}, {}},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the file of the case before; otherwise the check that a failed run writes
        // nothing would find that one.
        std::filesystem::remove(dir / "rd.bin");
        const it::RunResult r = Vaultforge(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
        std::string lines = c.lines;
        // The folder's name is known just at run time. The message holds the full path although
        // the argument was the bare c.nvm.
        if (const size_t at = lines.find("%D"); at != std::string::npos)
            lines.replace(at, 2, dir.path());
        EXPECT_NE(r.out.find(lines), std::string::npos) << r.out;
        if (c.exitCode != 0) {
            EXPECT_FALSE(std::filesystem::exists(dir / "rd.bin"));
            continue;
        }
        const rdtest::Image image = rdtest::ReadRd(dir / "rd.bin");
        // Guards the loop below, which indexes the entries by the number of expected ids.
        ASSERT_EQ(image.entries.size(), c.ids.size()) << rdtest::Summary(image);
        for (size_t i = 0; i < c.ids.size(); ++i) {
            EXPECT_EQ(image.entries[i].id, c.ids[i]);
            EXPECT_EQ(image.entries[i].name, c.names[i]);
        }
    }
}

// The request holds 100 entries: the 100th distinct id is packed, the 101st
// refused with one line before anything is built.
TEST_F(VaultforgeTest, AHundredEntriesAtMost)
{
    // One file per entry: two entries of one name are refused.
    std::vector<std::string> args = {"-o", "rd.bin"};
    // The ids 1 to 100 are all different, so each -c opens an entry of its own, and each file gets
    // its own name, x1.bin to x100.bin.
    for (int id = 1; id <= 100; ++id) {
        const std::string name = "x" + std::to_string(id) + ".bin";
        it::WriteText(dir / name, "custom");
        args.insert(args.end(), {"-c", std::to_string(id), name});
    }
    it::RunResult r = Vaultforge(args);
    ASSERT_EQ(r.exitCode, 0) << r.out.substr(r.out.size() - 300);
    EXPECT_EQ(rdtest::ReadRd(dir / "rd.bin").entries.size(), 100u);

    // Without this the file of the successful run would still be there for the last check.
    std::filesystem::remove(dir / "rd.bin");
    // x.bin exists and its name differs from the hundred others, so neither a missing file nor a
    // repeated name can be what refuses entry 101.
    args.insert(args.end(), {"-c", "101", "x.bin"});
    r = Vaultforge(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.ends_with("\nError: Too many entry types, a reliable data file holds at most 100!\n"
                                "ParseCommandLine failed\n"))
        << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir / "rd.bin"));
}

}  // namespace
