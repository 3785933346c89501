// How the program closes in bounded time. Once the window is asked to close (its close
// button, SIGINT, SIGTERM) the workers are told to stop and are joined; ExitDeadline ends
// the process should that still run when its time is up, and CloseSignals turns SIGINT and
// SIGTERM into a close request that starts the clock at once, even while a long frame
// keeps the event loop from seeing it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "common/worker.hpp"

namespace platform {

// Armed, it ends the process at once, with status 0, should the closing still run when
// the time is up: a decoder deep in one huge frame or any other worker that does not come
// back in time must not keep a closed program alive. Disarmed (or dropped) first, it does
// nothing.
class ExitDeadline {
public:
    ExitDeadline() = default;
    ExitDeadline(const ExitDeadline&) = delete;
    ExitDeadline& operator=(const ExitDeadline&) = delete;
    ~ExitDeadline() { disarm(); }

    // Starts the clock; `expired` runs on a thread of its own when it runs out (by default
    // the process ends at once with status 0). Only the first call counts; any thread may
    // make it. Without a thread for the clock the closing takes what it takes.
    void arm(std::chrono::milliseconds limit, std::function<void()> expired = {});
    // Stops the clock and waits for its thread.
    void disarm();

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool armed_ = false;
    bool disarmed_ = false;
    worker::Thread clock_;
};

// SIGINT and SIGTERM, caught for the life of the object (one at a time): each asks the
// window to close (request_close), as the video system's own handlers would, and then
// runs `also` — on a thread of its own, not inside the signal handler. The handlers
// before it come back when it goes.
class CloseSignals {
public:
    explicit CloseSignals(std::function<void()> also);
    CloseSignals(const CloseSignals&) = delete;
    CloseSignals& operator=(const CloseSignals&) = delete;
    ~CloseSignals();

private:
    std::function<void()> also_;
    bool installed_ = false;  // the handlers and the watcher are ours
    worker::Thread watcher_;
};

}  // namespace platform
