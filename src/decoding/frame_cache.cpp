// The frame cache: decode results by job within a byte budget. What the viewports show
// stays, what they will show next stays as far as the budget goes, the rest leaves
// least recently used first.
#include <algorithm>
#include <limits>
#include <tuple>

#include "decoding/loader.hpp"

namespace loader {

namespace {

constexpr uint64_t kEntryOverhead = 256;

// Nine tenths of the budget: where an eviction stops, and what the frames a wanted list
// keeps may cost together, so that an eviction never takes one of them.
uint64_t eviction_target(uint64_t budget) { return budget / 10 * 9 + budget % 10 * 9 / 10; }

// Removes entries until at most the target is used: first those the latest wanted list
// does not hold, least recently used first; then its prefetched ones, least wanted
// first. The frames on screen stay even beyond the budget: evicting them would have them
// requested, decoded and evicted again on every update, and never shown.
void evict(FrameCache& cache) {
    const uint64_t target = eviction_target(cache.budget_bytes);
    using Iterator = decltype(cache.entries)::iterator;
    // (0, last use) for entries nobody wants, (1, ~rank) for prefetches: one ascending order.
    std::vector<std::tuple<int, uint64_t, Iterator>> order;
    order.reserve(cache.entries.size());
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
        if (cache.on_screen.contains(it->first)) continue;
        if (const auto rank = cache.prefetch_rank.find(it->first); rank != cache.prefetch_rank.end())
            order.emplace_back(1, std::numeric_limits<uint64_t>::max() - rank->second, it);
        else
            order.emplace_back(0, it->second.last_used, it);
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
    });
    bool freed = false;
    for (const auto& [kind, key, it] : order) {
        if (cache.used_bytes <= target) break;
        cache.used_bytes -= it->second.cost_bytes;
        cache.entries.erase(it);
        freed = true;
    }
    if (freed) ++cache.evictions;
}

bool is_frame(const decode::DecodeResult& result) {
    const auto* frame = std::get_if<decode::DecodedFramePtr>(&result);
    return frame && *frame;
}

bool is_out_of_memory(const decode::DecodeResult& result) {
    const auto* error = std::get_if<std::shared_ptr<const decode::DecodeError>>(&result);
    return error && *error && (*error)->kind == decode::DecodeError::Kind::OutOfMemory;
}

// Removes the wanted jobs' out-of-memory errors that an eviction came after, so that they
// are decoded again.
void forget_memory_errors_since_freed(FrameCache& cache, std::span<const DecodeJob> wanted) {
    for (const DecodeJob& job : wanted) {
        const auto it = cache.entries.find(job);
        if (it == cache.entries.end() || it->second.evictions == cache.evictions ||
            !is_out_of_memory(it->second.result))
            continue;
        cache.used_bytes -= it->second.cost_bytes;
        cache.entries.erase(it);
    }
}

}  // namespace

uint64_t result_cost(const decode::DecodeResult& result) {
    if (const auto* frame = std::get_if<decode::DecodedFramePtr>(&result); frame && *frame) {
        if (const auto* grey = (*frame)->grey()) return 4 * static_cast<uint64_t>(grey->samples.size()) + kEntryOverhead;
        if (const auto* rgb = (*frame)->rgb()) return static_cast<uint64_t>(rgb->bytes.size()) + kEntryOverhead;
    }
    return kEntryOverhead;
}

size_t receive_decoded(chan::Receiver<DecodeOutcome>& results, FrameCache& cache) {
    size_t arrived = 0;
    DecodeOutcome outcome;
    while (results.try_recv(outcome) == chan::Status::Value) {
        ++arrived;
        ++cache.tick;
        const uint64_t cost = result_cost(outcome.result);
        if (is_frame(outcome.result)) cache.largest_cost = std::max(cache.largest_cost, cost);
        // A frame decoded twice replaces its entry; the stored job stays the key.
        auto [it, inserted] = cache.entries.try_emplace(std::move(outcome.job));
        if (!inserted) cache.used_bytes -= it->second.cost_bytes;
        it->second = FrameCacheEntry{std::move(outcome.result), cost, cache.tick, cache.evictions};
        cache.used_bytes += cost;
    }
    if (arrived > 0 && cache.used_bytes > cache.budget_bytes) evict(cache);
    return arrived;
}

std::vector<size_t> cache_plan(FrameCache& cache, std::span<const DecodeJob> wanted,
                               std::span<const DecodeJob> on_screen) {
    cache.on_screen = std::unordered_set<DecodeJob>(on_screen.begin(), on_screen.end());
    cache.prefetch_rank.clear();
    forget_memory_errors_since_freed(cache, wanted);

    // A frame not yet decoded is guessed at the costliest known frame of the list (the
    // series on screen): a guess too high only prefetches less, one too low would have
    // frames decoded and evicted again.
    uint64_t guess = 0;
    for (const DecodeJob& job : wanted)
        if (auto it = cache.entries.find(job); it != cache.entries.end() && is_frame(it->second.result))
            guess = std::max(guess, it->second.cost_bytes);
    if (guess == 0) guess = cache.largest_cost;
    auto cost_of = [&](const DecodeJob& job) {
        const auto it = cache.entries.find(job);
        return it != cache.entries.end() ? it->second.cost_bytes : guess;
    };

    const uint64_t limit = eviction_target(cache.budget_bytes);
    uint64_t planned = 0;
    for (const DecodeJob& job : cache.on_screen) planned += cost_of(job);

    std::vector<size_t> to_decode;
    std::unordered_set<DecodeJob> seen;
    bool admitting = true;
    for (size_t i = 0; i < wanted.size(); ++i) {
        const DecodeJob& job = wanted[i];
        if (!seen.insert(job).second) continue;
        const bool cached = cache.entries.contains(job);
        if (cache.on_screen.contains(job)) {
            if (!cached) to_decode.push_back(i);
            continue;
        }
        cache.prefetch_rank.emplace(job, cache.prefetch_rank.size());
        // The head of the list that fits is kept; from the first prefetch that does not
        // fit on, nothing more is decoded.
        if (!admitting) continue;
        const uint64_t cost = cost_of(job);
        if (planned + cost > limit) {
            admitting = false;
            continue;
        }
        planned += cost;
        if (!cached) to_decode.push_back(i);
    }
    return to_decode;
}

std::optional<decode::DecodeResult> cache_lookup(FrameCache& cache, const DecodeJob& job) {
    ++cache.tick;
    auto it = cache.entries.find(job);
    if (it == cache.entries.end()) return std::nullopt;
    it->second.last_used = cache.tick;
    return it->second.result;
}

void cache_touch(FrameCache& cache, std::span<const DecodeJob> jobs) {
    ++cache.tick;
    for (const DecodeJob& job : jobs) {
        if (auto it = cache.entries.find(job); it != cache.entries.end()) it->second.last_used = cache.tick;
    }
}

bool cache_contains(const FrameCache& cache, const DecodeJob& job) { return cache.entries.contains(job); }

void cache_clear(FrameCache& cache) {
    cache.entries.clear();
    cache.used_bytes = 0;
    cache.on_screen.clear();
    cache.prefetch_rank.clear();
    cache.largest_cost = 0;
}

}  // namespace loader
