/*
 * Finds widgets by dialog id and fills or reads combo boxes. The typed lookups go through
 * control() and cast its result, so an unknown id and a widget of another kind both come back as
 * null.
 */
#include "wifitest/airbench/base/controls.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

QWidget* ControlRegistry::control(int id) const
{
    const auto c = m_controls.find(id);
    return c == m_controls.end() ? nullptr : c->second;
}

QComboBox* ControlRegistry::combo(int id) const
{
    return qobject_cast<QComboBox*>(control(id));
}

QLineEdit* ControlRegistry::edit(int id) const
{
    return qobject_cast<QLineEdit*>(control(id));
}

QAbstractButton* ControlRegistry::button(int id) const
{
    return qobject_cast<QAbstractButton*>(control(id));
}

void ControlRegistry::Enable(int id, bool enabled) const
{
    if (QWidget* w = control(id))
        w->setEnabled(enabled);
}

void FillCombo(QComboBox* combo, const std::vector<ComboRow>& rows)
{
    combo->clear();
    for (const ComboRow& row : rows)
        combo->addItem(QString::fromStdString(row.text), row.data);
}

int ItemDataOrErr(const QComboBox* combo)
{
    // Without this test an empty selection would convert to 0 and look like a row whose data is 0.
    if (combo == nullptr || combo->currentIndex() < 0)
        return -1;
    return combo->currentData().toInt();
}

void SetSelection(QComboBox* combo, int index)
{
    if (combo == nullptr)
        return;
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

std::vector<ComboRow> NumberRows(int first, int last)
{
    std::vector<ComboRow> rows;
    // Both ends are included: 1 and 3 give three rows, while first above last gives none.
    for (int i = first; i <= last; ++i)
        rows.push_back({std::to_string(i), i});
    return rows;
}
