/*
 * Evaluates a cubic-bezier timing curve by first finding the curve parameter s whose x equals the
 * requested time, then returning y at that same s.
 */
#include "app/CubicBezier.h"

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {
// One coordinate of a curve whose end points are fixed at 0 and 1, so only the two control values
// are passed in. bezierSlope is its derivative in t and drives the Newton steps.
double bezier(double t, double p1, double p2) {
    const double u = 1.0 - t;
    return 3.0 * u * u * t * p1 + 3.0 * u * t * t * p2 + t * t * t;
}
double bezierSlope(double t, double p1, double p2) {
    const double u = 1.0 - t;
    return 3.0 * u * u * p1 + 6.0 * u * t * (p2 - p1) + 3.0 * t * t * (1.0 - p2);
}
} // namespace

double CubicBezier::transform(double t) const {
    t = std::clamp(t, 0.0, 1.0);
    if (t == 0.0 || t == 1.0) {
        return t;
    }
    // x(s) is monotonic for x1, x2 in [0, 1]: Newton steps, then bisection if they stall.
    double s = t;
    for (int i = 0; i < 8; ++i) {
        const double error = bezier(s, m_x1, m_x2) - t;
        if (std::fabs(error) < 1e-7) {
            return bezier(s, m_y1, m_y2);
        }
        const double slope = bezierSlope(s, m_x1, m_x2);
        if (std::fabs(slope) < 1e-6) {
            break;
        }
        s -= error / slope;
    }
    double lo = 0.0;
    double hi = 1.0;
    s = t;
    // The fallback starts again at s = t and halves [lo, hi] on each turn. After 60 turns the
    // interval is about 1e-18 wide, so the loop ends even if the 1e-7 tolerance is never met.
    for (int i = 0; i < 60; ++i) {
        const double x = bezier(s, m_x1, m_x2);
        if (std::fabs(x - t) < 1e-7) {
            break;
        }
        (x < t ? lo : hi) = s;
        s = (lo + hi) / 2.0;
    }
    return bezier(s, m_y1, m_y2);
}

} // namespace kivo
