/*
 * Answers backend queries from the public fields a test sets, while recording cursor calls and
 * counting metric reads.
 */
#include "RecordingInputSink.h"

namespace kivo::test {

int RecordingInputSink::showCursor(bool show) {
    showCursorCalls.append(show);
    // Each show adds one and each hide subtracts one, and the new total is returned. For example,
    // hide, hide, show returns -1, -2 and then -1.
    cursorCounter += show ? 1 : -1;
    return cursorCounter;
}

int RecordingInputSink::systemMetric(int index) {
    ++metricReads;
    switch (index) {
    case platform::metric::PrimaryWidth:
        return primary.width;
    case platform::metric::PrimaryHeight:
        return primary.height;
    case platform::metric::VirtualLeft:
        return virtualDesktop.x;
    case platform::metric::VirtualTop:
        return virtualDesktop.y;
    case platform::metric::VirtualWidth:
        return virtualDesktop.width;
    case platform::metric::VirtualHeight:
        return virtualDesktop.height;
    // Any other index reads as 0, and it still counts as a read.
    default:
        return 0;
    }
}

std::optional<platform::ScreenRect> RecordingInputSink::windowFrame(std::uint64_t windowId) {
    const auto it = windows.find(windowId);
    if (it == windows.end()) {
        // An unknown window id gives no frame.
        return std::nullopt;
    }
    return it->second;
}

} // namespace kivo::test
