// Native frame decoding speed in megapixels per second.
#include <benchmark/benchmark.h>

#include <string>

#include "decoding/decode.hpp"
#include "support/memory_dicom.hpp"

namespace {

using dicom::Vr;
using fixture::MemoryDataSet;

// A signed 16-bit grey object with rescale; the samples vary so nothing is constant.
dicom::FilePtr grey16(uint16_t rows, uint16_t columns, uint32_t frames, const char* modality) {
    // Each sample is the index times a fixed odd constant, shifted down 20 bits and cut to 16
    // bits, so neighbouring samples differ. It is computed over all frames, so no two frames are
    // alike.
    std::vector<uint16_t> pixels(size_t{rows} * columns * frames);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint16_t((i * 2654435761u) >> 20);
    MemoryDataSet ds;
    // Sets 12 bits stored with high bit 11 and signed samples. It also sets rescale intercept
    // -1024 with slope 1, a window of centre 40 and width 400, and 0.5 mm pixel spacing.
    ds.grey_image(rows, columns)
        .us(0x0028, 0x0101, {12})
        .us(0x0028, 0x0102, {11})
        .us(0x0028, 0x0103, {1})
        .text(0x0008, 0x0060, Vr::CS, modality)
        .text(0x0028, 0x0008, Vr::IS, std::to_string(frames))
        .text(0x0028, 0x1052, Vr::DS, "-1024")
        .text(0x0028, 0x1053, Vr::DS, "1")
        .text(0x0028, 0x1050, Vr::DS, "40")
        .text(0x0028, 0x1051, Vr::DS, "400")
        .text(0x0028, 0x0030, Vr::DS, "0.5\\0.5")
        .words(0x7FE0, 0x0010, std::move(pixels));
    return ds.file();
}

// Builds interleaved 8-bit, three-sample pixels. Only the photometric interpretation differs
// between callers, so RGB and YBR_FULL decode identical bytes.
dicom::FilePtr rgb8(uint16_t rows, uint16_t columns, const char* photometric) {
    std::vector<uint8_t> bytes(size_t{rows} * columns * 3);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 31 + (i >> 9));
    MemoryDataSet ds;
    ds.colour_image(rows, columns, photometric).bytes(0x7FE0, 0x0010, Vr::OB, std::move(bytes));
    return ds.file();
}

// Decodes the same zero-based frame each iteration, and any result that is not a decoded frame
// stops the run. MP/s is pixels × iterations / 10^6 divided by elapsed time, so a 512×512 frame
// adds 0.262 MP per iteration.
void run(benchmark::State& state, const dicom::FilePtr& file, uint32_t frame, size_t pixels) {
    for (auto _ : state) {
        auto result = decode::decode_frame(file, frame);
        if (!std::holds_alternative<decode::DecodedFramePtr>(result)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(result);
    }
    state.counters["MP/s"] = benchmark::Counter(double(pixels) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

void BM_decode_ct_512(benchmark::State& state) {
    // Static, so the object is built once, outside the timed loop.
    static const auto file = grey16(512, 512, 1, "CT");
    run(state, file, 0, 512 * 512);
}
// The rate is taken over wall-clock time rather than CPU time.
BENCHMARK(BM_decode_ct_512)->UseRealTime();

void BM_decode_radiograph_3328x4096(benchmark::State& state) {
    static const auto file = grey16(4096, 3328, 1, "DX");
    run(state, file, 0, 4096 * 3328);
}
BENCHMARK(BM_decode_radiograph_3328x4096)->UseRealTime();

void BM_decode_rgb_1920x1080(benchmark::State& state) {
    static const auto file = rgb8(1080, 1920, "RGB");
    run(state, file, 0, 1920 * 1080);
}
BENCHMARK(BM_decode_rgb_1920x1080)->UseRealTime();

void BM_decode_ybr_full_1920x1080(benchmark::State& state) {
    static const auto file = rgb8(1080, 1920, "YBR_FULL");
    run(state, file, 0, 1920 * 1080);
}
BENCHMARK(BM_decode_ybr_full_1920x1080)->UseRealTime();

// One frame of a 400-frame object (200 MB of Pixel Data) costs what a single frame costs:
// the frame is cut out of the value, the value is never copied.
void BM_decode_ct_512_frame_of_400(benchmark::State& state) {
    // Frame index 200, zero-based, is in the middle of the 400 frames.
    static const auto file = grey16(512, 512, 400, "CT");
    run(state, file, 200, 512 * 512);
}
BENCHMARK(BM_decode_ct_512_frame_of_400)->UseRealTime();

}  // namespace
