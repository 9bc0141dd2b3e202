/*
 * Types, deletes, cuts and pastes in real line edits and checks the text that remains. In hex mode
 * a field keeps its "0x" prefix and takes hex digits up to a limit, eight in CHexItemEdit and ten
 * in CHexItemEdit10. The tests turn hex mode on before they set a text, since a new field is in
 * plain mode and takes any text. Paste goes through the application's clipboard, which is filled
 * anew before each paste.
 */
#include "burnhold/controls/widgets/hex_item_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace bhctl;

// A `typed` of 0 sends `key` itself, for keys without a character such as Backspace. Otherwise the
// character is typed, and `key` serves just to label a failure.
struct KeyCase {
    const char* start;
    Qt::Key key;
    char typed;
    const char* result;
};

// Keys typed into a hex field with the cursor at the end.
TEST(HexItemEdit, TypedKeys)
{
    const KeyCase cases[] = {
        {"0x", Qt::Key_Backspace, 0, "0x"},
        {"0x1", Qt::Key_Backspace, 0, "0x"},
        {"0x12345678", Qt::Key_9, '9', "0x12345678"},
        {"0x12345678", Qt::Key_Backspace, 0, "0x1234567"},
        {"0x", Qt::Key_G, 'g', "0x"},
        {"0x1", Qt::Key_G, 'G', "0x1"},
        {"0x", Qt::Key_A, 'a', "0xa"},
        {"0x", Qt::Key_Space, ' ', "0x"},
    };
    for (const KeyCase& c : cases) {
        // A new field for each case, so no text or cursor position carries over.
        CHexItemEdit edit;
        edit.SetHexMode(true);
        edit.setText(QString::fromLatin1(c.start));
        edit.end(false);
        if (c.typed != 0)
            QTest::keyClicks(&edit, QString(QChar(c.typed)));
        else
            QTest::keyClick(&edit, c.key);
        EXPECT_EQ(edit.text().toStdString(), c.result) << c.start << " + key " << c.key;
    }
}

TEST(HexItemEdit, PrefixSurvivesClearingDeleteAndCut)
{
    CHexItemEdit edit;
    edit.SetHexMode(true);
    // Clearing the field brings back the bare prefix instead of an empty text.
    edit.setText(QString());
    EXPECT_EQ(edit.text(), QStringLiteral("0x"));
    edit.setText(QStringLiteral("0x12"));
    edit.home(false);
    QTest::keyClick(&edit, Qt::Key_Delete);  // the 0 of the prefix
    EXPECT_EQ(edit.text(), QStringLiteral("0x12"));
    edit.selectAll();
    // The selection includes the prefix, so the cut is refused as a whole and the digits stay as
    // well.
    QTest::keyClick(&edit, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(edit.text(), QStringLiteral("0x12"));
    edit.end(false);
    // The z is dropped and the 3 appended, which turns 0x12 into 0x123.
    QTest::keyClicks(&edit, QStringLiteral("z3"));
    EXPECT_EQ(edit.text(), QStringLiteral("0x123"));
}

TEST(HexItemEdit, PastedTextMustBeAWholeNumberThatFits)
{
    CHexItemEdit edit;
    edit.SetHexMode(true);
    edit.setText(QStringLiteral("0x"));
    edit.end(false);
    // The blank and the line end are trimmed and the pasted prefix is not doubled; the letters
    // keep their case.
    QApplication::clipboard()->setText(QStringLiteral(" 0xDEADbeef\n"));
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit.text(), QStringLiteral("0xDEADbeef"));
    QApplication::clipboard()->setText(QStringLiteral("1"));  // a ninth digit
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit.text(), QStringLiteral("0xDEADbeef"));
    edit.setText(QStringLiteral("0x"));
    // Refused whole: the valid 12 at the front is not taken either.
    QApplication::clipboard()->setText(QStringLiteral("12zz"));
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit.text(), QStringLiteral("0x"));
    // Dropped or middle-click text goes through the same guard.
    edit.insert(QStringLiteral("q"));
    EXPECT_EQ(edit.text(), QStringLiteral("0x"));
}

TEST(HexItemEdit, FortyBitFieldTakesTenDigitsAndPlainModeAnything)
{
    CHexItemEdit10 wide;
    wide.SetHexMode(true);
    wide.setText(QStringLiteral("0x"));
    wide.end(false);
    // Twelve digits are typed; 1 to 9 and A fill the ten places, and B and C are refused.
    QTest::keyClicks(&wide, QStringLiteral("123456789ABC"));
    EXPECT_EQ(wide.text(), QStringLiteral("0x123456789A"));

    CHexItemEdit plain;
    QTest::keyClicks(&plain, QStringLiteral("any text"));
    EXPECT_EQ(plain.text(), QStringLiteral("any text"));
    plain.setText(QString());
    EXPECT_EQ(plain.text(), QString());
}

}  // namespace
