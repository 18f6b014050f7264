#pragma once

#include <string>

namespace kivo {

// The child's end of the window bridge: the standard-output pipe the main process holds
// the other end of. No file and no name, so only the main process and the windows it
// started talk on it. One backend file per operating system.

// At the very start of a detached window process, before the toolkit starts: moves the
// pipe to a private descriptor, points standard output at standard error (so whatever a
// library prints never reaches the bridge) and ignores SIGPIPE, so a write to a main
// process that has gone fails instead of ending this one. False (with `error`) when there
// is no standard output to take.
bool takeWindowBridgePipe(std::string& error);

// Writes all of `frame` before it returns. False (with `error`) when the pipe was not
// taken or the write fails, for example because the main process has ended.
bool writeWindowBridgePipe(const std::string& frame, std::string& error);

// Main process: writing a window's argument to a window that has already gone must fail
// quietly rather than end this process (Qt's pipe writes do not guard against SIGPIPE).
void ignoreBrokenPipes();

} // namespace kivo
