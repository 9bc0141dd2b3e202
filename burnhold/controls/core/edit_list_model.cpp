/*
 * Holds the word list as plain strings and decides what clicks, edits and added rows do to it.
 * Click moves the current cell and says whether an editor opens, BeginEdit reads that cell, and
 * EndEdit stores the text and clears the current column, which lets the same cell be clicked open
 * again. The selection mark is separate from the current cell and steers AddItem and
 * DeleteSelectedItem.
 */
#include "burnhold/controls/core/edit_list_model.h"

#include <algorithm>

namespace bhctl {

void EditListModel::SetColumnCount(int count)
{
    m_columns = std::clamp(count, 0, kMaxColumns);
    for (Row& row : m_rows)
        row.cells.resize(static_cast<size_t>(m_columns));
}

void EditListModel::InsertColumn(int column)
{
    if (m_columns >= kMaxColumns)
        return;
    const size_t at = static_cast<size_t>(std::clamp(column, 0, m_columns));
    ++m_columns;
    for (Row& row : m_rows) {
        // A row made while there were no columns holds one spare cell. Resizing to the old count
        // first leaves the row exactly m_columns wide after the insertion.
        row.cells.resize(static_cast<size_t>(m_columns) - 1);
        row.cells.insert(row.cells.begin() + static_cast<std::ptrdiff_t>(at), std::string());
    }
}

int EditListModel::InsertRow(int row, const std::string& firstColumn)
{
    const int at = std::clamp(row, 0, RowCount());
    Row added;
    // At least one cell, so that firstColumn has a place even before a column exists; ValidCell
    // allows for the same cell.
    added.cells.resize(static_cast<size_t>(std::max(m_columns, 1)));
    added.cells[0] = firstColumn;
    m_rows.insert(m_rows.begin() + at, std::move(added));
    return at;
}

bool EditListModel::ValidCell(int row, int column) const
{
    return row >= 0 && row < RowCount() && column >= 0 && column < std::max(m_columns, 1);
}

void EditListModel::SetText(int row, int column, const std::string& text)
{
    if (ValidCell(row, column))
        m_rows[static_cast<size_t>(row)].cells[static_cast<size_t>(column)] = text;
}

std::string EditListModel::Text(int row, int column) const
{
    return ValidCell(row, column) ? m_rows[static_cast<size_t>(row)].cells[static_cast<size_t>(column)]
                                  : std::string();
}

void EditListModel::RemoveRow(int row)
{
    if (row >= 0 && row < RowCount())
        m_rows.erase(m_rows.begin() + row);
}

void EditListModel::Clear()
{
    // Columns, edit kinds and the modified mark stay as they are.
    m_rows.clear();
    m_selectionMark = -1;
    m_currentRow = -1;
    m_currentColumn = -1;
}

void EditListModel::SetColumnEditKind(int column, int kind)
{
    // Kinds belong to positions, not to columns: one may be set before its column exists, and
    // InsertColumn does not shift them.
    if (column >= 0 && column < kMaxColumns)
        m_editKinds[static_cast<size_t>(column)] = kind;
}

int EditListModel::ColumnEditKind(int column) const
{
    return column >= 0 && column < kMaxColumns ? m_editKinds[static_cast<size_t>(column)] : kNotEditable;
}

bool EditListModel::Click(int row, int column)
{
    if (!ValidCell(row, column))
        return false;
    if (row == m_currentRow && column == m_currentColumn)
        return false;
    // The cell becomes current even when its column turns out not to be editable.
    m_currentRow = row;
    m_currentColumn = column;
    if (ColumnEditKind(column) == kNotEditable)
        return false;
    if (Text(row, 0) == kAddItemText) {
        // This reference must not be used after InsertRow, which may move the rows in memory.
        Row& grown = m_rows[static_cast<size_t>(row)];
        grown.cells[0] = kNewWord;
        grown.itemData = kNewWord;
        InsertRow(row + 1, kAddItemText);
        m_modified = true;
    }
    return true;
}

EditListModel::EditorSetup EditListModel::BeginEdit() const
{
    EditorSetup setup;
    setup.hexMode = ColumnEditKind(m_currentColumn) == kHexEdit;
    setup.text = Text(m_currentRow, m_currentColumn);
    return setup;
}

bool EditListModel::EndEdit(int row, const std::string& text)
{
    // EndEdit resets the column to -1, so a second commit of the same edit stops here.
    if (m_currentColumn < 0)
        return false;
    SetText(row, m_currentColumn, text);
    m_currentColumn = -1;
    m_modified = true;
    return true;
}

void EditListModel::AddItem()
{
    if (m_rows.empty())
        return;
    // With the mark on row 2 the new row becomes row 3. With no mark and five rows it becomes row
    // 4, just before the last one.
    const int at = m_selectionMark >= 0 ? m_selectionMark + 1 : RowCount() - 1;
    const int row = InsertRow(at, kNewWord);
    m_rows[static_cast<size_t>(row)].itemData = kNewWord;
    m_selectionMark = row;
    m_modified = true;
}

void EditListModel::DeleteSelectedItem()
{
    if (m_selectionMark < 0 || m_selectionMark >= RowCount())
        return;
    RemoveRow(m_selectionMark);
    // The mark moves to the row above; deleting row 0 leaves -1, which means no mark.
    m_selectionMark -= 1;
    m_modified = true;
}

}  // namespace bhctl
