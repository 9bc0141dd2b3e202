// A static text that paints its own text with a font, colours and alignment
// chosen by the program: the large status lines of the pages.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <cstdint>

// A Windows colour value: 0x00BBGGRR.
using COLORREF = uint32_t;

class CFontStatic : public QWidget {
    Q_OBJECT
public:
    explicit CFontStatic(QWidget* parent = nullptr);

    void SetBackColor(COLORREF colour);
    void SetTextFont(const QString& faceName, int height, COLORREF textColour, unsigned style);
    // Each set bit switches its attribute on (0x01 bold, 0x02 italic,
    // 0x04 underline, 0x08 strike-out, 0x10 antialiased); a clear bit leaves
    // it. Alignment is chosen anew every time: 0x20 centre, else 0x80 right,
    // else left.
    void SetStyleBits(unsigned style);

    void setText(const QString& text);
    QString text() const { return m_text; }

    bool IsBold() const { return m_bold; }
    bool IsItalic() const { return m_italic; }
    bool IsUnderline() const { return m_underline; }
    bool IsStrikeOut() const { return m_strikeOut; }
    bool IsAntialiased() const { return m_antialiased; }
    bool FillsBackground() const { return m_fillBackground; }
    const QString& FaceName() const { return m_faceName; }
    int FontHeight() const { return m_height; }
    QColor TextColour() const;
    QColor BackgroundColour() const;
    // The alignment the text is drawn with (left, centre or right).
    Qt::Alignment TextAlignment() const;
    // The font a paint uses.
    QFont PaintFont() const;

signals:
    // The control reports clicks to its page.
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_bold = false;
    bool m_italic = false;
    bool m_underline = false;
    bool m_strikeOut = false;
    bool m_antialiased = false;
    bool m_fillBackground = false;
    bool m_centre = false;
    bool m_left = true;
    bool m_right = false;
    QString m_faceName = QStringLiteral("MS Sans Serif");
    COLORREF m_textColour = 0;
    COLORREF m_backColour = 0;
    int m_height = 8;
    QString m_text;
};

QColor FromColorref(COLORREF colour);
