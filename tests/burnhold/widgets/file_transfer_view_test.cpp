/*
 * Drives the transfer list through its status board, the way device records arrive, and reads the
 * result back from the table model and the screen. One test covers column widths and editing a
 * cell in place, where the next record for the port replaces the typed text. The other opens the
 * modal context menu and clears the list from inside it.
 */
#include "burnhold/widgets/file_transfer_view.h"

#include "support/qt/screenshot.h"

#include <QApplication>
#include <QHeaderView>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTimer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The point is in viewport coordinates, so clicks must go to view.viewport() and not to the view.
QPoint CellCentre(QTableView& view, int row, int column)
{
    return view.visualRect(view.model()->index(row, column)).center();
}

TEST(FileTransferView, RowsShowWholeAndACellEditChangesOnlyTheList)
{
    CFileTransferView view;
    view.resize(700, 200);
    view.show();
    StatusBoard& board = view.Board();
    for (const char* port : {"1-2", "1-3.4"})
        board.AddDeviceRow(port);
    // States arrive as numbers and are shown as text: 13 reads "Waiting for UE Upload data" and
    // 11, further down, "Burning Flash".
    board.SetDeviceState("1-2", 13);
    board.SetDevicePercent(40, "1-2");
    board.SetDeviceState("1-3.4", 8);
    board.SetDeviceProgressText("1-3.4", "Elapsed time: 00:01:05");
    QApplication::processEvents();
    const TransferTableModel& model = view.Model();
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Process Progress"));
    EXPECT_EQ(model.index(1, 3).data().toString(), QStringLiteral("Elapsed time: 00:01:05"));
    // Every label, state and caption is readable on one line.
    const QFontMetrics metrics(view.font());
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 4; ++column) {
            const QString text = model.index(row, column).data().toString();
            EXPECT_LE(metrics.horizontalAdvance(text), view.columnWidth(column)) << text.toStdString();
        }
    const int partWidths[] = {105, 120, 120};
    for (int column = 0; column < 3; ++column)
        EXPECT_GE(view.columnWidth(column), partWidths[column]);
    EXPECT_FALSE(it::gui::SaveScreenshot(view, "burnhold_status_view").empty());

    // A single press selects nothing; a double click edits the cell.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, CellCentre(view, 0, 2));
    EXPECT_FALSE(view.selectionModel()->hasSelection());
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, CellCentre(view, 0, 2));
    // The line edit exists only while a cell is being edited, so finding one proves that the
    // double click began an edit.
    auto* editor = view.findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), QStringLiteral("Waiting for UE Upload data"));
    // With everything selected, the typed x replaces the old text instead of being added to it;
    // Return then commits the edit.
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("x"));
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(model.Rows().Rows()[0].state, "x");
    EXPECT_EQ(model.Rows().Rows()[0].device, "Device USB Port 1");
    // The port's next record writes over it.
    board.SetDeviceState("1-2", 11);
    EXPECT_EQ(model.Rows().Rows()[0].state, "Burning Flash");
}

TEST(FileTransferView, TheContextMenusClearViewEmptiesTheList)
{
    CFileTransferView view;
    view.resize(500, 200);
    view.show();
    view.Board().AddDeviceRow("1-2");
    QSignalSpy cleared(&view, &CFileTransferView::RowsCleared);
    // The menu is modal: its Clear View is chosen once it shows.
    QTimer::singleShot(0, &view, [&view] {
        // The timer is set before the event is sent, because sendEvent() does not return while the
        // menu is open. The menu's own event loop runs this callback, and closing the menu lets
        // the test go on.
        auto* menu = view.findChild<QMenu*>(QStringLiteral("ProcMenu"));
        ASSERT_NE(menu, nullptr);
        auto* clear = menu->findChild<QAction*>(QStringLiteral("command_32858"));
        ASSERT_NE(clear, nullptr);
        clear->trigger();
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 30), view.mapToGlobal(QPoint(10, 30)));
    QApplication::sendEvent(view.viewport(), &event);
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_TRUE(view.Model().Rows().Rows().empty());
    view.Board().AddDeviceRow("1-3");
    // Numbering starts again after a clear: 1-3 gets the label that 1-2 would have had.
    EXPECT_EQ(view.Model().Rows().Rows()[0].device, "Device USB Port 1");
}

}  // namespace
