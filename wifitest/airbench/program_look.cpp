/*
 * Draws the program's icon with QPainter at three sizes and sets it, with the Fusion style, for
 * the whole application. No image file is needed.
 */
#include "wifitest/airbench/program_look.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

QPixmap Draw(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // All coordinates below are on a 64 by 64 grid, whatever the pixmap's size.
    p.scale(size / 64.0, size / 64.0);
    // A dark-blue tile with the bench at its foot.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1f, 0x3a, 0x68));
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    p.setBrush(QColor(0xf2, 0xb6, 0x33));
    p.drawRoundedRect(QRectF(12, 46, 40, 8), 3, 3);
    // The mast and its waves.
    QPen white(Qt::white, 4, Qt::SolidLine, Qt::RoundCap);
    p.setPen(white);
    p.drawLine(QPointF(32, 46), QPointF(32, 28));
    p.setBrush(Qt::NoBrush);
    // Qt counts angles in sixteenths of a degree: each arc runs from 40 to 140 degrees, centred
    // above the mast's tip.
    for (int r = 8; r <= 20; r += 6)
        p.drawArc(QRectF(32 - r, 26 - r, 2 * r, 2 * r), 40 * 16, 100 * 16);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(32, 26), 3, 3);
    return pixmap;
}

}  // namespace

QIcon AirbenchIcon()
{
    QIcon icon;
    for (int size : {16, 32, 64})
        icon.addPixmap(Draw(size));
    return icon;
}

void SetProgramLook()
{
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setWindowIcon(AirbenchIcon());
}
