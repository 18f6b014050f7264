#pragma once

#include "core/Clock.h"

#include <QObject>

#include <chrono>
#include <coroutine>
#include <memory>

namespace kivo {

// One wait of a coroutine for something that reports through signals. Make one for each
// wait, in the waiting coroutine's frame, tell it what to watch, and await it by name
// (`co_await waiter;`). It wakes at the first of: a watched signal, the destruction of a
// watched object, its time-out, or wake(). The coroutine is resumed exactly once, from the
// event loop and never from inside the report (which may come from an object on its way
// out); a waiter that woke before it was awaited does not suspend.
//
// Why not `co_await qCoro(object, &Signal)`: that resume is a call queued on `object`, lost
// when `object` is deleted first (a dialog that deletes itself on close, a process deleted
// on its start failure), and a second emission queues a second resume. Here the resume is
// queued on the waiter itself: one is ever queued, and one still queued goes with the waiter,
// so a report meant for an ended wait never resumes a later one.
class Waiter {
public:
    Waiter();
    ~Waiter();
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    // Wakes at `signal` of `sender`, and when `sender` is destroyed; at once for a null one.
    template <typename Sender, typename Signal> Waiter& on(const Sender* sender, Signal signal) {
        if (watch(sender)) {
            QObject::connect(sender, signal, m_context.get(), [this] { wake(); });
        }
        return *this;
    }
    // The same, and `take` runs with what the signal carries just before the waiter wakes
    // (at every emission while the waiter lives).
    template <typename Sender, typename Signal, typename Take>
    Waiter& on(const Sender* sender, Signal signal, Take take) {
        if (sender) {
            QObject::connect(sender, signal, m_context.get(), std::move(take));
        }
        return on(sender, signal);
    }
    // Wakes `timeout` from now on `clock`.
    Waiter& after(std::chrono::milliseconds timeout, Clock& clock = Clock::system());

    void wake();
    bool woken() const { return m_woken; }

    // What `co_await waiter` works through: a plain pointer, so that no copy of the waiter
    // is ever made and no awaiter of note is a temporary.
    struct Awaiter {
        Waiter* waiter;
        bool await_ready() const noexcept { return waiter->m_woken; }
        void await_suspend(std::coroutine_handle<> waiting) noexcept {
            waiter->m_waiting = waiting;
        }
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() noexcept { return Awaiter{this}; }

private:
    // Wakes when `object` is destroyed; false (and woken) for a null one.
    bool watch(const QObject* object);

    // The receiver of every connection and of the queued resume: both end with the wait.
    std::unique_ptr<QObject> m_context;
    std::unique_ptr<Timer> m_timer;
    std::coroutine_handle<> m_waiting;
    bool m_woken = false;
};

} // namespace kivo
