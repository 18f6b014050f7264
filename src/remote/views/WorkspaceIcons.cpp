/*
 * Paints the workspace's line icons with QPainter and wraps them as pixmaps, icons and flat tool
 * buttons. paintIcon draws one icon's strokes in coordinates centred at (12, 12). workspaceIcon
 * hands it to lineIconPixmap with the application's device pixel ratio, workspaceQIcon wraps that
 * pixmap, and workspaceIconButton puts it on a styled QToolButton. Shapes are stroked with the
 * painter's current pen, and cases that set the brush to the icon colour fill only what they draw
 * after that.
 */
#include "remote/views/WorkspaceIcons.h"

#include "ui/LineIcons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QtMath>

namespace kivo {

namespace {

// Ten points alternate between the outer and inner radius, 36 degrees apart, starting straight up
// at -90 degrees about (12, 12.5). With outer 9.5 the first point is (12, 3), and the second, at
// radius 4 and -54 degrees, is about (14.35, 9.26).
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

void drawLink(QPainter& p) {
    p.drawRoundedRect(QRectF(2, 8.5, 10, 7), 3.5, 3.5);
    p.drawRoundedRect(QRectF(12, 8.5, 10, 7), 3.5, 3.5);
    p.drawLine(QPointF(8, 12), QPointF(16, 12));
}

void paintIcon(QPainter& p, WorkspaceIcon icon, const QColor& color) {
    switch (icon) {
    case WorkspaceIcon::addLink:
        p.drawRoundedRect(QRectF(1.5, 8.5, 9, 7), 3.5, 3.5);
        p.drawRoundedRect(QRectF(9.5, 8.5, 7, 7), 3.5, 3.5);
        p.drawLine(QPointF(19.5, 6), QPointF(19.5, 12));
        p.drawLine(QPointF(16.5, 9), QPointF(22.5, 9));
        break;
    case WorkspaceIcon::help:
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        // Arc angles are in sixteenths of a degree: this starts at 9 o'clock and sweeps 250
        // degrees clockwise, forming the question mark's hook.
        p.drawArc(QRectF(9, 6.5, 6, 6), 180 * 16, -250 * 16);
        p.drawLine(QPointF(12, 12.6), QPointF(12, 14));
        // The brush is set only after the outlines, so only the dot below is filled.
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 17.3), 0.6, 0.6);
        break;
    case WorkspaceIcon::uploadFile:
        glyph::fileUpload(p);
        break;
    case WorkspaceIcon::recordDot:
        // With no pen the dot is a filled disc of radius 7 without an outline.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 12), 7, 7);
        break;
    case WorkspaceIcon::openInNew:
        p.drawPolyline(QPolygonF(
            {QPointF(11, 4), QPointF(4, 4), QPointF(4, 20), QPointF(20, 20), QPointF(20, 13)}));
        p.drawLine(QPointF(12, 12), QPointF(20, 4));
        p.drawPolyline(QPolygonF({QPointF(14, 4), QPointF(20, 4), QPointF(20, 10)}));
        break;
    case WorkspaceIcon::close:
        glyph::cross(p);
        break;
    case WorkspaceIcon::tune:
        p.drawLine(QPointF(3, 6), QPointF(21, 6));
        p.drawLine(QPointF(3, 12), QPointF(21, 12));
        p.drawLine(QPointF(3, 18), QPointF(21, 18));
        // The knobs are drawn after the brush change, so they are filled, and each sits at a
        // different place on its line.
        p.setBrush(color);
        p.drawEllipse(QPointF(15, 6), 2, 2);
        p.drawEllipse(QPointF(8, 12), 2, 2);
        p.drawEllipse(QPointF(17, 18), 2, 2);
        break;
    case WorkspaceIcon::hub:
        p.drawEllipse(QPointF(12, 12), 3, 3);
        for (const QPointF& end : {QPointF(12, 3), QPointF(4, 18), QPointF(20, 18)}) {
            // Each spoke starts 35% of the way from the centre to its end. For the end (12, 3)
            // that is (12, 8.85), just outside the centre ring of radius 3.
            p.drawLine(QPointF(12, 12) + (end - QPointF(12, 12)) * 0.35, end);
            p.drawEllipse(end, 1.8, 1.8);
        }
        break;
    case WorkspaceIcon::link:
        drawLink(p);
        break;
    case WorkspaceIcon::eye:
    case WorkspaceIcon::eyeOff:
        // Both states share one glyph, and the flag is true only for eyeOff.
        glyph::eye(p, icon == WorkspaceIcon::eyeOff);
        break;
    case WorkspaceIcon::history:
        // A 320-degree clockwise arc from 200 degrees leaves a 40-degree gap, and the arrowhead
        // polyline is drawn near the arc's start.
        p.drawArc(QRectF(3.5, 3.5, 17, 17), 200 * 16, -320 * 16);
        p.drawPolyline(QPolygonF({QPointF(2.5, 9), QPointF(4.2, 13), QPointF(7.5, 10.5)}));
        p.drawPolyline(QPolygonF({QPointF(12, 7.5), QPointF(12, 12), QPointF(15, 14)}));
        break;
    case WorkspaceIcon::list:
        for (double y : {6.0, 12.0, 18.0}) {
            p.drawLine(QPointF(8, y), QPointF(21, y));
            // The bullets are single points, so their size follows the pen width.
            p.drawPoint(QPointF(3.5, y));
        }
        break;
    case WorkspaceIcon::grid:
        p.drawRoundedRect(QRectF(3.5, 3.5, 7, 7), 1.5, 1.5);
        p.drawRoundedRect(QRectF(13.5, 3.5, 7, 7), 1.5, 1.5);
        p.drawRoundedRect(QRectF(3.5, 13.5, 7, 7), 1.5, 1.5);
        p.drawRoundedRect(QRectF(13.5, 13.5, 7, 7), 1.5, 1.5);
        break;
    case WorkspaceIcon::search:
        p.drawEllipse(QPointF(10, 10), 6, 6);
        p.drawLine(QPointF(14.5, 14.5), QPointF(20.5, 20.5));
        break;
    case WorkspaceIcon::inbox:
        p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
        p.drawPolyline(QPolygonF({QPointF(3, 13), QPointF(8, 13), QPointF(9.5, 16),
                                  QPointF(14.5, 16), QPointF(16, 13), QPointF(21, 13)}));
        break;
    case WorkspaceIcon::desktop:
        p.drawRoundedRect(QRectF(2.5, 4, 19, 12.5), 1.5, 1.5);
        p.drawLine(QPointF(12, 16.5), QPointF(12, 20));
        p.drawLine(QPointF(7.5, 20.5), QPointF(16.5, 20.5));
        break;
    case WorkspaceIcon::star:
        // star and starOutline use the same path, and only the fill tells them apart.
        p.setBrush(color);
        p.drawPath(starPath(9.5, 4));
        break;
    case WorkspaceIcon::starOutline:
        p.drawPath(starPath(9.5, 4));
        break;
    case WorkspaceIcon::bin:
        p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
        p.drawPolyline(
            QPolygonF({QPointF(9, 6.5), QPointF(9, 3.5), QPointF(15, 3.5), QPointF(15, 6.5)}));
        p.drawPolyline(
            QPolygonF({QPointF(6, 6.5), QPointF(7, 21), QPointF(17, 21), QPointF(18, 6.5)}));
        p.drawLine(QPointF(10.5, 10), QPointF(10.5, 17.5));
        p.drawLine(QPointF(13.5, 10), QPointF(13.5, 17.5));
        break;
    case WorkspaceIcon::back:
        p.drawLine(QPointF(20, 12), QPointF(4.5, 12));
        p.drawPolyline(QPolygonF({QPointF(11, 5), QPointF(4, 12), QPointF(11, 19)}));
        break;
    }
}

} // namespace

QPixmap workspaceIcon(WorkspaceIcon icon, const QColor& color, double size) {
    // Without an application object the ratio falls back to 1.0, so the pixmap is rendered at
    // plain resolution.
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    return lineIconPixmap(size, dpr, color, [&](QPainter& p) { paintIcon(p, icon, color); });
}

QIcon workspaceQIcon(WorkspaceIcon icon, const QColor& color, double size) {
    return QIcon(workspaceIcon(icon, color, size));
}

// This is the same button as the LineIcon overload, but for a workspace icon; `size` sets both the
// rendered pixmap and the button's icon size.
QToolButton* workspaceIconButton(WorkspaceIcon icon, const QColor& color, const QString& tooltip,
                                 QWidget* parent, int size) {
    auto* button = new QToolButton(parent);
    button->setIcon(workspaceQIcon(icon, color, size));
    button->setIconSize(QSize(size, size));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 8px; padding: 4px; }"
                       "QToolButton:hover { background: #262626; }"));
    return button;
}

} // namespace kivo
