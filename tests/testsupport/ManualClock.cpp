/*
 * Simulated timers register in the clock's list when they are created and remove themselves when
 * destroyed. The clock's destructor nulls each timer's back pointer, so a timer that outlives it
 * skips the removal. advance() fires the earliest due active timer that is no later than the
 * target, again and again. Before each callback it moves the time to that timer's due time and
 * either stops the timer or reschedules it. At the end the time is set to the target.
 */
#include "ManualClock.h"

#include <algorithm>

namespace kivo::test {

class ManualClock::ManualTimer final : public Timer {
public:
    explicit ManualTimer(ManualClock* clock) : m_clock(clock) { m_clock->m_timers.append(this); }
    ~ManualTimer() override {
        if (m_clock) {
            m_clock->m_timers.removeAll(this);
        }
    }
    void start(std::chrono::milliseconds interval, bool singleShot,
               std::function<void()> onTimeout) override {
        // A negative interval is clamped to zero, which makes the timer due at the current time.
        m_interval = std::max(interval, std::chrono::milliseconds(0));
        m_singleShot = singleShot;
        m_callback = std::move(onTimeout);
        m_due = m_clock->m_now + m_interval;
        m_active = true;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    ManualClock* m_clock;
    std::chrono::milliseconds m_interval{0};
    std::chrono::milliseconds m_due{0};
    bool m_singleShot = true;
    bool m_active = false;
    std::function<void()> m_callback;
};

ManualClock::ManualClock() = default;

ManualClock::~ManualClock() {
    for (auto* t : m_timers) {
        t->m_clock = nullptr;
    }
}

std::unique_ptr<Timer> ManualClock::createTimer() {
    return std::make_unique<ManualTimer>(this);
}

int ManualClock::activeTimerCount() const {
    return static_cast<int>(
        std::count_if(m_timers.begin(), m_timers.end(), [](auto* t) { return t->m_active; }));
}

void ManualClock::advance(std::chrono::milliseconds by) {
    const auto target = m_now + by;
    for (;;) {
        ManualTimer* next = nullptr;
        for (auto* t : m_timers) {
            // The strict < keeps the timer registered first when several are due at the same time.
            if (t->m_active && t->m_due <= target && (!next || t->m_due < next->m_due)) {
                next = t;
            }
        }
        if (!next) {
            break;
        }
        m_now = std::max(m_now, next->m_due);
        if (next->m_singleShot) {
            next->m_active = false;
        } else {
            // A zero interval would never let time move on.
            next->m_due = m_now + std::max(next->m_interval, std::chrono::milliseconds(1));
        }
        // The copy keeps the function object alive while it runs, even if the callback deletes the
        // timer that owns m_callback.
        auto callback = next->m_callback; // the callback may destroy the timer
        if (callback) {
            callback();
        }
    }
    // Timers that callbacks start with due times up to the target have already fired in the loop
    // above, because the search repeats after every callback.
    m_now = target;
}

} // namespace kivo::test
