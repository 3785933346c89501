// Window/level of grey samples and the box reduction of pictures (pixel module).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>

#include "common/parallel.hpp"
#include "viewing/window_level.hpp"

namespace {

using decode::VoiFunction;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(window_level, maps_samples_by_each_voi_function) {
    // LinearExact uses (x − c) / w + 0.5, so sample 40 gives 127.5 → 128. With width 0 or NaN it
    // becomes a step: 0 up to the centre, 255 above it. Non-finite samples, and windows that make
    // the result NaN, give 0, or 255 when inverted, even +∞ under the sigmoid. An infinite width
    // with a finite centre is not NaN: 5/∞ + 0.5 gives 127.5 → 128.
    const struct {
        const char* name;
        VoiFunction function;
        double centre, width;
        double sample;
        bool invert;
        uint8_t expected;
    } cases[] = {
        {"linear at the lower edge", VoiFunction::Linear, 40, 80, 0, false, 0},
        {"linear at the top by the formula", VoiFunction::Linear, 40, 80, 79, false, 255},
        {"linear above the top", VoiFunction::Linear, 40, 80, 79.5, false, 255},
        {"linear at the centre", VoiFunction::Linear, 40, 80, 40, false, 129},
        {"linear just below the centre", VoiFunction::Linear, 40, 80, 39, false, 126},
        {"linear inverted at the centre", VoiFunction::Linear, 40, 80, 40, true, 126},
        {"linear width 1 at centre − 0.5", VoiFunction::Linear, 10, 1, 9.5, false, 0},
        {"linear width 1 above it", VoiFunction::Linear, 10, 1, 9.51, false, 255},
        {"linear width below 1 is floored", VoiFunction::Linear, 10, 0.2, 9.51, false, 255},
        {"linear width NaN is floored", VoiFunction::Linear, 10, kNaN, 9.4, false, 0},
        {"linear width NaN is floored, above", VoiFunction::Linear, 10, kNaN, 9.6, false, 255},
        {"exact width 0 at the centre", VoiFunction::LinearExact, 40, 0, 40, false, 0},
        {"exact width 0 above the centre", VoiFunction::LinearExact, 40, 0, 40.0001, false, 255},
        {"exact width NaN above the centre", VoiFunction::LinearExact, 40, kNaN, 40.0001, false, 255},
        {"exact at the centre", VoiFunction::LinearExact, 40, 80, 40, false, 128},
        {"exact at the lower edge", VoiFunction::LinearExact, 40, 80, 0, false, 0},
        {"exact at the upper edge", VoiFunction::LinearExact, 40, 80, 80, false, 255},
        {"sigmoid at the centre", VoiFunction::Sigmoid, 40, 80, 40, false, 128},
        {"sigmoid far below", VoiFunction::Sigmoid, 40, 80, -1e30, false, 0},
        {"sigmoid far above", VoiFunction::Sigmoid, 40, 80, 1e30, false, 255},
        {"sigmoid width 0 below", VoiFunction::Sigmoid, 40, 0, 39, false, 0},
        {"NaN sample", VoiFunction::Linear, 40, 80, kNaN, false, 0},
        {"NaN sample inverted", VoiFunction::Linear, 40, 80, kNaN, true, 255},
        {"infinite sample", VoiFunction::Sigmoid, 40, 80, kInf, false, 0},
        {"minus infinite sample inverted", VoiFunction::LinearExact, 40, 80, -kInf, true, 255},
        // A sample range near ±3.4e38 gives an infinite window: the result is NaN, never a byte.
        {"infinite window, linear", VoiFunction::Linear, kInf, kInf, 1.0e38, false, 0},
        {"infinite window, linear, inverted", VoiFunction::Linear, kInf, kInf, 1.0e38, true, 255},
        {"infinite window, exact", VoiFunction::LinearExact, kInf, kInf, -3.0e38, false, 0},
        {"infinite window, sigmoid", VoiFunction::Sigmoid, kInf, kInf, 0, false, 0},
        {"infinite width, finite centre", VoiFunction::Linear, 0, kInf, 5, false, 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Window window{c.centre, c.width};
        // voi_byte computes one double sample directly. The float paths below must give the same
        // byte.
        EXPECT_EQ(pixel::voi_byte(c.sample, window, c.function, c.invert), c.expected);
        const float sample = static_cast<float>(c.sample);
        // Samples such as 9.51, 1e30 or 1.0e38 change when cast to float, so a float path would
        // see another value. NaN fails the equality but is not finite, so it is still checked.
        if (static_cast<double>(sample) != c.sample && std::isfinite(sample)) continue;  // not a float sample
        const std::vector<float> one{sample};
        EXPECT_EQ(pixel::apply_voi_window(one, window, c.function, c.invert), std::vector<uint8_t>{c.expected});
        // Giving a sample range must not change the byte for any sample, including ones outside
        // the range.
        EXPECT_EQ(pixel::apply_voi_window(one, window, c.function, c.invert, std::pair(-100.0f, 100.0f)),
                  std::vector<uint8_t>{c.expected});
    }
}

// Integer samples of a CT range, fractions, values outside the table, the float extremes
// and the non-finite ones; several blocks of the parallel loop.
std::vector<float> mixed_samples() {
    std::vector<float> samples;
    // 8001 whole numbers from −3000 to 5000.
    for (int v = -3000; v <= 5000; ++v) samples.push_back(static_cast<float>(v));
    // The fixed seed makes every run test the same values.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> spread(-2000.0f, 4000.0f);
    // The random samples alternate fractions and whole numbers.
    for (size_t i = 0; i < 2 * parallel::kGrain; ++i)
        samples.push_back(i % 2 ? spread(random) : std::round(spread(random)));
    // 16777217.0f is 2^24 + 1, which a float cannot hold, so it stores 2^24. FLT_MIN is the
    // smallest normal float.
    for (float v : {-0.0f, 0.5f, -0.5f, 1e9f, -1e9f, 16777217.0f, FLT_MAX, -FLT_MAX, FLT_MIN,
                    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()})
        samples.push_back(v);
    return samples;
}

// Each case compares every byte from the table and parallel paths with one voi_byte call per
// sample, for both polarities. The last case gives no range.
TEST(window_level, lookup_table_and_parallel_paths_give_the_bytes_of_the_direct_computation) {
    const std::vector<float> samples = mixed_samples();
    const struct {
        VoiFunction function;
        Window window;
        std::optional<std::pair<float, float>> range;
    } cases[] = {
        {VoiFunction::Linear, {40, 80}, std::pair(-1024.0f, 3071.0f)},
        {VoiFunction::Linear, {40.5, 1}, std::pair(-3000.0f, 5000.0f)},
        {VoiFunction::Linear, {-600, 1500}, std::pair(-1024.5f, 3071.5f)},
        {VoiFunction::LinearExact, {1023.25, 2047.5}, std::pair(0.0f, 4095.0f)},
        {VoiFunction::LinearExact, {40, 0}, std::pair(-10.0f, 10.0f)},
        {VoiFunction::Sigmoid, {300, 1200}, std::pair(-2048.0f, 2047.0f)},
        {VoiFunction::Sigmoid, {0, 3}, std::pair(-1e9f, 1e9f)},  // too wide for a table
        {VoiFunction::Linear, {0, 1}, std::nullopt},
    };
    for (const auto& c : cases) {
        for (bool invert : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "centre " << c.window.centre << " width " << c.window.width
                                              << " invert " << invert);
            std::vector<uint8_t> direct(samples.size());
            for (size_t i = 0; i < samples.size(); ++i)
                direct[i] = pixel::voi_byte(samples[i], c.window, c.function, invert);
            EXPECT_EQ(pixel::apply_voi_window(samples, c.window, c.function, invert), direct);
            EXPECT_EQ(pixel::apply_voi_window(samples, c.window, c.function, invert, c.range), direct);
            // Prefilled with 7, so any byte the call does not write shows up as a mismatch.
            std::vector<uint8_t> into(samples.size(), 7);
            pixel::apply_voi_window(samples, c.window, c.function, invert, c.range, into);
            EXPECT_EQ(into, direct);

            // Four bytes per sample: the grey byte three times, then 255 for alpha.
            std::vector<uint8_t> rgba(samples.size() * 4);
            pixel::apply_voi_window_rgba(samples, c.window, c.function, invert, c.range, rgba);
            // Counting mismatches keeps a failure to one message instead of one per sample.
            size_t mismatches = 0;
            for (size_t i = 0; i < samples.size(); ++i)
                mismatches += rgba[4 * i] != direct[i] || rgba[4 * i + 1] != direct[i] ||
                              rgba[4 * i + 2] != direct[i] || rgba[4 * i + 3] != 255;
            EXPECT_EQ(mismatches, 0u);
        }
    }
}

TEST(downscale, reduces_by_an_integer_factor_averaging_ragged_edge_blocks) {
    // 5 × 5 grey, limit 2: factor 3, blocks of 3 × 3, 2 × 3, 3 × 2 and 2 × 2 pixels.
    std::vector<uint8_t> grey(25);
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(i * 10);
    // Arguments are bytes, width, height, channels and the limit. The factor is the smallest whole
    // number that brings the larger side to the limit or below: 2 would leave ceil(5/2) = 3, so 3
    // gives ceil(5/3) = 2.
    const pixel::Picture small = pixel::downscale_box(grey, 5, 5, 1, 2);
    EXPECT_EQ(small.width, 2u);
    EXPECT_EQ(small.height, 2u);
    // (0+10+20+50+60+70+100+110+120)/9 = 60; (30+40+80+90+130+140)/6 = 85;
    // (150+160+170+200+210+220)/6 = 185; (180+190+230+240)/4 = 210.
    EXPECT_EQ(small.bytes, (std::vector<uint8_t>{60, 85, 185, 210}));

    // Sums drop the fraction: 1 and 2 average to 1.
    const pixel::Picture truncated = pixel::downscale_box(std::vector<uint8_t>{1, 2}, 2, 1, 1, 1);
    EXPECT_EQ(truncated.bytes, std::vector<uint8_t>{1});

    // For 3000 × 2000 at factor 3: ceil(3000/3) = 1000 columns and ceil(2000/3) = 667 rows, the
    // last built from rows 1998 and 1999. For 2049 columns, factor 2 would leave 1025, so factor 3
    // gives 683, and the last row comes from source row 9 alone. An empty picture keeps its size.
    const struct {
        const char* name;
        uint64_t width, height;
        unsigned channels;
        uint64_t limit;
        uint64_t out_width, out_height;
    } sizes[] = {
        {"fits: a copy", 1000, 600, 1, 1024, 1000, 600},
        {"factor 3, last row of 2 source rows", 3000, 2000, 1, 1024, 1000, 667},
        {"RGB factor 3, last row of 1 source row", 2049, 10, 3, 1024, 683, 4},
        {"empty", 0, 5, 1, 256, 0, 5},
    };
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.name);
        std::vector<uint8_t> picture(s.width * s.height * s.channels);
        // Each byte tells its row, so the last output row shows which rows it averaged.
        for (uint64_t y = 0; y < s.height; ++y)
            for (uint64_t x = 0; x < s.width * s.channels; ++x) picture[y * s.width * s.channels + x] = uint8_t(y % 200);
        const pixel::Picture out = pixel::downscale_box(picture, s.width, s.height, s.channels, s.limit);
        EXPECT_EQ(out.width, s.out_width);
        EXPECT_EQ(out.height, s.out_height);
        ASSERT_EQ(out.bytes.size(), s.out_width * s.out_height * s.channels);
        // No reduction: the bytes come back unchanged.
        if (out.width == s.width) {
            EXPECT_EQ(out.bytes, picture);
        } else {
            // The last output row starts at source row (out.height − 1) × f and takes every row to
            // the end. Its last byte is their truncated mean, e.g. (198 + 199) / 2 = 198.
            const uint64_t f = pixel::downscale_factor(s.width, s.height, s.limit);
            const uint64_t first = (out.height - 1) * f, last = s.height - 1;
            uint32_t sum = 0;
            for (uint64_t y = first; y <= last; ++y) sum += uint32_t(y % 200);
            EXPECT_EQ(out.bytes.back(), sum / (last - first + 1));
        }
    }
    // A 2 × 3 single-channel picture needs 6 bytes; with only 5 the result holds none.
    EXPECT_TRUE(pixel::downscale_box(std::vector<uint8_t>(5), 2, 3, 1, 256).bytes.empty()) << "too short";
}

// Arguments are column, then row: (1, 1) starts at byte (1 × 2 + 1) × 3 = 9, giving 10, 11, 12. A
// coordinate outside the frame, a buffer shorter than the frame and a grey frame all give no
// value.
TEST(pixel, reads_one_rgb_pixel_of_a_colour_frame) {
    decode::DecodedFrame colour;
    colour.columns = 2;
    colour.rows = 2;
    colour.pixels = decode::RgbPixels{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
    EXPECT_EQ(pixel::rgb_pixel_at(colour, 1, 1), (std::array<uint8_t, 3>{10, 11, 12}));
    EXPECT_EQ(pixel::rgb_pixel_at(colour, 0, 1), (std::array<uint8_t, 3>{7, 8, 9}));
    EXPECT_FALSE(pixel::rgb_pixel_at(colour, 2, 0)) << "column beyond";
    EXPECT_FALSE(pixel::rgb_pixel_at(colour, 0, 2)) << "row beyond";
    colour.pixels = decode::RgbPixels{{1, 2, 3}};
    EXPECT_FALSE(pixel::rgb_pixel_at(colour, 1, 0)) << "buffer too short";
    decode::DecodedFrame grey;
    grey.columns = grey.rows = 1;
    grey.pixels = decode::GreyPixels{{5.0f}};
    EXPECT_FALSE(pixel::rgb_pixel_at(grey, 0, 0));
}

}  // namespace
