/*
 * Lists the icons the shell can draw and declares the functions that paint one in a single colour,
 * either as a pixmap or as a two-resolution QIcon.
 */
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace kivo {

// Each value has its own drawing case in paintIcon; a new value needs a case there too.
enum class ShellIcon {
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
    lock,
    error,
    update,
    northEast,
    southEast,
    check,
    info,
    computer,
    document,
    star,
    emailRead,
    camera,
    admin,
    arrowUpward,
    arrowDownward,
};

// The shell's line icons, drawn on a 24 x 24 grid in one colour.
QPixmap shellPixmap(ShellIcon icon, const QColor& color, int size, qreal devicePixelRatio = 1.0);
QIcon shellIcon(ShellIcon icon, const QColor& color, int size = 24);

} // namespace kivo
