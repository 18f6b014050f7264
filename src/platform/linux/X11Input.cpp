// The X11 input backend: XTest injects pointer, buttons, wheel and keys; XRandR tells the
// monitors; XFixes hides and shows the cursor. It holds a display connection of its own so
// that it works whether Qt runs on xcb or offscreen.
#include "platform/InputSink.h"
#include "platform/KeyboardLayout.h"

#include <QLoggingCategory>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>
#include <vector>

// X11 headers define None, Bool, Status and friends: they come after every Qt header.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
// XInput.h (via XTest.h) defines Absolute, a name of our mouse flags.
#undef Absolute

Q_LOGGING_CATEGORY(lcX11Input, "kivo.platform.input")

namespace kivo::platform {

namespace {

constexpr int kWheelUnit = 120;
// A single record never carries more than a few notches; this bounds a hostile value.
constexpr int kMaxClicksPerRecord = 32;

bool g_xErrorSeen = false;

int recordXError(Display*, XErrorEvent*) {
    g_xErrorSeen = true;
    return 0;
}

// Turns X protocol errors (a window that vanished) into a flag instead of Xlib's default
// handler, which ends the process.
class XErrorTrap {
public:
    explicit XErrorTrap(Display* display) : m_display(display) {
        XSync(m_display, False);
        g_xErrorSeen = false;
        m_previous = XSetErrorHandler(recordXError);
    }
    ~XErrorTrap() {
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }
    bool failed() {
        XSync(m_display, False);
        return g_xErrorSeen;
    }
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

private:
    Display* m_display;
    int (*m_previous)(Display*, XErrorEvent*) = nullptr;
};

KeySym keysymForVirtualKey(std::uint16_t vk) {
    if (vk >= 'A' && vk <= 'Z') {
        return XK_a + (vk - 'A');
    }
    if (vk >= '0' && vk <= '9') {
        return XK_0 + (vk - '0');
    }
    if (vk >= 96 && vk <= 105) {
        return XK_KP_0 + (vk - 96);
    }
    if (vk >= 112 && vk <= 123) {
        return XK_F1 + (vk - 112);
    }
    switch (vk) {
    case 8:
        return XK_BackSpace;
    case 9:
        return XK_Tab;
    case 13:
        return XK_Return;
    case 16:
        return XK_Shift_L;
    case 17:
        return XK_Control_L;
    case 18:
        return XK_Alt_L;
    case 20:
        return XK_Caps_Lock;
    case 27:
        return XK_Escape;
    case 32:
        return XK_space;
    case 33:
        return XK_Prior;
    case 34:
        return XK_Next;
    case 35:
        return XK_End;
    case 36:
        return XK_Home;
    case 37:
        return XK_Left;
    case 38:
        return XK_Up;
    case 39:
        return XK_Right;
    case 40:
        return XK_Down;
    case 45:
        return XK_Insert;
    case 46:
        return XK_Delete;
    case 91:
        return XK_Super_L;
    case 92:
        return XK_Super_R;
    case 186:
        return XK_semicolon;
    case 187:
        return XK_equal;
    case 188:
        return XK_comma;
    case 189:
        return XK_minus;
    case 190:
        return XK_period;
    case 191:
        return XK_slash;
    case 192:
        return XK_grave;
    case 219:
        return XK_bracketleft;
    case 220:
        return XK_backslash;
    case 221:
        return XK_bracketright;
    case 222:
        return XK_apostrophe;
    default:
        return NoSymbol;
    }
}

// Latin-1 characters are their own keysyms; the Turkish letters beyond it have the legacy
// keysyms the Turkish layouts put on their keys (so the layout's own key is found); every
// other character has a Unicode keysym.
KeySym keysymForCharacter(std::uint16_t unit) {
    if ((unit >= 0x20 && unit <= 0x7e) || (unit >= 0xa0 && unit <= 0xff)) {
        return unit;
    }
    if (unit < 0x20 || (unit >= 0x7f && unit < 0xa0) || (unit >= 0xd800 && unit <= 0xdfff)) {
        return NoSymbol;
    }
    switch (unit) {
    case 0x015E:
        return XK_Scedilla;
    case 0x015F:
        return XK_scedilla;
    case 0x0130:
        return XK_Iabovedot;
    case 0x0131:
        return XK_idotless;
    case 0x011E:
        return XK_Gbreve;
    case 0x011F:
        return XK_gbreve;
    default:
        return 0x01000000 | unit;
    }
}

// The reverse for the keysyms a layout puts on the first level: Latin-1, Unicode keysyms,
// and the legacy Latin-2/3 keysyms of the Turkish layouts.
char32_t characterForKeysym(KeySym ks) {
    if ((ks >= 0x20 && ks <= 0x7e) || (ks >= 0xa0 && ks <= 0xff)) {
        return static_cast<char32_t>(ks);
    }
    if ((ks & 0xff000000) == 0x01000000) {
        return static_cast<char32_t>(ks & 0x00ffffff);
    }
    switch (ks) {
    case 0x1aa:
        return U'\u015E'; // Scedilla
    case 0x1ba:
        return U'\u015F'; // scedilla
    case 0x2a9:
        return U'\u0130'; // Iabovedot
    case 0x2b9:
        return U'\u0131'; // idotless
    case 0x2ab:
        return U'\u011E'; // Gbreve
    case 0x2bb:
        return U'\u011F'; // gbreve
    default:
        return 0;
    }
}

class X11InputBackend final : public InputBackend, public KeyboardLayout {
public:
    X11InputBackend() {
        m_display = XOpenDisplay(nullptr);
        if (!m_display) {
            qCWarning(lcX11Input) << "[X11Input] No X display; input injection is off";
            return;
        }
        int event = 0, error = 0, major = 0, minor = 0;
        m_xtest = XTestQueryExtension(m_display, &event, &error, &major, &minor);
        m_xfixes = XFixesQueryExtension(m_display, &event, &error);
        m_xrandr = XRRQueryExtension(m_display, &event, &error);
        if (!m_xtest) {
            qCWarning(lcX11Input) << "[X11Input] The X server has no XTest; input injection is off";
        }
        findSpareKeycodes();
    }

    ~X11InputBackend() override {
        if (!m_display) {
            return;
        }
        // The keyboard map belongs to the X server, not to us: the spare keycodes are
        // emptied again so nothing of ours outlives the process.
        for (const auto& [keysym, keycode] : m_bound) {
            KeySym none[1] = {NoSymbol};
            XChangeKeyboardMapping(m_display, keycode, 1, none, 1);
        }
        XCloseDisplay(m_display);
    }

    X11InputBackend(const X11InputBackend&) = delete;
    X11InputBackend& operator=(const X11InputBackend&) = delete;

    // InputSink

    void sendInput(const InputRecord& record) override {
        if (!m_display || !m_xtest) {
            return;
        }
        if (record.type == InputRecord::Type::Mouse) {
            sendMouse(record);
        } else {
            sendKey(record);
        }
        XFlush(m_display);
    }

    std::uint16_t scanCodeFor(std::uint16_t virtualKey) override {
        const KeySym ks = keysymForVirtualKey(virtualKey);
        if (!m_display || ks == NoSymbol) {
            return 0;
        }
        return XKeysymToKeycode(m_display, ks);
    }

    int showCursor(bool show) override {
        m_cursorCounter += show ? 1 : -1;
        const bool wantHidden = m_cursorCounter < 0;
        if (m_display && m_xfixes && wantHidden != m_cursorHidden) {
            const Window root = DefaultRootWindow(m_display);
            if (wantHidden) {
                XFixesHideCursor(m_display, root);
            } else {
                XFixesShowCursor(m_display, root);
            }
            XFlush(m_display);
            m_cursorHidden = wantHidden;
        }
        return m_cursorCounter;
    }

    // ScreenMetrics

    int systemMetric(int index) override {
        if (!m_display) {
            return 0;
        }
        switch (index) {
        case metric::PrimaryWidth:
            return primaryRect().width;
        case metric::PrimaryHeight:
            return primaryRect().height;
        case metric::VirtualLeft:
        case metric::VirtualTop:
            return 0;
        case metric::VirtualWidth:
            return rootRect().width;
        case metric::VirtualHeight:
            return rootRect().height;
        default:
            return 0;
        }
    }

    std::vector<MonitorInfo> monitors() override {
        std::vector<MonitorInfo> result;
        if (!m_display || !m_xrandr) {
            return result;
        }
        int count = 0;
        XRRMonitorInfo* list =
            XRRGetMonitors(m_display, DefaultRootWindow(m_display), True, &count);
        for (int i = 0; list && i < count; ++i) {
            MonitorInfo info;
            if (char* name = XGetAtomName(m_display, list[i].name)) {
                info.name = name;
                XFree(name);
            }
            info.rect = {list[i].x, list[i].y, list[i].width, list[i].height};
            info.primary = list[i].primary;
            result.push_back(std::move(info));
        }
        if (list) {
            XRRFreeMonitors(list);
        }
        return result;
    }

    std::optional<ScreenRect> windowFrame(std::uint64_t windowId) override {
        if (!m_display || windowId == 0) {
            return std::nullopt;
        }
        const auto window = static_cast<Window>(windowId);
        XErrorTrap trap(m_display);
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(m_display, window, &attributes) || trap.failed()) {
            return std::nullopt;
        }
        int x = 0, y = 0;
        Window child = 0;
        if (!XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y,
                                   &child) ||
            trap.failed()) {
            return std::nullopt;
        }
        return ScreenRect{x, y, attributes.width, attributes.height};
    }

    // KeyboardLayout

    char32_t unshiftedCharacter(std::uint32_t nativeScanCode, std::uint32_t) override {
        if (!m_display || nativeScanCode < 8 || nativeScanCode > 255) {
            return 0;
        }
        XkbStateRec state{};
        XkbGetState(m_display, XkbUseCoreKbd, &state);
        const KeySym ks =
            XkbKeycodeToKeysym(m_display, static_cast<KeyCode>(nativeScanCode), state.group, 0);
        return characterForKeysym(ks);
    }

    Side modifierSide(std::uint32_t, std::uint32_t nativeVirtualKey) override {
        switch (nativeVirtualKey) {
        case XK_Shift_L:
        case XK_Control_L:
        case XK_Alt_L:
        case XK_Meta_L:
        case XK_Super_L:
        case XK_Hyper_L:
            return Side::Left;
        case XK_Shift_R:
        case XK_Control_R:
        case XK_Alt_R:
        case XK_Meta_R:
        case XK_Super_R:
        case XK_Hyper_R:
        case XK_ISO_Level3_Shift:
            return Side::Right;
        default:
            return Side::Unknown;
        }
    }

private:
    ScreenRect rootRect() {
        Window root = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        if (!XGetGeometry(m_display, DefaultRootWindow(m_display), &root, &x, &y, &width, &height,
                          &border, &depth)) {
            return {};
        }
        return {0, 0, static_cast<int>(width), static_cast<int>(height)};
    }

    ScreenRect primaryRect() {
        const std::vector<MonitorInfo> list = monitors();
        for (const MonitorInfo& m : list) {
            if (m.primary) {
                return m.rect;
            }
        }
        return list.empty() ? rootRect() : list.front().rect;
    }

    void sendMouse(const InputRecord& r) {
        if (r.flags & mouseflag::Move) {
            if (r.flags & mouseflag::Absolute) {
                const ScreenRect area =
                    (r.flags & mouseflag::VirtualDesk) ? rootRect() : primaryRect();
                const int x = area.x + scaleAbsolute(r.dx, area.width);
                const int y = area.y + scaleAbsolute(r.dy, area.height);
                XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
            } else {
                XTestFakeRelativeMotionEvent(m_display, r.dx, r.dy, CurrentTime);
            }
        }
        const unsigned extra = r.mouseData == 2 ? 9 : 8;
        const struct {
            std::uint32_t flag;
            unsigned button;
            bool press;
        } buttons[] = {
            {mouseflag::LeftDown, 1, true},   {mouseflag::LeftUp, 1, false},
            {mouseflag::MiddleDown, 2, true}, {mouseflag::MiddleUp, 2, false},
            {mouseflag::RightDown, 3, true},  {mouseflag::RightUp, 3, false},
            {mouseflag::XDown, extra, true},  {mouseflag::XUp, extra, false},
        };
        for (const auto& b : buttons) {
            if (r.flags & b.flag) {
                XTestFakeButtonEvent(m_display, b.button, b.press, CurrentTime);
            }
        }
        const auto delta = static_cast<std::int32_t>(r.mouseData);
        if (r.flags & mouseflag::Wheel) {
            // Windows' positive wheel delta turns away from the user: up.
            wheel(m_wheelRemainder, delta, 4, 5);
        }
        if (r.flags & mouseflag::HWheel) {
            wheel(m_hwheelRemainder, delta, 7, 6);
        }
    }

    // 0..65535 spans the whole area, both ends included.
    static int scaleAbsolute(std::int32_t value, int extent) {
        const double f = std::clamp(value, 0, 65535) / 65535.0;
        return static_cast<int>(std::lround(f * std::max(extent - 1, 0)));
    }

    // One button click per 120 units; what is left waits for the next record.
    void wheel(int& remainder, std::int32_t delta, unsigned positiveButton,
               unsigned negativeButton) {
        const int bound = kWheelUnit * kMaxClicksPerRecord;
        remainder = std::clamp(remainder + std::clamp(delta, -bound, bound), -bound, bound);
        while (remainder >= kWheelUnit) {
            click(positiveButton);
            remainder -= kWheelUnit;
        }
        while (remainder <= -kWheelUnit) {
            click(negativeButton);
            remainder += kWheelUnit;
        }
    }

    void click(unsigned button) {
        XTestFakeButtonEvent(m_display, button, True, CurrentTime);
        XTestFakeButtonEvent(m_display, button, False, CurrentTime);
    }

    void sendKey(const InputRecord& r) {
        followKeyboardMapChanges();
        const bool unicode = r.flags & keyflag::Unicode;
        const bool press = !(r.flags & keyflag::KeyUp);
        // A character named with its virtual key is typed as that character under this
        // layout: the virtual key of "ı" is the Latin I key, which types "i" here.
        const KeySym ks = unicode       ? keysymForCharacter(r.wScan)
                          : r.character ? keysymForCharacter(r.character)
                                        : keysymForVirtualKey(r.wVk);
        if (ks == NoSymbol) {
            qCDebug(lcX11Input) << "[X11Input] No keysym for virtual key" << r.wVk;
            return;
        }
        // A typed character is bound on both levels: the injector already chose its case.
        const KeyCode keycode = unicode ? boundKeycode(ks, ks, ks) : keycodeFor(ks, press);
        if (keycode == 0) {
            if (press) {
                qCDebug(lcX11Input) << "[X11Input] No keycode free for keysym" << Qt::hex << ks;
            }
            return;
        }
        XTestFakeKeyEvent(m_display, keycode, press, CurrentTime);
        if (press) {
            m_held.insert(keycode);
        } else {
            m_held.erase(keycode);
        }
    }

    // The layout's key for the keysym, else a spare one bound to it with its capital on the
    // second level, so the Shift the injector holds gives the capital. A release binds
    // nothing: a key never pressed has nothing to let go of.
    KeyCode keycodeFor(KeySym ks, bool press) {
        if (const KeyCode existing = XKeysymToKeycode(m_display, ks)) {
            return existing;
        }
        if (!press) {
            const auto it = m_bound.find(ks);
            return it == m_bound.end() ? 0 : it->second;
        }
        return boundKeycode(ks, ks, capitalOf(ks));
    }

    // Xlib's case conversion leaves the dotless i without a capital; Unicode's gives "I".
    static KeySym capitalOf(KeySym ks) {
        if (const char32_t c = characterForKeysym(ks)) {
            const QString upper = QString::fromUcs4(&c, 1).toUpper();
            if (upper.size() == 1) {
                if (const KeySym capital = keysymForCharacter(upper.front().unicode())) {
                    return capital;
                }
            }
        }
        KeySym lower = ks, upper = ks;
        XConvertCase(ks, &lower, &upper);
        return upper;
    }

    // A keysym the layout lacks is put on a keycode that has no symbols, both levels, so
    // the held modifiers do not change the character. Bindings stay (clients re-read the
    // map once per change) and are reused round-robin when the spare codes run out.
    KeyCode boundKeycode(KeySym wanted, KeySym level0, KeySym level1) {
        if (const auto it = m_bound.find(wanted); it != m_bound.end()) {
            return it->second;
        }
        if (m_spare.empty()) {
            return 0;
        }
        KeyCode keycode = 0;
        for (std::size_t tries = 0; tries < m_spare.size() && keycode == 0; ++tries) {
            const KeyCode candidate = m_spare[m_nextSpare];
            m_nextSpare = (m_nextSpare + 1) % m_spare.size();
            if (!m_held.contains(candidate)) {
                keycode = candidate;
            }
        }
        if (keycode == 0) {
            return 0;
        }
        std::erase_if(m_bound, [keycode](const auto& entry) { return entry.second == keycode; });
        KeySym symbols[2] = {level0, level1};
        XChangeKeyboardMapping(m_display, keycode, 2, symbols, 1);
        XSync(m_display, False);
        m_bound[wanted] = keycode;
        return keycode;
    }

    // This connection reads no events otherwise, so Xlib would keep the keyboard map it
    // first read: after the host's user switches layouts, keys would be typed through the
    // old layout's keycodes, and bindings the switch wiped out would type nothing.
    void followKeyboardMapChanges() {
        bool changed = false;
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == MappingNotify && event.xmapping.request == MappingKeyboard) {
                XRefreshKeyboardMapping(&event.xmapping);
                changed = true;
            }
        }
        if (!changed) {
            return;
        }
        std::erase_if(m_bound, [this](const auto& entry) {
            return XkbKeycodeToKeysym(m_display, entry.second, 0, 0) != entry.first;
        });
        // The spares keep their order (our own bindings, whose changes come back here too,
        // stay spares); keys the new map gave symbols leave, keys it emptied join.
        const std::vector<KeyCode> before = std::exchange(m_spare, {});
        findSpareKeycodes();
        const std::vector<KeyCode> empty = std::exchange(m_spare, {});
        auto listed = [](const std::vector<KeyCode>& codes, KeyCode code) {
            return std::find(codes.begin(), codes.end(), code) != codes.end();
        };
        for (const KeyCode code : before) {
            const bool ours =
                std::any_of(m_bound.begin(), m_bound.end(),
                            [code](const auto& entry) { return entry.second == code; });
            if (ours || listed(empty, code)) {
                m_spare.push_back(code);
            }
        }
        for (const KeyCode code : empty) {
            if (!listed(m_spare, code)) {
                m_spare.push_back(code);
            }
        }
        m_nextSpare = m_spare.empty() ? 0 : m_nextSpare % m_spare.size();
    }

    void findSpareKeycodes() {
        int minKeycode = 0, maxKeycode = 0, perKeycode = 0;
        XDisplayKeycodes(m_display, &minKeycode, &maxKeycode);
        KeySym* map = XGetKeyboardMapping(m_display, static_cast<KeyCode>(minKeycode),
                                          maxKeycode - minKeycode + 1, &perKeycode);
        if (!map) {
            return;
        }
        for (int code = minKeycode; code <= maxKeycode; ++code) {
            const KeySym* symbols = map + (code - minKeycode) * perKeycode;
            if (std::all_of(symbols, symbols + perKeycode,
                            [](KeySym s) { return s == NoSymbol; })) {
                m_spare.push_back(static_cast<KeyCode>(code));
            }
        }
        XFree(map);
    }

    Display* m_display = nullptr;
    bool m_xtest = false;
    bool m_xfixes = false;
    bool m_xrandr = false;
    int m_cursorCounter = 0;
    bool m_cursorHidden = false;
    int m_wheelRemainder = 0;
    int m_hwheelRemainder = 0;
    std::vector<KeyCode> m_spare;
    std::size_t m_nextSpare = 0;
    std::map<KeySym, KeyCode> m_bound;
    std::set<KeyCode> m_held;
};

X11InputBackend& backend() {
    static X11InputBackend instance;
    return instance;
}

} // namespace

InputBackend& systemInputBackend() {
    return backend();
}

KeyboardLayout& systemKeyboardLayout() {
    return backend();
}

} // namespace kivo::platform
