#include "remote/InputInjector.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <limits>

Q_LOGGING_CATEGORY(lcInput, "kivo.remote.input")

namespace kivo {

using platform::InputRecord;
using platform::ScreenRect;
namespace mouseflag = platform::mouseflag;
namespace keyflag = platform::keyflag;

namespace {

constexpr int kVkShift = 16;
constexpr int kVkControl = 17;
constexpr int kVkAlt = 18;
constexpr int kMaxShowCursorCalls = 16;
// The viewer never sends more than 8 notches per event, nor a relative move beyond its top
// sensitivity (2.5 screens); larger or non-finite values are cut to these before use.
constexpr double kMaxScroll = 8.0;
constexpr double kMaxRelative = 2.5;
constexpr std::int32_t kMaxRelativePixels = 32767;

QJsonValue field(const QJsonObject& message, const char* key) {
    return message.value(QLatin1String(key));
}

bool absent(const QJsonValue& value) {
    return value.isUndefined() || value.isNull();
}

double numberField(const QJsonObject& message, const char* key, double fallback) {
    const QJsonValue value = field(message, key);
    if (absent(value)) {
        return fallback;
    }
    if (!value.isDouble()) {
        throw InputMessageError(std::string("\"") + key + "\" is not a number");
    }
    return value.toDouble();
}

// A number cut towards zero; clamped while still a double so that conversion never
// overflows.
std::optional<qint64> integerField(const QJsonObject& message, const char* key) {
    const QJsonValue value = field(message, key);
    if (absent(value)) {
        return std::nullopt;
    }
    if (!value.isDouble()) {
        throw InputMessageError(std::string("\"") + key + "\" is not a number");
    }
    const double number = value.toDouble();
    if (std::isnan(number)) {
        return 0;
    }
    constexpr double limit = 9.0e18;
    return static_cast<qint64>(std::trunc(std::clamp(number, -limit, limit)));
}

std::optional<bool> boolField(const QJsonObject& message, const char* key) {
    const QJsonValue value = field(message, key);
    if (absent(value)) {
        return std::nullopt;
    }
    if (!value.isBool()) {
        throw InputMessageError(std::string("\"") + key + "\" is not a boolean");
    }
    return value.toBool();
}

QString textField(const QJsonObject& message, const char* key) {
    const QJsonValue value = field(message, key);
    if (absent(value)) {
        return {};
    }
    if (!value.isString()) {
        throw InputMessageError(std::string("\"") + key + "\" is not a text");
    }
    return value.toString();
}

double clampFinite(double value, double bound) {
    if (std::isnan(value)) {
        return 0.0;
    }
    return std::clamp(value, -bound, bound);
}

// Rounds halves away from zero and clamps; value must be finite.
std::int32_t roundClamped(double value, std::int32_t lo, std::int32_t hi) {
    const double rounded = std::round(value);
    return static_cast<std::int32_t>(std::clamp(rounded, double(lo), double(hi)));
}

// Maps a fraction of the shared area onto 0..65535 of the virtual desktop, both ends
// included, along one axis.
std::int32_t toAbsolute(double fraction, int areaStart, int areaExtent, int deskStart,
                        int deskExtent) {
    const double f = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    double onDesktop = f;
    if (areaStart != deskStart || areaExtent != deskExtent) {
        if (deskExtent <= 1) {
            onDesktop = 0.0;
        } else {
            const double pixel = (areaStart - deskStart) + f * std::max(areaExtent - 1, 0);
            onDesktop = pixel / (deskExtent - 1);
        }
    }
    return roundClamped(onDesktop * 65535.0, 0, 65535);
}

struct ButtonFlags {
    std::uint32_t down;
    std::uint32_t up;
    std::uint32_t mouseData;
};

ButtonFlags buttonFlags(int button) {
    switch (button) {
    case 1:
        return {mouseflag::MiddleDown, mouseflag::MiddleUp, 0};
    case 2:
        return {mouseflag::RightDown, mouseflag::RightUp, 0};
    case 3:
        return {mouseflag::XDown, mouseflag::XUp, 1};
    case 4:
        return {mouseflag::XDown, mouseflag::XUp, 2};
    default:
        return {mouseflag::LeftDown, mouseflag::LeftUp, 0};
    }
}

int normalisedButton(int button) {
    return (button >= 0 && button <= 4) ? button : 0;
}

constexpr std::uint32_t kAbsoluteMove =
    mouseflag::Move | mouseflag::VirtualDesk | mouseflag::Absolute;

const QHash<QString, int>& namedKeys() {
    static const QHash<QString, int> table = [] {
        QHash<QString, int> t{
            {QStringLiteral("enter"), 13},        {QStringLiteral("return"), 13},
            {QStringLiteral("numpad enter"), 13}, {QStringLiteral("tab"), 9},
            {QStringLiteral("backspace"), 8},     {QStringLiteral("delete"), 46},
            {QStringLiteral("escape"), 27},       {QStringLiteral("shift left"), 16},
            {QStringLiteral("shift right"), 16},  {QStringLiteral("shift"), 16},
            {QStringLiteral("control left"), 17}, {QStringLiteral("control right"), 17},
            {QStringLiteral("control"), 17},      {QStringLiteral("alt left"), 18},
            {QStringLiteral("alt right"), 18},    {QStringLiteral("alt"), 18},
            {QStringLiteral("meta left"), 91},    {QStringLiteral("meta right"), 91},
            {QStringLiteral("caps lock"), 20},    {QStringLiteral("arrow up"), 38},
            {QStringLiteral("arrow down"), 40},   {QStringLiteral("arrow left"), 37},
            {QStringLiteral("arrow right"), 39},  {QStringLiteral("home"), 36},
            {QStringLiteral("end"), 35},          {QStringLiteral("page up"), 33},
            {QStringLiteral("page down"), 34},    {QStringLiteral("insert"), 45},
        };
        for (int i = 1; i <= 12; ++i) {
            t.insert(QStringLiteral("f%1").arg(i), 111 + i);
        }
        for (int i = 0; i <= 9; ++i) {
            t.insert(QStringLiteral("numpad %1").arg(i), 96 + i);
        }
        return t;
    }();
    return table;
}

int punctuationKey(QChar c) {
    switch (c.unicode()) {
    case ' ':
        return 32;
    case '.':
        return 190;
    case ',':
        return 188;
    case '-':
        return 189;
    case '=':
        return 187;
    case '/':
        return 191;
    case ';':
        return 186;
    case '\'':
        return 222;
    case '[':
        return 219;
    case ']':
        return 221;
    case '\\':
        return 220;
    case '`':
        return 192;
    default:
        return 0;
    }
}

int keyCodeFallback(qint64 keyCode) {
    switch (keyCode) {
    case 0x100070025LL:
    case 0x100070028LL:
        return 13;
    case 0x100070029LL:
        return 27;
    case 0x10007002ALL:
        return 8;
    case 0x10007002BLL:
        return 9;
    case 0x100070040LL:
        return 37;
    case 0x100070041LL:
        return 38;
    case 0x100070042LL:
        return 39;
    case 0x100070043LL:
        return 40;
    default:
        return 0;
    }
}

// A key no table knows that is one typeable character is typed as that character.
bool isTypeableCharacter(const QString& key) {
    if (key.size() != 1) {
        return false;
    }
    const QChar c = key.front();
    return !c.isSurrogate() && c.category() != QChar::Other_Control && !c.isNull();
}

QString keyCodeText(std::optional<qint64> keyCode) {
    return keyCode ? QString::number(*keyCode) : QStringLiteral("null");
}

} // namespace

ShareTarget ShareTarget::fromSourceId(const QString& sourceId) {
    ShareTarget target;
    if (sourceId.startsWith(QLatin1String("screen:"))) {
        target.kind = Kind::Monitor;
        target.monitorName = sourceId.mid(7);
        bool isIndex = false;
        const int index = target.monitorName.toInt(&isIndex);
        target.monitorIndex = isIndex ? index : -1;
    } else if (sourceId.startsWith(QLatin1String("window:"))) {
        const QString id = sourceId.mid(7);
        bool ok = false;
        const quint64 window = id.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                                   ? id.mid(2).toULongLong(&ok, 16)
                                   : id.toULongLong(&ok, 10);
        if (ok && window != 0) {
            target.kind = Kind::Window;
            target.windowId = window;
        }
    }
    return target;
}

InputInjector::InputInjector(platform::InputSink& sink, platform::ScreenMetrics& metrics)
    : m_sink(sink), m_metrics(metrics) {}

InputInjector& InputInjector::shared() {
    static InputInjector instance(platform::systemInputBackend(), platform::systemInputBackend());
    return instance;
}

void InputInjector::handleInputMessage(const QString& jsonText) {
    handleInputMessage(jsonText.toUtf8());
}

void InputInjector::handleInputMessage(const QByteArray& jsonText) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(jsonText, &error);
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcInput).noquote() << "[InputHandler] Error: " + error.errorString();
        return;
    }
    if (!document.isObject()) {
        qCWarning(lcInput).noquote() << "[InputHandler] Error: message is not a JSON object";
        return;
    }
    handleInputMessage(document.object());
}

void InputInjector::handleInputMessage(const QJsonObject& message) {
    try {
        const QJsonValue type = field(message, "type");
        if (absent(type)) {
            return;
        }
        if (!type.isString()) {
            throw InputMessageError("\"type\" is not a text");
        }
        handleInputEvent(message);
    } catch (const std::exception& e) {
        qCWarning(lcInput).noquote() << "[InputHandler] Error: " + QString::fromUtf8(e.what());
    }
}

void InputInjector::handleInputEvent(const QJsonObject& message) {
    const double x = numberField(message, "x", 0.0);
    const double y = numberField(message, "y", 0.0);
    const qint64 rawButton = integerField(message, "button").value_or(0);
    const int button = static_cast<int>(std::clamp<qint64>(rawButton, -1, 1000));
    const QString type = textField(message, "type");

    if (type == QLatin1String("mouseMove")) {
        injectAbsoluteMove(x, y);
    } else if (type == QLatin1String("mouseMoveRelative")) {
        injectRelativeMove(numberField(message, "dx", 0.0), numberField(message, "dy", 0.0));
    } else if (type == QLatin1String("mouseDown")) {
        injectMouseDown(button, x, y);
    } else if (type == QLatin1String("mouseUp")) {
        injectMouseUp(button, x, y);
    } else if (type == QLatin1String("scroll")) {
        injectScroll(numberField(message, "dx", 0.0), numberField(message, "dy", 0.0));
    } else if (type == QLatin1String("keyDown") || type == QLatin1String("keyUp")) {
        const QString key = textField(message, "key");
        const std::optional<qint64> keyCode = integerField(message, "keyCode");
        boolField(message, "ctrl");
        boolField(message, "alt");
        boolField(message, "shift");
        if (type == QLatin1String("keyDown")) {
            injectKeyDown(key, keyCode);
        } else {
            injectKeyUp(key, keyCode);
        }
    } else if (type == QLatin1String("cursorVisibility")) {
        setCursorVisible(boolField(message, "visible").value_or(true));
    }
}

void InputInjector::beginShare(const ShareTarget& target) {
    m_target = target;
    m_screenWidth = 0;
    m_screenHeight = 0;
}

void InputInjector::releaseAll() {
    const std::size_t held = std::size_t(m_heldKeys.size()) + m_pressedButtons.size() +
                             (m_controlDown ? 1 : 0) + (m_altDown ? 1 : 0) + (m_shiftDown ? 1 : 0);
    if (held == 0) {
        return;
    }
    const QMap<QString, HeldPress> keys = std::exchange(m_heldKeys, {});
    for (const HeldPress& pressed : keys) {
        sendPress(pressed, true);
    }
    const std::set<int> buttons = std::exchange(m_pressedButtons, {});
    for (int button : buttons) {
        // Released where the pointer is: no move flag.
        const ButtonFlags flags = buttonFlags(button);
        sendInputRecord(InputRecord::mouse(0, 0, flags.mouseData, flags.up));
    }
    releaseModifier(kVkShift);
    releaseModifier(kVkControl);
    releaseModifier(kVkAlt);
    qCInfo(lcInput).noquote()
        << QStringLiteral("[InputInjector] Released %1 held keys and buttons").arg(held);
}

bool InputInjector::hasPressedInput() const {
    return !m_heldKeys.isEmpty() || !m_pressedButtons.empty() || m_controlDown || m_altDown ||
           m_shiftDown;
}

void InputInjector::ensureScreenSize() {
    if (m_screenWidth != 0) {
        return;
    }
    m_screenWidth = m_metrics.systemMetric(platform::metric::PrimaryWidth);
    m_screenHeight = m_metrics.systemMetric(platform::metric::PrimaryHeight);
    m_desktop = {m_metrics.systemMetric(platform::metric::VirtualLeft),
                 m_metrics.systemMetric(platform::metric::VirtualTop),
                 m_metrics.systemMetric(platform::metric::VirtualWidth),
                 m_metrics.systemMetric(platform::metric::VirtualHeight)};
    if (m_desktop.isEmpty()) {
        m_desktop = {0, 0, m_screenWidth, m_screenHeight};
    }
    m_area = resolveShareArea();
    if (m_screenWidth != 0) {
        qCInfo(lcInput).noquote() << QStringLiteral("[InputInjector] Screen: %1x%2")
                                         .arg(m_screenWidth)
                                         .arg(m_screenHeight);
        qCInfo(lcInput).noquote() << QStringLiteral("[InputInjector] Share area: %1x%2 at %3,%4")
                                         .arg(m_area.width)
                                         .arg(m_area.height)
                                         .arg(m_area.x)
                                         .arg(m_area.y);
    }
}

ScreenRect InputInjector::resolveShareArea() {
    switch (m_target.kind) {
    case ShareTarget::Kind::Desktop:
        return m_desktop;
    case ShareTarget::Kind::Window: {
        const std::optional<ScreenRect> frame = m_metrics.windowFrame(m_target.windowId);
        return frame && !frame->isEmpty() ? *frame : m_desktop;
    }
    case ShareTarget::Kind::Monitor: {
        const std::vector<platform::MonitorInfo> monitors = m_metrics.monitors();
        const std::string name = m_target.monitorName.toStdString();
        for (const platform::MonitorInfo& m : monitors) {
            if (!name.empty() && m.name == name) {
                return m.rect;
            }
        }
        if (m_target.monitorIndex >= 0 &&
            m_target.monitorIndex < static_cast<int>(monitors.size())) {
            return monitors[static_cast<std::size_t>(m_target.monitorIndex)].rect;
        }
        for (const platform::MonitorInfo& m : monitors) {
            if (m.primary) {
                return m.rect;
            }
        }
        return m_desktop;
    }
    }
    return m_desktop;
}

ScreenRect InputInjector::shareArea() {
    ensureScreenSize();
    if (m_target.kind == ShareTarget::Kind::Window) {
        if (const std::optional<ScreenRect> frame = m_metrics.windowFrame(m_target.windowId);
            frame && !frame->isEmpty()) {
            m_area = *frame;
        }
    }
    return m_area;
}

void InputInjector::injectAbsoluteMove(double x, double y) {
    const ScreenRect area = shareArea();
    sendInputRecord(InputRecord::mouse(
        toAbsolute(x, area.x, area.width, m_desktop.x, m_desktop.width),
        toAbsolute(y, area.y, area.height, m_desktop.y, m_desktop.height), 0, kAbsoluteMove));
}

void InputInjector::injectMouseDown(int button, double x, double y) {
    const ScreenRect area = shareArea();
    const ButtonFlags flags = buttonFlags(button);
    sendInputRecord(
        InputRecord::mouse(toAbsolute(x, area.x, area.width, m_desktop.x, m_desktop.width),
                           toAbsolute(y, area.y, area.height, m_desktop.y, m_desktop.height),
                           flags.mouseData, kAbsoluteMove | flags.down));
    m_pressedButtons.insert(normalisedButton(button));
}

void InputInjector::injectMouseUp(int button, double x, double y) {
    const ScreenRect area = shareArea();
    const ButtonFlags flags = buttonFlags(button);
    sendInputRecord(
        InputRecord::mouse(toAbsolute(x, area.x, area.width, m_desktop.x, m_desktop.width),
                           toAbsolute(y, area.y, area.height, m_desktop.y, m_desktop.height),
                           flags.mouseData, kAbsoluteMove | flags.up));
    m_pressedButtons.erase(normalisedButton(button));
}

void InputInjector::injectRelativeMove(double dx, double dy) {
    const ScreenRect area = shareArea();
    const double fx = clampFinite(dx, kMaxRelative);
    const double fy = clampFinite(dy, kMaxRelative);
    const std::int32_t px = roundClamped(fx * area.width, -kMaxRelativePixels, kMaxRelativePixels);
    const std::int32_t py = roundClamped(fy * area.height, -kMaxRelativePixels, kMaxRelativePixels);
    if (px == 0 && py == 0) {
        return;
    }
    sendInputRecord(InputRecord::mouse(px, py, 0, mouseflag::Move));
}

void InputInjector::injectScroll(double dx, double dy) {
    const double sx = clampFinite(dx, kMaxScroll);
    const double sy = clampFinite(dy, kMaxScroll);
    if (sy != 0.0) {
        const std::int32_t data = roundClamped(sy * -120.0, -100000, 100000);
        sendInputRecord(
            InputRecord::mouse(0, 0, static_cast<std::uint32_t>(data), mouseflag::Wheel));
    }
    if (sx != 0.0) {
        const std::int32_t data = roundClamped(sx * 120.0, -100000, 100000);
        sendInputRecord(
            InputRecord::mouse(0, 0, static_cast<std::uint32_t>(data), mouseflag::HWheel));
    }
}

int InputInjector::virtualKeyFor(const QString& key, std::optional<qint64> keyCode) {
    if (key.size() == 1) {
        // Only a one-character upper-case form counts: "ß" upper-cases to "SS", which is
        // not the S key.
        const QString upper = key.toUpper();
        if (upper.size() == 1) {
            const char16_t c = upper.front().unicode();
            if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) {
                return c;
            }
        }
        if (const int vk = punctuationKey(key.front())) {
            return vk;
        }
    } else if (const auto it = namedKeys().constFind(key.toLower()); it != namedKeys().cend()) {
        return it.value();
    }
    if (keyCode) {
        return keyCodeFallback(*keyCode);
    }
    return 0;
}

void InputInjector::injectKeyDown(const QString& key, std::optional<qint64> keyCode) {
    const int vk = virtualKeyFor(key, keyCode);
    if (vk == kVkShift || vk == kVkControl || vk == kVkAlt) {
        pressModifier(vk);
        return;
    }
    HeldPress pressed;
    if (vk != 0) {
        // The named character goes along: a backend that types by character types it under
        // the host's layout ("ı" on the I key is not "i").
        pressed = {vk, namedCharacter(key)};
    } else if (isTypeableCharacter(key)) {
        pressed = {0, typedCharacter(key)};
    } else {
        // The key code only: a typed key is as private as what it types.
        qCInfo(lcInput).noquote() << "[InputInjector] Unknown key: keyCode=" + keyCodeText(keyCode);
        return;
    }
    const QString held = heldKeyOf(key, keyCode);
    if (const auto it = m_heldKeys.constFind(held);
        it != m_heldKeys.cend() && !(it.value() == pressed)) {
        // A repeat that now presses something else (Shift went down meanwhile, or the viewer
        // names the key anew) lets go of what its earlier press pressed.
        sendPress(it.value(), true);
    }
    sendPress(pressed, false);
    m_heldKeys.insert(held, pressed);
}

void InputInjector::injectKeyUp(const QString& key, std::optional<qint64> keyCode) {
    // The release lets go of what its press pressed, even when the name came out different
    // (another modifier state at the viewer).
    if (const auto it = m_heldKeys.constFind(heldKeyOf(key, keyCode)); it != m_heldKeys.cend()) {
        const HeldPress pressed = it.value();
        m_heldKeys.erase(it);
        sendPress(pressed, true);
        return;
    }
    const int vk = virtualKeyFor(key, keyCode);
    if (vk == kVkShift || vk == kVkControl || vk == kVkAlt) {
        releaseModifier(vk);
        return;
    }
    // A release that matches no press: the viewer may have read its layout anew between the
    // two. The press of the same key on the host is let go instead, so it does not repeat.
    for (auto it = m_heldKeys.cbegin(); it != m_heldKeys.cend(); ++it) {
        if (sameKey(it.value(), vk, key)) {
            const HeldPress pressed = it.value();
            m_heldKeys.erase(it);
            sendPress(pressed, true);
            return;
        }
    }
    if (vk != 0) {
        sendPress({vk, namedCharacter(key)}, true);
    }
}

QString InputInjector::heldKeyOf(const QString& key, std::optional<qint64> keyCode) {
    return keyCode ? QStringLiteral("code:%1").arg(*keyCode) : QStringLiteral("key:") + key;
}

char16_t InputInjector::namedCharacter(const QString& key) {
    return isTypeableCharacter(key) ? key.front().unicode() : 0;
}

char16_t InputInjector::typedCharacter(const QString& key) const {
    // The viewer sends the unshifted key; a character typed as such ignores the Shift the
    // injector holds, so the upper-case form is chosen here.
    if (m_shiftDown) {
        const QString upper = key.toUpper();
        if (upper.size() == 1) {
            return upper.front().unicode();
        }
    }
    return key.front().unicode();
}

bool InputInjector::sameKey(const HeldPress& pressed, int vk, const QString& key) {
    if (vk != 0) {
        return pressed.vk == vk;
    }
    // Either case: Shift may have gone down or up between the press and the release.
    return pressed.vk == 0 && isTypeableCharacter(key) &&
           QChar(pressed.character).toLower() == key.front().toLower();
}

void InputInjector::sendPress(const HeldPress& pressed, bool up) {
    if (pressed.vk == 0) {
        sendInputRecord(InputRecord::keyboard(0, pressed.character,
                                              keyflag::Unicode | (up ? keyflag::KeyUp : 0)));
        return;
    }
    const auto virtualKey = static_cast<std::uint16_t>(pressed.vk);
    sendInputRecord(InputRecord::keyboard(virtualKey, m_sink.scanCodeFor(virtualKey),
                                          up ? keyflag::KeyUp : 0, pressed.character));
}

bool* InputInjector::modifierFlag(int vk) {
    switch (vk) {
    case kVkShift:
        return &m_shiftDown;
    case kVkControl:
        return &m_controlDown;
    case kVkAlt:
        return &m_altDown;
    default:
        return nullptr;
    }
}

void InputInjector::pressModifier(int vk) {
    bool* flag = modifierFlag(vk);
    if (!flag || *flag) {
        return;
    }
    sendKeyRecord(vk, false);
    *flag = true;
}

void InputInjector::releaseModifier(int vk) {
    bool* flag = modifierFlag(vk);
    if (!flag || !*flag) {
        return;
    }
    sendKeyRecord(vk, true);
    *flag = false;
}

void InputInjector::sendKeyRecord(int vk, bool up) {
    const auto virtualKey = static_cast<std::uint16_t>(vk);
    sendInputRecord(
        InputRecord::keyboard(virtualKey, m_sink.scanCodeFor(virtualKey), up ? keyflag::KeyUp : 0));
}

void InputInjector::setCursorVisible(bool visible) {
    if (m_lastCursorVisible == visible) {
        return;
    }
    m_lastCursorVisible = visible;
    for (int i = 0; i < kMaxShowCursorCalls; ++i) {
        const int counter = m_sink.showCursor(visible);
        if (visible ? counter >= 0 : counter < 0) {
            break;
        }
    }
}

void InputInjector::sendInputRecord(const InputRecord& record) {
    m_sink.sendInput(record);
}

} // namespace kivo
