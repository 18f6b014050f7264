#pragma once

#include "app/MultiWindow.h"

#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <exception>

class QIODevice;

namespace kivo {

class AppWindow;
class Clock;

struct BootstrapOptions {
    // The entry arguments, without the program itself.
    QStringList arguments;
    // Where a detached window reads its argument text; the process's standard input when
    // null.
    QIODevice* argumentInput = nullptr;
    std::chrono::milliseconds argumentTimeout = kWindowArgumentTimeout;
    // Timers of the root view; the system clock when null.
    Clock* clock = nullptr;
};

// The start-up sequence after the toolkit is up: detect the window kind, shape `window`,
// bring up preferences, token, error hooks and services, then give `window` its root view.
// Any failure on the way is sent to the server and then shown in the error view instead.
QCoro::Task<> bootstrap(BootstrapOptions options, AppWindow& window);

// The handler of every asynchronous error nobody handled: a local log line only, under
// "kivo.bootstrap"; nothing is shown and nothing is sent. The process goes on.
void logBootstrapCrash(std::exception_ptr error);

// The program: the application object, then bootstrap inside the guarded zone.
int runApplication(int argc, char** argv);

} // namespace kivo
