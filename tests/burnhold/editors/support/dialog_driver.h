// Driving the editor dialogs offscreen as a user would: act on the modal
// dialog once it is up, find controls by role and id, click, type, choose
// list entries and rows.
#pragma once

#include "burnhold/editors/widgets/dialog_kit.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace bhtest::driver {

// Runs `act` on the modal dialog once it is up; a dialog opened from
// within `act` takes the next one queued there.
inline void WhenShown(std::function<void(QDialog&)> act)
{
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            ADD_FAILURE() << "no dialog is up";
            return;
        }
        act(*dialog);
    });
}

template <class Widget>
Widget* Get(QDialog& dialog, const char* role, int id)
{
    auto* widget = dialog.findChild<Widget*>(bheditors::ControlName(role, id));
    if (widget == nullptr)
        ADD_FAILURE() << "no control " << role << "_" << id << " in " << dialog.windowTitle().toStdString();
    return widget;
}

inline void Click(QDialog& dialog, const char* role, int id)
{
    if (auto* button = Get<QPushButton>(dialog, role, id)) {
        EXPECT_TRUE(button->isEnabled()) << role;
        QTest::mouseClick(button, Qt::LeftButton);
    }
}

// Replaces what a field holds by typed keys: Backspace from the end, then
// the text. A hexadecimal field keeps its "0x" and takes the digits.
inline void Type(QLineEdit* edit, const QString& text)
{
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_End);
    for (qsizetype i = edit->text().size(); i > 0; --i)
        QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

inline void SelectRow(QTableWidget* table, int row)
{
    ASSERT_NE(table, nullptr);
    ASSERT_LT(row, table->rowCount());
    const QRect cell = table->visualRect(table->model()->index(row, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
}

// A user's choice of a list entry.
inline void Choose(QComboBox* combo, const QString& entry)
{
    ASSERT_NE(combo, nullptr);
    const int index = combo->findText(entry);
    ASSERT_GE(index, 0) << entry.toStdString();
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

inline QString Cell(QDialog& dialog, const char* role, int id, int row, int column)
{
    auto* table = Get<QTableWidget>(dialog, role, id);
    if (table == nullptr || table->item(row, column) == nullptr)
        return {};
    return table->item(row, column)->text();
}

// The text with the first `from` (which must be there) replaced by `to`.
inline std::string Edited(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace bhtest::driver
