// VaultforgeEx runs as a real process on old files that vaultforge_linux
// wrote (or that a test writes by hand, for hostile ones); the new files are
// read by the independent reader (rd_reader.py). Its temp folder is pointed
// at a folder of the test's own, so that a test sees every extraction folder
// the run leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "rd_tool_support.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Makes old ReliableData files, runs VaultforgeEx on them and checks the exit code, the printed
// text and the entries of the new file. The fixture writes a common set of inputs into a temp
// folder; Run starts a program there, so the tests name files by relative paths, and Ex is Run for
// VaultforgeEx. A test that passes -r has to make old.bin first, with vaultforge_linux or byte by
// byte. ExpectEntries then reads the result, and ExpectNoWorkFolderLeft checks the redirected
// TMPDIR once the run has ended.
constexpr uint32_t kImei = 0xCAFE0010;
constexpr uint32_t kMep = 0xCAFE0015;
constexpr uint32_t kNvm = 0xCAFE0020;

// The environment belongs to the whole test process, so whatever SetUp changes there TearDown has
// to put back, or later tests would work in a temp folder that is gone.
class VaultforgeExTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The value is copied into a string at once, because the pointer from getenv may be
        // overwritten by the setenv below.
        const char* saved = std::getenv("TMPDIR");
        m_savedTmp = saved ? saved : "";
        // An unset TMPDIR and an empty one both leave m_savedTmp empty; this flag tells them
        // apart, so that TearDown unsets the one and restores the other.
        m_hadTmp = saved != nullptr;
        // The folder must exist before a program runs, and fs::is_empty in ExpectNoWorkFolderLeft
        // throws if it is missing.
        fs::create_directory(dir / "tmp");
        ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);

        // The two IMEI files hold different digits, so the data of an entry tells which file it
        // came from.
        it::WriteText(dir / "IMEI.bin", "864209031234567");
        it::WriteText(dir / "IMEI2.bin", "354918091234564");
        // The record's bytes are kept because the expected entry is worked out from them with
        // MepEntryData; the entry does not hold the bare record.
        m_mep = rdtest::WriteMepRecord(dir / "MEP.bin");
        it::WriteText(dir / "a.nvm", "old nvm");
        it::WriteText(dir / "b.nvm", "new nvm file");
        it::WriteText(dir / "x.bin", "custom");
    }
    void TearDown() override
    {
        if (m_hadTmp)
            ::setenv("TMPDIR", m_savedTmp.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    it::RunResult Run(const char* program, std::vector<std::string> args)
    {
        return rdtest::RunIn(dir.path(), program, std::move(args));
    }
    it::RunResult Ex(std::vector<std::string> args) { return Run(VAULTFORGEEX_PATH, std::move(args)); }
    void ExpectNoWorkFolderLeft() { EXPECT_TRUE(fs::is_empty(dir / "tmp")); }

    struct Expected {
        uint32_t id;
        std::string name;
        std::vector<uint8_t> data;
    };
    // Compares by position, so the order of the entries is part of what is checked, not just their
    // presence.
    void ExpectEntries(const std::string& file, const std::vector<Expected>& expected)
    {
        const rdtest::Image image = rdtest::ReadRd(dir / file);
        // 131072 is 128 KiB. The entries of these tests fill only a small part of it, so the size
        // holds only if the file is filled up.
        EXPECT_EQ(image.size, 131072u);
        // A wrong count has to stop here, since the loop indexes image.entries by the expected
        // positions. The assertion leaves this helper only; the calling test goes on.
        ASSERT_EQ(image.entries.size(), expected.size()) << rdtest::Summary(image);
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(image.entries[i].id, expected[i].id);
            EXPECT_EQ(image.entries[i].name, expected[i].name);
            EXPECT_EQ(image.entries[i].data, expected[i].data);
        }
    }

    it::TempDir dir;
    std::vector<uint8_t> m_mep;
    std::string m_savedTmp;
    bool m_hadTmp = false;
};

TEST_F(VaultforgeExTest, NewFilesReplaceOrJoinTheOldEntries)
{
    ASSERT_EQ(Run(VAULTFORGE_LINUX_PATH,
                  {"-i", "IMEI.bin", "-m", "MEP.bin", "-n", "a.nvm", "-c", "0x100", "x.bin", "-o", "old.bin"})
                  .exitCode,
              0);
    // The new run brings one type that replaces, IMEI, and one that joins, NVM under another name.
    // MEP and the custom entry are not named and have to be carried over from old.bin.
    const it::RunResult r = Ex({"-r", "old.bin", "-i", "IMEI2.bin", "-n", "b.nvm", "-o", "new.bin"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(r.out.starts_with("\n\nVaultforge Version: 4.9.1.3\nVaultforge Release Date: 2021-9-7\n\nFunction:Tool "
                                  "insert new files to original ReliableData file to generate a new reliableData "
                                  "file.\n\n"))
        << r.out;
    EXPECT_NE(r.out.find("Parse original rd file.\n"), std::string::npos);
    EXPECT_NE(r.out.find("/IMEI.bin replace the old.EntryId:0xcafe0010\n"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n\nGenerate ReliableData file successfully....\n"));
    // The run's own files come first, in command-line order, then the old entries that were kept.
    // The IMEI data is that of IMEI2.bin, yet the entry is called IMEI.bin; b.nvm stands beside
    // a.nvm.
    ExpectEntries("new.bin", {{kImei, "IMEI.bin", rdtest::Bytes("354918091234564")},
                              {kNvm, "b.nvm", rdtest::Bytes("new nvm file")},
                              {kNvm, "a.nvm", rdtest::Bytes("old nvm")},
                              {kMep, "MEP.bin", rdtest::MepEntryData(m_mep)},
                              {0x100, "x.bin", rdtest::Bytes("custom")}});
    ExpectNoWorkFolderLeft();
}

TEST_F(VaultforgeExTest, ADualImeiFileKeepsBothWithoutDashI)
{
    // Two -i options give two entries with the same id, which differ in name: IMEI.bin and
    // IMEI2.bin.
    ASSERT_EQ(Run(VAULTFORGE_LINUX_PATH, {"-i", "IMEI.bin", "-i", "IMEI2.bin", "-n", "a.nvm", "-o", "old.bin"}).exitCode,
              0);
    const it::RunResult r = Ex({"-r", "old.bin", "-n", "b.nvm", "-o", "new.bin"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // Without -i nothing may be replaced. This catches a run that treats the second old IMEI as a
    // successor of the first.
    EXPECT_EQ(r.out.find("replace the old"), std::string::npos);
    ExpectEntries("new.bin", {{kNvm, "b.nvm", rdtest::Bytes("new nvm file")},
                              {kNvm, "a.nvm", rdtest::Bytes("old nvm")},
                              {kImei, "IMEI.bin", rdtest::Bytes("864209031234567")},
                              {kImei, "IMEI2.bin", rdtest::Bytes("354918091234564")}});
    ExpectNoWorkFolderLeft();
}

// Two old entries under one name would be extracted into one file, and the
// first one's data lost from the new file: such a file is refused. The
// builders no longer make one, so the second entry's name is changed in the
// bytes of a file they made.
TEST_F(VaultforgeExTest, AnOldFileWithTwoEntriesOfOneNameIsRefused)
{
    it::WriteText(dir / "a.nvm", "first");
    it::WriteText(dir / "b.nvm", "second");
    ASSERT_EQ(Run(VAULTFORGE_LINUX_PATH, {"-n", "a.nvm", "-n", "b.nvm", "-o", "old.bin"}).exitCode, 0);
    std::vector<uint8_t> old = it::ReadFile(dir / "old.bin");
    // The explicit length 6 keeps the closing zero byte in the string; without it the constructor
    // would stop at "b.nvm". With the zero the search matches only where the name ends.
    const std::string second("b.nvm\0", 6);
    const auto at = std::search(old.begin(), old.end(), second.begin(), second.end());
    // Has to come before the write below, because end() must not be written through.
    ASSERT_NE(at, old.end());
    *at = 'a';
    it::WriteFile(dir / "old.bin", old);
    const it::RunResult r = Ex({"-r", "old.bin", "-n", "b.nvm", "-o", "new.bin"});
    EXPECT_EQ(r.exitCode, 1);
    // The general failure line checked next would also appear for a file refused on other grounds;
    // the quoted name shows that the doubled name was the reason.
    EXPECT_NE(r.out.find("\"a.nvm\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Parse original RD fie failed:" + dir / "old.bin" + "\n"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "new.bin"));
    ExpectNoWorkFolderLeft();
}

TEST_F(VaultforgeExTest, AnNvmFolderGivesItsFilesButThoseNamedForOtherTypes)
{
    fs::create_directories(dir / "nv/sub");
    it::WriteText(dir / "nv/IMEI.bin", "864209031234567");
    it::WriteText(dir / "nv/n1", "one");
    it::WriteText(dir / "nv/sub/n2", "two");
    it::WriteText(dir / "nv/.hidden", "three");  // only "." and ".." are passed over
    // IMEI.bin is reached twice, through the folder and through -i. It must end up as one IMEI
    // entry and not as an NVM entry too.
    const it::RunResult r = Ex({"-n", "nv/", "-i", "nv/IMEI.bin", "-o", "new.bin"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // n2 lies in a subfolder but its entry bears the bare file name, without "sub/".
    ExpectEntries("new.bin", {{kNvm, ".hidden", rdtest::Bytes("three")},
                              {kNvm, "n1", rdtest::Bytes("one")},
                              {kNvm, "n2", rdtest::Bytes("two")},
                              {kImei, "IMEI.bin", rdtest::Bytes("864209031234567")}});
}

TEST_F(VaultforgeExTest, CommandLineFaults)
{
    // The first two cases need a real folder to pass where a file is expected.
    fs::create_directories(dir / "nv");
    const struct {
        std::vector<std::string> args;
        std::string lines;
    } cases[] = {
        {{"-m", "nv", "-o", "new.bin"}, "Only NVM type support folder.\nParseCommandLine failed\n"},
        {{"-c", "0x100", "nv", "-o", "new.bin"}, "Only NVM type support folder.\nParseCommandLine failed\n"},
        {{"-i", "IMEI.bin", "-n", "a.nvm"}, "Need to use -o to assign output reliabledata file\n"},
        {{"-r", "old.bin", "-o", "new.bin"}, "Parse original RD fie failed:" + dir / "old.bin" + "\n"},
        {{"-i", "IMEI.bin", "-r"}, "\n  Error: Command line option -r is invalid!\nParseCommandLine failed\n"},
        {{"-o"}, "Invalid parameters input\n\nCommandline Option:\n\t-r:input original reliableData file\n"},
    };
    // No case writes old.bin, so the one with -r fails on a missing file. The expected lines are
    // searched for within the output, not compared with the whole of it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        const it::RunResult r = Ex(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find(c.lines), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(dir / "new.bin"));
        ExpectNoWorkFolderLeft();
    }
}

// An old file is outside input: names that would leave the extraction
// folder and lengths past the end are refused before anything is built,
// and the extraction folder goes with the run.
TEST_F(VaultforgeExTest, AHostileOldFileFailsAndLeavesNothing)
{
    // Lays out an entry: id and length as little-endian words, then 128 bytes for the name, 136 in
    // all, then the data. The id 0xCAFE0020 becomes 20 00 FE CA. The length is passed apart from
    // the data so that a case can claim more than it holds.
    const auto entry = [](uint32_t id, const std::string& name, const std::string& data, uint32_t length) {
        std::vector<uint8_t> bytes(136, 0);
        for (int i = 0; i < 4; ++i) {
            bytes[i] = static_cast<uint8_t>(id >> (8 * i));
            bytes[4 + i] = static_cast<uint8_t>(length >> (8 * i));
        }
        // The name has to fit the 128 bytes left after the two words; the zeros behind it end it.
        std::copy(name.begin(), name.end(), bytes.begin() + 8);
        bytes.insert(bytes.end(), data.begin(), data.end());
        return bytes;
    };
    const std::vector<uint8_t> header = {0xFE, 0xCA, 0xFE, 0xCA, 0, 0, 0, 0, 0x19, 0x10, 0, 0,
                                         0,    0,    0,    0,    0, 0, 0, 0};
    // A good entry stands before the hostile one, so the run may already have extracted something
    // when it fails, and the check for an empty temp folder means more.
    const std::vector<uint8_t> good = entry(kNvm, "good.nvm", "data", 4);
    const std::vector<uint8_t> end = {0xDA, 0xDA, 0xDA, 0xDA};
    // The long case claims 0x1000, or 4096, bytes where only 4 bytes of data and the 4 end bytes
    // follow.
    const struct {
        const char* what;
        std::vector<uint8_t> hostile;
    } cases[] = {
        {"a name climbing out", entry(kNvm, "../escaped", "evil", 4)},
        {"a name climbing out with the file's separators", entry(kNvm, "..\\escaped", "evil", 4)},
        {"an absolute name", entry(kNvm, (dir / "escaped").c_str(), "evil", 4)},
        {"an absolute name with the file's separators", entry(kNvm, "\\escaped", "evil", 4)},
        {"a length past the end", entry(kNvm, "long.nvm", "evil", 0x1000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file = header;
        file.insert(file.end(), good.begin(), good.end());
        file.insert(file.end(), c.hostile.begin(), c.hostile.end());
        file.insert(file.end(), end.begin(), end.end());
        it::WriteFile(dir / "old.bin", file);
        const it::RunResult r = Ex({"-r", "old.bin", "-n", "b.nvm", "-o", "new.bin"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find("Parse original RD fie failed:" + dir / "old.bin" + "\n"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(dir / "new.bin"));
        EXPECT_FALSE(fs::exists(dir / "escaped"));
        // From an extraction folder made directly in tmp, "../escaped" would land here; the
        // absolute names would land in the places checked just above and below.
        EXPECT_FALSE(fs::exists(dir / "tmp/escaped"));
        EXPECT_FALSE(fs::exists("/escaped"));
        ExpectNoWorkFolderLeft();
    }
}

}  // namespace
