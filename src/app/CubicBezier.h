#pragma once

namespace kivo {

// A CSS-style cubic-bezier timing curve through (0,0), (x1,y1), (x2,y2), (1,1). Qt's own
// named curves are different functions (its OutBack is not (0.175, 0.885, 0.32, 1.275)),
// so the animations that name these curves use this.
class CubicBezier {
public:
    constexpr CubicBezier(double x1, double y1, double x2, double y2)
        : m_x1(x1), m_y1(y1), m_x2(x2), m_y2(y2) {}

    // The curve's y at time t in [0, 1]; t outside is clamped.
    double transform(double t) const;

private:
    double m_x1, m_y1, m_x2, m_y2;
};

namespace curves {
inline constexpr CubicBezier easeOut{0.0, 0.0, 0.58, 1.0};
inline constexpr CubicBezier easeOutCubic{0.215, 0.61, 0.355, 1.0};
inline constexpr CubicBezier easeInCubic{0.55, 0.055, 0.675, 0.19};
inline constexpr CubicBezier easeOutBack{0.175, 0.885, 0.32, 1.275};
} // namespace curves

} // namespace kivo
