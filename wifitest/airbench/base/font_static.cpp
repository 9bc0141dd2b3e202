/*
 * Stores the look of a text line and paints it from those stored values. The getters for colour,
 * alignment and font turn the raw settings into Qt types, and paintEvent draws with exactly these,
 * so what they report is what a paint uses. setText also schedules a repaint; the colour and font
 * setters only store.
 */
#include "wifitest/airbench/base/font_static.h"

#include <QMouseEvent>
#include <QPainter>

QColor FromColorref(COLORREF colour)
{
    // Red sits in the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255.
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

CFontStatic::CFontStatic(QWidget* parent) : QWidget(parent)
{
}

void CFontStatic::SetBackColor(COLORREF colour)
{
    m_backColour = colour;
    m_fillBackground = true;
}

void CFontStatic::SetTextFont(const QString& faceName, int height, COLORREF textColour, unsigned style)
{
    m_faceName = faceName;
    m_height = height;
    m_textColour = textColour;
    SetStyleBits(style);
}

void CFontStatic::SetStyleBits(unsigned style)
{
    if (style & 0x01)
        m_bold = true;
    if (style & 0x02)
        m_italic = true;
    if (style & 0x04)
        m_underline = true;
    if (style & 0x08)
        m_strikeOut = true;
    if (style & 0x10)
        m_antialiased = true;
    // Clearing all three first keeps exactly one alignment set; with 0xA0 both bits are present
    // and centre wins.
    m_centre = m_left = m_right = false;
    if (style & 0x20)
        m_centre = true;
    else if (style & 0x80)
        m_right = true;
    else
        m_left = true;
}

void CFontStatic::setText(const QString& text)
{
    m_text = text;
    update();
}

QColor CFontStatic::TextColour() const
{
    return FromColorref(m_textColour);
}

QColor CFontStatic::BackgroundColour() const
{
    // Until SetBackColor has been called, the palette's button colour is used, so m_backColour's
    // initial 0 is not painted as black.
    return m_fillBackground ? FromColorref(m_backColour) : palette().color(QPalette::Button);
}

Qt::Alignment CFontStatic::TextAlignment() const
{
    if (m_centre)
        return Qt::AlignHCenter;
    if (m_right)
        return Qt::AlignRight;
    return Qt::AlignLeft;
}

QFont CFontStatic::PaintFont() const
{
    // Qt accepts only pixel sizes above zero, so 12 and -12 both give 12 and a height of 0 falls
    // back to 8.
    QFont font(m_faceName);
    // A positive height is the character cell height in pixels.
    font.setPixelSize(m_height > 0 ? m_height : (m_height < 0 ? -m_height : 8));
    font.setWeight(m_bold ? QFont::Black : QFont::Normal);
    font.setItalic(m_italic);
    font.setUnderline(m_underline);
    font.setStrikeOut(m_strikeOut);
    font.setStyleStrategy(m_antialiased ? QFont::PreferAntialias : QFont::PreferDefault);
    return font;
}

void CFontStatic::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The fill has to come before the text, which it would otherwise cover.
    painter.fillRect(rect(), BackgroundColour());
    painter.setPen(TextColour());
    painter.setFont(PaintFont());
    // Word wrap and no mnemonic handling: an ampersand is drawn as it is.
    painter.drawText(rect(), static_cast<int>(TextAlignment()) | Qt::AlignTop | Qt::TextWordWrap, m_text);
}

void CFontStatic::mouseReleaseEvent(QMouseEvent* event)
{
    // A release after the pointer was dragged off the control does not count as a click.
    if (rect().contains(event->position().toPoint()))
        emit clicked();
    QWidget::mouseReleaseEvent(event);
}
