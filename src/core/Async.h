#pragma once

#include <QCoroTask>

#include <exception>
#include <functional>
#include <utility>

namespace kivo {

// Where an exception ends up when it escapes a task nobody awaits. Start-up installs the
// guarded-zone handler here; until then such errors are written to the debug log.
using UncaughtErrorHandler = std::function<void(std::exception_ptr)>;
void setUncaughtErrorHandler(UncaughtErrorHandler handler);
void reportUncaughtError(std::exception_ptr error);

// Text form of an exception for logs and error views.
QString describeException(std::exception_ptr error);

namespace detail {
template <typename F> QCoro::Task<> runOwned(F f) {
    // `f` lives in this coroutine's frame, so a lambda's captures outlive every suspension.
    try {
        co_await f();
    } catch (...) {
        reportUncaughtError(std::current_exception());
    }
}
} // namespace detail

// Starts a coroutine-returning callable without awaiting it. Use this, never a bare
// `lambda()` call, so the captures stay alive and no exception leaves the event loop.
template <typename F> void startTask(F f) {
    detail::runOwned(std::move(f));
}

} // namespace kivo
