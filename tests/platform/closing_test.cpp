// Closing in bounded time: the clock runs out unless it is disarmed first, only the first
// arming counts, and SIGTERM and SIGINT reach the close request outside their handler.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/closing.hpp"
#include "support/waiting.hpp"

namespace {

using namespace std::chrono_literals;

TEST(closing, the_deadline_runs_out_unless_disarmed_first) {
    std::atomic<int> expired = 0;
    {
        platform::ExitDeadline deadline;
        deadline.arm(10ms, [&] { ++expired; });
        deadline.arm(10ms, [&] { expired += 100; });  // ignored
        EXPECT_TRUE(fixture::wait_until([&] { return expired != 0; })) << "the clock did not run out";
    }
    EXPECT_EQ(expired, 1);

    // A closing that ends in time: disarming does not wait for the limit (an hour).
    platform::ExitDeadline deadline;
    deadline.arm(std::chrono::hours(1), [&] { expired += 10; });
    deadline.disarm();
    // Disarmed for good: a later arming lets its task go without running it. The task is
    // given up once nothing holds it, at once or after it has run.
    auto task = std::make_shared<int>();
    const std::weak_ptr<int> held = task;
    deadline.arm(1ms, [&expired, task = std::move(task)] { expired += 1000; });
    EXPECT_TRUE(fixture::wait_until([&] { return held.expired(); })) << "the task is still held";
    EXPECT_EQ(expired, 1);
}

TEST(closing, sigterm_and_sigint_run_the_close_request_and_the_old_handlers_come_back) {
    struct sigaction before {};
    sigaction(SIGTERM, nullptr, &before);
    std::atomic<int> requests = 0;
    {
        const platform::CloseSignals signals([&] { ++requests; });
        for (const int signal : {SIGTERM, SIGINT}) {
            const int expected = requests + 1;
            raise(signal);
            EXPECT_TRUE(fixture::wait_until([&] { return requests >= expected; })) << "signal " << signal;
            EXPECT_EQ(requests, expected) << "signal " << signal;
        }
    }
    struct sigaction after {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
