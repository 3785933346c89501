// Worker threads: named, reaped once finished, cancelled and joined, and always sending
// their final message. The threaded cases carry "concurrent" in their names, so they also
// run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "common/chan.hpp"
#include "common/worker.hpp"
#include "support/waiting.hpp"

namespace {

using namespace std::chrono_literals;

worker::Thread started(worker::Started s) {
    if (auto* failure = std::get_if<worker::StartFailure>(&s)) ADD_FAILURE() << failure->reason;
    return std::move(std::get<worker::Thread>(s));
}

// Waits until the flag is set; false when it never was.
bool wait_for(const std::atomic<bool>& flag) {
    return fixture::wait_until([&] { return flag.load(); });
}

TEST(worker, concurrent_worker_runs_under_its_name_and_is_reaped_only_once_finished) {
    auto [tx, rx] = chan::channel<std::string>();
    std::atomic<bool> go{false};
    std::vector<worker::Thread> workers;
    workers.push_back(started(worker::start("a-long-worker-name", {}, [tx = std::move(tx), &go] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        tx.send(name);
        wait_for(go);
    })));
    EXPECT_EQ(rx.recv_for(fixture::kWaitLimit), std::optional<std::string>("a-long-worker-n")) << "the system keeps 15 bytes";
    EXPECT_EQ(workers[0].name(), "a-long-worker-name");
    worker::reap(workers);
    ASSERT_EQ(workers.size(), 1u) << "a running worker is not waited for";
    EXPECT_FALSE(workers[0].finished());

    go = true;
    EXPECT_TRUE(fixture::wait_until([&] { return workers.empty(); }, [&] { worker::reap(workers); }));
    EXPECT_EQ(rx.try_recv(), std::nullopt);
}

// A worker that throws still ends its owner's wait: the fallback sends the final message,
// with the exception's text; a fallback that throws too ends the worker quietly. In every
// case the body's channel end is released before the worker counts as finished.
TEST(worker, concurrent_a_body_that_throws_still_sends_its_final_message) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        bool fallback_throws;
        std::optional<std::string> final_message;
    };
    const Case cases[] = {
        {"std::exception", [] { throw std::runtime_error("disk gone"); }, false, "disk gone"},
        {"anything else", [] { throw 42; }, false, "unknown exception"},
        {"the fallback throws too", [] { throw std::runtime_error("x"); }, true, std::nullopt},
        {"no exception", [] {}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        auto [tx, rx] = chan::channel<std::string>();
        worker::Fallback fallback = [tx, throws = c.fallback_throws](std::string_view what) {
            if (throws) throw std::runtime_error("fallback");
            tx.send("failed: " + std::string(what));
        };
        worker::Thread w = started(worker::start("thrower", {}, [tx = tx, fail = c.fail] { fail(); }, fallback));
        fallback = nullptr;
        tx.reset();
        w.join();
        EXPECT_TRUE(w.finished()) << c.name;
        std::string message;
        if (c.final_message) {
            EXPECT_EQ(rx.try_recv(message), chan::Status::Value) << c.name;
            EXPECT_EQ(message, "failed: " + *c.final_message) << c.name;
        }
        EXPECT_EQ(rx.try_recv(message), chan::Status::Closed) << c.name << ": a sender is still held";
    }
}

// stop_all sets every flag before it joins any: a worker that ends only once another
// worker's flag is set would wait in vain if its owner joined it first. Dropping a
// Thread stops it the same way.
TEST(worker, concurrent_stop_all_signals_every_worker_before_joining_any) {
    worker::CancelFlag first = worker::new_cancel_flag(), second = worker::new_cancel_flag();
    std::atomic<bool> first_saw_second{false};
    std::vector<worker::Thread> workers;
    workers.push_back(started(worker::start("first", first, [first, second, &first_saw_second] {
        wait_for(*first);
        first_saw_second = wait_for(*second);
    })));
    workers.push_back(started(worker::start("second", second, [second] { wait_for(*second); })));
    EXPECT_EQ(workers[0].cancel_flag(), first);
    worker::stop_all(workers);
    EXPECT_TRUE(workers.empty());
    EXPECT_TRUE(first_saw_second);

    // Dropping a worker, or replacing it, cancels it and waits for it.
    std::atomic<int> ended{0};
    auto until_cancelled = [&ended](worker::CancelFlag flag) {
        return [&ended, flag] {
            if (wait_for(*flag)) ++ended;
        };
    };
    {
        worker::CancelFlag a = worker::new_cancel_flag(), b = worker::new_cancel_flag();
        worker::Thread w = started(worker::start("replaced", a, until_cancelled(a)));
        w = started(worker::start("dropped", b, until_cancelled(b)));
        EXPECT_EQ(ended, 1) << "the replaced worker is stopped first";
    }
    EXPECT_EQ(ended, 2);
}

TEST(worker, a_start_the_system_refuses_comes_back_as_a_value) {
    auto [tx, rx] = chan::channel<int>();
    bool ran = false;
    worker::Started s;
    {
        worker::RefuseStarts refuse;
        s = worker::start("refused", {}, [tx = std::move(tx), &ran] { ran = true; });
    }
    const auto* failure = std::get_if<worker::StartFailure>(&s);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->name, "refused");
    EXPECT_EQ(failure->reason, "Resource temporarily unavailable");
    EXPECT_FALSE(ran);
    int value = 0;
    EXPECT_EQ(rx.try_recv(value), chan::Status::Closed) << "the body and its channel end are released";

    // Refusal lasts only as long as its guard.
    worker::Thread w = started(worker::start("allowed", {}, [] {}));
    w.join();
    EXPECT_TRUE(w.finished());
}

// A refused start does what its caller asked for: the body runs on the calling thread
// (its fallback too), and a guard that names a prefix refuses only those names.
TEST(worker, a_refused_start_runs_here_when_the_caller_says_so) {
    pthread_t ran_on{};
    std::string fell_back;
    worker::Started s;
    {
        worker::RefuseStarts refuse;
        s = worker::start(
            "here", {},
            [&ran_on] {
                ran_on = pthread_self();
                throw std::runtime_error("no disk");
            },
            [&fell_back](std::string_view what) { fell_back = what; }, worker::IfRefused::run_here());
    }
    ASSERT_TRUE(std::holds_alternative<worker::Thread>(s));
    EXPECT_TRUE(std::get<worker::Thread>(s).finished());
    EXPECT_TRUE(pthread_equal(ran_on, pthread_self()));
    EXPECT_EQ(fell_back, "no disk");

    worker::RefuseStarts refuse("decode-");
    EXPECT_TRUE(std::holds_alternative<worker::StartFailure>(worker::start("decode-1", {}, [] {})));
    worker::Thread other = started(worker::start("dicom-scan", {}, [] {}));
    other.join();
}

// Parts run side by side (each waits for all the others to have begun), on threads of
// their name; the failure of the lowest part comes back. Refused, they all run here.
TEST(worker, concurrent_side_by_side_runs_every_part_at_once_and_rethrows_the_first_failure) {
    constexpr size_t kParts = 4;
    std::atomic<size_t> begun{0};
    std::atomic<bool> all_begun{false};
    std::vector<std::string> names(kParts);
    std::vector<int> met(kParts, 0);  // not vector<bool>: the parts write side by side
    try {
        worker::side_by_side("part", kParts, [&](size_t k) {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            names[k] = name;
            if (++begun == kParts) all_begun = true;
            met[k] = wait_for(all_begun);
            if (k >= 2) throw std::runtime_error("part " + std::to_string(k));
        });
        ADD_FAILURE() << "no failure came back";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "part 2");
    }
    EXPECT_EQ(met, std::vector<int>(kParts, 1));
    for (size_t k = 1; k < kParts; ++k) EXPECT_EQ(names[k], "part") << k;

    worker::RefuseStarts refuse;
    std::vector<pthread_t> ran_on(3);
    worker::side_by_side("part", ran_on.size(), [&](size_t k) { ran_on[k] = pthread_self(); });
    for (const pthread_t t : ran_on) EXPECT_TRUE(pthread_equal(t, pthread_self()));
}

}  // namespace
