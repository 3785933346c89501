// Starting, naming, collecting and stopping every thread of the program.
#include "common/worker.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

namespace worker {

namespace {

// The name prefixes that RefuseStarts guards refuse on this thread.
thread_local std::vector<std::string> refused_prefixes;

bool refused_by_test(const std::string& name) {
    return std::any_of(refused_prefixes.begin(), refused_prefixes.end(),
                       [&](const std::string& prefix) { return name.starts_with(prefix); });
}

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
    static Started start(std::string name, CancelFlag cancel, std::function<void()> body, Fallback fallback,
                         const IfRefused& if_refused) {
        if (!cancel) cancel = new_cancel_flag();
        // Shared with the thread, so that a start that fails leaves the body here to run.
        auto job = std::make_shared<Job>(Job{std::move(body), std::move(fallback)});
        std::string refusal;
        if (refused_by_test(name)) {
            refusal = std::make_error_code(std::errc::resource_unavailable_try_again).message();
        } else {
            auto finished = std::make_shared<std::atomic<bool>>(false);
            Thread worker;
            try {
                worker.thread_ = std::thread([thread_name = name.substr(0, 15), job, finished] {
                    pthread_setname_np(pthread_self(), thread_name.c_str());
                    job->run();
                    finished->store(true);
                });
                worker.name_ = std::move(name);
                worker.finished_ = std::move(finished);
                worker.cancel_ = std::move(cancel);
                return worker;
            } catch (const std::system_error& error) {
                refusal = error.code().message();
            }
        }
        switch (if_refused.kind()) {
            case IfRefused::Kind::Report: break;
            case IfRefused::Kind::RunHere:
                job->run();
                return Thread();
            case IfRefused::Kind::EndProgram:
                std::fprintf(stderr, "%s: %s\n", if_refused.message().c_str(), refusal.c_str());
                std::fflush(stderr);
                std::abort();
        }
        return StartFailure{std::move(name), std::move(refusal)};
    }

private:
    struct Job {
        std::function<void()> body;
        Fallback fallback;

        // The body, then on an exception the fallback with its text; then both are
        // released, so that what they held (a channel's sending end, say) goes before the
        // owner can see the worker as finished.
        void run() {
            try {
                body();
            } catch (const std::exception& e) {
                if (fallback) guarded([&] { fallback(e.what()); });
            } catch (...) {
                if (fallback) guarded([&] { fallback("unknown exception"); });
            }
            guarded([&] { body = nullptr; });
            guarded([&] { fallback = nullptr; });
        }
    };
};

Started detail::start(std::string name, CancelFlag cancel, std::function<void()> body, Fallback fallback,
                      const IfRefused& if_refused) {
    return Starter::start(std::move(name), std::move(cancel), std::move(body), std::move(fallback), if_refused);
}

void side_by_side(const std::string& name, size_t count, const std::function<void(size_t)>& part) {
    std::vector<std::exception_ptr> errors(count);
    auto guarded_part = [&](size_t k) {
        try {
            part(k);
        } catch (...) {
            errors[k] = std::current_exception();
        }
    };
    std::vector<Thread> threads;
    for (size_t k = 1; k < count; ++k) {
        Started started = start(name, {}, [&guarded_part, k] { guarded_part(k); }, {}, IfRefused::run_here());
        if (auto* t = std::get_if<Thread>(&started)) threads.push_back(std::move(*t));
    }
    if (count > 0) guarded_part(0);
    for (Thread& t : threads) t.join();
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

unsigned processors() { return std::thread::hardware_concurrency(); }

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

RefuseStarts::RefuseStarts(std::string prefix) : prefix_(std::move(prefix)) { refused_prefixes.push_back(prefix_); }
RefuseStarts::~RefuseStarts() {
    const auto it = std::find(refused_prefixes.rbegin(), refused_prefixes.rend(), prefix_);
    if (it != refused_prefixes.rend()) refused_prefixes.erase(std::next(it).base());
}

}  // namespace worker
