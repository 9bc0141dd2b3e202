// The image list on screen (offscreen): presses on the check box and on a
// cell, the context menu, double clicks that open the image dialog, and
// pictures of fixture boards.
#include "burnhold/widgets/file_property_view.h"

#include "burnhold/support/boards.h"
#include "burnhold/support/scripted_ports.h"
#include "burnhold/widgets/file_property_frame.h"
#include "support/qt/screenshot.h"
#include "support/test_support.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Each test works on its own copy of a board, with scripted ports standing in for the user. The
// frame is declared last, so it is destroyed first, while the ports handed to it and the directory
// still exist.
class FilePropertyViewTest : public ::testing::Test {
protected:
    // Call this before any other helper: the frame is null until then, and View(), List() and
    // Cell() all go through it.
    void Open(const std::string& board, bool allImages = false)
    {
        blf = bhtest::CopyBoard(dir, board, allImages);
        frame = std::make_unique<CFilePropertyFrame>(
            BlfDocumentServices{prompter, files, dialogs, main, [](const std::string&) {}});
        // The document is loaded before the frame is shown, and the events are then processed, so
        // that the layout has settled when a test asks for cell positions.
        frame->Document().OnOpenDocument(blf);
        frame->resize(1280, 300);
        frame->show();
        QApplication::processEvents();
    }
    CFilePropertyView& View() { return *frame->View(); }
    ImageListModel& List() { return frame->Document().ImageList(); }
    QPoint Cell(int row, int column)
    {
        // visualRect() answers in viewport coordinates for the present scroll position, so the
        // cell is brought into view first. Asking for a cell can therefore scroll the list, and a
        // point taken earlier may no longer fit.
        View().scrollTo(View().model()->index(row, column));
        return View().visualRect(View().model()->index(row, column)).center();
    }
    // A double click as a mouse makes it: a press and a release, then the
    // double click.
    void DoubleClick(const QPoint& pos)
    {
        QTest::mouseClick(View().viewport(), Qt::LeftButton, {}, pos);
        QTest::mouseDClick(View().viewport(), Qt::LeftButton, {}, pos);
    }
    QString Text(int row, int column) { return View().model()->index(row, column).data().toString(); }
    // Gives the first row with this id, or -1 when there is none.
    int RowOf(const std::string& id)
    {
        for (int r = 0; r < List().RowCount(); ++r)
            if (List().Row(r).entry->GetImageId() == id)
                return r;
        return -1;
    }
    // Maps each command's text to its enabled state and leaves the separators out. The map sorts
    // by text, so a comparison says nothing about the order in the menu; a missing item read with
    // [] comes out as false, just like a disabled one.
    std::map<std::string, bool> MenuItems(QMenu& menu)
    {
        std::map<std::string, bool> items;
        for (QAction* action : menu.actions())
            if (!action->isSeparator())
                items[action->text().toStdString()] = action->isEnabled();
        return items;
    }
    // Matches the exact text and returns null when no action has it.
    QAction* MenuItem(QMenu& menu, const QString& text)
    {
        for (QAction* action : menu.actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }

    it::TempDir dir;
    bhtest::ScriptedPrompter prompter;
    bhtest::ScriptedFileChooser files;
    bhtest::ScriptedDialogLauncher dialogs;
    bhtest::FakeMainFrame main;
    std::string blf;
    std::unique_ptr<CFilePropertyFrame> frame;
};

TEST_F(FilePropertyViewTest, TheTableShowsTheRowsWithTheirColumns)
{
    Open("example");
    ASSERT_EQ(View().model()->rowCount(), 4);
    ASSERT_EQ(View().model()->columnCount(), 12);
    EXPECT_EQ(View().model()->headerData(10, Qt::Horizontal).toString(), QStringLiteral("Img File Path"));
    // Each column as wide as its set width, wider where its title or a
    // text would be cut.
    for (int column = 0; column < 12; ++column) {
        // Three lower bounds hold for each column: the set width, the header's size hint and,
        // strictly, the widest cell text.
        EXPECT_GE(View().columnWidth(column), imagelist::Columns()[static_cast<size_t>(column)].width);
        EXPECT_GE(View().columnWidth(column), View().horizontalHeader()->sectionSizeHint(column));
        for (int row = 0; row < View().model()->rowCount(); ++row)
            EXPECT_GT(View().columnWidth(column), View().fontMetrics().horizontalAdvance(Text(row, column)))
                << row << "," << column;
    }
    // In this board nothing needs more than the set width here, so the column keeps exactly 500.
    EXPECT_EQ(View().columnWidth(10), 500);
    // Flash addresses show as ten hex digits grouped 2, 4 and 4.
    EXPECT_EQ(Text(0, 5), QStringLiteral("0x00_0000_0000"));
    EXPECT_EQ(Text(3, 9), QStringLiteral("DTIM"));
    // The first column has no text; its state is visible through the decoration icon alone.
    EXPECT_TRUE(Text(0, 0).isEmpty());
    EXPECT_FALSE(View().model()->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    // The view's base colour and the cell background are the same, so rows and the empty area
    // below them look alike.
    EXPECT_EQ(View().palette().color(QPalette::Base), QColor(190, 230, 241));
    EXPECT_EQ(View().model()->index(1, 3).data(Qt::BackgroundRole).value<QColor>(), QColor(190, 230, 241));
    EXPECT_FALSE(it::gui::SaveScreenshot(*frame, "burnhold_example_board_list").empty());
}

// Only the check box switches a row; a press on a cell selects it.
TEST_F(FilePropertyViewTest, APressOnTheIconSwitchesTheRowAPressOnACellSelectsIt)
{
    // All images are asked for because a later step needs rd.bin on disk in order to remove it.
    Open("board_emmc_maps.blf", true);
    const int oslo = RowOf("OSLO");
    QTest::mouseClick(View().viewport(), Qt::LeftButton, {}, Cell(oslo, 10));
    EXPECT_EQ(List().Row(oslo).icon, 1);
    EXPECT_EQ(Text(oslo, 11), QStringLiteral("Ready"));
    EXPECT_EQ(View().FirstSelectedRow(), oslo);

    // Switching a row off must show in three places: the icon, the status text and the enable flag
    // of the image entry itself.
    QTest::mouseClick(View().viewport(), Qt::LeftButton, {}, Cell(oslo, 0));
    EXPECT_EQ(List().Row(oslo).icon, 0);
    EXPECT_EQ(Text(oslo, 11), QStringLiteral("Disable"));
    EXPECT_FALSE(List().Row(oslo).entry->GetImageEnable());
    QTest::mouseClick(View().viewport(), Qt::LeftButton, {}, Cell(oslo, 0));
    EXPECT_EQ(List().Row(oslo).icon, 1);

    // A missing file: the box from the script, the row stays off.
    const int reld = RowOf("RELD");
    // The file goes away after the board was opened, so the press itself has to look at the disk.
    std::filesystem::remove(dir / "images/rd.bin");
    // The box is scripted before the click, because the click asks for it at once. Done() below
    // then proves that it was really shown.
    prompter.ExpectShow(dir / "images/rd.bin is not exist\n", bhctl::BoxIcon::Warning);
    QTest::mouseClick(View().viewport(), Qt::LeftButton, {}, Cell(reld, 0));
    EXPECT_EQ(List().Row(reld).icon, 0);
    EXPECT_TRUE(prompter.Done());
}

TEST_F(FilePropertyViewTest, ContextMenuEnablesWhatTheRowAllows)
{
    Open("board_emmc_maps.blf");
    using Items = std::map<std::string, bool>;
    // BuildContextMenu() takes no position, so the press before it decides which row the menu is
    // for. The menu is returned without being run, which lets the test read it without blocking.
    QTest::mousePress(View().viewport(), Qt::RightButton, {}, Cell(0, 3));
    QMenu* menu = View().BuildContextMenu();
    EXPECT_EQ(menu->title(), QStringLiteral("ListMenu"));
    // The first row has nothing above it, so Move Up is off while Move Down is on.
    EXPECT_EQ(MenuItems(*menu), (Items{{"Check All Images", true},
                                       {"Add", true},
                                       {"Modify", true},
                                       {"Delete", true},
                                       {"Move Up", false},
                                       {"Move Down", true},
                                       {"Sort by FlashAddress", true}}));
    // Seven commands and two separators make nine actions; the separators set Check All Images and
    // the sort apart from the row commands between them.
    ASSERT_EQ(menu->actions().size(), 9);
    EXPECT_TRUE(menu->actions()[1]->isSeparator());
    EXPECT_TRUE(menu->actions()[7]->isSeparator());

    // The last row is the mirror case: Move Up is on and Move Down is off.
    const int last = List().RowCount() - 1;
    QTest::mousePress(View().viewport(), Qt::RightButton, {}, Cell(last, 3));
    menu = View().BuildContextMenu();
    EXPECT_FALSE(MenuItems(*menu)["Move Down"]);
    EXPECT_TRUE(MenuItems(*menu)["Move Up"]);

    // Below the rows only Add; while a download runs, nothing.
    QTest::mousePress(View().viewport(), Qt::RightButton, {}, QPoint(100, View().viewport()->height() - 3));
    menu = View().BuildContextMenu();
    EXPECT_EQ(MenuItems(*menu), (Items{{"Check All Images", false},
                                       {"Add", true},
                                       {"Modify", false},
                                       {"Delete", false},
                                       {"Move Up", false},
                                       {"Move Down", false},
                                       {"Sort by FlashAddress", false}}));
    // The flag is read while the menu is built, so a new menu is needed to see its effect.
    main.downloadRunning = true;
    EXPECT_FALSE(MenuItems(*View().BuildContextMenu())["Add"]);
    main.downloadRunning = false;

    // An item runs its command: Delete asks, then refuses a DTIM row.
    const int dtim = RowOf("TIMD");
    QTest::mouseClick(View().viewport(), Qt::LeftButton, {}, Cell(dtim, 3));
    QTest::mousePress(View().viewport(), Qt::RightButton, {}, Cell(dtim, 3));
    // The refusal comes only after the question was answered with Yes, so both boxes are scripted,
    // in that order.
    prompter.ExpectAsk("Do you really want to delete this row?", bhctl::BoxAnswer::Yes, bhctl::BoxIcon::Warning);
    prompter.ExpectShow("DTIM image can't be deleted, you can configure it in extended reserved data package to delete",
                        bhctl::BoxIcon::Warning);
    MenuItem(*View().BuildContextMenu(), QStringLiteral("Delete"))->trigger();
    // The refused row is still there and has kept its place.
    EXPECT_EQ(RowOf("TIMD"), dtim);
}

// A double click on a row modifies its image, below the rows adds one;
// both through the image dialog.
TEST_F(FilePropertyViewTest, DoubleClicksOpenTheImageDialog)
{
    Open("example");
    // The callback runs in place of the dialog: it checks what the view passed in, edits the image
    // and the hash size as a user would, and its result tells the view to take the changes over.
    dialogs.ExpectEditImage([](const std::string& title, BlfFrameState&, CImageDescription& image,
                               std::string& sizeToHash) {
        EXPECT_EQ(title, "Modify File Properties");
        EXPECT_EQ(image.GetImageId(), "OBMI");
        image.SetLoadAddress("0xD1002000");
        sizeToHash = "0x800";
        return DialogResult::Ok;
    });
    DoubleClick(Cell(1, 6));
    // The list groups the digits for display, while the entry keeps the address as it was typed,
    // without the underscore.
    EXPECT_EQ(Text(1, 6), QStringLiteral("0xD100_2000"));
    EXPECT_EQ(Text(1, 8), QStringLiteral("0x800"));
    EXPECT_EQ(List().Row(1).entry->GetLoadAddress(), "0xD1002000");

    dialogs.ExpectEditImage([&](const std::string& title, BlfFrameState&, CImageDescription& image,
                                std::string& sizeToHash) {
        EXPECT_EQ(title, "Add File Properties");
        // The tag is the id in ASCII codes: 4B, 52, 4E and 4C are K, R, N and L, which is why the
        // row shows KRNL.
        image.SetImageIdTag("0x4B524E4C");
        image.SetImageFilePath(dir / "images/uboot.bin");
        image.SetFlashEntryAddress("0x0001000000");
        image.SetImageFileType("RAW");
        sizeToHash = "0x1000";
        return DialogResult::Ok;
    });
    // Three pixels above the bottom edge lies below the four rows, so no row is hit and the view
    // adds an image.
    DoubleClick(QPoint(200, View().viewport()->height() - 3));
    // An assertion that stops the test, since row 4 is read next and exists only if the add
    // worked.
    ASSERT_EQ(View().model()->rowCount(), 5);
    EXPECT_EQ(Text(4, 3), QStringLiteral("KRNL"));
    EXPECT_EQ(Text(4, 5), QStringLiteral("0x00_0100_0000"));
    EXPECT_EQ(Text(4, 11), QStringLiteral("Ready"));
    // The new image must also be the last in the descriptor's list, not just a row on screen.
    EXPECT_EQ(frame->Document().Frame().timDescriptor.GetImageList().back()->GetImageId(), "KRNL");

    // On the check box: one switch and no dialog.
    DoubleClick(Cell(2, 0));
    // The row was on, so one switch leaves 0; a second one, from the double click itself, would
    // bring back 1.
    EXPECT_EQ(List().Row(2).icon, 0);
    EXPECT_TRUE(dialogs.Done());
}

TEST_F(FilePropertyViewTest, PicturesOfTheMapsBoardAndOfCheckAll)
{
    Open("board_emmc_maps.blf");
    EXPECT_FALSE(it::gui::SaveScreenshot(*frame, "burnhold_emmc_maps_list").empty());
    // Check All Images is enabled only when the press hits a row, so the first row is pressed
    // before the menu is built.
    QTest::mousePress(View().viewport(), Qt::RightButton, {}, Cell(0, 3));
    MenuItem(*View().BuildContextMenu(), QStringLiteral("Check All Images"))->trigger();
    // Files that exist: TIMH (made at load), OBMI, OSLO and the enabled
    // DTIM; the kernel, the reliable data and the erase-only areas not.
    std::vector<int> icons;
    for (int r = 0; r < List().RowCount(); ++r)
        icons.push_back(List().Row(r).icon);
    // The four icons set to 1 agree with the enabled count checked next.
    EXPECT_EQ(icons, (std::vector<int>{1, 1, 0, 0, 1, 1, 0, 0, 0}));
    EXPECT_EQ(List().EnabledCount(), 4);
    EXPECT_FALSE(it::gui::SaveScreenshot(*frame, "burnhold_emmc_maps_check_all").empty());
}

}  // namespace
