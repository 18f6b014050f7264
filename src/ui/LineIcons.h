#pragma once

#include <QColor>
#include <QPixmap>

#include <functional>

class QPainter;

namespace kivo {

// The application's line icons are drawn on a 24 x 24 grid with a 2 px round pen in one
// colour and scaled to the size asked, so that no icon font or image set is needed. The
// host page, the workspace and the shell each have their own set; the glyphs they share
// are drawn here once.
QPixmap lineIconPixmap(qreal size, qreal devicePixelRatio, const QColor& color,
                       const std::function<void(QPainter&)>& paint);

namespace glyph {
void lock(QPainter& p);
void monitor(QPainter& p);
void eye(QPainter& p, bool crossedOut);
void cross(QPainter& p);
void fileUpload(QPainter& p);
} // namespace glyph

} // namespace kivo
