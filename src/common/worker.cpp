#include "common/worker.hpp"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <system_error>

namespace worker {

namespace {

thread_local int refusals = 0;

// Runs f, swallowing whatever it throws: nothing may escape a worker.
template <typename F>
void guarded(F&& f) {
    try {
        f();
    } catch (...) {
    }
}

}  // namespace

CancelFlag new_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        stop();
        name_ = std::move(other.name_);
        thread_ = std::move(other.thread_);
        finished_ = std::move(other.finished_);
        cancel_ = std::move(other.cancel_);
    }
    return *this;
}

void Thread::cancel() const {
    if (cancel_) cancel_->store(true);
}

void Thread::join() {
    if (thread_.joinable()) thread_.join();
}

// Builds the Thread; a friend, so that Thread has no constructor that could leave it
// half made.
class Starter {
public:
    static Started start(std::string name, CancelFlag cancel, std::function<void()> body, Fallback fallback) {
        if (!cancel) cancel = new_cancel_flag();
        if (refusals > 0)
            return StartFailure{std::move(name),
                                std::make_error_code(std::errc::resource_unavailable_try_again).message()};
        auto finished = std::make_shared<std::atomic<bool>>(false);
        Thread worker;
        try {
            worker.thread_ = std::thread(
                [thread_name = name.substr(0, 15), body = std::move(body), fallback = std::move(fallback),
                 finished]() mutable {
                    pthread_setname_np(pthread_self(), thread_name.c_str());
                    try {
                        body();
                    } catch (const std::exception& e) {
                        if (fallback) guarded([&] { fallback(e.what()); });
                    } catch (...) {
                        if (fallback) guarded([&] { fallback("unknown exception"); });
                    }
                    // What the body held (a channel's sending end, say) goes before the
                    // owner can see the worker as finished.
                    guarded([&] { body = nullptr; });
                    guarded([&] { fallback = nullptr; });
                    finished->store(true);
                });
        } catch (const std::system_error& error) {
            return StartFailure{std::move(name), error.code().message()};
        }
        worker.name_ = std::move(name);
        worker.finished_ = std::move(finished);
        worker.cancel_ = std::move(cancel);
        return worker;
    }
};

Started detail::start(std::string name, CancelFlag cancel, std::function<void()> body, Fallback fallback) {
    return Starter::start(std::move(name), std::move(cancel), std::move(body), std::move(fallback));
}

void reap(std::vector<Thread>& workers) {
    std::erase_if(workers, [](Thread& w) {
        if (!w.finished()) return false;
        w.join();
        return true;
    });
}

void stop_all(std::vector<Thread>& workers) {
    for (const Thread& w : workers) w.cancel();
    for (Thread& w : workers) w.join();
    workers.clear();
}

RefuseStarts::RefuseStarts() { ++refusals; }
RefuseStarts::~RefuseStarts() { --refusals; }

}  // namespace worker
