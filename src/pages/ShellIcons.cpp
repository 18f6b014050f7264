/*
 * Draws the shell's line icons with QPainter on a 24 by 24 grid. paintIcon holds one case per
 * ShellIcon value and draws with whatever pen and brush the painter already has, except in the
 * cases that fill a dot or a shape in the given colour. shellPixmap hands paintIcon to
 * lineIconPixmap, which supplies the painter, and shellIcon packs a 1x and a 2x pixmap into one
 * QIcon.
 */
#include "pages/ShellIcons.h"

#include "ui/LineIcons.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kivo {

namespace {

// Draws a head circle of radius 3.5 centred at (cx, 8) over a shoulder curve from cx - 7 to cx + 7
// at y 20, which bulges up toward its control points at y 14. cx shifts the figure sideways so
// other marks fit beside it.
void personShape(QPainter& p, qreal cx) {
    p.drawEllipse(QPointF(cx, 8), 3.5, 3.5);
    QPainterPath body;
    body.moveTo(cx - 7, 20);
    body.cubicTo(cx - 7, 14, cx + 7, 14, cx + 7, 20);
    p.drawPath(body);
}

void paintIcon(QPainter& p, ShellIcon icon, const QColor& color) {
    switch (icon) {
    case ShellIcon::screenShare:
        p.drawRoundedRect(QRectF(3, 4, 18, 12), 2, 2);
        p.drawLine(QPointF(8, 20), QPointF(16, 20));
        p.drawLine(QPointF(12, 13), QPointF(12, 8));
        // A small upward chevron above the stem, inside the screen outline.
        p.drawPolyline(QPolygonF({QPointF(9.5, 10), QPointF(12, 7.5), QPointF(14.5, 10)}));
        break;
    case ShellIcon::connectedTv:
        p.drawRoundedRect(QRectF(3, 5, 18, 12), 2, 2);
        p.drawLine(QPointF(8, 20), QPointF(16, 20));
        // Qt arc angles are in sixteenths of a degree, so 90 * 16 is a quarter turn; the two
        // quarter arcs share the centre (8, 15) and run from the right round to the top.
        p.drawArc(QRectF(5, 12, 6, 6), 0, 90 * 16);
        p.drawArc(QRectF(3, 10, 10, 10), 0, 90 * 16);
        break;
    case ShellIcon::dashboard:
        p.drawRoundedRect(QRectF(3, 3, 8, 10), 1.5, 1.5);
        p.drawRoundedRect(QRectF(13, 3, 8, 6), 1.5, 1.5);
        p.drawRoundedRect(QRectF(3, 15, 8, 6), 1.5, 1.5);
        p.drawRoundedRect(QRectF(13, 11, 8, 10), 1.5, 1.5);
        break;
    case ShellIcon::link:
        p.drawRoundedRect(QRectF(2.5, 8.5, 10, 7), 3.5, 3.5);
        p.drawRoundedRect(QRectF(11.5, 8.5, 10, 7), 3.5, 3.5);
        break;
    case ShellIcon::settings: {
        p.drawEllipse(QPointF(12, 12), 3, 3);
        // Eight spokes 45 degrees apart, running from radius 6 to radius 9; for i = 2, a is pi/2
        // and the spoke runs from (12, 18) to (12, 21).
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            p.drawLine(QPointF(12 + 6 * std::cos(a), 12 + 6 * std::sin(a)),
                       QPointF(12 + 9 * std::cos(a), 12 + 9 * std::sin(a)));
        }
        // The outer ring lies at radius 6, where the spokes start.
        p.drawEllipse(QPointF(12, 12), 6, 6);
        break;
    }
    case ShellIcon::logout:
        p.drawPolyline(QPolygonF({QPointF(10, 4), QPointF(4, 4), QPointF(4, 20), QPointF(10, 20)}));
        p.drawLine(QPointF(9, 12), QPointF(20, 12));
        p.drawPolyline(QPolygonF({QPointF(16, 8), QPointF(20, 12), QPointF(16, 16)}));
        break;
    case ShellIcon::login:
        p.drawPolyline(
            QPolygonF({QPointF(14, 4), QPointF(20, 4), QPointF(20, 20), QPointF(14, 20)}));
        p.drawLine(QPointF(4, 12), QPointF(15, 12));
        p.drawPolyline(QPolygonF({QPointF(11, 8), QPointF(15, 12), QPointF(11, 16)}));
        break;
    case ShellIcon::menu:
        for (qreal y : {6.0, 12.0, 18.0}) {
            p.drawLine(QPointF(4, y), QPointF(20, y));
        }
        break;
    case ShellIcon::search:
        p.drawEllipse(QPointF(10.5, 10.5), 6, 6);
        p.drawLine(QPointF(15, 15), QPointF(20, 20));
        break;
    case ShellIcon::moon: {
        QPainterPath path;
        path.moveTo(15, 4);
        // QPainterPath angles are whole degrees. The arc starts at 70 degrees and sweeps 250
        // counter-clockwise, then the cubic curve carves the inner edge back to the start point
        // (15, 4).
        path.arcTo(QRectF(4, 4, 16, 16), 70, 250);
        path.cubicTo(13, 19, 8, 11, 15, 4);
        p.drawPath(path);
        break;
    }
    case ShellIcon::sun:
        p.drawEllipse(QPointF(12, 12), 4, 4);
        // The rays run from radius 7 to 9.5, which leaves a gap of 3 around the disc of radius 4.
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            p.drawLine(QPointF(12 + 7 * std::cos(a), 12 + 7 * std::sin(a)),
                       QPointF(12 + 9.5 * std::cos(a), 12 + 9.5 * std::sin(a)));
        }
        break;
    case ShellIcon::translate:
        p.drawLine(QPointF(3, 6), QPointF(13, 6));
        p.drawLine(QPointF(8, 4), QPointF(8, 6));
        p.drawPolyline(QPolygonF({QPointF(11, 6), QPointF(9, 11), QPointF(4, 15)}));
        p.drawLine(QPointF(6, 9), QPointF(12, 14));
        p.drawPolyline(QPolygonF({QPointF(12, 21), QPointF(16, 11), QPointF(20, 21)}));
        p.drawLine(QPointF(13.5, 17.5), QPointF(18.5, 17.5));
        break;
    case ShellIcon::bell: {
        QPainterPath path;
        path.moveTo(5, 17);
        path.lineTo(6, 15);
        path.lineTo(6, 10);
        path.cubicTo(6, 3, 18, 3, 18, 10);
        path.lineTo(18, 15);
        path.lineTo(19, 17);
        path.closeSubpath();
        p.drawPath(path);
        // The clapper is the lower half of a 4 by 4 circle: it starts at 180 degrees and sweeps
        // half a turn.
        p.drawArc(QRectF(10, 17, 4, 4), 180 * 16, 180 * 16);
        break;
    }
    case ShellIcon::help:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawArc(QRectF(9, 6.5, 6, 6), -90 * 16, 270 * 16);
        p.drawLine(QPointF(12, 12.5), QPointF(12, 14));
        // The brush fills the dot under the mark in the icon colour.
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 17), 0.6, 0.6);
        break;
    case ShellIcon::arrowDown:
        // A filled triangle with no outline.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPolygon(QPolygonF({QPointF(7, 10), QPointF(17, 10), QPointF(12, 15)}));
        break;
    case ShellIcon::back:
        p.drawLine(QPointF(5, 12), QPointF(20, 12));
        p.drawPolyline(QPolygonF({QPointF(11, 6), QPointF(5, 12), QPointF(11, 18)}));
        break;
    case ShellIcon::person:
        personShape(p, 12);
        break;
    case ShellIcon::personAdd:
        // The figure moves left to x 10 to leave room for the plus sign centred at (19, 10).
        personShape(p, 10);
        p.drawLine(QPointF(19, 7), QPointF(19, 13));
        p.drawLine(QPointF(16, 10), QPointF(22, 10));
        break;
    case ShellIcon::email:
        p.drawRoundedRect(QRectF(3, 5, 18, 14), 2, 2);
        p.drawPolyline(QPolygonF({QPointF(4, 7), QPointF(12, 13), QPointF(20, 7)}));
        break;
    case ShellIcon::lock:
        glyph::lock(p);
        break;
    case ShellIcon::error:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 7), QPointF(12, 13));
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 16.5), 0.6, 0.6);
        break;
    case ShellIcon::update:
        // The arc starts at 30 degrees, near (18.9, 8), right by the arrowhead's corner at (19,
        // 8.5), and sweeps 280 degrees, which leaves an 80-degree gap.
        p.drawArc(QRectF(4, 4, 16, 16), 30 * 16, 280 * 16);
        p.drawPolyline(QPolygonF({QPointF(19, 3.5), QPointF(19, 8.5), QPointF(14, 8.5)}));
        break;
    case ShellIcon::northEast:
        p.drawLine(QPointF(6, 18), QPointF(18, 6));
        p.drawPolyline(QPolygonF({QPointF(9, 6), QPointF(18, 6), QPointF(18, 15)}));
        break;
    case ShellIcon::southEast:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawPolyline(QPolygonF({QPointF(18, 9), QPointF(18, 18), QPointF(9, 18)}));
        break;
    case ShellIcon::arrowUpward:
        p.drawLine(QPointF(12, 19), QPointF(12, 5));
        p.drawPolyline(QPolygonF({QPointF(6, 11), QPointF(12, 5), QPointF(18, 11)}));
        break;
    case ShellIcon::arrowDownward:
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawPolyline(QPolygonF({QPointF(6, 13), QPointF(12, 19), QPointF(18, 13)}));
        break;
    case ShellIcon::check:
        p.drawPolyline(QPolygonF({QPointF(5, 12.5), QPointF(10, 17.5), QPointF(19, 7)}));
        break;
    case ShellIcon::info:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 11), QPointF(12, 17));
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 7.5), 0.6, 0.6);
        break;
    case ShellIcon::computer:
        glyph::monitor(p);
        break;
    case ShellIcon::document:
        p.drawPolygon(QPolygonF(
            {QPointF(6, 3), QPointF(14, 3), QPointF(19, 8), QPointF(19, 21), QPointF(6, 21)}));
        p.drawLine(QPointF(9, 12), QPointF(16, 12));
        p.drawLine(QPointF(9, 16), QPointF(16, 16));
        break;
    case ShellIcon::star: {
        QPolygonF star;
        for (int i = 0; i < 10; ++i) {
            // Ten points alternate between radius 9 and radius 4, 36 degrees apart, starting
            // straight up; i = 0 gives the top tip at (12, 3.5).
            const double a = -M_PI / 2 + i * M_PI / 5;
            const double r = i % 2 == 0 ? 9.0 : 4.0;
            star << QPointF(12 + r * std::cos(a), 12.5 + r * std::sin(a));
        }
        p.drawPolygon(star);
        break;
    }
    case ShellIcon::emailRead:
        p.drawPolyline(QPolygonF(
            {QPointF(12, 19), QPointF(3, 19), QPointF(3, 5), QPointF(21, 5), QPointF(21, 12)}));
        p.drawPolyline(QPolygonF({QPointF(4, 7), QPointF(12, 13), QPointF(20, 7)}));
        // The check mark sits in the lower-right corner, where the envelope outline stops short at
        // (12, 19) and (21, 12).
        p.drawPolyline(QPolygonF({QPointF(14.5, 18), QPointF(17, 20.5), QPointF(21.5, 15.5)}));
        break;
    case ShellIcon::camera:
        p.drawRoundedRect(QRectF(3, 7, 18, 13), 2, 2);
        p.drawPolyline(
            QPolygonF({QPointF(8, 7), QPointF(9.5, 4), QPointF(14.5, 4), QPointF(16, 7)}));
        p.drawEllipse(QPointF(12, 13.5), 3.5, 3.5);
        break;
    case ShellIcon::admin:
        personShape(p, 10);
        p.drawPolyline(
            QPolygonF({QPointF(18, 11), QPointF(22, 12.5), QPointF(22, 16), QPointF(18, 20),
                       QPointF(14, 16), QPointF(14, 12.5), QPointF(18, 11)}));
        break;
    }
}

} // namespace

QPixmap shellPixmap(ShellIcon icon, const QColor& color, int size, qreal devicePixelRatio) {
    // The colour goes both to lineIconPixmap and to paintIcon, which needs it for the filled dots
    // and shapes.
    return lineIconPixmap(size, devicePixelRatio, color,
                          [&](QPainter& p) { paintIcon(p, icon, color); });
}

QIcon shellIcon(ShellIcon icon, const QColor& color, int size) {
    // Both a 1x and a 2x pixmap are added so that QIcon can pick the sharper one on high-density
    // screens.
    QIcon out;
    out.addPixmap(shellPixmap(icon, color, size, 1.0));
    out.addPixmap(shellPixmap(icon, color, size, 2.0));
    return out;
}

} // namespace kivo
