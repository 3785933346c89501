// The frame cache: decode results by job within a byte budget, least recently used out.
#include <algorithm>

#include "decoding/loader.hpp"

namespace loader {

namespace {

constexpr uint64_t kEntryOverhead = 256;

// Removes least recently used entries until at most nine tenths of the budget are used.
// Entries used since the frame's wanted list was touched, and the outcomes of this
// receipt, stay even beyond the budget: evicting them would have the frame requested,
// decoded and evicted again on every update, and never shown.
void evict(FrameCache& cache, uint64_t arrived_after) {
    const uint64_t budget = cache.budget_bytes;
    const uint64_t target = budget / 10 * 9 + budget % 10 * 9 / 10;
    uint64_t keep_from = arrived_after + 1;
    if (cache.wanted_since) keep_from = std::min(keep_from, *cache.wanted_since);

    using Iterator = decltype(cache.entries)::iterator;
    std::vector<std::pair<uint64_t, Iterator>> order;
    order.reserve(cache.entries.size());
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
        if (it->second.last_used < keep_from) order.emplace_back(it->second.last_used, it);
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [stamp, it] : order) {
        if (cache.used_bytes <= target) break;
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
    const uint64_t before = cache.tick;
    size_t arrived = 0;
    DecodeOutcome outcome;
    while (results.try_recv(outcome) == chan::Status::Value) {
        ++arrived;
        ++cache.tick;
        const uint64_t cost = result_cost(outcome.result);
        // A frame decoded twice replaces its entry; the stored job stays the key.
        auto [it, inserted] = cache.entries.try_emplace(std::move(outcome.job));
        if (!inserted) cache.used_bytes -= it->second.cost_bytes;
        it->second = FrameCacheEntry{std::move(outcome.result), cost, cache.tick};
        cache.used_bytes += cost;
    }
    if (arrived > 0 && cache.used_bytes > cache.budget_bytes) evict(cache, before);
    return arrived;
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
    cache.wanted_since = cache.tick;
    for (const DecodeJob& job : jobs) {
        if (auto it = cache.entries.find(job); it != cache.entries.end()) it->second.last_used = cache.tick;
    }
}

bool cache_contains(const FrameCache& cache, const DecodeJob& job) { return cache.entries.contains(job); }

void cache_clear(FrameCache& cache) {
    cache.entries.clear();
    cache.used_bytes = 0;
}

}  // namespace loader
