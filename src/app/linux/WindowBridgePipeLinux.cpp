/*
 * Keeps the bridge's write end in one file-level descriptor. takeWindowBridgePipe sets it once,
 * and writeWindowBridgePipe refuses to write until it has been set.
 */
#include "app/WindowBridgePipe.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kivo {

namespace {
int bridgeDescriptor = -1;

std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}
} // namespace

bool takeWindowBridgePipe(std::string& error) {
    // Close-on-exec: a program this window starts must not inherit the bridge.
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    // The duplicate is placed at descriptor 3 or above, so it can never land on standard input,
    // output or error.
    if (fd < 0) {
        error = errnoText("window bridge: standard output cannot be taken");
        return false;
    }
    // Descriptor 1 is pointed at standard error only after the duplicate exists, so the pipe
    // always keeps an open descriptor.
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        error = errnoText("window bridge: standard output cannot be moved to standard error");
        ::close(fd);
        return false;
    }
    ignoreBrokenPipes();
    bridgeDescriptor = fd;
    return true;
}

void ignoreBrokenPipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

bool writeWindowBridgePipe(const std::string& frame, std::string& error) {
    if (bridgeDescriptor < 0) {
        error = "window bridge: this process has no pipe to a main window";
        return false;
    }
    const char* data = frame.data();
    size_t left = frame.size();
    while (left > 0) {
        // write may take fewer bytes than asked; the loop moves past what was written and retries
        // after a signal interruption. With SIGPIPE ignored, a reader that has gone shows up here
        // as an error.
        const ssize_t written = ::write(bridgeDescriptor, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errnoText("window bridge: write failed");
            return false;
        }
        data += written;
        left -= size_t(written);
    }
    return true;
}

} // namespace kivo
