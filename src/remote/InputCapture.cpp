/*
 * Turns Qt keyboard, mouse, wheel and focus events of the remote view into JSON input messages for
 * the host, sent through an InputMessageSink. Key and button changes use the reliable path; moves,
 * relative moves and scrolls use the realtime path. Free functions do the pure work: fitting the
 * video into the box, mapping local points to 0..1 screen fractions, scaling wheel deltas to
 * notches and naming keys. InputCapture keeps the state between events: keys and buttons sent
 * down, what each physical key's press sent, and the last pointer position. Absolute moves are
 * coalesced through a repeating Clock timer, and losing focus releases everything sent down.
 */
#include "remote/InputCapture.h"

#include "platform/KeyboardLayout.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {

using namespace std::chrono_literals;

// An absolute move whose x and y both differ from the last queued one by less than this is
// dropped.
constexpr double kMoveEpsilon = 0.00022;
// A relative move with both components below this is not sent.
constexpr double kRelativeEpsilon = 0.00005;
// An absolute move goes out at once only if the previous one was sent at least this long ago;
// otherwise it waits for the tick.
constexpr auto kMoveInterval = 6ms;
// The period of the repeating timer that sends a waiting move.
constexpr auto kTickInterval = 2ms;
// One wheel step in Qt's angleDelta units, so a delta of 120 is one notch.
constexpr double kNotch = 120.0;
// Notch counts are clamped to plus or minus kMaxNotches, and a nonzero count smaller in size than
// kMinNotches is raised to it.
constexpr double kMaxNotches = 8.0;
constexpr double kMinNotches = 0.08;

// The keyCodes of the left modifiers are fixed by the protocol; the right ones follow.
constexpr qint64 kControlLeft = 8589934848;
constexpr qint64 kControlRight = 8589934849;
constexpr qint64 kShiftLeft = 8589934850;
constexpr qint64 kShiftRight = 8589934851;
constexpr qint64 kAltLeft = 8589934852;
constexpr qint64 kAltRight = 8589934853;
constexpr qint64 kMetaLeft = 8589934854;
constexpr qint64 kMetaRight = 8589934855;

// Every key message carries all six fields; an absent keyCode is written as JSON null rather than
// left out.
WireJson keyMessage(const char* type, const QString& key, std::optional<qint64> keyCode, bool ctrl,
                    bool alt, bool shift) {
    WireJson message;
    message["type"] = type;
    message["key"] = key.toStdString();
    message["keyCode"] = keyCode ? WireJson(*keyCode) : WireJson(nullptr);
    message["ctrl"] = ctrl;
    message["alt"] = alt;
    message["shift"] = shift;
    return message;
}

// The shared shape of move, relative move and scroll messages; only the field names differ.
WireJson pointMessage(const char* type, const char* xKey, double x, const char* yKey, double y) {
    WireJson message;
    message["type"] = type;
    message[xKey] = x;
    message[yKey] = y;
    return message;
}

// Buttons in the order the protocol tests them: secondary 2, middle 1, back 3, forward 4,
// else primary 0.
int buttonNumber(Qt::MouseButtons buttons) {
    if (buttons & Qt::RightButton) {
        return 2;
    }
    if (buttons & Qt::MiddleButton) {
        return 1;
    }
    if (buttons & Qt::BackButton) {
        return 3;
    }
    if (buttons & Qt::ForwardButton) {
        return 4;
    }
    return 0;
}

// The button a press or release is about; with several held, the event's buttons name
// them all and only its own button says which one changed.
int eventButtonNumber(const QMouseEvent& event) {
    // Falls back to buttons() only when the event names no button. Example: pressing left while
    // right is held gives buttons() with both (which would give 2), but button() is Left, giving
    // 0.
    return buttonNumber(event.button() != Qt::NoButton ? Qt::MouseButtons(event.button())
                                                       : event.buttons());
}

// Rejects NUL, values past the last code point, and control, format, surrogate, private-use and
// unassigned characters, so the control character of Control+C does not count.
bool isPrintable(char32_t c) {
    if (c == 0 || c > 0x10ffff) {
        return false;
    }
    const QChar::Category category = QChar::category(c);
    return category != QChar::Other_Control && category != QChar::Other_Format &&
           category != QChar::Other_Surrogate && category != QChar::Other_PrivateUse &&
           category != QChar::Other_NotAssigned;
}

RemoteKey named(const char* name, qint64 keyCode,
                RemoteKey::Modifier modifier = RemoteKey::Modifier::None) {
    return {QString::fromLatin1(name), keyCode, modifier};
}

// The key on the keyboard, whatever the layout makes of it: the native scan code, else (a
// synthetic event) the toolkit's key.
quint64 physicalKeyOf(const QKeyEvent& event) {
    // Scan-code keys set bit 32, so they cannot collide with a toolkit key number, which fills
    // only the low 32 bits.
    if (event.nativeScanCode() != 0) {
        return (quint64(1) << 32) | event.nativeScanCode();
    }
    return quint64(quint32(event.key()));
}

// The key of a character: lower case where that is one character too ("İ" lower-cases to
// an "i" with a combining dot, which no host table knows).
RemoteKey fromCharacter(char32_t c) {
    // Example: "A" lowers to the single character "a" and comes back as "a" with code 97.
    const QString own = QString::fromUcs4(&c, 1);
    const QString lower = own.toLower();
    const QList<uint> lowerCodes = lower.toUcs4();
    if (lowerCodes.size() == 1) {
        return {lower, static_cast<qint64>(lowerCodes.front())};
    }
    return {own, static_cast<qint64>(c)};
}

} // namespace

InputCaptureSettings InputCaptureSettings::clamped() const {
    InputCaptureSettings s = *this;
    // Out-of-range values are pinned: a pointerSpeed of 2.0 becomes 1.7, and 0.5 becomes 0.7.
    s.pointerSpeed = std::clamp(pointerSpeed, 0.7, 1.7);
    s.relativePointerSensitivity = std::clamp(relativePointerSensitivity, 0.2, 2.5);
    s.scrollSensitivity = std::clamp(scrollSensitivity, 0.2, 3.0);
    return s;
}

QRectF videoContentRect(const QSizeF& box, const QSizeF& video, bool fitContain) {
    const double w = box.width();
    const double h = box.height();
    // A box with no positive size (NaN included) yields a unit rectangle, so later divisions by
    // its size stay finite.
    if (!(w > 0) || !(h > 0)) {
        return QRectF(0, 0, 1, 1);
    }
    // Without a video size the box's own width or height is used, so the content fills the box.
    const double vw = video.width() < 1 ? w : video.width();
    const double vh = video.height() < 1 ? h : video.height();
    const double g = vw / vh;
    const double l = w / h;
    const bool wider = g > l;
    // Example: a 800x600 box (l about 1.33) with 1920x1080 video (g about 1.78) under contain
    // makes wider true, equal to fitContain, giving width 800, height 450 and top 75. Under cover
    // the other branch gives height 600, width about 1067 and left about -133.
    if (wider == fitContain) {
        // Full width: letter-boxed (contain) or cropped top and bottom (cover).
        const double top = (h - w / g) / 2;
        return QRectF(0, top, w, w / g);
    }
    const double left = (w - g * h) / 2;
    return QRectF(left, 0, g * h, h);
}

QPointF toRemotePosition(const QPointF& local, const QRectF& content) {
    if (!(content.width() > 0) || !(content.height() > 0)) {
        return {0, 0};
    }
    // Points outside the content (bars, or the cropped area) clamp to the nearest edge. Example:
    // for content (0, 75, 800, 450), the local point (400, 75) maps to (0.5, 0).
    const double x = (local.x() - content.left()) / content.width();
    const double y = (local.y() - content.top()) / content.height();
    return {std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0)};
}

QPointF applyPointerSpeed(const QPointF& position, double pointerSpeed) {
    // A speed within 0.001 of 1 leaves the position untouched.
    if (std::abs(pointerSpeed - 1.0) < 0.001) {
        return position;
    }
    // Scales about the centre. At speed 1.5, 0.8 maps to 0.95 and 0.9 maps to 1.1, which is
    // clamped to 1, so the remote edge is reached before the local one.
    const double x = (position.x() - 0.5) * pointerSpeed + 0.5;
    const double y = (position.y() - 0.5) * pointerSpeed + 0.5;
    return {std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0)};
}

QPointF toRemoteDelta(const QPointF& movement, const QRectF& content, double sensitivity) {
    if (!(content.width() > 0) || !(content.height() > 0)) {
        return {0, 0};
    }
    // Each axis is limited to one whole screen per event before the sensitivity multiplies it, so
    // a component can reach plus or minus the sensitivity.
    const double dx = std::clamp(movement.x() / content.width(), -1.0, 1.0);
    const double dy = std::clamp(movement.y() / content.height(), -1.0, 1.0);
    return {dx * sensitivity, dy * sensitivity};
}

double scrollNotches(double delta, double sensitivity) {
    // Example: a delta of 240 at sensitivity 1 gives 2 notches. A delta of 4 gives about 0.033,
    // raised to 0.08. A delta of 1200 at 3.0 gives 30, clamped to 8.
    const double notches = std::clamp(delta / kNotch * sensitivity, -kMaxNotches, kMaxNotches);
    // NaN also yields zero, because std::clamp passes NaN through unchanged.
    if (notches == 0 || std::isnan(notches)) {
        return 0.0; // never -0.0 on the wire
    }
    if (std::abs(notches) < kMinNotches) {
        return notches < 0 ? -kMinNotches : kMinNotches;
    }
    return notches;
}

QString remoteKeyName(const QString& label) {
    // "Return", "Numpad Enter" and "Num Enter" in any case become "Enter", and "Esc" becomes
    // "Escape"; any other label is kept as given, case included.
    if (label.isEmpty()) {
        return QStringLiteral("Unknown");
    }
    const QString lower = label.toLower();
    if (lower == QLatin1String("return") || lower == QLatin1String("numpad enter") ||
        lower == QLatin1String("num enter")) {
        return QStringLiteral("Enter");
    }
    if (lower == QLatin1String("esc")) {
        return QStringLiteral("Escape");
    }
    return label;
}

WireJson keyDownMessage(const QString& key, std::optional<qint64> keyCode, bool ctrl, bool alt,
                        bool shift) {
    return keyMessage("keyDown", key, keyCode, ctrl, alt, shift);
}

WireJson keyUpMessage(const QString& key, std::optional<qint64> keyCode, bool ctrl, bool alt,
                      bool shift) {
    return keyMessage("keyUp", key, keyCode, ctrl, alt, shift);
}

WireJson mouseMoveMessage(double x, double y) {
    return pointMessage("mouseMove", "x", x, "y", y);
}

WireJson mouseMoveRelativeMessage(double dx, double dy) {
    return pointMessage("mouseMoveRelative", "dx", dx, "dy", dy);
}

WireJson scrollMessage(double dx, double dy) {
    return pointMessage("scroll", "dx", dx, "dy", dy);
}

WireJson mouseDownMessage(double x, double y, int button) {
    // Button messages carry the position, so the host presses where the pointer is.
    WireJson message = pointMessage("mouseDown", "x", x, "y", y);
    message["button"] = button;
    return message;
}

WireJson mouseUpMessage(double x, double y, int button) {
    WireJson message = pointMessage("mouseUp", "x", x, "y", y);
    message["button"] = button;
    return message;
}

RemoteKey remoteKeyFor(const QKeyEvent& event, platform::KeyboardLayout& layout) {
    using M = RemoteKey::Modifier;
    // The side comes from the layout's reading of the native codes, because Qt reports the same
    // key for both sides of a modifier.
    const auto side = layout.modifierSide(event.nativeScanCode(), event.nativeVirtualKey());
    const bool right = side == platform::KeyboardLayout::Side::Right;
    const int key = event.key();
    switch (key) {
    case Qt::Key_Shift:
        return right ? named("Shift Right", kShiftRight, M::Shift)
                     : named("Shift Left", kShiftLeft, M::Shift);
    case Qt::Key_Control:
        return right ? named("Control Right", kControlRight, M::Control)
                     : named("Control Left", kControlLeft, M::Control);
    case Qt::Key_Alt:
        return right ? named("Alt Right", kAltRight, M::Alt) : named("Alt Left", kAltLeft, M::Alt);
    case Qt::Key_AltGr:
        // AltGr is always sent as the right Alt.
        return named("Alt Right", kAltRight, M::Alt);
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        // Meta counts as right if the layout says so or the key itself is Super_R.
        return right || key == Qt::Key_Super_R ? named("Meta Right", kMetaRight, M::Meta)
                                               : named("Meta Left", kMetaLeft, M::Meta);
    case Qt::Key_Return:
        return named("Enter", key);
    case Qt::Key_Enter:
        // Enter and keypad Enter keep separate key codes. remoteKeyName later renames "Numpad
        // Enter" to "Enter", so both go out with the same name but different codes.
        return named("Numpad Enter", key);
    // Qt reports Shift+Tab as Backtab; the host presses Tab under the Shift it holds.
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return named("Tab", Qt::Key_Tab);
    case Qt::Key_Backspace:
        return named("Backspace", key);
    case Qt::Key_Delete:
        return named("Delete", key);
    case Qt::Key_Escape:
        return named("Escape", key);
    case Qt::Key_CapsLock:
        return named("Caps Lock", key);
    case Qt::Key_Up:
        return named("Arrow Up", key);
    case Qt::Key_Down:
        return named("Arrow Down", key);
    case Qt::Key_Left:
        return named("Arrow Left", key);
    case Qt::Key_Right:
        return named("Arrow Right", key);
    case Qt::Key_Home:
        return named("Home", key);
    case Qt::Key_End:
        return named("End", key);
    case Qt::Key_PageUp:
        return named("Page Up", key);
    case Qt::Key_PageDown:
        return named("Page Down", key);
    case Qt::Key_Insert:
        return named("Insert", key);
    case Qt::Key_NumLock:
        return named("Num Lock", key);
    case Qt::Key_ScrollLock:
        return named("Scroll Lock", key);
    case Qt::Key_Print:
        return named("Print Screen", key);
    case Qt::Key_Pause:
        return named("Pause", key);
    case Qt::Key_Menu:
        return named("Context Menu", key);
    default:
        break;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        // Named by number: Key_F5 gives "F5".
        return {QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1), key};
    }
    if ((event.modifiers() & Qt::KeypadModifier) && key >= Qt::Key_0 && key <= Qt::Key_9) {
        // The KeypadModifier bit in the code keeps "Numpad 3" apart from the top-row 3.
        return {QStringLiteral("Numpad %1").arg(key - Qt::Key_0),
                static_cast<qint64>(Qt::KeypadModifier) | key};
    }
    // The layout's own unshifted character first: the event reports Shift+1 as "!" and
    // Control+C as a control character.
    if (const char32_t c =
            layout.unshiftedCharacter(event.nativeScanCode(), event.nativeVirtualKey());
        isPrintable(c)) {
        return fromCharacter(c);
    }
    // Letters and digits fall back to Qt's key when the layout gives no printable character.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        return fromCharacter(U'a' + static_cast<char32_t>(key - Qt::Key_A));
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        return fromCharacter(U'0' + static_cast<char32_t>(key - Qt::Key_0));
    }
    const QList<uint> text = event.text().toUcs4();
    // Next, the event's text is used if it is exactly one printable character.
    if (text.size() == 1 && isPrintable(text.front())) {
        return fromCharacter(text.front());
    }
    if (key == Qt::Key_Space) {
        return {QStringLiteral(" "), key};
    }
    if (key != 0 && key != Qt::Key_unknown) {
        // Any other known key is named by Qt's portable key text. An unknown key gets an empty
        // name and code 0, which remoteKeyName turns into "Unknown".
        return {QKeySequence(key).toString(QKeySequence::PortableText), key};
    }
    return {QString(), 0};
}

InputCapture::InputCapture(InputMessageSink& sink, Clock& clock, platform::KeyboardLayout& layout)
    : m_sink(sink), m_clock(clock), m_layout(layout) {}

InputCapture::~InputCapture() = default;

void InputCapture::setSettings(const InputCaptureSettings& settings) {
    // Clamped on the way in, so every later use sees in-range values.
    m_settings = settings.clamped();
}

Qt::CursorShape InputCapture::cursorShape() const {
    return m_settings.showRemoteCursor ? Qt::ArrowCursor : Qt::BlankCursor;
}

bool InputCapture::repeatConsumed(const QKeyEvent& event) const {
    const bool held =
        event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    return m_settings.suppressLocalShortcuts && held;
}

bool InputCapture::handleEvent(QEvent* event, bool viewHasFocus) {
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // Accepting the override delivers the key to us instead of a matching shortcut.
        const auto* key = static_cast<QKeyEvent*>(event);
        // A bare auto-repeat is left to the application. A first press, or a modified repeat under
        // suppression, is claimed.
        if (key->isAutoRepeat() && !repeatConsumed(*key)) {
            return false;
        }
        event->accept();
        return true;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return onRemoteKeyEvent(*static_cast<QKeyEvent*>(event));
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        onRemoteFocusChange(event->type() == QEvent::FocusIn);
        return false;
    case QEvent::MouseButtonDblClick:
        // A QWindow gets the second press and then the double click; widgets may get the
        // double click in place of the press. Either way one press goes out.
        if (m_heldButtons.contains(eventButtonNumber(*static_cast<QMouseEvent*>(event)))) {
            return true;
        }
        onRemotePointerDown(*static_cast<QMouseEvent*>(event));
        return true;
    case QEvent::MouseButtonPress:
        onRemotePointerDown(*static_cast<QMouseEvent*>(event));
        return true;
    case QEvent::MouseButtonRelease:
        onRemotePointerUp(*static_cast<QMouseEvent*>(event));
        return true;
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A move with a button held is a drag; without one it is a hover, which may also ask for
        // focus.
        if (mouse->buttons() != Qt::NoButton) {
            onRemotePointerMove(*mouse);
        } else {
            onRemotePointerHover(*mouse, viewHasFocus);
        }
        return true;
    }
    case QEvent::Wheel:
        onRemotePointerSignal(*static_cast<QWheelEvent*>(event));
        return true;
    default:
        return false;
    }
}

bool InputCapture::onRemoteKeyEvent(const QKeyEvent& event) {
    const bool press = event.type() == QEvent::KeyPress;
    if (!press && event.type() != QEvent::KeyRelease) {
        return false;
    }
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if (event.isAutoRepeat()) {
        // X11 reports every repeat as a release and a press; neither is sent.
        return repeatConsumed(event);
    }

    // A release names the key as its press did: the layout may have changed in between (a
    // layout switch, or Shift changing what the toolkit reports), and a release under
    // another name would leave the host holding the press.
    const quint64 physical = physicalKeyOf(event);
    RemoteKey key;
    // Only a release reuses the stored press, and removes it. A press always names the key afresh,
    // and its entry is stored only if it is sent.
    if (const auto pressed = m_sentPresses.constFind(physical);
        !press && pressed != m_sentPresses.cend()) {
        key = pressed.value();
        m_sentPresses.erase(pressed);
    } else {
        key = remoteKeyFor(event, m_layout);
        // A fresh name goes through remoteKeyName, so Qt's "Numpad Enter" goes out as "Enter"
        // while its code stays Key_Enter.
        key.name = remoteKeyName(key.name);
    }
    const QString& name = key.name;

    // The event's own modifier key counts as held from its press on: the toolkit's
    // modifier state may still be the one before the event.
    if (key.modifier != RemoteKey::Modifier::None) {
        if (press) {
            m_pressedKeys.insert(key.keyCode, name);
        } else {
            m_pressedKeys.remove(key.keyCode);
        }
    }
    auto heldEither = [this](qint64 left, qint64 right) {
        return m_pressedKeys.contains(left) || m_pressedKeys.contains(right);
    };
    // A non-modifier key takes its flags from Qt. A modifier key takes its own flag from the
    // pressed set, so releasing Shift Left while Shift Right is down still sends shift true.
    bool ctrl = modifiers & Qt::ControlModifier;
    bool alt = modifiers & Qt::AltModifier;
    bool shift = modifiers & Qt::ShiftModifier;
    switch (key.modifier) {
    case RemoteKey::Modifier::Control:
        ctrl = heldEither(kControlLeft, kControlRight);
        break;
    case RemoteKey::Modifier::Alt:
        alt = heldEither(kAltLeft, kAltRight);
        break;
    case RemoteKey::Modifier::Shift:
        shift = heldEither(kShiftLeft, kShiftRight);
        break;
    default:
        break;
    }

    // A release is always sent, even when the clipboard shortcuts below swallowed its press.
    if (!press) {
        m_pressedKeys.remove(key.keyCode);
        m_sink.sendReliable(keyUpMessage(name, key.keyCode, ctrl, alt, shift));
        return true;
    }

    const QString lower = name.toLower();
    // C and V match either by the layout's name or by Qt's key.
    const bool isC = lower == QLatin1String("c") || event.key() == Qt::Key_C;
    const bool isV = lower == QLatin1String("v") || event.key() == Qt::Key_V;
    // Control+Shift+C never reaches the host; it only starts the file copy.
    if (ctrl && shift && isC) {
        if (copyFileToPeerClipboard) {
            copyFileToPeerClipboard();
        }
        return true;
    }
    // Control+V starts the request and still goes to the host; Control+Shift+V only starts the
    // request.
    if (ctrl && isV) {
        // One call stands for both paste rules: the request ignores a repeat within 900 ms.
        if (requestPeerClipboardFile) {
            requestPeerClipboardFile();
        }
        if (shift) {
            return true;
        }
    }
    // Recorded before sending, so a focus loss releases it, and its physical key maps to what was
    // sent for the matching release.
    m_pressedKeys.insert(key.keyCode, name);
    m_sentPresses.insert(physical, key);
    m_sink.sendReliable(keyDownMessage(name, key.keyCode, ctrl, alt, shift));
    return true;
}

void InputCapture::onRemoteFocusChange(bool hasFocus) {
    // Gaining focus sends nothing; only losing it releases.
    if (hasFocus) {
        return;
    }
    releaseEverything();
}

void InputCapture::releaseEverything() {
    // Every other key sent down first, then the held button, then the three modifiers in
    // their fixed order (sent even when not known to be held).
    static const QList<qint64> modifierCodes = {kControlLeft, kControlRight, kShiftLeft,
                                                kShiftRight,  kAltLeft,      kAltRight};
    // The press map is cleared, so a key released after focus returns is named afresh.
    m_sentPresses.clear();
    const QHash<qint64, QString> pressed = std::exchange(m_pressedKeys, {});
    for (auto it = pressed.cbegin(); it != pressed.cend(); ++it) {
        // Control, Shift and Alt codes are skipped here because the fixed releases below cover
        // them. Meta keys are not in the list, so they are released here by name.
        if (!modifierCodes.contains(it.key())) {
            m_sink.sendReliable(keyUpMessage(it.value(), it.key(), false, false, false));
        }
    }
    // Buttons go up in press order, at the position of the last press or absolute drag.
    for (int button : std::exchange(m_heldButtons, {})) {
        m_sink.sendReliable(
            mouseUpMessage(m_lastButtonPosition.x(), m_lastButtonPosition.y(), button));
    }
    // Sent with the left codes, bare names and all flags false.
    m_sink.sendReliable(keyUpMessage(QStringLiteral("Shift"), kShiftLeft, false, false, false));
    m_sink.sendReliable(keyUpMessage(QStringLiteral("Control"), kControlLeft, false, false, false));
    m_sink.sendReliable(keyUpMessage(QStringLiteral("Alt"), kAltLeft, false, false, false));
}

QRectF InputCapture::contentRect() const {
    return videoContentRect(m_boxSize, m_videoSize, m_settings.fitContain);
}

QPointF InputCapture::remotePosition(const QPointF& local) const {
    // Box-local point, then screen fraction, then speed scaling about the centre.
    return applyPointerSpeed(toRemotePosition(local, contentRect()), m_settings.pointerSpeed);
}

void InputCapture::handlePointerMotion(const QPointF& local) {
    // The previous point matters only for relative deltas. The first motion after a reset has
    // none, so its delta is zero and nothing is sent.
    const std::optional<QPointF> previous = std::exchange(m_lastPointer, local);
    // Absolute moves go through coalescing; relative ones are sent at once.
    if (!m_settings.relativeMouseMode) {
        const QPointF position = remotePosition(local);
        queueMouseMove(position.x(), position.y());
        return;
    }
    const QPointF movement = previous ? local - *previous : QPointF();
    const QPointF delta =
        toRemoteDelta(movement, contentRect(), m_settings.relativePointerSensitivity);
    if (std::abs(delta.x()) < kRelativeEpsilon && std::abs(delta.y()) < kRelativeEpsilon) {
        return;
    }
    m_sink.sendRealtime(mouseMoveRelativeMessage(delta.x(), delta.y()));
}

void InputCapture::onRemotePointerDown(const QMouseEvent& event) {
    if (requestFocus) {
        requestFocus();
    }
    const int button = eventButtonNumber(event);
    // A button already held is not listed twice, but its press is still sent.
    if (!m_heldButtons.contains(button)) {
        m_heldButtons.append(button);
    }
    // Keeps relative deltas from jumping on the first motion after a click.
    m_lastPointer = event.position();
    const QPointF position = remotePosition(event.position());
    m_lastButtonPosition = position;
    // The press point is also queued as a move.
    queueMouseMove(position.x(), position.y());
    m_sink.sendReliable(mouseDownMessage(position.x(), position.y(), button));
}

void InputCapture::onRemotePointerUp(const QMouseEvent& event) {
    m_lastPointer = event.position();
    const QPointF position = remotePosition(event.position());
    const int button = eventButtonNumber(event);
    queueMouseMove(position.x(), position.y());
    m_sink.sendReliable(mouseUpMessage(position.x(), position.y(), button));
    // The button leaves the held list only after its release has been sent.
    m_heldButtons.removeAll(button);
}

void InputCapture::onRemotePointerMove(const QMouseEvent& event) {
    handlePointerMotion(event.position());
    // Only absolute drags update the position used for releases on focus loss.
    if (!m_heldButtons.isEmpty() && !m_settings.relativeMouseMode) {
        m_lastButtonPosition = remotePosition(event.position());
    }
}

void InputCapture::onRemotePointerHover(const QMouseEvent& event, bool hasFocus) {
    // Hovering over an unfocused view asks for focus if the owner set the callback.
    if (!hasFocus && requestFocus) {
        requestFocus();
    }
    handlePointerMotion(event.position());
}

void InputCapture::onRemotePointerSignal(const QWheelEvent& event) {
    // Qt's positive angle delta turns the wheel away from the user (up, or left); the
    // protocol's positive values scroll down and right.
    QPointF delta = event.angleDelta();
    // Devices that report only pixel deltas use those instead; the sign flip applies to both.
    if (delta.isNull()) {
        delta = event.pixelDelta();
    }
    sendScroll(-delta.x(), -delta.y());
}

void InputCapture::sendScroll(double dx, double dy) {
    const double nx = scrollNotches(dx, m_settings.scrollSensitivity);
    const double ny = scrollNotches(dy, m_settings.scrollSensitivity);
    // Nothing is sent when both axes come to zero.
    if (nx == 0 && ny == 0) {
        return;
    }
    m_sink.sendRealtime(scrollMessage(nx, ny));
}

void InputCapture::queueMouseMove(double x, double y) {
    // Example: with the last move at (0.5, 0.5), (0.5001, 0.5001) is dropped, while (0.5003, 0.5)
    // is kept because x moved more than 0.00022.
    if (m_lastMove && std::abs(x - m_lastMove->x()) < kMoveEpsilon &&
        std::abs(y - m_lastMove->y()) < kMoveEpsilon) {
        return;
    }
    m_lastMove = QPointF(x, y);
    // Only the newest move waits; an older unsent one is overwritten.
    m_pendingMove = mouseMoveMessage(x, y);
    const auto now = m_clock.monotonicNow();
    // Sent at once when nothing has been sent yet or the last send is kMoveInterval old. Example:
    // a move 1 ms after a send waits, and the next tick sends it.
    if (!m_lastMoveSentAt || now - *m_lastMoveSentAt >= kMoveInterval) {
        sendPendingMove();
    }
    if (!m_tick) {
        // The timer is created on first use and kept for later moves.
        m_tick = m_clock.createTimer();
    }
    if (!m_tick->isActive()) {
        // Keeps ticking while moves arrive; onMouseMoveTick decides when it stops.
        m_tick->start(kTickInterval, false, [this] { onMouseMoveTick(); });
    }
}

void InputCapture::sendPendingMove() {
    if (!m_pendingMove) {
        return;
    }
    m_sink.sendRealtime(*m_pendingMove);
    m_pendingMove.reset();
    m_lastMoveSentAt = m_clock.monotonicNow();
}

void InputCapture::onMouseMoveTick() {
    // A waiting move is sent on the tick whatever the interval.
    if (m_pendingMove) {
        sendPendingMove();
        return;
    }
    // With nothing waiting, the tick stops once kMoveInterval has passed since the last send, so
    // the first move after a pause goes out at once.
    if (!m_lastMoveSentAt || m_clock.monotonicNow() - *m_lastMoveSentAt >= kMoveInterval) {
        // Stopped, not destroyed: this runs inside the timer's own callback.
        m_tick->stop();
    }
}

bool InputCapture::moveTimerActive() const {
    return m_tick && m_tick->isActive();
}

void InputCapture::reset() {
    // Only move state is cleared; held keys, held buttons and m_lastMoveSentAt are kept.
    m_pendingMove.reset();
    m_lastMove.reset();
    m_lastPointer.reset();
    if (m_tick) {
        m_tick->stop();
    }
}

} // namespace kivo
