// Crafted streams that declare far more work than their bytes, decoded by the probe in a
// child process as a decode worker would (open the file, decode frame 1), beside an honest
// frame of the size the refusal stands in for. The figures: wall time and peak resident
// memory of the whole process. The targets: a JPEG of 1,000 empty progressive scans is
// refused within 1 s; a JPEG 2000 codestream under 64 KB decodes or is refused within 2 s
// and 1 GB.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "probe_run.hpp"
#include "support/crafted_streams.hpp"
#include "support/dicom_bytes.hpp"
#include "support/fixtures.hpp"
#include "support/j2k_support.hpp"
#include "support/jpeg_encoder.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A file of one frame under the syntax (fixture::one_frame_file).
fs::path write_object(const fs::path& path, std::string_view uid, uint16_t side, uint16_t samples,
                      std::string_view photometric, Bytes frame) {
    fixture::write_bytes(path, fixture::one_frame_file(uid, side, samples, photometric, std::move(frame)));
    return path;
}

// An honest baseline JPEG of side × side RGB: a smooth picture at quality 90.
Bytes honest_jpeg(uint32_t side) {
    Bytes samples(size_t{side} * side * 3);
    for (size_t i = 0; i < samples.size(); ++i) {
        const size_t pixel = i / 3, x = pixel % side, y = pixel / side;
        samples[i] = uint8_t((x / 32 + y / 32 + i % 3 * 40) & 0xFF);
    }
    return fixture::encode_jpeg(side, side, samples, {.components = 3, .quality = 90});
}

const fixture::TempDir& folder() {
    static const fixture::TempDir dir;
    return dir;
}

// The probe decodes frame 1 of `ours` and of `anchor` in turn; our figures beside the anchor's.
void run_pair(benchmark::State& state, const fs::path& ours, const fs::path& anchor) {
    std::vector<double> ours_ms, anchor_ms;
    double ours_peak = 0, anchor_peak = 0;
    for (auto _ : state) {
        const bench::ProbeRun a = bench::run_probe({"decode", anchor.string(), "0"});
        const bench::ProbeRun o = bench::run_probe({"decode", ours.string(), "0"});
        if (a.exit_status < 0 || o.exit_status < 0) state.SkipWithError("the probe did not run");
        ours_ms.push_back(o.ms), anchor_ms.push_back(a.ms);
        ours_peak = std::max(ours_peak, o.peak_mib), anchor_peak = std::max(anchor_peak, a.peak_mib);
        state.SetIterationTime(o.ms / 1000.0);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["ours_ms"] = median(ours_ms);
    state.counters["ours_peak_MiB"] = ours_peak;
    state.counters["anchor_ms"] = median(anchor_ms);
    state.counters["anchor_peak_MiB"] = anchor_peak;
}

// 8192² RGB in 1,000 empty progressive scans (14 KB), against an honest 8192² baseline frame.
void BM_jpeg_of_1000_empty_scans(benchmark::State& state) {
    static const fs::path ours = write_object(folder() / "scans.dcm", "1.2.840.10008.1.2.4.50", 8192, 3,
                                              "YBR_FULL_422", crafted::jpeg_of_empty_scans(8192, 8192, 3, 1000));
    static const fs::path anchor =
        write_object(folder() / "honest.dcm", "1.2.840.10008.1.2.4.50", 8192, 3, "YBR_FULL_422", honest_jpeg(8192));
    run_pair(state, ours, anchor);
}
BENCHMARK(BM_jpeg_of_1000_empty_scans)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// An honest lossless 4096² grey codestream: what the free allowance of samples lets a
// codestream of any length declare.
const fs::path& honest_j2k() {
    static const fs::path path = write_object(folder() / "honest.j2k.dcm", "1.2.840.10008.1.2.4.90", 4096, 1,
                                              "MONOCHROME2", j2k::encode({.width = 4096, .height = 4096, .resolutions = 6}));
    return path;
}

struct J2kCase {
    const char* name;
    crafted::J2kShape shape;
};
// The 800-byte codestreams of 10954² (refused), and the costliest under 64 KB that are
// still decoded: as many samples as 65,000 bytes may declare, with levels, and as many
// code-blocks.
const J2kCase kJ2kCases[] = {
    {"800 bytes, 10954² colour", {10954, 3, false}},
    {"800 bytes, 10954² grey", {10954, 1, false}},
    {"800 bytes, 10954² colour, HTJ2K", {10954, 3, true}},
    {"65,000 bytes, 4575² grey, 12 levels, 32² blocks", {4575, 1, false, 65'000, 12, 32}},
    {"65,000 bytes, 2641² colour, HTJ2K, 5 levels, 32² blocks", {2641, 3, true, 65'000, 5, 32}},
    {"65,000 bytes, 4000² grey, 5 levels, 16² blocks", {4000, 1, false, 65'000, 5, 16}},
};

void BM_j2k_tiny_codestream(benchmark::State& state) {
    const J2kCase& c = kJ2kCases[state.range(0)];
    state.SetLabel(c.name);
    const bool colour = c.shape.components == 3;
    const fs::path ours = write_object(folder() / fmt::format("tiny{}.dcm", state.range(0)),
                                       c.shape.high_throughput ? "1.2.840.10008.1.2.4.201" : "1.2.840.10008.1.2.4.90",
                                       uint16_t(c.shape.side), c.shape.components, colour ? "RGB" : "MONOCHROME2",
                                       crafted::j2k_stream(c.shape));
    run_pair(state, ours, honest_j2k());
}
BENCHMARK(BM_j2k_tiny_codestream)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
