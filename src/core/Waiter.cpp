/*
 * Wakes a waiting coroutine at most once: every connection and the queued resume target m_context,
 * so they end with the waiter. wake() marks it woken, stops any timer, and queues the resume of a
 * suspended coroutine on the event loop.
 */
#include "core/Waiter.h"

#include <QMetaObject>

#include <utility>

namespace kivo {

Waiter::Waiter() : m_context(std::make_unique<QObject>()) {}

Waiter::~Waiter() = default;

bool Waiter::watch(const QObject* object) {
    if (!object) {
        wake();
        return false;
    }
    QObject::connect(object, &QObject::destroyed, m_context.get(), [this] { wake(); });
    return true;
}

Waiter& Waiter::after(std::chrono::milliseconds timeout, Clock& clock) {
    // Once woken, no timer is made.
    if (!m_woken) {
        m_timer = clock.createTimer();
        m_timer->start(timeout, true, [this] { wake(); });
    }
    return *this;
}

void Waiter::wake() {
    if (m_woken) {
        return;
    }
    m_woken = true;
    if (m_timer) {
        // Stopped, not dropped: this may run inside the timer's own call.
        m_timer->stop();
    }
    if (std::coroutine_handle<> waiting = std::exchange(m_waiting, {})) {
        QMetaObject::invokeMethod(
            m_context.get(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
    }
}

} // namespace kivo
