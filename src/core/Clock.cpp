/*
 * Supplies the product's Clock, handed out as a process-wide singleton by Clock::system(). It uses
 * steady_clock for monotonic time, the system clock for wall time, and QTimer for its timers.
 */
#include "core/Clock.h"

#include <QDateTime>
#include <QTimer>

namespace kivo {

namespace {

class QtTimer final : public Timer {
public:
    QtTimer() {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            if (m_callback) {
                // Copy first: the callback may restart or destroy this timer.
                auto callback = m_callback;
                callback();
            }
        });
    }
    void start(std::chrono::milliseconds interval, bool singleShot,
               std::function<void()> onTimeout) override {
        // The callback is replaced on each start, so a restarted timer calls only the newest one.
        m_callback = std::move(onTimeout);
        m_timer.setSingleShot(singleShot);
        // Intervals under 50 ms use a precise timer, e.g. 20 ms. Intervals of 50 ms or more use
        // the coarse one, which may fire slightly early or late.
        m_timer.setTimerType(interval.count() < 50 ? Qt::PreciseTimer : Qt::CoarseTimer);
        m_timer.start(interval);
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    std::function<void()> m_callback;
};

class SystemClock final : public Clock {
public:
    std::chrono::milliseconds monotonicNow() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
    qint64 epochMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    qint64 epochMicros() const override {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    std::unique_ptr<Timer> createTimer() override { return std::make_unique<QtTimer>(); }
};

} // namespace

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

} // namespace kivo
