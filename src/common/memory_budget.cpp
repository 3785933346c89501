// The budget of bytes that large decodes take their share of before they allocate.
#include "common/memory_budget.hpp"

#include <unistd.h>

#include <algorithm>

namespace memory_budget {

Lease& Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        release();
        budget_ = other.budget_;
        bytes_ = other.bytes_;
        other.budget_ = nullptr;
    }
    return *this;
}

void Lease::release() {
    if (budget_ != nullptr) budget_->give_back(bytes_);
    budget_ = nullptr;
}

Lease Budget::acquire(uint64_t bytes) {
    // A request larger than the whole budget is cut to the total, so it can still run once every
    // other lease is given back: with 8 GiB in total, a 10 GiB request takes all 8 GiB.
    bytes = std::min(bytes, total_);
    std::unique_lock lock(mutex_);
    if (total_ - used_ < bytes) {
        ++waiting_;
        freed_.wait(lock, [&] { return total_ - used_ >= bytes; });
        --waiting_;
    }
    used_ += bytes;
    return Lease(this, bytes);
}

uint64_t Budget::in_use() const {
    std::lock_guard lock(mutex_);
    return used_;
}

uint64_t Budget::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

void Budget::give_back(uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        used_ -= bytes;
    }
    // Every waiter is woken because each needs a different share, and a smaller one may fit where
    // a larger one does not.
    freed_.notify_all();
}

Budget& decoding(uint64_t minimum) {
    // The budget is built on the first call only, so later calls' `minimum` is ignored. If sysconf
    // fails, physical is 0 and the budget is just `minimum`.
    static Budget budget([minimum] {
        const long pages = ::sysconf(_SC_PHYS_PAGES), page_size = ::sysconf(_SC_PAGE_SIZE);
        const uint64_t physical = pages > 0 && page_size > 0 ? uint64_t(pages) * uint64_t(page_size) : 0;
        return std::max(physical / 2, minimum);
    }());
    return budget;
}

}  // namespace memory_budget
