// The host's input injector on a recording sink: each line is one input message. Whatever
// the messages, nothing the injector pressed stays down once it releases everything.

#include "FuzzSupport.h"

#include "RecordingInputSink.h"

#include "remote/InputInjector.h"

#include <set>
#include <utility>

using namespace kivo;
using platform::InputRecord;

namespace {

// What the records leave held: keys by virtual key or by typed UTF-16 unit, buttons by
// their down flag (side buttons by number).
class HeldInput {
public:
    void apply(const InputRecord& r) {
        if (r.type == InputRecord::Type::Keyboard) {
            const bool unicode = r.flags & platform::keyflag::Unicode;
            const std::pair<bool, int> key{unicode, unicode ? r.wScan : r.wVk};
            if (r.flags & platform::keyflag::KeyUp) {
                m_keys.erase(key);
            } else {
                m_keys.insert(key);
            }
            return;
        }
        using namespace platform::mouseflag;
        button(r, LeftDown, LeftUp, 0);
        button(r, RightDown, RightUp, 0);
        button(r, MiddleDown, MiddleUp, 0);
        button(r, XDown, XUp, r.mouseData);
    }
    bool empty() const { return m_keys.empty() && m_buttons.empty(); }

private:
    void button(const InputRecord& r, std::uint32_t down, std::uint32_t up, std::uint32_t data) {
        if (r.flags & down) {
            m_buttons.insert({down, data});
        }
        if (r.flags & up) {
            m_buttons.erase({down, data});
        }
    }
    std::set<std::pair<bool, int>> m_keys;
    std::set<std::pair<std::uint32_t, std::uint32_t>> m_buttons;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    test::RecordingInputSink sink;
    sink.monitorList = {platform::MonitorInfo{"DP-1", {0, 0, 1920, 1080}, true},
                        platform::MonitorInfo{"HDMI-1", {1920, 0, 1280, 1024}, false}};
    sink.virtualDesktop = platform::ScreenRect{0, 0, 3200, 1080};
    sink.windows[0x42] = platform::ScreenRect{100, 50, 640, 480};
    InputInjector injector(sink, sink);
    QList<QByteArray> lines = fuzz::messagesOf(data, size);
    // A first line that is no JSON object names the share's source.
    if (!lines.isEmpty() && !lines.front().startsWith('{')) {
        injector.beginShare(ShareTarget::fromSourceId(QString::fromUtf8(lines.takeFirst())));
    }
    for (const QByteArray& line : lines) {
        injector.handleInputMessage(line);
    }
    injector.releaseAll();
    KIVO_FUZZ_CHECK(!injector.hasPressedInput());
    HeldInput held;
    for (const InputRecord& record : sink.records) {
        held.apply(record);
    }
    KIVO_FUZZ_CHECK(held.empty());
    return 0;
}
