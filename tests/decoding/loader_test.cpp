/*
 * Exercises the decode loader's pieces. Decode jobs compare by path, frame and flag. The request
 * step fills a DecodeQueue against a FrameCache. The cache costs and evicts entries, and retries
 * out-of-memory errors. A pool of worker threads decodes jobs and sends each outcome over a
 * channel, while keeping recently parsed multi-frame files. Opening files enforces its size
 * limits. The tests without workers drive the queue by hand: they pop jobs as a worker would and
 * pass outcomes through `deliver`, so each receipt, where eviction happens, is under the test's
 * control. The pool tests use a `Gate` or a stub decoder to hold workers at known points.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "common/worker.hpp"
#include "decoding/decode.hpp"
#include "decoding/loader.hpp"
#include "support/fixtures.hpp"
#include "support/waiting.hpp"

namespace {

using decode::DecodeError;
using decode::DecodeResult;
namespace fs = std::filesystem;

// The braces fill the job's id with the file and frame, then the multi-frame flag. Most tests
// leave the flag true; the parsed-file tests show that only flagged jobs keep their file parsed
// between jobs.
DecodeJob job(const SharedPath& file, uint32_t frame, bool multi_frame = true) { return {{file, frame}, multi_frame}; }

// A decoded frame whose cache cost is `cost` bytes (4 per grey sample plus 256); an error
// when the cost is 256.
DecodeResult result_costing(uint64_t cost) {
    // 256 is the fixed part of every result's cost, and an error costs only that, so this stub
    // can't make a frame of zero samples. For 1256 the frame gets (1256 − 256) / 4 = 250 samples.
    // Costs that are not 256 plus a multiple of four come out smaller than asked, because the
    // division truncates.
    if (cost == 256) return std::make_shared<const DecodeError>(DecodeError::invalid("stub"));
    auto frame = std::make_shared<decode::DecodedFrame>();
    frame->pixels = decode::GreyPixels{std::vector<float>((cost - 256) / 4)};
    return frame;
}

// A one-sample frame, costing 4 + 256 = 260 bytes; the stub decoders return their frame number as
// the value, so outcomes can be told apart.
DecodeResult grey_frame(float value) {
    auto frame = std::make_shared<decode::DecodedFrame>();
    frame->pixels = decode::GreyPixels{{value}};
    return frame;
}

// Delivers outcomes to the cache the way the update does: over the channel, then one receipt.
size_t deliver(FrameCache& cache, std::vector<DecodeOutcome> outcomes) {
    // Every outcome is sent before the single `receive_decoded` call, so the cache takes them all
    // in one receipt; the count it returns is the number stored.
    auto [sender, receiver] = chan::channel<DecodeOutcome>();
    for (auto& outcome : outcomes) sender.send(std::move(outcome));
    return loader::receive_decoded(receiver, cache);
}

// The copy is taken under the queue's mutex because workers may be popping jobs at the same time.
std::vector<DecodeJob> queued(DecodeQueue& queue) {
    std::lock_guard lock(queue.mutex);
    return {queue.jobs.begin(), queue.jobs.end()};
}

// Null when the result holds a frame rather than an error.
const DecodeError* error_of(const DecodeResult& result) {
    const auto* error = std::get_if<std::shared_ptr<const DecodeError>>(&result);
    return error ? error->get() : nullptr;
}

// Receives outcomes into the cache until `count` have arrived (fewer when a fault keeps
// them from coming).
size_t receive_until(DecodePool& pool, FrameCache& cache, size_t count) {
    // The count is returned even when the waiting limit is reached first; callers compare it with
    // `count` to detect the shortfall.
    size_t received = 0;
    (void)fixture::wait_until([&] { return received >= count; },
                              [&] { received += loader::receive_decoded(pool.results, cache); });
    return received;
}

// Holds a stub decoder inside its job until the test opens it.
class Gate {
public:
    // The frame is recorded and waiters are woken before blocking, so `wait_entered` sees the job
    // arrive even though the worker then stays inside it, keeping the job in flight.
    void enter(uint32_t frame) {
        std::unique_lock lock(mutex_);
        entered_.push_back(frame);
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    // Waits until `count` jobs have entered; false at the waiting helper's limit.
    bool wait_entered(size_t count) {
        std::unique_lock lock(mutex_);
        // With a predicate, `wait_for` returns the predicate's value, so a timeout with too few
        // entries yields false.
        return changed_.wait_for(lock, fixture::kWaitLimit, [&] { return entered_.size() >= count; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        // The gate never closes again, so every worker already waiting and every later `enter`
        // passes straight through.
        open_ = true;
        changed_.notify_all();
    }
    std::vector<uint32_t> entered() {
        std::lock_guard lock(mutex_);
        return entered_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<uint32_t> entered_;
    bool open_ = false;
};

SharedPath write_dicom(const fixture::TempDir& dir, const std::string& name) {
    const fs::path path = dir / name;
    fixture::DicomBuilder().grey_image(2, 2).pixels(std::vector<uint8_t>(8), true).write(path);
    return make_shared_path(path);
}

//-----------------------------------------------------------------------------
// Jobs
//-----------------------------------------------------------------------------

TEST(loader, jobs_are_equal_by_path_components_frame_and_flag) {
    // Equality is by path components, so a doubled slash or a `./` step names the same job. A job
    // with no file equals none of these. Hashes are compared only for equal pairs, where they must
    // agree.
    const SharedPath a = make_shared_path("/media/cd/IM1");
    struct Case {
        const char* name;
        DecodeJob other;
        bool equal;
    } cases[] = {
        {"same shared path", job(a, 3), true},
        {"same path, other value", job(make_shared_path("/media//cd/./IM1"), 3), true},
        {"other frame", job(a, 4), false},
        {"other flag", job(a, 3, false), false},
        {"other file", job(make_shared_path("/media/cd/IM2"), 3), false},
        {"no file", job(nullptr, 3), false},
    };
    const DecodeJob base = job(a, 3);
    const std::hash<DecodeJob> hash;
    for (const auto& c : cases) {
        // Checked both ways, so the comparison must be symmetric, including against the null-file
        // job.
        EXPECT_EQ(base == c.other, c.equal) << c.name;
        EXPECT_EQ(c.other == base, c.equal) << c.name;
        if (c.equal) {
            EXPECT_EQ(hash(base), hash(c.other)) << c.name;
        }
    }
}

//-----------------------------------------------------------------------------
// Requests (no workers: the queue alone)
//-----------------------------------------------------------------------------

TEST(loader, request_queues_wanted_jobs_that_are_not_cached_in_flight_or_listed_twice) {
    // Start state: frame 0 cached, frame 1 in flight, frame 9 still queued from an earlier
    // request. The wanted list repeats frame 4 under another spelling of the path.
    const SharedPath a = make_shared_path("/d/a");
    DecodeQueue queue;
    FrameCache cache;
    cache.budget_bytes = 1 << 20;
    deliver(cache, {{job(a, 0), grey_frame(1)}});
    queue.in_flight.insert(job(a, 1));
    queue.jobs.push_back(job(a, 9));  // left from the previous frame

    const uint64_t tick = cache.tick;
    const std::vector<DecodeJob> wanted = {job(a, 0), job(a, 4), job(a, 1), job(a, 2),
                                           job(make_shared_path("/d//a"), 4), job(a, 3)};
    // The queue is replaced rather than appended to. Frame 9 goes because it is no longer wanted.
    // Frame 0 is skipped as cached and frame 1 as in flight, and the second frame 4 is skipped as
    // a duplicate, leaving 4, 2, 3 in wanted order.
    loader::request_frames(queue, cache, wanted);
    EXPECT_EQ(queued(queue), (std::vector<DecodeJob>{job(a, 4), job(a, 2), job(a, 3)}));
    // One request advances the tick once and stamps the cached wanted frame with the new tick. The
    // pending count is the three queued plus the one in flight.
    EXPECT_EQ(cache.tick, tick + 1);
    EXPECT_EQ(cache.entries.at(job(a, 0)).last_used, cache.tick);
    EXPECT_EQ(loader::pending_count(queue), 4u);

    // An empty request empties the queue but can't recall the job a worker already holds.
    loader::request_frames(queue, cache, {});
    EXPECT_TRUE(queued(queue).empty());
    EXPECT_EQ(cache.tick, tick + 2);
    EXPECT_EQ(loader::pending_count(queue), 1u);  // the job in flight still counts
}

//-----------------------------------------------------------------------------
// Frame cache
//-----------------------------------------------------------------------------

TEST(loader, cache_costs_four_bytes_per_grey_sample_one_per_rgb_byte_plus_256) {
    // 512 × 512 grey samples at 4 bytes are 1,048,576, plus 256 gives 1,048,832. The RGB bytes are
    // 786,432, plus 256 gives 786,688.
    auto grey = std::make_shared<decode::DecodedFrame>();
    grey->pixels = decode::GreyPixels{std::vector<float>(512 * 512)};
    auto rgb = std::make_shared<decode::DecodedFrame>();
    rgb->pixels = decode::RgbPixels{std::vector<uint8_t>(512 * 512 * 3)};
    const struct {
        const char* name;
        DecodeResult result;
        uint64_t cost;
    } cases[] = {
        {"grey 512 x 512", grey, 1'048'832},
        {"rgb 512 x 512", rgb, 786'688},
        {"error", std::make_shared<const DecodeError>(DecodeError::read("gone")), 256},
    };
    for (const auto& c : cases) EXPECT_EQ(loader::result_cost(c.result), c.cost) << c.name;
}

// The budget is 1,000,000 and nine tenths is 900,000. Eviction starts only above the budget and
// then goes on until used bytes are at most 900,000. Example from "down to nine tenths": 900,000 +
// 350,000 = 1,250,000. Evicting frame 0 leaves 950,000, under the budget but not nine tenths, so
// frame 1 goes too, leaving 650,000. In "unwanted frames go first", 1,200,000 loses unwanted frame
// 0 (1,000,000 remain), then prefetch 2, the last in wanted order, leaving 800,000. Frames on
// screen are never evicted, even above the budget.
TEST(loader, eviction_takes_the_unwanted_least_recently_used_then_the_least_wanted_prefetches_down_to_nine_tenths) {
    // Steps on frames of one file: 'r' a receipt of (frame, cost) pairs, 'l' lookups,
    // 'w' a wanted list whose first frame is on screen and the others are prefetches in
    // this order, 's' a wanted list of frames that are all on screen.
    struct Step {
        // In 'w' and 's' steps the order of the items matters, because it is the order of the
        // wanted list.
        char op;
        std::vector<std::pair<uint32_t, uint64_t>> items;  // cost used by 'r' only
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::set<uint32_t> kept;
    } cases[] = {
        {"exactly the budget is kept", {{'r', {{0, 500'000}, {1, 500'000}}}}, {0, 1}},
        {"one over: the oldest goes",
         {{'r', {{0, 400'000}, {1, 300'000}}}, {'r', {{2, 300'100}}}},
         {1, 2}},
        {"a lookup makes an entry recent",
         {{'r', {{0, 400'000}, {1, 300'000}}}, {'l', {{0, 0}}}, {'r', {{2, 300'100}}}},
         {0, 2}},
        {"under the budget is not enough: down to nine tenths",
         {{'r', {{0, 300'000}, {1, 300'000}, {2, 300'000}}}, {'r', {{3, 350'000}}}},
         {2, 3}},
        {"a frame beyond the budget goes in the update it arrives", {{'r', {{0, 2'000'000}}}}, {}},
        {"a frame on screen beyond the budget stays", {{'s', {{0, 0}}}, {'r', {{0, 2'000'000}}}}, {0}},
        {"a 4 x 4 grid beyond the budget stays while on screen",
         {{'r', {{0, 300'000}, {1, 300'000}, {2, 300'000}}},
          {'s', {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
          {'r', {{3, 300'000}}}},
         {0, 1, 2, 3}},
        {"once no longer on screen, it goes, least recently used first",
         {{'r', {{0, 600'000}, {1, 300'000}}},
          {'s', {{0, 0}, {1, 0}}},
          {'l', {{1, 0}}},
          {'s', {{2, 0}}},
          {'r', {{2, 300'000}}},
          {'r', {{3, 256}}}},
         {1, 2, 3}},
        {"unwanted frames go first, then the least wanted prefetch",
         {{'r', {{0, 200'000}, {1, 200'000}, {2, 200'000}, {3, 200'000}}},
          {'w', {{4, 0}, {3, 0}, {1, 0}, {2, 0}}},
          {'r', {{4, 400'000}}}},
         {1, 3, 4}},
        {"prefetches beyond the budget go even when they just arrived",
         {{'w', {{0, 0}, {1, 0}, {2, 0}}}, {'r', {{0, 500'000}, {1, 300'000}, {2, 300'000}}}},
         {0, 1}},
    };
    const SharedPath file = make_shared_path("/d/mf");
    for (const auto& c : cases) {
        FrameCache cache;
        cache.budget_bytes = 1'000'000;
        for (const Step& step : c.steps) {
            std::vector<DecodeJob> jobs;
            std::vector<DecodeOutcome> outcomes;
            for (const auto& [frame, cost] : step.items) {
                jobs.push_back(job(file, frame));
                // Only receipts build outcomes; for the other ops the pairs' costs are ignored.
                if (step.op == 'r') outcomes.push_back({job(file, frame), result_costing(cost)});
            }
            if (step.op == 'r') deliver(cache, std::move(outcomes));
            // `cache_plan` takes the wanted list and the subset on screen; here only the first job
            // is on screen and the rest are prefetches, ranked by position.
            if (step.op == 'w') loader::cache_plan(cache, jobs, std::span(jobs).first(1));
            if (step.op == 's') loader::cache_plan(cache, jobs, jobs);
            if (step.op == 'l') {
                for (const auto& j : jobs) loader::cache_lookup(cache, j);
            }
        }
        std::set<uint32_t> kept;
        uint64_t sum = 0;
        // The kept frames are checked, and also that `used_bytes` still equals the sum of the
        // remaining entries' costs. That equality is the bookkeeping every eviction and
        // replacement must keep.
        for (const auto& [key, entry] : cache.entries) {
            kept.insert(key.id.frame);
            sum += entry.cost_bytes;
        }
        EXPECT_EQ(kept, c.kept) << c.name;
        EXPECT_EQ(cache.used_bytes, sum) << c.name;
    }
}

// With a budget of 1,000,000 and frames of 100,000, nine tenths holds nine frames. Those are the
// frame on screen and the eight nearest, so at position `at` only frames at to at + 8 are ever
// queued. Moving on by one adds a single new frame, and since cached frames are skipped, frames 0
// to 10 are each decoded exactly once.
TEST(loader, prefetch_is_requested_only_as_far_as_the_budget_goes_and_never_decoded_twice) {
    // One frame on screen and twenty ahead, 100 kB each, a budget of ten frames: the frame
    // on screen and the eight nearest fit in nine tenths of it. Four workers take jobs
    // from the queue between two requests; the view then moves on by one frame, twice.
    const SharedPath file = make_shared_path("/d/stack");
    constexpr uint64_t kCost = 100'000;
    DecodeQueue queue;
    FrameCache cache;
    cache.budget_bytes = 10 * kCost;
    std::map<uint32_t, int> decoded;
    for (uint32_t at = 0; at < 3; ++at) {
        std::vector<DecodeJob> wanted;
        for (uint32_t f = at; f <= at + 20; ++f) wanted.push_back(job(file, f));
        for (int round = 0; round < 12; ++round) {
            // The second argument marks the first wanted frame as on screen; the rest are
            // prefetches in distance order.
            loader::request_frames(queue, cache, wanted, std::span(wanted).first(1));
            std::vector<DecodeOutcome> outcomes;
            // Mimics four workers, each taking the front job and finishing it before the next
            // request; their outcomes arrive as one receipt.
            for (int worker = 0; worker < 4 && !queue.jobs.empty(); ++worker) {
                ++decoded[queue.jobs.front().id.frame];
                outcomes.push_back({queue.jobs.front(), result_costing(kCost)});
                queue.jobs.pop_front();
            }
            deliver(cache, std::move(outcomes));
            // Requesting only what fits means no receipt ever pushes the cache over its budget in
            // this pattern.
            EXPECT_LE(cache.used_bytes, cache.budget_bytes) << "at " << at << ", round " << round;
        }
        for (uint32_t f = at; f <= at + 8; ++f)
            EXPECT_TRUE(loader::cache_contains(cache, job(file, f))) << "the eight nearest are kept, at " << at;
        EXPECT_FALSE(loader::cache_contains(cache, job(file, at + 9))) << "nothing beyond them, at " << at;
        EXPECT_TRUE(queued(queue).empty()) << "nor is it decoded, at " << at;
    }
    for (const auto& [frame, times] : decoded) EXPECT_EQ(times, 1) << "frame " << frame << " decoded again";
    EXPECT_EQ(decoded.size(), 11u) << "frames 0 to 10";
}

TEST(loader, frames_on_screen_beyond_the_budget_are_not_requested_again) {
    // A 4096 x 4096 grey frame costs more than a 64 MiB budget on its own.
    const SharedPath file = make_shared_path("/d/large");
    // 4 × 4096 × 4096 + 256 = 67,109,120 bytes, which is 256 more than the 64 MiB budget of
    // 67,108,864.
    const DecodeJob large = job(file, 0, false);
    const std::vector<DecodeJob> wanted{large};
    DecodeQueue queue;
    FrameCache cache;
    cache.budget_bytes = 64ull << 20;

    loader::request_frames(queue, cache, wanted, wanted);
    ASSERT_EQ(queued(queue), wanted);
    // Emptying the queue stands in for a worker taking the job, whose outcome is then delivered by
    // hand.
    queue.jobs.clear();  // taken by a worker
    deliver(cache, {{large, result_costing(4ull * 4096 * 4096 + 256)}});
    ASSERT_TRUE(loader::cache_lookup(cache, large));

    // The frame is cached and on screen, so it is neither queued again nor evicted, although it
    // alone exceeds the budget.
    loader::request_frames(queue, cache, wanted, wanted);
    EXPECT_TRUE(queued(queue).empty());
    // A receipt of some other frame, here an error costing 256, must not evict the oversized frame
    // while it is still wanted on screen.
    deliver(cache, {{job(file, 7, false), result_costing(256)}});  // a late outcome of another frame
    EXPECT_TRUE(loader::cache_contains(cache, large));

    // Scrolled away: the next receipt frees the budget.
    const std::vector<DecodeJob> next{job(make_shared_path("/d/small"), 0, false)};
    // Once the large frame is no longer wanted, the next receipt's eviction removes it and brings
    // used bytes back within budget.
    loader::request_frames(queue, cache, next, next);
    deliver(cache, {{next[0], result_costing(1024)}});
    EXPECT_FALSE(loader::cache_contains(cache, large));
    EXPECT_LE(cache.used_bytes, cache.budget_bytes);
}

// Running out of memory is no fault of the frame: once an eviction has freed memory, the
// frame is decoded again when next wanted, once for each eviction. Other errors stay.
TEST(loader, an_out_of_memory_error_is_tried_again_once_after_each_eviction) {
    const SharedPath file = make_shared_path("/d/f");
    // Both jobs end as errors, each costing 256. Frame 0's error is out-of-memory, which may be
    // retried; frame 1's is an ordinary invalid-data error that stays.
    const DecodeJob starved = job(file, 0), broken = job(file, 1);
    const std::vector<DecodeJob> wanted{starved, broken};
    const auto out_of_memory = [] {
        return DecodeResult{std::make_shared<const DecodeError>(DecodeError::out_of_memory("decoding the frame"))};
    };
    DecodeQueue queue;
    FrameCache cache;
    cache.budget_bytes = 100'000;
    deliver(cache, {{starved, out_of_memory()}, {broken, result_costing(256)}});

    loader::request_frames(queue, cache, wanted, wanted);
    EXPECT_TRUE(queued(queue).empty()) << "nothing freed yet: both errors stay";
    ASSERT_TRUE(loader::cache_lookup(cache, starved));

    // A frame of another series arrives beyond the budget and is evicted.
    deliver(cache, {{job(file, 9), result_costing(99'600)}});
    ASSERT_FALSE(loader::cache_contains(cache, job(file, 9)));
    // The retry removes the out-of-memory entry from the cache and queues the job; the
    // invalid-data error stays cached and is not requested.
    loader::request_frames(queue, cache, wanted, wanted);
    EXPECT_EQ(queued(queue), std::vector{starved});
    EXPECT_FALSE(loader::cache_contains(cache, starved));
    // Only the invalid-data error of frame 1 remains.
    EXPECT_EQ(cache.used_bytes, 256u);

    // Out of memory again, with no eviction since: it stays.
    queue.jobs.clear();  // taken by a worker
    // The second out-of-memory error comes with no eviction since the retry, so the next request
    // leaves it cached instead of queuing it again.
    deliver(cache, {{starved, out_of_memory()}});
    loader::request_frames(queue, cache, wanted, wanted);
    EXPECT_TRUE(queued(queue).empty());
    EXPECT_TRUE(loader::cache_contains(cache, starved));
}

TEST(loader, a_frame_decoded_twice_replaces_its_entry_and_keeps_the_stored_key) {
    const SharedPath first = make_shared_path("/d/a");
    // An equal job under another spelling of the same path.
    const SharedPath second = make_shared_path("/d/./a");
    FrameCache cache;
    cache.budget_bytes = 1 << 20;
    deliver(cache, {{job(first, 0), result_costing(1256)}});
    deliver(cache, {{job(second, 0), result_costing(2256)}});

    // The second receipt replaces the entry rather than adding one. `used_bytes` counts only the
    // new cost, 2256 and not 1256 + 2256, the key keeps the first path object, and the entry's use
    // stamp is the current tick.
    ASSERT_EQ(cache.entries.size(), 1u);
    EXPECT_EQ(cache.entries.begin()->first.id.file, first);
    EXPECT_EQ(cache.used_bytes, 2256u);
    EXPECT_EQ(cache.entries.begin()->second.last_used, cache.tick);
    EXPECT_EQ(loader::result_cost(*loader::cache_lookup(cache, job(first, 0))), 2256u);
}

TEST(loader, every_cache_use_advances_the_tick_and_clear_keeps_it) {
    const SharedPath a = make_shared_path("/d/a");
    FrameCache cache;
    cache.budget_bytes = 1 << 20;
    // Storing two outcomes takes the tick from 0 to 2. The miss below and the empty touch then
    // take it to 4, so each of them advances the tick even when nothing is found or touched.
    EXPECT_EQ(deliver(cache, {{job(a, 0), result_costing(256)}, {job(a, 1), result_costing(256)}}), 2u);
    EXPECT_EQ(cache.tick, 2u);
    EXPECT_FALSE(loader::cache_lookup(cache, job(a, 5)));
    loader::cache_touch(cache, {});
    EXPECT_EQ(cache.tick, 4u);
    // `cache_contains` is a query only: it leaves the tick where it was.
    EXPECT_TRUE(loader::cache_contains(cache, job(a, 1)));
    EXPECT_EQ(cache.tick, 4u);

    // Clearing drops entries and used bytes but keeps the tick and the budget, so use stamps stay
    // monotonic across a clear.
    loader::cache_clear(cache);
    EXPECT_TRUE(cache.entries.empty());
    EXPECT_EQ(cache.used_bytes, 0u);
    EXPECT_EQ(cache.tick, 4u);
    EXPECT_EQ(cache.budget_bytes, 1u << 20);
}

//-----------------------------------------------------------------------------
// Workers
//-----------------------------------------------------------------------------

TEST(loader, a_job_in_flight_is_not_queued_again_and_survives_a_clear) {
    fixture::TempDir dir;
    const SharedPath a = write_dicom(dir, "a.dcm");
    Gate gate;
    // One worker whose stub decoder blocks at the gate, so frame 0 stays in flight while the queue
    // is rearranged.
    DecodePool pool = loader::start_pool(
        {}, [&](const dicom::File&, uint32_t frame) { gate.enter(frame); return grey_frame(frame); }, 1);
    DecodeQueue& queue = *pool.queue;
    FrameCache cache;
    cache.budget_bytes = 1 << 20;

    loader::request_frames(queue, cache, std::vector{job(a, 0), job(a, 1)});
    ASSERT_TRUE(gate.wait_entered(1));
    // Frame 1 queued plus frame 0 in flight.
    EXPECT_EQ(loader::pending_count(queue), 2u);
    loader::request_frames(queue, cache, std::vector{job(a, 0), job(a, 2), job(a, 1)});
    // Frame 0 is in flight, so it is not queued again; the queue follows the new wanted order.
    EXPECT_EQ(queued(queue), (std::vector{job(a, 2), job(a, 1)}));

    // Clearing drops the queued jobs and the kept parsed files, but the job inside the worker
    // still counts as pending and still completes.
    loader::clear_pending(queue);
    EXPECT_EQ(loader::pending_count(queue), 1u);
    {
        std::lock_guard lock(queue.parsed_mutex);
        EXPECT_TRUE(queue.parsed_files.empty());
    }
    gate.open();
    EXPECT_EQ(receive_until(pool, cache, 1), 1u);
    EXPECT_TRUE(loader::cache_contains(cache, job(a, 0)));
    loader::shutdown_pool(pool);
    // The decoder saw only frame 0: cleared jobs never reach a worker.
    EXPECT_EQ(gate.entered(), std::vector<uint32_t>{0});
    EXPECT_EQ(loader::pending_count(queue), 0u);
}

TEST(loader, stopping_the_pool_lets_each_worker_finish_its_frame_and_drops_the_rest) {
    fixture::TempDir dir;
    const SharedPath a = write_dicom(dir, "a.dcm");
    // Runs once with an explicit shutdown and once by destroying the pool, which must behave the
    // same.
    for (const bool destroy : {false, true}) {
        Gate gate;
        std::optional<DecodePool> pool = loader::start_pool(
            {}, [&](const dicom::File&, uint32_t frame) { gate.enter(frame); return grey_frame(frame); }, 2);
        const std::shared_ptr<DecodeQueue> queue = pool->queue;
        // The receiver is moved out so the outcomes can still be read after `reset` destroys the
        // pool.
        chan::Receiver<DecodeOutcome> results = std::move(pool->results);
        FrameCache cache;
        cache.budget_bytes = 1 << 20;
        loader::request_frames(*queue, cache, std::vector{job(a, 0), job(a, 1), job(a, 2), job(a, 3)});
        ASSERT_TRUE(gate.wait_entered(2));

        // Stopping waits for the workers, and they are held at the gate, so it must run on another
        // thread. `std::get` requires the start to have succeeded.
        worker::Thread closer = std::get<worker::Thread>(worker::start("closer", {}, [&] {
            if (destroy) {
                pool.reset();
            } else {
                loader::shutdown_pool(*pool);
            }
        }));
        // The stop flag is set, and the queue emptied, before the workers are released, so the two
        // queued frames are dropped rather than decoded.
        EXPECT_TRUE(fixture::wait_until([&] {
            std::lock_guard lock(queue->mutex);
            return queue->stop;
        })) << "the pool was not told to stop";
        EXPECT_TRUE(queued(*queue).empty());
        gate.open();
        closer.join();

        // Both frames being decoded were delivered; then every worker had ended.
        size_t delivered = 0;
        DecodeOutcome outcome;
        chan::Status status;
        while ((status = results.try_recv(outcome)) == chan::Status::Value) ++delivered;
        EXPECT_EQ(delivered, 2u) << (destroy ? "destroyed" : "shut down");
        EXPECT_EQ(status, chan::Status::Closed);
        EXPECT_EQ(gate.entered().size(), 2u);
    }
}

TEST(loader, every_failure_becomes_the_jobs_error_and_the_worker_goes_on) {
    fixture::TempDir dir;
    const SharedPath a = write_dicom(dir, "a.dcm");
    fixture::write_text(dir / "notes.txt", "not DICOM");
    const SharedPath text = make_shared_path(dir / "notes.txt");
    const SharedPath missing = make_shared_path(dir / "gone.dcm");
    std::atomic<int> calls = 0;
    // A single worker whose stub decoder fails differently by frame: a standard exception, a
    // thrown non-exception value, a null frame and `bad_alloc`.
    DecodePool pool = loader::start_pool(
        {},
        [&](const dicom::File&, uint32_t frame) -> DecodeResult {
            ++calls;
            if (frame == 1) throw std::runtime_error("codec bug");
            if (frame == 2) throw 42;
            if (frame == 3) return decode::DecodedFramePtr{};
            if (frame == 5) throw std::bad_alloc();
            return grey_frame(frame);
        },
        1);
    struct Case {
        DecodeJob job;
        std::optional<DecodeError> error;  // none: decoded
        bool text_is_prefix = false;
    };
    // A thrown exception of any kind and a null frame all become this same invalid-data error.
    // `bad_alloc` becomes out-of-memory instead, the kind that is retried after an eviction.
    const DecodeError decoder_failure = DecodeError::invalid("decoder failure (corrupt data)");
    const Case cases[] = {
        {job(a, 0), std::nullopt},
        {job(a, 1), decoder_failure},
        {job(a, 2), decoder_failure},
        {job(a, 3), decoder_failure},
        {job(missing, 0, false), DecodeError::read(std::make_error_code(std::errc::no_such_file_or_directory).message())},
        {job(text, 0, false), DecodeError::invalid("cannot parse file: "), true},
        {job(a, 4), std::nullopt},
        {job(a, 5), DecodeError::out_of_memory("decoding the frame")},
    };
    std::vector<DecodeJob> jobs;
    for (const auto& c : cases) jobs.push_back(c.job);
    FrameCache cache;
    cache.budget_bytes = 1 << 20;
    loader::request_frames(*pool.queue, cache, jobs);
    // Every job, failed or not, produces exactly one outcome, and the worker carries on after each
    // failure.
    ASSERT_EQ(receive_until(pool, cache, jobs.size()), jobs.size());

    for (const auto& c : cases) {
        const std::string name = c.job.id.file->filename().string() + " frame " + std::to_string(c.job.id.frame);
        const DecodeResult result = *loader::cache_lookup(cache, c.job);
        const DecodeError* error = error_of(result);
        ASSERT_EQ(error != nullptr, c.error.has_value()) << name;
        if (!error) continue;
        EXPECT_EQ(error->kind, c.error->kind) << name;
        EXPECT_EQ(c.text_is_prefix ? error->text.substr(0, c.error->text.size()) : error->text, c.error->text) << name;
    }
    // Frames 0 to 5 of `a` reach the decoder, six calls; the missing and the text file fail at
    // opening.
    EXPECT_EQ(calls, 6);  // files that do not open never reach the decoder
}

TEST(loader, workers_keep_the_two_most_recently_opened_multi_frame_files) {
    fixture::TempDir dir;
    const SharedPath a = write_dicom(dir, "a"), b = write_dicom(dir, "b"), c = write_dicom(dir, "c"),
                     d = write_dicom(dir, "d");
    struct Seen {
        std::string kept;            // names of the kept files, newest first
        const dicom::File* newest;   // the newest kept file
        const dicom::File* decoded;  // the file handed to the decoder
    };
    std::vector<Seen> seen;
    std::shared_ptr<DecodeQueue> queue;
    DecodePool pool = loader::start_pool(
        {},
        [&](const dicom::File& file, uint32_t frame) {
            std::lock_guard lock(queue->parsed_mutex);
            Seen s{"", queue->parsed_files.front().second.get(), &file};
            for (const auto& [path, kept] : queue->parsed_files) s.kept += path->filename().string();
            seen.push_back(s);
            return grey_frame(frame);
        },
        1);
    // Assigned after the pool starts; the decoder is safe to read it because no job is requested
    // until below.
    queue = pool.queue;
    FrameCache cache;
    cache.budget_bytes = 1 << 20;
    // The expected kept lists trace as follows. After a0 it is "a", and a1 reuses it. b0 gives
    // "ba" and c0 gives "cb", dropping a, as at most two are kept, newest first. a2 reopens a to
    // give "ac". d0 is a single-frame job: it is opened for itself and leaves the list unchanged.
    const std::vector<DecodeJob> jobs = {job(a, 0), job(a, 1), job(b, 0), job(c, 0), job(a, 2), job(d, 0, false)};
    loader::request_frames(*queue, cache, jobs);
    ASSERT_EQ(receive_until(pool, cache, jobs.size()), jobs.size());
    // Joining the workers ensures `seen` is no longer written while it is read.
    loader::shutdown_pool(pool);  // the decoder's records are complete

    ASSERT_EQ(seen.size(), jobs.size());
    const char* kept[] = {"a", "a", "ba", "cb", "ac", "ac"};
    for (size_t i = 0; i < jobs.size(); ++i) EXPECT_EQ(seen[i].kept, kept[i]) << "job " << i;
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(seen[i].decoded, seen[i].newest) << "job " << i;
    EXPECT_EQ(seen[1].decoded, seen[0].decoded);  // the second frame reused the parsed file
    // The single-frame job was decoded from its own parsed file, not from a kept one.
    EXPECT_NE(seen[5].decoded, seen[5].newest);
}

// Reads a parsed file the way a decoder does, attributes and the frame's pixel bytes,
// and answers a one-sample frame holding their checksum.
DecodeResult checksum_decoder(const dicom::File& file, uint32_t frame) {
    const dicom::DataSet& data = *file.dataset;
    // Reads an image-pixel attribute of group 0028 as an integer, 0 when absent or unconvertible.
    const auto number = [&](uint16_t element) -> int64_t {
        const dicom::Element* e = data.find(0x0028, element);
        return e ? data.to_int64(*e).value_or(0) : 0;
    };
    uint64_t sum = 0;
    if (const dicom::Element* pixels = data.find(0x7FE0, 0x0010)) {
        if (pixels->is_encapsulated()) {
            // The fragment index wraps with the modulo, so it stays in range when fragments don't
            // match frames one to one.
            if (!pixels->fragments.empty()) {
                for (uint8_t byte : pixels->fragments[frame % pixels->fragments.size()]) sum = sum * 31 + byte;
            }
        } else {
            // Native frames are equal slices of the pixel bytes, with the frame count taken as at
            // least 1 when Number of Frames is absent or not positive.
            const size_t frames = static_cast<size_t>(std::max<int64_t>(1, number(0x0008)));
            const size_t length = pixels->bytes.size() / frames;
            for (size_t i = frame * length; i < (frame + 1) * length; ++i) sum = sum * 31 + pixels->bytes[i];
        }
    }
    auto decoded = std::make_shared<decode::DecodedFrame>();
    decoded->rows = static_cast<uint32_t>(number(0x0010));
    decoded->columns = static_cast<uint32_t>(number(0x0011));
    // The running sum wraps modulo 2^64. Reduced modulo 1,000,003, it stays below 2^24, so the
    // float holds it exactly and results compare with `EXPECT_EQ`.
    decoded->pixels = decode::GreyPixels{{static_cast<float>(sum % 1'000'003)}};
    return decoded;
}

TEST(loader, concurrent_workers_decode_real_multi_frame_files_while_the_queue_changes) {
    REQUIRE_TESTDATA(data);
    // Expected results, computed on this thread; single-frame files mixed in.
    std::vector<DecodeJob> jobs;
    std::vector<float> expected;
    for (const char* name : {"series/mr_enhanced/philips_IM_0027_fMAP.dcm", "series/mr_enhanced/emri_small.dcm",
                             "series/mr_enhanced/siemens_xa10_6_1.dcm", "series/ct_enhanced/eCT_Supplemental.dcm",
                             "codecs/rle/emri_small_RLE.dcm", "studies/nm_pt/NM-MONO2-16-13x-heart",
                             "studies/us/US-PAL-8-10x-echo", "series/ct_philips_s2010/I10",
                             "series/ct_philips_s2010/I20", "grayscale/bitdepth/liver.dcm"}) {
        const SharedPath path = make_shared_path(data / name);
        const loader::OpenResult opened = loader::open_dicom_file(*path);
        const auto* file = std::get_if<dicom::FilePtr>(&opened);
        ASSERT_TRUE(file) << name << ": " << std::get<DecodeError>(opened).text;
        const dicom::Element* frames = (*file)->dataset->find(0x0028, 0x0008);
        // Files without Number of Frames count as one frame, and only files of more than one frame
        // get the multi-frame flag.
        const int64_t count = frames ? (*file)->dataset->to_int64(*frames).value_or(1) : 1;
        for (int64_t f = 0; f < count; ++f) {
            jobs.push_back(job(path, static_cast<uint32_t>(f), count > 1));
            const DecodeResult result = checksum_decoder(**file, static_cast<uint32_t>(f));
            expected.push_back(std::get<decode::DecodedFramePtr>(result)->grey()->samples[0]);
        }
    }
    ASSERT_GT(jobs.size(), 100u);

    std::mutex names_mutex;
    std::set<std::string> names;
    std::atomic<size_t> repaints = 0;
    // The first callback counts repaint requests and the decoder records each worker thread's
    // name. Four workers run the same checksum as the expected values.
    DecodePool pool = loader::start_pool(
        [&] { ++repaints; },
        [&](const dicom::File& file, uint32_t frame) {
            char name[16] = {};
            // The buffer of 16 is the Linux limit for thread names, including the terminating
            // null.
            pthread_getname_np(pthread_self(), name, sizeof name);
            {
                std::lock_guard lock(names_mutex);
                names.insert(name);
            }
            return checksum_decoder(file, frame);
        },
        4);
    FrameCache cache;
    // Each result costs 260 bytes, so a 1 GiB budget evicts nothing and every job must end up
    // cached.
    cache.budget_bytes = 1ull << 30;

    // The GUI thread's pattern: a moving window of wanted frames every frame, outcomes
    // drained without blocking, now and then a clear as a new scan would do.
    size_t received = 0;
    const auto deadline = std::chrono::steady_clock::now() + fixture::kWaitLimit;
    for (size_t update = 0; cache.entries.size() < jobs.size(); ++update) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << cache.entries.size() << " of " << jobs.size();
        // The window of 24 wanted jobs moves on by 5 each update and wraps round the list. Every
        // seventh update, when update % 7 is 6, clears the queue, so cleared jobs must be
        // requested again by later windows.
        const size_t start = update * 5 % jobs.size();
        std::vector<DecodeJob> wanted;
        for (size_t i = 0; i < 24; ++i) wanted.push_back(jobs[(start + i) % jobs.size()]);
        loader::request_frames(*pool.queue, cache, wanted);
        received += loader::receive_decoded(pool.results, cache);
        if (update % 7 == 6) loader::clear_pending(*pool.queue);
        std::this_thread::yield();
    }
    loader::shutdown_pool(pool);
    // Collects outcomes sent after the last drain, so that `received` covers every outcome the
    // workers sent.
    received += loader::receive_decoded(pool.results, cache);

    for (size_t i = 0; i < jobs.size(); ++i) {
        const auto result = loader::cache_lookup(cache, jobs[i]);
        ASSERT_TRUE(result);
        const auto* frame = std::get_if<decode::DecodedFramePtr>(&*result);
        ASSERT_TRUE(frame) << jobs[i].id.file->string() << " frame " << jobs[i].id.frame;
        EXPECT_EQ((*frame)->grey()->samples[0], expected[i]) << jobs[i].id.file->string() << " frame " << jobs[i].id.frame;
    }
    // The repaint callback runs once per outcome sent, so after shutdown and a final drain the two
    // counts match.
    EXPECT_EQ(repaints, received);  // one repaint per outcome sent
    // With four workers the names are "decode-" plus one digit, eight characters.
    for (const auto& name : names) EXPECT_TRUE(name.size() == 8 && name.starts_with("decode-")) << name;
    EXPECT_FALSE(names.empty());
}

//-----------------------------------------------------------------------------
// Opening files
//-----------------------------------------------------------------------------

TEST(loader, open_dicom_file_reports_why_a_file_cannot_be_opened) {
    fixture::TempDir dir;
    fixture::write_text(dir / "notes.txt", "not a DICOM file\n");
    const SharedPath good = write_dicom(dir, "good.dcm");
    // The copy is extended with `resize_file`, so these files report the size without taking the
    // space.
    const auto sparse = [&](const char* name, uint64_t size) {
        fs::copy_file(*good, dir / name);
        fs::resize_file(dir / name, size);
        return dir / name;
    };
    struct Case {
        const char* name;
        fs::path path;
        std::optional<DecodeError> error;  // none: parsed
        bool text_is_prefix = false;
    } cases[] = {
        {"missing", dir / "absent.dcm", DecodeError::read(std::make_error_code(std::errc::no_such_file_or_directory).message())},
        {"not DICOM", dir / "notes.txt", DecodeError::invalid("cannot parse file: "), true},
        {"5 GiB", sparse("big.dcm", 5'368'709'120), DecodeError::not_supported("file is too large for this build (5120 MB)")},
        {"one byte above 4 GiB", sparse("over.dcm", 4'294'967'297), DecodeError::not_supported("file is too large for this build (4096 MB)")},
        {"DICOM", *good, std::nullopt},
    };
    for (const auto& c : cases) {
        const loader::OpenResult opened = loader::open_dicom_file(c.path);
        const auto* error = std::get_if<DecodeError>(&opened);
        if (!c.error) {
            EXPECT_FALSE(error) << c.name << ": " << (error ? error->text : "");
            continue;
        }
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->kind, c.error->kind) << c.name;
        if (c.text_is_prefix) {
            // `rfind` at position 0 checks a prefix. The text must also go on past it, carrying
            // the reader's own explanation.
            EXPECT_EQ(error->text.rfind(c.error->text, 0), 0u) << c.name << ": " << error->text;
            EXPECT_GT(error->text.size(), c.error->text.size()) << c.name << ": the reader's text is missing";
        } else {
            EXPECT_EQ(error->text, c.error->text) << c.name;
        }
    }
}

TEST(loader, open_dicom_file_parses_a_file_of_exactly_4_gib) {
    // A small file, then a private OB element whose declared length runs past the end of
    // the sparse 4 GiB: the parser gets the file and rejects it at once.
    fixture::TempDir dir;
    const SharedPath file = write_dicom(dir, "exact.dcm");
    {
        // Appended after a valid data set, so the parser reaches this element only after
        // everything before it has parsed.
        std::ofstream out(*file, std::ios::binary | std::ios::app);
        const char header[] = {'\x09', '\x00', '\x10', '\x10', 'O', 'B', 0, 0, '\xF0', '\xFF', '\xFF', '\xFF'};
        out.write(header, sizeof header);
    }
    // Exactly `kMaxFileBytes` is accepted for parsing, so the limit is inclusive. The result is a
    // parse error, not the not-supported error of a file too large.
    fs::resize_file(*file, loader::kMaxFileBytes);
    const loader::OpenResult opened = loader::open_dicom_file(*file);
    const auto* error = std::get_if<DecodeError>(&opened);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, DecodeError::Kind::InvalidImageData) << error->text;
}

// An 8-bit frame of 46341 × 46341 pixels is beyond the size limit: its 2 GiB of native Pixel
// Data (a sparse file here) were read whole before the decoder refused the frame by its
// size. They are no longer read at all.
TEST(loader, a_native_frame_beyond_the_size_limit_is_refused_without_reading_its_bytes) {
    fixture::TempDir dir;
    const fs::path path = dir / "huge.dcm";
    fixture::DicomBuilder()
        .grey_image(46341, 46341)
        .set_u16(0x0028, 0x0100, {8})
        .set_u16(0x0028, 0x0101, {8})
        .set_u16(0x0028, 0x0102, {7})
        .write(path);
    // 46341 × 46341 = 2,147,488,281 bytes, just over 2^31; one more makes the value length even.
    // It still fits the 32-bit length field written below.
    const uint64_t length = uint64_t{46341} * 46341 + 1;  // even
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        const char header[] = {'\xE0', '\x7F', '\x10', '\x00', 'O', 'B', 0, 0};
        out.write(header, sizeof header);
        // The length goes out low byte first, in four bytes.
        for (int i = 0; i < 4; ++i) out.put(static_cast<char>(length >> (8 * i)));
    }
    // Extending the file makes the pixel bytes a sparse run of zeros, so the test needs little
    // disk space.
    fs::resize_file(path, fs::file_size(path) + length);
    const auto peak_kib = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        // The peak resident size, in KiB on Linux; it only grows, so a difference measures new
        // peak use.
        return usage.ru_maxrss;
    };
    const long before = peak_kib();
    const loader::OpenResult opened = loader::open_dicom_file(path);
    ASSERT_TRUE(std::holds_alternative<dicom::FilePtr>(opened)) << std::get<DecodeError>(opened).text;
    const DecodeResult result = decode::decode_frame(std::get<dicom::FilePtr>(opened), 0);
    // The decoder must refuse by size before reading the 2 GiB of pixel bytes; the allowance is 64
    // MiB of extra peak.
    EXPECT_LT(peak_kib() - before, 64 * 1024) << "KiB more at the peak";
    const DecodeError* error = error_of(result);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, DecodeError::not_supported("image of 46341×46341 pixels exceeds the size limit"));
}

// The pool cannot work without its workers: a worker the system refuses ends the program,
// with the reason.
TEST(loader, a_decode_worker_that_cannot_start_ends_the_program) {
    // The threadsafe style runs the child as a fresh process, needed when the test process may
    // already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            const worker::RefuseStarts refuse("decode-1");
            const DecodePool pool = loader::start_pool({}, [](const dicom::File&, uint32_t) { return DecodeResult(); }, 2);
        },
        "spawn decode worker: Resource temporarily unavailable");
}

}  // namespace

TEST(loader, the_default_pool_decodes_with_the_programs_frame_decoder) {
    fixture::TempDir dir;
    fixture::DicomBuilder b;
    // A 1 × 2 image whose 16-bit little-endian samples are 7 and 9.
    b.grey_image(1, 2).pixels({7, 0, 9, 0}, true);
    b.write(dir / "a.dcm");
    const SharedPath a = make_shared_path(dir / "a.dcm");
    // With no decoder given, the pool uses the program's own frame decoder, so this checks real
    // decoding through the pool.
    DecodePool pool = loader::start_pool({});
    FrameCache cache;
    cache.budget_bytes = 1 << 20;
    const std::vector<DecodeJob> jobs{job(a, 0, false)};
    loader::request_frames(*pool.queue, cache, jobs);
    ASSERT_EQ(receive_until(pool, cache, 1), 1u);
    const DecodeResult result = *loader::cache_lookup(cache, jobs[0]);
    ASSERT_EQ(error_of(result), nullptr);
    const auto& frame = *std::get<decode::DecodedFramePtr>(result);
    EXPECT_EQ(frame.grey()->samples, (std::vector<float>{7, 9}));
}
