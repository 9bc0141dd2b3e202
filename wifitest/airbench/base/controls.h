// A dialog's controls as data (id, kind, text, group) and the widgets made
// from them, registered by dialog id so handlers and tests address a
// control by the id of its table.
#pragma once

#include <QString>
#include <QWidget>

#include <map>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QLineEdit;
class QAbstractButton;
class QGroupBox;

enum class ControlKind {
    Button,
    Check,
    Radio,
    Combo,
    Edit,
    ReadOnlyEdit,
    Label,
    GroupBox,    // a group box whose title the program sets
    IpAddress,   // four dotted fields
    FontStatic,  // a CFontStatic status line
    TextBox,     // read-only text of several lines
};

struct ControlSpec {
    int id;
    ControlKind kind;
    const char* text;   // caption, or the label shown beside a combo or edit
    const char* group;  // the group box the control sits in on the page
    bool hidden = false;
};

// One entry of a list control: the text shown and its item data.
struct ComboRow {
    std::string text;
    int data;
};

class ControlRegistry {
public:
    void Add(int id, QWidget* widget) { m_controls[id] = widget; }
    QWidget* control(int id) const;  // null for an unknown id
    QComboBox* combo(int id) const;
    QLineEdit* edit(int id) const;
    QAbstractButton* button(int id) const;
    bool Has(int id) const { return m_controls.count(id) != 0; }
    void Enable(int id, bool enabled) const;
    const std::map<int, QWidget*>& All() const { return m_controls; }

private:
    std::map<int, QWidget*> m_controls;
};

// Empties the combo and adds the rows with their item data.
void FillCombo(QComboBox* combo, const std::vector<ComboRow>& rows);
// The item data of the selection; -1 when nothing is selected.
int ItemDataOrErr(const QComboBox* combo);
// Selects entry `index`; an index outside the list selects nothing.
void SetSelection(QComboBox* combo, int index);
// Rows "first".."last" with their numbers as item data.
std::vector<ComboRow> NumberRows(int first, int last);
