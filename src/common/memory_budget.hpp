// A budget of bytes that large decodes take a share of before they allocate, so that the
// decode workers (and every other thread that decodes) never run more of them at once
// than the machine's memory holds. A decode waits until its share is free; one whose
// share exceeds the whole budget is given all of it, so it runs, alone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace memory_budget {

class Budget;

// A share taken from a budget; given back when it is dropped.
class Lease {
public:
    Lease() = default;
    Lease(Lease&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { release(); }

    uint64_t bytes() const { return budget_ ? bytes_ : 0; }
    void release();

private:
    friend class Budget;
    Lease(Budget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    Budget* budget_ = nullptr;
    uint64_t bytes_ = 0;
};

class Budget {
public:
    explicit Budget(uint64_t total_bytes) : total_(total_bytes) {}
    Budget(const Budget&) = delete;
    Budget& operator=(const Budget&) = delete;

    // Waits until `bytes` (at most the whole budget) are free and takes them.
    Lease acquire(uint64_t bytes);

    uint64_t total() const { return total_; }
    uint64_t in_use() const;
    // How many callers of acquire() wait for their share.
    uint64_t waiting() const;

private:
    friend class Lease;
    void give_back(uint64_t bytes);

    const uint64_t total_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    uint64_t used_ = 0;
    uint64_t waiting_ = 0;
};

// The budget every decode in this process shares: half of the machine's memory, and at
// least `minimum` bytes so that the largest single decode allowed can always run.
Budget& decoding(uint64_t minimum);

}  // namespace memory_budget
