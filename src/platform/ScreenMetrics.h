#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivo::platform {

// A rectangle in desktop pixels; the virtual desktop's origin may be negative on Windows
// when a monitor sits left of or above the primary one.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    bool operator==(const ScreenRect&) const = default;
};

struct MonitorInfo {
    std::string name; // the system's name of the monitor (XRandR monitor name, device name)
    ScreenRect rect;
    bool primary = false;
};

// Indices of systemMetric(), the values GetSystemMetrics takes.
namespace metric {
constexpr int PrimaryWidth = 0;
constexpr int PrimaryHeight = 1;
constexpr int VirtualLeft = 76;
constexpr int VirtualTop = 77;
constexpr int VirtualWidth = 78;
constexpr int VirtualHeight = 79;
} // namespace metric

// The geometry of the desktop the host shares. Values are read from the system at every
// call, never cached, so a monitor added or a window moved is seen at once.
class ScreenMetrics {
public:
    virtual ~ScreenMetrics() = default;
    // GetSystemMetrics semantics for the indices above; 0 when unknown.
    virtual int systemMetric(int index) = 0;
    virtual std::vector<MonitorInfo> monitors() = 0;
    // The window's current frame on the desktop; empty when the window is gone.
    virtual std::optional<ScreenRect> windowFrame(std::uint64_t windowId) = 0;
};

} // namespace kivo::platform
