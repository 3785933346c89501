/*
 * Checks the pixel decoding helpers. samples_to_f32 masks, sign-extends and rescales packed
 * integer samples into floats. frame_rescale picks slope and intercept for a frame from a data
 * set. colour_to_rgb8 reduces colour samples to bytes, ybr_full_to_rgb converts YCbCr triples in
 * place, and sample_range and min_max_parallel find the finite extremes. Conversions return either
 * their output or a failure string. Results are compared against plain per-sample formulas, also
 * at sizes large enough to reach block-wise and parallel paths, with fixed random seeds so that
 * runs repeat.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "decoding/pixel.hpp"
#include "support/memory_dicom.hpp"

namespace {

using decode::SampleFormat;
using fixture::MemoryDataSet;

// Two little-endian bytes per word, low byte first, the order the sample readers take them in.
std::vector<uint8_t> le16(std::initializer_list<uint16_t> words) {
    std::vector<uint8_t> out;
    for (uint16_t w : words) out.insert(out.end(), {uint8_t(w & 0xFF), uint8_t(w >> 8)});
    return out;
}

// Four little-endian bytes per value, lowest first.
std::vector<uint8_t> le32(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    return out;
}

TEST(pixel, converts_samples_by_mask_sign_and_rescale) {
    // Format braces give bits allocated, bits stored, high bit and signedness. 0xF123 stored in
    // bits 0 to 11 keeps 0x123 = 291. 0xFFF0 with high bit 15 is shifted right by 4 to 0xFFF =
    // 4095. Signed 12-bit 0xFFF sign-extends to -1.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        SampleFormat format;
        double slope, intercept;
        std::vector<float> expected;
    } cases[] = {
        {"bits above High Bit are dropped", le16({0xF123}), {16, 12, 11, false}, 1, 0, {291}},
        {"12-bit signed", le16({0x0FFF, 0x0800, 0x07FF}), {16, 12, 11, true}, 1, 0, {-1, -2048, 2047}},
        {"12-bit signed with intercept", le16({0x0FFF}), {16, 12, 11, true}, 1, -1024, {-1025}},
        {"samples in the top bits", le16({0xFFF0}), {16, 12, 15, false}, 1, 0, {4095}},
        {"16-bit signed", le16({0x8000, 0xFFFF}), {16, 16, 15, true}, 1, 0, {-32768, -1}},
        {"8-bit unsigned with slope", {0, 7, 255}, {8, 8, 7, false}, 2, 0.5, {0.5, 14.5, 510.5}},
        {"8-bit signed", {0x80, 0x7F}, {8, 8, 7, true}, 1, 0, {-128, 127}},
        {"unpacked 1-bit", {0, 1, 1}, {1, 1, 0, false}, 1, 0, {0, 1, 1}},
        {"32-bit unsigned", le32({0xFFFFFFFFu}), {32, 32, 31, false}, 1, 0, {4294967295.0f}},
        {"32-bit signed", le32({0x80000000u}), {32, 32, 31, true}, 1, 0, {-2147483648.0f}},
        // 2^24 + 1 is not a float: the sum is formed in double and rounded once.
        {"rescale in double", le32({16777217u}), {32, 32, 31, false}, 1, 1, {16777218.0f}},
        {"bytes beyond n are ignored", le16({5, 6}), {16, 16, 15, false}, 1, 0, {5}},
    };
    // The sample count is the size of the expected list, so any extra bytes must be left unread.
    for (const auto& c : cases) {
        auto out = pixel::samples_to_f32(c.bytes, c.expected.size(), c.format, c.slope, c.intercept);
        ASSERT_TRUE(std::holds_alternative<std::vector<float>>(out)) << c.what;
        EXPECT_EQ(std::get<std::vector<float>>(out), c.expected) << c.what;
    }
}

TEST(pixel, sample_conversion_failures) {
    // Sizes are checked before any reading. Three 16-bit samples need 6 bytes, but only 4 are
    // given. High Bit 10 with 12 stored bits would place the lowest stored bit below bit 0.
    struct Case {
        std::vector<uint8_t> bytes;
        size_t n;
        SampleFormat format;
        const char* expected;
    } cases[] = {
        {le16({1, 2}), 3, {16, 16, 15, false}, "pixel data truncated: 4 bytes available, 6 required"},
        {{}, 1, {12, 12, 11, false}, "unsupported Bits Allocated 12"},
        {{}, 1, {16, 0, 15, false}, "invalid Bits Stored 0 (Bits Allocated 16)"},
        {{}, 1, {16, 12, 10, false}, "invalid High Bit 10 (Bits Stored 12, Bits Allocated 16)"},
    };
    for (const auto& c : cases) {
        auto out = pixel::samples_to_f32(c.bytes, c.n, c.format, 1, 0);
        ASSERT_TRUE(std::holds_alternative<std::string>(out)) << c.expected;
        EXPECT_EQ(std::get<std::string>(out), c.expected);
    }
}

TEST(pixel, vector_conversion_gives_the_values_of_the_plain_formula) {
    // Every layout of 8- and 16-bit words, with rescales that round; 1,003 samples leave a
    // tail for the one-at-a-time loop.
    const struct {
        SampleFormat format;
        double slope, intercept;
    } cases[] = {
        {{16, 16, 15, false}, 1, 0},       {{16, 16, 15, true}, 1, -1024},   {{16, 12, 11, false}, 0.1, -1024.5},
        {{16, 12, 11, true}, -2.5, 3.25},  {{16, 12, 15, true}, 1e-3, 7},    {{16, 10, 13, false}, 1.0 / 3, 1e9},
        {{8, 8, 7, false}, 1, 0},          {{8, 8, 7, true}, 0.7, -0.3},     {{8, 6, 6, true}, 4096.25, 1},
    };
    // A fixed seed keeps the random bytes, and so any reported mismatch, the same on every run.
    std::mt19937 random(11);
    for (const auto& c : cases) {
        // width is 2 bytes for the 16-bit cases and 1 for the 8-bit ones; no 32-bit format is
        // listed here.
        const size_t n = 1003, width = c.format.bits_allocated / 8;
        std::vector<uint8_t> bytes(n * width);
        for (auto& b : bytes) b = uint8_t(random());
        const auto out = std::get<std::vector<float>>(pixel::samples_to_f32(bytes, n, c.format, c.slope, c.intercept));
        // Example: format {16, 10, 13} gives shift 4 and mask 0x3FF; {8, 6, 6} gives shift 1 and
        // mask 0x3F.
        const unsigned shift = c.format.high_bit + 1 - c.format.bits_stored;
        const uint32_t mask = (1u << c.format.bits_stored) - 1, sign = c.format.is_signed ? 1u << (c.format.bits_stored - 1) : 0;
        size_t mismatches = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint32_t word = width == 2 ? uint32_t(bytes[2 * i] | bytes[2 * i + 1] << 8) : bytes[i];
            const uint32_t v = (word >> shift) & mask;
            // Subtracting twice the sign bit sign-extends: with 12 stored bits, v = 0xFFF gives
            // 4095 - 4096 = -1. Unsigned formats have sign 0 and keep v.
            const int64_t s = int64_t(v) - (int64_t(v & sign) << 1);
            // Equality is exact, so the converter must give the same float as this sum, formed in
            // double and rounded once.
            mismatches += out[i] != static_cast<float>(double(s) * c.slope + c.intercept);
        }
        EXPECT_EQ(mismatches, 0u) << c.format.bits_allocated << "/" << c.format.bits_stored << "/" << c.format.high_bit;
    }
}

TEST(pixel, parallel_conversion_keeps_sample_order) {
    // Enough samples for many parallel blocks; each output must match its own input.
    const size_t n = 1'000'003;
    std::vector<uint8_t> bytes(n * 2);
    // Sample i is the low 16 bits of i. Since n exceeds 65536, every signed 16-bit value occurs,
    // and the range must be exactly -32768 to 32767.
    for (size_t i = 0; i < n; ++i) {
        bytes[2 * i] = uint8_t(i);
        bytes[2 * i + 1] = uint8_t(i >> 8);
    }
    auto out = std::get<std::vector<float>>(pixel::samples_to_f32(bytes, n, {16, 16, 15, true}, 1, 0));
    ASSERT_EQ(out.size(), n);
    // ASSERT stops at the first wrong sample and prints its index.
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], float(int16_t(uint16_t(i)))) << i;
    const auto range = pixel::sample_range(out);
    ASSERT_TRUE(range);
    EXPECT_EQ(*range, (std::pair<float, float>{-32768, 32767}));
}

TEST(pixel, rescale_comes_from_the_nearest_level_that_has_it) {
    // One item in (0x0028,0x9145) holding slope (0x0028,0x1053) and intercept (0x0028,0x1052) as
    // text; a null pointer leaves that value out.
    auto transformation = [](const char* slope, const char* intercept) {
        MemoryDataSet t;
        if (slope) t.text(0x0028, 0x1053, dicom::Vr::DS, slope);
        if (intercept) t.text(0x0028, 0x1052, dicom::Vr::DS, intercept);
        return MemoryDataSet().sequence(0x0028, 0x9145, {t});
    };
    MemoryDataSet top;
    top.text(0x0028, 0x1053, dicom::Vr::DS, "2").text(0x0028, 0x1052, dicom::Vr::DS, "-10");

    struct Case {
        const char* what;
        MemoryDataSet ds;
        uint32_t frame;
        pixel::Rescale expected;
    } cases[] = {
        {"top level", top, 0, {2, -10}},
        {"nothing anywhere", MemoryDataSet(), 0, {1, 0}},
        {"slope 0 counts as 1", MemoryDataSet().text(0x0028, 0x1053, dicom::Vr::DS, "0"), 0, {1, 0}},
        {"per-frame intercept alone decides",
         MemoryDataSet(top).sequence(0x5200, 0x9230, {transformation(nullptr, "-1024")}), 0, {1, -1024}},
        {"shared item", MemoryDataSet(top).sequence(0x5200, 0x9229, {transformation("3", "4")}), 0, {3, 4}},
        {"per-frame before shared",
         MemoryDataSet(top)
             .sequence(0x5200, 0x9230, {transformation("5", "6"), transformation("7", "8")})
             .sequence(0x5200, 0x9229, {transformation("3", "4")}),
         1, {7, 8}},
        {"frame beyond the per-frame items falls to shared",
         MemoryDataSet(top)
             .sequence(0x5200, 0x9230, {transformation("5", "6")})
             .sequence(0x5200, 0x9229, {transformation("3", "4")}),
         1, {3, 4}},
        {"empty transformation item passes on",
         MemoryDataSet(top).sequence(0x5200, 0x9230, {transformation(nullptr, nullptr)}), 0, {2, -10}},
    };
    for (const auto& c : cases) EXPECT_EQ(pixel::frame_rescale(*c.ds.build(), c.frame), c.expected) << c.what;
}

TEST(pixel, colour_samples_become_bytes) {
    // 8-bit samples are copied as they are, even when set above Bits Stored. Wider samples keep
    // the top 8 of their stored bits after masking: 12-bit 0xF123 becomes 0x123 and then 0x12. A
    // 32-bit 0x00FFFFFF gives 0x00, and negative signed samples give 0.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        SampleFormat format;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"8-bit copied unmasked", {0xFF, 0x80, 0x01}, {8, 7, 6, false}, {0xFF, 0x80, 0x01}},
        {"16-bit keeps the high byte", le16({0x1234, 0xFFFF, 0x00FF}), {16, 16, 15, false}, {0x12, 0xFF, 0x00}},
        {"12-bit keeps its top 8 bits", le16({0x0FFF, 0xF123, 0x0010}), {16, 12, 11, false}, {0xFF, 0x12, 0x01}},
        {"negative signed sample is 0", le16({0x8000, 0x7FFF, 0x0100}), {16, 16, 15, true}, {0, 0x7F, 0x01}},
        {"32-bit", le32({0xABCDEF01u, 0x00FFFFFFu, 1}), {32, 32, 31, false}, {0xAB, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        auto out = pixel::colour_to_rgb8(c.bytes, c.expected.size(), c.format);
        ASSERT_TRUE(std::holds_alternative<std::vector<uint8_t>>(out)) << c.what;
        EXPECT_EQ(std::get<std::vector<uint8_t>>(out), c.expected) << c.what;
    }
    // One word is 2 bytes, short of the 3 or 6 bytes that three samples need at 8 or 16 bits.
    for (SampleFormat f : {SampleFormat{8, 8, 7, false}, SampleFormat{16, 16, 15, false}}) {
        auto out = pixel::colour_to_rgb8(le16({1}), 3, f);
        ASSERT_TRUE(std::holds_alternative<std::string>(out));
        EXPECT_EQ(std::get<std::string>(out), "pixel data truncated (colour)");
    }
    // Bits Stored is checked even when no samples are asked for.
    auto bad = pixel::colour_to_rgb8({}, 0, {16, 17, 16, false});
    EXPECT_EQ(std::get<std::string>(bad), "invalid Bits Stored 17 (Bits Allocated 16)");
}

TEST(pixel, ybr_full_converts_in_place_with_clamping) {
    // With (100,100,160), Cb is -28 and Cr is 32. R = 100 + 32×1.402 = 144.9, giving 145. G = 100
    // + 28×0.344136 − 32×0.714136 = 86.8, giving 87. B = 100 − 28×1.772 = 50.4, giving 50. With
    // (0,0,255), G and B fall below 0 and clamp to 0.
    std::vector<uint8_t> buffer = {128, 128, 128, 100, 100, 160, 0, 0, 255, 255, 128, 128, 7, 8};
    pixel::ybr_full_to_rgb(buffer);
    const std::vector<uint8_t> expected = {128, 128, 128, 145, 87, 50, 178, 0, 0, 255, 255, 255, 7, 8};
    EXPECT_EQ(buffer, expected);  // the trailing partial triple is left as it is

    // Every block of a large buffer is converted.
    std::vector<uint8_t> large(3 * 200'001, 0);
    // The same triple throughout, so each position must end as (145, 87, 50).
    for (size_t i = 0; i < large.size(); i += 3) large[i] = 100, large[i + 1] = 100, large[i + 2] = 160;
    pixel::ybr_full_to_rgb(large);
    for (size_t i = 0; i < large.size(); i += 3)
        ASSERT_EQ((std::array{large[i], large[i + 1], large[i + 2]}), (std::array<uint8_t, 3>{145, 87, 50})) << i;
}

TEST(pixel, ybr_conversion_equals_the_plain_formula_for_every_triple) {
    // All 2^24 triples, 48 MiB: Y from bits 16 to 23 of i, Cb from bits 8 to 15 and Cr from bits 0
    // to 7.
    std::vector<uint8_t> all(size_t{3} << 24);
    for (uint32_t i = 0; i < (1u << 24); ++i) all[3 * i] = uint8_t(i >> 16), all[3 * i + 1] = uint8_t(i >> 8), all[3 * i + 2] = uint8_t(i);
    pixel::ybr_full_to_rgb(all);
    // Rounds, then clamps to 0 to 255, all in float. The order of the float operations below is
    // spelled out because the converter must match it bit for bit.
    auto plain = [](float v) { return uint8_t(std::clamp(std::round(v), 0.0f, 255.0f)); };
    size_t mismatches = 0;
    for (uint32_t i = 0; i < (1u << 24); ++i) {
        const float y = float(i >> 16), cb = float((i >> 8) & 0xFF) - 128.0f, cr = float(i & 0xFF) - 128.0f;
        const uint8_t r = plain(cr * 1.402f + y), g = plain((y - cb * 0.344136f) - cr * 0.714136f),
                      b = plain(cb * 1.772f + y);
        mismatches += all[3 * i] != r || all[3 * i + 1] != g || all[3 * i + 2] != b;
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(pixel, sample_range_skips_values_that_are_not_finite) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Empty input and input with no finite value both give no range.
    EXPECT_FALSE(pixel::sample_range(std::vector<float>{}));
    EXPECT_FALSE(pixel::sample_range(std::vector<float>{nan, inf, -inf}));
    EXPECT_EQ(pixel::sample_range(std::vector<float>{nan, 3, -inf, -2, inf}), (std::pair<float, float>{-2, 3}));
    // With nothing finite seen, min_max_parallel returns its starting pair {inf, -inf}, whose
    // minimum lies above its maximum.
    EXPECT_EQ(pixel::min_max_parallel(std::vector<float>{nan}), (std::pair<float, float>{inf, -inf}));

    // Long runs go through the vector path: the same result as a plain loop, with the
    // extremes and the values that are not finite in the body and in the tail.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-3000.0f, 3000.0f);
    // Small and large, odd and even lengths, so the planted values land both in full blocks and in
    // leftover tails.
    for (const size_t n : {size_t{16}, size_t{17}, size_t{1000}, size_t{262149}}) {
        std::vector<float> v(n);
        for (float& x : v) x = value(random);
        // Every 97th value becomes NaN, +inf or -inf in turn. The random values stay within ±3000,
        // so -1e30 and float max must come out as the minimum and maximum.
        for (size_t k = 0; k < n; k += 97) v[k] = (k / 97) % 3 == 0 ? nan : (k / 97) % 3 == 1 ? inf : -inf;
        v[n / 2] = -1e30f;
        v[n - 1] = std::numeric_limits<float>::max();
        // Reference result from a plain loop over the finite values only.
        std::pair<float, float> plain{inf, -inf};
        for (const float x : v)
            if (std::isfinite(x)) plain = {std::min(plain.first, x), std::max(plain.second, x)};
        EXPECT_EQ(pixel::min_max_parallel(v), plain) << n;
    }
}

}  // namespace
