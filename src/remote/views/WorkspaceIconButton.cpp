/*
 * Builds a flat tool button for one line icon, rendered at `size` and shown at that same icon
 * size.
 */
#include "remote/views/WorkspaceIconButton.h"

#include <QToolButton>

namespace kivo {

QToolButton* workspaceIconButton(LineIcon icon, const QColor& color, const QString& tooltip,
                                 QWidget* parent, int size) {
    auto* button = new QToolButton(parent);
    button->setIcon(lineQIcon(icon, color, size));
    button->setIconSize(QSize(size, size));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    // Auto-raise and the style sheet keep it borderless until hovered, when it gets a rounded dark
    // background.
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 8px; padding: 4px; }"
                       "QToolButton:hover { background: #262626; }"));
    return button;
}

} // namespace kivo
