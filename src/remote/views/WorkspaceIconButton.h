#pragma once

#include "ui/LineIcons.h"

#include <QColor>
#include <QString>

class QToolButton;
class QWidget;

namespace kivo {

// A flat button of the viewer workspace showing one line icon, with a rounded hover and its
// tooltip as its accessible name.
QToolButton* workspaceIconButton(LineIcon icon, const QColor& color, const QString& tooltip,
                                 QWidget* parent, int size = 18);

} // namespace kivo
