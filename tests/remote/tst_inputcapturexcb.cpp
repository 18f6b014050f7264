// Key, mouse and wheel events as Qt delivers them on X11 (xcb under a private Xvfb), made
// with XTest, through the capture: the toolkit's traps are checked where they happen.
#include "ManualClock.h"
#include "platform/KeyboardLayout.h"
#include "remote/InputCapture.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QTest>
#include <QWindow>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using kivo::InputCapture;
using kivo::WireJson;

namespace {

// Both channels go into one list, since these tests check only what arrives and in what order.
class RecordingMessageSink final : public kivo::InputMessageSink {
public:
    void sendReliable(const WireJson& message) override { sent.append(text(message)); }
    void sendRealtime(const WireJson& message) override { sent.append(text(message)); }
    QStringList take() { return std::exchange(sent, {}); }
    QStringList sent;

private:
    static QString text(const WireJson& m) { return QString::fromUtf8(kivo::toWire(m)); }
};

// A window that passes every event to the capture first, with its own active state, and falls back
// to QWindow only for events the capture does not consume.
class CaptureWindow final : public QWindow {
public:
    InputCapture* capture = nullptr;

protected:
    bool event(QEvent* event) override {
        if (capture && capture->handleEvent(event, isActive())) {
            return true;
        }
        return QWindow::event(event);
    }
};

// Builds the exact keyDown JSON expected on the wire; alt is always false because no test here
// presses Alt.
QString keyDown(const char* key, qint64 code, bool ctrl, bool shift) {
    return QStringLiteral(
               R"({"type":"keyDown","key":"%1","keyCode":%2,"ctrl":%3,"alt":false,"shift":%4})")
        .arg(QLatin1String(key))
        .arg(code)
        .arg(ctrl ? "true" : "false", shift ? "true" : "false");
}

// A keyUp differs from its keyDown only in the type, so the string is reused.
QString keyUp(const char* key, qint64 code, bool ctrl, bool shift) {
    return keyDown(key, code, ctrl, shift)
        .replace(QLatin1String("keyDown"), QLatin1String("keyUp"));
}

} // namespace

class InputCaptureXcbTest : public QObject {
    Q_OBJECT

private:
    Display* display = nullptr;
    RecordingMessageSink sink;
    kivo::test::ManualClock clock;
    std::unique_ptr<InputCapture> capture;
    std::unique_ptr<CaptureWindow> window;

    void key(KeySym keysym, bool press) {
        // XTest synthesizes the key on the X server, so it reaches the active window the way a
        // real key would.
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, keysym), press, CurrentTime);
        XFlush(display);
    }
    void button(unsigned number, bool press) {
        XTestFakeButtonEvent(display, number, press, CurrentTime);
        XFlush(display);
    }
    // Waits until `count` messages arrived and returns them.
    QStringList messages(int count) {
        // Polls for up to 3 seconds; if fewer messages arrive, the following comparison shows what
        // did.
        QDeadlineTimer deadline(3000);
        while (sink.sent.size() < count && !deadline.hasExpired()) {
            QTest::qWait(5);
        }
        // The extra wait lets unexpected messages arrive, so a later comparison fails on them
        // instead of missing them.
        QTest::qWait(20); // nothing more is expected
        return sink.take();
    }

private Q_SLOTS:
    void initTestCase() {
        // The XTest calls only work under xcb, so every test is skipped on other platforms.
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            QSKIP("needs the xcb platform");
        }
        display = XOpenDisplay(nullptr);
        QVERIFY(display);
        // Uses the system's real keyboard layout, so names come from what the X server reports.
        capture =
            std::make_unique<InputCapture>(sink, clock, kivo::platform::systemKeyboardLayout());
        capture->setBoxSize({400, 300});
        window = std::make_unique<CaptureWindow>();
        window->capture = capture.get();
        window->setGeometry(100, 100, 400, 300);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Screen (300, 250) with the window at (100, 100) puts the pointer at (200, 150), the
        // middle of the 400x300 box.
        XTestFakeMotionEvent(display, -1, 300, 250, CurrentTime);
        XFlush(display);
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTest::qWait(50);
        // Messages caused by showing and activating the window are discarded before the tests
        // begin.
        sink.take();
    }

    void cleanupTestCase() {
        // The window goes before the display connection it was tested with.
        window.reset();
        if (display) {
            XCloseDisplay(display);
        }
    }

    // After the right Shift is released its own keyUp reports shift false, while the 1 key's
    // messages still report it held.
    void shiftedDigitIsTheDigitKeyAndSidesAreTold() {
        key(XK_Shift_R, true);
        key(XK_1, true);
        key(XK_1, false);
        key(XK_Shift_R, false);
        QCOMPARE(messages(4),
                 (QStringList{keyDown("Shift Right", 8589934851, false, true),
                              keyDown("1", '1', false, true), keyUp("1", '1', false, true),
                              keyUp("Shift Right", 8589934851, false, false)}));
    }

    void controlLetterIsTheLetter() {
        key(XK_Control_L, true);
        key(XK_a, true);
        key(XK_a, false);
        key(XK_Control_L, false);
        QCOMPARE(messages(4),
                 (QStringList{keyDown("Control Left", 8589934848, true, false),
                              keyDown("a", 'a', true, false), keyUp("a", 'a', true, false),
                              keyUp("Control Left", 8589934848, false, false)}));
    }

    void tabReachesTheCapture() {
        key(XK_Tab, true);
        key(XK_Tab, false);
        const QStringList sent = messages(2);
        QVERIFY2(sent.value(0).contains(QLatin1String(R"("key":"Tab")")),
                 qPrintable(sent.join('\n')));
    }

    void wheelDownIsPositive() {
        // On X11 buttons 4 and 5 are the wheel; each press and release pair is expected to give
        // one scroll message.
        button(5, true);
        button(5, false);
        QCOMPARE(messages(1), QStringList{R"({"type":"scroll","dx":0.0,"dy":1.0})"});
        button(4, true);
        button(4, false);
        QCOMPARE(messages(1), QStringList{R"({"type":"scroll","dx":0.0,"dy":-1.0})"});
    }

    // Qt delivers the second press as a double-click event; the capture must still send two
    // mouseDowns and two mouseUps.
    void doubleClickPressesTwice() {
        // The pointer is at (200, 150) in the window: the middle of the box.
        for (int i = 0; i < 2; ++i) {
            button(1, true);
            button(1, false);
        }
        const QStringList sent = messages(4);
        QCOMPARE(sent.filter(QLatin1String("mouseDown")).size(), 2);
        QCOMPARE(sent.filter(QLatin1String("mouseUp")).size(), 2);
        QCOMPARE(sent.first(),
                 QStringLiteral(R"({"type":"mouseDown","x":0.5,"y":0.5,"button":0})"));
    }

    void focusLossReleasesHeldKeys() {
        key(XK_Shift_L, true);
        key(XK_b, true);
        // Both presses have to be recorded before focus moves away.
        QCOMPARE(messages(2).size(), 2);
        QWindow other;
        other.setGeometry(600, 100, 100, 100);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        other.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        // Activating the other window is expected to release b, then Shift, then Control and Alt:
        // four messages.
        const QStringList sent = messages(4);
        // The keys are released on the X server afterwards so they do not stay held for later
        // tests; the capture no longer has focus.
        key(XK_b, false);
        key(XK_Shift_L, false);
        QCOMPARE(sent.value(0), keyUp("b", 'b', false, false));
        QCOMPARE(sent.value(1), keyUp("Shift", 8589934850, false, false));
    }
};

QTEST_MAIN(InputCaptureXcbTest)
#include "tst_inputcapturexcb.moc"
