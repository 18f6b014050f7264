/*
 * Connects a detached viewer window to the main window through one method channel of the
 * multi-window facility. The main window registers onWindowBridgeCall as the channel's handler.
 * That handler keeps only "viewer.returnSession" calls whose arguments parse, then hands each
 * session to every live listener. Listeners sit as shared Entry objects in a heap-held vector.
 * Each subscription handle keeps only a weak pointer to that vector, so a handle destroyed after
 * the bridge finds the vector gone and just marks its entry inactive. The detached side calls
 * returnSessionToMain, which fires the call without waiting for any answer.
 */
#include "remote/WindowBridge.h"

#include "remote/MultiWindowFacility.h"

#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcWindowBridge, "kivo.remote.bridge")

namespace kivo {

// The active flag lets a dispatch that is running over a copy of the vector skip a listener that
// was cancelled after the copy was taken.
struct WindowBridge::Entry {
    Listener listener;
    bool active = true;
};

class WindowBridge::SubscriptionImpl : public WindowBridge::Subscription {
public:
    SubscriptionImpl(std::weak_ptr<std::vector<std::shared_ptr<Entry>>> listeners,
                     std::shared_ptr<Entry> entry)
        : m_listeners(std::move(listeners)), m_entry(std::move(entry)) {}
    ~SubscriptionImpl() override {
        // Cleared before erasing, because an onWindowBridgeCall loop may still hold a copy of the
        // vector that contains this entry.
        m_entry->active = false;
        // The lock fails once the bridge that owns the vector is destroyed; then clearing the flag
        // is all that is left to do.
        if (auto listeners = m_listeners.lock()) {
            listeners->erase(std::remove(listeners->begin(), listeners->end(), m_entry),
                             listeners->end());
        }
    }

private:
    std::weak_ptr<std::vector<std::shared_ptr<Entry>>> m_listeners;
    std::shared_ptr<Entry> m_entry;
};

WindowBridge::WindowBridge(MultiWindowFacility& facility)
    : m_facility(facility), m_listeners(std::make_shared<std::vector<std::shared_ptr<Entry>>>()) {}

QCoro::Task<> WindowBridge::registerWindowBridge() {
    // Checking m_registering too stops a second call, made while the first is suspended in
    // co_await, from registering the handler twice.
    if (m_registered || m_registering) {
        co_return;
    }
    m_registering = true;
    // The handler captures this, so the bridge must outlive the facility's use of the handler.
    MultiWindowFacility::MethodHandler handler = [this](QString method, QJsonObject arguments) {
        return onWindowBridgeCall(std::move(method), std::move(arguments));
    };
    try {
        co_await m_facility.registerMethodHandler(QString::fromLatin1(kChannel),
                                                  std::move(handler));
    } catch (...) {
        // Resetting the flag lets a later call retry the registration; the caller still gets the
        // original exception.
        m_registering = false;
        throw;
    }
    m_registering = false;
    m_registered = true;
}

QCoro::Task<> WindowBridge::onWindowBridgeCall(QString method, QJsonObject arguments) {
    if (method != QLatin1String(kReturnSession)) {
        qCInfo(lcWindowBridge) << "[WindowBridge] ignored a call of another method";
        co_return;
    }
    // An empty optional means the arguments lacked a usable id, code or password, as the log line
    // below reports.
    const std::optional<DetachedSession> session = parseDetachedSession(arguments);
    if (!session) {
        qCInfo(lcWindowBridge) << "[WindowBridge] ignored a returned session without id, code "
                                  "or password";
        co_return;
    }
    // A copy: a listener may cancel or subscribe while the session goes round.
    const auto listeners = *m_listeners;
    for (const auto& entry : listeners) {
        if (entry->active) {
            entry->listener(*session);
        }
    }
}

std::unique_ptr<WindowBridge::Subscription>
WindowBridge::detachedSessionReturns(Listener listener) {
    auto entry = std::make_shared<Entry>();
    entry->listener = std::move(listener);
    // Listeners are called in the order they subscribed.
    m_listeners->push_back(entry);
    return std::make_unique<SubscriptionImpl>(m_listeners, std::move(entry));
}

void WindowBridge::returnSessionToMain(const DetachedSession& session) {
    // Not awaited: the call is posted and the method returns without an answer from the main
    // window.
    m_facility.invokeMethod(QString::fromLatin1(kChannel), QString::fromLatin1(kReturnSession),
                            session.toJson());
}

} // namespace kivo
