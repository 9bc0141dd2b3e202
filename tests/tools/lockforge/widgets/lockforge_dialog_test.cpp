// Lockforge's window driven offscreen as a user would: typing, clicking,
// and the file it writes compared with the record built from the byte
// table.
#include "tools/lockforge/widgets/lockforge_dialog.h"

#include "burnhold/controls/support/scripted_controls.h"
#include "burnhold/controls/widgets/edit_list_ctrl.h"
#include "burnhold/controls/widgets/hex_item_edit.h"
#include "support/qt/screenshot.h"
#include "support/test_support.h"
#include "tools/lockforge/mep_expected.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

using namespace lockforge;
using bhctl::BoxIcon;

// Drives a real dialog with scripted message boxes and file choices, and judges it by the bytes of
// the file it writes. Input goes in as mouse and key events on controls found by object name,
// passes through the presenter, and comes back as a record read from disk. Expected boxes and
// chooser answers are queued before the click that triggers them, because they are consumed while
// the click is being handled. The fixture is built anew for each test, so no typed text or lock
// state carries over.
class LockforgeDialogTest : public ::testing::Test {
protected:
    LockforgeDialogTest() : m_presenter(m_prompter, m_files), m_dialog(m_presenter)
    {
        m_dialog.show();
        // Lets the show and layout events run first, since the cell clicks depend on real widget
        // geometry.
        QApplication::processEvents();
    }
    // The lookup needs both the object name and the type T to match. A failed lookup is recorded
    // without leaving the function, and null is returned.
    template <class T>
    T* Control(const QString& name)
    {
        T* control = m_dialog.findChild<T*>(name);
        EXPECT_NE(control, nullptr) << name.toStdString();
        return control;
    }
    void Click(const QString& name) { QTest::mouseClick(Control<QPushButton>(name), Qt::LeftButton); }
    // Clicks the cell, types into its editor and ends the edit; the text
    // the cell then holds.
    QString TypeInCell(const QString& list, int row, int column, const QString& text)
    {
        auto* view = Control<bhctl::CEditListCtrl>(list);
        // visualRect gives viewport coordinates, which is why the click goes to the viewport and
        // not to the list itself.
        const QRect cell = view->visualRect(view->model()->index(row, column));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
        QApplication::processEvents();
        bhctl::CHexItemEdit* editor = view->EditControl();
        // A click that opened no editor ends here with an empty string, so the caller's comparison
        // fails too and nothing dereferences null.
        if (editor == nullptr) {
            ADD_FAILURE() << "no editor on " << list.toStdString();
            return {};
        }
        // Emptying the editor makes the list's length limit count from zero, whatever the cell
        // held before.
        editor->clear();
        QTest::keyClicks(editor, text);
        // The cell is read only after Return has ended the edit and its events have run; until
        // then the text may exist only in the editor.
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents();
        return view->GetItemText(row, column);
    }
    // Expects the success box for exactly this path, so the window must already hold the same file
    // name. The helper does not enter it, and repeated calls with one path read back the newest
    // file.
    std::vector<uint8_t> Generate(const std::string& path)
    {
        m_prompter.ExpectShow("Successfully to generate " + path, BoxIcon::None);
        Click(QStringLiteral("generateButton_1024"));
        return it::ReadFile(path);
    }

    // Members are built in this order and destroyed in reverse. The presenter refers to the
    // prompter and chooser, and the dialog to the presenter, so each must be declared after what
    // it uses.
    it::TempDir m_dir;
    bhctltest::ScriptedPrompter m_prompter;
    bhctltest::ScriptedFileChooser m_files;
    LockforgePresenter m_presenter;
    LockforgeDialog m_dialog;
};

// Writes three records to one path: defaults, the 162-byte old layout, and every category enabled
// and locked.
TEST_F(LockforgeDialogTest, DefaultsOldLayoutAndEveryLockGiveTheTableRecords)
{
    const std::string path = m_dir / "MEP.bin";
    QTest::keyClicks(Control<QLineEdit>(QStringLiteral("fileNameEdit_1000")), QString::fromStdString(path));
    EXPECT_FALSE(it::gui::SaveScreenshot(m_dialog, "lockforge_dialog").empty());
    EXPECT_EQ(Generate(path), lockforgetest::DefaultRecord());
    // And byte for byte by cmp, against the record built from the table.
    it::WriteFile(m_dir / "expected.bin", lockforgetest::DefaultRecord());
    ASSERT_TRUE(it::RequireProgram("cmp"));
    const it::RunResult cmp = it::Run({"cmp", m_dir / "expected.bin", path});
    EXPECT_EQ(cmp.exitCode, 0) << cmp.out << cmp.err;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and keeps all permission bits, so the file must be
    // readable and writable by its owner and by nobody else.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    QTest::mouseClick(Control<QCheckBox>(QStringLiteral("isOldCheck_1029")), Qt::LeftButton);
    EXPECT_EQ(Generate(path), lockforgetest::DefaultRecord(true));
    // Clears the box again, otherwise the all-locked record below would come out in the short
    // layout.
    QTest::mouseClick(Control<QCheckBox>(QStringLiteral("isOldCheck_1029")), Qt::LeftButton);

    for (const CategoryControls& controls : CategoryTable()) {
        // The toggle has to come before the lock, because a lock click on a category that is not
        // enabled is ignored.
        Click(QStringLiteral("toggleButton_%1").arg(controls.toggleId));
        Click(QStringLiteral("lockButton_%1").arg(controls.lockId));
        EXPECT_EQ(Control<QPushButton>(QStringLiteral("lockButton_%1").arg(controls.lockId))->property("picture"),
                  QStringLiteral("padlock_closed"));
    }
    EXPECT_FALSE(it::gui::SaveScreenshot(m_dialog, "lockforge_dialog_all_locked").empty());
    const std::vector<uint8_t> record = Generate(path);
    ASSERT_EQ(record.size(), 166u);
    // Locking sets the five low bits of a byte that starts at 0x00. Enabling sets the same five
    // bits in the next byte, which starts at 0xE0, so 0xE0 | 0x1F gives 0xFF.
    EXPECT_EQ(record[36], 0x1F);
    EXPECT_EQ(record[37], 0xFF);
}

// The early lock click must be dropped, not remembered: once the category is enabled, its padlock
// shows open instead of closed.
TEST_F(LockforgeDialogTest, ALockClickOnADisabledCategoryChangesNothing)
{
    auto* lock = Control<QPushButton>(QStringLiteral("lockButton_1005"));
    EXPECT_EQ(lock->property("picture"), QStringLiteral("padlock_grey"));
    EXPECT_EQ(Control<QPushButton>(QStringLiteral("toggleButton_1004"))->property("picture"),
              QStringLiteral("tick_off"));
    Click(QStringLiteral("lockButton_1005"));
    EXPECT_EQ(lock->property("picture"), QStringLiteral("padlock_grey"));
    EXPECT_FALSE(m_presenter.State().locked[MEPRecord::NetworkSubset]);
    Click(QStringLiteral("toggleButton_1004"));
    EXPECT_EQ(Control<QPushButton>(QStringLiteral("toggleButton_1004"))->property("picture"),
              QStringLiteral("tick_on"));
    EXPECT_EQ(lock->property("picture"), QStringLiteral("padlock_open"));
}

// Each cell gets more characters than it takes, except the plain "460", and the shortened texts
// are then followed into the record's bytes.
TEST_F(LockforgeDialogTest, CellTypingStopsAtEachListsLimitAndReachesTheRecord)
{
    EXPECT_EQ(TypeInCell(QStringLiteral("list_1003"), 0, 2, QStringLiteral("001XY")), QStringLiteral("001X"));
    EXPECT_EQ(TypeInCell(QStringLiteral("list_1003"), 1, 1, QStringLiteral("460")), QStringLiteral("460"));
    EXPECT_EQ(TypeInCell(QStringLiteral("list_1030"), 0, 1, QStringLiteral("123456")), QStringLiteral("1234"));
    EXPECT_EQ(TypeInCell(QStringLiteral("list_1031"), 0, 1, QStringLiteral("123456789A")),
              QStringLiteral("12345678"));
    EXPECT_EQ(TypeInCell(QStringLiteral("list_1010"), 0, 1, QStringLiteral("ABCDEF0123")),
              QStringLiteral("ABCDEF01"));
    EXPECT_EQ(TypeInCell(QStringLiteral("list_1033"), 0, 1, QStringLiteral("0010101234567891234")),
              QStringLiteral("001010123456789"));
    // Column 0 is the row number and opens no editor.
    auto* view = Control<bhctl::CEditListCtrl>(QStringLiteral("list_1003"));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(2, 0)).center());
    EXPECT_EQ(view->EditControl(), nullptr);

    const std::string path = m_dir / "MEP.bin";
    // The name is set in the presenter's state and pushed to the window instead of typed, as this
    // test is about the cells.
    m_presenter.State().fileName = path;
    m_dialog.Push();
    std::vector<uint8_t> expected = lockforgetest::DefaultRecord();
    expected[2] = 0x1;  // "001X" read as hexadecimal: nothing past the 1
    expected[3] = 0x0;
    expected[6] = 0;    // four characters typed, not three
    // Row 1 starts at byte 8, since an entry is 8 bytes long. "460" is read as hexadecimal 0x0460
    // and stored low byte first, giving 60 04.
    expected[8] = 0x60;
    expected[9] = 0x04;
    // The three single-cell lists each change one byte here: "1234" gives its high byte 0x12,
    // "12345678" its low byte 0x78, and "ABCDEF01" its low byte 0x01.
    expected[24] = 0x12;
    expected[25] = 0x78;
    expected[26] = 0x01;
    // The fifteen digits 001010123456789 are packed two to a byte. The first digit shares its byte
    // with the nibble 9, giving 0x09; the other pairs are stored swapped, so "23" becomes 0x32 and
    // "89" becomes 0x98.
    const uint8_t sim[] = {0x09, 0x10, 0x10, 0x10, 0x32, 0x54, 0x76, 0x98};
    std::copy(std::begin(sim), std::end(sim), expected.begin() + 28);
    EXPECT_EQ(Generate(path), expected);
}

TEST_F(LockforgeDialogTest, PasswordsAreMaskedAsciiAndSixteenAtMost)
{
    const QString ids[] = {QStringLiteral("passwordEdit_1022"), QStringLiteral("passwordEdit_1007"),
                           QStringLiteral("passwordEdit_1011"), QStringLiteral("passwordEdit_1015"),
                           QStringLiteral("passwordEdit_1019"), QStringLiteral("unblockPasswordEdit_1020")};
    for (const QString& id : ids) {
        auto* edit = Control<QLineEdit>(id);
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password) << id.toStdString();
        // Typed as a keyboard would send them: an umlaut and a euro sign.
        for (const QString& typed : {QString::fromUtf8("\xC3\xA4"), QString::fromUtf8("\xE2\x82\xAC")}) {
            // The event carries the character as text with no known key code, so only a check on
            // the text itself can reject it.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, typed);
            QApplication::sendEvent(edit, &press);
        }
        EXPECT_TRUE(edit->text().isEmpty()) << id.toStdString();
        // Nineteen characters are typed and the last three must be refused, not shift out the
        // first ones.
        QTest::keyClicks(edit, QStringLiteral("0123456789abcdefXYZ"));
        EXPECT_EQ(edit->text(), QStringLiteral("0123456789abcdef")) << id.toStdString();
    }
    const std::string path = m_dir / "MEP.bin";
    m_presenter.State().fileName = path;
    m_dialog.Push();
    const std::vector<uint8_t> record = Generate(path);
    ASSERT_EQ(record.size(), 166u);
    // A field is 16 characters plus one length byte, 17 in all. Field 5 starts at 38 + 5 x 17 =
    // 123 and its length byte is at 139, just before the trial limits at 140.
    for (int field = 0; field < 6; ++field) {
        const size_t at = 38 + static_cast<size_t>(field) * 17;
        EXPECT_EQ(std::string(record.begin() + at, record.begin() + at + 16), "0123456789abcdef");
        EXPECT_EQ(record[at + 16], 16);
    }
}

TEST_F(LockforgeDialogTest, TrialLimit300WritesNothingAndChooserCancelKeepsTheName)
{
    const std::string path = m_dir / "MEP.bin";
    auto* name = Control<QLineEdit>(QStringLiteral("fileNameEdit_1000"));
    QTest::keyClicks(name, QString::fromStdString(path));
    // An empty answer stands for the user closing the chooser without a choice.
    m_files.Answer(std::nullopt);
    Click(QStringLiteral("browseButton_1023"));
    EXPECT_EQ(name->text().toStdString(), path);

    auto* limit = Control<QLineEdit>(QStringLiteral("trialLimitEdit_1021"));
    EXPECT_EQ(limit->text(), QStringLiteral("10"));
    // Selecting the old text makes the typing replace "10" instead of adding to it.
    limit->selectAll();
    QTest::keyClicks(limit, QStringLiteral("300"));
    // The record stores the limit in one byte, so 300 cannot be held. The button is clicked
    // directly because Generate would expect the success box and then read a file that must not
    // exist.
    m_prompter.ExpectShow(kTrialLimitRange, BoxIcon::Warning);
    Click(QStringLiteral("generateButton_1024"));
    EXPECT_FALSE(std::filesystem::exists(path));

    m_prompter.ExpectShow("Lockforge, Version 3.2.1.0", BoxIcon::Information, "About Lockforge");
    Click(QStringLiteral("helpButton"));
}

}  // namespace
