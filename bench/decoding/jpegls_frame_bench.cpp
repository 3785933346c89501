// One large JPEG-LS frame the whole way, as a decode worker (and `probe decode`) takes
// it: the file read and parsed, the codestream decoded and the samples converted to the
// float frame. Beside it, CharLS decodes the same codestream from memory into a fresh
// buffer: the anchor. The frame is a 3064 × 4664 12-bit mammogram (the corpus's MG1
// re-encoded losslessly by CharLS; a synthetic picture of that size without the corpus).
//
// The target is whole ≤ 1.0 × charls on one core:
//   taskset -c 3 ./build/bench/brevalt_bench --benchmark_filter=jpegls_frame
//       --benchmark_repetitions=7 --benchmark_report_aggregates_only=true
// (oneTBB follows the affinity mask, so the conversion loops run on that core as well.)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "decoding/decode.hpp"
#include "decoding/jpegls/frame.hpp"
#include "decoding/loader.hpp"
#include "support/fixtures.hpp"
#include "support/jpegls_support.hpp"

#ifdef BREVALT_HAVE_CHARLS
#include <charls/charls.h>
#endif

namespace {

constexpr uint32_t kColumns = 3064;
constexpr uint32_t kRows = 4664;
constexpr const char* kJpegLsLossless = "1.2.840.10008.1.2.4.80";

struct Sample {
    std::string label;  // the picture and its compressed size
    fixture::TempDir dir;
    std::filesystem::path file;
    std::vector<uint8_t> stream;
};

// The mammogram's pixels when the corpus is there, else a synthetic picture.
jls::Image picture(std::string& name) {
    name = "synthetic";
    if (const auto corpus = fixture::testdata_dir()) {
        auto opened = loader::open_dicom_file(*corpus / "studies/mg/MG1_JPLY");
        if (const auto* file = std::get_if<dicom::FilePtr>(&opened)) {
            const auto result = decode::decode_frame(*file, 0);
            if (const auto* frame = std::get_if<decode::DecodedFramePtr>(&result);
                frame && (*frame)->grey() && (*frame)->columns == kColumns && (*frame)->rows == kRows) {
                jls::Image image{kColumns, kRows, 1, 12, {}};
                const auto& samples = (*frame)->grey()->samples;
                image.samples.resize(samples.size());
                for (size_t i = 0; i < samples.size(); ++i)
                    image.samples[i] = static_cast<uint16_t>(std::clamp(std::lround(samples[i]), 0l, 4095l));
                name = "MG1";
                return image;
            }
        }
    }
    return jls::make_image(kColumns, kRows, 1, 12, jls::Content::CtLike, 7);
}

const Sample* sample() {
    static const Sample* made = [] () -> const Sample* {
        if (!jls::have_charls()) return nullptr;
        auto* s = new Sample;
        std::string name;
        s->stream = jls::charls_encode(picture(name), {});
        s->label = fmt::format("{} {:.2f} bits/pixel", name, 8.0 * double(s->stream.size()) / (kColumns * kRows));
        s->file = s->dir / "mg.dcm";
        fixture::DicomBuilder b;
        b.grey_image(kRows, kColumns)
            .set_u16(0x0028, 0x0101, {12})
            .set_u16(0x0028, 0x0102, {11})
            .encapsulated_pixels(kJpegLsLossless, {}, {s->stream});
        b.write(s->file, kJpegLsLossless);
        // Left behind on request, to time whole processes on the same frame as well.
        if (const char* keep = std::getenv("BREVALT_BENCH_KEEP_FRAME")) {
            std::filesystem::copy_file(s->file, std::string(keep) + ".dcm",
                                       std::filesystem::copy_options::overwrite_existing);
            fixture::write_bytes(std::string(keep) + ".jls", s->stream);
        }
        return s;
    }();
    return made;
}

void BM_jpegls_frame_whole(benchmark::State& state) {
    const Sample* s = sample();
    if (!s) return state.SkipWithError("CharLS is needed to encode the frame");
    for (auto _ : state) {
        auto opened = loader::open_dicom_file(s->file);
        const auto* file = std::get_if<dicom::FilePtr>(&opened);
        if (!file) return state.SkipWithError(std::get<decode::DecodeError>(opened).text.c_str());
        const auto result = decode::decode_frame(*file, 0);
        if (!std::holds_alternative<decode::DecodedFramePtr>(result)) return state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kColumns} * kRows);
    state.SetLabel(s->label);
}

// The decoder core alone: codestream in memory to packed 16-bit samples.
void BM_jpegls_frame_core(benchmark::State& state) {
    const Sample* s = sample();
    if (!s) return state.SkipWithError("CharLS is needed to encode the frame");
    jpegls::JpegLsParams params;
    params.width = kColumns;
    params.height = kRows;
    params.bits_allocated = 16;
    params.bits_stored = 12;
    params.expected_size = uint64_t{kColumns} * kRows * 2;
    for (auto _ : state) {
        auto out = jpegls::decode(params, s->stream, true, false);
        if (!out.ok()) return state.SkipWithError(out.error.c_str());
        benchmark::DoNotOptimize(out.bytes.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kColumns} * kRows);
    state.SetLabel(s->label);
}

void BM_jpegls_frame_charls(benchmark::State& state) {
#ifdef BREVALT_HAVE_CHARLS
    const Sample* s = sample();
    if (!s) return state.SkipWithError("CharLS is needed to encode the frame");
    for (auto _ : state) {
        charls::jpegls_decoder decoder(s->stream.data(), s->stream.size(), true);
        std::vector<uint8_t> out(decoder.destination_size());
        decoder.decode(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kColumns} * kRows);
#else
    state.SkipWithError("CharLS not available");
#endif
}

}  // namespace

// Interleaved, so that drift of a shared machine touches both alike.
BENCHMARK(BM_jpegls_frame_whole)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_jpegls_frame_charls)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_jpegls_frame_core)->Unit(benchmark::kMillisecond)->UseRealTime();
