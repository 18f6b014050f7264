/*
 * Paints each HostIcon as strokes on a grid whose coordinates run from about 3 to 22 around the
 * centre (12, 12). hostIcon passes paintIcon to lineIconPixmap as the painting callback, together
 * with the requested size, ratio and colour. Outlines use the painter's current pen. Only the
 * filled shapes set the brush to the icon colour themselves, and several cases draw a shared glyph
 * function instead.
 */
#include "remote/views/HostIcons.h"

#include "ui/LineIcons.h"

#include <QPainter>
#include <QPainterPath>

namespace kivo {

namespace {

// Every enumerator has a case. The brush is set only in the filled cases: the dot of tag, play,
// stop and recordDot.
void paintIcon(QPainter& p, HostIcon icon, const QColor& color) {
    switch (icon) {
    case HostIcon::key:
        p.drawEllipse(QPointF(8, 12), 4, 4);
        p.drawLine(QPointF(12, 12), QPointF(21, 12));
        p.drawLine(QPointF(18, 12), QPointF(18, 16));
        p.drawLine(QPointF(21, 12), QPointF(21, 15));
        break;
    case HostIcon::tag: {
        QPainterPath path;
        path.moveTo(3, 4);
        path.lineTo(12, 4);
        path.lineTo(21, 13);
        path.lineTo(13, 21);
        path.lineTo(3, 12);
        path.closeSubpath();
        p.drawPath(path);
        p.setBrush(color);
        p.drawEllipse(QPointF(8, 9), 1.3, 1.3);
        break;
    }
    case HostIcon::lock:
        glyph::lock(p);
        break;
    case HostIcon::eye:
    // The two share one glyph; the flag tells it whether the icon is eyeOff.
    case HostIcon::eyeOff:
        glyph::eye(p, icon == HostIcon::eyeOff);
        break;
    case HostIcon::copy:
        p.drawRoundedRect(QRectF(8, 8, 12, 13), 2, 2);
        p.drawPolyline(QPolygonF(
            {QPointF(5, 16), QPointF(4, 16), QPointF(4, 3), QPointF(15, 3), QPointF(15, 5)}));
        break;
    case HostIcon::refresh:
        // Qt arc angles are in sixteenths of a degree. Starting at 60° with a span of 280° leaves
        // an 80° gap between −20° and 60°, and the arrowhead polyline sits at the 60° end, near
        // (16, 5.1).
        p.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 280 * 16);
        p.drawPolyline(QPolygonF({QPointF(15, 3), QPointF(17.5, 5.5), QPointF(14.5, 8)}));
        break;
    case HostIcon::play: {
        p.setBrush(color);
        p.drawPolygon(QPolygonF({QPointF(7, 4), QPointF(19, 12), QPointF(7, 20)}));
        break;
    }
    case HostIcon::stop:
        p.setBrush(color);
        p.drawRoundedRect(QRectF(6, 6, 12, 12), 2, 2);
        break;
    case HostIcon::stopOutline:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawRect(QRectF(9, 9, 6, 6));
        break;
    case HostIcon::help:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        // A 200° arc starting at 3 o'clock, drawn in a 6 × 6 box whose top edge is at y = 6.5,
        // forms the upper curve of the mark.
        p.drawArc(QRectF(9, 6.5, 6, 6), 0, 200 * 16);
        p.drawLine(QPointF(15, 9.5), QPointF(12, 12.5));
        p.drawLine(QPointF(12, 12.5), QPointF(12, 14));
        p.drawPoint(QPointF(12, 17.5));
        break;
    case HostIcon::info:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 11), QPointF(12, 17));
        p.drawPoint(QPointF(12, 7.5));
        break;
    case HostIcon::check:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawPolyline(QPolygonF({QPointF(8, 12.5), QPointF(11, 15.5), QPointF(16.5, 9)}));
        break;
    case HostIcon::error:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 7), QPointF(12, 13));
        p.drawPoint(QPointF(12, 16.5));
        break;
    case HostIcon::sendFile:
        glyph::fileUpload(p);
        break;
    case HostIcon::copyFile:
        p.drawRoundedRect(QRectF(8, 7, 11, 14), 2, 2);
        p.drawPolyline(QPolygonF({QPointF(5, 17), QPointF(5, 3), QPointF(15, 3)}));
        p.drawLine(QPointF(11, 12), QPointF(16, 12));
        p.drawLine(QPointF(11, 16), QPointF(16, 16));
        break;
    case HostIcon::paste:
        p.drawRoundedRect(QRectF(5, 5, 14, 16), 2, 2);
        p.drawRoundedRect(QRectF(9, 3, 6, 4), 1, 1);
        p.drawLine(QPointF(9, 12), QPointF(15, 12));
        p.drawLine(QPointF(9, 16), QPointF(15, 16));
        break;
    case HostIcon::recordDot:
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 12), 6, 6);
        break;
    case HostIcon::personAdd:
        p.drawEllipse(QPointF(10, 8), 4, 4);
        // Only the upper half of this 14 × 12 box is drawn: 0° to 180°, counter-clockwise from 3
        // o'clock.
        p.drawArc(QRectF(3, 14, 14, 12), 0, 180 * 16);
        p.drawLine(QPointF(19, 8), QPointF(19, 14));
        p.drawLine(QPointF(16, 11), QPointF(22, 11));
        break;
    case HostIcon::monitor:
        glyph::monitor(p);
        break;
    case HostIcon::window:
        p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
        p.drawLine(QPointF(3, 8.5), QPointF(21, 8.5));
        break;
    case HostIcon::close:
        glyph::cross(p);
        break;
    }
}

} // namespace

// The colour goes both to lineIconPixmap and, captured by reference, to paintIcon for the fills.
QPixmap hostIcon(HostIcon icon, const QColor& color, int size, qreal devicePixelRatio) {
    return lineIconPixmap(size, devicePixelRatio, color,
                          [&](QPainter& p) { paintIcon(p, icon, color); });
}

} // namespace kivo
