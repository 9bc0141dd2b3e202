/*
 * Shows an EditListModel in a Qt table and opens editors where its rules allow. A mouse press goes
 * from the view through EditListItemModel::Click to the rules; if they agree, the view opens the
 * delegate's editor, which loads its text with BeginEdit and hands it back through EndEdit. The
 * item model wraps changes of rows and columns in Qt's begin and end calls, so it has to work out
 * the affected position before the rules make the change. The view and the delegate share that one
 * item model, and row changes must go through it rather than straight to the rules.
 */
#include "burnhold/controls/widgets/edit_list_ctrl.h"

#include "burnhold/controls/widgets/hex_item_edit.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QStyledItemDelegate>

#include <algorithm>

namespace bhctl {

namespace {

// Opens the hex edit on the chosen cell and stores its text however the
// editing ends: Enter, the focus leaving, and Escape too.
class EditListDelegate : public QStyledItemDelegate {
public:
    EditListDelegate(EditListItemModel& model, QObject* parent) : QStyledItemDelegate(parent), m_model(model) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        auto* editor = new CHexItemEdit(parent);
        editor->setObjectName(QStringLiteral("listCellEditor"));
        editor->setFrame(false);
        // Remembered for EditControl; the QPointer turns null by itself when the view destroys the
        // editor.
        m_editor = editor;
        return editor;
    }
    void setEditorData(QWidget* editor, const QModelIndex&) const override
    {
        // BeginEdit reads the rules' current cell and not the index passed in, so that cell must
        // be set before edit() is called.
        const EditListModel::EditorSetup setup = m_model.Rules().BeginEdit();
        auto* edit = static_cast<CHexItemEdit*>(editor);
        // The stored text goes in while hex mode is off, and the column's own mode is set last.
        edit->SetHexMode(false);
        edit->setText(QString::fromStdString(setup.text));
        edit->SetHexMode(setup.hexMode);
    }
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override
    {
        // Goes through EndEdit rather than setData, so that the modified mark is set and the
        // current column is cleared.
        m_model.EndEdit(index.row(), static_cast<CHexItemEdit*>(editor)->text());
    }
    bool eventFilter(QObject* object, QEvent* event) override
    {
        // By default Escape closes the editor without storing its text. Here the text is committed
        // before the close, and returning true keeps the base class from handling the key as well.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            auto* editor = qobject_cast<QWidget*>(object);
            emit commitData(editor);
            emit closeEditor(editor, NoHint);
            return true;
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }
    CHexItemEdit* OpenEditor() const { return m_editor.data(); }

private:
    EditListItemModel& m_model;
    mutable QPointer<CHexItemEdit> m_editor;
};

}  // namespace

EditListItemModel::EditListItemModel(QObject* parent) : QAbstractTableModel(parent) {}

int EditListItemModel::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows, so a valid parent gets 0, as Qt expects of flat models.
    return parent.isValid() ? 0 : m_rules.RowCount();
}

int EditListItemModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rules.ColumnCount();
}

QVariant EditListItemModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return QString::fromStdString(m_rules.Text(index.row(), index.column()));
}

QVariant EditListItemModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_titles.size())
        return m_titles.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags EditListItemModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Editors open only where the rules say; the flag lets the view host them.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

void EditListItemModel::InsertColumn(int column, const QString& title)
{
    // The rules would refuse a column past the limit, so the refusal has to come before
    // beginInsertColumns announces one.
    if (m_rules.ColumnCount() >= EditListModel::kMaxColumns)
        return;
    // Clamped as in the rules, because the announced position, the title and the cells must agree.
    const int at = std::clamp(column, 0, m_rules.ColumnCount());
    beginInsertColumns({}, at, at);
    m_titles.insert(at, title);
    m_rules.InsertColumn(at);
    endInsertColumns();
}

int EditListItemModel::InsertItem(int row, const QString& text)
{
    const int at = std::clamp(row, 0, m_rules.RowCount());
    beginInsertRows({}, at, at);
    m_rules.InsertRow(at, text.toStdString());
    endInsertRows();
    return at;
}

void EditListItemModel::SetItemText(int row, int column, const QString& text)
{
    m_rules.SetText(row, column, text.toStdString());
    emit dataChanged(index(row, column), index(row, column));
}

void EditListItemModel::DeleteItem(int row)
{
    // Rows out of range are ignored by the rules, and announcing their removal would put the view
    // out of step.
    if (row < 0 || row >= m_rules.RowCount())
        return;
    beginRemoveRows({}, row, row);
    m_rules.RemoveRow(row);
    endRemoveRows();
}

void EditListItemModel::DeleteAllItems()
{
    beginResetModel();
    m_rules.Clear();
    endResetModel();
}

bool EditListItemModel::Click(int row, int column)
{
    // Foretells whether the rules' Click will turn an "<add item>" row into a data row, since Qt
    // must hear of the new row before it exists. The conditions mirror EditListModel::Click and
    // must change together with it.
    const bool grows = row >= 0 && row < m_rules.RowCount() && column >= 0 && column < m_rules.ColumnCount() &&
                       !(row == m_rules.CurrentRow() && column == m_rules.CurrentColumn()) &&
                       m_rules.ColumnEditKind(column) != EditListModel::kNotEditable &&
                       m_rules.Text(row, 0) == EditListModel::kAddItemText;
    if (grows)
        beginInsertRows({}, row + 1, row + 1);
    const bool edit = m_rules.Click(row, column);
    if (grows) {
        endInsertRows();
        // The clicked row got its new word in column 0, which the insertion notice for the row
        // below does not cover.
        emit dataChanged(index(row, 0), index(row, 0));
    }
    return edit;
}

void EditListItemModel::EndEdit(int row, const QString& text)
{
    // Read before EndEdit, which resets the current column to -1; the changed cell could not be
    // named afterwards.
    const int column = m_rules.CurrentColumn();
    if (m_rules.EndEdit(row, text.toStdString()))
        emit dataChanged(index(row, column), index(row, column));
}

void EditListItemModel::AddItem()
{
    if (m_rules.RowCount() == 0)
        return;
    // The same position that EditListModel::AddItem computes: mark 2 gives row 3, and no mark in a
    // list of five gives row 4. A change to one needs the same change in the other.
    const int at = m_rules.SelectionMark() >= 0 ? m_rules.SelectionMark() + 1 : m_rules.RowCount() - 1;
    beginInsertRows({}, at, at);
    m_rules.AddItem();
    endInsertRows();
}

void EditListItemModel::DeleteSelectedItem()
{
    // Kept from before the call, as the rules move the mark up by one while deleting.
    const int row = m_rules.SelectionMark();
    if (row < 0 || row >= m_rules.RowCount())
        return;
    beginRemoveRows({}, row, row);
    m_rules.DeleteSelectedItem();
    endRemoveRows();
}

CEditListCtrl::CEditListCtrl(QWidget* parent) : QTableView(parent), m_model(new EditListItemModel(this))
{
    setModel(m_model);
    // EditControl casts the item delegate back to this type, so no other delegate may be set on
    // the view.
    setItemDelegate(new EditListDelegate(*m_model, this));
    // Qt's own triggers are off; editors open through the edit() calls in mousePressEvent and
    // EditLabel, which leaves the decision on clicks to the rules.
    setEditTriggers(NoEditTriggers);
    setSelectionBehavior(SelectRows);
    setSelectionMode(SingleSelection);
    setShowGrid(true);
    verticalHeader()->hide();
    horizontalHeader()->setHighlightSections(false);
}

void CEditListCtrl::InsertColumn(int column, const QString& title, int width)
{
    m_model->InsertColumn(column, title);
    // The column count already includes the new column here. Asking for column 99 in a table of
    // three puts it at 3, and the clamp finds the same 3.
    setColumnWidth(std::clamp(column, 0, m_model->columnCount() - 1), width);
}

int CEditListCtrl::InsertItem(int row, const QString& text)
{
    return m_model->InsertItem(row, text);
}

void CEditListCtrl::SetItemText(int row, int column, const QString& text)
{
    m_model->SetItemText(row, column, text);
}

QString CEditListCtrl::GetItemText(int row, int column) const
{
    return QString::fromStdString(m_model->Rules().Text(row, column));
}

int CEditListCtrl::GetItemCount() const
{
    return m_model->Rules().RowCount();
}

void CEditListCtrl::DeleteItem(int row)
{
    m_model->DeleteItem(row);
}

void CEditListCtrl::DeleteAllItems()
{
    m_model->DeleteAllItems();
}

void CEditListCtrl::SetColumnEditKind(int column, int kind)
{
    m_model->Rules().SetColumnEditKind(column, kind);
}

int CEditListCtrl::GetSelectionMark() const
{
    return m_model->Rules().SelectionMark();
}

void CEditListCtrl::SetSelectionMark(int row)
{
    m_model->Rules().SetSelectionMark(row);
    // A mark outside the list is stored all the same, and the view then shows no selection.
    ShowSelectionMark();
}

bool CEditListCtrl::Modified() const
{
    return m_model->Rules().Modified();
}

void CEditListCtrl::SetModified(bool modified)
{
    m_model->Rules().SetModified(modified);
}

QString CEditListCtrl::ItemData(int row) const
{
    // RowAt throws for a row out of range, so the check comes first.
    if (row < 0 || row >= GetItemCount())
        return {};
    return QString::fromStdString(m_model->Rules().RowAt(row).itemData);
}

void CEditListCtrl::AddItem()
{
    m_model->AddItem();
    ShowSelectionMark();
}

void CEditListCtrl::DeleteSelectedItem()
{
    m_model->DeleteSelectedItem();
    ShowSelectionMark();
}

CHexItemEdit* CEditListCtrl::EditControl() const
{
    // Null before the first edit and after the editor has been destroyed.
    return static_cast<EditListDelegate*>(itemDelegate())->OpenEditor();
}

void CEditListCtrl::EditLabel(int row)
{
    int column = m_model->Rules().CurrentColumn();
    // There is no current column, as after a finished edit: the row's first cell becomes current,
    // because BeginEdit takes its text from there.
    if (column < 0) {
        column = 0;
        m_model->Rules().SetCurrentCell(row, column);
    }
    edit(m_model->index(row, column));
}

void CEditListCtrl::ShowSelectionMark()
{
    const int row = m_model->Rules().SelectionMark();
    if (row >= 0 && row < GetItemCount())
        selectRow(row);
    else
        clearSelection();
}

void CEditListCtrl::mousePressEvent(QMouseEvent* event)
{
    // The view goes first: moving its current index can commit an open editor, and EndEdit needs
    // the old current column before Click sets a new one.
    QTableView::mousePressEvent(event);
    const QModelIndex cell = indexAt(event->position().toPoint());
    if (!cell.isValid())
        return;
    // The mark follows a press on any cell, editable or not, so the next AddItem puts its row
    // below. A press outside the cells leaves the mark alone.
    m_model->Rules().SetSelectionMark(cell.row());
    // The index is made after Click, which may have inserted a row.
    if (m_model->Click(cell.row(), cell.column()))
        edit(m_model->index(cell.row(), cell.column()));
}

void CEditListCtrl::resizeEvent(QResizeEvent* event)
{
    // Taking the focus ends an edit in progress, which would otherwise sit
    // over a cell that has moved.
    if (!hasFocus())
        setFocus();
    QTableView::resizeEvent(event);
}

void CEditListCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    // An ignored event is passed on to the parent widget, which can show a menu of its own.
    event->ignore();
}

}  // namespace bhctl
