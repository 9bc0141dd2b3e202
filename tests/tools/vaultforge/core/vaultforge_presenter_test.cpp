// Vaultforge's decisions without a display: the questions before a build,
// the custom entries, the HERON limit, and RD files read back by the
// independent reader.
#include "tools/vaultforge/core/vaultforge_presenter.h"

#include "burnhold/controls/support/scripted_controls.h"
#include "imagetools/toolapi/rnd_file.h"
#include "rd_tool_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

namespace {

using namespace vaultforge;
using bhctl::BoxAnswer;
using bhctl::BoxIcon;

// The four questions are spelled out in full here, while kNoOutput, kRefusedId, kGenerated and
// kNotGenerated come from the headers, so a reworded question has to be changed here too.
constexpr const char* kFirstImeiQuestion =
    "First IMEI file is NULL,Do you want to continue to generate a RD file without it ?";
constexpr const char* kSecondImeiQuestion =
    "Secondary IMEI file is NULL,Do you want to continue to generate a RD file without it ?";
constexpr const char* kMepQuestion = "MEP file is NULL,Do you want to continue to generate a RD file without it ?";
constexpr const char* kSecondMepQuestion =
    "Secondary MEP file is NULL,Do you want to continue to generate a RD file without it ?";

// The child dialogs answered from a queue: each answer is what the user
// left in the dialog, or nothing for Cancel.
class ScriptedDialogs : public VaultforgeDialogs {
public:
    // With ok false the id and files are ignored, so a Cancel is written {false, "", {}}.
    struct Answer {
        bool ok;
        std::string id;
        std::vector<std::string> files;  // a folder entry's folder is files[0]
    };
    // The fixture owns this object, so the check runs after the test body: a test that queued more
    // answers than the presenter opened dialogs fails here.
    ~ScriptedDialogs() override { EXPECT_TRUE(answers.empty()) << "child dialog answers left"; }
    bool RunCustomEntry(std::string& idText, std::vector<std::string>& files) override
    {
        // Recorded before the answer overwrites idText, so opened holds what the presenter passed
        // in: kNewId for an Add, the text of the current row for an Edit.
        opened.push_back(idText);
        const Answer answer = Take();
        // On Cancel both references stay untouched, so the caller still holds the values it passed
        // in.
        if (answer.ok) {
            idText = answer.id;
            files = answer.files;
        }
        return answer.ok;
    }
    bool RunCustomDirectory(std::string& idText, std::string& folder) override
    {
        // Id and folder are joined by a bar, so one string shows both starting values, as in
        // "0xcafe0020|/data/web".
        opened.push_back(idText + "|" + folder);
        const Answer answer = Take();
        if (answer.ok) {
            idText = answer.id;
            // An accepted answer must carry one folder; at() throws when the list is empty, where
            // [] would read past its end.
            folder = answer.files.at(0);
        }
        return answer.ok;
    }
    std::deque<Answer> answers;
    std::vector<std::string> opened;

private:
    // Gives out the answers in the order they were queued. A dialog nobody expected is reported as
    // a failure and then treated as cancelled, so the test runs on and shows its other failures
    // too.
    Answer Take()
    {
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected child dialog";
            return {false, {}, {}};
        }
        // Copied before pop_front, which destroys the element in the queue.
        Answer answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Holds a presenter wired to scripted boxes, file choosers and child dialogs, so a test queues the
// answers first, calls the On... methods next and then looks at State(). The presenter is declared
// last because its constructor is handed the other three, and members are built in declaration
// order.
class VaultforgePresenterTest : public ::testing::Test {
protected:
    VaultforgePresenterTest() : m_presenter(m_prompter, m_files, m_dialogs) {}
    // The size limit is reached through free functions and outlives the presenter. A test may end
    // with HERON on, as ABuildHoldsEveryEntryInOrder does, and without this reset the next test
    // would start at 0x10000 instead of 0x20000.
    ~VaultforgePresenterTest() override { SetRndSizeLimit(0x20000); }
    // The name may contain folders, such as "web/sub/logo.gif", which are created on the way. The
    // same size and seed give the same bytes again, so a test can work out the contents later
    // without keeping a copy.
    std::string File(const std::string& name, size_t size, uint32_t seed)
    {
        const std::string path = m_dir / name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        it::WriteFile(path, it::RandomBytes(size, seed));
        return path;
    }

    it::TempDir m_dir;
    bhctltest::ScriptedPrompter m_prompter;
    bhctltest::ScriptedFileChooser m_files;
    ScriptedDialogs m_dialogs;
    VaultforgePresenter m_presenter;
};

TEST_F(VaultforgePresenterTest, TheQuestionsBeforeABuild)
{
    const std::string imei = File("imei.bin", 16, 1);
    const struct {
        const char* name;
        bool first;
        bool secondEnabled;
        bool mep;
        bool secondMepEnabled;
        // The boxes in the order they must come. A No ends its list: with nothing chosen and No to
        // the first IMEI, the MEP question is not expected although the MEP path is empty as well.
        std::vector<std::pair<const char*, BoxAnswer>> questions;
        // True where no question is answered No. State().output is left empty in these cases, so
        // the build still stops, one step later.
        bool reachesOutput;  // the empty-output message ends it
    } cases[] = {
        {"nothing chosen, Yes to both", false, false, false, false,
         {{kFirstImeiQuestion, BoxAnswer::Yes}, {kMepQuestion, BoxAnswer::Yes}}, true},
        {"no first IMEI, No", false, false, false, false, {{kFirstImeiQuestion, BoxAnswer::No}}, false},
        {"no MEP, No", true, false, false, false, {{kMepQuestion, BoxAnswer::No}}, false},
        {"second IMEI enabled and empty, No", true, true, true, false, {{kSecondImeiQuestion, BoxAnswer::No}},
         false},
        {"second IMEI enabled and empty, Yes", true, true, true, false, {{kSecondImeiQuestion, BoxAnswer::Yes}},
         true},
        {"second MEP enabled and empty, No", true, false, true, true, {{kSecondMepQuestion, BoxAnswer::No}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new presenter for each case, so that paths and enabled rows of the case before do not
        // carry over. The prompter is shared, which is why Done() is checked at the end of each
        // pass.
        VaultforgePresenter presenter(m_prompter, m_files, m_dialogs);
        presenter.State().firstImei = c.first ? imei : "";
        // The IMEI file stands in for the MEP path too. Its contents do not matter, because each
        // case ends at a question or at the empty output.
        presenter.State().mep = c.mep ? imei : "";
        // One call on a fresh state turns the second row on while its path stays empty, and that
        // combination raises the Secondary question. With the row off, an empty second path is not
        // asked about.
        if (c.secondEnabled)
            presenter.OnSecondImei();
        if (c.secondMepEnabled)
            presenter.OnSecondMep();
        for (const auto& [text, answer] : c.questions)
            m_prompter.ExpectAsk(text, answer, BoxIcon::Error);
        if (c.reachesOutput)
            m_prompter.ExpectShow(kNoOutput, BoxIcon::None);
        EXPECT_FALSE(presenter.OnGenerate());
        EXPECT_TRUE(m_prompter.Done());
    }
    // The one file is imei.bin, the input made above: no case wrote anything.
    EXPECT_EQ(it::FilesBelow(m_dir.path()).size(), 1u);
}

TEST_F(VaultforgePresenterTest, CustomIdsOfMepAndNvmAreRefusedOnAddAndEdit)
{
    const std::string a = File("a.bin", 8, 2);
    const std::string b = File("b.bin", 8, 3);
    // The ids of MEP and NVM are refused, one typed in capitals and one in small letters; the IMEI
    // id 0xCAFE0010 is accepted for a custom entry.
    m_dialogs.answers = {{true, "0xCAFE0015", {a}}, {true, "0xcafe0020", {a}}, {true, "0xCAFE0010", {a, b}}};
    m_prompter.ExpectShow(kRefusedId, BoxIcon::None);
    m_presenter.OnCustomAdd();
    m_prompter.ExpectShow(kRefusedId, BoxIcon::None);
    m_presenter.OnCustomAdd();
    EXPECT_FALSE(m_presenter.CustomEditEnabled());
    m_presenter.OnCustomAdd();
    ASSERT_EQ(m_presenter.State().customRows.size(), 1u);
    // The row shows the id in small letters although it was typed as 0xCAFE0010, and two files
    // share one row, joined by a semicolon.
    EXPECT_EQ(m_presenter.State().customRows[0].id, "0xcafe0010");
    EXPECT_EQ(m_presenter.State().customRows[0].names, a + ";" + b);
    EXPECT_TRUE(m_presenter.CustomEditEnabled());
    // Each Add starts again from kNewId; an id refused a moment ago is not offered again.
    EXPECT_EQ(m_dialogs.opened, (std::vector<std::string>{kNewId, kNewId, kNewId}));

    // Edit with nothing selected opens nothing; an edit to a MEP id is
    // refused as Add refuses it; another id shows as typed.
    m_presenter.OnCustomEdit();
    // All three earlier answers are used up by now, so the Edit above would have failed the test
    // had it opened a dialog. From here on row 0 is the one edited.
    m_presenter.State().customSelected = 0;
    m_dialogs.answers = {{true, "0xCAFE0015", {a}}, {true, "0x100", {b}}};
    m_prompter.ExpectShow(kRefusedId, BoxIcon::None);
    m_presenter.OnCustomEdit();
    // Checked on customFiles, the entries by number, and not just on the displayed rows: a refused
    // edit must change neither.
    EXPECT_EQ(m_presenter.State().customFiles[0].id, rnd::kIdImei);
    m_presenter.OnCustomEdit();
    EXPECT_EQ(m_presenter.State().customRows[0].id, "0x100");
    EXPECT_EQ(m_presenter.State().customRows[0].names, b);
    // customRows holds the texts shown and customFiles the parsed entry at the same index. An edit
    // has to update both, or the list would show something other than what gets built.
    EXPECT_EQ(m_presenter.State().customFiles[0].id, 0x100u);
    // (The refused edit left the row as it was.)
    EXPECT_EQ(m_dialogs.opened.back(), "0xcafe0010");

    // Remove without a selection changes nothing; Remove All empties.
    m_presenter.State().customSelected = -1;
    // A selection of -1 means no row is chosen.
    m_presenter.OnCustomRemove();
    EXPECT_EQ(m_presenter.State().customRows.size(), 1u);
    m_presenter.OnCustomRemoveAll();
    EXPECT_TRUE(m_presenter.State().customFiles.empty());
    EXPECT_FALSE(m_presenter.CustomEditEnabled());
}

TEST_F(VaultforgePresenterTest, FolderEntriesTakeAnyIdAndShowTheTextsTyped)
{
    // The first answer is a Cancel, which must add no row. The second uses 0xCAFE0020, the id a
    // custom file entry is refused for, and here no message is expected.
    m_dialogs.answers = {{false, "", {}}, {true, "0xCAFE0020", {"/data/web"}}, {true, "0x2", {"/data/www"}}};
    m_presenter.OnDirAdd();
    EXPECT_FALSE(m_presenter.DirEditEnabled());
    m_presenter.OnDirAdd();
    ASSERT_EQ(m_presenter.State().dirRows.size(), 1u);
    EXPECT_EQ(m_presenter.State().dirRows[0].id, "0xcafe0020");
    EXPECT_EQ(m_presenter.State().dirRows[0].names, "/data/web");
    m_presenter.State().dirSelected = 0;
    m_presenter.OnDirEdit();
    EXPECT_EQ(m_dialogs.opened.back(), "0xcafe0020|/data/web");
    EXPECT_EQ(m_presenter.State().dirRows[0].id, "0x2");
    // "0x2" is shown as typed in the row but kept as the number 2 in customDirs.
    EXPECT_EQ(m_presenter.State().customDirs[0].id, 2u);
    EXPECT_EQ(m_presenter.State().customDirs[0].folder, "/data/www");
    // The selection is not set again after the edit, so this also needs OnDirEdit to leave row 0
    // selected.
    m_presenter.OnDirRemove();
    EXPECT_TRUE(m_presenter.State().dirRows.empty());
}

TEST_F(VaultforgePresenterTest, HeronOnThenOffLeavesTheFullLimit)
{
    m_presenter.OnHeron(true);
    // 0x10000 is 65536 bytes, half of the full 0x20000, which is 131072.
    EXPECT_EQ(GetRndSizeLimit(), 0x10000u);
    m_presenter.OnHeron(false);
    EXPECT_EQ(GetRndSizeLimit(), 0x20000u);
}

TEST_F(VaultforgePresenterTest, TheNvmDuplicateTestLooksForItemsStartingWithTheBareName)
{
    // Items hold full paths: the same file twice from one folder goes in.
    EXPECT_FALSE(ListHoldsFileName({"/x/a.nvm"}, "/x/a.nvm"));
    // The bare name here is a.nvm. Ignoring case, "A.NVM.old" starts with it and counts as held;
    // the full path "/x/a.nvm" above starts with "/x/" and does not.
    EXPECT_TRUE(ListHoldsFileName({"A.NVM.old"}, "/x/a.nvm"));
    const std::string nvm = File("n/a.NVM", 8, 4);
    m_files.Answer(nvm);
    m_files.Answer(nvm);
    // The third chooser is cancelled, so three Adds leave two items.
    m_files.Answer(std::nullopt);
    m_presenter.OnNvmAdd();
    m_presenter.OnNvmAdd();
    m_presenter.OnNvmAdd();
    EXPECT_EQ(m_presenter.State().nvm, (std::vector<std::string>{nvm, nvm}));
    // The item added last is selected, here index 1 of two.
    EXPECT_EQ(m_presenter.State().nvmSelected, 1);
    EXPECT_EQ(m_files.requests[0], "||Non Volatile Memory Files(*.NVM);;All Files (*)");

    // A bare name is put in by hand because Add stores full paths, which the test would not match.
    // Now a.NVM is found, the box shows the refused path and the list keeps its one item.
    m_presenter.State().nvm = {"a.NVM"};
    m_files.Answer(nvm);
    m_prompter.ExpectShow(nvm, BoxIcon::None);
    m_presenter.OnNvmAdd();
    EXPECT_EQ(m_presenter.State().nvm.size(), 1u);
    m_presenter.State().nvmSelected = -1;
    m_presenter.OnNvmRemove();
    EXPECT_EQ(m_presenter.State().nvm.size(), 1u);
    m_presenter.OnNvmRemoveAll();
    EXPECT_FALSE(m_presenter.NvmRemoveEnabled());
}

TEST_F(VaultforgePresenterTest, BrowsersStartAtTheChosenFolderAndTheOutputIsASaveDialog)
{
    // The folder part of the current path is handed to the chooser as its starting point. Nothing
    // creates /some/folder here, so it is passed on without having to exist.
    m_presenter.State().mep = "/some/folder/MEP.bin";
    m_files.Answer(m_dir / "m.bin");
    m_presenter.OnBrowse(PathField::Mep);
    EXPECT_EQ(m_presenter.State().mep, m_dir / "m.bin");
    // A cancelled browser still leaves a request behind, with an empty folder because the second
    // IMEI path is empty.
    m_files.Answer(std::nullopt);
    m_presenter.OnBrowse(PathField::SecondImei);
    m_files.Answer(m_dir / "rd.bin");
    m_presenter.OnBrowseOutput();
    EXPECT_EQ(m_presenter.State().output, m_dir / "rd.bin");
    // The pieces of a request are separated by bars. For the two open dialogs the middle one is
    // the starting folder; the save dialog has the proposed name ReliableData.bin there and one
    // more piece, bin, at the end.
    EXPECT_EQ(m_files.requests, (std::vector<std::string>{
                                    "|/some/folder|IMEI Binary Files(*.bin);;All Files (*)",
                                    "||IMEI Binary Files(*.bin);;All Files (*)",
                                    "|ReliableData.bin|All Files (*) (*.bin)|bin",
                                }));
}

// Every kind of entry, read back by the independent reader in the order
// the dialog adds them, the file filled to the limit.
TEST_F(VaultforgePresenterTest, ABuildHoldsEveryEntryInOrder)
{
    for (const bool heron : {false, true}) {
        SCOPED_TRACE(heron ? "HERON" : "full size");
        VaultforgeState& s = m_presenter.State();
        // Clears what the first pass entered. OnHeron is called in both passes after this, so the
        // limit does not depend on the pass before.
        s = VaultforgeState{};
        s.firstImei = File("imei1.bin", 16, 5);
        s.secondImei = File("imei2.bin", 16, 6);
        s.secondImeiEnabled = true;
        s.mep = m_dir / "mep.bin";
        // The record is kept because the packed MEP entry is not a plain copy of the file;
        // MepEntryData works out the expected bytes from it.
        const std::vector<uint8_t> record = rdtest::WriteMepRecord(s.mep);
        s.nvm = {File("one.NVM", 40, 7), File("two.NVM", 33, 8)};
        // The custom file has the higher id, 0x300 against 0x200 for the folder, yet is expected
        // first: the kind of entry decides the order, not the number.
        s.customFiles = {{0x300, {File("c/custom.bin", 12, 9)}}};
        const std::string web = m_dir / "web";
        File("web/index.htm", 20, 10);
        File("web/sub/logo.gif", 9, 11);
        s.customDirs = {{0x200, web}};
        s.output = m_dir / "out/rd.bin";
        // The output folder has to exist beforehand; the build is not expected to create it.
        std::filesystem::create_directories(m_dir / "out");
        m_presenter.OnHeron(heron);
        m_prompter.ExpectShow(kGenerated, BoxIcon::None);
        ASSERT_TRUE(m_presenter.OnGenerate());

        const rdtest::Image image = rdtest::ReadRd(s.output);
        EXPECT_EQ(image.size, heron ? 65536u : 131072u);
        EXPECT_TRUE(image.filled);
        // Both IMEI entries get fixed names, whatever the files are called on disk. The others
        // keep their bare file name, and a file below a folder entry gets its path from that
        // folder with a backslash, as in sub\logo.gif.
        const struct {
            uint32_t id;
            std::string name;
            std::vector<uint8_t> data;
        } expected[] = {
            {rnd::kIdImei, "IMEI.bin", it::ReadFile(s.firstImei)},
            {rnd::kIdImei, "IMEI2.bin", it::ReadFile(s.secondImei)},
            {rnd::kIdMep, "mep.bin", rdtest::MepEntryData(record)},
            {rnd::kIdNvm, "one.NVM", it::ReadFile(s.nvm[0])},
            {rnd::kIdNvm, "two.NVM", it::ReadFile(s.nvm[1])},
            {0x300, "custom.bin", it::ReadFile(m_dir / "c/custom.bin")},
            {0x200, "index.htm", it::ReadFile(web + "/index.htm")},
            {0x200, "sub\\logo.gif", it::ReadFile(web + "/sub/logo.gif")},
        };
        // Has to stop the test on a mismatch, because the loop below indexes expected by the
        // number of entries read.
        ASSERT_EQ(image.entries.size(), std::size(expected)) << rdtest::Summary(image);
        for (size_t i = 0; i < image.entries.size(); ++i) {
            EXPECT_EQ(image.entries[i].id, expected[i].id) << i;
            EXPECT_EQ(image.entries[i].name, expected[i].name) << i;
            EXPECT_EQ(image.entries[i].data, expected[i].data) << i;
        }
    }
}

TEST_F(VaultforgePresenterTest, ASecondImeiWithoutAFirstIsPackedAsTheFirst)
{
    VaultforgeState& s = m_presenter.State();
    s.secondImeiEnabled = true;
    s.secondImei = File("second.bin", 16, 12);
    s.output = m_dir / "rd.bin";
    // The question about the first IMEI comes although a second one is chosen. After Yes the
    // second takes the first's place, so its entry is named IMEI.bin and not IMEI2.bin.
    m_prompter.ExpectAsk(kFirstImeiQuestion, BoxAnswer::Yes, BoxIcon::Error);
    m_prompter.ExpectAsk(kMepQuestion, BoxAnswer::Yes, BoxIcon::Error);
    m_prompter.ExpectShow(kGenerated, BoxIcon::None);
    ASSERT_TRUE(m_presenter.OnGenerate());
    const rdtest::Image image = rdtest::ReadRd(s.output);
    ASSERT_EQ(image.entries.size(), 1u);
    EXPECT_EQ(image.entries[0].name, "IMEI.bin");
    EXPECT_EQ(image.entries[0].data, it::ReadFile(s.secondImei));
}

TEST_F(VaultforgePresenterTest, AFailedBuildSaysSoAndLeavesNoFile)
{
    VaultforgeState& s = m_presenter.State();
    s.firstImei = File("imei.bin", 16, 13);
    // Any path here keeps the MEP question away, so the failure message is the one box to expect
    // in each pass.
    s.mep = s.firstImei;
    // No such folder for the output, then an output over its own input.
    for (const std::string& output : {m_dir / "missing/rd.bin", s.firstImei}) {
        s.output = output;
        m_prompter.ExpectShow(kNotGenerated, BoxIcon::Error);
        EXPECT_FALSE(m_presenter.OnGenerate());
    }
    // Just imei.bin is left, so neither attempt leaves an output or a partial file behind.
    EXPECT_EQ(it::FilesBelow(m_dir.path()).size(), 1u);
    // In the second pass the output path is the input itself. Seed 13 gives the original bytes
    // again, which shows that the failed build did not overwrite them.
    EXPECT_EQ(it::ReadFile(s.firstImei), it::RandomBytes(16, 13));
}

TEST(CustomEntryTypePresenter, AddRemoveAndTheDuplicateTest)
{
    bhctltest::ScriptedPrompter prompter;
    bhctltest::ScriptedFileChooser files;
    // The list starts with a bare name, so the duplicate test can match: FIRST.BIN from /z equals
    // first.bin when case is ignored and is refused with its full path, while second.bin goes in.
    CustomEntryTypePresenter dialog(prompter, files, "0x12", {"first.bin"});
    files.Answer("/y/second.bin");
    files.Answer("/z/FIRST.BIN");
    files.Answer(std::nullopt);
    dialog.OnAdd();
    prompter.ExpectShow("/z/FIRST.BIN", BoxIcon::None);
    dialog.OnAdd();
    dialog.OnAdd();
    EXPECT_EQ(dialog.files, (std::vector<std::string>{"first.bin", "/y/second.bin"}));
    EXPECT_EQ(files.requests[0], "||(*);;All Files (*)");
    dialog.OnRemove();  // nothing selected
    EXPECT_EQ(dialog.files.size(), 2u);
    // Index 0 is first.bin, so the file added during the test is the one that stays.
    dialog.selected = 0;
    dialog.OnRemove();
    EXPECT_EQ(dialog.files, (std::vector<std::string>{"/y/second.bin"}));
    dialog.OnRemoveAll();
    EXPECT_FALSE(dialog.RemoveEnabled());
}

TEST(CusDirTypePresenter, TheBrowserOpensAtTheFolderAndCancelKeepsIt)
{
    bhctltest::ScriptedFileChooser files;
    CusDirTypePresenter dialog(files, kNewId, "/data/web");
    files.Answer(std::nullopt);
    dialog.OnBrowse();
    EXPECT_EQ(dialog.folder, "/data/web");
    files.Answer("/data/www");
    dialog.OnBrowse();
    EXPECT_EQ(dialog.folder, "/data/www");
    // The second request starts at /data/web again because the cancelled first one left the folder
    // alone.
    EXPECT_EQ(files.requests, (std::vector<std::string>{"Please select directory|/data/web",
                                                        "Please select directory|/data/web"}));
}

}  // namespace
