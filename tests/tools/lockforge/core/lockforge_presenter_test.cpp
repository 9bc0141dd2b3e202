// Lockforge's decisions without a display: the record written from the
// dialog's values, the trial-limit refusal, the lock rules and the chooser.
#include "tools/lockforge/core/lockforge_presenter.h"

#include "burnhold/controls/support/scripted_controls.h"
#include "support/test_support.h"
#include "tools/lockforge/mep_expected.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

using namespace lockforge;
using bhctl::BoxIcon;

// Runs the presenter against a scripted message box and file chooser, so no display is needed. A
// test changes State() or calls the toggle and lock handlers, queues the box or chooser answer it
// expects, then calls the handler and checks the file, the record bytes or the pictures. The
// presenter is built from references to the prompter and the chooser, so both must be declared
// before it. A new fixture is made for every test, so each starts from the default state.
class LockforgePresenterTest : public ::testing::Test {
protected:
    LockforgePresenterTest() : m_presenter(m_prompter, m_files) {}
    it::TempDir m_dir;
    bhctltest::ScriptedPrompter m_prompter;
    bhctltest::ScriptedFileChooser m_files;
    LockforgePresenter m_presenter;
};

TEST_F(LockforgePresenterTest, DefaultsWriteTheDefaultRecordOwnerOnly)
{
    const std::string path = m_dir / "MEP.bin";
    m_presenter.State().fileName = path;
    // The expected box is queued before the call, because OnGenerate shows it before returning.
    m_prompter.ExpectShow("Successfully to generate " + path, BoxIcon::None);
    EXPECT_TRUE(m_presenter.OnGenerate());
    EXPECT_EQ(it::ReadFile(path), lockforgetest::DefaultRecord());
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask 07777 takes in the set-id and sticky bits too, so those must be clear as well.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // The old layout from the same values.
    m_presenter.State().isOld = true;
    // The path is unchanged, so this run also shows that an existing record is replaced.
    m_prompter.ExpectShow("Successfully to generate " + path, BoxIcon::None);
    EXPECT_TRUE(m_presenter.OnGenerate());
    EXPECT_EQ(it::ReadFile(path), lockforgetest::DefaultRecord(true));
}

TEST_F(LockforgePresenterTest, ALockChangesOnlyWhileItsCategoryIsEnabled)
{
    const Category c = MEPRecord::Corporate;
    EXPECT_EQ(m_presenter.TogglePicture(c), Picture::TickOff);
    EXPECT_EQ(m_presenter.LockPicture(c), Picture::PadlockGrey);
    // A lock request on a disabled category is dropped, not remembered: the flag is still false
    // afterwards.
    m_presenter.OnLock(c);
    EXPECT_FALSE(m_presenter.State().locked[c]);
    EXPECT_EQ(m_presenter.LockPicture(c), Picture::PadlockGrey);

    m_presenter.OnToggle(c);
    EXPECT_EQ(m_presenter.TogglePicture(c), Picture::TickOn);
    EXPECT_EQ(m_presenter.LockPicture(c), Picture::PadlockOpen);
    m_presenter.OnLock(c);
    EXPECT_EQ(m_presenter.LockPicture(c), Picture::PadlockClosed);

    // Disabled again it keeps its lock, shows it once enabled, and the
    // record carries the locked bit all the same.
    m_presenter.OnToggle(c);
    EXPECT_EQ(m_presenter.LockPicture(c), Picture::PadlockGrey);
    EXPECT_TRUE(m_presenter.State().locked[c]);
    const std::vector<uint8_t> record = m_presenter.Record(10).Build();
    // Byte 36 holds the lock bits, and 0x10 is this category's. Byte 37 holds the enable bits in
    // its low five bits; with nothing enabled it reads 0xE0, so its top three bits are set
    // regardless.
    EXPECT_EQ(record[36], 0x10);
    EXPECT_EQ(record[37], 0xE0);
    m_presenter.OnToggle(c);
    EXPECT_EQ(m_presenter.LockPicture(c), Picture::PadlockClosed);
}

TEST_F(LockforgePresenterTest, EveryCategoryEnabledAndLockedSetsBothMasks)
{
    for (int c = 0; c < kCategories; ++c) {
        // Enabling has to come first, since OnLock does nothing for a disabled category.
        m_presenter.OnToggle(static_cast<Category>(c));
        m_presenter.OnLock(static_cast<Category>(c));
    }
    const std::vector<uint8_t> record = m_presenter.Record(10).Build();
    EXPECT_EQ(record[36], 0x1F);
    // The low five bits, one per enabled category, join the fixed upper three: 0xE0 | 0x1F = 0xFF.
    EXPECT_EQ(record[37], 0xFF);
}

TEST_F(LockforgePresenterTest, ATrialLimitTheRecordCannotHoldStopsTheGeneration)
{
    const std::string path = m_dir / "MEP.bin";
    // The limit must fit one byte, 0 to 255. Outer spaces and a leading plus are accepted, but the
    // whole text must be a decimal number, so "12x" and "0x10" are not integers. A number too long
    // for an integer type still counts as out of range.
    const struct {
        const char* text;
        const char* refusal;  // null: taken
        int value;
    } cases[] = {
        {"300", kTrialLimitRange, 0}, {"256", kTrialLimitRange, 0}, {"-1", kTrialLimitRange, 0},
        {"99999999999999999999", kTrialLimitRange, 0}, {"abc", kNotAnInteger, 0}, {"", kNotAnInteger, 0},
        {"12x", kNotAnInteger, 0}, {"0x10", kNotAnInteger, 0}, {" 255 ", nullptr, 255}, {"0", nullptr, 0},
        {"+7", nullptr, 7},
    };
    for (const auto& c : cases) {
        // Fresh for each row, so a message from an earlier refusal cannot satisfy a later one.
        std::string refusal;
        const std::optional<uint8_t> value = LockforgePresenter::ParseTrialLimit(c.text, refusal);
        if (c.refusal == nullptr) {
            ASSERT_TRUE(value.has_value()) << c.text;
            EXPECT_EQ(*value, c.value) << c.text;
            continue;
        }
        EXPECT_FALSE(value.has_value()) << c.text;
        EXPECT_EQ(refusal, c.refusal) << c.text;
    }

    // Refused in the dialog: the box, and nothing written, not even over
    // an older file.
    it::WriteText(path, "older");
    m_presenter.State().fileName = path;
    m_presenter.State().trialLimit = "300";
    m_prompter.ExpectShow(kTrialLimitRange, BoxIcon::Warning);
    EXPECT_FALSE(m_presenter.OnGenerate());
    EXPECT_EQ(it::ReadText(path), "older");
}

TEST_F(LockforgePresenterTest, NoFileNameNoPasswordPastTheRulesAndNoFolderWriteNothing)
{
    // Nothing has been set yet, so this relies on the default file name being empty.
    m_prompter.ExpectShow(kNoFileName, BoxIcon::None);
    EXPECT_FALSE(m_presenter.OnGenerate());

    const std::string path = m_dir / "MEP.bin";
    m_presenter.State().fileName = path;
    // The two escaped bytes are one UTF-8 letter, both above 0x7F and so outside ASCII.
    m_presenter.State().passwords[MEPRecord::SimUsim] = "p\xC3\xA4ss";
    m_prompter.ExpectShow(kPasswordNotAscii, BoxIcon::Warning);
    EXPECT_FALSE(m_presenter.OnGenerate());
    // Seventeen plain ASCII letters, so only the length can be the reason for this refusal.
    m_presenter.State().passwords[MEPRecord::SimUsim] = std::string(17, 'a');
    m_prompter.ExpectShow(kPasswordTooLong, BoxIcon::Warning);
    EXPECT_FALSE(m_presenter.OnGenerate());
    EXPECT_FALSE(std::filesystem::exists(path));

    // A file that cannot be written: one box naming it, no success box, no
    // file.
    m_presenter.State().passwords[MEPRecord::SimUsim].clear();
    const std::string missing = m_dir / "no-such-folder/MEP.bin";
    m_presenter.State().fileName = missing;
    m_prompter.ExpectShow("An unexpected error occurred while writing " + missing + ".", BoxIcon::Error);
    EXPECT_FALSE(m_presenter.OnGenerate());
    // Looks through the whole temp folder, so a partial or temporary file left by one of the
    // refusals would be found.
    EXPECT_TRUE(it::FilesBelow(m_dir.path()).empty());
}

TEST_F(LockforgePresenterTest, TheChooserIsASaveDialogAndCancelKeepsTheName)
{
    m_presenter.State().fileName = "kept.bin";
    // nullopt is the chooser's cancel. Answers are set before OnBrowse, which asks for one each
    // time.
    m_files.Answer(std::nullopt);
    m_presenter.OnBrowse();
    EXPECT_EQ(m_presenter.State().fileName, "kept.bin");
    m_files.Answer(m_dir / "new.bin");
    m_presenter.OnBrowse();
    EXPECT_EQ(m_presenter.State().fileName, m_dir / "new.bin");
    ASSERT_EQ(m_files.requests.size(), 2u);
    // The dialog offered MEP.bin although the state held "kept.bin" at that moment, so the
    // suggested name does not follow the current one.
    EXPECT_EQ(m_files.requests[0], "|MEP.bin|All Files (*) (*.bin)|bin");

    m_prompter.ExpectShow("Lockforge, Version 3.2.1.0", BoxIcon::Information, "About Lockforge");
    m_presenter.OnAbout();
}

}  // namespace
