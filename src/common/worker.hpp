// Every thread of the program ("dicom-scan", "decode-0", "mpr-build", "render3d",
// "open-document", the shell's and the closing's own): one way to start them, name them,
// collect those that have ended and stop the rest.
//
// A worker runs its body inside try/catch: an exception that escaped a std::thread would
// end the program, so it is caught, and the worker's fallback still sends the final
// message its owner waits for. Starting never throws: when the system has no thread to
// give, the caller's IfRefused says what happens (by default the failure comes back as a
// value and the caller tells the user or does without).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace worker {

// Shared between a worker and its owner: set by the owner, read by the worker's body.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
CancelFlag new_cancel_flag();

// A started worker. Dropping it (or stop) sets its cancel flag and waits for it, so no
// worker outlives its owner; reap collects the ones that have ended without waiting.
class Thread {
public:
    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    Thread(Thread&&) noexcept = default;
    Thread& operator=(Thread&& other) noexcept;
    ~Thread() { stop(); }

    const std::string& name() const { return name_; }
    // The body, its fallback and everything they held are done; true for an empty Thread.
    bool finished() const { return !finished_ || finished_->load(); }
    // Asks the body to stop at its next test of the flag; does not wait.
    void cancel() const;
    // Waits for the worker to end.
    void join();
    void stop() {
        cancel();
        join();
    }
    const CancelFlag& cancel_flag() const { return cancel_; }

private:
    friend class Starter;
    std::string name_;
    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> finished_;
    CancelFlag cancel_;
};

// Why a worker could not start: its name and the system's text.
struct StartFailure {
    std::string name;
    std::string reason;
};

using Started = std::variant<Thread, StartFailure>;

// What a start does when the system has no thread to give.
class IfRefused {
public:
    enum class Kind : uint8_t {
        Report,      // the StartFailure comes back; the caller tells the user or does without
        RunHere,     // the body (and its fallback) runs on the calling thread before start
                     // returns, which then gives an empty Thread
        EndProgram,  // "{message}: {reason}" on standard error, then the program aborts
    };
    static IfRefused report() { return IfRefused(Kind::Report, {}); }
    static IfRefused run_here() { return IfRefused(Kind::RunHere, {}); }
    static IfRefused end_program(std::string message) { return IfRefused(Kind::EndProgram, std::move(message)); }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }

private:
    IfRefused(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

// Runs after a body that threw, with the exception's text ("unknown exception" for
// anything that is not a std::exception): sends the final message the body could not.
using Fallback = std::function<void(std::string_view what)>;

namespace detail {
Started start(std::string name, CancelFlag cancel, std::function<void()> body, Fallback fallback,
              const IfRefused& if_refused);
}

// Starts `body` on a thread named `name` (the system keeps 15 bytes of it). `cancel` is
// the flag that Thread::cancel sets (a new one when empty); the body reads it through
// its own copy. The body may be move-only; it and the fallback are released on the
// worker before it counts as finished. A refused start does what `if_refused` says.
template <typename Body>
Started start(std::string name, CancelFlag cancel, Body body, Fallback fallback = {},
              const IfRefused& if_refused = IfRefused::report()) {
    auto held = std::make_shared<Body>(std::move(body));
    return detail::start(std::move(name), std::move(cancel), [held] { (*held)(); }, std::move(fallback), if_refused);
}

// Runs part(k) for every k in [0, count): part 0 on the calling thread, the others on
// threads named `name` side by side; returns when all have ended, rethrowing the first
// exception of the lowest k. A part whose thread is refused runs on the calling thread.
void side_by_side(const std::string& name, size_t count, const std::function<void(size_t)>& part);

// The logical processors of the machine; 0 when the system does not say.
unsigned processors();

// Joins the workers that have finished and drops them from the list; never waits for
// one that is still running.
void reap(std::vector<Thread>& workers);
// Sets every worker's cancel flag first, then joins them all, so that they stop side by
// side; the list is empty afterwards.
void stop_all(std::vector<Thread>& workers);

// While one lives, every start made on the thread that made it, of a worker whose name
// begins with `prefix` (any name when empty), is refused as when the system is out of
// threads ("Resource temporarily unavailable"). For tests: that failure cannot be brought
// about reliably otherwise.
class RefuseStarts {
public:
    explicit RefuseStarts(std::string prefix = {});
    ~RefuseStarts();
    RefuseStarts(const RefuseStarts&) = delete;
    RefuseStarts& operator=(const RefuseStarts&) = delete;

private:
    std::string prefix_;
};

}  // namespace worker
