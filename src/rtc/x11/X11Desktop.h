#pragma once

#include "rtc/DesktopCapturer.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <memory>

namespace kivo::rtc::x11 {

// One screen (an XRandR monitor) or top-level window of the X display.
struct DesktopSource {
    QString id;
    QString name;
    CaptureSourceKind kind = CaptureSourceKind::Screen;
    QRect geometry;           // in root coordinates
    unsigned long window = 0; // the window to capture, windows only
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
// window manager, else the root's children), screens first. Takes no thumbnail, so a list
// is quick. Opens its own display connection, so it may run on a worker thread.
DesktopSnapshot enumerateDesktop(bool screens, bool windows);

// Takes thumbnails over a display connection of its own, one caller at a time (it may move
// between worker threads). A window's thumbnail is read from its redirected contents, so
// what covers it does not show; a window stays redirected from the first time it is held
// until this object goes or the window is held no more, since a window redirected anew
// shows its covered parts only once its program has painted them.
class Thumbnailer {
public:
    Thumbnailer();
    ~Thumbnailer();
    Thumbnailer(const Thumbnailer&) = delete;
    Thumbnailer& operator=(const Thumbnailer&) = delete;

    // Redirects the windows among `sources` not held yet and lets go of those held but no
    // longer listed; a list without windows (of screens only) leaves them as they are.
    void hold(const QList<DesktopSource>& sources);
    // No larger than `limit`; null when the source cannot be read.
    QImage take(const DesktopSource& source, QSize limit);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace kivo::rtc::x11
