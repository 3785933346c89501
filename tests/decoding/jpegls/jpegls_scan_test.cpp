/*
 * Unit tests for the JPEG-LS scan decoder, checked against hand-worked values: the gradient
 * quantization table and derived coding parameters, Golomb parameter choice, context statistics
 * updates, the bit reader's 0xFF stuffing, Golomb codes and end-of-segment padding, the failure
 * texts of decode_scan and the line-interleaved decoder, restart-marker splitting, and SOS
 * component lists. Most tests are tables of cases run in a loop. Each case compares either a
 * result or the text that failure_of returns, which is "(no error)" when the call completes.
 * grey_scan builds the single-component parameters that most scan cases share.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "decoding/jpegls/bit_reader.hpp"
#include "decoding/jpegls/marker.hpp"
#include "decoding/jpegls/scan.hpp"
#include "decoding/jpegls/traits.hpp"
#include "support/jpegls_support.hpp"

namespace {

using jls::bits_to_bytes;
using jls::failure_of;

// Builds parameters for a one-component scan whose presets come from default_presets for the same
// maxval and near, so the thresholds always agree with the sample range under test.
jpegls::JpegLsScanParams grey_scan(uint64_t width, uint64_t height, uint16_t near = 0, uint16_t maxval = 255) {
    return {width, height, 1, maxval, near, jpegls::default_presets(maxval, near), 0};
}

// Copies the listed bytes into a vector so a byte list can be written inline as a case value or a
// comparison target.
std::vector<uint8_t> bytes_of(std::initializer_list<uint8_t> b) { return b; }

// --- Tables and statistics ---------------------------------------------------------------

TEST(jpegls_scan, quantization_table_matches_the_formula_for_every_gradient) {
    // Covers edge presets: the smallest maxval (3), thresholds all equal, and thresholds at maxval
    // itself, where every gradient falls below T3.
    struct Case {
        int maxval, near, t1, t2, t3;
    } cases[] = {
        {255, 0, 3, 7, 21}, {65535, 0, 18, 67, 276}, {4095, 3, 27, 63, 112}, {3, 0, 1, 1, 1},
        {255, 2, 5, 5, 200}, {1023, 0, 1, 2, 3}, {255, 0, 255, 255, 255},
    };
    for (const auto& c : cases) {
        const auto p = jpegls::coding_parameters(c.maxval, c.near, c.t1, c.t2, c.t3, 64);
        const auto table = jpegls::quantization_table(p);
        // One entry per gradient from −maxval to +maxval, so maxval 255 gives 511 entries and
        // gradient −255 sits at index 0.
        ASSERT_EQ(table.size(), size_t(2 * c.maxval + 1));
        for (int d = -c.maxval; d <= c.maxval; ++d)
            ASSERT_EQ(table[d + c.maxval], jpegls::quantize_gradient(d, c.t1, c.t2, c.t3, c.near))
                << "maxval " << c.maxval << " gradient " << d;
    }
}

TEST(jpegls_scan, derived_parameters_follow_maxval_and_near) {
    // RANGE is (maxval + 2·near) / (2·near + 1) + 1, qbpp is the bit count that holds RANGE, and
    // limit is 2·(bpp + max(8, bpp)). For example, maxval 255 with near 1 gives 257/3 + 1 = 86 and
    // 7 bits, while maxval 3 gives 2·(2 + 8) = 20.
    struct Case {
        int maxval, near, range, qbpp, limit;
    } cases[] = {
        {255, 0, 256, 8, 32}, {65535, 0, 65536, 16, 64}, {4095, 0, 4096, 12, 48},
        {255, 1, 86, 7, 32},  {3, 0, 4, 2, 20},          {65535, 255, 130, 8, 64},
    };
    for (const auto& c : cases) {
        // The thresholds 1, 2, 3 and reset 64 are arbitrary here, because the derived values
        // depend only on maxval and near.
        const auto p = jpegls::coding_parameters(c.maxval, c.near, 1, 2, 3, 64);
        EXPECT_EQ(p.range, c.range) << c.maxval << "/" << c.near;
        EXPECT_EQ(p.qbpp, c.qbpp) << c.maxval << "/" << c.near;
        EXPECT_EQ(p.limit, c.limit) << c.maxval << "/" << c.near;
    }
}

// The reference loop stops at 16, so a huge A such as 2^40 with N = 1 expects k = 16 instead of
// 40. A = 0 or any A ≤ N expects k = 0, and n = 1 with a = 100 expects 7, since 128 ≥ 100.
TEST(jpegls_scan, golomb_parameter_is_the_smallest_k_with_n_shifted_reaching_a) {
    for (int32_t n : {1, 2, 3, 5, 63, 64, 65535})
        for (int64_t a : {0LL, 1LL, 2LL, 3LL, 4LL, 100LL, 4096LL, 65536LL, 1LL << 31, (1LL << 31) - 1, 1LL << 40}) {
            int k = 0;
            while (k < 16 && (int64_t{n} << k) < a) ++k;
            EXPECT_EQ(jpegls::golomb_parameter(n, a), k) << n << " " << a;
        }
}

TEST(jpegls_scan, context_statistics_saturate_instead_of_wrapping) {
    // Fields are given as A, B, C, N. Adding |error| 30000 to an A ten below INT32_MAX would
    // overflow and must clamp to INT32_MAX.
    jpegls::JpegLsContext ctx{INT32_MAX - 10, 0, 0, 5};
    jpegls::update_context(ctx, 30000, 0, 65535);
    EXPECT_EQ(ctx.a, INT32_MAX);
    // Halving at RESET, then bias correction moves C by one step.
    jpegls::JpegLsContext halve{100, -2, 0, 4};
    jpegls::update_context(halve, -3, 0, 4);  // B −5, A 103; N = RESET: A 51, B −3, N 2 → 3; B ≤ −N
    EXPECT_EQ(halve.a, 51);
    EXPECT_EQ(halve.n, 3);
    EXPECT_EQ(halve.b, 0);   // max(−3 + 3, 1 − 3)
    EXPECT_EQ(halve.c, -1);
    // B becomes −6 and N is 1, so B ≤ −N asks C to drop below −128, and the lower bound must hold
    // it there.
    jpegls::JpegLsContext floor{4, -1, -128, 1};
    jpegls::update_context(floor, -5, 0, 64);
    EXPECT_EQ(floor.c, -128);  // C stops at −128
}

// --- Bit reading -------------------------------------------------------------------------

TEST(jpegls_scan, bit_reader_drops_the_stuffed_bit_after_ff) {
    // The byte after 0xFF gives only its low 7 bits, and its top bit must be zero. The three bytes
    // therefore hold 8 + 7 + 8 = 23 data bits.
    const auto data = bytes_of({0xFF, 0x7F, 0x80});
    jpegls::BitReader reader(data);
    EXPECT_EQ(reader.read_bits(8), 0xFFu);
    EXPECT_EQ(reader.read_bits(7), 0x7Fu);  // only 7 data bits after 0xFF
    EXPECT_EQ(reader.read_bits(1), 1u);
    EXPECT_EQ(failure_of([&] { reader.read_bits(8); }), "truncated scan");
    // Widths 1 to 32 are the only valid ones, so both 0 and 33 fail before any bit is consumed.
    EXPECT_EQ(failure_of([&] { reader.read_bits(0); }), "invalid bit width");
    EXPECT_EQ(failure_of([&] { reader.read_bits(33); }), "invalid bit width");
    const auto bad = bytes_of({0xFF, 0x80});
    jpegls::BitReader stuffed(bad);
    EXPECT_EQ(stuffed.read_bits(8), 0xFFu);
    // A byte with its top bit set after 0xFF cannot be a stuffed byte, so reading into it fails
    // instead of returning its bits.
    EXPECT_EQ(failure_of([&] { stuffed.read_bits(1); }), "invalid JPEG-LS stuffed bit");
}

// With limit 32 and qbpp 8, an escape is limit − qbpp − 1 = 23 zeros, then a 1, then qbpp bits
// holding value − 1. Below that count, the zeros times 2^k plus k low bits give the value. With
// limit 64 and qbpp 16, the escape takes 47 zeros.
TEST(jpegls_scan, golomb_codes_with_prefix_escape_and_limit) {
    struct Case {
        const char* bits;
        int k, limit, qbpp;
        int64_t value;  // −1: failure below
        const char* failure;
    } cases[] = {
        {"1", 0, 32, 8, 0, ""},
        {"0001 101", 3, 32, 8, 3 * 8 + 5, ""},
        {"0000000000000000000000 1 10", 2, 32, 8, 22 * 4 + 2, ""},        // 22 zeros, one short of the escape
        {"00000000000000000000000 1 11111111", 2, 32, 8, 256, ""},         // 23 zeros: escape, qbpp bits + 1
        {"00000000000000000000000 1 00000000", 0, 32, 8, 1, ""},
        {"000000000000000000000000", 0, 32, 8, -1, "Golomb unary exceeds limit"},
        {"0000000000", 4, 32, 8, -1, "truncated scan"},
        {"00000000000000000000000000000000000000000000000 1 1111111111111111", 0, 64, 16, 65536, ""},
    };
    for (const auto& c : cases) {
        const auto data = bits_to_bytes(c.bits);
        jpegls::BitReader reader(data);
        if (c.value >= 0) {
            EXPECT_EQ(reader.read_golomb(c.k, c.limit, c.qbpp), c.value) << c.bits;
        } else {
            EXPECT_EQ(failure_of([&] { reader.read_golomb(c.k, c.limit, c.qbpp); }), c.failure) << c.bits;
        }
    }
}

// After the last bit read, the rest of the current byte must be zero. After it, at most one
// further byte may follow, and it must be zero. When the last byte read is 0xFF, its stuffed
// successor's 7 bits count as padding, which is why {0xFF, 0x00} with one more zero byte passes
// but two do not.
TEST(jpegls_scan, segment_end_accepts_zero_padding_and_one_zero_byte) {
    struct Case {
        std::vector<uint8_t> bytes;
        int bits_read;
        const char* failure;
    } cases[] = {
        {{0x80}, 1, "(no error)"},
        {{0x80, 0x00}, 1, "(no error)"},
        {{0x80, 0x00, 0x00}, 1, "trailing JPEG-LS entropy data"},
        {{0x80, 0x01}, 1, "trailing JPEG-LS entropy data"},
        {{0xC0}, 1, "non-zero JPEG-LS padding bits"},
        {{0xFF, 0x00}, 8, "(no error)"},           // stuffed byte's 7 bits are padding
        {{0xFF, 0x00, 0x00}, 8, "(no error)"},
        {{0xFF, 0x00, 0x00, 0x00}, 8, "trailing JPEG-LS entropy data"},
        {{0xFF, 0x01}, 8, "non-zero JPEG-LS padding bits"},
        {{0xFF, 0x80}, 8, "invalid JPEG-LS stuffed bit"},
        {{0xFF}, 8, "truncated scan"},
        {{0xFF, 0x40}, 9, "(no error)"},
        {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x10, 0x00}, 68, "(no error)"},
        {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x10, 0x00}, 67, "non-zero JPEG-LS padding bits"},
        {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x10, 0x00, 0x00}, 64, "trailing JPEG-LS entropy data"},
    };
    for (const auto& c : cases) {
        jpegls::BitReader reader(c.bytes);
        for (int i = 0; i < c.bits_read; ++i) reader.read_bit();
        EXPECT_EQ(failure_of([&] { reader.check_segment_end(); }), c.failure)
            << c.bytes.size() << " bytes, " << c.bits_read << " bits";
    }
}

// --- Scan decoding failures --------------------------------------------------------------

TEST(jpegls_scan, hand_coded_scans_fail_with_their_texts) {
    // The interruption sample's escape takes 23 zeros, and the regular sample's below takes 24,
    // because its Golomb limit is one larger.
    const std::string z23(23, '0');
    const std::string z24(24, '0');
    struct Case {
        const char* name;
        jpegls::JpegLsScanParams params;
        std::vector<uint8_t> bytes;
        const char* failure;
    } cases[] = {
        // Each line of a 1-wide image of zeros takes one run bit.
        {"bits run out", grey_scan(1, 9), bits_to_bytes("1"), "truncated scan"},
        {"byte after 0xFF with top bit", grey_scan(1, 9), {0xFF, 0xFF, 0x00}, "invalid JPEG-LS stuffed bit"},
        {"unary prefix too long", grey_scan(1, 1), {0, 0, 0, 0}, "Golomb unary exceeds limit"},
        // 8 run bits cover 12 positions; then 2 more bits add 3 to a line of 13.
        {"run past the line end", grey_scan(13, 1), bits_to_bytes("11111111 0 11"), "run exceeds line"},
        // NEAR 1: RANGE 86, qbpp 7; escape values above 86 are out of range.
        {"run interruption escape above RANGE", grey_scan(1, 1, 1), bits_to_bytes("0" + z23 + "1 1111111 0000000"),
         "mapped run interruption error exceeds RANGE"},
        {"run interruption error above RANGE", grey_scan(1, 1, 1), bits_to_bytes("0" + z23 + "1 1010101"),
         "run interruption error exceeds RANGE"},
        // An interruption value of +1 makes the next position a regular one.
        {"regular escape above RANGE", grey_scan(2, 1, 1), bits_to_bytes("0 11" + z24 + "1 1111111 0000000"),
         "mapped prediction error exceeds RANGE"},
        {"regular error above RANGE", grey_scan(2, 1, 1), bits_to_bytes("0 11" + z24 + "1 1010101"),
         "prediction error exceeds RANGE"},
        {"padding with ones", grey_scan(1, 1), {0xC0}, "non-zero JPEG-LS padding bits"},
        {"two bytes after the data", grey_scan(1, 1), {0x80, 0x00, 0x00}, "trailing JPEG-LS entropy data"},
        {"one zero byte after the data", grey_scan(1, 1), {0x80, 0x00}, "(no error)"},
        {"marker inside", grey_scan(1, 1), {0x80, 0xFF, 0xC4}, "unexpected marker ffc4 in scan"},
        {"ends in 0xFF", grey_scan(1, 1), {0x80, 0xFF, 0xFF}, "truncated scan marker"},
        {"too many samples", grey_scan(1 << 15, 1 << 14), {}, "image dimensions exceed the 268435456 sample limit"},
        {"overflow", grey_scan(uint64_t{1} << 32, uint64_t{1} << 32), {}, "image dimensions overflow"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure_of([&] { jpegls::decode_scan(c.params, c.bytes, 0); }), c.failure) << c.name;

    // Component count and interleave mode are varied on a 4×4 scan with no data, so only the
    // parameter checks can fail.
    auto params = grey_scan(4, 4);
    params.component_count = 4;
    params.interleave_mode = 2;
    EXPECT_EQ(failure_of([&] { jpegls::decode_scan(params, {}, 0); }), "unsupported interleave mode");
    params.component_count = 2;
    params.interleave_mode = 3;
    EXPECT_EQ(failure_of([&] { jpegls::decode_scan(params, {}, 0); }), "unsupported interleave mode");
    params.interleave_mode = 0;
    EXPECT_EQ(failure_of([&] { jpegls::decode_scan(params, {}, 0); }), "non-interleaved scan requires one component");

    params.interleave_mode = 1;
    // The plane lists are, in turn, a single plane for two components, a plane of width zero, and
    // a plane whose third field is zero. Each must be rejected as bad geometry before any data is
    // read.
    const jpegls::JpegLsLinePlane one[] = {{4, 4, 1}};
    const jpegls::JpegLsLinePlane flat[] = {{4, 4, 1}, {0, 4, 1}};
    const jpegls::JpegLsLinePlane no_lines[] = {{4, 4, 1}, {4, 4, 0}};
    for (auto planes : {std::span<const jpegls::JpegLsLinePlane>(one), std::span<const jpegls::JpegLsLinePlane>(flat),
                        std::span<const jpegls::JpegLsLinePlane>(no_lines)})
        EXPECT_EQ(failure_of([&] { jpegls::decode_line_interleaved_scan(params, planes, {}, 0); }),
                  "invalid scan geometry");
}

TEST(jpegls_scan, first_line_of_zeros_is_one_run_per_line) {
    // Width 1: a run bit of 1 fills the single position and ends the line.
    const auto bytes = bits_to_bytes("111");
    const auto samples = jpegls::decode_scan(grey_scan(1, 3), bytes, 0);
    EXPECT_EQ(samples, std::vector<uint16_t>(3, 0));
}

// --- Restart segments --------------------------------------------------------------------

TEST(jpegls_scan, restart_segments_split_at_rst_markers_in_cycle) {
    std::vector<uint8_t> scan;
    // Segment i holds the single byte i. Markers before it cycle through 0xD0 to 0xD7, so the
    // ninth marker (i = 9) wraps back to 0xD0.
    for (int i = 0; i < 10; ++i) {
        if (i > 0) {
            scan.push_back(0xFF);
            if (i == 3) scan.push_back(0xFF);  // a fill byte belongs to no segment
            scan.push_back(static_cast<uint8_t>(0xD0 + (i - 1) % 8));
        }
        scan.push_back(static_cast<uint8_t>(i));
        if (i == 5) scan.insert(scan.end(), {0xFF, 0x00});  // stuffed data stays inside
    }
    // With interval 2 and 20 lines, 10 segments and 9 markers are expected.
    const auto segments = jpegls::split_restart_segments(scan, 2, 20);
    ASSERT_EQ(segments.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        const std::vector<uint8_t> got(segments[i].begin(), segments[i].end());
        const std::vector<uint8_t> want = i == 5 ? std::vector<uint8_t>{5, 0xFF, 0x00} : std::vector<uint8_t>{uint8_t(i)};
        EXPECT_EQ(got, want) << i;
    }
}

TEST(jpegls_scan, restart_marker_errors) {
    // The expected segment count is lines divided by interval, rounded up. That gives one segment
    // for 4 lines at interval 4, two for 3 lines at interval 2, and three for 6 lines at interval
    // 2. The markers must then run from 0xD0 in order.
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t interval;
        uint64_t lines;
        const char* failure;
    } cases[] = {
        {{1, 0xFF, 0xD0, 2}, 0, 4, "restart marker without a DRI restart interval"},
        {{1, 0xFF, 0xD0, 2}, 4, 4, "too many restart markers for the restart interval"},
        {{1, 0xFF, 0xD0, 2, 0xFF, 0xD1, 3}, 2, 4, "too many restart markers for the restart interval"},
        {{1, 0xFF, 0xD1, 2}, 2, 4, "unexpected restart marker ffd1, expected ffd0"},
        {{1, 0xFF, 0xD0, 2, 0xFF, 0xD0, 3}, 2, 6, "unexpected restart marker ffd0, expected ffd1"},
        {{1, 0xFF, 0xD0, 2}, 2, 6, "restart marker count does not match the restart interval"},
        {{1}, 1, 2, "restart marker count does not match the restart interval"},
        {{1, 0xFF}, 1, 1, "truncated scan marker"},
        {{1, 0xFF, 0xFF}, 1, 1, "truncated scan marker"},
        {{1, 0xFF, 0xD9}, 1, 1, "unexpected marker ffd9 in scan"},
        {{1, 0xFF, 0xD0, 2}, 2, 3, "(no error)"},
        {{1}, 5, 5, "(no error)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure_of([&] { jpegls::split_restart_segments(c.bytes, c.interval, c.lines); }), c.failure)
            << c.bytes.size() << " bytes, interval " << c.interval << ", " << c.lines << " lines";
}

// --- SOS component lists -----------------------------------------------------------------

TEST(jpegls_scan, sos_component_list_tests) {
    // Entries come in pairs of component id and mapping-table byte. The ids are every other byte
    // from the first, and any non-zero table byte counts as using a mapping table.
    const auto entries = bytes_of({1, 0, 2, 0, 3, 0});
    EXPECT_EQ(jpegls::sos_component_ids(entries), bytes_of({1, 2, 3}));
    EXPECT_FALSE(jpegls::has_duplicate_component_id(entries));
    EXPECT_TRUE(jpegls::has_duplicate_component_id(bytes_of({1, 0, 2, 0, 1, 0})));
    EXPECT_FALSE(jpegls::uses_mapping_table(entries));
    EXPECT_TRUE(jpegls::uses_mapping_table(bytes_of({1, 0, 2, 5})));
    // Samples are dealt out in turn: index i goes to plane i mod 3.
    const auto planes = jpegls::scatter_interleaved(std::vector<uint16_t>{1, 2, 3, 4, 5, 6}, 3);
    EXPECT_EQ(planes, (std::vector<std::vector<uint16_t>>{{1, 4}, {2, 5}, {3, 6}}));
}

}  // namespace
