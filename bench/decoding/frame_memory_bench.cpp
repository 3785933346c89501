// Decoded frames and their memory: whole decode sessions as the viewer runs them (four
// workers decoding, the frame cache taking every outcome and evicting beyond its budget),
// with frame buffers from the reusing pool beside the same session with plain heap
// buffers, the way frames were kept before.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "common/big_buffer.hpp"
#include "common/worker.hpp"
#include "decoding/decode.hpp"
#include "decoding/loader.hpp"
#include "paired.hpp"
#include "support/memory_dicom.hpp"

namespace {

using dicom::Vr;

// A 512 × 512 CT object of `frames` frames whose samples vary.
dicom::FilePtr ct_object(uint32_t frames, uint32_t seed) {
    std::vector<uint16_t> pixels(size_t{512} * 512 * frames);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint16_t(((i + seed) * 2654435761u) >> 20);
    fixture::MemoryDataSet ds;
    ds.grey_image(512, 512)
        .us(0x0028, 0x0101, {12})
        .us(0x0028, 0x0102, {11})
        .text(0x0008, 0x0060, Vr::CS, "CT")
        .text(0x0028, 0x0008, Vr::IS, std::to_string(frames))
        .text(0x0028, 0x1052, Vr::DS, "-1024")
        .text(0x0028, 0x1053, Vr::DS, "1")
        .text(0x0028, 0x0030, Vr::DS, "0.7\\0.7")
        .words(0x7FE0, 0x0010, std::move(pixels));
    return ds.file();
}

struct Request {
    const dicom::File* file;
    DecodeJob job;
};

// Decodes the requests on four workers, in order of taking, while the caller's thread
// puts every outcome into a frame cache of the given budget, as the per-frame update does.
void session(const std::vector<Request>& requests, uint64_t budget) {
    auto [tx, rx] = chan::channel<DecodeOutcome>();
    std::atomic<size_t> next{0};
    std::vector<worker::Thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.push_back(std::get<worker::Thread>(worker::start("decode", {}, [&, tx = tx]() mutable {
            for (size_t i; (i = next.fetch_add(1)) < requests.size();)
                tx.send({requests[i].job, decode::decode_frame(*requests[i].file, requests[i].job.id.frame)});
        })));
    tx = {};
    FrameCache cache;
    cache.budget_bytes = budget;
    size_t received = 0;
    while (received < requests.size()) {
        received += loader::receive_decoded(rx, cache);
        if (received < requests.size()) std::this_thread::yield();
    }
    for (auto& w : workers) w.join();
}

// `cold`: the pool starts each session empty, as at the start of the program.
void run_paired(benchmark::State& state, const std::vector<Request>& requests, uint64_t budget, bool cold = false) {
    bench::Paired paired;
    for (auto _ : state) {
        paired.run(
            state,
            [&] {
                big_buffer::set_pooling(false);
                session(requests, budget);
                big_buffer::set_pooling(true);
            },
            [&] {
                if (cold) big_buffer::trim();
                session(requests, budget);
            });
    }
    state.counters["frames"] = double(requests.size());
    paired.report(state);
}

// Scrolling through a CT series of 300 slices with a 256 MiB cache.
void BM_decode_ct_series_frames(benchmark::State& state) {
    static const dicom::FilePtr series = ct_object(300, 1);
    static const SharedPath path = make_shared_path("ct-series");
    std::vector<Request> requests;
    for (uint32_t j = 0; j < 300; ++j) requests.push_back({series.get(), {{path, j}, true}});
    run_paired(state, requests, uint64_t{256} << 20);
}
BENCHMARK(BM_decode_ct_series_frames)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

// The first 28 slices of a series after the start: no block has been handed back yet, so
// every frame's memory is new.
void BM_decode_first_frames_cold(benchmark::State& state) {
    static const dicom::FilePtr series = ct_object(28, 3);
    static const SharedPath path = make_shared_path("ct-first");
    std::vector<Request> requests;
    for (uint32_t j = 0; j < 28; ++j) requests.push_back({series.get(), {{path, j}, true}});
    run_paired(state, requests, uint64_t{256} << 20, true);
}
BENCHMARK(BM_decode_first_frames_cold)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

// A 4 × 4 grid of CT series paged together for 24 steps, with a 128 MiB cache: each step
// decodes the next frame of every cell.
void BM_decode_4x4_paging(benchmark::State& state) {
    static const std::vector<dicom::FilePtr> cells = [] {
        std::vector<dicom::FilePtr> out;
        for (uint32_t c = 0; c < 16; ++c) out.push_back(ct_object(24, c * 7919));
        return out;
    }();
    static const std::vector<SharedPath> paths = [] {
        std::vector<SharedPath> out;
        for (int c = 0; c < 16; ++c) out.push_back(make_shared_path("cell-" + std::to_string(c)));
        return out;
    }();
    std::vector<Request> requests;
    for (uint32_t step = 0; step < 24; ++step)
        for (size_t c = 0; c < 16; ++c) requests.push_back({cells[c].get(), {{paths[c], step}, true}});
    run_paired(state, requests, uint64_t{128} << 20);
}
BENCHMARK(BM_decode_4x4_paging)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

}  // namespace
