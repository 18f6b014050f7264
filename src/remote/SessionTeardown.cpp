#include "remote/SessionTeardown.h"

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
}

} // namespace kivo
