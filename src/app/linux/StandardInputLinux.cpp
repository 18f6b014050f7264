/*
 * Reads standard input up to end of file with poll, so one deadline bounds the whole read and not
 * each step. The size cap is checked after every chunk.
 */
#include "app/StandardInput.h"

#include <QDeadlineTimer>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace kivo {

StandardInputRead readStandardInputToEnd(std::chrono::milliseconds timeout, qsizetype maxBytes) {
    StandardInputRead result;
    QDeadlineTimer deadline(timeout);
    char buffer[4096];
    for (;;) {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        // Each wait gets only what is left of the deadline. Once the deadline has passed, poll
        // returns 0 at once and the read ends with a time-out.
        const int ready = ::poll(&fd, 1, int(deadline.remainingTime()));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            result.error = QStringLiteral("standard input cannot be read: %1")
                               .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return result;
        }
        if (ready == 0) {
            result.error =
                QStringLiteral("standard input did not end within %1 ms").arg(timeout.count());
            return result;
        }
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            result.error = QStringLiteral("standard input cannot be read: %1")
                               .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return result;
        }
        // A zero-byte read after poll reported readiness is end of file: the data read so far is
        // the result, with no error.
        if (n == 0) {
            return result;
        }
        result.data.append(buffer, n);
        // The check comes after appending, so up to one 4096-byte chunk past the cap is read
        // before everything is dropped.
        if (result.data.size() > maxBytes) {
            result.error = QStringLiteral("standard input is longer than %1 bytes").arg(maxBytes);
            result.data.clear();
            return result;
        }
    }
}

} // namespace kivo
