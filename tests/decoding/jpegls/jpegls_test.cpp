/*
 * Tests a JPEG-LS decoder, jpegls::decode, from four directions. It compares the decoder's output
 * with CharLS on streams CharLS wrote. It builds codestreams marker by marker with the
 * StreamBuilder alias B to pin each parse error text. It splices scans, restart intervals and cut
 * end-of-image tails. It also damages streams at random. The helpers work as a set: destination
 * describes the output buffer, outcome folds a decode into one string so cases can be tabulated,
 * join concatenates byte pieces, and samples_of reads packed output back as samples. Tests that
 * call CharLS skip through REQUIRE_CHARLS when it is absent; the test-only reference encoder
 * writes what CharLS cannot.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>

#include "decoding/jpegls/frame.hpp"
#include "decoding/jpegls/marker.hpp"
#include "decoding/jpegls/scan.hpp"
#include "support/jpegls_support.hpp"

namespace {

using jls::Content;
using jls::EncodeOptions;
using jls::Image;
using B = jls::StreamBuilder;
using Bytes = std::vector<uint8_t>;

// Rounds the sample precision up to a whole byte or two for bits_allocated. It sizes the buffer as
// width × height × samples × bytes per sample: destination(2, 1, 3, 12) gives bits_allocated 16
// and expected_size 2 × 1 × 3 × 2 = 12. The product is taken in uint64_t, so for the 2^40 × 2^40
// case it wraps modulo 2^64 to 0.
jpegls::JpegLsParams destination(uint64_t width, uint64_t height, int samples = 1, int bits_stored = 8,
                                 bool is_signed = false) {
    jpegls::JpegLsParams p;
    p.width = width;
    p.height = height;
    p.bits_allocated = bits_stored > 8 ? 16 : 8;
    p.bits_stored = static_cast<uint8_t>(bits_stored);
    p.samples_per_pixel = static_cast<uint8_t>(samples);
    p.expected_size = width * height * samples * (p.bits_allocated / 8);
    p.is_signed = is_signed;
    return p;
}

// Takes Bits Stored from the image's own precision and leaves the samples unsigned, so the
// destination always fits the codestream exactly.
jpegls::JpegLsParams destination_for(const Image& image) {
    return destination(image.width, image.height, image.components, image.bits);
}

// Reports the decoder's error text on failure and "wrong size" when a success has the wrong
// length. Otherwise it reports "(no error)", so expected successes and expected failures compare
// with a single EXPECT_EQ. Warnings are not looked at here.
std::string outcome(const Bytes& stream, const jpegls::JpegLsParams& params, bool lossless = false, bool ybr = false) {
    const auto out = jpegls::decode(params, stream, lossless, ybr);
    if (!out.ok()) return out.error;
    if (out.bytes.size() != params.expected_size) return "wrong size";
    return "(no error)";
}

// Concatenates the pieces in order; taking spans lets whole streams, split scan parts and builder
// output mix in one call.
Bytes join(std::initializer_list<std::span<const uint8_t>> parts) {
    Bytes out;
    for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// With two set, each sample is read little-endian, low byte first: {0xB2, 0x00} gives 178. The
// loop steps two bytes at a time, so the input length is expected to be even. Without two, each
// byte is one sample.
std::vector<uint16_t> samples_of(const Bytes& bytes, bool two) {
    std::vector<uint16_t> out;
    for (size_t i = 0; i < bytes.size(); i += two ? 2 : 1)
        out.push_back(two ? static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8) : bytes[i]);
    return out;
}

// GTEST_SKIP returns from the test body, so the macro must come before any CharLS call in a test.
#define REQUIRE_CHARLS() \
    if (!jls::have_charls()) GTEST_SKIP() << "CharLS not available"

// --- Against CharLS ----------------------------------------------------------------------

TEST(jpegls_differential, matches_charls_across_depths_modes_and_presets) {
    // Every case is encoded by CharLS, decoded by both CharLS and this decoder, and the two
    // outputs must be byte-identical.
    REQUIRE_CHARLS();
    // One encoding to try: the image geometry and content, plus the CharLS options (NEAR,
    // interleave mode, thresholds, RESET).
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
        // NEAR is 1 + bits % 3, capped at half of MAXVAL so it stays within the JPEG-LS maximum.
        // At 2 bits MAXVAL is 3, so NEAR = min(3, 1) = 1; at 8 bits NEAR = min(3, 127) = 3.
        cases.push_back({32, 17, 1, bits, Content::Mixed, {.near = std::min(1 + bits % 3, ((1 << bits) - 1) / 2)}});
    }
    // Colour in every interleave mode.
    for (int ilv = 0; ilv <= 2; ++ilv)
        for (int bits : {8, 12, 16}) {
            // Three components at each interleave mode: 0 codes one scan per component, while 1
            // and 2 code all three in one scan.
            cases.push_back({41, 19, 3, bits, Content::Mixed, {.interleave = ilv}});
            cases.push_back({40, 9, 3, bits, Content::Mixed, {.near = 3, .interleave = ilv}});
        }
    // Shapes and contents that reach edge paths in the coder: single-pixel lines and columns, long
    // flat runs, noise that forces escape codes, extreme values that wrap, and non-default
    // thresholds and RESET.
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

    // Each case gets the next seed, so no two cases code the same samples.
    uint32_t seed = 1;
    for (const auto& c : cases) {
        const Image image = jls::make_image(c.width, c.height, c.components, c.bits, c.content, seed++);
        // Label attached to every failure message, so a mismatch names the exact case that
        // produced it.
        const std::string what = fmt::format("{}x{}x{} bits {} content {} near {} ilv {} reset {}", c.width, c.height,
                                             c.components, c.bits, static_cast<int>(c.content), c.options.near,
                                             c.options.interleave, c.options.reset);
        const Bytes stream = jls::charls_encode(image, c.options);
        const Image reference = jls::charls_decode(stream);
        // The third argument selects the lossless syntax, which requires the codestream's NEAR to
        // be 0. That is why it is true only for the lossless cases.
        const auto out = jpegls::decode(destination_for(image), stream, c.options.near == 0, false);
        ASSERT_TRUE(out.ok()) << what << ": " << out.error;
        EXPECT_EQ(out.bytes, jls::pack_samples(reference)) << what;
        // Checks the reference itself: exact in lossless mode and within NEAR per sample
        // otherwise. The byte comparison above is only meaningful if CharLS decoded correctly.
        if (c.options.near == 0) {
            EXPECT_EQ(reference.samples, image.samples) << what;
        } else {
            for (size_t i = 0; i < image.samples.size(); ++i)
                ASSERT_LE(std::abs(int(reference.samples[i]) - int(image.samples[i])), c.options.near) << what;
        }
    }
}

// Both encoders get the same three components and the same presets. The entropy-coded data of
// CharLS's single line-interleaved scan must equal the reference encoder's output byte for byte.
TEST(jpegls_differential, reference_encoder_writes_what_charls_writes) {
    // The test-only encoder stands in for CharLS where CharLS cannot write a stream; it
    // must agree with it where both can.
    REQUIRE_CHARLS();
    for (int bits : {8, 12}) {
        for (int near : {0, 2}) {
            // Seed 40 + bits + near gives each of the four combinations its own image.
            const Image image = jls::make_image(29, 13, 3, bits, Content::Mixed, 40 + bits + near);
            // split_scans cuts the stream into header, scans and trailer. With interleave 1 there
            // is one scan, and its data holds all three components.
            const auto parts = jls::split_scans(jls::charls_encode(image, {.near = near, .interleave = 1}));
            // The thresholds CharLS used by default for this MAXVAL and NEAR, passed on to the
            // reference encoder so both code with the same T1, T2, T3 and RESET.
            const auto preset = jpegls::default_presets(static_cast<uint16_t>((1 << bits) - 1), static_cast<uint16_t>(near));
            std::vector<jls::EncoderPlane> planes(3);
            // De-interleaves the samples, which are stored pixel by pixel, taking every third
            // sample from offset c. The third plane field is the vertical sampling factor, 1 for
            // full resolution.
            for (int c = 0; c < 3; ++c) {
                planes[c] = {29, 13, 1, {}};
                for (size_t i = c; i < image.samples.size(); i += 3) planes[c].samples.push_back(image.samples[i]);
            }
            EXPECT_EQ(jls::reference_encode(planes, preset.maxval, near, preset.t1, preset.t2, preset.t3, preset.reset),
                      parts.scans.at(0).data)
                << bits << " bits, NEAR " << near;
        }
    }
}

// HP1 to HP3 colour transforms at both precisions they allow, in line and sample interleaving. The
// decoded bytes must equal the original samples, which shows the inverse transform was applied
// exactly.
TEST(jpegls_differential, undoes_colour_transforms_like_charls) {
    REQUIRE_CHARLS();
    for (int transform : {1, 2, 3})
        for (int bits : {8, 16})
            for (int ilv : {1, 2}) {
                const Image image = jls::make_image(23, 11, 3, bits, Content::Mixed, 70 + transform);
                const Bytes stream = jls::charls_encode(image, {.interleave = ilv, .colour_transform = transform});
                const auto out = jpegls::decode(destination_for(image), stream, true, false);
                ASSERT_TRUE(out.ok()) << out.error;
                EXPECT_EQ(out.bytes, jls::pack_samples(image)) << "HP" << transform << " " << bits << " bits ILV " << ilv;
            }
}

TEST(jpegls_differential, colour_of_a_narrow_codestream_uses_its_own_precision) {
    // An 8-bit codestream in a frame of Bits Stored 12: the transform wraps modulo 2^8,
    // and YBR_FULL is centred on 128, as the codestream's samples are.
    REQUIRE_CHARLS();
    // Two pixels is enough. Both sample sets below are written explicitly, so the generated
    // content is replaced.
    Image image = jls::make_image(2, 1, 3, 8, Content::Smooth, 1);
    image.samples = {200, 100, 250, 30, 220, 10};
    const Bytes hp1 = jls::charls_encode(image, {.interleave = 2, .colour_transform = 1});
    // The destination has Bits Stored 12 and so two-byte samples, while the codestream is 8-bit.
    // The HP1 inverse must still reproduce the original 8-bit values.
    const auto out = jpegls::decode(destination(2, 1, 3, 12), hp1, true, false);
    ASSERT_TRUE(out.ok()) << out.error;
    EXPECT_EQ(samples_of(out.bytes, true), image.samples);

    // Pixel 0 is mid-grey (Y = Cb = Cr = 128). Pixel 1 has Y 0 and Cr 255, the largest red offset,
    // which drives G below zero.
    image.samples = {128, 128, 128, 0, 128, 255};
    const Bytes ybr = jls::charls_encode(image, {.interleave = 2});
    // The same RGB result is expected at Bits Stored 8 and 12. If centring followed Bits Stored,
    // the 12-bit run would use 2048 instead of 128.
    for (int bits_stored : {8, 12}) {
        // The last argument asks the decoder to convert YBR_FULL to RGB.
        const auto rgb = jpegls::decode(destination(2, 1, 3, bits_stored), ybr, true, true);
        ASSERT_TRUE(rgb.ok()) << rgb.error;
        // R = ⌊1.402 × 127 + 0.5⌋ = 178; G and B clamp at 0.
        EXPECT_EQ(samples_of(rgb.bytes, bits_stored > 8), (std::vector<uint16_t>{128, 128, 128, 178, 0, 0}))
            << "Bits Stored " << bits_stored;
    }
}

// --- Structure of the codestream ---------------------------------------------------------

TEST(jpegls_codestream, default_presets_follow_maxval_and_near) {
    // Expected T1, T2 and T3 for each MAXVAL and NEAR pair. RESET is 64 in every case.
    struct Case {
        uint16_t maxval, near, t1, t2, t3;
    } cases[] = {
        {255, 0, 3, 7, 21}, {65535, 0, 18, 67, 276}, {4095, 0, 18, 67, 276}, {1023, 0, 6, 19, 72},
        {255, 3, 12, 22, 42}, {127, 0, 2, 3, 10}, {3, 0, 2, 3, 3}, {3, 1, 3, 3, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jpegls::default_presets(c.maxval, c.near), (jpegls::JpegLsPreset{c.maxval, c.t1, c.t2, c.t3, 64}))
            << c.maxval << "/" << c.near;
    // An empty preset takes every field from the defaults for the given MAXVAL and NEAR.
    EXPECT_EQ(jpegls::merge_presets({}, 255, 0), (jpegls::JpegLsPreset{255, 3, 7, 21, 64}));
    // Zero thresholds and RESET are filled from the defaults for MAXVAL 4095.
    EXPECT_EQ(jpegls::merge_presets({4095, 0, 0, 0, 0}, 4095, 0), (jpegls::JpegLsPreset{4095, 18, 67, 276, 64}));
    // A preset's own MAXVAL of 1000 decides the defaults for its zero fields. T1 6 and T3 72 are
    // the values for MAXVAL 1023 in the table above, not the 18 and 276 of 4095. The given T2 of
    // 50 and RESET of 300 are kept.
    EXPECT_EQ(jpegls::merge_presets({1000, 0, 50, 0, 300}, 4095, 0), (jpegls::JpegLsPreset{1000, 6, 50, 72, 300}));
}

TEST(jpegls_codestream, marker_walk_skips_what_it_may_and_reads_dri_forms) {
    const Bytes data = {0x80};  // one run bit: a line of zeros
    // Smallest valid stream: one 8-bit line of one column, component 1 at sampling 1 × 1, one scan
    // with NEAR 0 and interleave 0.
    const Bytes base = B().soi().sof55(8, 1, 1, {{1, 0x11}}).sos({1}, 0, 0).raw(data).eoi().bytes();
    EXPECT_EQ(outcome(base, destination(1, 1)), "(no error)");
    // The same frame surrounded by everything the marker walk should pass over. It must decode
    // exactly like the bare stream.
    const Bytes padded = B()
                             .soi()
                             .raw({0xFF, 0xFF})  // fill bytes before a marker
                             .segment(0xE0, {'J', 'F', 'I', 'F', 0})
                             .segment(0xFE, {'h', 'i'})
                             .sof55(8, 1, 1, {{1, 0x11}})
                             .segment(0xE8, {'m', 'r', 'f', 'x'})  // short APP8: not a transform
                             .segment(0xE8, {'o', 't', 'h', 'e', 'r'})
                             .lse(0, 0, 0, 0, 0)  // all defaults
                             .sos({1}, 0, 0)
                             .raw(data)
                             .eoi()
                             .raw({0x12, 0x34, 0xFF})  // after EOI: ignored
                             .bytes();
    EXPECT_EQ(outcome(padded, destination(1, 1)), "(no error)");

    // DRI carries its interval in 2, 3 or 4 big-endian bytes. 0x0100, 0x000100 and 0x00000100 all
    // mean 256.
    for (int bytes : {2, 3, 4}) {
        jpegls::JpegLsHeader header;
        const Bytes payload = bytes == 2 ? Bytes{0x01, 0x00} : bytes == 3 ? Bytes{0x00, 0x01, 0x00} : Bytes{0, 0, 1, 0};
        jpegls::parse_marker_segment(header, 0xDD, payload);
        EXPECT_EQ(header.restart_interval, 256u) << bytes;
    }
}

TEST(jpegls_codestream, broken_codestreams_fail_with_their_texts) {
    const Bytes d = {0x80};
    const Bytes d3 = {0xE0};  // three one-bit lines
    // one is a 1 × 1 grey destination and rgb a 1 × 1 three-component one; most cases reuse them.
    const auto one = destination(1, 1);
    const auto rgb = destination(1, 1, 3);
    // Finishes a stream after whatever segments the builder already holds: one scan of component
    // 1, the data bit and EOI.
    const auto grey = [&](B b) { return b.sos({1}, 0, 0).raw(d).eoi().bytes(); };
    // SOI and a 1 × 1 single-component SOF55 at the given precision, ready for extra segments
    // before the scan.
    const auto sof = [](int precision = 8) { return B().soi().sof55(precision, 1, 1, {{1, 0x11}}); };
    // The same with three components with ids 1, 2 and 3, all at full resolution.
    const auto sof3 = [](int precision = 8) { return B().soi().sof55(precision, 1, 1, {{1, 0x11}, {2, 0x11}, {3, 0x11}}); };
    struct Case {
        const char* name;
        Bytes stream;
        jpegls::JpegLsParams params;
        const char* failure;
        bool lossless = false;
        bool ybr = false;
    };
    // Each case breaks one rule and expects that rule's message. The "(no error)" rows mark the
    // edge of what is accepted: a 16-bit codestream into Bits Stored 12 is accepted because both
    // need two bytes, while a 12-bit one into one-byte samples is refused.
    const Case cases[] = {
        {"empty", {}, one, "missing SOI"},
        {"no SOI", B().eoi().bytes(), one, "missing SOI"},
        {"SOI alone", B().soi().bytes(), one, "expected marker"},
        {"data after SOI", B().soi().raw({0x00}).bytes(), one, "expected marker"},
        {"fill bytes to the end", B().soi().raw({0xFF, 0xFF}).bytes(), one, "truncated marker code"},
        {"SOI and EOI", B().soi().eoi().bytes(), one, "missing SOS"},
        {"length cut", B().soi().raw({0xFF, 0xFE, 0x00}).bytes(), one, "truncated segment"},
        {"length 1", B().soi().raw({0xFF, 0xFE, 0x00, 0x01}).bytes(), one, "invalid segment length"},
        {"payload cut", B().soi().raw({0xFF, 0xFE, 0x00, 0x05, 0x00}).bytes(), one, "truncated segment payload"},
        {"DRI of 1 byte", grey(sof().segment(0xDD, {1})), one, "invalid DRI segment"},
        {"DRI of 5 bytes", grey(sof().segment(0xDD, {0, 0, 0, 0, 1})), one, "invalid DRI segment"},
        {"transform 4", grey(sof().app8_mrfx(4)), one, "unknown JPEG-LS color transformation"},
        {"transform 5", grey(sof().app8_mrfx(5)), one, "unknown JPEG-LS color transformation"},
        {"two transforms", grey(sof().app8_mrfx(1).app8_mrfx(2)), one, "conflicting JPEG-LS color transformation"},
        {"LSE of 10 bytes", grey(sof().segment(0xF8, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0})), one, "invalid LSE"},
        {"LSE id 2", grey(sof().segment(0xF8, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})), one, "invalid LSE"},
        {"DQT", grey(sof().segment(0xDB, {0})), one, "unsupported marker ffdb"},
        {"SOF0", grey(B().soi().segment(0xC0, {8, 0, 1, 0, 1, 1, 1, 0x11, 0})), one, "unsupported marker ffc0"},
        {"SOF55 of 5 bytes", grey(B().soi().segment(0xF7, {8, 0, 1, 0, 1})), one, "short SOF55"},
        {"SOF55 without components", grey(B().soi().sof55(8, 1, 1, {})), one, "invalid SOF55"},
        {"SOF55 zero lines", grey(B().soi().sof55(8, 0, 1, {{1, 0x11}})), one, "invalid SOF55"},
        {"SOF55 zero columns", grey(B().soi().sof55(8, 1, 0, {{1, 0x11}})), one, "invalid SOF55"},
        {"SOF55 precision 1", grey(sof(1)), one, "invalid SOF55"},
        {"SOF55 precision 17", grey(sof(17)), one, "invalid SOF55"},
        {"SOF55 length", grey(B().soi().segment(0xF7, {8, 0, 1, 0, 1, 1, 1, 0x11, 0, 0})), one, "invalid SOF55"},
        {"SOF55 same id twice", grey(B().soi().sof55(8, 1, 1, {{1, 0x11}, {1, 0x11}})), one,
         "duplicate SOF55 component id"},
        {"SOF55 H 5", grey(B().soi().sof55(8, 1, 1, {{1, 0x51}})), one, "unsupported SOF55 sampling factors"},
        {"SOF55 V 0", grey(B().soi().sof55(8, 1, 1, {{1, 0x10}})), one, "unsupported SOF55 sampling factors"},
        {"SOF55 Tq", grey(B().soi().segment(0xF7, {8, 0, 1, 0, 1, 1, 1, 0x11, 1})), one,
         "unsupported SOF55 sampling factors"},
        {"two SOF55", grey(sof().sof55(8, 1, 1, {{1, 0x11}})), one, "duplicate SOF55"},
        {"SOS before SOF55", grey(B().soi()), one, "missing SOF55"},
        {"transform on one component", grey(sof().app8_mrfx(1)), one, "color transformation requires three components"},
        {"transform none on one component", grey(sof().app8_mrfx(0)), one, "(no error)"},
        {"transform at 12 bits", sof3(12).app8_mrfx(1).sos({1, 2, 3}, 0, 2).raw(d).eoi().bytes(),
         destination(1, 1, 3, 12), "color transformation requires 8 or 16 bit precision"},
        {"SOS length cut", sof().raw({0xFF, 0xDA, 0x00}).bytes(), one, "truncated SOS"},
        {"SOS length 1", sof().raw({0xFF, 0xDA, 0x00, 0x01}).bytes(), one, "invalid SOS segment length"},
        {"SOS payload cut", sof().raw({0xFF, 0xDA, 0x00, 0x08, 0x01}).bytes(), one, "truncated SOS payload"},
        {"SOS of 5 bytes", sof().segment(0xDA, {1, 1, 0}).raw(d).eoi().bytes(), one, "short SOS"},
        {"SOS without components", sof().segment(0xDA, {0, 0, 0, 0}).raw(d).eoi().bytes(), one,
         "invalid SOS components"},
        {"SOS count and length differ", sof().segment(0xDA, {2, 1, 0, 0, 0, 0}).raw(d).eoi().bytes(), one,
         "invalid SOS components"},
        {"SOS same id twice", sof3().sos({1, 1, 3}, 0, 2).raw(d).eoi().bytes(), rgb, "duplicate SOS component id"},
        {"mapping table", sof().segment(0xDA, {1, 1, 5, 0, 0, 0}).raw(d).eoi().bytes(), one,
         "JPEG-LS mapping tables are unsupported"},
        {"ILV 3", sof().sos({1}, 0, 3).raw(d).eoi().bytes(), one, "unsupported JPEG-LS interleave mode"},
        {"NEAR 128 at 8 bits", sof().sos({1}, 128, 0).raw(d).eoi().bytes(), one, "NEAR exceeds JPEG-LS maximum"},
        {"LSE T1 above T2", grey(sof().lse(0, 10, 5, 21, 0)), one, "invalid JPEG-LS preset"},
        {"LSE RESET 2", grey(sof().lse(0, 0, 0, 0, 2)), one, "invalid JPEG-LS preset"},
        {"LSE RESET 256 at MAXVAL 255", grey(sof().lse(0, 0, 0, 0, 256)), one, "invalid JPEG-LS preset"},
        {"LSE T3 above MAXVAL", grey(sof().lse(100, 0, 0, 101, 0)), one, "invalid JPEG-LS preset"},
        {"LSE MAXVAL 4095 at 12 bits", grey(sof(12).lse(4095, 0, 0, 0, 0)), destination(1, 1, 1, 12), "(no error)"},
        {"LSE MAXVAL 4096 at 12 bits", grey(sof(12).lse(4096, 0, 0, 0, 0)), destination(1, 1, 1, 12),
         "LSE MAXVAL exceeds sample precision"},
        {"LSE T1 at NEAR", sof().lse(0, 2, 0, 0, 0).sos({1}, 2, 0).raw(d).eoi().bytes(), one,
         "LSE threshold T1 must exceed NEAR"},
        {"EOI cut to its 0xFF", sof().sos({1}, 0, 0).raw({0x80, 0xFF}).bytes(), one, "(no error)"},
        {"no EOI", sof().sos({1}, 0, 0).raw(d).bytes(), one, "(no error)"},
        {"NEAR differs between scans",
         sof3().sos({1}, 0, 0).raw(d).sos({2}, 1, 0).raw(d).sos({3}, 0, 0).raw(d).eoi().bytes(), rgb,
         "scan parameters must match across the image"},
        {"plane scan of two components", sof3().sos({1, 2}, 0, 0).raw(d).eoi().bytes(), rgb,
         "plane-interleaved scans must hold one component"},
        {"unknown component", sof3().sos({9}, 0, 0).raw(d).eoi().bytes(), rgb, "SOS component id does not match SOF55"},
        {"component twice", sof3().sos({1}, 0, 0).raw(d).sos({2}, 0, 0).raw(d).sos({2}, 0, 0).raw(d).eoi().bytes(),
         rgb, "duplicate component scan"},
        {"component missing", sof3().sos({1}, 0, 0).raw(d).sos({2}, 0, 0).raw(d).eoi().bytes(), rgb,
         "missing component scan"},
        {"two interleaved scans", sof3().sos({1, 2, 3}, 0, 2).raw(d).sos({1, 2, 3}, 0, 2).raw(d).eoi().bytes(), rgb,
         "interleaved scans must be a single scan"},
        {"interleaved scan of two of three", sof3().sos({1, 2}, 0, 2).raw(d).eoi().bytes(), rgb,
         "SOS component count does not match SOF55"},
        {"interleaved ids out of order", sof3().sos({2, 1, 3}, 0, 1).raw(d3).eoi().bytes(), rgb,
         "SOS component ids do not match SOF55"},
        {"sample interleaving of sub-sampled components",
         B().soi().sof55(8, 4, 4, {{1, 0x22}, {2, 0x11}, {3, 0x11}}).sos({1, 2, 3}, 0, 2).raw(d).eoi().bytes(),
         destination(4, 4, 3), "sample interleaving requires equal component dimensions"},
        {"columns differ", grey(sof()), destination(2, 1), "codestream layout does not match destination"},
        {"components differ", grey(sof()), rgb, "codestream layout does not match destination"},
        {"precision above Bits Stored", grey(sof(16)), destination(1, 1, 1, 12), "(no error)"},
        {"precision above Bits Allocated", grey(sof(12)), destination(1, 1, 1, 8),
         "codestream layout does not match destination"},
        {"precision below Bits Stored", grey(sof(12)), destination(1, 1, 1, 16), "(no error)"},
        {"point transform", sof().sos({1}, 0, 0, 1).raw(d).eoi().bytes(), one, "unsupported JPEG-LS scan parameters"},
        {"NEAR under the lossless syntax", sof().sos({1}, 2, 0).raw(d).eoi().bytes(), one,
         "decode NEAR parameter does not match codestream", true},
        {"NEAR 0 under the near-lossless syntax", grey(sof()), one, "(no error)"},
        {"ILV 1 with one component", sof().sos({1}, 0, 1).raw(d).eoi().bytes(), one, "invalid JPEG-LS interleave mode"},
        {"signed YBR", grey(sof3()), destination(1, 1, 3, 8, true), "signed YBR_FULL samples are unsupported", false,
         true},
        {"too many samples", grey(sof()), destination(1 << 15, 1 << 14),
         "image dimensions exceed the 268435456 sample limit"},
        {"overflow", grey(sof()), destination(uint64_t{1} << 40, uint64_t{1} << 40), "image dimensions overflow"},
    };
    // Runs each case through outcome, so a wrong size or a missing failure shows up as a differing
    // string.
    for (const auto& c : cases) EXPECT_EQ(outcome(c.stream, c.params, c.lossless, c.ybr), c.failure) << c.name;
}

// A codestream whose scans are complete decodes to the same samples whether its EOI is
// there, lost, or cut to its 0xFF, padded to even length with a zero or not; without it,
// the frame carries the warning "missing EOI". A last scan cut short fails.
TEST(jpegls_codestream, a_missing_end_of_image_is_a_warning_when_every_scan_is_complete) {
    // Covers three layouts: one grey scan, three plane scans, and one line-interleaved 12-bit
    // scan.
    REQUIRE_CHARLS();
    // Appends one zero when the length is odd.
    const auto padded = [](Bytes b) {
        if (b.size() % 2) b.push_back(0);
        return b;
    };
    // Drops the 2-byte EOI plus lost more bytes from the end. It relies on the stream ending in
    // 0xFF 0xD9.
    const auto without_eoi = [](const Bytes& b, size_t lost) { return Bytes(b.begin(), b.end() - 2 - ptrdiff_t(lost)); };
    const EncodeOptions plane{.interleave = 0}, line{.interleave = 1};
    for (const auto& [image, options] : {std::pair{jls::make_image(24, 16, 1, 8, Content::Mixed, 21), EncodeOptions{}},
                                         std::pair{jls::make_image(17, 9, 3, 8, Content::Mixed, 22), plane},
                                         std::pair{jls::make_image(17, 9, 3, 12, Content::Mixed, 23), line}}) {
        // Labels the layout as components × 10 + interleave mode: 10, 30 and 31.
        SCOPED_TRACE(image.components * 10 + options.interleave);
        const Bytes whole = jls::charls_encode(image, options);
        const auto params = destination_for(image);
        // The reference result for the intact stream, which must carry no warnings.
        const auto expected = jpegls::decode(params, whole, false, false);
        ASSERT_TRUE(expected.ok()) << expected.error;
        EXPECT_TRUE(expected.warnings.empty());
        // Keeps the EOI's 0xFF and loses only its 0xD9.
        const Bytes cut_to_ff = join({without_eoi(whole, 0), Bytes{0xFF}});
        for (const Bytes& stream : {cut_to_ff, padded(cut_to_ff), without_eoi(whole, 0), padded(without_eoi(whole, 0))}) {
            const auto out = jpegls::decode(params, stream, false, false);
            ASSERT_TRUE(out.ok()) << out.error << ", " << stream.size() << " bytes";
            EXPECT_EQ(out.bytes, expected.bytes);
            EXPECT_EQ(out.warnings, std::vector<std::string>{"missing EOI"});
        }
        // Two bytes of data: the last may be a zero that holds no bits.
        for (const Bytes& stream : {without_eoi(whole, 2), padded(without_eoi(whole, 2)),
                                    join({without_eoi(whole, 2), Bytes{0xFF}})})
            EXPECT_FALSE(jpegls::decode(params, stream, false, false).ok()) << stream.size() << " bytes";
    }
    // 12 × 1 pixels of runs whose eight run bits fill a byte, 0xFF, and its stuffed zero:
    // whatever is lost of the EOI, the stuffed pair is the scan's; the 0xFF alone is not.
    const Bytes data{0xFF, 0x00};
    // Twelve pixels on one 8-bit line; tail is appended after the two-byte scan data.
    const auto stream = [&](std::initializer_list<uint8_t> tail) {
        return B().soi().sof55(8, 1, 12, {{1, 0x11}}).sos({1}, 0, 0).raw(data).raw(tail).bytes();
    };
    const auto twelve = destination(12, 1);
    // Full EOI, no EOI, a lone 0xFF, and a 0xFF with padding: each ending leaves the scan's own
    // 0xFF 0x00 as scan data.
    for (const Bytes& ends : {stream({0xFF, 0xD9}), stream({}), stream({0xFF}), stream({0xFF, 0x00})})
        EXPECT_EQ(outcome(ends, twelve), "(no error)") << ends.size() << " bytes";
    // With only 0xFF as data, the byte is taken as the start of a marker, not as scan data, so the
    // scan has too few bits.
    EXPECT_EQ(outcome(B().soi().sof55(8, 1, 12, {{1, 0x11}}).sos({1}, 0, 0).raw({0xFF}).bytes(), twelve),
              "truncated scan");
}

// 12 × 2 pixels: a line of zeros (eight run bits: 0xFF, then seven zero bits in the
// stuffed byte) and a line of 100 (an escape code), whose data ends in a stuffed 0xFF 0x00
// as well. Bytes without EOI that end in 0xFF 0x00 are read one way, whatever the scan
// needs: the pair is scan data, and a scan complete before it leaves it unread. Every
// stream is decoded once, its refusal included.
TEST(jpegls_codestream, a_stream_ending_in_ff_00_is_decoded_once) {
    // Scan data for the two lines described above, ending in its own stuffed 0xFF 0x00.
    const Bytes data{0xFF, 0x00, 0x00, 0x00, 0xE3, 0x4A, 0xFF, 0x00};
    // Keeps only the first kept bytes of the data and then adds tail. Cutting kept short loses
    // part of the scan.
    const auto stream = [&](size_t kept, std::initializer_list<uint8_t> tail) {
        return B().soi().sof55(8, 2, 12, {{1, 0x11}}).sos({1}, 0, 0).raw(std::span(data).first(kept)).raw(tail).bytes();
    };
    // Expected output: twelve zeros for the first line, then twelve samples of 100.
    Bytes pixels(12, 0);
    pixels.resize(24, 100);
    const struct Case {
        const char* name;
        Bytes stream;
        const char* failure;
    } cases[] = {
        {"whole", stream(8, {0xFF, 0xD9}), "(no error)"},
        {"EOI lost: the pair ends the scan", stream(8, {}), "(no error)"},
        {"EOI cut to its 0xFF and padded", stream(8, {0xFF, 0x00}), "(no error)"},
        {"the rest lost after the first pair", stream(2, {}), "truncated scan"},
        {"the rest lost before the last pair", stream(6, {}), "truncated scan"},
    };
    const auto params = destination(12, 2);
    for (const auto& c : cases) {
        // The thread-local count of begun scans must rise by exactly one. A second attempt at
        // reading the ending would begin another scan.
        const uint64_t before = jpegls::scans_begun_on_this_thread();
        const auto out = jpegls::decode(params, c.stream, true, false);
        EXPECT_EQ(jpegls::scans_begun_on_this_thread() - before, 1u) << c.name;
        EXPECT_EQ(out.ok() ? "(no error)" : out.error, c.failure) << c.name;
        if (out.ok()) {
            EXPECT_EQ(out.bytes, pixels) << c.name;
        }
    }
}

TEST(jpegls_codestream, plane_scans_decode_in_any_order_and_take_later_dri) {
    REQUIRE_CHARLS();
    const Image image = jls::make_image(19, 12, 3, 8, Content::Mixed, 5);
    // Interleave 0 writes one scan per component, so the three scans can be moved around
    // independently.
    const auto parts = jls::split_scans(jls::charls_encode(image, {.interleave = 0}));
    ASSERT_EQ(parts.scans.size(), 3u);
    const auto& s = parts.scans;
    // Scans in the order 2, 0, 1, with a comment segment between two of them. Each scan names its
    // component in its SOS, so the output must not change.
    const Bytes reordered = join({parts.header, s[2].sos, s[2].data, s[0].sos, s[0].data,
                                  B().segment(0xFE, {'x'}).bytes(), s[1].sos, s[1].data, parts.trailer});
    const auto out = jpegls::decode(destination_for(image), reordered, true, false);
    ASSERT_TRUE(out.ok()) << out.error;
    EXPECT_EQ(out.bytes, jls::pack_samples(image));

    // Components 2 and 3 coded with restart markers every 5 lines, behind a DRI that
    // comes after the first scan: the first scan has none and must not expect any.
    std::vector<Bytes> restarted;
    for (int c = 1; c < 3; ++c) {
        Image plane = jls::make_image(19, 12, 1, 8, Content::Smooth, 1);
        // Copies component c out of the pixel-interleaved image, replacing the generated samples.
        for (size_t i = 0; i < plane.samples.size(); ++i) plane.samples[i] = image.samples[i * 3 + c];
        restarted.push_back(jls::split_scans(jls::charls_encode_with_restarts(plane, {}, 5)).scans.at(0).data);
    }
    // DRI placed after scan 0, so only the two scans whose data carries restart markers see an
    // interval.
    const Bytes later_dri = join({parts.header, s[0].sos, s[0].data, B().dri(5).bytes(), s[1].sos, restarted[0],
                                  s[2].sos, restarted[1], parts.trailer});
    const auto out2 = jpegls::decode(destination_for(image), later_dri, true, false);
    ASSERT_TRUE(out2.ok()) << out2.error;
    EXPECT_EQ(out2.bytes, jls::pack_samples(image));
    // DRI before scan 0 applies to it too. Its data has no markers where two are expected, hence
    // the count error.
    const Bytes early_dri = join({parts.header, B().dri(5).bytes(), s[0].sos, s[0].data, s[1].sos, restarted[0],
                                  s[2].sos, restarted[1], parts.trailer});
    EXPECT_EQ(outcome(early_dri, destination_for(image)), "restart marker count does not match the restart interval");
}

// --- Restart intervals -------------------------------------------------------------------

TEST(jpegls_restart, spliced_restart_streams_decode_to_the_source) {
    REQUIRE_CHARLS();
    struct Case {
        uint32_t width, height;
        int components, bits;
        EncodeOptions options;
        uint32_t interval;
        int dri_bytes;
    } cases[] = {
        {37, 20, 1, 8, {}, 1, 2},                      // 20 segments: RST0 … RST7 cycle twice
        {37, 20, 1, 16, {}, 3, 2},
        {37, 20, 3, 8, {.interleave = 2}, 3, 2},
        {37, 20, 3, 12, {.near = 2, .interleave = 1}, 7, 2},  // interval counts interleaving rows
        {37, 20, 1, 8, {.near = 3}, 6, 4},
        {37, 20, 1, 8, {}, 20, 2},                     // interval of the whole image: one segment
        {9, 300, 1, 8, {}, 256, 3},                    // 3-byte DRI 0x000100
    };
    // Each case's decode must match the source within NEAR, which also checks that the restart
    // segments were rejoined in order.
    for (const auto& c : cases) {
        const Image image = jls::make_image(c.width, c.height, c.components, c.bits, Content::Mixed, c.interval);
        // dri_bytes chooses the 2-, 3- or 4-byte form of the DRI interval field.
        const Bytes stream = jls::charls_encode_with_restarts(image, c.options, c.interval, c.dri_bytes);
        const auto out = jpegls::decode(destination_for(image), stream, c.options.near == 0, false);
        ASSERT_TRUE(out.ok()) << "interval " << c.interval << ": " << out.error;
        // Reads two-byte samples when the precision is above 8.
        const auto got = samples_of(out.bytes, c.bits > 8);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_LE(std::abs(int(got[i]) - int(image.samples[i])), c.options.near) << "interval " << c.interval;
    }
}

TEST(jpegls_restart, broken_restart_streams_fail_with_their_texts) {
    REQUIRE_CHARLS();
    const Image image = jls::make_image(16, 8, 1, 8, Content::Mixed, 3);
    // Restart interval of 2 lines over 8 lines: four segments separated by RST0, RST1 and RST2.
    const Bytes good = jls::charls_encode_with_restarts(image, {}, 2);
    // Returns the offset of the first match, or the stream size when there is none.
    const auto find = [&](const Bytes& s, std::initializer_list<uint8_t> what) {
        return static_cast<size_t>(std::search(s.begin(), s.end(), what.begin(), what.end()) - s.begin());
    };
    const size_t dri = find(good, {0xFF, 0xDD});
    const size_t rst0 = find(good, {0xFF, 0xD0});
    ASSERT_LT(rst0, good.size());
    // The DRI segment is 0xFF 0xDD, a two-byte length of 4, and a two-byte interval, so byte dri +
    // 5 is the interval's low byte.
    const auto with_interval = [&](uint8_t interval) {
        Bytes s = good;
        s[dri + 5] = interval;
        return s;
    };
    Bytes no_dri = good;
    // Removes the whole six-byte DRI segment, leaving restart markers with no interval.
    no_dri.erase(no_dri.begin() + static_cast<ptrdiff_t>(dri), no_dri.begin() + static_cast<ptrdiff_t>(dri + 6));
    Bytes wrong_order = good;
    // Turns the first restart marker into RST1, out of the RST0, RST1, … sequence.
    wrong_order[rst0 + 1] = 0xD1;
    Bytes filled = good;  // fill bytes before a restart marker belong to no segment
    filled.insert(filled.begin() + static_cast<ptrdiff_t>(rst0), {0xFF, 0xFF});
    struct Case {
        const char* name;
        Bytes stream;
        const char* failure;
    } cases[] = {
        {"as written", good, "(no error)"},
        {"fill bytes", filled, "(no error)"},
        {"no DRI", no_dri, "restart marker without a DRI restart interval"},
        {"interval of all lines", with_interval(8), "too many restart markers for the restart interval"},
        {"RST1 first", wrong_order, "unexpected restart marker ffd1, expected ffd0"},
        {"interval of one line", with_interval(1), "restart marker count does not match the restart interval"},
        {"interval of three lines", with_interval(3), "too many restart markers for the restart interval"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.stream, destination_for(image), true), c.failure) << c.name;
}

// --- Sub-sampling and custom presets (reference encoder) ---------------------------------

Bytes encode_planes(const std::vector<jls::EncoderPlane>& planes, int precision, int lines, int columns,
                    std::initializer_list<std::pair<int, int>> components, int ilv, int maxval = 0, int near = 0) {
    // Uses the given MAXVAL, or 2^precision − 1 when none is given, for both the presets and the
    // coding range.
    const int top = maxval ? maxval : (1 << precision) - 1;
    const auto preset = jpegls::default_presets(static_cast<uint16_t>(top), static_cast<uint16_t>(near));
    B b;
    b.soi().sof55(precision, lines, columns, components);
    // An LSE is written only for an explicit MAXVAL. Its other fields are 0, which the decoder
    // fills from defaults.
    if (maxval) b.lse(maxval, 0, 0, 0, 0);
    std::vector<int> ids;
    for (const auto& c : components) ids.push_back(c.first);
    // Interleave 1 puts all three planes in one scan. Any other value writes a single scan of
    // component 1, so the planes are expected to be one.
    if (ilv == 1) {
        b.sos({1, 2, 3}, near, 1).raw(jls::reference_encode(planes, top, near, preset.t1, preset.t2, preset.t3, 64));
    } else {
        b.sos({1}, near, 0).raw(jls::reference_encode(planes, top, near, preset.t1, preset.t2, preset.t3, 64));
    }
    return b.eoi().bytes();
}

TEST(jpegls_codestream, sub_sampled_line_interleaving_repeats_chroma) {
    struct Case {
        int width, height;
        // Each byte holds H in the high nibble and V in the low one.
        int factors[3];  // HV bytes
    } cases[] = {
        {5, 5, {0x22, 0x11, 0x11}},  // 4:2:0, odd sizes: chroma 3 × 3, an extra luma line decoded and dropped
        {9, 4, {0x21, 0x11, 0x11}},  // 4:2:2
        {7, 3, {0x11, 0x12, 0x14}},  // taller factors on later components
        {1, 1, {0x44, 0x11, 0x22}},
    };
    std::mt19937 rng(9);
    for (const auto& c : cases) {
        // The largest factors set the full-resolution grid that every plane is scaled against.
        int h_max = 1, v_max = 1;
        for (int f : c.factors) {
            h_max = std::max(h_max, f >> 4);
            v_max = std::max(v_max, f & 15);
        }
        std::vector<jls::EncoderPlane> planes;
        for (int f : c.factors) {
            const int h = f >> 4, v = f & 15;
            // Plane size is the image size × factor / largest factor, rounded up. For 5 × 5 at
            // 4:2:0 the chroma planes are (5 × 1 + 1) / 2 = 3 samples each way. The third field is
            // V.
            jls::EncoderPlane p{static_cast<uint32_t>((c.width * h + h_max - 1) / h_max),
                                static_cast<uint32_t>((c.height * v + v_max - 1) / v_max), static_cast<uint32_t>(v), {}};
            for (uint32_t i = 0; i < p.width * p.height; ++i) p.samples.push_back(static_cast<uint16_t>(rng() % 256));
            planes.push_back(std::move(p));
        }
        const Bytes stream = encode_planes(planes, 8, c.height, c.width,
                                           {{1, c.factors[0]}, {2, c.factors[1]}, {3, c.factors[2]}}, 1);
        const auto out = jpegls::decode(destination(c.width, c.height, 3), stream, true, false);
        ASSERT_TRUE(out.ok()) << c.width << "x" << c.height << ": " << out.error;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                for (int i = 0; i < 3; ++i) {
                    const int h = c.factors[i] >> 4, v = c.factors[i] & 15;
                    const auto& p = planes[i];
                    // Every output pixel takes the sample its position scales down to: at 4:2:0,
                    // pixel (4, 4) reads chroma sample (2, 2), so each chroma sample covers a 2 ×
                    // 2 block.
                    const uint16_t want = p.samples[(y * v / v_max) * p.width + x * h / h_max];
                    ASSERT_EQ(out.bytes[(y * c.width + x) * 3 + i], want)
                        << c.width << "x" << c.height << " pixel " << x << "," << y << " component " << i;
                }
    }
    // The planner must give the same 5 × 5 luma and 3 × 3 chroma planes as the sizes derived
    // above.
    const std::pair<uint8_t, uint8_t> sampling[] = {{2, 2}, {1, 1}, {1, 1}};
    EXPECT_EQ(jpegls::plan_component_planes(5, 5, sampling),
              (std::vector<jpegls::JpegLsComponentPlan>{{5, 5, 2, 2}, {3, 3, 1, 1}, {3, 3, 1, 1}}));
}

TEST(jpegls_codestream, lse_maxval_below_the_precision_codes_with_its_own_range) {
    // CharLS writes an LSE MAXVAL but codes with 2^P − 1, so the reference encoder makes these.
    for (int maxval : {3000, 2047, 100}) {
        for (int near : {0, 2}) {
            // The last argument is MAXVAL, bounding the samples for a 12-bit image; the seed is
            // MAXVAL + NEAR.
            const Image image = jls::make_image(21, 9, 1, 12, Content::Mixed, maxval + near, maxval);
            const jls::EncoderPlane plane{21, 9, 1, image.samples};
            const Bytes stream = encode_planes({plane}, 12, 9, 21, {{1, 0x11}}, 0, maxval, near);
            // The near-lossless syntax is used even for NEAR 0, which the decoder accepts.
            const auto out = jpegls::decode(destination(21, 9, 1, 12), stream, false, false);
            ASSERT_TRUE(out.ok()) << maxval << ": " << out.error;
            const auto got = samples_of(out.bytes, true);
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_LE(std::abs(int(got[i]) - int(image.samples[i])), near) << maxval << " sample " << i;
        }
    }
}

// --- Packing -----------------------------------------------------------------------------

TEST(jpegls_codestream, packs_signed_samples_sign_extended_from_bits_stored) {
    // Coded samples of a given precision, and the little-endian bytes expected at a given Bits
    // Stored and sign.
    struct Case {
        int bits, bits_stored;
        std::vector<uint16_t> coded;
        bool is_signed;
        Bytes packed;
    } cases[] = {
        {12, 12, {4095, 2048, 2047, 0}, true, {0xFF, 0xFF, 0x00, 0xF8, 0xFF, 0x07, 0x00, 0x00}},
        {12, 12, {4095, 2048}, false, {0xFF, 0x0F, 0x00, 0x08}},
        {8, 8, {255, 128, 127}, true, {0xFF, 0x80, 0x7F}},
        {16, 16, {65535, 32768}, true, {0xFF, 0xFF, 0x00, 0x80}},
        {7, 8, {127, 5}, false, {0x7F, 0x05}},  // P 7 in Bits Stored 8
    };
    for (const auto& c : cases) {
        // All samples go on one line, so the column count is the number of coded samples.
        const uint32_t n = static_cast<uint32_t>(c.coded.size());
        const jls::EncoderPlane plane{n, 1, 1, c.coded};
        const int maxval = (1 << c.bits) - 1;
        const auto preset = jpegls::default_presets(static_cast<uint16_t>(maxval), 0);
        const Bytes stream = B().soi()
                                 .sof55(c.bits, 1, static_cast<int>(n), {{1, 0x11}})
                                 .sos({1}, 0, 0)
                                 .raw(jls::reference_encode({plane}, maxval, 0, preset.t1, preset.t2, preset.t3, 64))
                                 .eoi()
                                 .bytes();
        // Signed output sign-extends from Bits Stored. At 12 bits, 4095 packs as 0xFFFF (−1), 2048
        // as 0xF800 (−2048) and 2047 as 0x07FF; unsigned, 4095 stays 0x0FFF.
        const auto out = jpegls::decode(destination(n, 1, 1, c.bits_stored, c.is_signed), stream, true, false);
        ASSERT_TRUE(out.ok()) << out.error;
        EXPECT_EQ(out.bytes, c.packed) << c.bits << " bits, signed " << c.is_signed;
    }
}

// --- Robustness --------------------------------------------------------------------------

TEST(jpegls_robustness, damaged_streams_end_in_an_error_or_a_whole_image) {
    REQUIRE_CHARLS();
    struct Source {
        Image image;
        Bytes stream;
    };
    std::vector<Source> sources;
    // Encodes with restart markers when restart is non-zero, otherwise with CharLS defaults.
    const auto add = [&](Image image, const EncodeOptions& options, uint32_t restart = 0) {
        Bytes stream = restart ? jls::charls_encode_with_restarts(image, options, restart)
                               : jls::charls_encode(image, options);
        sources.push_back({std::move(image), std::move(stream)});
    };
    // Sources cover lossless and near-lossless coding, plane, line and sample interleaving, a
    // colour transform, and restart markers.
    add(jls::make_image(24, 16, 1, 8, Content::Mixed, 11), {});
    add(jls::make_image(24, 16, 1, 16, Content::Mixed, 12), {.near = 2});
    add(jls::make_image(17, 9, 3, 8, Content::Mixed, 13), {.interleave = 0});
    add(jls::make_image(17, 9, 3, 8, Content::Mixed, 14), {.interleave = 1, .colour_transform = 1});
    add(jls::make_image(17, 9, 3, 12, Content::Mixed, 15), {.interleave = 2});
    add(jls::make_image(17, 12, 1, 8, Content::Mixed, 16), {}, 3);

    // Fixed seed, so every run damages the streams the same way.
    std::mt19937 rng(20240611);
    int failures = 0, successes = 0;
    for (const auto& source : sources) {
        const auto params = destination_for(source.image);
        for (int round = 0; round < 1000; ++round) {
            Bytes damaged = source.stream;
            // Every fourth round truncates to a random length shorter than the stream, possibly
            // empty. The other rounds flip one to three single bits at random positions.
            if (round % 4 == 0) {
                damaged.resize(rng() % damaged.size());
            } else {
                const int flips = 1 + static_cast<int>(rng() % 3);
                for (int f = 0; f < flips; ++f) damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            }
            // Every seventh round, round 0 included, also asks for YBR_FULL to RGB conversion.
            const auto out = jpegls::decode(params, damaged, false, round % 7 == 0);
            // A success must fill exactly the expected buffer, and a failure must give a non-empty
            // message.
            if (out.ok()) {
                ASSERT_EQ(out.bytes.size(), params.expected_size);
                ++successes;
            } else {
                ASSERT_FALSE(out.error.empty());
                ++failures;
            }
        }
    }
    // Both outcomes must occur, so the damage is neither always refused nor always ignored.
    EXPECT_GT(failures, 0);
    EXPECT_GT(successes, 0);
}

}  // namespace
