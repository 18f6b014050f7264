#include "remote/SessionTeardown.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

namespace kivo {

namespace {

int& running() {
    static int count = 0;
    return count;
}

} // namespace

RunningSessionTeardown::RunningSessionTeardown() {
    ++running();
}

RunningSessionTeardown::~RunningSessionTeardown() {
    --running();
}

int runningSessionTeardownCount() {
    return running();
}

void waitForSessionTeardowns(std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit);
    while (running() > 0 && !deadline.hasExpired()) {
        QEventLoop loop;
        loop.processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents, 50);
    }
    // A peer connection's teardown ends by posting the rejection of what it still had open
    // (a stats query, an answer): delivered now, the coroutines that wait on them end too,
    // rather than staying suspended while the process ends.
    QCoreApplication::sendPostedEvents();
}

} // namespace kivo
