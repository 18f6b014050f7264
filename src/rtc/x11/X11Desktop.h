#pragma once

#include "rtc/DesktopCapturer.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

namespace kivo::rtc::x11 {

// One screen (an XRandR monitor) or top-level window of the X display.
struct DesktopSource {
    QString id;
    QString name;
    CaptureSourceKind kind = CaptureSourceKind::Screen;
    QRect geometry;           // in root coordinates
    unsigned long window = 0; // the window to capture, windows only
    QImage thumbnail;
    QByteArray thumbnailPng; // filled by the caller's worker
};

struct DesktopSnapshot {
    QString error; // empty on success
    QList<DesktopSource> sources;
};

// Replaces Xlib's default error handler, which ends the process, by one that ignores
// protocol errors: a captured window that closes must not take the application with it.
void installErrorHandler();

// Whether a window still exists (on the calling thread, over one shared connection). True
// when the display cannot be reached, so a capture is never ended on a guess.
bool windowExists(unsigned long window);

// Lists the display's screens and viewable named windows (from _NET_CLIENT_LIST under a
// window manager, else the root's children), screens first, each with a thumbnail no
// larger than `thumbnailSize`. Opens its own display connection, so it may run on a worker
// thread.
DesktopSnapshot enumerateDesktop(bool screens, bool windows, QSize thumbnailSize);

} // namespace kivo::rtc::x11
