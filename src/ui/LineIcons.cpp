#include "ui/LineIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace kivo {

QPixmap lineIconPixmap(qreal size, qreal devicePixelRatio, const QColor& color,
                       const std::function<void(QPainter&)>& paint) {
    const int pixels = qMax(1, qCeil(size * devicePixelRatio));
    QPixmap pixmap(pixels, pixels);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 24.0, size / 24.0);
    p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    paint(p);
    return pixmap;
}

namespace glyph {

void lock(QPainter& p) {
    p.drawRoundedRect(QRectF(5, 11, 14, 10), 2, 2);
    p.drawArc(QRectF(8, 4, 8, 10), 0, 180 * 16);
    p.drawLine(QPointF(8, 9), QPointF(8, 11));
    p.drawLine(QPointF(16, 9), QPointF(16, 11));
}

void monitor(QPainter& p) {
    p.drawRoundedRect(QRectF(3, 4, 18, 12), 2, 2);
    p.drawLine(QPointF(12, 16), QPointF(12, 20));
    p.drawLine(QPointF(8, 20), QPointF(16, 20));
}

void eye(QPainter& p, bool crossedOut) {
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

void cross(QPainter& p) {
    p.drawLine(QPointF(6, 6), QPointF(18, 18));
    p.drawLine(QPointF(18, 6), QPointF(6, 18));
}

void fileUpload(QPainter& p) {
    p.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(6, 3), QPointF(6, 21), QPointF(18, 21),
                              QPointF(18, 7), QPointF(14, 3), QPointF(14, 7), QPointF(18, 7)}));
    p.drawLine(QPointF(12, 18), QPointF(12, 11));
    p.drawPolyline(QPolygonF({QPointF(9, 13.5), QPointF(12, 10.5), QPointF(15, 13.5)}));
}

} // namespace glyph

} // namespace kivo
