#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace kivo {

// The application's line icons, drawn on a 24 x 24 grid with a 2 px round pen in one colour
// and scaled to the size asked, so that no icon font or image set is needed. Where two pages
// draw the same idea differently (the help mark, the link, the search glass ...), each look
// is its own icon, so that no page changes when another's icon does.
enum class LineIcon {
    // Shell, account pages and dashboard.
    screenShare,
    dashboard,
    link,
    settings,
    logout,
    menu,
    search,
    moon,
    sun,
    translate,
    bell,
    help,
    arrowDown,
    back,
    connectedTv,
    person,
    personAdd,
    login,
    email,
    error,
    update,
    northEast,
    southEast,
    check,
    info,
    document,
    star,
    emailRead,
    camera,
    admin,
    arrowUpward,
    arrowDownward,
    // Drawn alike everywhere.
    lock,
    monitor,
    eye,
    eyeOff,
    close,
    fileUpload,
    // Host page and its dialogs.
    key,
    tag,
    copy,
    refresh,
    play,
    stop,
    stopCircle,
    helpTailed,
    infoSmallDot,
    errorSmallDot,
    checkCircle,
    recordDotRimmed,
    copyFile,
    paste,
    personAddArc,
    window,
    // Viewer workspace.
    addLink,
    helpRing,
    recordDot,
    openInNew,
    tune,
    hub,
    linkJoined,
    history,
    list,
    grid,
    searchWide,
    inbox,
    desktop,
    starFilled,
    starOutline,
    bin,
    backLong,
};

QPixmap lineIcon(LineIcon icon, const QColor& color, qreal size, qreal devicePixelRatio = 1.0);
// The icon with pixmaps for single and double density screens.
QIcon lineQIcon(LineIcon icon, const QColor& color, qreal size = 24);

} // namespace kivo
