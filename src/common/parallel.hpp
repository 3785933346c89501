// Data-parallel loops over an index range on the shared oneTBB pool. The body gets
// [begin, end) blocks; results keep the input order.
//
// oneTBB is not built with ThreadSanitizer, which therefore cannot see the ordering its
// scheduler provides and reports the scheduler itself. In a ThreadSanitizer build the
// same blocks run side by side on threads of their own instead (at most four), so the
// sanitizer checks the loop bodies.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#include "common/worker.hpp"
#else
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#endif

namespace parallel {

// Items per block: large enough that scheduling, and waking the pool's workers, cost
// nothing next to the work. A loop of up to 512 × 512 items runs on the calling thread:
// frames of that size are decoded and windowed several at a time already (decode
// workers, cells), and a parallel region of a fraction of a millisecond costs the machine
// more in the woken workers' spinning than it saves; large images still spread.
constexpr size_t kGrain = 262144;

// body(begin, end) for disjoint blocks covering [0, count).
template <typename Body>
void for_blocks(size_t count, const Body& body) {
    if (count <= kGrain) {
        body(size_t{0}, count);
        return;
    }
#if defined(__SANITIZE_THREAD__)
    const size_t parts = std::min<size_t>(4, (count + kGrain - 1) / kGrain);
    worker::side_by_side("parallel", parts, [&](size_t k) { body(count * k / parts, count * (k + 1) / parts); });
#else
    tbb::parallel_for(tbb::blocked_range<size_t>(0, count, kGrain),
                      [&](const tbb::blocked_range<size_t>& r) { body(r.begin(), r.end()); });
#endif
}

// body(k) for every k in [0, count), each a task of its own (for a few large items, such
// as one picture per viewport; loops inside the body may be parallel too).
template <typename Body>
void for_each_task(size_t count, const Body& body) {
    if (count <= 1) {
        if (count == 1) body(size_t{0});
        return;
    }
#if defined(__SANITIZE_THREAD__)
    worker::side_by_side("parallel", std::min<size_t>(count, 4), [&](size_t part) {
        for (size_t k = part; k < count; k += std::min<size_t>(count, 4)) body(k);
    });
#else
    tbb::parallel_for(size_t{0}, count, [&](size_t k) { body(k); });
#endif
}

// fold(begin, end, acc) over disjoint blocks starting from identity; partial results are
// combined with join(a, b), a covering the lower indices.
template <typename T, typename Fold, typename Join>
T reduce_blocks(size_t count, const T& identity, const Fold& fold, const Join& join) {
    if (count <= kGrain) return fold(size_t{0}, count, identity);
#if defined(__SANITIZE_THREAD__)
    const size_t parts = std::min<size_t>(4, (count + kGrain - 1) / kGrain);
    std::vector<T> partial(parts, identity);
    worker::side_by_side("parallel", parts, [&](size_t k) {
        partial[k] = fold(count * k / parts, count * (k + 1) / parts, identity);
    });
    T acc = partial[0];
    for (size_t k = 1; k < parts; ++k) acc = join(acc, partial[k]);
    return acc;
#else
    return tbb::parallel_reduce(
        tbb::blocked_range<size_t>(0, count, kGrain), identity,
        [&](const tbb::blocked_range<size_t>& r, T acc) { return fold(r.begin(), r.end(), acc); }, join);
#endif
}

}  // namespace parallel
