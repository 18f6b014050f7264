/*
 * Reads standard input up to end of file on Windows, where a plain pipe read has no time-out.
 * Pipes are polled with PeekNamedPipe and short sleeps until data arrives or the deadline passes.
 * Disk files are read straight through, and any other kind of input is refused.
 */
#include "app/StandardInput.h"

#include <QDeadlineTimer>

#include <windows.h>

namespace kivo {

namespace {
QString lastErrorText(const char* what) {
    return QStringLiteral("standard input cannot be read (%1, error %2)")
        .arg(QString::fromLatin1(what))
        .arg(GetLastError());
}
} // namespace

StandardInputRead readStandardInputToEnd(std::chrono::milliseconds timeout, qsizetype maxBytes) {
    StandardInputRead result;
    QDeadlineTimer deadline(timeout);
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == INVALID_HANDLE_VALUE || input == nullptr) {
        result.error = QStringLiteral("the process has no standard input");
        return result;
    }
    const DWORD type = GetFileType(input);
    char buffer[4096];
    for (;;) {
        if (type == FILE_TYPE_PIPE) {
            // A pipe read blocks without a time-out; peek first so the wait stays bounded.
            DWORD available = 0;
            if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) {
                if (GetLastError() == ERROR_BROKEN_PIPE) {
                    return result; // the writer closed its end: end of file
                }
                result.error = lastErrorText("PeekNamedPipe");
                return result;
            }
            // The deadline is checked only while nothing is waiting. Each idle round sleeps 5 ms,
            // so the time-out is noticed within about that much of its expiry.
            if (available == 0) {
                if (deadline.hasExpired()) {
                    result.error = QStringLiteral("standard input did not end within %1 ms")
                                       .arg(timeout.count());
                    return result;
                }
                Sleep(5);
                continue;
            }
        } else if (type != FILE_TYPE_DISK) {
            result.error = QStringLiteral("standard input is not a pipe or a file");
            return result;
        }
        DWORD n = 0;
        if (!ReadFile(input, buffer, sizeof buffer, &n, nullptr)) {
            // ReadFile reports the writer's closed end in the same way as the peek does, and here
            // too it counts as end of file.
            if (GetLastError() == ERROR_BROKEN_PIPE) {
                return result;
            }
            result.error = lastErrorText("ReadFile");
            return result;
        }
        if (n == 0) {
            return result;
        }
        result.data.append(buffer, qsizetype(n));
        // As with every read, input over the cap is dropped entirely, so a caller never gets
        // truncated input.
        if (result.data.size() > maxBytes) {
            result.error = QStringLiteral("standard input is longer than %1 bytes").arg(maxBytes);
            result.data.clear();
            return result;
        }
    }
}

} // namespace kivo
