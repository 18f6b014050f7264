/*
 * Keeps one lazily made WebRTC engine and one shared host-input handler for the whole process
 * behind a function-local singleton, so every session page that asks instance() gets the same
 * objects until reset() drops them. A failed engine start is kept as text and tried again on the
 * next call.
 */
#include "app/SessionRuntime.h"

#include "platform/KeyboardLayout.h"
#include "remote/HostSessionController.h"
#include "rtc/gst/GstRtcEngine.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSessionRuntime, "kivo.app.runtime")

namespace kivo {

SessionRuntime& SessionRuntime::instance() {
    static SessionRuntime runtime;
    return runtime;
}

rtc::RtcEngine* SessionRuntime::engine() {
    // Only a missing engine leads to create(); an engine set earlier through setEngineForTesting
    // is handed out as it is.
    if (!m_engine) {
        rtc::gst::GstRtcEngine::Created created = rtc::gst::GstRtcEngine::create();
        if (created.engine) {
            m_engine = std::move(created.engine);
            m_engineError.clear();
        } else {
            m_engineError = created.error;
            qCWarning(lcSessionRuntime).noquote()
                << "[SessionRuntime] WebRTC engine unavailable:" << created.error;
        }
    }
    return m_engine.get();
}

std::shared_ptr<HostInputHandler> SessionRuntime::hostInput() {
    if (!m_hostInput) {
        m_hostInput = sharedInjectorInputHandler();
    }
    return m_hostInput;
}

platform::KeyboardLayout& SessionRuntime::keyboardLayout() {
    return platform::systemKeyboardLayout();
}

void SessionRuntime::setEngineForTesting(std::unique_ptr<rtc::RtcEngine> engine) {
    m_engine = std::move(engine);
    m_engineError.clear();
}

void SessionRuntime::reset() {
    m_hostInput.reset();
    m_engine.reset();
    m_engineError.clear();
}

} // namespace kivo
