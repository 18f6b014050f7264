#pragma once

#include <QString>

#include <memory>

namespace kivo {

class HostInputHandler;

namespace platform {
class KeyboardLayout;
}
namespace rtc {
class RtcEngine;
}

// The process's WebRTC engine and input backend for the session pages: one of each per
// process, made when the first page needs it and kept until the process ends, because a
// page's teardown goes on after the page is gone. Held here rather than in the service
// registry, whose entries and their order are fixed.
class SessionRuntime {
public:
    static SessionRuntime& instance();

    // The engine, made at the first call. Null when it cannot run on this machine (a
    // GStreamer element is missing); engineError() then names the reason and the next
    // call tries again.
    rtc::RtcEngine* engine();
    const QString& engineError() const { return m_engineError; }
    bool hasEngine() const { return m_engine != nullptr; }

    // Where the viewer's input goes on the host: the process's injector, made at the first
    // call and shared by every host page.
    std::shared_ptr<HostInputHandler> hostInput();
    // The keyboard the viewer's key events are read with.
    platform::KeyboardLayout& keyboardLayout();

    // Tests: the engine to hand out instead of making one.
    void setEngineForTesting(std::unique_ptr<rtc::RtcEngine> engine);
    // Drops the engine and the input handler. Called once the last page is gone, before
    // the application object goes.
    void reset();

private:
    SessionRuntime() = default;

    std::unique_ptr<rtc::RtcEngine> m_engine;
    QString m_engineError;
    std::shared_ptr<HostInputHandler> m_hostInput;
};

} // namespace kivo
