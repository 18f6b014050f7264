#pragma once

#include <QEventLoop>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace kivo::bench {

// Sleeps inside a coroutine while the event loop runs.
QCoro::Task<> sleepMs(int ms);

// Runs a task to its end in a nested event loop; returns its value or rethrows. A task that
// outlives `timeout` ends the program, since its frame still points into this one.
template <typename T> T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result = true;
            } else {
                result = co_await std::move(task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done) {
        QTimer::singleShot(timeout, &loop, [&loop] { loop.quit(); });
        loop.exec();
    }
    if (!done) {
        qFatal("kivo-bench: a run did not finish in time");
    }
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

} // namespace kivo::bench
