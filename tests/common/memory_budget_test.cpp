#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/memory_budget.hpp"
#include "common/worker.hpp"
#include "support/waiting.hpp"

namespace {

using namespace std::chrono_literals;

TEST(memory_budget, concurrent_shares_wait_until_enough_is_given_back) {
    memory_budget::Budget budget(100);
    memory_budget::Lease first = budget.acquire(60);
    std::atomic<bool> taken = false;
    worker::Thread second = std::get<worker::Thread>(worker::start("second", {}, [&] {
        const memory_budget::Lease lease = budget.acquire(60);
        taken = true;
    }));
    // The second share waits, and stays waiting while too little is given back.
    EXPECT_TRUE(fixture::wait_until([&] { return budget.waiting() == 1; })) << "the second share never waited";
    memory_budget::Lease small = budget.acquire(30);
    small.release();
    EXPECT_EQ(budget.waiting(), 1u);
    EXPECT_FALSE(taken);
    EXPECT_EQ(budget.in_use(), 60u);
    first.release();
    second.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(budget.in_use(), 0u);

    // A share larger than the budget takes all of it and runs alone; a moved lease gives
    // its share back once.
    memory_budget::Lease all = budget.acquire(500);
    EXPECT_EQ(all.bytes(), 100u);
    memory_budget::Lease moved = std::move(all);
    EXPECT_EQ(budget.in_use(), 100u);
    moved = memory_budget::Lease();
    EXPECT_EQ(budget.in_use(), 0u);
}

}  // namespace
