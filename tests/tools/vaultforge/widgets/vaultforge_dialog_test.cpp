// Vaultforge's window and its two child dialogs driven offscreen.
#include "tools/vaultforge/widgets/vaultforge_dialog.h"

#include "burnhold/controls/support/scripted_controls.h"
#include "burnhold/controls/widgets/hex_item_edit.h"
#include "imagetools/toolapi/rnd_file.h"
#include "support/qt/screenshot.h"
#include "support/test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace vaultforge;
using bhctl::BoxAnswer;
using bhctl::BoxIcon;

// Looks the control up by object name through all levels below parent. T may be a base class, so
// QWidget finds any kind of control when just its enabled state matters. A wrong name or type
// gives null and a failure naming the control.
template <class T>
T* Control(QWidget& parent, const QString& name)
{
    T* control = parent.findChild<T*>(name);
    EXPECT_NE(control, nullptr) << name.toStdString();
    return control;
}

// Push buttons take a mouse click; a check box, whose box sits at one end
// of a wide row, its click().
void Click(QWidget& parent, const QString& name)
{
    // QAbstractButton is the common base of push buttons and check boxes, so one lookup serves
    // both. mouseClick presses the middle of the widget, which in a wide row can lie beyond a
    // check box and its text.
    auto* button = Control<QAbstractButton>(parent, name);
    if (qobject_cast<QCheckBox*>(button) != nullptr)
        button->click();
    else
        QTest::mouseClick(button, Qt::LeftButton);
}

// The child dialogs, shown for real over the window and filled by the test
// through their controls before OK.
class ShownDialogs : public VaultforgeDialogs {
public:
    ShownDialogs(bhctl::Prompter& prompter, bhctl::FileChooser& files) : m_prompter(prompter), m_files(files) {}
    // Both callbacks must be set before the click that opens their dialog, since calling an empty
    // std::function throws.
    std::function<void(CustomEntryTypeDialog&)> fillEntry;
    std::function<void(CusDirTypeDialog&)> fillDir;
    bool RunCustomEntry(std::string& idText, std::vector<std::string>& files) override
    {
        CustomEntryTypePresenter presenter(m_prompter, m_files, idText, files);
        CustomEntryTypeDialog dialog(presenter);
        // show() returns at once, where a modal exec() would wait for a user. The events are
        // processed here so that the dialog is up before the callback types and clicks in it.
        dialog.show();
        QApplication::processEvents();
        fillEntry(dialog);
        // The results are read from the presenter and not from the controls, so Pull has to come
        // after the callback and before the two reads.
        dialog.Pull();
        idText = presenter.idText;
        files = presenter.files;
        // The dialog counts as closed with OK every time; Cancel is covered by the scripted
        // dialogs of the presenter test.
        return true;
    }
    // Works like RunCustomEntry, but this presenter takes no prompter.
    bool RunCustomDirectory(std::string& idText, std::string& folder) override
    {
        CusDirTypePresenter presenter(m_files, idText, folder);
        CusDirTypeDialog dialog(presenter);
        dialog.show();
        QApplication::processEvents();
        fillDir(dialog);
        dialog.Pull();
        idText = presenter.idText;
        folder = presenter.folder;
        return true;
    }

private:
    bhctl::Prompter& m_prompter;
    bhctl::FileChooser& m_files;
};

// The real window over a real presenter; just the message boxes and file choosers are scripted.
// The members are declared in the order they depend on each other: the child dialogs take the
// prompter and chooser, the presenter takes the dialogs and the window takes the presenter.
class VaultforgeDialogTest : public ::testing::Test {
protected:
    VaultforgeDialogTest()
        : m_dialogs(m_prompter, m_files), m_presenter(m_prompter, m_files, m_dialogs), m_dialog(m_presenter)
    {
        m_dialog.show();
        QApplication::processEvents();
    }
    // Puts the shared size limit back to 131072, because the Generate test ends with the HERON box
    // still checked.
    ~VaultforgeDialogTest() override { SetRndSizeLimit(0x20000); }
    // Sends single key presses as a user would, and they add to the text already there. Each edit
    // is therefore typed into once per test.
    void Type(const QString& name, const std::string& text)
    {
        QTest::keyClicks(Control<QLineEdit>(m_dialog, name), QString::fromStdString(text));
    }
    // The size also serves as the seed, so two files of the same size hold the same bytes. Folders
    // are not created here.
    std::string File(const std::string& name, size_t size)
    {
        it::WriteFile(m_dir / name, it::RandomBytes(size, static_cast<uint32_t>(size)));
        return m_dir / name;
    }

    it::TempDir m_dir;
    bhctltest::ScriptedPrompter m_prompter;
    bhctltest::ScriptedFileChooser m_files;
    ShownDialogs m_dialogs;
    VaultforgePresenter m_presenter;
    VaultforgeDialog m_dialog;
};

TEST_F(VaultforgeDialogTest, SecondaryBoxesEnableTheirRowsAndListsTheirButtons)
{
    // Label, edit and browse button of a row are switched together, so all three are checked.
    const QString second[] = {QStringLiteral("secondImeiLabel_1027"), QStringLiteral("secondImeiEdit_1008"),
                              QStringLiteral("secondImeiBrowse_1009")};
    const QString secondMep[] = {QStringLiteral("secondMepLabel_1030"), QStringLiteral("secondMepEdit_1015"),
                                 QStringLiteral("secondMepBrowse_1016")};
    for (const QString& name : second)
        EXPECT_FALSE(Control<QWidget>(m_dialog, name)->isEnabled()) << name.toStdString();
    for (const QString& name : secondMep)
        EXPECT_FALSE(Control<QWidget>(m_dialog, name)->isEnabled()) << name.toStdString();
    // Both tables and the NVM list start empty, so there is nothing for these buttons to act on.
    for (const char* name : {"nvmRemoveButton_1006", "nvmRemoveAllButton_1007", "customEditButton_1012",
                             "customRemoveButton_1013", "customRemoveAllButton_1014", "dirEditButton_1024",
                             "dirRemoveButton_1022", "dirRemoveAllButton_1023"})
        EXPECT_FALSE(Control<QWidget>(m_dialog, QString::fromLatin1(name))->isEnabled()) << name;
    Click(m_dialog, QStringLiteral("secondImeiCheck_1026"));
    for (const QString& name : second)
        EXPECT_TRUE(Control<QWidget>(m_dialog, name)->isEnabled()) << name.toStdString();
    // The two check boxes are independent: the IMEI box must leave the MEP row disabled.
    for (const QString& name : secondMep)
        EXPECT_FALSE(Control<QWidget>(m_dialog, name)->isEnabled()) << name.toStdString();
    Click(m_dialog, QStringLiteral("secondMepCheck_1029"));
    for (const QString& name : secondMep)
        EXPECT_TRUE(Control<QWidget>(m_dialog, name)->isEnabled()) << name.toStdString();

    // An NVM file added is selected; Remove takes it away again.
    const std::string nvm = File("cp.NVM", 10);
    // Queued before the click, because the click runs the whole Add, chooser included, before it
    // returns.
    m_files.Answer(nvm);
    Click(m_dialog, QStringLiteral("nvmAddButton_1005"));
    auto* list = Control<QListWidget>(m_dialog, QStringLiteral("nvmList_1000"));
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text().toStdString(), nvm);
    // The new item is selected without a click on it, which is why Remove works straight away.
    EXPECT_TRUE(list->item(0)->isSelected());
    EXPECT_TRUE(Control<QWidget>(m_dialog, QStringLiteral("nvmRemoveButton_1006"))->isEnabled());
    Click(m_dialog, QStringLiteral("nvmRemoveButton_1006"));
    EXPECT_EQ(list->count(), 0);
}

TEST_F(VaultforgeDialogTest, ChildDialogsAddRowsAndAGenerateBuildsTheFile)
{
    const std::string a = File("a.bin", 12);
    const std::string web = m_dir / "web";
    std::filesystem::create_directory(web);
    it::WriteFile(web + "/page.htm", {1, 2, 3});

    // The callback captures the test's locals by reference, so it may run just while this test
    // body is active. It is called from inside the click on Add further down.
    m_dialogs.fillEntry = [&](CustomEntryTypeDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Customized File Entry Type Dialog"));
        auto* id = Control<bhctl::CHexItemEdit>(dialog, QStringLiteral("idEdit_1012"));
        EXPECT_EQ(id->text(), QStringLiteral("0x00000000"));
        // Leaves just the prefix, so the digits typed next follow it. Of "1g00" the g is dropped,
        // which gives 0x100.
        id->setText(QStringLiteral("0x"));
        QTest::keyClicks(id, QStringLiteral("1g00"));  // hexadecimal digits only
        EXPECT_EQ(id->text(), QStringLiteral("0x100"));
        EXPECT_FALSE(Control<QWidget>(dialog, QStringLiteral("removeButton_1006"))->isEnabled());
        // This answer is for the child dialog's own Add button; dialog and window share one
        // scripted chooser.
        m_files.Answer(a);
        Click(dialog, QStringLiteral("addButton_1005"));
        EXPECT_EQ(Control<QListWidget>(dialog, QStringLiteral("fileList_1015"))->count(), 1);
        EXPECT_TRUE(Control<QWidget>(dialog, QStringLiteral("removeAllButton_1017"))->isEnabled());
        EXPECT_FALSE(it::gui::SaveScreenshot(dialog, "vaultforge_custom_entry_dialog").empty());
    };
    // The child dialog opens, is filled and closes within this click, so the new row can be
    // checked on the next lines.
    Click(m_dialog, QStringLiteral("customAddButton_1011"));
    auto* custom = Control<QTableWidget>(m_dialog, QStringLiteral("recordList_1010"));
    ASSERT_EQ(custom->rowCount(), 1);
    // The row shows eight digits, 0x00000100, although the edit held 0x100.
    EXPECT_EQ(custom->item(0, 0)->text(), QStringLiteral("0x00000100"));
    EXPECT_EQ(custom->item(0, 1)->text().toStdString(), a);
    // Edit becomes available as soon as there is a row, before one is selected.
    EXPECT_TRUE(Control<QWidget>(m_dialog, QStringLiteral("customEditButton_1012"))->isEnabled());

    m_dialogs.fillDir = [&](CusDirTypeDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Customized  Directory  EntryType"));
        auto* id = Control<bhctl::CHexItemEdit>(dialog, QStringLiteral("idEdit_1017"));
        id->setText(QStringLiteral("0x"));
        QTest::keyClicks(id, QStringLiteral("200"));
        auto* folder = Control<QLineEdit>(dialog, QStringLiteral("folderEdit_1018"));
        // 130 characters are typed and 116 stay, the most the edit takes from the keyboard.
        // Browsing then replaces them all with the chosen folder.
        QTest::keyClicks(folder, QString(130, QLatin1Char('x')));
        EXPECT_EQ(folder->text().size(), 116);
        m_files.Answer(web);
        Click(dialog, QStringLiteral("browseButton_1025"));
        EXPECT_EQ(folder->text().toStdString(), web);
        EXPECT_FALSE(it::gui::SaveScreenshot(dialog, "vaultforge_custom_directory_dialog").empty());
    };
    Click(m_dialog, QStringLiteral("dirAddButton_1021"));
    auto* dirs = Control<QTableWidget>(m_dialog, QStringLiteral("recordList_1020"));
    ASSERT_EQ(dirs->rowCount(), 1);
    EXPECT_EQ(dirs->item(0, 0)->text(), QStringLiteral("0x00000200"));
    EXPECT_EQ(dirs->item(0, 1)->text().toStdString(), web);

    // With a first IMEI given, the question about it does not come. The MEP question remains, and
    // after Yes the build stops at the empty output.
    Type(QStringLiteral("firstImeiEdit_1001"), File("imei.bin", 16));
    m_prompter.ExpectAsk("MEP file is NULL,Do you want to continue to generate a RD file without it ?",
                         BoxAnswer::Yes, BoxIcon::Error);
    m_prompter.ExpectShow(kNoOutput, BoxIcon::None);
    Click(m_dialog, QStringLiteral("generateButton"));

    // The same build again, now with an output path. The MEP question returns because an earlier
    // Yes is not remembered.
    Type(QStringLiteral("outputEdit_1017"), m_dir / "rd.bin");
    Click(m_dialog, QStringLiteral("heronCheck_1028"));
    // The limit changes with the click on the box, not when the file is generated.
    EXPECT_EQ(GetRndSizeLimit(), 0x10000u);
    EXPECT_FALSE(it::gui::SaveScreenshot(m_dialog, "vaultforge_dialog").empty());
    m_prompter.ExpectAsk("MEP file is NULL,Do you want to continue to generate a RD file without it ?",
                         BoxAnswer::Yes, BoxIcon::Error);
    m_prompter.ExpectShow(kGenerated, BoxIcon::None);
    Click(m_dialog, QStringLiteral("generateButton"));
    // 65536 is 0x10000: the file is filled up to the HERON limit although its inputs are just a
    // few dozen bytes.
    EXPECT_EQ(std::filesystem::file_size(m_dir / "rd.bin"), 65536u);

    // Remove needs a row chosen.
    Click(m_dialog, QStringLiteral("customRemoveButton_1013"));
    // Unlike the NVM list, the table does not act on the row just added, so the click changes
    // nothing until selectRow.
    EXPECT_EQ(custom->rowCount(), 1);
    custom->selectRow(0);
    Click(m_dialog, QStringLiteral("customRemoveButton_1013"));
    EXPECT_EQ(custom->rowCount(), 0);
    EXPECT_FALSE(Control<QWidget>(m_dialog, QStringLiteral("customEditButton_1012"))->isEnabled());

    // The help box has the Information icon, while the messages of a build have none and its
    // questions the Error icon.
    m_prompter.ExpectShow("Vaultsmith, Version 4.9.1.3", BoxIcon::Information, "About Vaultsmith");
    Click(m_dialog, QStringLiteral("helpButton"));
}

}  // namespace
