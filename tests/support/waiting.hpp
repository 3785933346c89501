// Waiting in tests for what they check, never for a time: the condition is looked at
// again and again, with a step between looks (a frame of the shell, a reap of finished
// workers) and a short pause that leaves the processor to the threads waited for. The
// limit only ends a wait that would otherwise hang: so long that a busy machine never
// reaches it, and reaching it is a failure the caller reports.
//
//   ASSERT_TRUE(fixture::frames_until(shell, *app, [&] { return !app->scan; })) << "the scan did not end";
#pragma once

#include <chrono>
#include <concepts>
#include <thread>

namespace fixture {

inline constexpr std::chrono::seconds kWaitLimit{120};

// Whether `done` holds, at once or after some steps, before the limit.
template <std::predicate Done, std::invocable Step>
[[nodiscard]] bool wait_until(Done&& done, Step&& step, std::chrono::milliseconds limit = kWaitLimit,
                              std::chrono::milliseconds pause = std::chrono::milliseconds(2)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        step();
        if (done()) break;
        std::this_thread::sleep_for(pause);
    }
    return true;
}

template <std::predicate Done>
[[nodiscard]] bool wait_until(Done&& done, std::chrono::milliseconds limit = kWaitLimit) {
    return wait_until(done, [] {}, limit);
}

// Frames of the headless shell until `done` holds: a scan ended, a rendering arrived.
template <typename Shell, typename App, std::predicate Done>
[[nodiscard]] bool frames_until(Shell& shell, App& app, Done&& done, std::chrono::milliseconds limit = kWaitLimit) {
    return wait_until(done, [&] { shell.frame(app); }, limit);
}

}  // namespace fixture
