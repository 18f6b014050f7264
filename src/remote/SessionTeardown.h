#pragma once

#include <chrono>

namespace kivo {

// Marks a session's teardown as running for as long as it lives; a teardown task holds one
// in its frame. A window whose last page closes ends its process right after (a detached
// viewer window does every time): the application waits for these, briefly, before it
// exits, so the session's socket and peer connection are closed rather than abandoned
// half-way when the event loop stops.
class RunningSessionTeardown {
public:
    RunningSessionTeardown();
    ~RunningSessionTeardown();
    RunningSessionTeardown(const RunningSessionTeardown&) = delete;
    RunningSessionTeardown& operator=(const RunningSessionTeardown&) = delete;
};

int runningSessionTeardownCount();
// Runs the event loop (no user input) until no teardown runs or `limit` has passed, then
// delivers what the teardowns posted last.
void waitForSessionTeardowns(std::chrono::milliseconds limit);

} // namespace kivo
