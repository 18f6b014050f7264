/*
 * Lists the X display's screens and windows and takes their pictures for the capture picker.
 * enumerateDesktop opens a short-lived Connection and lists XRandR monitors (or the root's size
 * when there are none), then viewable named top-level windows. windowExists keeps one lazily
 * opened connection behind a mutex. Thumbnailer keeps its own connection in State: hold()
 * redirects the listed windows through WindowContents and gives each a Damage object, and take()
 * waits on that Damage for the first paint before reading the redirected pixmap, else grabs the
 * window or root directly. Each connection here is opened after installErrorHandler, so a failed
 * request on a vanished window is only counted and logged.
 */
#include "rtc/x11/X11Desktop.h"

#include "rtc/x11/X11WindowContents.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>

#include <QLoggingCategory>
#include <QSet>

#include <atomic>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include <poll.h>

Q_LOGGING_CATEGORY(lcX11, "kivo.rtc.x11")

namespace kivo::rtc::x11 {

namespace {

// Counts ignored errors across all threads and connections. Since fetch_add returns the old count,
// errors 0 to 19 are logged and later ones pass silently, so a closing window's burst of errors
// does not flood the log.
std::atomic<int> g_ignoredErrors{0};

// Installed process-wide by installErrorHandler, so it handles protocol errors from every
// connection opened here.
int onXError(Display*, XErrorEvent* event) {
    // A protocol error is about one request (mostly a window that vanished meanwhile);
    // Xlib's default handler would end the whole process for it.
    if (g_ignoredErrors.fetch_add(1) < 20) {
        qCDebug(lcX11) << "[X11] ignored X error" << int(event->error_code) << "of request"
                       << int(event->request_code);
    }
    return 0;
}

// Owns the display connection for one enumeration. Opening can fail, leaving display() null, which
// enumerateDesktop checks before any request.
class Connection {
public:
    Connection() {
        installErrorHandler();
        m_display = XOpenDisplay(nullptr);
    }
    ~Connection() {
        if (m_display) {
            // Waits until the server has processed the outstanding requests, so their errors still
            // reach onXError before the connection goes.
            XSync(m_display, False);
            XCloseDisplay(m_display);
        }
    }
    Display* display() const { return m_display; }

private:
    Display* m_display = nullptr;
};

// Prefers the UTF-8 title in _NET_WM_NAME, asking for up to 1024 32-bit units (4096 bytes). It
// falls back to WM_NAME through XFetchName, decoded in the local 8-bit encoding. Trimming turns a
// title of only spaces into an empty one, which enumerateDesktop skips.
QString windowName(Display* display, Window window) {
    const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    QString name;
    if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        name = QString::fromUtf8(reinterpret_cast<const char*>(data), int(count));
        XFree(data);
    }
    if (name.isEmpty()) {
        char* legacy = nullptr;
        if (XFetchName(display, window, &legacy) && legacy) {
            name = QString::fromLocal8Bit(legacy);
            XFree(legacy);
        }
    }
    return name.trimmed();
}

// With only_if_exists True, XInternAtom returns None rather than creating the atom when no client
// has interned it, and the list is then not read. An absent, unreadable or empty _NET_CLIENT_LIST
// falls back to the root's direct children from XQueryTree.
QList<Window> clientList(Display* display, Window root) {
    QList<Window> result;
    const Atom clients = XInternAtom(display, "_NET_CLIENT_LIST", True);
    if (clients != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, root, clients, 0, 4096, False, XA_WINDOW, &type, &format,
                               &count, &after, &data) == Success &&
            data) {
            const auto* windows = reinterpret_cast<const Window*>(data);
            for (unsigned long i = 0; i < count; ++i) {
                result.append(windows[i]);
            }
            XFree(data);
            // When the list is empty, result is still empty, so the XQueryTree fallback below
            // starts from nothing and duplicates no window.
            if (!result.isEmpty()) {
                return result;
            }
        }
    }
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            result.append(children[i]);
        }
        if (children) {
            XFree(children);
        }
    }
    return result;
}

// Reads `area` of a window or pixmap and scales it to fit within `limit` keeping its aspect ratio:
// 1920x1080 into 320x240 gives 320x180. Only a 32-bit little-endian image is read, as RGB32. Any
// other pixel layout, an empty area or a failed XGetImage yields a null image.
QImage grab(Display* display, Drawable drawable, const QRect& area, QSize limit) {
    if (area.isEmpty()) {
        return {};
    }
    XImage* image = XGetImage(display, drawable, area.x(), area.y(), unsigned(area.width()),
                              unsigned(area.height()), AllPlanes, ZPixmap);
    if (!image) {
        return {};
    }
    QImage result;
    if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst) {
        result = QImage(reinterpret_cast<const uchar*>(image->data), image->width, image->height,
                        image->bytes_per_line, QImage::Format_RGB32)
                     .scaled(limit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    XDestroyImage(image);
    return result;
}

} // namespace

// call_once sets the handler a single time however many threads or paths call this. Each
// XOpenDisplay in this file is preceded by a call.
void installErrorHandler() {
    static std::once_flag installed;
    std::call_once(installed, [] { XSetErrorHandler(&onXError); });
}

// The connection is opened on the first call and kept for the life of the process, and the mutex
// serialises all callers on it. A failed open leaves display null, so the next call tries again.
bool windowExists(unsigned long window) {
    static std::mutex mutex;
    static Display* display = nullptr;
    std::lock_guard lock(mutex);
    if (!display) {
        installErrorHandler();
        display = XOpenDisplay(nullptr);
        if (!display) {
            return true;
        }
    }
    XWindowAttributes attributes{};
    // For a destroyed window the request fails with an error that onXError swallows, and the call
    // returns 0, so a closed window reads as gone.
    return XGetWindowAttributes(display, Window(window), &attributes) != 0;
}

// Screens are listed before windows. Each call opens and closes its own connection, and an
// unreachable display yields an empty list with the error text set.
DesktopSnapshot enumerateDesktop(bool screens, bool windows) {
    DesktopSnapshot snapshot;
    Connection connection;
    Display* display = connection.display();
    if (!display) {
        snapshot.error = QStringLiteral("X ekranina baglanilamadi.");
        return snapshot;
    }
    const Window root = DefaultRootWindow(display);

    if (screens) {
        int eventBase = 0;
        int errorBase = 0;
        int count = 0;
        XRRMonitorInfo* monitors = nullptr;
        // Without XRandR, count stays 0 and monitors stays null, so the loop is skipped and the
        // root-size fallback below runs.
        if (XRRQueryExtension(display, &eventBase, &errorBase)) {
            monitors = XRRGetMonitors(display, root, True, &count);
        }
        QSet<QString> ids;
        for (int i = 0; i < count; ++i) {
            // The monitor's name atom gives the id: "screen:<name>", or "screen:<index>" when the
            // name is empty.
            char* atomName = XGetAtomName(display, monitors[i].name);
            QString name = QString::fromUtf8(atomName ? atomName : "");
            if (atomName) {
                XFree(atomName);
            }
            DesktopSource source;
            source.kind = CaptureSourceKind::Screen;
            source.id = QStringLiteral("screen:") + (name.isEmpty() ? QString::number(i) : name);
            // A repeated id gets '+' appended until it is unique. Two monitors with the same name
            // become "screen:<name>" and "screen:<name>+".
            while (ids.contains(source.id)) {
                source.id += QLatin1Char('+');
            }
            ids.insert(source.id);
            // The shown name numbers screens by position from 1, independently of the id.
            source.name = QStringLiteral("Ekran %1").arg(i + 1);
            source.geometry =
                QRect(monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height);
            snapshot.sources.append(source);
        }
        if (monitors) {
            XRRFreeMonitors(monitors);
        }
        // When no monitor is reported, a single screen covering the root window is offered. If
        // reading the root fails, the zeroed attributes give an empty geometry, which grab() turns
        // into a null thumbnail.
        if (count == 0) {
            XWindowAttributes attributes{};
            XGetWindowAttributes(display, root, &attributes);
            DesktopSource source;
            source.kind = CaptureSourceKind::Screen;
            source.id = QStringLiteral("screen:0");
            source.name = QStringLiteral("Ekran 1");
            source.geometry = QRect(0, 0, attributes.width, attributes.height);
            snapshot.sources.append(source);
        }
    }

    if (windows) {
        // Skips windows that cannot be read, are not viewable, are input-only, or are at most 1
        // pixel wide or high, and then those without a title.
        for (Window window : clientList(display, root)) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(display, window, &attributes) ||
                attributes.map_state != IsViewable || attributes.c_class == InputOnly ||
                attributes.width <= 1 || attributes.height <= 1) {
                continue;
            }
            const QString name = windowName(display, window);
            if (name.isEmpty()) {
                continue;
            }
            int x = 0;
            int y = 0;
            Window child = 0;
            // Maps the window's own origin into root coordinates, so the geometry is where the
            // window lies on the screen even when it sits inside a frame. If the call fails, x and
            // y stay 0.
            XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
            DesktopSource source;
            source.kind = CaptureSourceKind::Window;
            // The X id in lowercase hex, e.g. window 0x1c00005 gives "window:0x1c00005".
            source.id = QStringLiteral("window:0x%1").arg(quint64(window), 0, 16);
            source.name = name;
            source.window = window;
            source.geometry = QRect(x, y, attributes.width, attributes.height);
            snapshot.sources.append(source);
        }
    }
    return snapshot;
}

namespace {
// How long a window redirected anew is given to paint the parts that were covered (the
// server asks its program to, as they are new to it) before its thumbnail is read anyway.
constexpr std::chrono::milliseconds kFirstPaint(150);
} // namespace

// The mutex is taken by the destructor, hold and take, so only one of them uses the connection at
// a time. held maps each redirected window to its contents and to its Damage, which is pending
// until the first paint.
struct Thumbnailer::State {
    struct Held {
        std::unique_ptr<WindowContents> contents;
        Damage damage = 0; // until the first paint after the redirect
        // When the window was redirected; the kFirstPaint wait is measured from here.
        std::chrono::steady_clock::time_point since;
    };

    std::mutex mutex;
    Display* display = nullptr;
    bool composite = false;
    int damageEvent = 0;
    bool damageAvailable = false;
    std::unordered_map<Window, Held> held;

    // Destroys a pending Damage, then resets the contents. WindowContents' destructor frees its
    // pixmap and undoes the redirect.
    void forget(Held& window) {
        if (window.damage) {
            XDamageDestroy(display, window.damage);
            window.damage = 0;
        }
        window.contents.reset();
    }

    // Handles every event already queued or readable without blocking. An XDamageNotify for a held
    // window counts as its first paint: destroying its Damage and zeroing the field ends
    // awaitFirstPaint's wait. All other events are dropped.
    void readEvents() {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            // The extension's events are numbered from the base reported by XDamageQueryExtension.
            if (damageAvailable && event.type == damageEvent + XDamageNotify) {
                const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
                const auto found = held.find(notify.drawable);
                if (found != held.end() && found->second.damage) {
                    XDamageDestroy(display, found->second.damage);
                    found->second.damage = 0;
                }
            }
        }
    }

    // Blocks until the window's Damage is cleared by a notify or kFirstPaint after `since` has
    // passed. Redirected at t and taken at t+40 ms, it waits at most 110 ms more; taken after
    // t+150 ms, it drops the Damage at once. A window held without Damage does not wait.
    void awaitFirstPaint(Held& window) {
        using namespace std::chrono;
        readEvents();
        while (window.damage) {
            const auto left =
                duration_cast<milliseconds>(window.since + kFirstPaint - steady_clock::now());
            if (left.count() <= 0) {
                XDamageDestroy(display, window.damage);
                window.damage = 0;
                break;
            }
            // Sleeps on the connection's socket until event data arrives or the time left runs
            // out; readEvents then takes what came.
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, int(left.count()));
            readEvents();
        }
    }
};

// One connection serves this object for its whole life. A failed open or a server without usable
// Composite leaves hold() doing nothing, so take() grabs windows directly.
Thumbnailer::Thumbnailer() : m_state(std::make_unique<State>()) {
    installErrorHandler();
    m_state->display = XOpenDisplay(nullptr);
    if (m_state->display) {
        int errorBase = 0;
        m_state->composite = WindowContents::available(m_state->display);
        m_state->damageAvailable =
            XDamageQueryExtension(m_state->display, &m_state->damageEvent, &errorBase);
    }
}

// Under the mutex, so a take running on another thread finishes first. Every held window is
// unredirected, and XSync waits for that before the connection closes.
Thumbnailer::~Thumbnailer() {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->display) {
        return;
    }
    for (auto& [window, entry] : m_state->held) {
        m_state->forget(entry);
    }
    m_state->held.clear();
    XSync(m_state->display, False);
    XCloseDisplay(m_state->display);
}

// Only window sources with a non-zero window count; screens and zero ids are ignored.
void Thumbnailer::hold(const QList<DesktopSource>& sources) {
    std::lock_guard lock(m_state->mutex);
    State& state = *m_state;
    if (!state.display || !state.composite) {
        return;
    }
    QSet<Window> listed;
    for (const DesktopSource& source : sources) {
        if (source.kind == CaptureSourceKind::Window && source.window) {
            listed.insert(Window(source.window));
        }
    }
    if (listed.isEmpty()) {
        return; // a list of screens: the windows' own list decides
    }
    // Lets go of held windows that are no longer listed, undoing their redirect.
    for (auto it = state.held.begin(); it != state.held.end();) {
        if (!listed.contains(it->first)) {
            state.forget(it->second);
            it = state.held.erase(it);
        } else {
            ++it;
        }
    }
    // A window whose redirect fails is not held, so take() grabs it directly and the next hold()
    // tries again.
    for (const Window window : std::as_const(listed)) {
        if (state.held.count(window)) {
            continue;
        }
        State::Held entry;
        entry.contents = std::make_unique<WindowContents>(state.display, window);
        if (!entry.contents->redirect()) {
            continue;
        }
        // Made after the redirect, so only the program's own painting reports.
        if (state.damageAvailable) {
            // ReportNonEmpty sends one notify when the damaged region goes from empty to
            // non-empty, which is the program's first paint after the redirect.
            entry.damage = XDamageCreate(state.display, window, XDamageReportNonEmpty);
        }
        entry.since = std::chrono::steady_clock::now();
        state.held.emplace(window, std::move(entry));
    }
    // Waits until the server has processed the redirects and Damage creations before the lock is
    // released.
    XSync(state.display, False);
}

// A screen is read from the root at its geometry. A window must be viewable at this moment. A held
// window is read from its redirected pixmap after the first-paint wait. Otherwise, or when that
// read yields nothing, the window itself is grabbed, showing whatever covers it.
QImage Thumbnailer::take(const DesktopSource& source, QSize limit) {
    std::lock_guard lock(m_state->mutex);
    State& state = *m_state;
    Display* display = state.display;
    if (!display) {
        return {};
    }
    if (source.kind == CaptureSourceKind::Screen) {
        return grab(display, DefaultRootWindow(display), source.geometry, limit);
    }
    const Window window = Window(source.window);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
        return {};
    }
    const auto found = state.held.find(window);
    if (found != state.held.end()) {
        State::Held& held = found->second;
        state.awaitFirstPaint(held);
        // The pixmap is 0 when the window's size no longer matches or it is not viewable, which
        // falls through to the direct grab.
        if (const Pixmap pixmap = held.contents->pixmap(attributes.width, attributes.height)) {
            // The pixmap includes the border, so the contents start at (border, border). A border
            // of 2 around 800x600 reads (2, 2, 800, 600) from an 804x604 pixmap.
            const int border = attributes.border_width;
            QImage image = grab(display, pixmap,
                                QRect(border, border, attributes.width, attributes.height), limit);
            // The pixmap of a window mapped again since is another one next time.
            held.contents->stale();
            if (!image.isNull()) {
                return image;
            }
        }
    }
    return grab(display, window, QRect(0, 0, attributes.width, attributes.height), limit);
}

} // namespace kivo::rtc::x11
