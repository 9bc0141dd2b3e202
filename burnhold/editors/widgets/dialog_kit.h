#pragma once

// What every BLF editor dialog is made of: a caption, a grid of labelled
// controls named by their role and control id ("path_1049"), report lists,
// and OK and Cancel that ask the presenter first. A dialog reads its
// controls into the presenter's state before each command (Pull) and shows
// the state after it (Push); only user signals start commands.

#include "burnhold/editors/core/editor_ports.h"

#include <QDialog>
#include <QString>

#include <array>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QVBoxLayout;
class QWidget;

namespace bhctl {
class CHexItemEdit;
}

namespace bheditors {

inline QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}
inline std::string S(const QString& text)
{
    return text.toStdString();
}

// The object name of a control: its role and its control id.
QString ControlName(const char* role, int id);

// One column of a report list: its caption and width in pixels.
struct Column {
    const char* caption;
    int width;
};

class EditorDialog : public QDialog {
public:
    EditorDialog(QWidget* parent, const QString& caption);

    // The parent for a dialog opened from a running one: the modal dialog
    // on top, else `fallback`.
    static QWidget* ModalParent(QWidget* fallback);

    void reject() override;

protected:
    virtual void Pull() = 0;
    virtual void Push() = 0;

    // Runs a command between a Pull and a Push.
    void Command(const std::function<void()>& command);
    // OK asks `ok`; an Accept closes the dialog with OK. `cancel` runs
    // whenever the dialog closes otherwise.
    // Called last: the buttons go under everything else. A dialog without
    // a Cancel button passes cancelId 0.
    void SetOkCancel(std::function<OkAnswer()> ok, std::function<void()> cancel = {}, int okId = 1,
                     int cancelId = 2, const QString& okText = QStringLiteral("OK"));

    // Controls in rows of the current grid: a label in column 0 and the
    // control beside it.
    QLineEdit* AddLine(const char* role, int id, const QString& label, int maxLength = 0);
    bhctl::CHexItemEdit* AddHex(const char* role, int id, const QString& label, bool fortyBit);
    QComboBox* AddCombo(const char* role, int id, const QString& label, bool editable,
                        const std::vector<std::string>& entries);
    QCheckBox* AddCheck(const char* role, int id, const QString& text);
    QPlainTextEdit* AddText(const char* role, int id, const QString& label);
    QPushButton* AddButton(const char* role, int id, const QString& text, const std::function<void()>& command);
    // A small button to the right of the control added last (a browse
    // button beside its path).
    QPushButton* AddBeside(const char* role, int id, const QString& text, const std::function<void()>& command);
    // A report list with one-click full-row selection and grid lines.
    QTableWidget* AddReport(const char* role, int id, const std::vector<Column>& columns);
    // A row of buttons under what was added so far.
    QWidget* AddButtonRow(const std::vector<QPushButton*>& buttons);
    QPushButton* MakeButton(const char* role, int id, const QString& text, const std::function<void()>& command);
    QLabel* LabelOf(QWidget* control) const;
    // Starts a group box that takes the next controls; EndGroup goes back.
    void BeginGroup(const QString& title);
    void EndGroup();

    // Combo boxes: the entry at `index`, or none and `text` for -1.
    static void ShowChoice(QComboBox& combo, int index, const std::string& text = {});
    // The entry shown; -1 when the text shown is not the selected entry.
    static int ChosenIndex(const QComboBox& combo);
    static void SetEntries(QComboBox& combo, const std::vector<std::string>& entries);

    template <size_t N>
    static void FillReport(QTableWidget& table, const std::vector<std::array<std::string, N>>& rows, int selected);
    static int SelectedRow(const QTableWidget& table);

    QVBoxLayout* m_outer;
    QGridLayout* m_grid;

private:
    void Place(QWidget* control, const QString& label);
    QGridLayout* m_mainGrid;
    QGroupBox* m_group = nullptr;
    std::function<OkAnswer()> m_ok;
    std::function<void()> m_cancel;
};

void FillReportRows(QTableWidget& table, const std::vector<std::vector<std::string>>& rows, int selected);

template <size_t N>
void EditorDialog::FillReport(QTableWidget& table, const std::vector<std::array<std::string, N>>& rows, int selected)
{
    std::vector<std::vector<std::string>> plain;
    plain.reserve(rows.size());
    for (const auto& row : rows)
        plain.emplace_back(row.begin(), row.end());
    FillReportRows(table, plain, selected);
}

// ---- Showing values and running dialogs ------------------------------------------
// Texts are set only when they differ, so a caret in a field being typed
// into stays where it is; nothing here starts a command.
void ShowLineText(QLineEdit& edit, const std::string& text);
void ShowChecked(QCheckBox& box, bool checked);

// Runs `Dialog` modally over `presenter` after the presenter's Init.
template <class Dialog, class Presenter>
DialogResult RunDialog(QWidget* parent, Presenter& presenter)
{
    presenter.Init();
    Dialog dialog(EditorDialog::ModalParent(parent), presenter);
    return dialog.exec() == QDialog::Accepted ? DialogResult::Ok : DialogResult::Cancel;
}

}  // namespace bheditors
