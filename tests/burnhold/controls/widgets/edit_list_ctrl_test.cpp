/*
 * Drives the list control with mouse clicks and key presses on a shown widget and checks the
 * cells, the open editor and the modified flag. The fixture gives each test a fresh list of three
 * columns and two rows, the second being the add row. A click on an editable cell opens an editor
 * that EditControl returns; Return or Escape ends it and stores its text. Events are processed
 * after the clicks and closing keys, so the control has caught up before the test looks.
 */
#include "burnhold/controls/widgets/edit_list_ctrl.h"

#include "burnhold/controls/widgets/hex_item_edit.h"
#include "support/qt/screenshot.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace bhctl;

class EditListCtrlTest : public ::testing::Test {
protected:
    EditListCtrlTest()
    {
        // Three columns of 120 pixels need 360 of the 420, so each cell lies in view and can be
        // clicked without scrolling.
        m_list.resize(420, 200);
        m_list.InsertColumn(0, QStringLiteral("Value"), 120);
        m_list.InsertColumn(1, QStringLiteral("Fixed"), 120);
        m_list.InsertColumn(2, QStringLiteral("Note"), 120);
        // Kind 2 gives column 0 a hex editor and kind 1 gives column 2 a plain one. Column 1 gets
        // no kind and stays closed to clicks.
        m_list.SetColumnEditKind(0, 2);
        m_list.SetColumnEditKind(2, 1);
        m_list.InsertItem(0, QStringLiteral("0x00000010"));
        m_list.SetItemText(0, 1, QStringLiteral("fixed"));
        m_list.InsertItem(1, QStringLiteral("<add item>"));
        m_list.show();
        QApplication::processEvents();
    }
    // visualRect answers in viewport coordinates, so the click has to go to the viewport and not
    // to the list itself. The cell must exist, as an invalid index has no rectangle to click.
    void ClickCell(int row, int column)
    {
        const QRect cell = m_list.visualRect(m_list.model()->index(row, column));
        QTest::mouseClick(m_list.viewport(), Qt::LeftButton, {}, cell.center());
        QApplication::processEvents();
    }
    CEditListCtrl m_list;
};

TEST_F(EditListCtrlTest, ClickOnAddRowMakesARowAndOpensTheHexEditor)
{
    ClickCell(1, 0);
    ASSERT_EQ(m_list.GetItemCount(), 3);
    EXPECT_EQ(m_list.GetItemText(1, 0), QStringLiteral("0x00000000"));
    EXPECT_EQ(m_list.ItemData(1), QStringLiteral("0x00000000"));
    EXPECT_EQ(m_list.GetItemText(2, 0), QStringLiteral("<add item>"));
    CHexItemEdit* editor = m_list.EditControl();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->HexMode());
    EXPECT_EQ(editor->text(), QStringLiteral("0x00000000"));
    EXPECT_FALSE(it::gui::SaveScreenshot(m_list, "burnhold_edit_list").empty());

    // Hex only: the g is refused, the digits are taken up to the limit.
    editor->setText(QStringLiteral("0x"));
    QTest::keyClicks(editor, QStringLiteral("1g2"));
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(m_list.GetItemText(1, 0), QStringLiteral("0x12"));
    EXPECT_TRUE(m_list.Modified());
}

TEST_F(EditListCtrlTest, OnlyEditableColumnsOpenAnEditorAndOnlyOnce)
{
    ClickCell(0, 1);
    EXPECT_EQ(m_list.EditControl(), nullptr);
    EXPECT_FALSE(m_list.Modified());

    ClickCell(0, 2);
    CHexItemEdit* editor = m_list.EditControl();
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(editor->HexMode());
    QTest::keyClicks(editor, QStringLiteral("free "));
    // A second click on the cell lands on its editor, which goes on.
    QTest::mouseClick(editor, Qt::LeftButton);
    QApplication::processEvents();
    // The same pointer shows that no second editor was made; a new one would have lost the half of
    // the text typed so far.
    ASSERT_EQ(m_list.EditControl(), editor);
    QTest::keyClicks(editor, QStringLiteral("text"));
    // Escape stores the text too.
    QTest::keyClick(editor, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(m_list.GetItemText(0, 2), QStringLiteral("free text"));
    EXPECT_TRUE(m_list.Modified());
}

TEST_F(EditListCtrlTest, AddAndDeleteFollowTheSelectionMark)
{
    m_list.InsertItem(1, QStringLiteral("0x00000020"));  // three rows
    // No mark is set yet, so the row goes in before the add row, at index 2.
    m_list.AddItem();
    ASSERT_EQ(m_list.GetItemCount(), 4);
    EXPECT_EQ(m_list.GetItemText(2, 0), QStringLiteral("0x00000000"));
    EXPECT_EQ(m_list.GetSelectionMark(), 2);
    EXPECT_TRUE(m_list.Modified());

    // Cleared so that the check after the deletion sees the deletion's own mark and not the one
    // AddItem left.
    m_list.SetModified(false);
    m_list.SetSelectionMark(0);
    m_list.DeleteSelectedItem();
    EXPECT_EQ(m_list.GetItemCount(), 3);
    EXPECT_EQ(m_list.GetSelectionMark(), -1);
    EXPECT_TRUE(m_list.Modified());
    // Checked beside the mark, because a Qt view can move its current row to a neighbour when a
    // row is removed.
    EXPECT_TRUE(m_list.selectionModel()->selectedRows().isEmpty());

    m_list.DeleteAllItems();
    m_list.AddItem();
    EXPECT_EQ(m_list.GetItemCount(), 0);
}

}  // namespace
