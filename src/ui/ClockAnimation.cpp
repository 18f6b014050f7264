/*
 * Moves a value between 0 and 1 with a Clock timer firing every 16 ms. run() records the starting
 * value and time, and each tick recomputes the value from the elapsed time, so late or missed
 * ticks do not slow the animation. Each tick emits ticked, and the final one also emits finished.
 */
#include "ui/ClockAnimation.h"

#include <algorithm>

namespace kivo {

namespace {
constexpr std::chrono::milliseconds kFrame{16};
}

ClockAnimation::ClockAnimation(Clock& clock, std::chrono::milliseconds duration, QObject* parent)
    : QObject(parent), m_clock(clock), m_duration(duration), m_timer(clock.createTimer()) {}

ClockAnimation::~ClockAnimation() = default;

bool ClockAnimation::isRunning() const {
    return m_running;
}

void ClockAnimation::forward() {
    run(false);
}

void ClockAnimation::reverse() {
    run(true);
}

void ClockAnimation::restart() {
    m_value = 0.0;
    run(false);
}

void ClockAnimation::stop() {
    m_running = false;
    m_timer->stop();
}

void ClockAnimation::jumpTo(double value) {
    stop();
    m_value = std::clamp(value, 0.0, 1.0);
}

void ClockAnimation::run(bool reverse) {
    m_reverse = reverse;
    m_startValue = m_value;
    m_startedAt = m_clock.monotonicNow();
    m_running = true;
    m_timer->start(kFrame, false, [this] { tick(); });
}

void ClockAnimation::tick() {
    const double elapsed = double((m_clock.monotonicNow() - m_startedAt).count());
    // With a duration of 200 ms, a forward run from 0.25 reaches 0.75 after 100 ms. A zero
    // duration reaches the end on the first tick.
    const double step = m_duration.count() > 0 ? elapsed / double(m_duration.count()) : 1.0;
    m_value = std::clamp(m_reverse ? m_startValue - step : m_startValue + step, 0.0, 1.0);
    const bool done = m_reverse ? m_value <= 0.0 : m_value >= 1.0;
    // Stopping before the signals lets a finished handler start a new run without this tick
    // stopping it again.
    if (done) {
        stop();
    }
    Q_EMIT ticked(m_value);
    if (done) {
        Q_EMIT finished();
    }
}

} // namespace kivo
