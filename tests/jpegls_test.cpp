/*
 * Checks the JPEG-LS decoder against CharLS: each case makes a synthetic image, encodes it with
 * CharLS, decodes the stream with both CharLS and jpegls::decode, and requires byte-equal output.
 * Cases cover every precision from 2 to 16 bits, three-component images in each interleave mode,
 * and edge sizes, contents and preset parameters. Without CharLS the whole test is skipped.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>

#include "jpegls/frame.hpp"
#include "support/jpegls_support.hpp"

namespace {

using jls::Content;
using jls::EncodeOptions;
using jls::Image;

// Samples above 8 bits take 2 bytes, so a 37 × 23 grey image at 12 bits expects 37 × 23 × 2 = 1702
// bytes.
jpegls::JpegLsParams params_for(const Image& image, bool is_signed = false) {
    jpegls::JpegLsParams p;
    p.width = image.width;
    p.height = image.height;
    p.bits_allocated = image.bits > 8 ? 16 : 8;
    p.bits_stored = static_cast<uint8_t>(image.bits);
    p.samples_per_pixel = static_cast<uint8_t>(image.components);
    p.expected_size = uint64_t{image.width} * image.height * image.components * (p.bits_allocated / 8);
    p.is_signed = is_signed;
    return p;
}

// GTEST_SKIP returns from the function it is in, so the macro must sit directly in the test body.
#define REQUIRE_CHARLS() \
    if (!jls::have_charls()) GTEST_SKIP() << "CharLS not available"

TEST(jpegls_differential, matches_charls_across_depths_modes_and_presets) {
    REQUIRE_CHARLS();
    struct Case {
        uint32_t width, height;
        int components, bits;
        Content content;
        EncodeOptions options;
    };
    std::vector<Case> cases;
    // Every precision, grey, lossless and near-lossless.
    for (int bits = 2; bits <= 16; ++bits) {
        cases.push_back({37, 23, 1, bits, Content::Mixed, {}});
        // near is 1 + bits % 3, capped at half the largest sample: at 2 bits min(3, 1) = 1, at 16
        // bits min(2, 32767) = 2.
        cases.push_back({32, 17, 1, bits, Content::Mixed, {.near = std::min(1 + bits % 3, ((1 << bits) - 1) / 2)}});
    }
    // Colour in every interleave mode.
    for (int ilv = 0; ilv <= 2; ++ilv)
        for (int bits : {8, 12, 16}) {
            cases.push_back({41, 19, 3, bits, Content::Mixed, {.interleave = ilv}});
            cases.push_back({40, 9, 3, bits, Content::Mixed, {.near = 3, .interleave = ilv}});
        }
    const Case edges[] = {
        {1, 1, 1, 8, Content::Noise, {}},
        {1, 40, 1, 8, Content::Mixed, {}},      // width 1: Rd is Rb, runs of one position
        {40, 1, 1, 16, Content::Mixed, {}},     // height 1
        {1, 9, 3, 8, Content::Noise, {.interleave = 2}},
        {1, 9, 3, 8, Content::Flat, {.interleave = 1}},
        {63, 31, 1, 8, Content::Flat, {}},       // runs ending at line ends
        {63, 31, 3, 8, Content::Flat, {.interleave = 2}},
        {64, 16, 1, 8, Content::Noise, {}},      // escape codes
        {64, 16, 1, 16, Content::Noise, {.near = 2}},
        {33, 33, 1, 8, Content::Extremes, {}},   // wrap modulo the range
        {33, 33, 1, 16, Content::Extremes, {}},
        {33, 33, 3, 8, Content::Extremes, {.interleave = 2}},
        {33, 33, 1, 12, Content::Extremes, {.near = 1}},
        {45, 10, 1, 8, Content::Mixed, {.reset = 3}},                    // small RESET
        {45, 10, 1, 16, Content::Mixed, {.reset = 5}},
        {45, 10, 1, 8, Content::Mixed, {.t1 = 2, .t2 = 9, .t3 = 30, .reset = 40}},
        {45, 10, 3, 12, Content::Mixed, {.near = 2, .interleave = 1, .t1 = 10, .t2 = 20, .t3 = 40, .reset = 100}},
        {45, 10, 1, 8, Content::Mixed, {.near = 3, .reset = 200}},
        {31, 30, 1, 16, Content::CtLike, {}},
    };
    cases.insert(cases.end(), std::begin(edges), std::end(edges));

    // Each case takes the next seed, so the images differ from case to case.
    uint32_t seed = 1;
    for (const auto& c : cases) {
        const uint32_t maxval = c.options.maxval;
        const Image image = jls::make_image(c.width, c.height, c.components, c.bits, c.content, seed++, maxval);
        const std::string what = fmt::format("{}x{}x{} bits {} content {} near {} ilv {} reset {}", c.width, c.height,
                                             c.components, c.bits, static_cast<int>(c.content), c.options.near,
                                             c.options.interleave, c.options.reset);
        std::vector<uint8_t> stream;
        try {
            stream = jls::charls_encode(image, c.options);
        } catch (const std::exception& e) {
            // A CharLS refusal fails only this case; the loop goes on with the rest.
            ADD_FAILURE() << what << ": CharLS refused: " << e.what();
            continue;
        }
        const Image reference = jls::charls_decode(stream);
        const auto out = jpegls::decode(params_for(image), stream, c.options.near == 0, false);
        // ASSERT ends the whole test at the first decode error, not just this case.
        ASSERT_TRUE(out.ok()) << what << ": " << out.error;
        EXPECT_EQ(out.bytes, jls::pack_samples(reference)) << what;
        // Lossless cases must also round-trip to the original samples; near-lossless ones must
        // stay within near of each original, and the first sample outside that bound stops the
        // test.
        if (c.options.near == 0) {
            EXPECT_EQ(reference.samples, image.samples) << what;
        } else {
            for (size_t i = 0; i < image.samples.size(); ++i)
                ASSERT_LE(std::abs(int(reference.samples[i]) - int(image.samples[i])), c.options.near) << what;
        }
    }
}

}  // namespace
