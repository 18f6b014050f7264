#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>

namespace kivo {

// A timer made by a Clock. Starting an active timer restarts it.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void start(std::chrono::milliseconds interval, bool singleShot,
                       std::function<void()> onTimeout) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// Time and timers for logic that waits: the system clock in the product, a manual clock in
// tests so that a 15 s keep-alive or a 3 s toast life is tested without sleeping.
class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time since an arbitrary origin; never jumps with the wall clock.
    virtual std::chrono::milliseconds monotonicNow() const = 0;
    // Wall-clock time in milliseconds since the Unix epoch.
    virtual qint64 epochMs() const = 0;
    // Wall-clock time in microseconds since the Unix epoch.
    virtual qint64 epochMicros() const = 0;
    virtual std::unique_ptr<Timer> createTimer() = 0;

    static Clock& system();
};

} // namespace kivo
