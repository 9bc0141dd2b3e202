/*
 * Builds the parts of a modal Qt editor dialog and moves values between its controls and plain
 * strings. The builders append rows to the grid that m_grid points at, so the order of calls is
 * the layout from top to bottom, and a group box works by swapping that pointer. A click on a
 * command button runs Pull, the presenter and Push in that order, and OK closes the dialog only if
 * the presenter accepts. The functions that show values block the control's signals while they
 * write, so a Push does not start another command.
 */
#include "burnhold/editors/widgets/dialog_kit.h"

#include "burnhold/controls/widgets/hex_item_edit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

namespace bheditors {

// LabelOf and lookups by findChild depend on these names, so a role and id pair must be unique
// within one dialog.
QString ControlName(const char* role, int id)
{
    return QStringLiteral("%1_%2").arg(QLatin1String(role)).arg(id);
}

EditorDialog::EditorDialog(QWidget* parent, const QString& caption) : QDialog(parent)
{
    setWindowTitle(caption);
    setModal(true);
    // Made with the dialog as parent, this layout becomes the dialog's own. The main grid is its
    // first item, so groups and buttons added later appear below it.
    m_outer = new QVBoxLayout(this);
    m_mainGrid = new QGridLayout;
    m_grid = m_mainGrid;
    m_outer->addLayout(m_mainGrid);
}

QWidget* EditorDialog::ModalParent(QWidget* fallback)
{
    QWidget* top = QApplication::activeModalWidget();
    return top != nullptr ? top : fallback;
}

// QDialog also comes here for the Escape key and the window's close button, so the cancel callback
// covers those as well as the Cancel button. accept() does not pass through it.
void EditorDialog::reject()
{
    if (m_cancel)
        m_cancel();
    QDialog::reject();
}

void EditorDialog::Command(const std::function<void()>& command)
{
    Pull();
    command();
    Push();
}

void EditorDialog::SetOkCancel(std::function<OkAnswer()> ok, std::function<void()> cancel, int okId, int cancelId,
                               const QString& okText)
{
    // Kept as members because the click handler runs long after this call has returned.
    m_ok = std::move(ok);
    m_cancel = std::move(cancel);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* okButton = new QPushButton(okText, this);
    okButton->setObjectName(ControlName("ok", okId));
    okButton->setDefault(true);
    connect(okButton, &QPushButton::clicked, this, [this] {
        // The presenter must judge what is on screen now, so the controls are read first. Push
        // runs even when the answer refuses, so the dialog that stays open shows what the
        // presenter left in its state.
        Pull();
        const OkAnswer answer = m_ok ? m_ok() : OkAnswer::Accept;
        Push();
        if (answer == OkAnswer::Accept)
            accept();
    });
    row->addWidget(okButton);
    if (cancelId != 0) {
        auto* cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
        cancelButton->setObjectName(ControlName("cancel", cancelId));
        connect(cancelButton, &QPushButton::clicked, this, &EditorDialog::reject);
        row->addWidget(cancelButton);
    }
    m_outer->addLayout(row);
}

void EditorDialog::Place(QWidget* control, const QString& label)
{
    // An empty QGridLayout already reports one row, so the first control lands in row 1 and the
    // next in row 2. The unused row 0 holds no widget.
    const int row = m_grid->rowCount();
    if (!label.isEmpty()) {
        auto* text = new QLabel(label, this);
        text->setBuddy(control);
        // The label's name derives from the control's, so the builder must name the control before
        // placing it, or LabelOf cannot find the label.
        text->setObjectName(control->objectName() + QStringLiteral("_label"));
        m_grid->addWidget(text, row, 0);
        m_grid->addWidget(control, row, 1);
    } else {
        m_grid->addWidget(control, row, 0, 1, 2);
    }
}

// Gives null for a control that was placed without a label.
QLabel* EditorDialog::LabelOf(QWidget* control) const
{
    return findChild<QLabel*>(control->objectName() + QStringLiteral("_label"));
}

QLineEdit* EditorDialog::AddLine(const char* role, int id, const QString& label, int maxLength)
{
    auto* edit = new QLineEdit(this);
    edit->setObjectName(ControlName(role, id));
    if (maxLength > 0)
        edit->setMaxLength(maxLength);
    Place(edit, label);
    return edit;
}

bhctl::CHexItemEdit* EditorDialog::AddHex(const char* role, int id, const QString& label, bool fortyBit)
{
    // Both classes come back through the same base pointer, so callers treat the wide and the
    // ordinary field alike.
    bhctl::CHexItemEdit* edit = fortyBit ? new bhctl::CHexItemEdit10(this) : new bhctl::CHexItemEdit(this);
    edit->setObjectName(ControlName(role, id));
    edit->SetHexMode(true);
    Place(edit, label);
    return edit;
}

QComboBox* EditorDialog::AddCombo(const char* role, int id, const QString& label, bool editable,
                                  const std::vector<std::string>& entries)
{
    auto* combo = new QComboBox(this);
    combo->setObjectName(ControlName(role, id));
    combo->setEditable(editable);
    // Otherwise Enter in an editable combo would append the typed text as a new entry, and the
    // list would no longer match the table it was filled from.
    combo->setInsertPolicy(QComboBox::NoInsert);
    SetEntries(*combo, entries);
    Place(combo, label);
    return combo;
}

QCheckBox* EditorDialog::AddCheck(const char* role, int id, const QString& text)
{
    auto* box = new QCheckBox(text, this);
    box->setObjectName(ControlName(role, id));
    Place(box, {});
    return box;
}

QPlainTextEdit* EditorDialog::AddText(const char* role, int id, const QString& label)
{
    auto* edit = new QPlainTextEdit(this);
    edit->setObjectName(ControlName(role, id));
    edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 3 + 12);
    Place(edit, label);
    return edit;
}

QPushButton* EditorDialog::MakeButton(const char* role, int id, const QString& text,
                                      const std::function<void()>& command)
{
    auto* button = new QPushButton(text, this);
    button->setObjectName(ControlName(role, id));
    // Buttons in a QDialog are auto-default unless told otherwise, and a focused one would then
    // take the Enter key from OK.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this, command] { Command(command); });
    return button;
}

QPushButton* EditorDialog::AddButton(const char* role, int id, const QString& text,
                                     const std::function<void()>& command)
{
    QPushButton* button = MakeButton(role, id, text, command);
    Place(button, {});
    return button;
}

QPushButton* EditorDialog::AddBeside(const char* role, int id, const QString& text,
                                     const std::function<void()>& command)
{
    QPushButton* button = MakeButton(role, id, text, command);
    // The last used row is rowCount() - 1: after one control in a fresh grid the count is 2, so
    // the button goes to row 1, column 2. Call this right after adding the control it belongs to.
    m_grid->addWidget(button, std::max(0, m_grid->rowCount() - 1), 2, Qt::AlignTop);
    return button;
}

// The buttons come from MakeButton with the dialog as parent; adding them to this layout moves
// them under the holder. findChild searches the whole tree, so their names still work.
QWidget* EditorDialog::AddButtonRow(const std::vector<QPushButton*>& buttons)
{
    auto* holder = new QWidget(this);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    for (QPushButton* button : buttons)
        row->addWidget(button);
    row->addStretch(1);
    Place(holder, {});
    return holder;
}

QTableWidget* EditorDialog::AddReport(const char* role, int id, const std::vector<Column>& columns)
{
    auto* table = new QTableWidget(0, static_cast<int>(columns.size()), this);
    table->setObjectName(ControlName(role, id));
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setShowGrid(true);
    table->verticalHeader()->hide();
    // Dragging a header changes only the visual order. Cells are filled by logical column, so the
    // rows still match their captions.
    table->horizontalHeader()->setSectionsMovable(true);
    table->horizontalHeader()->setStretchLastSection(true);
    int width = 0;
    for (size_t c = 0; c < columns.size(); ++c) {
        table->setHorizontalHeaderItem(static_cast<int>(c), new QTableWidgetItem(QLatin1String(columns[c].caption)));
        table->setColumnWidth(static_cast<int>(c), columns[c].width);
        width += columns[c].width;
    }
    // Column widths plus 24 pixels, capped at 900: the upload list's columns add up to 885, which
    // gives 909 and so 900.
    table->setMinimumWidth(std::min(width + 24, 900));
    Place(table, {});
    return table;
}

void EditorDialog::BeginGroup(const QString& title)
{
    m_group = new QGroupBox(title, this);
    m_grid = new QGridLayout(m_group);
    m_outer->addWidget(m_group);
}

// Continues in a new grid below the group. The main grid sits above the group in m_outer, so
// controls added there would appear before it.
void EditorDialog::EndGroup()
{
    m_group = nullptr;
    m_grid = new QGridLayout;
    m_outer->addLayout(m_grid);
}

// Clearing drops the selection, and the first entry added to an empty combo becomes current, so
// ShowChoice must follow wherever the selection matters.
void EditorDialog::SetEntries(QComboBox& combo, const std::vector<std::string>& entries)
{
    const QSignalBlocker block(combo);
    combo.clear();
    for (const std::string& entry : entries)
        combo.addItem(Q(entry));
}

void EditorDialog::ShowChoice(QComboBox& combo, int index, const std::string& text)
{
    const QSignalBlocker block(combo);
    if (index >= 0 && index < combo.count()) {
        combo.setCurrentIndex(index);
        return;
    }
    // Clearing the index also empties the edit text, so the free text has to be set afterwards. A
    // combo that is not editable just shows nothing.
    combo.setCurrentIndex(-1);
    if (combo.isEditable())
        combo.setEditText(Q(text));
}

// Typing into an editable combo leaves currentIndex on the earlier entry. With entry 2 selected
// and other text typed over it, the texts differ and the result is -1 instead of a stale 2.
int EditorDialog::ChosenIndex(const QComboBox& combo)
{
    const int index = combo.currentIndex();
    if (index < 0 || combo.itemText(index) != combo.currentText())
        return -1;
    return index;
}

void FillReportRows(QTableWidget& table, const std::vector<std::vector<std::string>>& rows, int selected)
{
    const QSignalBlocker block(table);
    table.setRowCount(static_cast<int>(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r) {
        // Cells beyond the table's columns are dropped.
        for (size_t c = 0; c < rows[r].size() && static_cast<int>(c) < table.columnCount(); ++c) {
            auto* item = new QTableWidgetItem(Q(rows[r][c]));
            table.setItem(static_cast<int>(r), static_cast<int>(c), item);
        }
    }
    table.clearSelection();
    // A selected row past the end, say 3 when three rows remain, selects nothing, and SelectedRow
    // then reports -1.
    if (selected >= 0 && selected < table.rowCount())
        table.selectRow(selected);
    else
        table.setCurrentCell(-1, -1);
}

int EditorDialog::SelectedRow(const QTableWidget& table)
{
    // The list allows a single selection, so there is at most one row. AddReport leaves sorting
    // off, so the row number is also the index into the rows that were filled in.
    const auto rows = table.selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

// ---- Showing values -------------------------------------------------------------------

void ShowLineText(QLineEdit& edit, const std::string& text)
{
    const QString wanted = Q(text);
    if (edit.text() != wanted) {
        const QSignalBlocker block(edit);
        edit.setText(wanted);
    }
}

void ShowChecked(QCheckBox& box, bool checked)
{
    const QSignalBlocker block(box);
    box.setChecked(checked);
}

}  // namespace bheditors
