#pragma once

#include <QColor>
#include <QPixmap>

namespace kivo {

// Small line icons of the host page and its dialogs, painted so that no icon font or image
// set is needed.
enum class HostIcon {
    key,
    tag,
    lock,
    eye,
    eyeOff,
    copy,
    refresh,
    play,
    stop,
    help,
    info,
    check,
    error,
    sendFile,
    copyFile,
    paste,
    recordDot,
    stopOutline,
    personAdd,
    monitor,
    window,
    close,
};

QPixmap hostIcon(HostIcon icon, const QColor& color, int size, qreal devicePixelRatio = 1.0);

} // namespace kivo
