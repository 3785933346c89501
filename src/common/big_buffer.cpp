// Large buffers that reuse their memory: the blocks kept for the next request of their
// size class, within a bound.
#include "common/big_buffer.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <list>
#include <mutex>
#include <unordered_set>

namespace big_buffer {

namespace {

constexpr size_t kPage = size_t{4} << 10;
constexpr size_t kHugePage = size_t{2} << 20;

// The mapped length of a request: rounded up to an eighth of its power of two (at most
// an eighth wasted), so that frames of nearly the same size share a class.
size_t size_class(size_t bytes) {
    size_t step = kPage;
    while (step < SIZE_MAX / 16 && step * 16 <= bytes) step *= 2;
    const size_t rounded = (bytes + step - 1) / step * step;
    return rounded >= kHugeFrom ? (rounded + kHugePage - 1) / kHugePage * kHugePage : rounded;
}

void* map_block(size_t length) {
    if (length < kHugeFrom) {
        void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        return p;
    }
    // One huge page more than needed, both ends cut so that the block starts on a 2 MiB
    // boundary: only aligned ranges can be backed by huge pages.
    void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t end = start + length + kHugePage;
    if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    void* block = reinterpret_cast<void*>(aligned);
    madvise(block, length, MADV_HUGEPAGE);  // advice only: without it the kernel keeps 4 KiB pages
    return block;
}

struct Idle {
    void* block;
    size_t length;
};

// Idle blocks, most recently handed back at the front.
struct Pool {
    std::mutex lock;
    std::list<Idle> idle;
    size_t bytes = 0;
    std::unordered_set<void*> from_heap;  // big blocks made while pooling was off
};

std::atomic<bool> pooling{true};
std::atomic<size_t> idle_bound{kIdleLimit};
std::atomic<bool> ever_unpooled{false};

Pool& pool() {
    static Pool* p = new Pool;  // never destroyed: blocks may come back during exit
    return *p;
}

// Moves the least recently kept idle blocks beyond `bound` into `dropped`, to be unmapped
// outside the lock. The caller holds the pool's lock.
void drop_beyond(Pool& p, size_t bound, std::list<Idle>& dropped) {
    while (p.bytes > bound) {
        p.bytes -= p.idle.back().length;
        dropped.splice(dropped.end(), p.idle, std::prev(p.idle.end()));
    }
}

// Blocks below kHugeFrom are cut from chunks of this size on 2 MiB pages: a 512² frame of
// floats on its own mapping touches 256 fresh 4 KiB pages, each a fault that costs tens of
// microseconds on these machines, where a huge page costs about as much as a dozen.
constexpr size_t kChunk = size_t{8} << 20;
static_assert(kHugeFrom <= kChunk / 2, "a chunk holds at least two blocks below kHugeFrom");

// The first block of `length` from a new chunk; the chunk's other whole blocks are kept
// idle for the next requests of that size (untouched, they take no memory) and the tail
// that holds no whole block is unmapped.
void* carve_chunk(size_t length) {
    char* chunk = static_cast<char*>(map_block(kChunk));
    const size_t count = kChunk / length;
    if (count * length < kChunk) munmap(chunk + count * length, kChunk - count * length);
    std::list<Idle> spare;
    for (size_t i = 1; i < count; ++i) {
        try {
            spare.push_back({chunk + i * length, length});
        } catch (...) {
            munmap(chunk + i * length, (count - i) * length);
            break;
        }
    }
    std::list<Idle> dropped;
    {
        Pool& p = pool();
        std::lock_guard guard(p.lock);
        p.bytes += spare.size() * length;
        p.idle.splice(p.idle.begin(), spare);
        drop_beyond(p, idle_bound.load(), dropped);
    }
    for (const Idle& d : dropped) munmap(d.block, d.length);  // outside the lock
    return chunk;
}

}  // namespace

void* allocate(size_t bytes) {
    if (bytes < kPooledFrom) {
        void* p = std::malloc(bytes ? bytes : 1);
        if (!p) throw std::bad_alloc();
        return p;
    }
    if (bytes > SIZE_MAX - 4 * kHugePage) throw std::bad_alloc();
    if (!pooling.load()) {
        void* p = std::malloc(bytes);
        if (!p) throw std::bad_alloc();
        try {
            std::lock_guard guard(pool().lock);
            pool().from_heap.insert(p);
        } catch (...) {
            std::free(p);
            throw std::bad_alloc();
        }
        return p;
    }
    const size_t length = size_class(bytes);
    {
        Pool& p = pool();
        std::lock_guard guard(p.lock);
        for (auto it = p.idle.begin(); it != p.idle.end(); ++it) {
            if (it->length != length) continue;
            void* block = it->block;
            p.bytes -= length;
            p.idle.erase(it);
            return block;
        }
    }
    if (length >= kHugeFrom) return map_block(length);
    return carve_chunk(length);
}

void release(void* block, size_t bytes) noexcept {
    if (!block) return;
    if (bytes < kPooledFrom) {
        std::free(block);
        return;
    }
    if (ever_unpooled.load()) {
        std::unique_lock guard(pool().lock);
        if (pool().from_heap.erase(block)) {
            guard.unlock();
            std::free(block);
            return;
        }
    }
    const size_t length = size_class(bytes);
    std::list<Idle> dropped;
    const size_t bound = idle_bound.load();
    if (length <= bound) {
        Pool& p = pool();
        std::lock_guard guard(p.lock);
        try {
            p.idle.push_front({block, length});
            p.bytes += length;
            block = nullptr;
        } catch (...) {
        }
        drop_beyond(p, bound, dropped);
    }
    if (block) munmap(block, length);
    for (const Idle& d : dropped) munmap(d.block, d.length);  // outside the lock
}

void set_pooling(bool on) noexcept {
    if (!on) ever_unpooled.store(true);
    pooling.store(on);
}

void set_idle_limit(size_t bytes) noexcept {
    const size_t bound = std::min(bytes, kIdleLimit);
    idle_bound.store(bound);
    std::list<Idle> dropped;
    {
        Pool& p = pool();
        std::lock_guard guard(p.lock);
        drop_beyond(p, bound, dropped);
    }
    for (const Idle& d : dropped) munmap(d.block, d.length);
}

size_t idle_limit() noexcept { return idle_bound.load(); }

void trim() noexcept {
    std::list<Idle> dropped;
    {
        Pool& p = pool();
        std::lock_guard guard(p.lock);
        dropped.swap(p.idle);
        p.bytes = 0;
    }
    for (const Idle& d : dropped) munmap(d.block, d.length);
}

void advise_main_heap(size_t reserve) noexcept {
    if (reserve > size_t{1} << 30) return;
    // Each growth of the heap takes the reserve as padding, and free room at its top is
    // given back only beyond twice the reserve.
    mallopt(M_TOP_PAD, static_cast<int>(reserve));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * reserve));
    // Requests the heap serves (below the mapping threshold) until it grows once.
    const uintptr_t before = reinterpret_cast<uintptr_t>(sbrk(0));
    void* taken[8] = {};
    for (void*& p : taken) {
        p = std::malloc(size_t{96} << 10);
        if (!p || reinterpret_cast<uintptr_t>(sbrk(0)) != before) break;
    }
    const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
    for (void* p : taken) std::free(p);
    mallopt(M_TOP_PAD, 128 << 10);  // later growth as usual
    if (end - before < reserve) return;  // the heap could not grow
    const uintptr_t start = (end - reserve + kPage - 1) / kPage * kPage;
    madvise(reinterpret_cast<void*>(start), end / kPage * kPage - start, MADV_HUGEPAGE);
}

size_t idle_bytes() noexcept {
    Pool& p = pool();
    std::lock_guard guard(p.lock);
    return p.bytes;
}

}  // namespace big_buffer
