#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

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

} // namespace kivo
