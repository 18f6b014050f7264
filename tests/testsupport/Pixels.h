#pragma once

#include <QColor>
#include <QString>

#include <cstdlib>

namespace kivo::test {

// A captured or scaled picture's pixel against the colour that was painted: encoders and
// smooth scaling move each channel a little.
inline bool nearColour(QRgb pixel, QColor expected, int tolerance = 40) {
    return std::abs(qRed(pixel) - expected.red()) <= tolerance &&
           std::abs(qGreen(pixel) - expected.green()) <= tolerance &&
           std::abs(qBlue(pixel) - expected.blue()) <= tolerance;
}

inline QString describePixel(QRgb pixel) {
    return QStringLiteral("rgb(%1,%2,%3)").arg(qRed(pixel)).arg(qGreen(pixel)).arg(qBlue(pixel));
}

} // namespace kivo::test
