/*
 * Paints the button pictures and the window icon with QPainter, so no image files are needed. Each
 * button picture starts as a transparent strip two cells wide, and one drawing helper runs on it
 * twice: at left 0 for the lit or enabled look, and one cell further right for the dark or greyed
 * one. The helpers add left to the x coordinates only and set their own pen and brush, so they do
 * not depend on what was drawn before.
 */
#include "glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace verdan::vcl {

namespace {

constexpr int kSide = 16;

QPixmap EmptyGlyph() {
    QPixmap pixmap(2 * kSide, kSide);
    // A new pixmap has undefined content, so it is cleared before a painter opens on it; otherwise
    // stray pixels would show around the shapes.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

void DrawLamp(QPainter& painter, int left, const QColor& lit, bool on) {
    // The ring spans 1.5 to 14.5, and its 1.5 wide pen adds 0.75 on either side: 0.75 to 15.25
    // stays inside the cell and does not touch the neighbour.
    const QRectF ring(left + 1.5, 1.5, 13, 13);
    painter.setBrush(Qt::NoBrush);
    if (on) {
        painter.setPen(QPen(lit.darker(160), 1.5));
        painter.drawEllipse(ring);
        // The bright spot sits at (6.5, 6), up and left of the disc's centre (8, 8), which makes
        // the lamp look round.
        QRadialGradient glow(left + 6.5, 6.0, 6.0);
        glow.setColorAt(0.0, lit.lighter(170));
        glow.setColorAt(1.0, lit);
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(QRectF(left + 4, 4, 8, 8));
    } else {
        painter.setPen(QPen(QColor(128, 128, 128), 1.5));
        painter.drawEllipse(ring);
        painter.setPen(QPen(QColor(160, 160, 160), 1.0));
        painter.drawEllipse(QRectF(left + 4.5, 4.5, 7, 7));
    }
}

void DrawSave(QPainter& painter, int left, bool enabled) {
    const QColor outline = enabled ? QColor(0, 0, 0) : QColor(128, 128, 128);
    const QColor paper = enabled ? QColor(255, 255, 255) : QColor(224, 224, 224);
    const QColor arrow = enabled ? QColor(220, 0, 0) : QColor(160, 160, 160);
    const QColor tray = enabled ? QColor(0, 0, 160) : QColor(128, 128, 128);

    // The page, with its corner folded.
    painter.setPen(QPen(outline, 1));
    painter.setBrush(paper);
    // Coordinates end in .5 because a pen 1 wide then covers whole pixels; on whole numbers
    // antialiasing would smear the line over two.
    const QPolygonF page({QPointF(left + 3.5, 0.5), QPointF(left + 9.5, 0.5), QPointF(left + 12.5, 3.5),
                          QPointF(left + 12.5, 9.5), QPointF(left + 3.5, 9.5)});
    painter.drawPolygon(page);
    painter.drawLine(QPointF(left + 9.5, 0.5), QPointF(left + 9.5, 3.5));
    painter.drawLine(QPointF(left + 9.5, 3.5), QPointF(left + 12.5, 3.5));

    // The tray below it.
    painter.setPen(QPen(tray, 1.5));
    painter.setBrush(Qt::NoBrush);
    QPainterPath trayPath;
    trayPath.moveTo(left + 1.5, 10.5);
    trayPath.lineTo(left + 1.5, 14.5);
    trayPath.lineTo(left + 14.5, 14.5);
    trayPath.lineTo(left + 14.5, 10.5);
    painter.drawPath(trayPath);

    // The arrow pointing down into the tray.
    painter.setPen(Qt::NoPen);
    painter.setBrush(arrow);
    painter.drawRect(QRectF(left + 6.5, 2.5, 3, 7));
    // Drawn last, over the page. The tip ends at 13, just above the tray's bottom line, whose
    // upper edge is at 14.5 - 0.75 = 13.75.
    const QPolygonF head({QPointF(left + 4, 8.5), QPointF(left + 12, 8.5), QPointF(left + 8, 13)});
    painter.drawPolygon(head);
}

} // namespace

QPixmap LampGlyph(const QColor& lit) {
    QPixmap pixmap = EmptyGlyph();
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    DrawLamp(painter, 0, lit, true);
    DrawLamp(painter, kSide, lit, false);
    return pixmap;
}

QPixmap SaveGlyph() {
    QPixmap pixmap = EmptyGlyph();
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    DrawSave(painter, 0, true);
    DrawSave(painter, kSide, false);
    return pixmap;
}

QPixmap ProgramIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 0, 128), 2));
    painter.setBrush(QColor(192, 192, 192));
    painter.drawRoundedRect(QRectF(2, 8, 28, 16), 3, 3);
    // A square pulse train across the connector.
    painter.setPen(QPen(QColor(0, 160, 0), 2));
    // y grows downwards, so 12 is the high level and 20 the low one: two pulses, at x 9 to 14 and
    // 19 to 24.
    painter.drawPolyline(
        QPolygonF({QPointF(5, 20), QPointF(9, 20), QPointF(9, 12), QPointF(14, 12), QPointF(14, 20),
                   QPointF(19, 20), QPointF(19, 12), QPointF(24, 12), QPointF(24, 20), QPointF(27, 20)}));
    return pixmap;
}

} // namespace verdan::vcl
