/*
 * Unit tests for kivo::InputCapture and its free helper functions, driven by hand-built Qt events
 * with no display. Before each test, init() builds a fresh capture wired to three fixtures: a
 * RecordingMessageSink that keeps every message with its channel name, a ManualClock the tests
 * advance to run the capture's timers, and a FakeLayout that maps a few scan codes to characters.
 * Tests feed events through the onRemote* entry points or handleEvent, then compare sink.take()
 * against exact JSON strings. Field order and number formatting are therefore part of what is
 * checked. The geometry, key-name and message-builder functions are checked directly with data
 * rows.
 */
#include "ManualClock.h"
#include "platform/KeyboardLayout.h"
#include "remote/InputCapture.h"

#include <QFocusEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <map>

using namespace std::chrono_literals;
using kivo::InputCapture;
using kivo::WireJson;

namespace {

// One recorded message: the channel it went out on and its wire JSON as text; the defaulted ==
// lets QCOMPARE compare whole lists of them.
struct Sent {
    QString channel;
    QString json;
    bool operator==(const Sent&) const = default;
};

class RecordingMessageSink final : public kivo::InputMessageSink {
public:
    void sendReliable(const WireJson& message) override { record("reliable", message); }
    void sendRealtime(const WireJson& message) override { record("realtime", message); }
    // Hands back everything recorded so far and leaves the list empty, so each comparison sees
    // only the messages since the previous take().
    QList<Sent> take() { return std::exchange(sent, {}); }
    QList<Sent> sent;

private:
    void record(const char* channel, const WireJson& message) {
        // The channel name and the serialized JSON are kept together, so a test fails if a message
        // is right but goes out on the wrong channel.
        sent.append({QString::fromLatin1(channel), QString::fromUtf8(kivo::toWire(message))});
    }
};

// Scan codes stand for keys of a US layout; only the ones a test uses.
class FakeLayout final : public kivo::platform::KeyboardLayout {
public:
    // Scan codes missing from the map give 0, which the "letter without layout help" row relies on
    // to make the capture fall back to the Qt key.
    char32_t unshiftedCharacter(std::uint32_t scanCode, std::uint32_t) override {
        const auto it = characters.find(scanCode);
        return it == characters.end() ? 0 : it->second;
    }
    // Only the native key decides the side here: a native key equal to kRightSide is Right and
    // every other value, including 0, is Left.
    Side modifierSide(std::uint32_t, std::uint32_t vk) override {
        return vk == kRightSide ? Side::Right : Side::Left;
    }
    static constexpr std::uint32_t kRightSide = 0xffe2;
    // This map is a member of the test object and is not rebuilt in init(), so a test that changes
    // it must undo the change itself.
    std::map<std::uint32_t, char32_t> characters{
        {10, U'1'}, {54, U'c'}, {55, U'v'}, {38, U'a'}, {47, U'ş'}};
};

Sent reliable(const char* json) {
    return {QStringLiteral("reliable"), QString::fromUtf8(json)};
}
Sent realtime(const char* json) {
    return {QStringLiteral("realtime"), QString::fromUtf8(json)};
}

// Orders the arguments the way the tests want them; the native modifiers passed to QKeyEvent are
// always 0.
QKeyEvent keyEvent(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers,
                   quint32 scanCode = 0, const QString& text = {}, bool repeat = false,
                   quint32 nativeKey = 0) {
    return QKeyEvent(type, key, modifiers, scanCode, nativeKey, 0, text, repeat);
}

QMouseEvent mouseEvent(QEvent::Type type, QPointF pos, Qt::MouseButton button,
                       Qt::MouseButtons buttons) {
    // Local and scene positions are the same point, since the capture sees only the event as the
    // view delivers it.
    return QMouseEvent(type, pos, pos, button, buttons, Qt::NoModifier);
}

// Only the angle delta varies; the position, pixel delta, buttons and phase are fixed so each
// scroll row tests the angle alone.
QWheelEvent wheel(QPoint angleDelta) {
    return QWheelEvent(QPointF(10, 10), QPointF(10, 10), QPoint(), angleDelta, Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
}

} // namespace

namespace QTest {
// Lets QCOMPARE print a Sent on failure as "channel json"; qstrdup is used because QTest frees the
// returned string itself.
template <> char* toString(const Sent& s) {
    return qstrdup((s.channel + QLatin1Char(' ') + s.json).toUtf8().constData());
}
} // namespace QTest

class InputCaptureTest : public QObject {
    Q_OBJECT

private:
    RecordingMessageSink sink;
    kivo::test::ManualClock clock;
    FakeLayout layout;
    // Rebuilt by init() before each test, so no held keys, buttons or pending moves carry over
    // between tests.
    std::unique_ptr<InputCapture> capture;
    int copyCalls = 0;
    int pasteCalls = 0;
    int focusRequests = 0;

    // Forwards a key event to onRemoteKeyEvent and returns whether the capture consumed it.
    bool key(QEvent::Type type, int k, Qt::KeyboardModifiers modifiers, quint32 scan = 0,
             const QString& text = {}, bool repeat = false, quint32 nativeKey = 0) {
        return capture->onRemoteKeyEvent(
            keyEvent(type, k, modifiers, scan, text, repeat, nativeKey));
    }

private Q_SLOTS:
    // Clears the sink and the callback counters before the capture is rebuilt, so each test starts
    // from no messages and zero calls.
    void init() {
        sink.sent.clear();
        copyCalls = pasteCalls = focusRequests = 0;
        capture = std::make_unique<InputCapture>(sink, clock, layout);
        // The three callbacks only count their calls, so tests can check that a shortcut or a
        // click triggered them without any clipboard or focus being involved.
        capture->copyFileToPeerClipboard = [this] { ++copyCalls; };
        capture->requestPeerClipboardFile = [this] { ++pasteCalls; };
        capture->requestFocus = [this] { ++focusRequests; };
        // A 1000x500 box around 1920x1080 video puts the box centre (500, 250) at remote (0.5,
        // 0.5) in contain mode, which the button and focus tests use.
        capture->setBoxSize({1000, 500});
        capture->setVideoSize({1920, 1080});
    }

    void contentRect_data() {
        QTest::addColumn<QSizeF>("box");
        QTest::addColumn<QSizeF>("video");
        QTest::addColumn<bool>("contain");
        QTest::addColumn<QRectF>("expected");
        // Contain scales by the smaller ratio, min(1000/1920, 500/1080) ≈ 0.46296, giving a
        // picture 888.889 wide centred with (1000 − 888.889) / 2 ≈ 55.556 on each side.
        QTest::newRow("contain pillar-boxes")
            << QSizeF(1000, 500) << QSizeF(1920, 1080) << true
            << QRectF(QPointF(55.5556, 0), QPointF(944.4444, 500));
        // Cover scales by the larger ratio, 1000/1920 ≈ 0.52083, giving a picture 562.5 high, so
        // (500 − 562.5) / 2 = −31.25 falls outside the box above and below.
        QTest::newRow("cover crops top and bottom")
            << QSizeF(1000, 500) << QSizeF(1920, 1080) << false
            << QRectF(QPointF(0, -31.25), QPointF(1000, 531.25));
        QTest::newRow("contain letter-boxes")
            << QSizeF(500, 500) << QSizeF(1000, 500) << true << QRectF(0, 125, 500, 250);
        QTest::newRow("cover crops the sides")
            << QSizeF(500, 500) << QSizeF(1000, 500) << false << QRectF(-250, 0, 1000, 500);
        QTest::newRow("same aspect")
            << QSizeF(960, 540) << QSizeF(1920, 1080) << false << QRectF(0, 0, 960, 540);
        // With no video size the expected rectangle is the whole box.
        QTest::newRow("no video yet")
            << QSizeF(1000, 500) << QSizeF(0, 0) << true << QRectF(0, 0, 1000, 500);
        // A box of zero width is expected to give a 1x1 rectangle at the origin, which keeps any
        // later division by the rectangle's size away from zero.
        QTest::newRow("no box yet")
            << QSizeF(0, 300) << QSizeF(1920, 1080) << true << QRectF(0, 0, 1, 1);
    }
    void contentRect() {
        QFETCH(QSizeF, box);
        QFETCH(QSizeF, video);
        QFETCH(bool, contain);
        QFETCH(QRectF, expected);
        const QRectF rect = kivo::videoContentRect(box, video, contain);
        // Each edge is compared within 0.001 because the expected values are rounded; on failure
        // the message prints the rectangle actually computed.
        QVERIFY2(std::abs(rect.left() - expected.left()) < 0.001 &&
                     std::abs(rect.top() - expected.top()) < 0.001 &&
                     std::abs(rect.right() - expected.right()) < 0.001 &&
                     std::abs(rect.bottom() - expected.bottom()) < 0.001,
                 qPrintable(QStringLiteral("%1,%2 %3x%4")
                                .arg(rect.x())
                                .arg(rect.y())
                                .arg(rect.width())
                                .arg(rect.height())));
    }

    void positions_data() {
        QTest::addColumn<bool>("contain");
        QTest::addColumn<double>("speed");
        QTest::addColumn<QPointF>("local");
        QTest::addColumn<QPointF>("remote");
        // x 55 is about 0.556 left of the picture's edge at 55.556, which is −0.000625 of its
        // width; the expected 0 means the position is held at the edge rather than going negative.
        QTest::newRow("contain, left of the picture")
            << true << 1.0 << QPointF(55, 250) << QPointF(0, 0.5);
        // In cover mode the box top lies 31.25 into the 562.5-high picture: 31.25 / 562.5 ≈
        // 0.0556.
        QTest::newRow("cover, top edge") << false << 1.0 << QPointF(0, 0) << QPointF(0, 0.0556);
        // (500 + 31.25) / 562.5 ≈ 0.9444 for y; x 1000 is the picture's right edge, which is 1.
        QTest::newRow("cover, bottom edge")
            << false << 1.0 << QPointF(1000, 500) << QPointF(1, 0.9444);
        // The expected values fit speed scaling the offset from the centre, so the centre itself
        // does not move.
        QTest::newRow("speed keeps the centre")
            << true << 1.5 << QPointF(500, 250) << QPointF(0.5, 0.5);
        // x = 0.8 of the picture, y = 0.9
        QTest::newRow("speed 1.5")
            << true << 1.5 << QPointF(55.5556 + 0.8 * 888.8889, 450) << QPointF(0.95, 1.0);
    }
    void positions() {
        QFETCH(bool, contain);
        QFETCH(double, speed);
        QFETCH(QPointF, local);
        QFETCH(QPointF, remote);
        // The box and video sizes match the ones set in init(); speed is applied after the box
        // position has become a 0..1 remote position.
        const QRectF rect = kivo::videoContentRect({1000, 500}, {1920, 1080}, contain);
        const QPointF p = kivo::applyPointerSpeed(kivo::toRemotePosition(local, rect), speed);
        QVERIFY2(std::abs(p.x() - remote.x()) < 0.0005 && std::abs(p.y() - remote.y()) < 0.0005,
                 qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
    }

    // Exact string comparison checks that "type" comes first, that keys keep the order of the
    // builder's arguments, and that a missing key code is written as null.
    void messagesPutTypeFirst() {
        QCOMPARE(
            QString::fromUtf8(kivo::toWire(kivo::keyDownMessage("a", 97, true, false, false))),
            QStringLiteral(
                R"({"type":"keyDown","key":"a","keyCode":97,"ctrl":true,"alt":false,"shift":false})"));
        QCOMPARE(
            QString::fromUtf8(
                kivo::toWire(kivo::keyUpMessage("x", std::nullopt, false, false, true))),
            QStringLiteral(
                R"({"type":"keyUp","key":"x","keyCode":null,"ctrl":false,"alt":false,"shift":true})"));
        // Whole numbers such as y 1 are expected with a decimal point ("1.0"), so the wire format
        // keeps coordinates as floating point.
        QCOMPARE(QString::fromUtf8(kivo::toWire(kivo::mouseDownMessage(0.5, 1.0, 2))),
                 QStringLiteral(R"({"type":"mouseDown","x":0.5,"y":1.0,"button":2})"));
        QCOMPARE(QString::fromUtf8(kivo::toWire(kivo::mouseMoveRelativeMessage(0.0, -0.25))),
                 QStringLiteral(R"({"type":"mouseMoveRelative","dx":0.0,"dy":-0.25})"));
    }

    void moveThrottle() {
        // A first move is expected to go out at once on the realtime channel.
        capture->queueMouseMove(0.1, 0.1);
        clock.advance(1ms);
        capture->queueMouseMove(0.2, 0.2);
        // A move queued before the next tick replaces the waiting one, so only the latest position
        // (0.3) is sent and 0.2 never is.
        capture->queueMouseMove(0.3, 0.3); // replaces the waiting one
        QCOMPARE(sink.take(), QList{realtime(R"({"type":"mouseMove","x":0.1,"y":0.1})")});
        clock.advance(1ms); // the first tick
        QCOMPARE(sink.take(), QList{realtime(R"({"type":"mouseMove","x":0.3,"y":0.3})")});
        // A change of 0.0001 on each axis is dropped because it is below the smallest step, so no
        // message follows even after the tick.
        capture->queueMouseMove(0.3001, 0.3001); // below the smallest step on both axes
        clock.advance(6ms);
        QVERIFY(sink.sent.isEmpty());
        // The tick stops once a tick finds nothing waiting.
        QVERIFY(!capture->moveTimerActive());
        // Sent at once again after 6 ms, then the tick stops by itself when idle.
        capture->queueMouseMove(0.5, 0.3);
        QCOMPARE(sink.take().size(), 1);
        QVERIFY(capture->moveTimerActive());
        clock.advance(8ms);
        QVERIFY(!capture->moveTimerActive());
        // After 8 ms without moves the tick is expected to have stopped itself and left no timer
        // registered with the clock.
        QCOMPARE(clock.activeTimerCount(), 0);
    }

    void teardownForgetsTheWaitingMove() {
        capture->queueMouseMove(0.1, 0.1);
        // The second move waits for the tick; take() discards only the first, which was sent at
        // once.
        capture->queueMouseMove(0.2, 0.2);
        sink.take();
        // reset() must drop the waiting move, so advancing past any tick sends nothing.
        capture->reset();
        clock.advance(10ms);
        QVERIFY(sink.sent.isEmpty());
        // Because reset() also forgot the last sent position, the same 0.2 counts as a change and
        // is sent.
        capture->queueMouseMove(0.2, 0.2); // the last position was forgotten too
        QCOMPARE(sink.take().size(), 1);
    }

    void scroll_data() {
        QTest::addColumn<QPoint>("angleDelta");
        QTest::addColumn<double>("sensitivity");
        QTest::addColumn<QString>("expected");
        // Angle deltas are in eighths of a degree, 120 per notch; down is a negative angle but a
        // positive dy, so the sign is flipped.
        QTest::newRow("one notch down")
            << QPoint(0, -120) << 1.0 << R"({"type":"scroll","dx":0.0,"dy":1.0})";
        QTest::newRow("one notch up, double")
            << QPoint(0, 120) << 2.0 << R"({"type":"scroll","dx":0.0,"dy":-2.0})";
        // 3/120 would be 0.025, but 0.08 is expected, so small trackpad deltas are not simply
        // scaled by the notch.
        QTest::newRow("trackpad nudge")
            << QPoint(0, -3) << 1.0 << R"({"type":"scroll","dx":0.0,"dy":0.08})";
        // −2400 is 20 notches; the expected 8.0 shows the value is limited to 8.
        QTest::newRow("cut to 8") << QPoint(0, -2400) << 1.0
                                  << R"({"type":"scroll","dx":0.0,"dy":8.0})";
        // A positive horizontal angle comes out as negative dx, flipped in the same way as the
        // vertical axis.
        QTest::newRow("tilt left")
            << QPoint(120, 0) << 1.0 << R"({"type":"scroll","dx":-1.0,"dy":0.0})";
        // A zero delta is expected to send nothing; an empty expected string stands for an empty
        // list.
        QTest::newRow("nothing") << QPoint(0, 0) << 1.0 << QString();
    }
    void scroll() {
        QFETCH(QPoint, angleDelta);
        QFETCH(double, sensitivity);
        QFETCH(QString, expected);
        // Only scrollSensitivity is set; the other settings fields take their defaults.
        capture->setSettings({.scrollSensitivity = sensitivity});
        capture->onRemotePointerSignal(wheel(angleDelta));
        const QList<Sent> want =
            expected.isEmpty() ? QList<Sent>{} : QList{Sent{"realtime", expected}};
        QCOMPARE(sink.take(), want);
    }

    void buttons_data() {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<int>("number");
        // Qt buttons map to 0 left, 1 middle, 2 right, 3 back, 4 forward on the wire.
        QTest::newRow("left") << Qt::LeftButton << 0;
        QTest::newRow("middle") << Qt::MiddleButton << 1;
        QTest::newRow("right") << Qt::RightButton << 2;
        QTest::newRow("back") << Qt::BackButton << 3;
        QTest::newRow("forward") << Qt::ForwardButton << 4;
    }
    void buttons() {
        QFETCH(Qt::MouseButton, button);
        QFETCH(int, number);
        // The press event already carries its own button in buttons, as Qt reports a press.
        capture->onRemotePointerDown(
            mouseEvent(QEvent::MouseButtonPress, {500, 250}, button, button));
        capture->onRemotePointerUp(
            mouseEvent(QEvent::MouseButtonRelease, {500, 250}, button, Qt::NoButton));
        const QString down =
            QStringLiteral(R"({"type":"mouseDown","x":0.5,"y":0.5,"button":%1})").arg(number);
        const QString up =
            QStringLiteral(R"({"type":"mouseUp","x":0.5,"y":0.5,"button":%1})").arg(number);
        // A press first sends a realtime mouseMove to the press position, then the press and the
        // release go out on the reliable channel so neither is lost.
        QCOMPARE(sink.take(), (QList{realtime(R"({"type":"mouseMove","x":0.5,"y":0.5})"),
                                     Sent{"reliable", down}, Sent{"reliable", up}}));
        // Pressing a button in the view is expected to ask for focus exactly once.
        QCOMPARE(focusRequests, 1);
    }

    // Several buttons at once: each release names its own button, and a focus loss lets go
    // of every one still held.
    void buttonOrders_data() {
        // "focus" stands for a focus loss instead of a button step.
        QTest::addColumn<QStringList>("steps"); // "+L" press, "-L" release; L, R, M
        // Only the mouseUp messages are compared, so the moves and presses around them do not
        // matter here.
        QTest::addColumn<QList<int>>("ups");    // buttons of the mouseUp messages, in order
        QTest::newRow("left, right, left up, right up")
            << QStringList{"+L", "+R", "-L", "-R"} << QList<int>{0, 2};
        QTest::newRow("right, left, right up, left up")
            << QStringList{"+R", "+L", "-R", "-L"} << QList<int>{2, 0};
        // Buttons still held at focus loss are released in the order they were pressed: left (0),
        // then middle (1).
        QTest::newRow("left, middle, focus lost")
            << QStringList{"+L", "+M", "focus"} << QList<int>{0, 1};
        // Right is released by its own event first; the focus loss then lets go of left only,
        // which is still held.
        QTest::newRow("left, right, right up, focus lost")
            << QStringList{"+L", "+R", "-R", "focus"} << QList<int>{2, 0};
    }
    void buttonOrders() {
        QFETCH(QStringList, steps);
        QFETCH(QList<int>, ups);
        const QHash<QChar, Qt::MouseButton> names{{QLatin1Char('L'), Qt::LeftButton},
                                                  {QLatin1Char('R'), Qt::RightButton},
                                                  {QLatin1Char('M'), Qt::MiddleButton}};
        // Tracks the buttons down after each step, so the buttons() of each event match what Qt
        // reports: a release no longer includes its own button.
        Qt::MouseButtons held;
        for (const QString& step : steps) {
            if (step == QLatin1String("focus")) {
                capture->onRemoteFocusChange(false);
                continue;
            }
            // step.at(1) is the button letter and step.at(0) is "+" or "-"; each step string is
            // assumed to be two characters.
            const Qt::MouseButton button = names.value(step.at(1));
            const bool press = step.at(0) == QLatin1Char('+');
            held = press ? held | button : held & ~Qt::MouseButtons(button);
            const QMouseEvent event =
                mouseEvent(press ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease,
                           {500, 250}, button, held);
            if (press) {
                capture->onRemotePointerDown(event);
            } else {
                capture->onRemotePointerUp(event);
            }
        }
        QList<int> sentUps;
        for (const Sent& sent : sink.take()) {
            // Each message is parsed back as JSON here so that only its type and button are read,
            // whatever else it contains.
            const QJsonObject message = QJsonDocument::fromJson(sent.json.toUtf8()).object();
            if (message.value(QStringLiteral("type")) == QLatin1String("mouseUp")) {
                sentUps.append(message.value(QStringLiteral("button")).toInt());
            }
        }
        QCOMPARE(sentUps, ups);
    }

    void relativeMode() {
        // Video is set to match the 1000x500 box, so the picture fills the box and pixel deltas
        // divide by 1000 and 500.
        capture->setSettings({.relativeMouseMode = true, .relativePointerSensitivity = 2.0});
        capture->setVideoSize({1000, 500});
        const auto move = [](QPointF p) {
            return mouseEvent(QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton);
        };
        // The first hover only sets the starting point and is expected to send nothing.
        capture->onRemotePointerHover(move({100, 100}), true);
        // Delta (50, −25) gives dx 50 / 1000 × 2 = 0.1 and dy −25 / 500 × 2 = −0.1 at sensitivity
        // 2.
        capture->onRemotePointerHover(move({150, 75}), true);
        // 0.01 px is 0.00002 after scaling, below the smallest step, so it is dropped.
        capture->onRemotePointerHover(move({150.01, 75}), true); // below the smallest step
        QCOMPARE(sink.take(),
                 QList{realtime(R"({"type":"mouseMoveRelative","dx":0.1,"dy":-0.1})")});
        QCOMPARE(focusRequests, 0);
        // Only a hover with false as the second argument makes the capture ask for focus.
        capture->onRemotePointerHover(move({160, 75}), false);
        QCOMPARE(focusRequests, 1);
    }

    void keyNames_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("name");
        // Return and the keypad Enter labels, in any case, all map to the one name Enter.
        QTest::newRow("return") << "Return"
                                << "Enter";
        QTest::newRow("numpad enter") << "Numpad Enter"
                                      << "Enter";
        QTest::newRow("num enter") << "NUM ENTER"
                                   << "Enter";
        QTest::newRow("esc") << "esc"
                             << "Escape";
        // An empty label is named Unknown instead of being sent as an empty key.
        QTest::newRow("empty") << ""
                               << "Unknown";
        // A label with no mapping is passed through with its own case.
        QTest::newRow("own case") << "Page Up"
                                  << "Page Up";
    }
    void keyNames() {
        QFETCH(QString, label);
        QFETCH(QString, name);
        QCOMPARE(kivo::remoteKeyName(label), name);
    }

    void keyEvents_data() {
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<quint32>("scanCode");
        QTest::addColumn<quint32>("nativeKey");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const int shift = Qt::ShiftModifier;
        // The shifted 1 key arrives as Key_Exclam with text "!"; the layout's unshifted character
        // for scan code 10 makes it "1", and the key code is that character's code, 49.
        QTest::newRow("shift+1 is the 1 key")
            << int(Qt::Key_Exclam) << shift << 10u << 0u << "!"
            << R"({"type":"keyDown","key":"1","keyCode":49,"ctrl":false,"alt":false,"shift":true})";
        // Shift+A is sent as lower case "a" with code 97, taken from the layout; the shift state
        // travels in its own flag.
        QTest::newRow("letter is lower case")
            << int(Qt::Key_A) << shift << 38u << 0u << "A"
            << R"({"type":"keyDown","key":"a","keyCode":97,"ctrl":false,"alt":false,"shift":true})";
        // Scan code 0 has no layout entry and the text is a control character, so the name comes
        // from the Qt key lowercased: "q", 113.
        QTest::newRow("letter without layout help")
            << int(Qt::Key_Q) << int(Qt::ControlModifier) << 0u << 0u << "\x11"
            << R"({"type":"keyDown","key":"q","keyCode":113,"ctrl":true,"alt":false,"shift":false})";
        // A letter outside Latin-1, with no Qt key, is named by the layout's character; its code
        // is the code point, 351.
        QTest::newRow("turkish letter")
            << int(Qt::Key_unknown) << 0 << 47u << 0u << "ş"
            << R"({"type":"keyDown","key":"ş","keyCode":351,"ctrl":false,"alt":false,"shift":false})";
        // Unicode lowercases U+0130 to two code points, so the key is expected to keep its one
        // character, with code 304.
        QTest::newRow("capital I with dot stays one character")
            << int(Qt::Key_unknown) << 0 << 0u << 0u << "İ"
            << R"({"type":"keyDown","key":"İ","keyCode":304,"ctrl":false,"alt":false,"shift":false})";
        // Shift+Tab arrives as Backtab and is expected to be sent as Tab, with Tab's Qt key as its
        // code.
        QTest::newRow("backtab is tab")
            << int(Qt::Key_Backtab) << shift << 23u << 0u << ""
            << QString(
                   R"({"type":"keyDown","key":"Tab","keyCode":%1,"ctrl":false,"alt":false,"shift":true})")
                   .arg(int(Qt::Key_Tab));
        // Named keys such as Enter and the arrows use the Qt key value as their key code instead
        // of a character code.
        QTest::newRow("return")
            << int(Qt::Key_Return) << 0 << 36u << 0u << "\r"
            << QString(
                   R"({"type":"keyDown","key":"Enter","keyCode":%1,"ctrl":false,"alt":false,"shift":false})")
                   .arg(int(Qt::Key_Return));
        QTest::newRow("keypad enter")
            << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 104u << 0u << "\r"
            << QString(
                   R"({"type":"keyDown","key":"Enter","keyCode":%1,"ctrl":false,"alt":false,"shift":false})")
                   .arg(int(Qt::Key_Enter));
        QTest::newRow("arrow")
            << int(Qt::Key_Left) << 0 << 113u << 0u << ""
            << QString(
                   R"({"type":"keyDown","key":"Arrow Left","keyCode":%1,"ctrl":false,"alt":false,"shift":false})")
                   .arg(int(Qt::Key_Left));
        // Shift is reported as held on its own press even though the event's modifiers are empty.
        QTest::newRow("left shift, held from its own press")
            << int(Qt::Key_Shift) << 0 << 50u << 0xffe1u << ""
            << R"({"type":"keyDown","key":"Shift Left","keyCode":8589934850,"ctrl":false,"alt":false,"shift":true})";
        // The side comes from the native key through FakeLayout::modifierSide, which reports Right
        // for this value.
        QTest::newRow("right shift by keysym")
            << int(Qt::Key_Shift) << 0 << 62u << 0xffe2u << ""
            << R"({"type":"keyDown","key":"Shift Right","keyCode":8589934851,"ctrl":false,"alt":false,"shift":true})";
        QTest::newRow("left control")
            << int(Qt::Key_Control) << 0 << 37u << 0xffe3u << ""
            << R"({"type":"keyDown","key":"Control Left","keyCode":8589934848,"ctrl":true,"alt":false,"shift":false})";
    }
    void keyEvents() {
        QFETCH(int, qtKey);
        QFETCH(int, modifiers);
        QFETCH(quint32, scanCode);
        QFETCH(quint32, nativeKey);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QVERIFY(key(QEvent::KeyPress, qtKey, Qt::KeyboardModifiers(modifiers), scanCode, text,
                    false, nativeKey));
        // Every key event in the rows is expected to be consumed and sent as a single reliable
        // message.
        QCOMPARE(sink.take(), (QList{Sent{"reliable", expected}}));
    }

    // The release of a modifier must report that modifier as no longer held, whatever the event's
    // modifiers say.
    void modifierReleaseClearsItsFlag() {
        key(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, 50, {}, false, 0xffe1);
        // X11 reports the release with Shift still in the modifiers.
        key(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier, 50, {}, false, 0xffe1);
        QCOMPARE(
            sink.take().last(),
            reliable(
                R"({"type":"keyUp","key":"Shift Left","keyCode":8589934850,"ctrl":false,"alt":false,"shift":false})"));
    }

    // The layout switches between a press and its release (on the viewer or by Shift): the
    // release still names the key its press named, so the host lets go of it.
    void releaseNamesWhatItsPressNamed() {
        // Scan code 24 has no entry in the fixture map; the test adds one, changes it between
        // press and release, and erases it at the end.
        layout.characters[24] = U'ı';
        QVERIFY(key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, 24, QStringLiteral("ı")));
        layout.characters[24] = U'q';
        // The layout now says "q", but the release is expected to name "ı", the key its press
        // named.
        QVERIFY(key(QEvent::KeyRelease, Qt::Key_Q, Qt::NoModifier, 24, QStringLiteral("q")));
        // Pressed again, the key is read from the layout anew.
        QVERIFY(key(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, 24, QStringLiteral("q")));
        QCOMPARE(
            sink.take(),
            (QList{
                reliable(
                    R"({"type":"keyDown","key":"ı","keyCode":305,"ctrl":false,"alt":false,"shift":false})"),
                reliable(
                    R"({"type":"keyUp","key":"ı","keyCode":305,"ctrl":false,"alt":false,"shift":false})"),
                reliable(
                    R"({"type":"keyDown","key":"q","keyCode":113,"ctrl":false,"alt":false,"shift":false})")}));
        // The layout lives across tests, so the added entry is removed to keep the other tests'
        // lookups unchanged.
        layout.characters.erase(24);
    }

    void clipboardShortcuts() {
        const auto ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
        // Ctrl+Shift+C is taken by the capture: it calls copyFileToPeerClipboard and sends no key.
        QVERIFY(key(QEvent::KeyPress, Qt::Key_C, ctrlShift, 54, QStringLiteral("\x03")));
        QCOMPARE(copyCalls, 1);
        QVERIFY(sink.take().isEmpty());

        // Plain Ctrl+V requests the peer's clipboard file and still reaches the host as a normal
        // key press.
        QVERIFY(key(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, 55, QStringLiteral("\x16")));
        QCOMPARE(pasteCalls, 1);
        QCOMPARE(
            sink.take(),
            QList{reliable(
                R"({"type":"keyDown","key":"v","keyCode":118,"ctrl":true,"alt":false,"shift":false})")});

        // Ctrl+Shift+V requests the file too but is not forwarded.
        QVERIFY(key(QEvent::KeyPress, Qt::Key_V, ctrlShift, 55, QStringLiteral("\x16")));
        QCOMPARE(pasteCalls, 2);
        QVERIFY(sink.take().isEmpty());

        // The release still reaches the host.
        QVERIFY(key(QEvent::KeyRelease, Qt::Key_V, ctrlShift, 55));
        QCOMPARE(sink.take().size(), 1);
    }

    void repeats_data() {
        QTest::addColumn<bool>("suppress");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("consumed");
        // Repeats are consumed only when suppression is on and a modifier is held; in every row
        // they send nothing.
        QTest::newRow("suppressed with control") << true << int(Qt::ControlModifier) << true;
        QTest::newRow("suppress off") << false << int(Qt::ControlModifier) << false;
        QTest::newRow("no modifier held") << true << 0 << false;
    }
    void repeats() {
        QFETCH(bool, suppress);
        QFETCH(int, modifiers);
        QFETCH(bool, consumed);
        capture->setSettings({.suppressLocalShortcuts = suppress});
        const auto mods = Qt::KeyboardModifiers(modifiers);
        // X11 auto-repeat: a release and a press, both marked as repeats.
        QCOMPARE(key(QEvent::KeyRelease, Qt::Key_A, mods, 38, {}, true), consumed);
        QCOMPARE(key(QEvent::KeyPress, Qt::Key_A, mods, 38, {}, true), consumed);
        QVERIFY(sink.sent.isEmpty());
    }

    void focusLossReleasesEverything() {
        // Left Shift, then A with Shift, then the right button are held before focus is lost;
        // take() discards their down messages.
        key(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, 50, {}, false, 0xffe1);
        key(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, 38, QStringLiteral("A"));
        capture->onRemotePointerDown(
            mouseEvent(QEvent::MouseButtonPress, {500, 250}, Qt::RightButton, Qt::RightButton));
        sink.take();
        capture->onRemoteFocusChange(false);
        // Expected order on focus loss: held keys, then held buttons, then Shift, Control and Alt
        // by their plain names, each sent up with every flag false.
        QCOMPARE(
            sink.take(),
            (QList{
                reliable(
                    R"({"type":"keyUp","key":"a","keyCode":97,"ctrl":false,"alt":false,"shift":false})"),
                reliable(R"({"type":"mouseUp","x":0.5,"y":0.5,"button":2})"),
                reliable(
                    R"({"type":"keyUp","key":"Shift","keyCode":8589934850,"ctrl":false,"alt":false,"shift":false})"),
                reliable(
                    R"({"type":"keyUp","key":"Control","keyCode":8589934848,"ctrl":false,"alt":false,"shift":false})"),
                reliable(
                    R"({"type":"keyUp","key":"Alt","keyCode":8589934852,"ctrl":false,"alt":false,"shift":false})")}));
        // Getting focus back sends nothing.
        capture->onRemoteFocusChange(true);
        QVERIFY(sink.sent.isEmpty());
        // Nothing is held any more: the next loss sends only the three modifiers.
        capture->onRemoteFocusChange(false);
        QCOMPARE(sink.take().size(), 3);
    }

    // The view hands its events over unfiltered.
    void viewEvents() {
        // A Ctrl+W shortcut override must be consumed and accepted, so no local shortcut of the
        // window acts on it.
        QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_W, Qt::ControlModifier);
        override.ignore();
        QVERIFY(capture->handleEvent(&override, true));
        QVERIFY(override.isAccepted());
        // A repeated shortcut override is not consumed and is left to Qt.
        QKeyEvent repeat(QEvent::ShortcutOverride, Qt::Key_A, Qt::NoModifier, QString(), true);
        QVERIFY(!capture->handleEvent(&repeat, true));

        // Tab is consumed and sent, so it reaches the host instead of moving focus in the viewer.
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
        QVERIFY(capture->handleEvent(&tab, true));
        QCOMPARE(sink.take().size(), 1);

        // Qt reports a double click's second press as a double-click event.
        QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(500, 250), QPointF(500, 250),
                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // A double-click event counts as a normal press: a mouseDown for the left button follows.
        QVERIFY(capture->handleEvent(&dbl, true));
        QCOMPARE(sink.take().last(),
                 reliable(R"({"type":"mouseDown","x":0.5,"y":0.5,"button":0})"));

        QFocusEvent out(QEvent::FocusOut);
        // FocusOut through handleEvent releases the Tab and the left button still held, plus the
        // three modifiers.
        capture->handleEvent(&out, false);
        QCOMPARE(sink.take().size(), 5); // the tab, the button, the three modifiers
    }

    void cursorShape() {
        // The arrow cursor is the default; hiding the remote cursor is expected to give a blank
        // cursor.
        QCOMPARE(capture->cursorShape(), Qt::ArrowCursor);
        capture->setSettings({.showRemoteCursor = false});
        QCOMPARE(capture->cursorShape(), Qt::BlankCursor);
    }
};

// The events are built by hand and no window is shown, so a GUI-less application is enough.
QTEST_GUILESS_MAIN(InputCaptureTest)
#include "tst_inputcapture.moc"
