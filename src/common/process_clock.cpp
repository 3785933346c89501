// When this process started, for the timings taken from launch.
#include "common/process_clock.hpp"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace process_clock {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

nanoseconds read_clock(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return std::chrono::seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec);
}

// Field 22 of /proc/self/stat: the start in clock ticks since boot. The command name
// (field 2) may hold blanks and parentheses, so the fields are counted after its last ')'.
bool kernel_start_ticks(unsigned long long& ticks) {
    std::FILE* f = std::fopen("/proc/self/stat", "r");
    if (!f) return false;
    char buffer[1024];
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = '\0';
    const char* at = std::strrchr(buffer, ')');
    if (!at) return false;
    // After ')' come field 3 (state) … field 22.
    for (int field = 2; field < 22; ++field) {
        at = std::strchr(at + 1, ' ');
        if (!at) return false;
    }
    return std::sscanf(at + 1, "%llu", &ticks) == 1;
}

Clock::time_point measure() {
    const Clock::time_point now = Clock::now();
    const nanoseconds boot_now = read_clock(CLOCK_BOOTTIME);
    const nanoseconds cpu = read_clock(CLOCK_PROCESS_CPUTIME_ID);
    unsigned long long ticks = 0;
    const long per_second = sysconf(_SC_CLK_TCK);
    if (!kernel_start_ticks(ticks) || per_second <= 0) return now - cpu;
    const nanoseconds tick = nanoseconds(1'000'000'000 / per_second);
    // The kernel's figure is the start rounded down to a tick, so the time since the
    // start lies between longest - tick and longest.
    const nanoseconds longest = boot_now - nanoseconds(static_cast<long long>(ticks) * tick.count());
    const nanoseconds shortest = std::max(longest - tick, nanoseconds(0));
    return now - std::clamp(cpu, shortest, std::max(longest, shortest));
}

}  // namespace

Clock::time_point started_at() {
    static const Clock::time_point start = measure();
    return start;
}

}  // namespace process_clock
