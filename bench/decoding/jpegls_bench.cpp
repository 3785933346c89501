// JPEG-LS decoding speed: this program's decoder against CharLS on the same codestreams.
// Compare the pairs' items_per_second (pixels per second); the target is a ratio of at
// most 1.0 in time, i.e. at least CharLS's rate.
#include <benchmark/benchmark.h>

#include <map>
#include <stdexcept>

#include "decoding/jpegls/frame.hpp"
#include "support/jpegls_support.hpp"

#ifdef BREVALT_HAVE_CHARLS
#include <charls/charls.h>
#endif

namespace {

// A generated image and its CharLS-encoded stream, so both decoders read the same bytes.
struct Sample {
    jls::Image image;
    std::vector<uint8_t> stream;
};

enum Kind { Grey8, Grey16Ct, Grey12Ct, Colour8Sample, Colour8Line };

// Builds each kind's image and stream on first use and caches them in a static map. References
// stay valid because std::map nodes do not move on insertion. Every kind passes the same final
// argument, 7, to make_image.
const Sample& sample(Kind kind) {
    static std::map<Kind, Sample> cache;
    auto it = cache.find(kind);
    if (it != cache.end()) return it->second;
    Sample s;
    jls::EncodeOptions options;
    switch (kind) {
        case Grey8: s.image = jls::make_image(1024, 1024, 1, 8, jls::Content::Smooth, 7); break;
        case Grey16Ct: s.image = jls::make_image(512, 512, 1, 16, jls::Content::CtLike, 7); break;
        case Grey12Ct: s.image = jls::make_image(512, 512, 1, 12, jls::Content::CtLike, 7); break;
        // The two colour kinds share one image and differ only in the interleave given to the
        // encoder: 2 here, 1 for the line case.
        case Colour8Sample:
            s.image = jls::make_image(800, 600, 3, 8, jls::Content::Smooth, 7);
            options.interleave = 2;
            break;
        case Colour8Line:
            s.image = jls::make_image(800, 600, 3, 8, jls::Content::Smooth, 7);
            options.interleave = 1;
            break;
    }
    // Encoding needs CharLS, so callers check for it before asking for a sample.
    s.stream = jls::charls_encode(s.image, options);
    return cache.emplace(kind, std::move(s)).first->second;
}

void BM_jpegls_decode(benchmark::State& state, Kind kind) {
    // Stops before sample() runs, since there would be no stream to decode.
    if (!jls::have_charls()) {
        state.SkipWithError("CharLS is needed to encode the samples");
        return;
    }
    const Sample& s = sample(kind);
    jpegls::JpegLsParams params;
    params.width = s.image.width;
    params.height = s.image.height;
    // Bits allocated rounds up to 8 or 16. A 12-bit CT gets 16, giving an expected size of 512 ×
    // 512 × 1 × 2 = 524,288 bytes.
    params.bits_allocated = s.image.bits > 8 ? 16 : 8;
    params.bits_stored = static_cast<uint8_t>(s.image.bits);
    params.samples_per_pixel = static_cast<uint8_t>(s.image.components);
    params.expected_size = uint64_t{s.image.width} * s.image.height * s.image.components * (params.bits_allocated / 8);
    for (auto _ : state) {
        auto out = jpegls::decode(params, s.stream, true, false);
        // A failed decode stops the run with the decoder's message.
        if (!out.ok()) state.SkipWithError(out.error.c_str());
        benchmark::DoNotOptimize(out.bytes.data());
    }
    // Counts pixels, as BM_charls_decode does, so items_per_second compares directly.
    state.SetItemsProcessed(state.iterations() * int64_t{s.image.width} * s.image.height);
}

void BM_charls_decode(benchmark::State& state, Kind kind) {
#ifdef BREVALT_HAVE_CHARLS
    const Sample& s = sample(kind);
    for (auto _ : state) {
        // The true argument makes the constructor read the header, which destination_size needs.
        charls::jpegls_decoder decoder(s.stream.data(), s.stream.size(), true);
        // The output buffer is allocated inside the loop, so its allocation is part of CharLS's
        // time.
        std::vector<uint8_t> out(decoder.destination_size());
        decoder.decode(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t{s.image.width} * s.image.height);
#else
    // Without CharLS in the build, this route only reports a skip.
    state.SkipWithError("CharLS not available");
#endif
}

}  // namespace

// Each image kind is registered under the same name for both decoders, so each pair's rates line
// up.
BENCHMARK_CAPTURE(BM_jpegls_decode, grey8_1024x1024, Grey8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_charls_decode, grey8_1024x1024, Grey8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_jpegls_decode, ct16_512x512, Grey16Ct)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_charls_decode, ct16_512x512, Grey16Ct)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_jpegls_decode, ct12_512x512, Grey12Ct)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_charls_decode, ct12_512x512, Grey12Ct)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_jpegls_decode, rgb8_800x600_sample, Colour8Sample)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_charls_decode, rgb8_800x600_sample, Colour8Sample)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_jpegls_decode, rgb8_800x600_line, Colour8Line)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_charls_decode, rgb8_800x600_line, Colour8Line)->Unit(benchmark::kMillisecond);
