/*
 * Paints each LineIcon as vector strokes on a 24×24 design grid. lineIcon makes a transparent
 * pixmap and scales its painter so the grid fills the requested size. It sets a round-capped,
 * round-joined pen two grid units wide with no brush, then paintIcon draws the chosen shape. Cases
 * that need solid parts set the brush to the icon colour themselves, and some also drop the pen.
 * lineQIcon packs renders at pixel ratios 1 and 2 into one QIcon.
 */
#include "ui/LineIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <cmath>

namespace kivo {

namespace {

// A head of radius 3.5 at (cx, 8) over an open cubic of shoulders from cx − 7 to cx + 7, rising to
// control points at y 14. A cx of 10 shifts the figure left, leaving room on the right for an
// extra mark.
void personShape(QPainter& p, qreal cx) {
    p.drawEllipse(QPointF(cx, 8), 3.5, 3.5);
    QPainterPath body;
    body.moveTo(cx - 7, 20);
    body.cubicTo(cx - 7, 14, cx + 7, 14, cx + 7, 20);
    p.drawPath(body);
}

// Two quadratic curves through the control points (12, 2) and (12, 22) form a lens from x 2 to x
// 22 around a pupil of radius 3. The crossed variant adds a diagonal from lower left to upper
// right.
void drawEye(QPainter& p, bool crossedOut) {
    QPainterPath path;
    path.moveTo(2, 12);
    path.quadTo(12, 2, 22, 12);
    path.quadTo(12, 22, 2, 12);
    p.drawPath(path);
    p.drawEllipse(QPointF(12, 12), 3, 3);
    if (crossedOut) {
        p.drawLine(QPointF(4, 20), QPointF(20, 4));
    }
}

// Ten points at 36° steps, alternating between outer and inner radius and starting at −90°, which
// is straight up because y grows downward. The centre sits at y 12.5, so with an outer radius of
// 9.5 the top point is (12, 3).
QPainterPath starPath(double outer, double inner) {
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const double radius = (i % 2 == 0) ? outer : inner;
        const double angle = qDegreesToRadians(-90.0 + i * 36.0);
        const QPointF point(12 + radius * std::cos(angle), 12.5 + radius * std::sin(angle));
        if (i == 0) {
            path.moveTo(point);
        } else {
            path.lineTo(point);
        }
    }
    path.closeSubpath();
    return path;
}

// Expects the painter already scaled to the 24-unit grid with the stroke pen set; color is used
// only for fills. Brush and pen changes stay on this painter, which lineIcon discards after the
// call.
void paintIcon(QPainter& p, LineIcon icon, const QColor& color) {
    switch (icon) {
    case LineIcon::screenShare:
        p.drawRoundedRect(QRectF(3, 4, 18, 12), 2, 2);
        p.drawLine(QPointF(8, 20), QPointF(16, 20));
        // A vertical stem with a chevron on top, drawn inside the rounded screen.
        p.drawLine(QPointF(12, 13), QPointF(12, 8));
        p.drawPolyline(QPolygonF({QPointF(9.5, 10), QPointF(12, 7.5), QPointF(14.5, 10)}));
        break;
    case LineIcon::dashboard:
        p.drawRoundedRect(QRectF(3, 3, 8, 10), 1.5, 1.5);
        p.drawRoundedRect(QRectF(13, 3, 8, 6), 1.5, 1.5);
        p.drawRoundedRect(QRectF(3, 15, 8, 6), 1.5, 1.5);
        p.drawRoundedRect(QRectF(13, 11, 8, 10), 1.5, 1.5);
        break;
    case LineIcon::link:
        p.drawRoundedRect(QRectF(2.5, 8.5, 10, 7), 3.5, 3.5);
        p.drawRoundedRect(QRectF(11.5, 8.5, 10, 7), 3.5, 3.5);
        break;
    case LineIcon::settings: {
        p.drawEllipse(QPointF(12, 12), 3, 3);
        for (int i = 0; i < 8; ++i) {
            // Eight angles 45° apart. Each spoke runs from radius 6, on the ring drawn after the
            // loop, out to radius 9.
            const double a = i * M_PI / 4;
            p.drawLine(QPointF(12 + 6 * std::cos(a), 12 + 6 * std::sin(a)),
                       QPointF(12 + 9 * std::cos(a), 12 + 9 * std::sin(a)));
        }
        p.drawEllipse(QPointF(12, 12), 6, 6);
        break;
    }
    case LineIcon::logout:
        p.drawPolyline(QPolygonF({QPointF(10, 4), QPointF(4, 4), QPointF(4, 20), QPointF(10, 20)}));
        p.drawLine(QPointF(9, 12), QPointF(20, 12));
        p.drawPolyline(QPolygonF({QPointF(16, 8), QPointF(20, 12), QPointF(16, 16)}));
        break;
    case LineIcon::menu:
        // Three bars, 6 units apart, spanning x 4 to 20.
        for (qreal y : {6.0, 12.0, 18.0}) {
            p.drawLine(QPointF(4, y), QPointF(20, y));
        }
        break;
    case LineIcon::search:
        p.drawEllipse(QPointF(10.5, 10.5), 6, 6);
        p.drawLine(QPointF(15, 15), QPointF(20, 20));
        break;
    case LineIcon::moon: {
        QPainterPath path;
        path.moveTo(15, 4);
        // arcTo angles run counter-clockwise from 3 o'clock: 250° from 70° traces the outer edge,
        // and the cubic back to (15, 4) closes the inner edge of the crescent.
        path.arcTo(QRectF(4, 4, 16, 16), 70, 250);
        path.cubicTo(13, 19, 8, 11, 15, 4);
        p.drawPath(path);
        break;
    }
    case LineIcon::sun:
        p.drawEllipse(QPointF(12, 12), 4, 4);
        for (int i = 0; i < 8; ++i) {
            // Rays run from radius 7 to 9.5, leaving a gap beyond the radius-4 disc.
            const double a = i * M_PI / 4;
            p.drawLine(QPointF(12 + 7 * std::cos(a), 12 + 7 * std::sin(a)),
                       QPointF(12 + 9.5 * std::cos(a), 12 + 9.5 * std::sin(a)));
        }
        break;
    case LineIcon::translate:
        // Strokes in two groups: crossed strokes in the upper left, and an open peak with a
        // crossbar in the lower right.
        p.drawLine(QPointF(3, 6), QPointF(13, 6));
        p.drawLine(QPointF(8, 4), QPointF(8, 6));
        p.drawPolyline(QPolygonF({QPointF(11, 6), QPointF(9, 11), QPointF(4, 15)}));
        p.drawLine(QPointF(6, 9), QPointF(12, 14));
        p.drawPolyline(QPolygonF({QPointF(12, 21), QPointF(16, 11), QPointF(20, 21)}));
        p.drawLine(QPointF(13.5, 17.5), QPointF(18.5, 17.5));
        break;
    case LineIcon::bell: {
        QPainterPath path;
        path.moveTo(5, 17);
        path.lineTo(6, 15);
        path.lineTo(6, 10);
        path.cubicTo(6, 3, 18, 3, 18, 10);
        path.lineTo(18, 15);
        path.lineTo(19, 17);
        path.closeSubpath();
        p.drawPath(path);
        // drawArc takes sixteenths of a degree; a 180° sweep from 180° goes counter-clockwise
        // through the bottom, drawing the lower half of a small circle under the body.
        p.drawArc(QRectF(10, 17, 4, 4), 180 * 16, 180 * 16);
        break;
    }
    case LineIcon::help:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        // The sweep goes counter-clockwise from the bottom of a radius-3 circle centred at (12,
        // 9.5) for 270°, so the hook ends at (12, 12.5), where the stem starts.
        p.drawArc(QRectF(9, 6.5, 6, 6), -90 * 16, 270 * 16);
        p.drawLine(QPointF(12, 12.5), QPointF(12, 14));
        p.setBrush(color);
        // With the pen still on, a filled dot of radius 0.6 shows at about radius 1.6, because
        // half the 2-unit pen adds 1.
        p.drawEllipse(QPointF(12, 17), 0.6, 0.6);
        break;
    case LineIcon::arrowDown:
        // Without the pen the triangle keeps its exact corners; with a round-joined pen it would
        // grow by one unit all round.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPolygon(QPolygonF({QPointF(7, 10), QPointF(17, 10), QPointF(12, 15)}));
        break;
    case LineIcon::back:
        p.drawLine(QPointF(5, 12), QPointF(20, 12));
        p.drawPolyline(QPolygonF({QPointF(11, 6), QPointF(5, 12), QPointF(11, 18)}));
        break;
    case LineIcon::connectedTv:
        p.drawRoundedRect(QRectF(3, 5, 18, 12), 2, 2);
        p.drawLine(QPointF(8, 20), QPointF(16, 20));
        // Both quarter arcs are centred at (8, 15), with radii 3 and 5, and sweep from 0° to 90°,
        // into the upper right.
        p.drawArc(QRectF(5, 12, 6, 6), 0, 90 * 16);
        p.drawArc(QRectF(3, 10, 10, 10), 0, 90 * 16);
        break;
    case LineIcon::person:
        personShape(p, 12);
        break;
    case LineIcon::personAdd:
        personShape(p, 10);
        // A plus sign with 3-unit arms, centred at (19, 10), beside the shifted figure.
        p.drawLine(QPointF(19, 7), QPointF(19, 13));
        p.drawLine(QPointF(16, 10), QPointF(22, 10));
        break;
    case LineIcon::login:
        p.drawPolyline(
            QPolygonF({QPointF(14, 4), QPointF(20, 4), QPointF(20, 20), QPointF(14, 20)}));
        p.drawLine(QPointF(4, 12), QPointF(15, 12));
        p.drawPolyline(QPolygonF({QPointF(11, 8), QPointF(15, 12), QPointF(11, 16)}));
        break;
    case LineIcon::email:
        p.drawRoundedRect(QRectF(3, 5, 18, 14), 2, 2);
        p.drawPolyline(QPolygonF({QPointF(4, 7), QPointF(12, 13), QPointF(20, 7)}));
        break;
    case LineIcon::error:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 7), QPointF(12, 13));
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 16.5), 0.6, 0.6);
        break;
    case LineIcon::update:
        // A 280° sweep from 30° leaves an 80° gap at the upper right, where the arrowhead polyline
        // sits.
        p.drawArc(QRectF(4, 4, 16, 16), 30 * 16, 280 * 16);
        p.drawPolyline(QPolygonF({QPointF(19, 3.5), QPointF(19, 8.5), QPointF(14, 8.5)}));
        break;
    case LineIcon::northEast:
        p.drawLine(QPointF(6, 18), QPointF(18, 6));
        p.drawPolyline(QPolygonF({QPointF(9, 6), QPointF(18, 6), QPointF(18, 15)}));
        break;
    case LineIcon::southEast:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawPolyline(QPolygonF({QPointF(18, 9), QPointF(18, 18), QPointF(9, 18)}));
        break;
    case LineIcon::check:
        p.drawPolyline(QPolygonF({QPointF(5, 12.5), QPointF(10, 17.5), QPointF(19, 7)}));
        break;
    case LineIcon::info:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 11), QPointF(12, 17));
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 7.5), 0.6, 0.6);
        break;
    case LineIcon::document:
        // With no brush set, drawPolygon strokes only the outline; the missing upper-right corner
        // is a cut from (14, 3) to (19, 8).
        p.drawPolygon(QPolygonF(
            {QPointF(6, 3), QPointF(14, 3), QPointF(19, 8), QPointF(19, 21), QPointF(6, 21)}));
        p.drawLine(QPointF(9, 12), QPointF(16, 12));
        p.drawLine(QPointF(9, 16), QPointF(16, 16));
        break;
    case LineIcon::star: {
        QPolygonF star;
        // The same construction as starPath, with π/5 = 36° steps, but with an outer radius of 9
        // instead of 9.5.
        for (int i = 0; i < 10; ++i) {
            const double a = -M_PI / 2 + i * M_PI / 5;
            const double r = i % 2 == 0 ? 9.0 : 4.0;
            star << QPointF(12 + r * std::cos(a), 12.5 + r * std::sin(a));
        }
        p.drawPolygon(star);
        break;
    }
    case LineIcon::emailRead:
        // The outline stops at (12, 19) and (21, 12), leaving the lower-right corner open for the
        // check drawn next.
        p.drawPolyline(QPolygonF(
            {QPointF(12, 19), QPointF(3, 19), QPointF(3, 5), QPointF(21, 5), QPointF(21, 12)}));
        p.drawPolyline(QPolygonF({QPointF(4, 7), QPointF(12, 13), QPointF(20, 7)}));
        p.drawPolyline(QPolygonF({QPointF(14.5, 18), QPointF(17, 20.5), QPointF(21.5, 15.5)}));
        break;
    case LineIcon::camera:
        p.drawRoundedRect(QRectF(3, 7, 18, 13), 2, 2);
        p.drawPolyline(
            QPolygonF({QPointF(8, 7), QPointF(9.5, 4), QPointF(14.5, 4), QPointF(16, 7)}));
        p.drawEllipse(QPointF(12, 13.5), 3.5, 3.5);
        break;
    case LineIcon::admin:
        personShape(p, 10);
        // A closed seven-point polyline that returns to (18, 11), to the right of the figure.
        p.drawPolyline(
            QPolygonF({QPointF(18, 11), QPointF(22, 12.5), QPointF(22, 16), QPointF(18, 20),
                       QPointF(14, 16), QPointF(14, 12.5), QPointF(18, 11)}));
        break;
    case LineIcon::arrowUpward:
        p.drawLine(QPointF(12, 19), QPointF(12, 5));
        p.drawPolyline(QPolygonF({QPointF(6, 11), QPointF(12, 5), QPointF(18, 11)}));
        break;
    case LineIcon::arrowDownward:
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawPolyline(QPolygonF({QPointF(6, 13), QPointF(12, 19), QPointF(18, 13)}));
        break;
    case LineIcon::lock:
        p.drawRoundedRect(QRectF(5, 11, 14, 10), 2, 2);
        // The top half of an ellipse centred at (12, 9) with radii 4 by 5. Its ends, (8, 9) and
        // (16, 9), are joined by the short lines that follow to the body's top edge at y 11.
        p.drawArc(QRectF(8, 4, 8, 10), 0, 180 * 16);
        p.drawLine(QPointF(8, 9), QPointF(8, 11));
        p.drawLine(QPointF(16, 9), QPointF(16, 11));
        break;
    case LineIcon::monitor:
        p.drawRoundedRect(QRectF(3, 4, 18, 12), 2, 2);
        p.drawLine(QPointF(12, 16), QPointF(12, 20));
        p.drawLine(QPointF(8, 20), QPointF(16, 20));
        break;
    case LineIcon::eye:
    case LineIcon::eyeOff:
        // Both variants share drawEye; only eyeOff adds the slash.
        drawEye(p, icon == LineIcon::eyeOff);
        break;
    case LineIcon::close:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case LineIcon::fileUpload:
        // The polyline revisits (14, 3), then goes down to (14, 7) and across to (18, 7), drawing
        // the folded corner inside the outline.
        p.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(6, 3), QPointF(6, 21), QPointF(18, 21),
                                  QPointF(18, 7), QPointF(14, 3), QPointF(14, 7), QPointF(18, 7)}));
        p.drawLine(QPointF(12, 18), QPointF(12, 11));
        p.drawPolyline(QPolygonF({QPointF(9, 13.5), QPointF(12, 10.5), QPointF(15, 13.5)}));
        break;
    case LineIcon::recordDot:
        // A filled disc of radius 7 with no pen. recordDotRimmed instead keeps the pen around a
        // radius-6 fill, which reaches the same visual radius of 7 with a stroked rim.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 12), 7, 7);
        break;
    case LineIcon::key:
        // The shaft starts at x 12, the ring's right edge, and two teeth hang from it at x 18 and
        // x 21.
        p.drawEllipse(QPointF(8, 12), 4, 4);
        p.drawLine(QPointF(12, 12), QPointF(21, 12));
        p.drawLine(QPointF(18, 12), QPointF(18, 16));
        p.drawLine(QPointF(21, 12), QPointF(21, 15));
        break;
    case LineIcon::tag: {
        QPainterPath path;
        path.moveTo(3, 4);
        path.lineTo(12, 4);
        path.lineTo(21, 13);
        path.lineTo(13, 21);
        path.lineTo(3, 12);
        path.closeSubpath();
        p.drawPath(path);
        p.setBrush(color);
        // A filled hole of radius 1.3 shows at about radius 2.3 once the pen is added.
        p.drawEllipse(QPointF(8, 9), 1.3, 1.3);
        break;
    }
    case LineIcon::copy:
        p.drawRoundedRect(QRectF(8, 8, 12, 13), 2, 2);
        p.drawPolyline(QPolygonF(
            {QPointF(5, 16), QPointF(4, 16), QPointF(4, 3), QPointF(15, 3), QPointF(15, 5)}));
        break;
    case LineIcon::refresh:
        p.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 280 * 16);
        p.drawPolyline(QPolygonF({QPointF(15, 3), QPointF(17.5, 5.5), QPointF(14.5, 8)}));
        break;
    case LineIcon::play: {
        p.setBrush(color);
        // The pen stays on, so the round joins soften the filled triangle's corners.
        p.drawPolygon(QPolygonF({QPointF(7, 4), QPointF(19, 12), QPointF(7, 20)}));
        break;
    }
    case LineIcon::stop:
        p.setBrush(color);
        p.drawRoundedRect(QRectF(6, 6, 12, 12), 2, 2);
        break;
    case LineIcon::stopCircle:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawRect(QRectF(9, 9, 6, 6));
        break;
    case LineIcon::helpTailed:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawArc(QRectF(9, 6.5, 6, 6), 0, 200 * 16);
        p.drawLine(QPointF(15, 9.5), QPointF(12, 12.5));
        p.drawLine(QPointF(12, 12.5), QPointF(12, 14));
        // A round-capped 2-unit pen makes drawPoint a dot of radius 1, smaller than the radius-1.6
        // filled dots in help, error and info.
        p.drawPoint(QPointF(12, 17.5));
        break;
    case LineIcon::infoSmallDot:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 11), QPointF(12, 17));
        p.drawPoint(QPointF(12, 7.5));
        break;
    case LineIcon::errorSmallDot:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 7), QPointF(12, 13));
        p.drawPoint(QPointF(12, 16.5));
        break;
    case LineIcon::recordDotRimmed:
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 12), 6, 6);
        break;
    case LineIcon::checkCircle:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawPolyline(QPolygonF({QPointF(8, 12.5), QPointF(11, 15.5), QPointF(16.5, 9)}));
        break;
    case LineIcon::copyFile:
        p.drawRoundedRect(QRectF(8, 7, 11, 14), 2, 2);
        p.drawPolyline(QPolygonF({QPointF(5, 17), QPointF(5, 3), QPointF(15, 3)}));
        p.drawLine(QPointF(11, 12), QPointF(16, 12));
        p.drawLine(QPointF(11, 16), QPointF(16, 16));
        break;
    case LineIcon::paste:
        p.drawRoundedRect(QRectF(5, 5, 14, 16), 2, 2);
        p.drawRoundedRect(QRectF(9, 3, 6, 4), 1, 1);
        p.drawLine(QPointF(9, 12), QPointF(15, 12));
        p.drawLine(QPointF(9, 16), QPointF(15, 16));
        break;
    case LineIcon::personAddArc:
        p.drawEllipse(QPointF(10, 8), 4, 4);
        p.drawArc(QRectF(3, 14, 14, 12), 0, 180 * 16);
        p.drawLine(QPointF(19, 8), QPointF(19, 14));
        p.drawLine(QPointF(16, 11), QPointF(22, 11));
        break;
    case LineIcon::window:
        p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
        p.drawLine(QPointF(3, 8.5), QPointF(21, 8.5));
        break;
    case LineIcon::addLink:
        p.drawRoundedRect(QRectF(1.5, 8.5, 9, 7), 3.5, 3.5);
        p.drawRoundedRect(QRectF(9.5, 8.5, 7, 7), 3.5, 3.5);
        p.drawLine(QPointF(19.5, 6), QPointF(19.5, 12));
        p.drawLine(QPointF(16.5, 9), QPointF(22.5, 9));
        break;
    case LineIcon::helpRing:
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        // A negative span runs clockwise, from 9 o'clock over the top to about 5 o'clock, so the
        // hook bends back toward the stem below.
        p.drawArc(QRectF(9, 6.5, 6, 6), 180 * 16, -250 * 16);
        p.drawLine(QPointF(12, 12.6), QPointF(12, 14));
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 17.3), 0.6, 0.6);
        break;
    case LineIcon::openInNew:
        p.drawPolyline(QPolygonF(
            {QPointF(11, 4), QPointF(4, 4), QPointF(4, 20), QPointF(20, 20), QPointF(20, 13)}));
        p.drawLine(QPointF(12, 12), QPointF(20, 4));
        p.drawPolyline(QPolygonF({QPointF(14, 4), QPointF(20, 4), QPointF(20, 10)}));
        break;
    case LineIcon::tune:
        p.drawLine(QPointF(3, 6), QPointF(21, 6));
        p.drawLine(QPointF(3, 12), QPointF(21, 12));
        p.drawLine(QPointF(3, 18), QPointF(21, 18));
        p.setBrush(color);
        p.drawEllipse(QPointF(15, 6), 2, 2);
        p.drawEllipse(QPointF(8, 12), 2, 2);
        p.drawEllipse(QPointF(17, 18), 2, 2);
        break;
    case LineIcon::hub:
        p.drawEllipse(QPointF(12, 12), 3, 3);
        for (const QPointF& end : {QPointF(12, 3), QPointF(4, 18), QPointF(20, 18)}) {
            // Each spoke starts 35% of the way out from the centre: toward (12, 3) it starts at y
            // 8.85, which is 3.15 from the centre, just outside the radius-3 ring.
            p.drawLine(QPointF(12, 12) + (end - QPointF(12, 12)) * 0.35, end);
            p.drawEllipse(end, 1.8, 1.8);
        }
        break;
    case LineIcon::linkJoined:
        p.drawRoundedRect(QRectF(2, 8.5, 10, 7), 3.5, 3.5);
        p.drawRoundedRect(QRectF(12, 8.5, 10, 7), 3.5, 3.5);
        p.drawLine(QPointF(8, 12), QPointF(16, 12));
        break;
    case LineIcon::history:
        // 320° clockwise from 200° leaves a 40° gap on the left, where the arrowhead polyline
        // sits; the last polyline draws the two hands.
        p.drawArc(QRectF(3.5, 3.5, 17, 17), 200 * 16, -320 * 16);
        p.drawPolyline(QPolygonF({QPointF(2.5, 9), QPointF(4.2, 13), QPointF(7.5, 10.5)}));
        p.drawPolyline(QPolygonF({QPointF(12, 7.5), QPointF(12, 12), QPointF(15, 14)}));
        break;
    case LineIcon::list:
        for (double y : {6.0, 12.0, 18.0}) {
            p.drawLine(QPointF(8, y), QPointF(21, y));
            // With round caps, each drawPoint becomes a bullet of radius 1.
            p.drawPoint(QPointF(3.5, y));
        }
        break;
    case LineIcon::grid:
        p.drawRoundedRect(QRectF(3.5, 3.5, 7, 7), 1.5, 1.5);
        p.drawRoundedRect(QRectF(13.5, 3.5, 7, 7), 1.5, 1.5);
        p.drawRoundedRect(QRectF(3.5, 13.5, 7, 7), 1.5, 1.5);
        p.drawRoundedRect(QRectF(13.5, 13.5, 7, 7), 1.5, 1.5);
        break;
    case LineIcon::searchWide:
        p.drawEllipse(QPointF(10, 10), 6, 6);
        p.drawLine(QPointF(14.5, 14.5), QPointF(20.5, 20.5));
        break;
    case LineIcon::inbox:
        p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
        p.drawPolyline(QPolygonF({QPointF(3, 13), QPointF(8, 13), QPointF(9.5, 16),
                                  QPointF(14.5, 16), QPointF(16, 13), QPointF(21, 13)}));
        break;
    case LineIcon::desktop:
        p.drawRoundedRect(QRectF(2.5, 4, 19, 12.5), 1.5, 1.5);
        p.drawLine(QPointF(12, 16.5), QPointF(12, 20));
        p.drawLine(QPointF(7.5, 20.5), QPointF(16.5, 20.5));
        break;
    case LineIcon::starFilled:
        p.setBrush(color);
        // Filled and outline stars use the same path; the filled one adds the brush under the pen.
        p.drawPath(starPath(9.5, 4));
        break;
    case LineIcon::starOutline:
        p.drawPath(starPath(9.5, 4));
        break;
    case LineIcon::bin:
        p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
        p.drawPolyline(
            QPolygonF({QPointF(9, 6.5), QPointF(9, 3.5), QPointF(15, 3.5), QPointF(15, 6.5)}));
        p.drawPolyline(
            QPolygonF({QPointF(6, 6.5), QPointF(7, 21), QPointF(17, 21), QPointF(18, 6.5)}));
        p.drawLine(QPointF(10.5, 10), QPointF(10.5, 17.5));
        p.drawLine(QPointF(13.5, 10), QPointF(13.5, 17.5));
        break;
    case LineIcon::backLong:
        p.drawLine(QPointF(20, 12), QPointF(4.5, 12));
        p.drawPolyline(QPolygonF({QPointF(11, 5), QPointF(4, 12), QPointF(11, 19)}));
        break;
    }
}

} // namespace

QPixmap lineIcon(LineIcon icon, const QColor& color, qreal size, qreal devicePixelRatio) {
    // Whole device pixels, rounded up and at least 1: a size of 18 at ratio 1.5 gives 27, and a
    // size of 0 gives 1.
    const int pixels = qMax(1, qCeil(size * devicePixelRatio));
    QPixmap pixmap(pixels, pixels);
    // With the ratio set, the pixmap reports the logical size, and the painter maps logical units
    // onto its pixels.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // The pixmap's contents start out unset, so it is cleared to transparent before drawing.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Maps the 24-unit grid onto the logical size: at a size of 18 the factor is 0.75, which also
    // thins the 2-unit pen to 1.5.
    p.scale(size / 24.0, size / 24.0);
    p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    paintIcon(p, icon, color);
    return pixmap;
}

QIcon lineQIcon(LineIcon icon, const QColor& color, qreal size) {
    QIcon out;
    // Renders at ratios 1 and 2 side by side, so QIcon can pick the sharper pixmap on high-density
    // screens.
    out.addPixmap(lineIcon(icon, color, size, 1.0));
    out.addPixmap(lineIcon(icon, color, size, 2.0));
    return out;
}

} // namespace kivo
