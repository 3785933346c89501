// Crafted streams that declare far more work than their bytes, decoded by the probe in a
// child process as a decode worker would (open the file, decode frame 1), beside an honest
// frame of the size the refusal stands in for. The figures: wall time and peak resident
// memory of the whole process. The targets: a JPEG of 1,000 empty progressive scans is
// refused within 1 s; a JPEG 2000 codestream under 64 KB decodes or is refused within 2 s
// and 1 GB; code-blocks of many coding passes over a byte each, and JPEG scans over
// blocks their bytes do not carry, are decoded or refused within 2 s and 1 GB. Beside
// them, the streams of 1 KB, 64 KB, 1 MB and 8 MB that cost the most a byte within the
// budgets: their time and memory follow their bytes as an honest frame's do.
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
                      std::string_view photometric, Bytes frame, uint16_t bits = 8) {
    fixture::write_bytes(path, fixture::one_frame_file(uid, side, samples, photometric, std::move(frame), bits));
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

// An honest 8192² baseline frame.
const fs::path& honest_jpeg_file() {
    static const fs::path path =
        write_object(folder() / "honest.dcm", "1.2.840.10008.1.2.4.50", 8192, 3, "YBR_FULL_422", honest_jpeg(8192));
    return path;
}

// The probe decodes frame 1 of `ours` and of `anchor` in turn; our figures beside the anchor's.
void run_pair(benchmark::State& state, const fs::path& ours, const fs::path& anchor) {
    std::vector<double> ours_ms, anchor_ms, ours_cpu, anchor_cpu;
    double ours_peak = 0, anchor_peak = 0;
    for (auto _ : state) {
        const bench::ProbeRun a = bench::run_probe({"decode", anchor.string(), "0"});
        const bench::ProbeRun o = bench::run_probe({"decode", ours.string(), "0"});
        if (a.exit_status < 0 || o.exit_status < 0) state.SkipWithError("the probe did not run");
        ours_ms.push_back(o.ms), anchor_ms.push_back(a.ms);
        ours_cpu.push_back(o.cpu_ms), anchor_cpu.push_back(a.cpu_ms);
        ours_peak = std::max(ours_peak, o.peak_mib), anchor_peak = std::max(anchor_peak, a.peak_mib);
        state.SetIterationTime(o.ms / 1000.0);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["ours_ms"] = median(ours_ms);
    state.counters["ours_cpu_ms"] = median(ours_cpu);
    state.counters["ours_peak_MiB"] = ours_peak;
    state.counters["anchor_ms"] = median(anchor_ms);
    state.counters["anchor_cpu_ms"] = median(anchor_cpu);
    state.counters["anchor_peak_MiB"] = anchor_peak;
}

// 8192² RGB in 1,000 empty progressive scans (14 KB), against an honest 8192² baseline frame.
void BM_jpeg_of_1000_empty_scans(benchmark::State& state) {
    static const fs::path ours = write_object(folder() / "scans.dcm", "1.2.840.10008.1.2.4.50", 8192, 3,
                                              "YBR_FULL_422", crafted::jpeg_of_empty_scans(8192, 8192, 3, 1000));
    run_pair(state, ours, honest_jpeg_file());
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

// One crafted codestream of a table, timed beside the honest 4096² frame.
void run_j2k_case(benchmark::State& state, const J2kCase& c, std::string_view stem, uint16_t bits_allocated) {
    state.SetLabel(c.name);
    const bool colour = c.shape.components == 3;
    const fs::path ours = write_object(folder() / fmt::format("{}{}.dcm", stem, state.range(0)),
                                       c.shape.high_throughput ? "1.2.840.10008.1.2.4.201" : "1.2.840.10008.1.2.4.90",
                                       uint16_t(c.shape.side), c.shape.components, colour ? "RGB" : "MONOCHROME2",
                                       crafted::j2k_stream(c.shape), bits_allocated);
    run_pair(state, ours, honest_j2k());
}

void BM_j2k_tiny_codestream(benchmark::State& state) {
    run_j2k_case(state, kJ2kCases[state.range(0)], "tiny", 8);
}
BENCHMARK(BM_j2k_tiny_codestream)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// Every code-block of every band included once with `passes` passes over a byte of 0x55,
// each band of `planes` bit-planes (two guard bits), five levels; padded to `bytes`.
crafted::J2kShape coded(uint32_t side, uint16_t components, size_t bytes, uint8_t planes, uint8_t passes,
                        uint8_t precision = 8) {
    crafted::J2kShape s{side, components, false, bytes, 5};
    s.precision = precision, s.guard_bits = 2, s.exponent = uint8_t(planes - 1), s.passes = passes, s.segment = 1;
    s.fill = s.last_bytes[0] = s.last_bytes[1] = 0x55;
    return s;
}
crafted::J2kShape thirty_planes(uint32_t side, size_t bytes, uint8_t precision) {
    crafted::J2kShape s = coded(side, 3, bytes, 30, 88, precision);
    s.levels = 0, s.guard_bits = 7, s.exponent = 24;
    return s;
}

// HT code-blocks of 32 × 32, each an 8-byte cleanup segment, in one resolution.
crafted::J2kShape cleanups(uint32_t side, size_t bytes) {
    crafted::J2kShape s{side, 3, true, bytes, 0, 32};
    s.passes = 1, s.segment = 8, s.last_bytes[0] = 2;  // a suffix of 2 bytes
    return s;
}

// 1 MB of 5287² colour, 16-bit, 30 bit-planes, 7 passes a block, its packets in the order
// of progression order changes or not, their headers where `headers` says.
crafted::J2kShape packets(crafted::J2kShape::Headers headers, bool poc) {
    crafted::J2kShape s = coded(5287, 3, 1 << 20, 30, 7, 16);
    s.headers = headers, s.poc = poc;
    return s;
}

// The streams of many coding passes over a byte each (refused), an HTJ2K one of 8-byte
// cleanup segments, and the costliest a byte within the budgets: the samples the length
// allows, every code-block coded to as many passes as the sample passes allow.
const J2kCase kPassCases[] = {
    {"64 KB, 2640² colour, 8-bit, 88 passes a block", thirty_planes(2640, 65'536, 8)},
    {"64 KB, 2640² colour, 16-bit, 88 passes a block", thirty_planes(2640, 65'536, 16)},
    {"1 MB, 5200² colour, 16-bit, 88 passes a block", thirty_planes(5200, 1 << 20, 16)},
    {"8 MB, 10944² colour, 16-bit, 88 passes a block", thirty_planes(10944, 8 << 20, 16)},
    {"1 MB, 5200² colour, HTJ2K, an 8-byte cleanup a block", cleanups(5200, 1 << 20)},
    {"1 KB, 4096² grey, empty", {4096, 1, false, 1'024, 5}},
    {"1.2 KB, 4096² grey, 16-bit, 88 passes a block up to 512²", [] {
         crafted::J2kShape s = coded(4096, 1, 1'024, 30, 88, 16);
         s.coded_resolutions = 4;
         return s;
     }()},
    {"64 KB, 2643² colour, 7 passes a block", coded(2643, 3, 65'536, 3, 7)},
    {"64 KB, 1355² grey, 16-bit, 88 passes a block", coded(1355, 1, 65'536, 30, 88, 16)},
    {"1 MB, 5287² colour, 7 passes a block", coded(5287, 3, 1 << 20, 3, 7)},
    {"8 MB, 10944² colour, 10 passes a block", coded(10944, 3, 8 << 20, 4, 10)},
    {"8 MB, 10944² colour, empty", {10944, 3, false, 8 << 20, 5}},
    {"1 MB, 3340² colour, HTJ2K, an 8-byte cleanup a block", cleanups(3340, 1 << 20)},
    {"8 MB, 7094² colour, HTJ2K, an 8-byte cleanup a block", cleanups(7094, 8 << 20)},
    // As costly, where the bit-planes would allow 88 passes a block and the packets are
    // read in the order of progression order changes, or their headers packed.
    {"1 MB, 5287² colour, 16-bit, 7 of 88 passes a block, POC", packets(crafted::J2kShape::Headers::InPackets, true)},
    {"1 MB, 5287² colour, 16-bit, 7 of 88 passes a block, PPM", packets(crafted::J2kShape::Headers::Ppm, false)},
    {"1 MB, 5287² colour, 16-bit, 7 of 88 passes a block, PPT", packets(crafted::J2kShape::Headers::Ppt, false)},
};

void BM_j2k_coding_passes(benchmark::State& state) {
    const J2kCase& c = kPassCases[state.range(0)];
    run_j2k_case(state, c, "passes", c.shape.precision > 8 ? 16 : 8);
}
BENCHMARK(BM_j2k_coding_passes)->DenseRange(0, std::size(kPassCases) - 1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

struct JpegCase {
    const char* name;
    crafted::JpegShape shape;
    size_t bytes = 0;  // zero bytes of the last scan's data pad the stream to this length
};
// The streams of scans without data over 10944² or 8192² colour (refused), and the costliest
// a byte within the budget: as many blocks in as many scans as the length allows.
const JpegCase kJpegCases[] = {
    {"1.6 KB, 10944² colour, arithmetic, 64 DC scans, a restart every MCU", {10944, 10944, 3, 8, 0xCA, 64, false, 1}},
    {"10944² colour, arithmetic, DC and 63 AC refinement scans", {10944, 10944, 3, 8, 0xCA, 64, true}},
    {"1.9 KB, 10944² colour, Huffman, 64 DC scans, a restart every MCU", {10944, 10944, 3, 8, 0xC2, 64, false, 1}},
    {"8192² colour, Huffman, 64 DC scans", {8192, 8192, 3, 8, 0xC2, 64}},
    {"752 bytes, 10944² colour, arithmetic, one sequential scan", {10944, 10944, 3, 8, 0xC9, 1}},
    {"1 KB, 8192² colour, arithmetic, one sequential scan", {8192, 8192, 3, 8, 0xC9, 1}, 1'024},
    {"64 KB, 8520² colour, arithmetic, one sequential scan", {8520, 8520, 3, 8, 0xC9, 1}, 65'536},
    {"64 KB, 5576² colour, arithmetic, DC and a refinement scan", {5576, 5576, 3, 8, 0xCA, 2, true}, 65'536},
    {"1 MB, 10944² colour, arithmetic, one sequential scan", {10944, 10944, 3, 8, 0xC9, 1}, 1 << 20},
    {"1 MB, 8192² colour, arithmetic, DC and a refinement scan", {8192, 8192, 3, 8, 0xCA, 2, true}, 1 << 20},
    {"8 MB, 10944² colour, arithmetic, DC and 13 refinement scans", {10944, 10944, 3, 8, 0xCA, 14, true}, 8 << 20},
};

void BM_jpeg_scan_work(benchmark::State& state) {
    const JpegCase& c = kJpegCases[state.range(0)];
    state.SetLabel(c.name);
    Bytes stream = crafted::jpeg_without_data(c.shape);
    if (stream.size() < c.bytes) stream.insert(stream.end() - 2, c.bytes - stream.size(), 0);
    const fs::path ours = write_object(folder() / fmt::format("scans{}.dcm", state.range(0)), "1.2.840.10008.1.2.4.50",
                                       c.shape.width, c.shape.components, "YBR_FULL", std::move(stream));
    run_pair(state, ours, honest_jpeg_file());
}
BENCHMARK(BM_jpeg_scan_work)->DenseRange(0, std::size(kJpegCases) - 1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
