// The Windows input backend: SendInput, MapVirtualKeyW, GetSystemMetrics and ShowCursor,
// plus the monitor and window rectangles that pointer positions are mapped onto. No Qt
// here, so that the file builds and is checked on its own.
#include "platform/InputSink.h"
#include "platform/KeyboardLayout.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <dwmapi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kivo::platform {

namespace {

std::string toUtf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return {};
    }
    std::string result(static_cast<std::size_t>(size - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    return result;
}

ScreenRect toScreenRect(const RECT& r) {
    return {static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right - r.left),
            static_cast<int>(r.bottom - r.top)};
}

BOOL CALLBACK collectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    auto* list = reinterpret_cast<std::vector<MonitorInfo>*>(data);
    MONITORINFOEXW info{};
    info.cbSize = sizeof(info);
    if (GetMonitorInfoW(monitor, &info)) {
        MonitorInfo entry;
        entry.name = toUtf8(info.szDevice);
        entry.rect = toScreenRect(info.rcMonitor);
        entry.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
        list->push_back(std::move(entry));
    }
    return TRUE;
}

class Win32InputBackend final : public InputBackend, public KeyboardLayout {
public:
    void sendInput(const InputRecord& record) override {
        INPUT input{}; // zero-filled: time and dwExtraInfo stay 0
        if (record.type == InputRecord::Type::Mouse) {
            input.type = INPUT_MOUSE;
            input.mi.dx = static_cast<LONG>(record.dx);
            input.mi.dy = static_cast<LONG>(record.dy);
            input.mi.mouseData = static_cast<DWORD>(record.mouseData);
            input.mi.dwFlags = static_cast<DWORD>(record.flags);
        } else {
            input.type = INPUT_KEYBOARD;
            input.ki.wVk = static_cast<WORD>(record.wVk);
            input.ki.wScan = static_cast<WORD>(record.wScan);
            input.ki.dwFlags = static_cast<DWORD>(record.flags);
        }
        static_assert(sizeof(INPUT) == 40 || sizeof(void*) == 4);
        SendInput(1, &input, sizeof(INPUT));
    }

    std::uint16_t scanCodeFor(std::uint16_t virtualKey) override {
        return static_cast<std::uint16_t>(MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC));
    }

    int showCursor(bool show) override { return ShowCursor(show ? TRUE : FALSE); }

    int systemMetric(int index) override { return GetSystemMetrics(index); }

    std::vector<MonitorInfo> monitors() override {
        std::vector<MonitorInfo> list;
        EnumDisplayMonitors(nullptr, nullptr, collectMonitor, reinterpret_cast<LPARAM>(&list));
        return list;
    }

    std::optional<ScreenRect> windowFrame(std::uint64_t windowId) override {
        const HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(windowId));
        if (!window || !IsWindow(window)) {
            return std::nullopt;
        }
        // The extended frame leaves out the invisible resize borders, as the captured
        // picture does.
        RECT frame{};
        if (SUCCEEDED(DwmGetWindowAttribute(window, DWMWA_EXTENDED_FRAME_BOUNDS, &frame,
                                            sizeof(frame)))) {
            return toScreenRect(frame);
        }
        if (GetWindowRect(window, &frame)) {
            return toScreenRect(frame);
        }
        return std::nullopt;
    }

    char32_t unshiftedCharacter(std::uint32_t, std::uint32_t nativeVirtualKey) override {
        // The high bit marks a dead key; its base character is still the key's own.
        const UINT mapped = MapVirtualKeyW(nativeVirtualKey, MAPVK_VK_TO_CHAR);
        return static_cast<char32_t>(mapped & 0xffff);
    }

    Side modifierSide(std::uint32_t nativeScanCode, std::uint32_t nativeVirtualKey) override {
        switch (nativeScanCode) {
        case 0x02A: // left Shift
        case 0x01D: // left Control
        case 0x038: // left Alt
        case 0x15B: // left Windows key
            return Side::Left;
        case 0x036:
        case 0x11D:
        case 0x138:
        case 0x15C:
            return Side::Right;
        default:
            break;
        }
        switch (nativeVirtualKey) {
        case VK_LSHIFT:
        case VK_LCONTROL:
        case VK_LMENU:
        case VK_LWIN:
            return Side::Left;
        case VK_RSHIFT:
        case VK_RCONTROL:
        case VK_RMENU:
        case VK_RWIN:
            return Side::Right;
        default:
            return Side::Unknown;
        }
    }
};

Win32InputBackend& backend() {
    static Win32InputBackend instance;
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
