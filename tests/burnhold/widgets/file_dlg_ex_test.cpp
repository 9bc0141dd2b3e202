/*
 * Checks the save dialog's fixed settings and its line-break combo box, then accepts the dialog
 * with the combo untouched and afterwards moves the choice both ways. The reported text stays
 * empty until the choice changes, and an empty text counts as not UNIX.
 */
#include "burnhold/widgets/file_dlg_ex.h"

#include "burnhold/core/ports.h"
#include "support/test_support.h"

#include <QApplication>
#include <QComboBox>

#include <gtest/gtest.h>

namespace {

TEST(FileDlgEx, OpensWithDosLineBreaksAndReportsAChangedChoice)
{
    it::TempDir dir;
    CFileDlgEx dialog(QString::fromStdString(dir / "Board.blf"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Advanced Save As Dialog"));
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog.defaultSuffix(), QStringLiteral("Blf"));
    EXPECT_EQ(dialog.nameFilters(), QStringList{QStringLiteral("Blf Files (*.blf)")});
    QComboBox* combo = dialog.LineBreakCombo();
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Dos LineBreak(CR/LF)"));
    EXPECT_TRUE(combo->itemText(1).contains(QStringLiteral("UNIX")));

    // OK without touching the choice: CR/LF.
    dialog.open();
    QApplication::processEvents();
    // QFileDialog's own accept() is protected, so the virtual call goes through QDialog, where it
    // is public.
    static_cast<QDialog&>(dialog).accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.selectedFiles().value(0).toStdString(), dir / "Board.blf");
    EXPECT_TRUE(dialog.LineBreakText().isEmpty());
    EXPECT_FALSE(IsUnixLineBreakChoice(dialog.LineBreakText().toStdString()));

    // Going back to index 0 reports the Dos text, not the empty one.
    combo->setCurrentIndex(1);
    EXPECT_TRUE(IsUnixLineBreakChoice(dialog.LineBreakText().toStdString()));
    combo->setCurrentIndex(0);
    EXPECT_EQ(dialog.LineBreakText(), QStringLiteral("Dos LineBreak(CR/LF)"));
}

}  // namespace
