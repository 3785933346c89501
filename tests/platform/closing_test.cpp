// Closing in bounded time: the clock runs out unless it is disarmed first, only the first
// arming counts, and SIGTERM and SIGINT reach the close request outside their handler.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/closing.hpp"

namespace {

using namespace std::chrono_literals;

TEST(closing, the_deadline_runs_out_unless_disarmed_first) {
    std::atomic<int> expired = 0;
    {
        platform::ExitDeadline deadline;
        deadline.arm(10ms, [&] { ++expired; });
        deadline.arm(10ms, [&] { expired += 100; });  // ignored
        for (int i = 0; i < 1000 && expired == 0; ++i) std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(expired, 1);

    // A closing that ends in time: disarming does not wait for the limit (an hour).
    platform::ExitDeadline deadline;
    deadline.arm(std::chrono::hours(1), [&] { expired += 10; });
    deadline.disarm();
    deadline.arm(1ms, [&] { expired += 1000; });  // disarmed for good
    std::this_thread::sleep_for(20ms);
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
            for (int i = 0; i < 1000 && requests < expected; ++i) std::this_thread::sleep_for(5ms);
            EXPECT_EQ(requests, expected) << "signal " << signal;
        }
    }
    struct sigaction after {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
