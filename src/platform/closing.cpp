// Closing in bounded time: the close signals, the workers stopped and joined, and the
// deadline that ends a process still running when its time is up.
#include "platform/closing.hpp"

#include <semaphore.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <variant>

#include "platform/process.hpp"
#include "platform/shell.hpp"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// How often a clock that waits for a write looks whether it was disarmed meanwhile.
constexpr std::chrono::milliseconds kWriteCheck{50};

}  // namespace

void ExitDeadline::arm(std::chrono::milliseconds limit, std::function<void()> expired,
                       std::chrono::milliseconds write_wait) {
    std::lock_guard guard(lock_);
    if (armed_ || disarmed_) return;
    armed_ = true;
    if (!expired)
        expired = [] {
            // A dialog opened after the close request goes with the process.
            end_dialogs();
            std::_Exit(0);
        };
    worker::Started started = worker::start(
        "exit-deadline", {}, [this, limit, write_wait, expired = std::move(expired)] { run(limit, write_wait, expired); });
    // Without a clock the closing takes what it takes.
    if (auto* clock = std::get_if<worker::Thread>(&started)) clock_ = std::move(*clock);
}

void ExitDeadline::run(std::chrono::milliseconds limit, std::chrono::milliseconds write_wait,
                       const std::function<void()>& expired) {
    const Clock::time_point armed_at = Clock::now();
    const Clock::time_point writes_end = armed_at + std::max(limit, write_wait);
    Clock::time_point end = armed_at + limit;
    std::unique_lock wait(lock_);
    for (;;) {
        if (wake_.wait_until(wait, end, [this] { return disarmed_; })) return;
        if (!pending_writes::in_progress()) break;
        const Clock::time_point now = Clock::now();
        if (now >= writes_end) {
            pending_writes::give_up();
            break;
        }
        // The time is up, but a write has begun: it may finish, and the rest of the
        // closing then has its limit again.
        holding_ = true;
        wait.unlock();
        const bool done = pending_writes::wait_until_idle(
            std::min(kWriteCheck, std::chrono::ceil<std::chrono::milliseconds>(writes_end - now)));
        wait.lock();
        end = done ? Clock::now() + limit : Clock::now();
        if (done) holding_ = false;
    }
    wait.unlock();
    expired();
}

void ExitDeadline::disarm() {
    worker::Thread clock;
    {
        std::lock_guard guard(lock_);
        disarmed_ = true;
        clock = std::move(clock_);
    }
    wake_.notify_all();
    clock.join();
}

namespace {

// The handler only posts the semaphore (async-signal-safe); the watcher does the rest.
sem_t signalled;
std::atomic<bool> watching{false};
struct sigaction previous_int, previous_term;

void on_close_signal(int) {
    const int saved = errno;
    sem_post(&signalled);
    errno = saved;
}

}  // namespace

CloseSignals::CloseSignals(std::function<void()> also) : also_(std::move(also)) {
    if (watching.exchange(true)) return;  // another one is watching already
    sem_init(&signalled, 0, 0);
    worker::Started started = worker::start("close-signals", {}, [this] {
        for (;;) {
            while (sem_wait(&signalled) != 0 && errno == EINTR) {
            }
            if (!watching.load()) return;
            request_close();
            try {
                if (also_) also_();
            } catch (...) {
            }
        }
    });
    auto* watcher = std::get_if<worker::Thread>(&started);
    if (!watcher) {
        // No watcher: the video system's own handlers stay.
        sem_destroy(&signalled);
        watching = false;
        return;
    }
    watcher_ = std::move(*watcher);
    installed_ = true;
    struct sigaction action {};
    action.sa_handler = on_close_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previous_int);
    sigaction(SIGTERM, &action, &previous_term);
}

CloseSignals::~CloseSignals() {
    if (!installed_) return;
    sigaction(SIGINT, &previous_int, nullptr);
    sigaction(SIGTERM, &previous_term, nullptr);
    watching = false;
    sem_post(&signalled);
    watcher_.join();
    sem_destroy(&signalled);
}

}  // namespace platform
