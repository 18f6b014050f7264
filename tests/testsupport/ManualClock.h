#pragma once

#include "core/Clock.h"

#include <QList>

#include <memory>

namespace kivo::test {

// A clock that moves only when the test says so. advance() fires every timer that falls
// due, in time order, with the clock set to each timer's due time.
class ManualClock final : public Clock {
public:
    ManualClock();
    ~ManualClock() override;

    std::chrono::milliseconds monotonicNow() const override { return m_now; }
    qint64 epochMs() const override { return m_epochBaseMs + m_now.count(); }
    qint64 epochMicros() const override { return epochMs() * 1000; }
    std::unique_ptr<Timer> createTimer() override;

    void advance(std::chrono::milliseconds by);
    void setEpochBaseMs(qint64 ms) { m_epochBaseMs = ms; }
    int activeTimerCount() const;

private:
    class ManualTimer;
    friend class ManualTimer;
    std::chrono::milliseconds m_now{1000000};
    qint64 m_epochBaseMs = 1700000000000;
    QList<ManualTimer*> m_timers;
};

} // namespace kivo::test
