// Vaultread's window driven offscreen: a parse through the Parse button
// fills the list last entry first; the folder browser's Cancel empties the
// field.
#include "tools/vaultread/widgets/vaultread_dialog.h"

#include "burnhold/controls/support/scripted_controls.h"
#include "imagetools/toolapi/rnd_builder.h"
#include "support/qt/screenshot.h"
#include "support/test_support.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace vaultread;
using bhctl::BoxIcon;

// Builds an RD file of two entries and drives the dialog by mouse clicks alone, reading the result
// back from its widgets. The clicks reach the presenter, which asks the scripted chooser for paths
// and parses into the output folder; the table must then show what was parsed. Widgets are found
// by object name, so renaming one in the dialog breaks this test.
TEST(VaultreadDialog, ParseShowsTheEntriesLastFirstAndCancelEmptiesTheFolder)
{
    it::TempDir dir;
    it::WriteFile(dir / "imei.bin", it::RandomBytes(15, 1));
    it::WriteFile(dir / "cp.NVM", it::RandomBytes(100, 2));
    RndBuildRequest request;
    request.EntryCount = 2;
    request.Entries[0] = {1, 0xCAFE0010, {dir / "imei.bin"}};
    request.Entries[1] = {1, 0xCAFE0020, {dir / "cp.NVM"}};
    ASSERT_TRUE(RNDBuilder(request, dir / "rd.bin"));

    // Declared in the order of use: the dialog works on the presenter, and the presenter on these
    // two, so they have to outlive it.
    bhctltest::ScriptedPrompter prompter;
    bhctltest::ScriptedFileChooser files;
    VaultreadPresenter presenter(prompter, files);
    VaultreadDialog dialog(presenter);
    dialog.show();
    QApplication::processEvents();
    // The click runs its handler before it returns, so the answer has to be waiting.
    files.Answer(dir / "rd.bin");
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("rdBrowseButton_1003")), Qt::LeftButton);
    files.Answer(dir / "out");
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("folderBrowseButton_1004")), Qt::LeftButton);
    auto* folder = dialog.findChild<QLineEdit*>(QStringLiteral("outputFolderEdit_1001"));
    EXPECT_EQ(folder->text().toStdString(), dir / "out");
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("parseButton")), Qt::LeftButton);

    auto* list = dialog.findChild<QTableWidget*>(QStringLiteral("entryList_1005"));
    ASSERT_NE(list, nullptr);
    // Has to hold before the cells are read, since item() gives null for a row that is not there.
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(list->item(0, 0)->text(), QStringLiteral("NVM"));
    EXPECT_EQ(list->item(0, 1)->text(), QStringLiteral("100"));
    EXPECT_EQ(list->item(0, 2)->text(), QStringLiteral("cp.NVM"));
    EXPECT_EQ(list->item(1, 0)->text(), QStringLiteral("IMEI"));
    EXPECT_EQ(list->item(1, 2)->text(), QStringLiteral("IMEI.bin"));
    EXPECT_EQ(list->horizontalHeaderItem(1)->text(), QStringLiteral("File Size(Bytes)"));
    EXPECT_EQ(list->palette().color(QPalette::Base), QColor(190, 230, 241));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Vaultscan 4.9.1.3"));
    EXPECT_FALSE(it::gui::SaveScreenshot(dialog, "vaultread_dialog").empty());
    EXPECT_EQ(it::ReadFile(dir / "out/cp.NVM"), it::ReadFile(dir / "cp.NVM"));

    files.Answer(std::nullopt);
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("folderBrowseButton_1004")), Qt::LeftButton);
    EXPECT_TRUE(folder->text().isEmpty());
    // The field is empty by now, but the browser was opened before that, at the folder chosen
    // last.
    EXPECT_EQ(files.requests.back(), "please selct folder|" + (dir / "out"));
}

}  // namespace
