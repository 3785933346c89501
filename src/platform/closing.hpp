// How the program closes in bounded time. Once the window is asked to close (its close
// button, SIGINT, SIGTERM) the workers are told to stop and are joined; ExitDeadline ends
// the process should that still run when its time is up, and CloseSignals turns SIGINT and
// SIGTERM into a close request that starts the clock at once, even while a long frame
// keeps the event loop from seeing it. A file write that has begun (common/pending_writes)
// holds the clock until it is done, within its own bound.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "common/pending_writes.hpp"
#include "common/worker.hpp"

namespace platform {

// Armed, it ends the process at once, with status 0, should the closing still run when
// the time is up: a decoder deep in one huge frame or any other worker that does not come
// back in time must not keep a closed program alive. A write in progress when the time is
// up may finish first, for at most `write_wait` from the arming; the closing then has its
// limit again. A write still unfinished then is given up (its temporary file removed)
// before the process ends. Disarmed (or dropped) first, it does nothing.
class ExitDeadline {
public:
    ExitDeadline() = default;
    ExitDeadline(const ExitDeadline&) = delete;
    ExitDeadline& operator=(const ExitDeadline&) = delete;
    ~ExitDeadline() { disarm(); }

    // Starts the clock; `expired` runs on a thread of its own when it runs out (by default
    // the dialogs on screen end and the process ends at once with status 0). Only the first
    // call counts; any thread may make it. Without a thread for the clock the closing takes
    // what it takes.
    void arm(std::chrono::milliseconds limit, std::function<void()> expired = {},
             std::chrono::milliseconds write_wait = pending_writes::kClosingWait);
    // Stops the clock and waits for its thread.
    void disarm();
    // The time is up, and the clock waits for a write to finish.
    bool holding_for_writes() const { return holding_.load(); }

private:
    void run(std::chrono::milliseconds limit, std::chrono::milliseconds write_wait,
             const std::function<void()>& expired);

    std::mutex lock_;
    std::condition_variable wake_;
    bool armed_ = false;
    bool disarmed_ = false;
    std::atomic<bool> holding_{false};
    worker::Thread clock_;
};

// SIGINT and SIGTERM, caught for the life of the object (one at a time): each asks the
// window to close (request_close, which also ends the dialogs the program shows), as the
// video system's own handlers would, and then runs `also` — on a thread of its own, not
// inside the signal handler. The handlers before it come back when it goes.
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
