// Vaultread's decisions without a display: RD files made by the library's
// writer (and by vaultforge_linux from a Lockforge record) taken apart into
// a folder and listed last entry first; hostile files refused.
#include "tools/vaultread/core/vaultread_presenter.h"

#include "burnhold/controls/support/scripted_controls.h"
#include "imagetools/toolapi/rnd_builder.h"
#include "rd_tool_support.h"
#include "support/test_support.h"
#include "tools/lockforge/core/lockforge_presenter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

namespace {

using namespace vaultread;
using bhctl::BoxIcon;

// Hands RD files to a VaultreadPresenter and checks the rows it lists, the files it writes and the
// boxes it shows. A test first sets rdPath and outputFolder in State(), then calls OnParse, which
// works from them and leaves its result in State().rows. Prompter and file chooser are scripted,
// so an answer or an expected box has to be set before the call that uses it. Good files mostly
// come from RNDBuilder; for names the test chooses itself, OneEntryFile lays out the bytes with
// PutLe32, which writes little-endian whatever the host's order.
void PutLe32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// An RD file of one entry, laid out by hand from the format's rules, with
// whatever name the test gives it.
std::vector<uint8_t> OneEntryFile(const std::string& name, const std::vector<uint8_t>& data)
{
    // 20 bytes of file header, then 136 bytes of entry head: id at 20, length at 24 and the name
    // from 28, which leaves it 128 bytes.
    std::vector<uint8_t> bytes(20 + 136, 0);
    PutLe32(bytes, 0, 0xCAFECAFE);
    PutLe32(bytes, 8, 0x1019);
    PutLe32(bytes, 20, 0x100);
    PutLe32(bytes, 24, static_cast<uint32_t>(data.size()));
    std::copy(name.begin(), name.end(), bytes.begin() + 28);
    bytes.insert(bytes.end(), data.begin(), data.end());
    // Marks where the data stops. With 4 bytes of data this is 20 + 136 + 4 = 160, and the whole
    // file is 164 bytes long.
    const size_t end = bytes.size();
    // PutLe32 writes in place and does not grow the vector, so the room for the end mark is made
    // first.
    bytes.resize(end + 4);
    PutLe32(bytes, end, 0xDADADADA);
    // Has to come after the fields and data it covers. The Adler-32 sum, started from its usual 1,
    // runs from offset 8 up to the end mark, so it covers neither itself nor that mark: 152 bytes
    // for 4 bytes of data.
    PutLe32(bytes, 4, static_cast<uint32_t>(adler32(1, bytes.data() + 8, static_cast<uInt>(end - 8))));
    return bytes;
}

// The presenter is given the prompter and the chooser, which the tests go on scripting afterwards.
// They are declared before it, so they are built earlier and destroyed later.
class VaultreadPresenterTest : public ::testing::Test {
protected:
    VaultreadPresenterTest() : m_presenter(m_prompter, m_files) {}
    it::TempDir m_dir;
    bhctltest::ScriptedPrompter m_prompter;
    bhctltest::ScriptedFileChooser m_files;
    VaultreadPresenter m_presenter;
};

TEST(EntryTypeText, NamedIdsAndTheRestInHexadecimal)
{
    // Ids without a name are written in capitals and without leading zeros: 0 gives "0x0".
    // 0xCAFE0170 shows that the shared upper half alone does not earn a name.
    const std::pair<uint32_t, const char*> cases[] = {
        {0xCAFE0010, "IMEI"}, {0xCAFE0015, "MEP"},        {0xCAFE0020, "NVM"},
        {0xCAFE0025, "SN"},   {0x100, "0x100"},           {0xCAFE0170, "0xCAFE0170"},
        {0, "0x0"},           {0xFFFFFFFF, "0xFFFFFFFF"},
    };
    for (const auto& [id, text] : cases)
        EXPECT_EQ(EntryTypeText(id), text) << id;
}

TEST_F(VaultreadPresenterTest, EntriesAreListedLastFirstAndTheFolderHoldsTheInputs)
{
    const std::string imei = m_dir / "in/imei.bin";
    const std::string nvm = m_dir / "in/cp.NVM";
    const std::string custom = m_dir / "in/custom.dat";
    std::filesystem::create_directories(m_dir / "in");
    it::WriteFile(imei, it::RandomBytes(15, 1));
    it::WriteFile(nvm, it::RandomBytes(1000, 2));
    it::WriteFile(custom, it::RandomBytes(7, 3));
    RndBuildRequest request;
    // Has to agree with the number of Entries filled in below.
    request.EntryCount = 3;
    request.Entries[0] = {1, 0xCAFE0010, {imei}};
    request.Entries[1] = {1, 0xCAFE0020, {nvm}};
    request.Entries[2] = {1, 0x100, {custom}};
    const std::string rd = m_dir / "rd.bin";
    ASSERT_TRUE(RNDBuilder(request, rd));

    m_presenter.State().rdPath = rd;
    m_presenter.State().outputFolder = m_dir / "out";
    // Twice: the second parse shows the rows once.
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(m_presenter.OnParse());
        const std::vector<EntryRow>& rows = m_presenter.State().rows;
        // On the second round this fails with 6 if the rows are appended to those of the first. It
        // also guards the indexing below.
        ASSERT_EQ(rows.size(), 3u);
        // The request was filled in the order IMEI, NVM, custom, so the first row shows the last
        // of them.
        EXPECT_EQ(rows[0].type, "0x100");
        EXPECT_EQ(rows[0].size, "7");
        EXPECT_EQ(rows[0].name, "custom.dat");
        EXPECT_EQ(rows[1].type, "NVM");
        EXPECT_EQ(rows[1].size, "1000");
        EXPECT_EQ(rows[1].name, "cp.NVM");
        EXPECT_EQ(rows[2].type, "IMEI");
        EXPECT_EQ(rows[2].size, "15");
        // The input was called imei.bin, but the IMEI entry bears the name IMEI.bin; the other two
        // keep the names of their files.
        EXPECT_EQ(rows[2].name, "IMEI.bin");
    }
    // Keyed by path. Three files after two parses mean that the second wrote over the first's and
    // added none beside them.
    const auto files = it::FilesBelow(m_dir / "out");
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files.at(m_dir / "out/IMEI.bin"), it::ReadFile(imei));
    EXPECT_EQ(files.at(m_dir / "out/cp.NVM"), it::ReadFile(nvm));
    EXPECT_EQ(files.at(m_dir / "out/custom.dat"), it::ReadFile(custom));
}

TEST_F(VaultreadPresenterTest, AHostileOrBrokenFileGivesTheMessageAndWritesNothingOutside)
{
    // Two levels deep on purpose: "..\..\evil.bin" taken from here would land in m_dir itself,
    // where the comparison of FilesBelow would see it.
    const std::string out = m_dir / "deep/out";
    std::filesystem::create_directories(out);
    std::vector<uint8_t> cut = OneEntryFile("a.bin", {1, 2, 3, 4});
    // The full file has 164 bytes. At 100 it breaks off inside the entry head, which runs from 20
    // to 155, before any data.
    cut.resize(100);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"climbs out", OneEntryFile("..\\..\\evil.bin", {1, 2, 3, 4})},
        {"absolute", OneEntryFile("/tmp/evil.bin", {1, 2, 3, 4})},
        {"not an RD file", std::vector<uint8_t>(64, 0x41)},
        {"cut short", cut},
    };
    // The hand-made file is a good one when its name is: the refusals are
    // the names', not the layout's.
    it::WriteFile(m_dir / "good.bin", OneEntryFile("good.bin", {9, 8, 7, 6}));
    m_presenter.State().rdPath = m_dir / "good.bin";
    m_presenter.State().outputFolder = m_dir / "goodout";
    ASSERT_TRUE(m_presenter.OnParse());
    ASSERT_EQ(m_presenter.State().rows.size(), 1u);
    EXPECT_EQ(it::ReadFile(m_dir / "goodout/good.bin"), (std::vector<uint8_t>{9, 8, 7, 6}));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string rd = m_dir / "hostile.bin";
        it::WriteFile(rd, c.bytes);
        // Taken after hostile.bin is written, so that a difference later can only come from the
        // parse. The contents are compared as well as the paths.
        const auto before = it::FilesBelow(m_dir.path());
        m_presenter.State().rdPath = rd;
        m_presenter.State().outputFolder = out;
        // A refusal has to tell the user, so the box is expected before the call that shows it.
        m_prompter.ExpectShow(kParseFailed, BoxIcon::None, "Vaultread");
        EXPECT_FALSE(m_presenter.OnParse());
        // The good parse above left one row. A failed parse has to clear it, or the list would
        // show entries of another file.
        EXPECT_TRUE(m_presenter.State().rows.empty());
        EXPECT_EQ(it::FilesBelow(m_dir.path()), before);
        // Lies outside m_dir, where the snapshot cannot see it, so it is checked by itself.
        EXPECT_FALSE(std::filesystem::exists("/tmp/evil.bin"));
    }
    m_presenter.State().rdPath = m_dir / "missing.bin";
    m_prompter.ExpectShow(kParseFailed, BoxIcon::None, "Vaultread");
    EXPECT_FALSE(m_presenter.OnParse());
}

// A folder browser cancelled leaves the field empty; a parse then writes
// into the current folder, not at the file-system root.
TEST_F(VaultreadPresenterTest, AnEmptyFolderIsTheCurrentOne)
{
    it::WriteFile(m_dir / "in.bin", it::RandomBytes(8, 4));
    RndBuildRequest request;
    request.EntryCount = 1;
    request.Entries[0] = {1, 0x123, {m_dir / "in.bin"}};
    ASSERT_TRUE(RNDBuilder(request, m_dir / "rd.bin"));
    std::filesystem::create_directory(m_dir / "cwd");
    // Changes the current folder of the whole process until the end of the test, so the inputs are
    // named through m_dir.
    const it::ScopedCwd cwd(m_dir / "cwd");
    m_presenter.State().rdPath = m_dir / "rd.bin";
    // outputFolder has not been set in this test; it is still as the new presenter left it.
    ASSERT_TRUE(m_presenter.OnParse());
    EXPECT_EQ(it::ReadFile(m_dir / "cwd/in.bin"), it::RandomBytes(8, 4));
    // An empty folder joined to the name with a slash would give exactly this path.
    EXPECT_FALSE(std::filesystem::exists("/in.bin"));
}

TEST_F(VaultreadPresenterTest, FolderCancelEmptiesTheFieldAndTheNextBrowseStartsWhereTheLastEnded)
{
    m_files.Answer(m_dir / "first");
    m_presenter.OnBrowseFolder();
    EXPECT_EQ(m_presenter.State().outputFolder, m_dir / "first");
    // An empty optional stands for the user's Cancel.
    m_files.Answer(std::nullopt);
    m_presenter.OnBrowseFolder();
    EXPECT_TRUE(m_presenter.State().outputFolder.empty());
    m_files.Answer(std::nullopt);
    m_presenter.OnBrowseFolder();
    // The log holds title and starting folder. The first browse starts nowhere; the third still
    // starts in "first" although the field was emptied by then, so the starting folder is
    // remembered apart from the field.
    EXPECT_EQ(m_files.requests,
              (std::vector<std::string>{"please selct folder|", "please selct folder|" + (m_dir / "first"),
                                        "please selct folder|" + (m_dir / "first")}));

    // The RD file's browser opens in the folder of the file chosen.
    m_files.requests.clear();
    m_files.Answer(m_dir / "a/rd.bin");
    m_presenter.OnBrowseRd();
    m_files.Answer(std::nullopt);
    m_presenter.OnBrowseRd();
    // Unlike the folder browser, this one leaves the field as it was when cancelled.
    EXPECT_EQ(m_presenter.State().rdPath, m_dir / "a/rd.bin");
    EXPECT_EQ(m_files.requests,
              (std::vector<std::string>{"||ReliableData Files(*.bin);;All Files (*)",
                                        "|" + (m_dir / "a") + "|ReliableData Files(*.bin);;All Files (*)"}));

    m_prompter.ExpectShow("Vaultscan, Version 4.9.1.3", BoxIcon::Information, "About Vaultread");
    m_presenter.OnAbout();
}

// A record from Lockforge, packed by vaultforge_linux and taken apart here:
// the entry holds the record as the padding rule stores it, and the file
// taken out is the record again.
TEST_F(VaultreadPresenterTest, ALockforgeRecordPackedByTheCommandLineComesBackWhole)
{
    // Lockforge gets its own prompter and chooser, so its box is not mixed with those of
    // Vaultread.
    bhctltest::ScriptedPrompter lockPrompter;
    bhctltest::ScriptedFileChooser lockFiles;
    lockforge::LockforgePresenter lockforge(lockPrompter, lockFiles);
    const std::string mep = m_dir / "MEP.bin";
    lockforge.State().fileName = mep;
    // The password has to be there before the toggle and the lock, and the lock before OnGenerate.
    lockforge.State().passwords[MEPRecord::Network] = "12345678";
    lockforge.OnToggle(MEPRecord::Network);
    lockforge.OnLock(MEPRecord::Network);
    lockPrompter.ExpectShow("Successfully to generate " + mep, BoxIcon::None);
    ASSERT_TRUE(lockforge.OnGenerate());
    const std::vector<uint8_t> record = it::ReadFile(mep);
    ASSERT_EQ(record.size(), 166u);

    const it::RunResult run = rdtest::RunIn(m_dir.path(), VAULTFORGE_LINUX_PATH, {"-m", "MEP.bin", "-o", "rd.bin"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const rdtest::Image image = rdtest::ReadRd(m_dir / "rd.bin");
    ASSERT_EQ(image.entries.size(), 1u);
    EXPECT_EQ(image.entries[0].id, 0xCAFE0015u);
    EXPECT_EQ(image.entries[0].data, rdtest::MepEntryData(record));

    m_presenter.State().rdPath = m_dir / "rd.bin";
    m_presenter.State().outputFolder = m_dir / "out";
    ASSERT_TRUE(m_presenter.OnParse());
    ASSERT_EQ(m_presenter.State().rows.size(), 1u);
    EXPECT_EQ(m_presenter.State().rows[0].type, "MEP");
    EXPECT_EQ(m_presenter.State().rows[0].name, "MEP.bin");
    // The entry was compared with the padded form above; here the parse has to have taken the
    // padding off again.
    EXPECT_EQ(it::ReadFile(m_dir / "out/MEP.bin"), record);
}

}  // namespace
