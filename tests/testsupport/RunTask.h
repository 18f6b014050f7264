#pragma once

#include <QEventLoop>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

namespace kivo::test {

// Runs a task to its end in a nested event loop and returns its value or rethrows its
// exception. (QCoro::waitFor never returns when the task throws.)
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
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
        // The task still refers to this frame; there is no way to finish the test cleanly.
        qFatal("runTask: the task did not finish in time");
    }
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

} // namespace kivo::test
