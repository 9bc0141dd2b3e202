// The status-line control: its style bits, its colours and how it draws its
// text (checked on the pixels it paints).
#include "wifitest/airbench/base/font_static.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "support/qt/screenshot.h"

namespace font_static_test {

// Columns and rows that hold a pixel other than the background's.
struct Ink {
    // Edges are inclusive pixel indexes and -1 means no ink was found, so left 3 and right 10 give
    // a width of 8, while a blank image gives 0 instead of 1.
    int left = -1, right = -1, top = -1, bottom = -1;
    int Width() const { return left < 0 ? 0 : right - left + 1; }
    int Height() const { return top < 0 ? 0 : bottom - top + 1; }
};

// Paints the control into an image and takes the bottom right pixel as the background, so the text
// must leave that corner free or the result is inverted.
Ink InkOf(CFontStatic& w)
{
    const QImage img = w.grab().toImage();
    const QRgb bg = img.pixel(img.width() - 1, img.height() - 1);
    Ink ink;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != bg) {
                // The scan goes row by row, so the columns need a minimum and a maximum, while the
                // first row with ink is the top and the latest one the bottom.
                if (ink.left < 0 || x < ink.left)
                    ink.left = x;
                if (x > ink.right)
                    ink.right = x;
                if (ink.top < 0)
                    ink.top = y;
                ink.bottom = y;
            }
    return ink;
}

TEST(FontStatic, FreshControlDefaults)
{
    CFontStatic w;
    w.resize(120, 30);
    EXPECT_EQ(w.FaceName(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(w.FontHeight(), 8);
    EXPECT_FALSE(w.IsBold());
    EXPECT_FALSE(w.IsItalic());
    EXPECT_EQ(w.TextAlignment(), Qt::AlignLeft);
    EXPECT_EQ(w.TextColour(), QColor(Qt::black));
    EXPECT_FALSE(w.FillsBackground());
    const QImage img = w.grab().toImage();
    // With no text and no fill of its own, the control shows the palette's button colour.
    EXPECT_EQ(QColor(img.pixel(5, 5)), w.palette().color(QPalette::Button));
    // The font of a paint: pixel height 8, normal weight.
    EXPECT_EQ(w.PaintFont().pixelSize(), 8);
    EXPECT_EQ(w.PaintFont().weight(), QFont::Normal);
}

TEST(FontStatic, StyleBitsOnlySwitchOnButAlignmentIsChosenAnew)
{
    CFontStatic w;
    // 0x23 is 0x20 for centre plus the two low bits, which switch on bold and italic.
    w.SetTextFont(QStringLiteral("Arial"), 20, 0x0000FF, 0x23);
    EXPECT_TRUE(w.IsBold());
    EXPECT_TRUE(w.IsItalic());
    EXPECT_FALSE(w.IsUnderline());
    EXPECT_EQ(w.TextAlignment(), Qt::AlignHCenter);
    EXPECT_EQ(w.TextColour(), QColor(255, 0, 0));  // 0x0000FF is red
    // Bold paints with the heaviest weight, not with QFont::Bold.
    EXPECT_EQ(w.PaintFont().weight(), QFont::Black);
    // Zero bits leave bold and italic on, but the alignment falls back to left.
    w.SetTextFont(QStringLiteral("Arial"), 20, 0, 0);
    EXPECT_TRUE(w.IsBold());
    EXPECT_TRUE(w.IsItalic());
    EXPECT_EQ(w.TextAlignment(), Qt::AlignLeft);
    w.SetStyleBits(0x80 | 0x04 | 0x08 | 0x10);
    EXPECT_EQ(w.TextAlignment(), Qt::AlignRight);
    EXPECT_TRUE(w.IsUnderline());
    EXPECT_TRUE(w.IsStrikeOut());
    EXPECT_TRUE(w.IsAntialiased());
    w.SetStyleBits(0x20 | 0x80);  // centre wins over right
    EXPECT_EQ(w.TextAlignment(), Qt::AlignHCenter);
}

TEST(FontStatic, BlackBackgroundForColourZero)
{
    CFontStatic w;
    w.resize(60, 20);
    // Zero is a real colour here: setting it turns filling on, which a fresh control has off.
    w.SetBackColor(0);
    EXPECT_TRUE(w.FillsBackground());
    EXPECT_EQ(QColor(w.grab().toImage().pixel(30, 10)), QColor(Qt::black));
}

TEST(FontStatic, AmpersandDrawnLiterallyAndLongTextWraps)
{
    CFontStatic w;
    w.resize(300, 60);
    w.SetTextFont(QStringLiteral("Arial"), 20, 0, 0);
    w.setText(QStringLiteral("&"));
    const int one = InkOf(w).Width();
    w.setText(QStringLiteral("&&"));
    const int two = InkOf(w).Width();
    // Without ink from the single ampersand the comparison below would pass for any visible text.
    ASSERT_GT(one, 0);
    // Two ampersands are drawn, not one mnemonic escape.
    EXPECT_GT(two, one * 3 / 2);

    w.setText(QStringLiteral("A"));
    // This is the inked height of one capital, so text on a single line stays well below twice
    // that.
    const int lineHeight = InkOf(w).Height();
    w.resize(90, 200);
    w.setText(QStringLiteral("alpha beta gamma delta"));
    EXPECT_GT(InkOf(w).Height(), 2 * lineHeight);
    EXPECT_LE(InkOf(w).right, 90);
}

TEST(FontStatic, ReportsClicks)
{
    CFontStatic w;
    w.resize(80, 20);
    w.show();
    // The spy counts only signals sent after it is attached, so it comes before the click.
    QSignalSpy clicked(&w, &CFontStatic::clicked);
    QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(clicked.count(), 1);
}

}  // namespace font_static_test
