#include "app/WindowBridgePipe.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string>
#include <windows.h>

namespace kivo {

namespace {
HANDLE bridgeHandle = INVALID_HANDLE_VALUE;

std::string lastErrorText(const char* what) {
    return std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
}
} // namespace

bool takeWindowBridgePipe(std::string& error) {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == INVALID_HANDLE_VALUE || output == nullptr) {
        error = "window bridge: the process has no standard output";
        return false;
    }
    const HANDLE errorOutput = GetStdHandle(STD_ERROR_HANDLE);
    // Not inheritable: a program this window starts must not get the bridge.
    HANDLE privateHandle = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), output, GetCurrentProcess(), &privateHandle, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        error = lastErrorText("window bridge: standard output cannot be taken");
        return false;
    }
    if (!SetStdHandle(STD_OUTPUT_HANDLE, errorOutput)) {
        error = lastErrorText("window bridge: standard output cannot be moved to standard error");
        CloseHandle(privateHandle);
        return false;
    }
    // The C runtime's descriptor 1 follows, so printf and std::cout go to standard error.
    // The new descriptor owns the standard-error handle, so it stays open.
    const int errorFd = _open_osfhandle(reinterpret_cast<intptr_t>(errorOutput), _O_WRONLY);
    if (errorFd >= 0) {
        _dup2(errorFd, 1);
    }
    // Windows has no SIGPIPE: a write to a closed pipe fails with ERROR_NO_DATA.
    bridgeHandle = privateHandle;
    return true;
}

void ignoreBrokenPipes() {
    // Windows has no SIGPIPE: a write to a closed pipe fails with ERROR_NO_DATA.
}

bool writeWindowBridgePipe(const std::string& frame, std::string& error) {
    if (bridgeHandle == INVALID_HANDLE_VALUE) {
        error = "window bridge: this process has no pipe to a main window";
        return false;
    }
    const char* data = frame.data();
    DWORD left = DWORD(frame.size());
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(bridgeHandle, data, left, &written, nullptr)) {
            error = lastErrorText("window bridge: write failed");
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

} // namespace kivo
