/*
 * Paints three icons at run time from vector shapes. Each public function hands a shape callback
 * and two colours to Drawn, which runs the callback once per size and state and gathers the
 * pixmaps in one QIcon. QPixmap needs a QGuiApplication, so these must be called after it exists.
 */
#include "burnhold/widgets/program_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace {

// An icon drawn in its colours at the usual sizes, with a grey disabled
// form of the same shape.
QIcon Drawn(const std::function<void(QPainter&, const QColor& fill, const QColor& edge, int size)>& draw,
            const QColor& fill, const QColor& edge)
{
    QIcon icon;
    for (int size : {16, 24, 32, 48}) {
        for (const bool enabled : {true, false}) {
            QPixmap pixmap(size, size);
            // A new QPixmap holds undefined pixels, so it is cleared before the shape is drawn.
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            draw(painter, enabled ? fill : QColor(0xB4, 0xB4, 0xB4), enabled ? edge : QColor(0x80, 0x80, 0x80),
                 size);
            // Painting must be finished before the icon takes its copy of the pixmap.
            painter.end();
            icon.addPixmap(pixmap, enabled ? QIcon::Normal : QIcon::Disabled);
        }
    }
    return icon;
}

}  // namespace

namespace programicons {

QIcon ProgramIcon()
{
    // A chip with an arrow into it: an image written into flash.
    return Drawn(
        [](QPainter& p, const QColor& fill, const QColor& edge, int size) {
            // Shapes are laid out on a 16-unit grid: at size 24, s is 1.5, so the one-unit pen is
            // 1.5 pixels wide.
            const qreal s = size / 16.0;
            p.setPen(QPen(edge, s));
            for (int i = 0; i < 3; ++i) {
                p.drawLine(QPointF((5 + 3 * i) * s, 1 * s), QPointF((5 + 3 * i) * s, 3 * s));
                p.drawLine(QPointF((5 + 3 * i) * s, 13 * s), QPointF((5 + 3 * i) * s, 15 * s));
            }
            // This blue is fixed here, not passed in, so both forms share it.
            p.setBrush(QColor(0x2B, 0x58, 0xB8));
            p.drawRoundedRect(QRectF(2.5 * s, 3 * s, 11 * s, 10 * s), 1.5 * s, 1.5 * s);
            QPainterPath arrow;
            arrow.moveTo(8 * s, 4.5 * s);
            arrow.lineTo(12 * s, 8 * s);
            arrow.lineTo(9.5 * s, 8 * s);
            arrow.lineTo(9.5 * s, 11.5 * s);
            arrow.lineTo(6.5 * s, 11.5 * s);
            arrow.lineTo(6.5 * s, 8 * s);
            arrow.lineTo(4 * s, 8 * s);
            arrow.closeSubpath();
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.save();
            // The path points up; moving to the far corner and turning 180 degrees maps (x, y) to
            // (16 - x, 16 - y), so the tip at (8, 4.5) lands at (8, 11.5), pointing down.
            p.translate(16 * s, 16 * s);
            p.rotate(180);
            p.drawPath(arrow);
            p.restore();
        },
        QColor(0xF2, 0xC1, 0x2E), QColor(0x1C, 0x2F, 0x5A));
}

QIcon StartIcon()
{
    return Drawn(
        [](QPainter& p, const QColor& fill, const QColor& edge, int size) {
            const qreal s = size / 16.0;
            QPainterPath play;
            play.moveTo(3.5 * s, 2 * s);
            play.lineTo(13.5 * s, 8 * s);
            play.lineTo(3.5 * s, 14 * s);
            play.closeSubpath();
            p.setPen(QPen(edge, s));
            p.setBrush(fill);
            p.drawPath(play);
        },
        QColor(0x2E, 0xA0, 0x43), QColor(0x14, 0x5A, 0x22));
}

QIcon StopIcon()
{
    return Drawn(
        [](QPainter& p, const QColor& fill, const QColor& edge, int size) {
            const qreal s = size / 16.0;
            p.setPen(QPen(edge, s));
            p.setBrush(fill);
            // The pen straddles the edge, so the outline spans 2 to 14 units.
            p.drawRoundedRect(QRectF(2.5 * s, 2.5 * s, 11 * s, 11 * s), 1.5 * s, 1.5 * s);
        },
        QColor(0xD6, 0x3A, 0x2F), QColor(0x7A, 0x16, 0x10));
}

}  // namespace programicons
