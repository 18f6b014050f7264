#pragma once

#include "platform/ScreenMetrics.h"

#include <cstdint>

namespace kivo::platform {

// One synthetic input event, laid out as the fields of a Windows INPUT record so that the
// injector's output is the same on every system and a backend only translates it.
struct InputRecord {
    enum class Type : std::uint32_t { Mouse = 0, Keyboard = 1 };

    Type type = Type::Mouse;
    // Mouse: dx, dy (absolute 0..65535 or relative pixels), mouseData (wheel delta or
    // XBUTTON number).
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    std::uint32_t mouseData = 0;
    // Keyboard: virtual key and scan code; with the Unicode flag wScan is a UTF-16 unit.
    std::uint16_t wVk = 0;
    std::uint16_t wScan = 0;
    // Keyboard, without the Unicode flag: the character the viewer named for the key (0 when
    // it named none). A backend that types by character (X11) types that character under the
    // host's layout; one that types by virtual key (Windows) leaves it to the system's layout
    // and ignores this field.
    std::uint16_t character = 0;
    // dwFlags of either kind.
    std::uint32_t flags = 0;

    bool operator==(const InputRecord&) const = default;

    static InputRecord mouse(std::int32_t dx, std::int32_t dy, std::uint32_t mouseData,
                             std::uint32_t flags) {
        InputRecord r;
        r.dx = dx;
        r.dy = dy;
        r.mouseData = mouseData;
        r.flags = flags;
        return r;
    }
    static InputRecord keyboard(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags,
                                std::uint16_t character = 0) {
        InputRecord r;
        r.type = Type::Keyboard;
        r.wVk = vk;
        r.wScan = scan;
        r.flags = flags;
        r.character = character;
        return r;
    }
};

namespace mouseflag {
constexpr std::uint32_t Move = 0x0001;
constexpr std::uint32_t LeftDown = 0x0002;
constexpr std::uint32_t LeftUp = 0x0004;
constexpr std::uint32_t RightDown = 0x0008;
constexpr std::uint32_t RightUp = 0x0010;
constexpr std::uint32_t MiddleDown = 0x0020;
constexpr std::uint32_t MiddleUp = 0x0040;
constexpr std::uint32_t XDown = 0x0080;
constexpr std::uint32_t XUp = 0x0100;
constexpr std::uint32_t Wheel = 0x0800;
constexpr std::uint32_t HWheel = 0x1000;
constexpr std::uint32_t VirtualDesk = 0x4000;
constexpr std::uint32_t Absolute = 0x8000;
} // namespace mouseflag

namespace keyflag {
constexpr std::uint32_t KeyUp = 0x0002;
constexpr std::uint32_t Unicode = 0x0004;
} // namespace keyflag

// Where injected input goes: SendInput on Windows, XTest on X11, a recorder in tests.
class InputSink {
public:
    virtual ~InputSink() = default;
    // Injects one record; a record the system refuses is lost without notice.
    virtual void sendInput(const InputRecord& record) = 0;
    // MapVirtualKeyW(vk, MAPVK_VK_TO_VSC); 0 when the key has no scan code.
    virtual std::uint16_t scanCodeFor(std::uint16_t virtualKey) = 0;
    // ShowCursor semantics: moves the display counter up (show) or down (hide) by one and
    // returns it; the cursor is visible while the counter is 0 or more.
    virtual int showCursor(bool show) = 0;
};

// Both interfaces of this system's backend, served by one object.
class InputBackend : public InputSink, public ScreenMetrics {};

// This system's backend. It opens its own connection to the display server where one is
// needed, so it works whatever the UI toolkit runs on; without a display it does nothing.
InputBackend& systemInputBackend();

} // namespace kivo::platform
