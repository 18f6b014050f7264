// The X11 backend against a real X server (a private Xvfb) with real XTest: positions are
// read back with XQueryPointer and XQueryKeymap, clicks, keys and the wheel arrive at a
// window of the test's own.
#include "platform/InputSink.h"
#include "platform/KeyboardLayout.h"
#include "remote/InputInjector.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <functional>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

using kivo::InputInjector;
using kivo::ShareTarget;

namespace {

// Every modifier flag is false and keyCode is null, so only the key name reaches the injector;
// Shift has to be sent as its own key messages.
QJsonObject keyMessage(const char* type, const QString& name) {
    return {{QStringLiteral("type"), QLatin1String(type)},
            {QStringLiteral("key"), name},
            {QStringLiteral("keyCode"), QJsonValue::Null},
            {QStringLiteral("ctrl"), false},
            {QStringLiteral("alt"), false},
            {QStringLiteral("shift"), false}};
}

// Checks the condition, then sleeps 2 ms between checks until it holds or more than timeoutMs have
// passed, and returns whether it held. The sleep blocks this thread and runs no Qt events, so
// conditions must ask the X server directly.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 3000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QThread::msleep(2);
    }
    return true;
}

} // namespace

class X11InputTest : public QObject {
    Q_OBJECT

private:
    // The test's own client connection, opened in initTestCase; every read-back and every event of
    // the test window goes through it.
    Display* display = nullptr;
    Window window = 0;
    std::unique_ptr<InputInjector> injector;
    // Points at the object returned by systemInputBackend(), which is passed to the injector as
    // both of its arguments.
    kivo::platform::InputBackend* backend = nullptr;

    // The test window's frame in root coordinates, from which expected positions come; for example
    // its centre (0.5, 0.5) is (200 + 200, 100 + 150) = (400, 250).
    static constexpr int kLeft = 200, kTop = 100, kWidth = 400, kHeight = 300;

    void send(const QJsonObject& message) { injector->handleInputMessage(message); }
    void key(const char* type, const QString& name) { send(keyMessage(type, name)); }

    // Produces three key presses, in this order: the letter, Shift, and the letter with Shift
    // held.
    void typeAloneAndShifted(const QString& letter) {
        key("keyDown", letter);
        key("keyUp", letter);
        key("keyDown", "Shift");
        key("keyDown", letter);
        key("keyUp", letter);
        key("keyUp", "Shift");
    }

    // Only the root-relative position is used; the child window, window-relative coordinates and
    // the button and modifier mask are ignored.
    QPoint pointer() {
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned mask = 0;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y,
                      &mask);
        return {rootX, rootY};
    }

    bool pointerNear(QPoint expected) {
        // A Manhattan distance of at most 1 allows for rounding when normalized coordinates are
        // mapped to pixels.
        return waitUntil([&] { return (pointer() - expected).manhattanLength() <= 1; });
    }

    // The next event of one of the given types at the test window.
    std::optional<XEvent> nextEvent(std::initializer_list<int> types) {
        // Each poll drains everything pending and discards events of other types, so they are gone
        // for later calls. MappingNotify refreshes Xlib's keyboard map on the way. Gives nullopt
        // when nothing matching arrives within the 3 s default.
        std::optional<XEvent> found;
        waitUntil([&] {
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == MappingNotify) {
                    XRefreshKeyboardMapping(&event.xmapping);
                    continue;
                }
                if (std::find(types.begin(), types.end(), event.type) != types.end()) {
                    found = event;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Keysyms of the key presses that arrive until `count` are seen.
    QList<KeySym> typedKeysyms(int count) {
        QList<KeySym> result;
        // Stops early when no KeyPress arrives in time, so the list can be shorter than count and
        // the caller's comparison then fails.
        while (result.size() < count) {
            std::optional<XEvent> event = nextEvent({KeyPress});
            if (!event) {
                break;
            }
            // Read from the server, not from Xlib's client-side cache, which may still
            // hold the map from before a spare keycode was bound.
            int perKeycode = 0;
            KeySym* symbols = XGetKeyboardMapping(
                display, static_cast<KeyCode>(event->xkey.keycode), 1, &perKeycode);
            // Uses the second column only when Shift is held and the keycode has more than one
            // symbol; for example Shift with the "a" key reads symbols[1], XK_A.
            const int level = (event->xkey.state & ShiftMask) && perKeycode > 1 ? 1 : 0;
            KeySym keysym = perKeycode > 0 ? symbols[level] : NoSymbol;
            // A keycode with an empty shifted column falls back to its unshifted keysym.
            if (keysym == NoSymbol && perKeycode > 0) {
                keysym = symbols[0];
            }
            XFree(symbols);
            result.append(keysym);
        }
        return result;
    }

    void drainEvents() {
        // XSync waits until the server has handled every request sent so far, so the events those
        // requests caused are queued before the drain below discards them.
        XSync(display, False);
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
            }
        }
    }

    // XQueryKeymap fills 32 bytes, one bit for each of the 256 keycodes; this waits up to 3 s for
    // all of them to read as released.
    bool noKeyDown() {
        return waitUntil([&] {
            char keys[32];
            XQueryKeymap(display, keys);
            return std::all_of(std::begin(keys), std::end(keys), [](char c) { return c == 0; });
        });
    }

private Q_SLOTS:
    void initTestCase() {
        display = XOpenDisplay(nullptr);
        QVERIFY2(display, "no X display");
        XSetWindowAttributes attributes{};
        // The window selects button, key and structure events; StructureNotifyMask is what
        // delivers the MapNotify waited for below.
        attributes.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask |
                                KeyReleaseMask | StructureNotifyMask;
        window =
            XCreateWindow(display, DefaultRootWindow(display), kLeft, kTop, kWidth, kHeight, 0,
                          CopyFromParent, InputOutput, CopyFromParent, CWEventMask, &attributes);
        XMapWindow(display, window);
        // Waiting for the map makes the window visible before any test moves the pointer onto it
        // or waits for its events.
        QVERIFY(nextEvent({MapNotify}));
        backend = &kivo::platform::systemInputBackend();
        injector = std::make_unique<InputInjector>(*backend, *backend);
    }

    void cleanupTestCase() {
        // The injector is destroyed before the display is closed and the window destroyed.
        injector.reset();
        if (display) {
            XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
    }

    void init() {
        // Each test starts from a default ShareTarget, which the tests treat as the whole screen,
        // and with no leftover events, so nextEvent sees only what that test caused.
        injector->beginShare({});
        drainEvents();
    }

    void metricsComeFromTheServer() {
        QCOMPARE(backend->systemMetric(kivo::platform::metric::VirtualWidth),
                 DisplayWidth(display, DefaultScreen(display)));
        QCOMPARE(backend->systemMetric(kivo::platform::metric::PrimaryHeight),
                 DisplayHeight(display, DefaultScreen(display)));
        const auto frame = backend->windowFrame(window);
        QVERIFY(frame);
        QCOMPARE(*frame, (kivo::platform::ScreenRect{kLeft, kTop, kWidth, kHeight}));
        QVERIFY(!backend->windowFrame(0x7fffff)); // no such window: no X error ends us
    }

    void pointerMoveLands() {
        const int w = DisplayWidth(display, DefaultScreen(display));
        const int h = DisplayHeight(display, DefaultScreen(display));
        send({{"type", "mouseMove"}, {"x", 0.25}, {"y", 0.75}});
        // Normalized coordinates span 0 to w-1. For example, with a 1024 by 768 screen this
        // expects x = qRound(0.25 * 1023) = 256 and y = qRound(0.75 * 767) = 575.
        QVERIFY(pointerNear({qRound(0.25 * (w - 1)), qRound(0.75 * (h - 1))}));
        send({{"type", "mouseMove"}, {"x", 1.0}, {"y", 0.0}});
        QVERIFY(pointerNear({w - 1, 0}));
        send({{"type", "mouseMoveRelative"}, {"dx", -0.1}, {"dy", 0.1}});
        // Relative moves scale by the full width and height. From (1023, 0) on a 1024 by 768
        // screen, dx -0.1 gives 1023 - qRound(102.4) = 921, and dy 0.1 gives qRound(76.8) = 77.
        QVERIFY(pointerNear({w - 1 - qRound(0.1 * w), qRound(0.1 * h)}));
    }

    void sharedWindowIsTheFrame() {
        // A window target whose last field is the test window's id; later moves are expected to
        // map onto that window's frame.
        injector->beginShare({ShareTarget::Kind::Window, {}, -1, window});
        send({{"type", "mouseMove"}, {"x", 0.0}, {"y", 0.0}});
        QVERIFY(pointerNear({kLeft, kTop}));
        send({{"type", "mouseMove"}, {"x", 1.0}, {"y", 1.0}});
        // 1.0 maps to the frame's last pixel, (599, 399), not to one past it.
        QVERIFY(pointerNear({kLeft + kWidth - 1, kTop + kHeight - 1}));
    }

    void sharedMonitor() {
        const QString xrandr = QStandardPaths::findExecutable(QStringLiteral("xrandr"));
        if (xrandr.isEmpty()) {
            QSKIP("xrandr is not installed");
        }
        const int w = DisplayWidth(display, DefaultScreen(display));
        const int h = DisplayHeight(display, DefaultScreen(display));
        // xrandr's --setmonitor geometry is width/mm x height/mm + x + y. For a 1024 by 768 screen
        // this gives "512/100x768/100+512+0", a monitor covering the right half.
        const QString right = QStringLiteral("%1/100x%2/100+%1+0").arg(w / 2).arg(h);
        QCOMPARE(QProcess::execute(xrandr, {"--setmonitor", "KIVO-RIGHT", right, "none"}), 0);
        injector->beginShare({ShareTarget::Kind::Monitor, QStringLiteral("KIVO-RIGHT"), -1, 0});
        send({{"type", "mouseMove"}, {"x", 0.0}, {"y", 0.5}});
        // x = 0 lands on the monitor's left edge at w/2, while y still spans the monitor's height
        // of h.
        QVERIFY(pointerNear({w / 2, qRound(0.5 * (h - 1))}));
        QProcess::execute(xrandr, {"--delmonitor", "KIVO-RIGHT"});
    }

    void clickReachesTheWindow() {
        injector->beginShare({ShareTarget::Kind::Window, {}, -1, window});
        // Injector buttons 0, 2 and 3 are expected to arrive as X buttons 1, 3 and 8, as the
        // comparisons below check.
        send({{"type", "mouseDown"}, {"x", 0.5}, {"y", 0.5}, {"button", 0}});
        send({{"type", "mouseUp"}, {"x", 0.5}, {"y", 0.5}, {"button", 0}});
        std::optional<XEvent> press = nextEvent({ButtonPress});
        QVERIFY(press);
        QCOMPARE(press->xbutton.button, 1u);
        // The event's x is relative to the window, so the centre is kWidth / 2 = 200, within 1
        // pixel.
        QVERIFY(std::abs(press->xbutton.x - kWidth / 2) <= 1);
        std::optional<XEvent> release = nextEvent({ButtonRelease});
        QVERIFY(release);
        send({{"type", "mouseDown"}, {"x", 0.5}, {"y", 0.5}, {"button", 2}});
        send({{"type", "mouseUp"}, {"x", 0.5}, {"y", 0.5}, {"button", 2}});
        press = nextEvent({ButtonPress});
        QVERIFY(press);
        QCOMPARE(press->xbutton.button, 3u);
        send({{"type", "mouseDown"}, {"x", 0.5}, {"y", 0.5}, {"button", 3}});
        send({{"type", "mouseUp"}, {"x", 0.5}, {"y", 0.5}, {"button", 3}});
        press = nextEvent({ButtonPress});
        QVERIFY(press);
        QCOMPARE(press->xbutton.button, 8u);
    }

    void wheelReachesTheWindow() {
        injector->beginShare({ShareTarget::Kind::Window, {}, -1, window});
        send({{"type", "mouseMove"}, {"x", 0.5}, {"y", 0.5}});
        // The pointer is first placed over the window, and only after that are wheel clicks
        // expected to reach it.
        QVERIFY(pointerNear({kLeft + 200, kTop + 150}));
        // Wheel clicks arrive as button presses: positive dy as button 5, negative dy as button 4,
        // and positive dx as button 7.
        send({{"type", "scroll"}, {"dx", 0.0}, {"dy", 1.0}}); // down
        std::optional<XEvent> press = nextEvent({ButtonPress});
        QVERIFY(press);
        QCOMPARE(press->xbutton.button, 5u);
        // Two half notches up make one click.
        send({{"type", "scroll"}, {"dx", 0.0}, {"dy", -0.5}});
        send({{"type", "scroll"}, {"dx", 0.0}, {"dy", -0.5}});
        press = nextEvent({ButtonPress});
        QVERIFY(press);
        QCOMPARE(press->xbutton.button, 4u);
        send({{"type", "scroll"}, {"dx", 1.0}, {"dy", 0.0}}); // right
        press = nextEvent({ButtonPress});
        QVERIFY(press);
        QCOMPARE(press->xbutton.button, 7u);
    }

    void typedTextReachesTheWindow() {
        // Without a window manager the keyboard follows the pointer.
        injector->beginShare({ShareTarget::Kind::Window, {}, -1, window});
        send({{"type", "mouseMove"}, {"x", 0.5}, {"y", 0.5}});
        QVERIFY(pointerNear({kLeft + 200, kTop + 150}));
        // Lower-case names, as the viewer sends them.
        for (const char* name : {"h", "i", "1"}) {
            key("keyDown", QString::fromLatin1(name));
            key("keyUp", QString::fromLatin1(name));
        }
        key("keyDown", "Shift Left");
        key("keyDown", "a");
        key("keyUp", "a");
        key("keyUp", "Shift Left");
        key("keyDown", "Enter");
        key("keyUp", "Enter");
        // Shift's own press is one of the six events and reads as XK_Shift_L, and the "a" pressed
        // under it reads at the shifted level as XK_A.
        QCOMPARE(typedKeysyms(6), (QList<KeySym>{XK_h, XK_i, XK_1, XK_Shift_L, XK_A, XK_Return}));

        // Turkish letters the layout does not have are typed as themselves, Shift giving
        // the capital; the dotless i is its own keysym, not the Latin I key's "i".
        typeAloneAndShifted(QStringLiteral("ğ"));
        QCOMPARE(typedKeysyms(3), (QList<KeySym>{XK_gbreve, XK_Shift_L, XK_Gbreve}));
        typeAloneAndShifted(QStringLiteral("ı"));
        // The capital of the dotless i arrives as the plain XK_I.
        QCOMPARE(typedKeysyms(3), (QList<KeySym>{XK_idotless, XK_Shift_L, XK_I}));
        QVERIFY(noKeyDown());
    }

    // Holds Shift, Control, a letter, a Turkish letter and the left button at once, then checks
    // that releaseAll clears both the server's keymap and the pointer's button and modifier mask.
    void sessionEndWithShiftHeldLeavesNothingPressed() {
        injector->beginShare({ShareTarget::Kind::Window, {}, -1, window});
        key("keyDown", "Shift");
        key("keyDown", "Control Left");
        key("keyDown", "x");
        key("keyDown", QStringLiteral("ç"));
        send({{"type", "mouseDown"}, {"x", 0.5}, {"y", 0.5}, {"button", 0}});
        // Waiting until some key shows as down keeps releaseAll from running before the presses
        // have reached the server.
        QVERIFY(waitUntil([&] {
            char keys[32];
            XQueryKeymap(display, keys);
            return std::any_of(std::begin(keys), std::end(keys), [](char c) { return c != 0; });
        }));
        injector->releaseAll();
        QVERIFY(noKeyDown());
        QVERIFY(waitUntil([&] {
            Window root = 0, child = 0;
            int rx = 0, ry = 0, x = 0, y = 0;
            unsigned mask = 0;
            XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &x, &y,
                          &mask);
            return (mask & (Button1Mask | ShiftMask | ControlMask)) == 0;
        }));
    }

    // Queries the layout the server currently has loaded. unshiftedCharacter is given a keycode
    // and a keysym, and F1 gives U'\0'. modifierSide gets keycode 0 in every check, so only the
    // keysym differs between them.
    void keyboardLayoutOfTheServer() {
        using Side = kivo::platform::KeyboardLayout::Side;
        auto& layout = kivo::platform::systemKeyboardLayout();
        QCOMPARE(layout.unshiftedCharacter(XKeysymToKeycode(display, XK_exclam), XK_exclam), U'1');
        QCOMPARE(layout.unshiftedCharacter(XKeysymToKeycode(display, XK_a), XK_A), U'a');
        QCOMPARE(layout.unshiftedCharacter(XKeysymToKeycode(display, XK_F1), XK_F1), U'\0');
        QCOMPARE(layout.modifierSide(0, XK_Alt_R), Side::Right);
        QCOMPARE(layout.modifierSide(0, XK_ISO_Level3_Shift), Side::Right);
        QCOMPARE(layout.modifierSide(0, XK_Control_L), Side::Left);
        QCOMPARE(layout.modifierSide(0, XK_a), Side::Unknown);
    }

    void cursorCounterSemantics() {
        // Each false lowers the returned counter by one and each true raises it, starting from 0
        // here: -1, -2, -1, 0. The test ends with the counter back at 0.
        QCOMPARE(backend->showCursor(false), -1);
        QCOMPARE(backend->showCursor(false), -2);
        QCOMPARE(backend->showCursor(true), -1);
        QCOMPARE(backend->showCursor(true), 0);
    }
};

QTEST_GUILESS_MAIN(X11InputTest)
#include "tst_x11input.moc"
