// Frame loading: the decode workers that turn frame requests into decoded frames away
// from the GUI thread, and the frame cache that keeps their results within a byte budget.
//
// Index
//   [SECTION] Jobs and outcomes
//   [SECTION] Decode pool
//   [SECTION] Frame cache
//
// Threads: the GUI thread owns the pool and the cache. It replaces the queue every drawn
// frame (request_frames), drains the outcomes into the cache (receive_decoded) and looks
// frames up; the workers only touch the DecodeQueue and send outcomes over the channel.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "catalogue/scan.hpp"
#include "common/chan.hpp"
#include "common/paths.hpp"
#include "common/worker.hpp"
#include "decoding/frame.hpp"
#include "decoding/frame_id.hpp"
#include "dicom/dataset.hpp"
#include "dicom/reader.hpp"

//-----------------------------------------------------------------------------
// [SECTION] Jobs and outcomes
//-----------------------------------------------------------------------------

// One frame request, and the key of the frame cache.
struct DecodeJob {
    FrameId id;
    bool multi_frame = false;  // the instance has two or more frames: keep the parsed file

    bool operator==(const DecodeJob&) const = default;
};

template <>
struct std::hash<DecodeJob> {
    size_t operator()(const DecodeJob& job) const noexcept { return std::hash<FrameId>{}(job.id); }
};

// What a worker sends back: the job and its shared result.
struct DecodeOutcome {
    DecodeJob job;
    decode::DecodeResult result;
};

//-----------------------------------------------------------------------------
// [SECTION] Decode pool
//-----------------------------------------------------------------------------

// Decodes one frame of a parsed file. Called on worker threads, several at once on the
// same file: it may only read the file.
using DecodeFunction = std::function<decode::DecodeResult(const dicom::File& file, uint32_t frame)>;

// The state the GUI thread shares with the workers. The two locks are never held together.
struct DecodeQueue {
    std::mutex mutex;                        // guards jobs, in_flight and stop
    std::deque<DecodeJob> jobs;              // waiting, in priority order
    std::unordered_set<DecodeJob> in_flight; // taken by a worker, outcome not yet sent
    bool stop = false;
    std::condition_variable work_available;  // used with mutex

    std::mutex parsed_mutex;  // guards parsed_files
    // The most recently opened multi-frame files, newest first, at most 2.
    std::deque<std::pair<SharedPath, dicom::FilePtr>> parsed_files;
};

struct FrameCache;

// The decode workers. Destroying the pool stops and joins them.
class DecodePool {
public:
    DecodePool() = default;
    DecodePool(DecodePool&&) noexcept = default;
    DecodePool& operator=(DecodePool&& other) noexcept;
    ~DecodePool();

    chan::Receiver<DecodeOutcome> results;
    std::vector<worker::Thread> workers;  // in start order
    std::shared_ptr<DecodeQueue> queue;
};

namespace loader {

// Worker count: the logical processors, clamped to 2 … 4; 2 when unknown.
unsigned default_worker_count();

// Starts the workers "decode-0" … with the given decoder (0 workers: the default count).
// Ends the program with "spawn decode worker: {reason}" when a thread cannot be started.
DecodePool start_pool(RepaintNotifier repaint, DecodeFunction decoder, unsigned workers = 0);
// The same with the program's frame decoder (decode::decode_frame) and the default count.
DecodePool start_pool(RepaintNotifier repaint);

// The body of one worker thread: takes jobs until stopped or until nobody receives the
// outcomes any more. Never throws.
void decode_worker(const chan::Sender<DecodeOutcome>& sender, const std::shared_ptr<DecodeQueue>& queue,
                   const RepaintNotifier& repaint, const DecodeFunction& decoder);

// Replaces the queue with the wanted jobs (priority order) that are neither cached nor in
// flight, and stamps the cached ones as used by this frame. `on_screen` names the wanted
// jobs that are on screen now: they are always requested and stay in the cache whatever
// the budget. The other wanted jobs are prefetches: only those that fit in the budget
// beside the frames on screen, in list order, are requested (cache_plan), so that a
// prefetched frame is never evicted before it is shown and then decoded again.
void request_frames(DecodeQueue& queue, FrameCache& cache, std::span<const DecodeJob> wanted,
                    std::span<const DecodeJob> on_screen = {});

// Drops the queued jobs and the kept parsed files; jobs in flight still deliver.
void clear_pending(DecodeQueue& queue);

// Queued plus in-flight jobs.
uint64_t pending_count(DecodeQueue& queue);

// Sets the stop flag, drops the queue, wakes and joins every worker in start order. A
// worker finishes the frame it is decoding first. Safe to call twice.
void shutdown_pool(DecodePool& pool);

// A parsed file or why not.
using OpenResult = std::variant<dicom::FilePtr, decode::DecodeError>;

// Files above this size are refused before parsing.
inline constexpr uint64_t kMaxFileBytes = 4'294'967'296;

// Reads and parses a whole Part 10 file, Pixel Data included. Never throws.
OpenResult open_dicom_file(const std::filesystem::path& path);
// The same, leaving one top-level value in the file for `use` to read in pieces
// (dicom::open_file_streaming).
OpenResult open_dicom_file_streaming(const std::filesystem::path& path, dicom::Tag tag,
                                     const dicom::StreamedValueUse& use);

}  // namespace loader

//-----------------------------------------------------------------------------
// [SECTION] Frame cache
//-----------------------------------------------------------------------------

struct FrameCacheEntry {
    decode::DecodeResult result;
    uint64_t cost_bytes = 0;
    uint64_t last_used = 0;  // tick of the last receipt, lookup or touch
    uint64_t evictions = 0;  // the cache's count of evictions when the result arrived
};

// Decoded frames and decode errors by job, within a byte budget. GUI thread only.
//
// What the viewports want decides what stays: the frames on screen stay whatever they
// cost (the budget is exceeded only by them); the prefetched frames come next, in the
// order of the wanted list, as far as the budget goes; everything else leaves first,
// least recently used first.
//
// An error stays as long as its entry, so a frame that fails is not decoded again; but
// running out of memory is no fault of the frame and seldom lasts: once an eviction has
// freed memory since that error arrived, the frame is decoded again when next wanted
// (once for each eviction).
struct FrameCache {
    std::unordered_map<DecodeJob, FrameCacheEntry> entries;
    uint64_t used_bytes = 0;    // sum of the entries' costs
    uint64_t budget_bytes = 0;  // set at start-up
    uint64_t tick = 0;          // use counter, never reset
    // The latest wanted list (cache_plan): the jobs on screen, and the rank of each
    // prefetched job (0 the most wanted).
    std::unordered_set<DecodeJob> on_screen;
    std::unordered_map<DecodeJob, size_t> prefetch_rank;
    // The largest cost of a frame received since the last clear: what a frame not yet
    // decoded is assumed to cost before any frame of the wanted list is known.
    uint64_t largest_cost = 0;
    // Evictions that removed something, never reset.
    uint64_t evictions = 0;
};

namespace loader {

// Bytes counted for a result: 4 per grey sample or 1 per RGB byte, plus 256; an error 256.
uint64_t result_cost(const decode::DecodeResult& result);

// Drains the outcome channel without blocking into the cache, then, when the budget is
// exceeded, evicts down to nine tenths of it: first the entries the latest wanted list
// does not hold (least recently used first), then its prefetched ones (least wanted
// first); never the frames on screen. Returns the number of outcomes received.
size_t receive_decoded(chan::Receiver<DecodeOutcome>& results, FrameCache& cache);

// Records a wanted list (most wanted first; `on_screen` the jobs of it that are on
// screen) and returns the positions in `wanted` of the jobs to decode: the missing jobs
// on screen, and the missing prefetches of the longest head of the list that fits in
// nine tenths of the budget together with the frames on screen. An out-of-memory error
// that an eviction came after counts as missing: its entry is removed. A job not yet decoded is
// assumed to cost as much as the costliest cached frame of the list (else the largest
// received so far). Duplicates are listed once.
std::vector<size_t> cache_plan(FrameCache& cache, std::span<const DecodeJob> wanted,
                               std::span<const DecodeJob> on_screen);

// The cached result with a use stamp; none when absent (the tick advances either way).
std::optional<decode::DecodeResult> cache_lookup(FrameCache& cache, const DecodeJob& job);

// One use stamp for every listed job present.
void cache_touch(FrameCache& cache, std::span<const DecodeJob> jobs);

bool cache_contains(const FrameCache& cache, const DecodeJob& job);

// Removes every entry and forgets the wanted list; the tick and the budget stay.
void cache_clear(FrameCache& cache);

}  // namespace loader
