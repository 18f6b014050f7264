#pragma once

#include <QEasingCurve>
#include <QPointF>

namespace kivo::curves {

// The standard cubic curves the animations use, by their control points.
inline QEasingCurve cubic(qreal x1, qreal y1, qreal x2, qreal y2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}
inline QEasingCurve easeOut() {
    return cubic(0, 0, 0.58, 1);
}
inline QEasingCurve easeOutCubic() {
    return cubic(0.215, 0.61, 0.355, 1);
}
inline QEasingCurve easeInCubic() {
    return cubic(0.55, 0.055, 0.675, 0.19);
}
// Overshoots slightly above 1 before it settles.
inline QEasingCurve easeOutBack() {
    return cubic(0.175, 0.885, 0.32, 1.275);
}

} // namespace kivo::curves
