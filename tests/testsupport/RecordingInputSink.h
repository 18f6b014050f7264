#pragma once

#include "platform/InputSink.h"

#include <QList>

#include <map>
#include <utility>

namespace kivo::test {

// An input backend that records what it is given and answers metrics from fields the test
// sets. Scan codes are the virtual key plus 0x100, so a test can tell them apart.
class RecordingInputSink final : public platform::InputBackend {
public:
    void sendInput(const platform::InputRecord& record) override { records.append(record); }
    std::uint16_t scanCodeFor(std::uint16_t virtualKey) override {
        return static_cast<std::uint16_t>(virtualKey + 0x100);
    }
    int showCursor(bool show) override;

    int systemMetric(int index) override;
    std::vector<platform::MonitorInfo> monitors() override { return monitorList; }
    std::optional<platform::ScreenRect> windowFrame(std::uint64_t windowId) override;

    QList<platform::InputRecord> takeRecords() { return std::exchange(records, {}); }

    QList<platform::InputRecord> records;
    QList<bool> showCursorCalls;
    int cursorCounter = 0;
    platform::ScreenRect primary{0, 0, 1920, 1080};
    platform::ScreenRect virtualDesktop{0, 0, 1920, 1080};
    std::vector<platform::MonitorInfo> monitorList;
    std::map<std::uint64_t, platform::ScreenRect> windows;
    int metricReads = 0;
};

} // namespace kivo::test
