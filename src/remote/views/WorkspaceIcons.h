#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

class QToolButton;
class QWidget;

namespace kivo {

// Line icons of the viewer workspace, painted like the host page's.
enum class WorkspaceIcon {
    addLink,
    help,
    uploadFile,
    recordDot,
    openInNew,
    close,
    tune,
    hub,
    link,
    eye,
    eyeOff,
    history,
    list,
    grid,
    search,
    inbox,
    desktop,
    star,
    starOutline,
    bin,
    back,
};

QPixmap workspaceIcon(WorkspaceIcon icon, const QColor& color, double size);
QIcon workspaceQIcon(WorkspaceIcon icon, const QColor& color, double size);

// A flat button showing one of these icons, with a rounded hover and its tooltip as its
// accessible name.
QToolButton* workspaceIconButton(WorkspaceIcon icon, const QColor& color, const QString& tooltip,
                                 QWidget* parent, int size = 18);

} // namespace kivo
