// The decode pool: jobs, workers, the kept parsed files, and opening a file for decoding.
#include "decoding/loader.hpp"

#include "decoding/decode.hpp"
#include "decoding/decode_texts.hpp"

#include <algorithm>
#include <new>

#include <fmt/format.h>

#include "dicom/dicom_texts.hpp"
#include "dicom/reader.hpp"

DecodePool& DecodePool::operator=(DecodePool&& other) noexcept {
    if (this != &other) {
        loader::shutdown_pool(*this);
        results = std::move(other.results);
        workers = std::move(other.workers);
        queue = std::move(other.queue);
    }
    return *this;
}

DecodePool::~DecodePool() { loader::shutdown_pool(*this); }

namespace loader {

namespace {

using decode::DecodeError;

constexpr size_t kKeptParsedFiles = 2;

decode::DecodeResult error_result(DecodeError error) {
    return std::make_shared<const DecodeError>(std::move(error));
}

// Built before any worker runs, so reporting a throwing decoder needs no memory.
const decode::DecodeResult kDecoderFailure =
    error_result(DecodeError::invalid(decode::text_of(decode::Text::DecoderFailure)));
const decode::DecodeResult kOutOfMemory =
    error_result(DecodeError::out_of_memory(decode::text_of(decode::Text::DecodingTheFrame)));

bool is_null(const decode::DecodeResult& result) {
    return std::visit([](const auto& ptr) { return ptr == nullptr; }, result);
}

bool same_path(const SharedPath& a, const SharedPath& b) {
    if (a == b) return true;
    return a && b && paths::equal(*a, *b);
}

// Waits for a job and marks it in flight; none once the pool is stopping.
std::optional<DecodeJob> take_job(DecodeQueue& queue) {
    std::unique_lock lock(queue.mutex);
    queue.work_available.wait(lock, [&] { return queue.stop || !queue.jobs.empty(); });
    if (queue.stop) return std::nullopt;
    DecodeJob job = std::move(queue.jobs.front());
    queue.jobs.pop_front();
    queue.in_flight.insert(job);
    return job;
}

void finish_job(DecodeQueue& queue, const DecodeJob& job) {
    std::lock_guard lock(queue.mutex);
    queue.in_flight.erase(job);
}

// The parsed file of a job. Multi-frame files are kept (newest first, two at most) so
// their further frames skip the parse; files are opened holding no lock, so two workers
// may open the same file at once and both keep it.
OpenResult parsed_file(DecodeQueue& queue, const DecodeJob& job) {
    const std::filesystem::path path = job.id.file ? *job.id.file : std::filesystem::path();
    if (!job.multi_frame) return open_dicom_file(path);
    {
        std::lock_guard lock(queue.parsed_mutex);
        for (const auto& [kept_path, file] : queue.parsed_files) {
            if (same_path(kept_path, job.id.file)) return file;
        }
    }
    OpenResult opened = open_dicom_file(path);
    if (const auto* file = std::get_if<dicom::FilePtr>(&opened)) {
        std::deque<std::pair<SharedPath, dicom::FilePtr>> dropped;  // released after the lock
        std::lock_guard lock(queue.parsed_mutex);
        queue.parsed_files.emplace_front(job.id.file, *file);
        while (queue.parsed_files.size() > kKeptParsedFiles) {
            dropped.push_back(std::move(queue.parsed_files.back()));
            queue.parsed_files.pop_back();
        }
    }
    return opened;
}

// Opens and decodes one job holding no lock. Every failure, a throwing decoder included,
// becomes the job's error.
decode::DecodeResult run_job(DecodeQueue& queue, const DecodeJob& job, const DecodeFunction& decoder) noexcept {
    try {
        OpenResult opened = parsed_file(queue, job);
        if (auto* error = std::get_if<DecodeError>(&opened)) return error_result(std::move(*error));
        const dicom::FilePtr file = std::get<dicom::FilePtr>(std::move(opened));
        decode::DecodeResult result = decoder(*file, job.id.frame);
        return is_null(result) ? kDecoderFailure : result;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    } catch (...) {
        return kDecoderFailure;
    }
}

}  // namespace

unsigned default_worker_count() {
    const unsigned processors = worker::processors();
    if (processors == 0) return 2;
    return std::clamp(processors, 2u, 4u);
}

DecodePool start_pool(RepaintNotifier repaint) {
    return start_pool(std::move(repaint),
                      [](const dicom::File& file, uint32_t frame) { return decode::decode_frame(file, frame); });
}

DecodePool start_pool(RepaintNotifier repaint, DecodeFunction decoder, unsigned workers) {
    if (workers == 0) workers = default_worker_count();
    DecodePool pool;
    pool.queue = std::make_shared<DecodeQueue>();
    // Not a structured binding: clang before 16 cannot capture one in a lambda.
    auto channel = chan::channel<DecodeOutcome>();
    chan::Sender<DecodeOutcome> sender = std::move(channel.first);
    pool.results = std::move(channel.second);
    pool.workers.reserve(workers);
    // Without its workers the pool could never decode a frame: a refused start ends the
    // program.
    const worker::IfRefused spawn_decode_worker = worker::IfRefused::end_program("spawn decode worker");
    for (unsigned i = 0; i < workers; ++i) {
        worker::Started started = worker::start(
            fmt::format("decode-{}", i), {},
            [sender, queue = pool.queue, repaint, decoder] { decode_worker(sender, queue, repaint, decoder); }, {},
            spawn_decode_worker);
        pool.workers.push_back(std::move(std::get<worker::Thread>(started)));
    }
    // The workers hold the only senders now: the channel closes when the last one ends.
    sender.reset();
    return pool;
}

void decode_worker(const chan::Sender<DecodeOutcome>& sender, const std::shared_ptr<DecodeQueue>& queue,
                   const RepaintNotifier& repaint, const DecodeFunction& decoder) {
    try {
        for (;;) {
            std::optional<DecodeJob> job = take_job(*queue);
            if (!job) return;
            decode::DecodeResult result = run_job(*queue, *job, decoder);
            finish_job(*queue, *job);
            if (!sender.send(DecodeOutcome{std::move(*job), std::move(result)})) return;
            if (repaint) {
                try {
                    repaint();
                } catch (...) {
                }
            }
        }
    } catch (...) {
        // Only the queue's bookkeeping can get here (memory exhausted): this worker ends,
        // the others go on.
    }
}

void request_frames(DecodeQueue& queue, FrameCache& cache, std::span<const DecodeJob> wanted,
                    std::span<const DecodeJob> on_screen) {
    cache_touch(cache, wanted);
    // The cache belongs to this thread: the plan (missing, not duplicated, within the
    // budget) is made before taking the lock that the workers wait on.
    const std::vector<size_t> missing = cache_plan(cache, wanted, on_screen);

    std::deque<DecodeJob> dropped;  // released after the lock
    std::lock_guard lock(queue.mutex);
    dropped.swap(queue.jobs);
    for (const size_t i : missing) {
        if (!queue.in_flight.contains(wanted[i])) queue.jobs.push_back(wanted[i]);
    }
    if (!queue.jobs.empty()) queue.work_available.notify_all();
}

void clear_pending(DecodeQueue& queue) {
    std::deque<DecodeJob> dropped_jobs;
    std::deque<std::pair<SharedPath, dicom::FilePtr>> dropped_files;
    {
        std::lock_guard lock(queue.mutex);
        dropped_jobs.swap(queue.jobs);
    }
    {
        std::lock_guard lock(queue.parsed_mutex);
        dropped_files.swap(queue.parsed_files);
    }
}

uint64_t pending_count(DecodeQueue& queue) {
    std::lock_guard lock(queue.mutex);
    return queue.jobs.size() + queue.in_flight.size();
}

void shutdown_pool(DecodePool& pool) {
    if (pool.queue) {
        std::deque<DecodeJob> dropped;
        {
            std::lock_guard lock(pool.queue->mutex);
            pool.queue->stop = true;
            dropped.swap(pool.queue->jobs);
        }
        pool.queue->work_available.notify_all();
    }
    for (worker::Thread& worker : pool.workers) worker.join();
    pool.workers.clear();
}

namespace {

// A read of a whole file through `read`, with the size limit and the texts of the decode workers.
template <typename Read>
OpenResult open_whole(const std::filesystem::path& path, const Read& read) {
    try {
        std::error_code ec;
        const uintmax_t size = std::filesystem::file_size(path, ec);
        if (ec) return DecodeError::read(ec.message());
        if (size > kMaxFileBytes) {
            return DecodeError::not_supported(
                fmt::format(decode::text_of(decode::Text::FileTooLarge), size / 1'048'576));
        }
        dicom::OpenResult opened = read();
        if (opened.file) return std::move(opened.file);
        if (opened.out_of_memory) return DecodeError::out_of_memory(decode::text_of(decode::Text::ReadingTheFile));
        if (opened.parser_failure) return DecodeError::invalid(dicom::text_of(dicom::Text::ParserFailure));
        return DecodeError::invalid(fmt::format(decode::text_of(decode::Text::CannotParse), opened.error));
    } catch (const std::bad_alloc&) {
        return DecodeError::out_of_memory(decode::text_of(decode::Text::ReadingTheFile));
    } catch (...) {
        return DecodeError::invalid(dicom::text_of(dicom::Text::ParserFailure));
    }
}

}  // namespace

OpenResult open_dicom_file(const std::filesystem::path& path) {
    return open_whole(path, [&] { return dicom::open_file(path, dicom::ReadMode::Whole); });
}

OpenResult open_dicom_file_streaming(const std::filesystem::path& path, dicom::Tag tag,
                                     const dicom::StreamedValueUse& use) {
    return open_whole(path, [&] { return dicom::open_file_streaming(path, tag, use); });
}

}  // namespace loader
