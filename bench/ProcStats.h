#pragma once

#include <sys/types.h>

namespace kivo::bench {

// CPU seconds (user + system) a process has used so far; negative when it cannot be read.
double cpuSeconds(pid_t pid);
// Peak resident set size (VmHWM) in KiB; 0 when it cannot be read.
long peakRssKb(pid_t pid);
// Current resident set size (VmRSS) in KiB; 0 when it cannot be read.
long rssKb(pid_t pid);

} // namespace kivo::bench
