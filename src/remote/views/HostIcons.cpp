#include "remote/views/HostIcons.h"

#include <QPainter>
#include <QPainterPath>

namespace kivo {

namespace {

// Everything is drawn on a 24 x 24 grid and scaled.
void paintIcon(QPainter& p, HostIcon icon, const QColor& color) {
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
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
        p.drawRoundedRect(QRectF(5, 11, 14, 10), 2, 2);
        p.drawArc(QRectF(8, 4, 8, 10), 0, 180 * 16);
        p.drawLine(QPointF(8, 9), QPointF(8, 11));
        p.drawLine(QPointF(16, 9), QPointF(16, 11));
        break;
    case HostIcon::eye:
    case HostIcon::eyeOff: {
        QPainterPath path;
        path.moveTo(2, 12);
        path.quadTo(12, 2, 22, 12);
        path.quadTo(12, 22, 2, 12);
        p.drawPath(path);
        p.drawEllipse(QPointF(12, 12), 3, 3);
        if (icon == HostIcon::eyeOff) {
            p.drawLine(QPointF(4, 20), QPointF(20, 4));
        }
        break;
    }
    case HostIcon::copy:
        p.drawRoundedRect(QRectF(8, 8, 12, 13), 2, 2);
        p.drawPolyline(QPolygonF(
            {QPointF(5, 16), QPointF(4, 16), QPointF(4, 3), QPointF(15, 3), QPointF(15, 5)}));
        break;
    case HostIcon::refresh:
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
        p.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(6, 3), QPointF(6, 21), QPointF(18, 21),
                                  QPointF(18, 7), QPointF(14, 3), QPointF(14, 7), QPointF(18, 7)}));
        p.drawLine(QPointF(12, 18), QPointF(12, 11));
        p.drawPolyline(QPolygonF({QPointF(9, 13.5), QPointF(12, 10.5), QPointF(15, 13.5)}));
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
        p.drawArc(QRectF(3, 14, 14, 12), 0, 180 * 16);
        p.drawLine(QPointF(19, 8), QPointF(19, 14));
        p.drawLine(QPointF(16, 11), QPointF(22, 11));
        break;
    case HostIcon::monitor:
        p.drawRoundedRect(QRectF(3, 4, 18, 12), 2, 2);
        p.drawLine(QPointF(12, 16), QPointF(12, 20));
        p.drawLine(QPointF(8, 20), QPointF(16, 20));
        break;
    case HostIcon::window:
        p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
        p.drawLine(QPointF(3, 8.5), QPointF(21, 8.5));
        break;
    case HostIcon::close:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    }
}

} // namespace

QPixmap hostIcon(HostIcon icon, const QColor& color, int size, qreal devicePixelRatio) {
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 24.0, size / 24.0);
    paintIcon(p, icon, color);
    return pixmap;
}

} // namespace kivo
