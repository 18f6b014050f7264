#pragma once

#include "core/Clock.h"

#include <QObject>

#include <chrono>
#include <memory>

namespace kivo {

// An animation controller on a kivo::Clock: its progress runs linearly from 0 to 1
// (forward) or back to 0 (reverse) over its duration, ticking about 60 times a second.
// Curves are applied by the views that read value(). On a ManualClock a test steps it.
class ClockAnimation : public QObject {
    Q_OBJECT
public:
    ClockAnimation(Clock& clock, std::chrono::milliseconds duration, QObject* parent = nullptr);
    ~ClockAnimation() override;

    double value() const { return m_value; }
    bool isRunning() const;
    bool isReversing() const { return m_running && m_reverse; }

    // Run towards 1 / towards 0 from wherever the value is now.
    void forward();
    void reverse();
    // Run towards 1 starting again at 0.
    void restart();
    void stop();
    // Stops and sets the value, from which the next run goes on.
    void jumpTo(double value);

Q_SIGNALS:
    void ticked(double value);
    // The run reached its end (1 forward, 0 in reverse).
    void finished();

private:
    void run(bool reverse);
    void tick();

    Clock& m_clock;
    std::chrono::milliseconds m_duration;
    std::unique_ptr<Timer> m_timer;
    std::chrono::milliseconds m_startedAt{0};
    double m_startValue = 0;
    double m_value = 0;
    bool m_reverse = false;
    bool m_running = false;
};

} // namespace kivo
