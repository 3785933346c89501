// When this process started, on the steady clock, for timings "from launch".
#pragma once

#include <chrono>

namespace process_clock {

// The start of the process: the kernel's start time, which it keeps in 10 ms clock ticks,
// refined by the CPU time the process has used when this is first called. Before main's
// first lines the process has only been exec'd, loaded and initialised, work that runs
// without pause, so that CPU time is the time since the start. Later calls return the
// first answer. Falls back to the time of the first call where /proc cannot be read.
std::chrono::steady_clock::time_point started_at();

}  // namespace process_clock
