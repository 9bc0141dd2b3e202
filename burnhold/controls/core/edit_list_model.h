#pragma once

// The rules of the editable word list: which cells open an editor, how
// the "<add item>" row grows the list, where AddItem puts a row, and the
// modified mark its owners read. The list widget shows these rows.

#include <array>
#include <string>
#include <vector>

namespace bhctl {

class EditListModel {
public:
    static constexpr int kMaxColumns = 20;
    static constexpr const char* kAddItemText = "<add item>";
    static constexpr const char* kNewWord = "0x00000000";
    // Column edit kinds: 0 not editable, 2 hexadecimal, any other free text.
    static constexpr int kNotEditable = 0;
    static constexpr int kHexEdit = 2;

    struct Row {
        std::vector<std::string> cells;
        // The text every row made by the list carries beside its cells
        // ("0x00000000"); empty for rows the owner inserted.
        std::string itemData;
    };

    int ColumnCount() const { return m_columns; }
    void SetColumnCount(int count);
    // A new empty column at `column`; the cells from there move right.
    void InsertColumn(int column);
    int RowCount() const { return static_cast<int>(m_rows.size()); }
    const Row& RowAt(int row) const { return m_rows.at(static_cast<size_t>(row)); }

    // The owner's row and cell access (no modified mark: only the list's
    // own changes set it).
    int InsertRow(int row, const std::string& firstColumn);
    void SetText(int row, int column, const std::string& text);
    std::string Text(int row, int column) const;
    void RemoveRow(int row);
    void Clear();

    void SetColumnEditKind(int column, int kind);
    int ColumnEditKind(int column) const;

    int SelectionMark() const { return m_selectionMark; }
    void SetSelectionMark(int row) { m_selectionMark = row; }
    int CurrentRow() const { return m_currentRow; }
    int CurrentColumn() const { return m_currentColumn; }
    void SetCurrentCell(int row, int column)
    {
        m_currentRow = row;
        m_currentColumn = column;
    }

    bool Modified() const { return m_modified; }
    void SetModified(bool modified) { m_modified = modified; }

    // A click on a cell. True when the cell's editor is to open; an
    // "<add item>" row clicked in an editable column becomes a data row
    // with a new "<add item>" row after it.
    bool Click(int row, int column);

    // The editor opens on the current cell: its hex mode and text.
    struct EditorSetup {
        bool hexMode = false;
        std::string text;
    };
    EditorSetup BeginEdit() const;
    // The editor closed (however it closed): its text goes into the row's
    // current column. False when no cell was being edited.
    bool EndEdit(int row, const std::string& text);

    void AddItem();
    void DeleteSelectedItem();

private:
    bool ValidCell(int row, int column) const;

    int m_columns = 0;
    std::vector<Row> m_rows;
    std::array<int, kMaxColumns> m_editKinds{};
    int m_currentRow = -1;
    int m_currentColumn = -1;
    int m_selectionMark = -1;
    bool m_modified = false;
};

}  // namespace bhctl
