/*
 * Exercises the editable list without a window: rows go in, cells are clicked and edited, and the
 * texts, the modified flag and the selection mark are checked. Click picks the current cell and
 * says whether an editor opens, BeginEdit hands out the editor's text and mode, and EndEdit stores
 * the new text, so an edit runs through them in that order. The last row, "<add item>" in most of
 * these lists, is the place to click for a new row. AddItem and DeleteSelectedItem work from the
 * selection mark instead of the current cell.
 */
#include "burnhold/controls/core/edit_list_model.h"

#include <gtest/gtest.h>

namespace {

using namespace bhctl;

// Sets the column count before the first row goes in and appends each row, so the texts keep their
// order. An empty vector gives columns without rows.
EditListModel ListWithRows(const std::vector<std::string>& firstColumn, int columns = 2)
{
    EditListModel list;
    list.SetColumnCount(columns);
    for (const std::string& text : firstColumn)
        list.InsertRow(list.RowCount(), text);
    return list;
}

TEST(EditListModel, ClickOnTheAddRowGrowsTheList)
{
    EditListModel list = ListWithRows({"0x00000001", "<add item>"});
    list.SetColumnEditKind(0, EditListModel::kHexEdit);
    // The new row takes index 1 and pushes the add row to 2, so the clicked position now holds the
    // new value.
    ASSERT_TRUE(list.Click(1, 0));
    ASSERT_EQ(list.RowCount(), 3);
    EXPECT_EQ(list.Text(1, 0), "0x00000000");
    EXPECT_EQ(list.RowAt(1).itemData, "0x00000000");
    EXPECT_EQ(list.Text(2, 0), "<add item>");
    EXPECT_TRUE(list.Modified());
    const auto setup = list.BeginEdit();
    EXPECT_TRUE(setup.hexMode);
    EXPECT_EQ(setup.text, "0x00000000");
}

TEST(EditListModel, EditKindsDecideTheEditor)
{
    EditListModel list = ListWithRows({"0x00000001", "<add item>"}, 3);
    list.SetColumnEditKind(0, EditListModel::kHexEdit);
    // Kind 0 closes a column to editing; 5, neither 0 nor kHexEdit, opens an editor without hex
    // mode.
    list.SetColumnEditKind(1, 0);
    list.SetColumnEditKind(2, 5);

    EXPECT_FALSE(list.Click(0, 1));  // not editable: no editor
    EXPECT_FALSE(list.Modified());
    EXPECT_FALSE(list.Click(1, 1));  // nor does the add row grow there
    EXPECT_EQ(list.RowCount(), 2);

    ASSERT_TRUE(list.Click(0, 2));
    EXPECT_FALSE(list.BeginEdit().hexMode);
    EXPECT_FALSE(list.Click(0, 2));  // the same cell again: no restart
    // Ending the edit resets the column to -1 and keeps the row, which is why the same cell can
    // open again below.
    EXPECT_TRUE(list.EndEdit(0, "free text"));
    EXPECT_EQ(list.Text(0, 2), "free text");
    EXPECT_EQ(list.CurrentColumn(), -1);
    EXPECT_EQ(list.CurrentRow(), 0);
    EXPECT_TRUE(list.Modified());
    EXPECT_TRUE(list.Click(0, 2));   // after the edit the cell opens again
    EXPECT_FALSE(list.Click(5, 0));  // no row hit
}

TEST(EditListModel, EndWithoutACurrentCellStoresNothing)
{
    EditListModel list = ListWithRows({"0x1"});
    EXPECT_FALSE(list.EndEdit(0, "0x2"));
    EXPECT_EQ(list.Text(0, 0), "0x1");
    EXPECT_FALSE(list.Modified());
}

TEST(EditListModel, AddItemGoesAfterTheMarkOrBeforeTheLastRow)
{
    EditListModel empty = ListWithRows({});
    // Without a mark the new row goes before the last one, and an empty list has no last row.
    empty.AddItem();
    EXPECT_EQ(empty.RowCount(), 0);
    EXPECT_FALSE(empty.Modified());

    EditListModel list = ListWithRows({"0x1", "0x2", "<add item>"});
    list.AddItem();
    ASSERT_EQ(list.RowCount(), 4);
    EXPECT_EQ(list.Text(2, 0), "0x00000000");
    EXPECT_EQ(list.Text(3, 0), "<add item>");
    EXPECT_EQ(list.SelectionMark(), 2);
    EXPECT_TRUE(list.Modified());

    list.SetSelectionMark(0);
    // With the mark at 0 the row goes in at 0 + 1, and the mark follows it to 1.
    list.AddItem();
    EXPECT_EQ(list.Text(1, 0), "0x00000000");
    EXPECT_EQ(list.RowAt(1).itemData, "0x00000000");
    EXPECT_EQ(list.SelectionMark(), 1);
}

TEST(EditListModel, DeleteSelectedItemMovesTheMarkBack)
{
    EditListModel list = ListWithRows({"0x1", "0x2", "<add item>"});
    list.DeleteSelectedItem();  // no mark: nothing
    EXPECT_EQ(list.RowCount(), 3);
    EXPECT_FALSE(list.Modified());

    list.SetSelectionMark(1);
    list.DeleteSelectedItem();
    EXPECT_EQ(list.RowCount(), 2);
    EXPECT_EQ(list.Text(1, 0), "<add item>");
    EXPECT_EQ(list.SelectionMark(), 0);
    EXPECT_TRUE(list.Modified());

    list.DeleteSelectedItem();  // the first row: no mark left
    EXPECT_EQ(list.RowCount(), 1);
    EXPECT_EQ(list.SelectionMark(), -1);
}

}  // namespace
