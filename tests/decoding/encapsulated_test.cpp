#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <zlib.h>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "common/text.hpp"
#include "common/worker.hpp"
#include "decoding/decode.hpp"
#include "decoding/codecs/j2k.hpp"
#include "decoding/codecs/jpeg.hpp"
#include "decoding/encapsulated.hpp"
#include "dicom/attrs.hpp"
#include "dicom/reader.hpp"
#include "dicom/transfer_syntax.hpp"
#include "support/crafted_streams.hpp"
#include "support/dicom_bytes.hpp"
#include "support/fixtures.hpp"
#include "support/jpeg_encoder.hpp"
#include "support/jpegls_support.hpp"
#include "support/memory_dicom.hpp"
#include "support/probe_decode.hpp"

namespace {

using decode::DecodeError;

using Bytes = std::vector<uint8_t>;

Bytes filled(size_t size, uint8_t value) { return Bytes(size, value); }

const Bytes& bytes_of(const decode::FrameBuffer& result) {
    static const Bytes kNone;
    if (auto* error = std::get_if<DecodeError>(&result)) {
        ADD_FAILURE() << decode::format_decode_error(*error);
        return kNone;
    }
    return std::get<Bytes>(result);
}

std::string error_of(const decode::FrameBuffer& result) {
    if (auto* error = std::get_if<DecodeError>(&result)) return decode::format_decode_error(*error);
    return "(decoded)";
}

// The codec route's frame in a buffer of its own, copied before the fragments it may be a
// view of are gone.
decode::FrameBuffer held(std::variant<decode::FrameBytes, DecodeError> result) {
    if (auto* error = std::get_if<DecodeError>(&result)) return std::move(*error);
    const auto bytes = std::get<decode::FrameBytes>(result).bytes();
    return Bytes(bytes.begin(), bytes.end());
}

// --- Frames among fragments ---------------------------------------------------------------

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Padded to even length with a zero, as a DICOM item is.
Bytes padded(Bytes b) {
    if (b.size() % 2) b.push_back(0);
    return b;
}

TEST(decode_encapsulated, frames_are_found_by_the_offset_table_rules) {
    const std::vector<Bytes> three{filled(3, 1), filled(2, 2), filled(1, 3)};
    const std::vector<Bytes> four{filled(100, 1), filled(50, 2), filled(100, 3), filled(50, 4)};
    // Fragments whose first bytes open a codestream (JPEG's FF D8 FF, J2K's SOC and SIZ, a
    // JP2 signature box) start a frame when no table lists the frames.
    const Bytes soi = joined({{0xFF, 0xD8, 0xFF}, filled(97, 1)});
    const Bytes soc = joined({{0xFF, 0x4F, 0xFF, 0x51}, filled(96, 1)});
    const Bytes jp2 = joined({{0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A}, filled(88, 1)});
    const std::vector<Bytes> jpeg{soi, four[1], soi, four[3]};
    const std::vector<Bytes> j2k{soc, four[1], four[1], jp2, four[3]};
    const decode::FrameHints jpeg_starts{{}, {}, decode::FrameStart::Jpeg};
    const decode::FrameHints j2k_starts{{}, {}, decode::FrameStart::Jpeg2000};
    // The Extended Offset Table: 64-bit offsets like the basic table's, with frame lengths.
    const decode::FrameHints extended{{0, 166}, {150, 149}, decode::FrameStart::Unknown};
    const decode::FrameHints extended_too_long{{0, 166}, {150, 151}, decode::FrameStart::Unknown};
    Bytes without_last = joined({four[2], four[3]});
    without_last.pop_back();
    const char* const kNotFound = "Invalid image data: frame boundaries not found: 4 fragments for 2 frames and no "
                                  "offset table";
    struct Case {
        const char* what;
        std::vector<Bytes> fragments;
        std::vector<uint32_t> table;
        uint32_t frame;
        uint64_t frames;
        Bytes expected;
        const char* failure;
        decode::FrameHints hints{};
    } cases[] = {
        {"single frame joins every fragment", three, {0}, 0, 1, joined({three[0], three[1], three[2]}), nullptr},
        {"one fragment per frame ignores the table", three, {0, 0, 0}, 1, 3, three[1], nullptr},
        {"table (0, 166) frame 1", four, {0, 166}, 0, 2, joined({four[0], four[1]}), nullptr},
        {"table (0, 166) frame 2", four, {0, 166}, 1, 2, joined({four[2], four[3]}), nullptr},
        {"no fragments", {}, {}, 0, 1, {}, "Invalid image data: no pixel data fragments"},
        {"offset beyond the last fragment", four, {0, 5000}, 1, 2, {},
         "Invalid image data: Basic Offset Table does not locate frame 2"},
        {"frame of empty fragments only", {filled(10, 1), filled(10, 2), Bytes{}}, {0, 36}, 1, 2, {},
         "Invalid image data: Basic Offset Table does not locate frame 2"},
        {"extended table frame 1", four, {}, 0, 2, joined({four[0], four[1]}), nullptr, extended},
        {"extended table frame 2 without its padding", four, {}, 1, 2, without_last, nullptr, extended},
        {"extended length beyond the frame", four, {}, 1, 2, {},
         "Invalid image data: Extended Offset Table does not locate frame 2", extended_too_long},
        {"JPEG starts, frame 1", jpeg, {}, 0, 2, joined({soi, four[1]}), nullptr, jpeg_starts},
        {"JPEG starts, frame 2", jpeg, {}, 1, 2, joined({soi, four[3]}), nullptr, jpeg_starts},
        {"JPEG starts behind a table of too few entries", jpeg, {0}, 1, 2, joined({soi, four[3]}), nullptr,
         jpeg_starts},
        {"SOC then a JP2 box", j2k, {}, 0, 2, joined({soc, four[1], four[1]}), nullptr, j2k_starts},
        {"JP2 box, last frame", j2k, {}, 1, 2, joined({jp2, four[3]}), nullptr, j2k_starts},
        // Nothing marks the frames of RLE, deflated or uncompressed fragments.
        {"empty table, no codestream starts", four, {}, 0, 2, {}, kNotFound},
        {"JPEG fragments under a syntax without starts", jpeg, {}, 0, 2, {}, kNotFound},
        {"three starts for two frames", {soi, soi, four[1], soi}, {}, 0, 2, {}, kNotFound, jpeg_starts},
        {"first fragment opens no codestream", {four[0], soi, four[1], soi}, {}, 0, 2, {}, kNotFound, jpeg_starts},
        {"two fragments for three frames", {soi, soi}, {}, 0, 3, {},
         "Invalid image data: frame boundaries not found: 2 fragments for 3 frames and no offset table",
         jpeg_starts},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = decode::extract_encapsulated_frame(c.fragments, c.table, c.frame, c.frames, c.hints);
        if (c.failure)
            EXPECT_EQ(error_of(result), c.failure);
        else
            EXPECT_EQ(bytes_of(result), c.expected);
    }
    // The table item holds little-endian words; a partial last word is ignored.
    EXPECT_EQ(decode::basic_offset_table(Bytes{0, 0, 0, 0, 0xA6, 0, 0, 0, 7}), (std::vector<uint32_t>{0, 166}));
}

// --- JPEG marker probe ----------------------------------------------------------------------

// A JPEG stream written segment by segment.
class Stream {
public:
    Stream& soi() { return raw({0xFF, 0xD8}); }
    Stream& raw(std::initializer_list<uint8_t> b) {
        bytes.insert(bytes.end(), b);
        return *this;
    }
    Stream& segment(uint8_t code, const Bytes& payload) {
        const size_t length = payload.size() + 2;
        raw({0xFF, code, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return *this;
    }
    Stream& jfif() { return segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1}); }
    Stream& adobe() { return segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100}); }
    // A start-of-frame segment: precision, lines, samples per line, components with ids.
    Stream& sof(uint8_t code, uint8_t precision, uint16_t lines, uint16_t columns, const Bytes& ids) {
        Bytes p{precision, static_cast<uint8_t>(lines >> 8), static_cast<uint8_t>(lines),
                static_cast<uint8_t>(columns >> 8), static_cast<uint8_t>(columns), static_cast<uint8_t>(ids.size())};
        for (uint8_t id : ids) p.insert(p.end(), {id, 0x11, 0});
        return segment(code, p);
    }
    Stream& sos() { return segment(0xDA, {1, 1, 0, 0, 63, 0}); }
    Bytes bytes;
};

TEST(decode_encapsulated, colour_marker_probe_reads_markers_up_to_the_frame_header) {
    struct Case {
        const char* what;
        Bytes stream;
        bool lacks;
    } cases[] = {
        {"ids 0, 1, 2 without markers", Stream().soi().sof(0xC0, 8, 8, 8, {0, 1, 2}).bytes, true},
        {"ids 1, 2, 3", Stream().soi().sof(0xC0, 8, 8, 8, {1, 2, 3}).bytes, false},
        {"ids R, G, B", Stream().soi().sof(0xC1, 8, 8, 8, {'R', 'G', 'B'}).bytes, false},
        {"JFIF marker", Stream().soi().jfif().sof(0xC0, 8, 8, 8, {0, 1, 2}).bytes, false},
        {"Adobe marker", Stream().soi().adobe().sof(0xC2, 8, 8, 8, {0, 1, 2}).bytes, false},
        {"grey stream", Stream().soi().sof(0xC0, 8, 8, 8, {0}).bytes, false},
        {"lossless frame header counts too", Stream().soi().sof(0xC3, 8, 8, 8, {5, 6, 7}).bytes, true},
        {"scan before any frame header", Stream().soi().sos().sof(0xC0, 8, 8, 8, {0, 1, 2}).bytes, false},
        {"fill bytes before a marker", Stream().soi().raw({0xFF, 0xFF}).sof(0xC0, 8, 8, 8, {0, 1, 2}).bytes, true},
        // Passed over as the decoder passes over them, which then reads the frame header.
        {"stray bytes before a marker", Stream().soi().raw({0x12, 0x34}).sof(0xC0, 8, 8, 8, {0, 1, 2}).bytes, true},
        {"end of image before the frame header", Stream().soi().raw({0xFF, 0xD9}).sof(0xC0, 8, 8, 8, {0, 1, 2}).bytes,
         false},
        {"tables before the frame header",
         Stream().soi().segment(0xDB, filled(65, 0)).segment(0xC4, filled(20, 0)).sof(0xC0, 8, 8, 8, {0, 1, 2}).bytes,
         true},
        {"JFIF without its terminating zero", Stream().soi().segment(0xE0, {'J', 'F', 'I', 'F', 'X'}).sof(
                                                  0xC0, 8, 8, 8, {0, 1, 2}).bytes,
         true},
        {"segment running past the end", Stream().soi().raw({0xFF, 0xE0, 0x10, 0x00, 1, 2}).bytes, false},
        {"no start of image", Stream().sof(0xC0, 8, 8, 8, {0, 1, 2}).bytes, false},
        {"three bytes", Bytes{0xFF, 0xD8, 0xFF}, false},
        {"no marker after the start of image", Stream().soi().raw({0, 0, 0, 0}).bytes, false},
    };
    for (const auto& c : cases) EXPECT_EQ(decode::jpeg_lacks_colour_marker(c.stream), c.lacks) << c.what;

    // Three components whose payload ends after the first identifier: fewer than three found.
    const Bytes short_sof = Stream().soi().segment(0xC0, {8, 0, 8, 0, 8, 3, 1}).bytes;
    EXPECT_TRUE(decode::jpeg_lacks_colour_marker(short_sof));
    EXPECT_EQ(decode::sof_component_ids(Bytes{8, 0, 8, 0, 8, 3, 1, 0x11, 0, 2, 0x11, 0, 3}), (Bytes{1, 2, 3}));
    EXPECT_EQ(decode::sof_component_ids(Bytes{8, 0, 8, 0, 8, 3, 1}), (Bytes{1}));
}

// --- 8-bit JPEG ------------------------------------------------------------------------------

using fixture::encode_jpeg;

// Smooth samples that survive lossy coding within a level or two.
Bytes gradient(uint32_t width, uint32_t height, int components) {
    Bytes out;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) out.push_back(static_cast<uint8_t>(40 + x * 4 + y * 2 + c * 50));
    return out;
}

int max_difference(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
    return worst;
}

dicom::Element fragments_of(std::vector<Bytes> fragments) {
    dicom::Element e;
    e.tag = {0x7FE0, 0x0010};
    e.vr = dicom::Vr::OB;
    e.kind = dicom::ValueKind::Encapsulated;
    e.fragments = std::move(fragments);
    return e;
}

TEST(decode_encapsulated, jpeg_frames_decode_by_their_colour_markers) {
    const Bytes rgb = gradient(16, 16, 3);
    const Bytes grey = gradient(16, 16, 1);
    const Bytes unmarked =
        encode_jpeg(16, 16, rgb, {.components = 3, .jfif = false, .store_rgb = true, .ids = {0, 1, 2}});
    const Bytes jfif_ycc = encode_jpeg(16, 16, rgb, {.components = 3});
    const Bytes grey_stream = encode_jpeg(16, 16, grey, {});
    const char* const kWarning = "JPEG stream has no colour-space marker; Photometric Interpretation used";
    struct Case {
        const char* what;
        const Bytes& stream;
        uint16_t samples;
        bool grey;
        const char* photometric;
        const Bytes& close_to;  // the decoded samples differ from these by a level or two
        bool warns;
    } cases[] = {
        // Unmarked RGB samples are kept as stored when the object says RGB ...
        {"unmarked stream, RGB", unmarked, 3, false, "RGB", rgb, true},
        // ... and are taken for YCbCr otherwise, so they do not come back as stored.
        {"unmarked stream, YBR_FULL_422", unmarked, 3, false, "YBR_FULL_422", Bytes{}, true},
        {"JFIF YCbCr stream", jfif_ycc, 3, false, "YBR_FULL_422", rgb, false},
        {"grey stream", grey_stream, 1, true, "MONOCHROME2", grey, false},
        // Palette indices are one sample per pixel, not three.
        {"palette stream", grey_stream, 1, false, "PALETTE COLOR", grey, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> warnings;
        const auto result = decode::decode_jpeg_frame(fragments_of({c.stream}), 0, 1,
                                                      {16, 16, c.samples, c.grey, c.photometric}, warnings);
        const Bytes& out = bytes_of(result);
        ASSERT_EQ(out.size(), 256u * c.samples);
        if (!c.close_to.empty()) {
            EXPECT_LE(max_difference(out, c.close_to), 2);
        } else {
            EXPECT_GT(max_difference(out, rgb), 20);
        }
        EXPECT_EQ(warnings, c.warns ? std::vector<std::string>{kWarning} : std::vector<std::string>{});
    }
}

// The decoder fills what its data does not reach with mid-grey and goes on: a cut stream
// fails instead, and corrupt data it works around leaves a warning on the frame.
TEST(decode_encapsulated, cut_or_corrupt_jpeg_streams_are_never_a_clean_success) {
    const Bytes stream = encode_jpeg(64, 64, gradient(64, 64, 3), {.components = 3, .quality = 90});
    const Bytes cut(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(stream.size() * 6 / 10));
    const Bytes cut_with_end = joined({cut, {0xFF, 0xD9}});
    const Bytes no_end(stream.begin(), stream.end() - 2);
    // Two stray bytes before the frame header.
    Bytes stray = stream;
    const Bytes sof{0xFF, 0xC0};
    stray.insert(std::search(stray.begin(), stray.end(), sof.begin(), sof.end()), {0x12, 0x34});
    // Stray bytes before every marker segment up to the scan: one text per marker code
    // (the tables' repeated codes give the same text), the first four kept.
    Bytes strays{0xFF, 0xD8};
    for (size_t at = 2; at + 4 <= stream.size();) {
        const size_t end = at + 2 + (size_t{stream[at + 2]} << 8 | stream[at + 3]);
        strays.insert(strays.end(), {0x12, 0x34});
        strays.insert(strays.end(), stream.begin() + static_cast<ptrdiff_t>(at),
                      stream.begin() + static_cast<ptrdiff_t>(stream[at + 1] == 0xDA ? stream.size() : end));
        if (stream[at + 1] == 0xDA) break;
        at = end;
    }
    const auto extraneous = [](const char* marker) {
        return fmt::format("JPEG: Corrupt JPEG data: 2 extraneous bytes before marker 0x{}", marker);
    };
    // A restart marker amid the data of a scan that has no restart interval: the scan's data
    // runs out there. A restart interval of one MCU row and no restart marker after it.
    Bytes restart = stream;
    const Bytes sos{0xFF, 0xDA};
    const size_t scan = static_cast<size_t>(std::search(restart.begin(), restart.end(), sos.begin(), sos.end()) -
                                            restart.begin());
    const size_t middle = (scan + stream.size()) / 2;
    restart[middle] = 0xFF, restart[middle + 1] = 0xD0;
    Bytes interval = stream;
    interval.insert(interval.begin() + static_cast<ptrdiff_t>(scan), {0xFF, 0xDD, 0, 4, 0, 4});
    const char* const kCut = "Invalid image data: JPEG: stream ends before the image is complete";
    struct Case {
        const char* what;
        const Bytes& stream;
        const char* failure;
        std::vector<std::string> warnings;
    } cases[] = {
        {"whole stream", stream, nullptr, {}},
        {"cut stream", cut, kCut, {}},
        {"cut stream closed by an end of image", cut_with_end, kCut, {}},
        {"stray bytes", stray, nullptr, {"JPEG: Corrupt JPEG data: 2 extraneous bytes before marker 0xc0"}},
        {"stray bytes before every segment", strays, nullptr,
         {extraneous("e0"), extraneous("db"), extraneous("c0"), extraneous("c4")}},
        {"every scan but no end of image", no_end, nullptr, {"JPEG: Premature end of JPEG file"}},
        {"restart marker amid the data", restart, "Invalid image data: JPEG: scan data runs out before the image is complete",
         {}},
        {"restart marker that never comes", interval, "Invalid image data: JPEG: restart marker missing", {}},
    };
    const Bytes whole = bytes_of(decode::decode_jpeg_stream(stream, false, false, 64, 64));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> warnings;
        const auto result =
            decode::decode_jpeg_frame(fragments_of({c.stream}), 0, 1, {64, 64, 3, false, "YBR_FULL_422"}, warnings);
        if (c.failure) {
            EXPECT_EQ(error_of(result), c.failure);
            continue;
        }
        EXPECT_EQ(bytes_of(result), whole);
        EXPECT_EQ(warnings, c.warnings);
    }
    // Entropy data cut by 1 to 8 bytes, without its end of image, in an item padded to even
    // length with a zero: the zero is no entropy data. Padded, not padded, or with its end
    // of image put back, the stream fails alike.
    for (size_t lost = 1; lost <= 8; ++lost) {
        const Bytes data(stream.begin(), stream.end() - 2 - static_cast<ptrdiff_t>(lost));
        for (const Bytes& form : {padded(data), data, padded(joined({data, {0xFF, 0xD9}}))}) {
            std::vector<std::string> warnings;
            EXPECT_EQ(error_of(decode::decode_jpeg_frame(fragments_of({form}), 0, 1, {64, 64, 3, false, "YBR_FULL_422"},
                                                         warnings)),
                      kCut)
                << lost << " bytes lost, " << form.size() << " bytes";
        }
    }
}

TEST(decode_encapsulated, jpeg_streams_of_another_size_are_refused_before_decoding) {
    const Bytes big = encode_jpeg(32, 32, gradient(32, 32, 1), {});
    const Bytes small_colour = encode_jpeg(16, 16, gradient(16, 16, 3), {.components = 3});
    struct Case {
        const Bytes& stream;
        bool one_sample;
        uint32_t columns, rows;
        const char* failure;
    } cases[] = {
        {big, true, 16, 16, "Invalid image data: JPEG: image 32×32 exceeds the limit of 16×16"},
        {big, true, 32, 16, "Invalid image data: JPEG: image 32×32 exceeds the limit of 32×16"},
        {small_colour, false, 32, 32,
         "Invalid image data: JPEG stream is 16×16 with 3 components, header says 32×32 with 3"},
        {Bytes{0xFF, 0xD8, 0xFF, 0xD9}, true, 16, 16, nullptr},
        {Bytes{1, 2, 3}, true, 16, 16, nullptr},
    };
    for (const auto& c : cases) {
        const std::string error =
            error_of(decode::decode_jpeg_stream(c.stream, c.one_sample, false, c.columns, c.rows));
        if (c.failure)
            EXPECT_EQ(error, c.failure);
        else
            EXPECT_TRUE(error.starts_with("Invalid image data: JPEG: ")) << error;
    }
}

// --- The codec route -----------------------------------------------------------------------

constexpr const char* kRle = "1.2.840.10008.1.2.5";
constexpr const char* kJ2kLossless = "1.2.840.10008.1.2.4.90";
constexpr const char* kJpegLossless = "1.2.840.10008.1.2.4.70";
constexpr const char* kJpegExtended = "1.2.840.10008.1.2.4.51";
constexpr const char* kJpegBaseline = "1.2.840.10008.1.2.4.50";
constexpr const char* kJpegLsLossless = "1.2.840.10008.1.2.4.80";
constexpr const char* kUncompressed = "1.2.840.10008.1.2.1.98";
constexpr const char* kDeflatedFrames = "1.2.840.10008.1.2.8.1";

// One single-frame object's frame through the codec route.
decode::FrameBuffer codec_route(const char* uid, decode::CodecGeometry geometry, const Bytes& frame,
                                uint16_t planar = 0, std::vector<std::string>* warnings = nullptr) {
    decode::CodecRequest request{uid, geometry, false, planar, geometry.samples_per_pixel == 3 ? "RGB" : "MONOCHROME2"};
    return held(decode::decode_codec_frame(fragments_of({frame}), 0, 1, request,
                                           std::string(dicom::find_transfer_syntax(uid)->name), {}, warnings));
}

void put_be16(Bytes& b, uint32_t v) { b.insert(b.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}); }
void put_be32(Bytes& b, uint32_t v) {
    put_be16(b, v >> 16);
    put_be16(b, v & 0xFFFF);
}
void put_le32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// SOC and an image and size segment, nothing after them.
Bytes j2k_main_header(uint32_t width, uint32_t height, uint16_t components, uint8_t precision) {
    Bytes b{0xFF, 0x4F, 0xFF, 0x51};
    put_be16(b, 38 + 3 * components);
    put_be16(b, 0);  // capabilities
    for (uint32_t v : {width, height, 0u, 0u, width, height, 0u, 0u}) put_be32(b, v);
    put_be16(b, components);
    for (uint16_t c = 0; c < components; ++c) b.insert(b.end(), {static_cast<uint8_t>(precision - 1), 1, 1});
    return b;
}

// The same codestream inside the JP2 signature, file type and codestream boxes.
Bytes jp2_wrapped(const Bytes& codestream) {
    Bytes b{0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    put_be32(b, 20);
    b.insert(b.end(), {'f', 't', 'y', 'p', 'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
    put_be32(b, static_cast<uint32_t>(codestream.size() + 8));
    b.insert(b.end(), {'j', 'p', '2', 'c'});
    b.insert(b.end(), codestream.begin(), codestream.end());
    return b;
}

// An RLE frame from its segments.
Bytes rle_frame(const std::vector<Bytes>& segments) {
    Bytes b;
    put_le32(b, static_cast<uint32_t>(segments.size()));
    uint32_t offset = 64;
    for (size_t i = 0; i < 15; ++i) {
        put_le32(b, i < segments.size() ? offset : 0);
        if (i < segments.size()) offset += static_cast<uint32_t>(segments[i].size());
    }
    for (const auto& s : segments) b.insert(b.end(), s.begin(), s.end());
    return b;
}

// A raw deflate stream; with Z_SYNC_FLUSH every byte is out but no last block closes it.
Bytes deflate_raw(const Bytes& data, int flush = Z_FINISH) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, data.size()) + 16);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Every scan of a progressive stream walks the whole image again: a stream of more than 64
// is refused before anything is decoded, on the 8-bit route and on the route of the IJG
// decoders alike, while a real encoder's progression decodes.
TEST(decode_encapsulated, progressive_streams_of_more_than_64_scans_are_refused) {
    // Only start-of-scan markers count: not the bytes FF DA inside a segment, stuffed bytes,
    // restart markers or anything after the end of image.
    const Bytes markers = Stream()
                              .soi()
                              .segment(0xE1, {0xFF, 0xDA, 0x00, 0x04, 0xFF, 0xDA})
                              .sos()
                              .raw({0x12, 0xFF, 0x00, 0xFF, 0xD3, 0x34, 0xFF})
                              .sos()
                              .raw({0x56, 0xFF, 0xD9})
                              .sos()
                              .bytes;
    EXPECT_EQ(codecs::count_jpeg_scans(markers), 2u);
    EXPECT_EQ(codecs::count_jpeg_scans(crafted::jpeg_of_empty_scans(16, 16, 1, 64)), 64u);
    EXPECT_EQ(codecs::count_jpeg_scans(crafted::jpeg_of_empty_scans(16, 16, 1, 1000)), 65u) << "counting stops";

    const char* const kRefused = "Invalid image data: JPEG: more than 64 scans";
    std::vector<std::string> warnings;
    const auto frame = [&](const Bytes& stream, uint32_t side, uint16_t samples) {
        return error_of(decode::decode_jpeg_frame(fragments_of({stream}), 0, 1,
                                                  {side, side, samples, samples == 1, samples == 1 ? "MONOCHROME2" : "YBR_FULL_422"},
                                                  warnings));
    };
    EXPECT_EQ(frame(crafted::jpeg_of_empty_scans(8192, 8192, 3, 1000), 8192, 3), kRefused);
    EXPECT_EQ(frame(crafted::jpeg_of_empty_scans(16, 16, 1, 65), 16, 1), kRefused);
    // Sixty-four are decoded, and fail only because they hold no data.
    EXPECT_EQ(frame(crafted::jpeg_of_empty_scans(16, 16, 1, 64), 16, 1),
              "Invalid image data: JPEG: scan data runs out before the image is complete");
    EXPECT_EQ(error_of(codec_route(kJpegExtended, {16, 16, 1, 16}, crafted::jpeg_of_empty_scans(16, 16, 1, 1000, 12))),
              "Invalid image data: JPEG Extended (Process 2 & 4): more than 64 scans");

    // The same coefficients sent in ten scans give the same picture as in one.
    const Bytes rgb = gradient(64, 64, 3);
    const Bytes progressive = encode_jpeg(64, 64, rgb, {.components = 3, .progressive = true});
    EXPECT_EQ(codecs::count_jpeg_scans(progressive), 10u);
    EXPECT_EQ(bytes_of(decode::decode_jpeg_stream(progressive, false, false, 64, 64)),
              bytes_of(decode::decode_jpeg_stream(encode_jpeg(64, 64, rgb, {.components = 3}), false, false, 64, 64)));
}

// Each scan walks every block of the components it names, so many scans of many blocks ask
// for work that few bytes cannot carry: the blocks of all scans are added up (a single
// component's grid, or whole MCUs; a progressive frame's output once more) and held to the
// stream's bytes, on both routes.
TEST(decode_encapsulated, jpeg_scans_are_held_to_the_blocks_their_bytes_carry) {
    // 64 × 48 in 4:2:0: 12 MCUs of six blocks; a component alone covers 8 × 6 or 4 × 3 blocks.
    const Bytes rgb = gradient(64, 48, 3);
    const Bytes lossless = Stream().soi().sof(0xC3, 16, 33, 65, {1}).sos().bytes;
    struct Case {
        const char* name;
        Bytes stream;
        uint32_t scans;
        uint64_t blocks;
    } cases[] = {
        {"sequential", encode_jpeg(64, 48, rgb, {.components = 3, .quality = 90}), 1, 72},
        // DC of all, then AC scans of one component: Y, Cr, Cb, Y, Y, DC, Cr, Cb, Y; the output.
        {"progressive", encode_jpeg(64, 48, rgb, {.components = 3, .quality = 90, .progressive = true}), 10,
         72 + 48 + 12 + 12 + 48 + 48 + 72 + 12 + 12 + 48 + 72},
        {"grey, partial blocks", Stream().soi().sof(0xC0, 8, 33, 65, {1}).sos().bytes, 1, 9 * 5},
        {"lossless, samples in blocks", lossless, 1, 9 * 5},
        {"refinement scans of one component", crafted::jpeg_without_data({64, 64, 3, 8, 0xCA, 5, true}), 5,
         192 + 4 * 64 + 192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const codecs::JpegWork work = codecs::estimate_jpeg_work(c.stream);
        EXPECT_EQ(work.scans, c.scans);
        EXPECT_EQ(work.blocks, c.blocks);
    }
    // 16384 × 16384 grey in one scan: 4 Mi blocks, 3 Mi free and 4 a byte beyond.
    Bytes large = crafted::jpeg_without_data({16384, 16384, 1, 8, 0xC9, 1});
    large.resize(262'144, 0);
    EXPECT_FALSE(codecs::refuse_jpeg_work(large));
    large.pop_back();
    EXPECT_EQ(codecs::refuse_jpeg_work(large), "stream of 262143 bytes cannot hold scans over 4194304 blocks");
    // The decoders of the codec route need a bit a block for every scan that codes its DC
    // coefficients; those bytes for one scan do not carry 64 and the output.
    const Bytes twelve_bit = crafted::jpeg_without_data({4096, 4096, 1, 12, 0xC2, 64, false, 0, 512});
    EXPECT_EQ(error_of(codec_route(kJpegExtended, {4096, 4096, 1, 16}, twelve_bit)),
              fmt::format("Invalid image data: JPEG Extended (Process 2 & 4): stream of {} bytes cannot hold scans "
                          "over 17039360 blocks",
                          twelve_bit.size()));
}

// Tiny streams that declare 10944 × 10944 colour (5.6 Mi blocks) or 8192 × 8192 and scans
// without data. Arithmetic-coded, the decoder takes running out of data for the legal end of
// a segment: 64 progressive DC scans of 1.6 KB took 22 to 32 s and 1.06 GB, and decoded
// (with a restart interval, the warnings "found marker 0xda instead of RSTn" were passed
// over), with AC refinement scans 25.7 s; one sequential scan of 752 bytes 2.2 s. Huffman
// progressive with a restart interval of one MCU and no restart markers: 10.6 s and 713 MB;
// 64 Huffman DC scans 4.3 s. Each is refused by the probe, with little memory at its peak.
TEST(decode_encapsulated, tiny_jpeg_streams_of_huge_images_and_scans_without_data_are_refused) {
    struct Case {
        const char* name;
        crafted::JpegShape shape;
        const char* refusal;
    } cases[] = {
        {"arithmetic, progressive, a restart interval", {10944, 10944, 3, 8, 0xCA, 64, false, 1},
         "scans over 364927680 blocks"},
        {"arithmetic, AC refinement", {10944, 10944, 3, 8, 0xCA, 64, true}, "scans over 129128256 blocks"},
        {"Huffman, progressive, a restart every MCU", {10944, 10944, 3, 8, 0xC2, 64, false, 1},
         "scans over 364927680 blocks"},
        {"Huffman, 64 DC scans", {8192, 8192, 3, 8, 0xC2, 64}, "scans over 204472320 blocks"},
        {"arithmetic, one sequential scan", {10944, 10944, 3, 8, 0xC9, 1}, "scans over 5614272 blocks"},
    };
    fixture::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stream = crafted::jpeg_without_data(c.shape);
        fixture::write_bytes(dir / "frame.dcm", fixture::one_frame_file(kJpegBaseline, c.shape.width, 3, "YBR_FULL",
                                                                         stream));
        const fixture::ProbeDecode probe = fixture::probe_decode(dir / "frame.dcm");
        EXPECT_EQ(probe.line, fmt::format("error: Invalid image data: JPEG: stream of {} bytes cannot hold {}\n",
                                          stream.size(), c.refusal));
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory counts too
        EXPECT_GT(probe.peak_kib, 0);
        EXPECT_LT(probe.peak_kib, 100'000) << "KiB at the peak";
#endif
    }
}

TEST(decode_encapsulated, codec_failures_name_the_transfer_syntax) {
    EXPECT_EQ(decode::fallback_error("RLE Lossless", "bad segment"), DecodeError::invalid("RLE Lossless: bad segment"));
    EXPECT_EQ(decode::codec_crash_error("JPEG 2000 Image Compression", std::make_exception_ptr(std::runtime_error("x"))),
              DecodeError::invalid("JPEG 2000 Image Compression decoder failure (corrupt data)"));
    // Running out of memory is no fault of the data, and says so.
    const DecodeError memory =
        decode::codec_crash_error("JPEG 2000 Image Compression", std::make_exception_ptr(std::bad_alloc()));
    EXPECT_EQ(memory, DecodeError::out_of_memory("JPEG 2000 Image Compression decoder"));
    EXPECT_EQ(decode::format_decode_error(memory), "Not enough memory: JPEG 2000 Image Compression decoder");
}

TEST(decode_encapsulated, codestream_geometry_is_checked_before_decoding) {
    // Each header claims a frame other than the object's; nothing follows it, so decoding
    // would fail with a codec text instead.
    const decode::CodecGeometry grey16{256, 256, 1, 16}, grey8{256, 256, 1, 8};
    struct Case {
        const char* uid;
        decode::CodecGeometry object;
        Bytes frame;
        const char* failure;
    } cases[] = {
        {kJ2kLossless, grey16, j2k_main_header(65535, 65535, 1, 16),
         "Invalid image data: decoded image geometry (65535×65535, 1 samples, 16 bits) differs from header"},
        {kJ2kLossless, grey8, jp2_wrapped(j2k_main_header(256, 256, 3, 8)),
         "Invalid image data: decoded image geometry (256×256, 3 samples, 8 bits) differs from header"},
        {kJ2kLossless, grey8, j2k_main_header(256, 256, 1, 12),
         "Invalid image data: decoded image geometry (256×256, 1 samples, 16 bits) differs from header"},
        {kJpegLossless, grey16, Stream().soi().sof(0xC3, 16, 65535, 65535, {1}).bytes,
         "Invalid image data: decoded image geometry (65535×65535, 1 samples, 16 bits) differs from header"},
        {kJpegExtended, grey16, Stream().soi().jfif().sof(0xC1, 12, 256, 256, {1, 2, 3}).bytes,
         "Invalid image data: decoded image geometry (256×256, 3 samples, 16 bits) differs from header"},
        {kJpegLossless, grey8, Stream().soi().sof(0xC3, 16, 256, 256, {1}).bytes,
         "Invalid image data: decoded image geometry (256×256, 1 samples, 16 bits) differs from header"},
        {kRle, grey8, rle_frame({Bytes{0x81, 0}, Bytes{0x81, 0}}),
         "Invalid image data: RLE Lossless: header lists 2 segments, expected 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(codec_route(c.uid, c.object, c.frame)), c.failure) << c.uid;
}

TEST(decode_encapsulated, codec_errors_and_short_frames_are_reported) {
    const decode::CodecGeometry grey{2, 2, 1, 8};
    struct Case {
        const char* uid;
        Bytes frame;
        const char* failure;  // the text, or its beginning when it ends in ": "
    } cases[] = {
        {kRle, rle_frame({Bytes{2, 1, 2, 3}}),
         "Invalid image data: RLE Lossless: segment 1 decodes to 3 bytes, expected 4"},
        {kRle, Bytes(20, 0), "Invalid image data: RLE Lossless: frame of 20 bytes is shorter than its header"},
        {kRle, [] { Bytes b = rle_frame({Bytes{0xFD, 7}}); b[4] = 200; return b; }(),
         "Invalid image data: RLE Lossless: segment 1 offset 200 lies outside the frame"},
        {kUncompressed, Bytes{1, 2, 3},
         "Invalid image data: Encapsulated Uncompressed Explicit VR Little Endian: decoded 3 bytes, expected 4"},
        {kDeflatedFrames, Bytes{0xFF, 0xFF, 0xFF}, "Invalid image data: Deflated Image Frame Compression: "},
        {kDeflatedFrames, deflate_raw({1, 2}),
         "Invalid image data: Deflated Image Frame Compression: decoded 2 bytes, expected 4"},
        {kJ2kLossless, j2k_main_header(2, 2, 1, 8),
         "Invalid image data: JPEG 2000 Image Compression (Lossless Only): "},
        {kJ2kLossless, Bytes{1, 2, 3, 4},
         "Invalid image data: JPEG 2000 Image Compression (Lossless Only): no JPEG 2000 codestream"},
        {kJpegLossless, Stream().soi().sof(0xC3, 8, 2, 2, {1}).bytes,
         "Invalid image data: JPEG Lossless, Non-Hierarchical, First-Order Prediction "
         "(Process 14 [Selection Value 1]): "},
        {kJpegLossless, Stream().soi().sos().bytes,
         "Invalid image data: JPEG Lossless, Non-Hierarchical, First-Order Prediction "
         "(Process 14 [Selection Value 1]): no frame header before the image data"},
    };
    for (const auto& c : cases) {
        const std::string error = error_of(codec_route(c.uid, grey, c.frame));
        const std::string_view want = c.failure;
        if (want.ends_with(": "))
            EXPECT_TRUE(error.starts_with(want) && error.size() > want.size()) << error;
        else
            EXPECT_EQ(error, want);
    }
}

TEST(decode_encapsulated, codec_frames_come_back_in_native_layout) {
    // RLE: the most significant byte's segment first; runs and literals.
    const Bytes rle16 = rle_frame({Bytes{0xFD, 0x01}, Bytes{3, 10, 11, 12, 13}});
    EXPECT_EQ(bytes_of(codec_route(kRle, {2, 2, 1, 16}, rle16)), (Bytes{10, 1, 11, 1, 12, 1, 13, 1}));
    // RLE colour: one segment per sample, interleaved on the way out, whatever the planar flag.
    const Bytes rle_rgb = rle_frame({Bytes{1, 1, 2}, Bytes{0xFF, 3}, Bytes{1, 4, 5, 0x80}});
    EXPECT_EQ(bytes_of(codec_route(kRle, {2, 1, 3, 8}, rle_rgb, 1)), (Bytes{1, 3, 4, 2, 3, 5}));
    // Uncompressed planar 16-bit colour is interleaved sample by sample; extra bytes are dropped.
    const Bytes planar{1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 99, 99};
    EXPECT_EQ(bytes_of(codec_route(kUncompressed, {2, 1, 3, 16}, planar, 1)),
              (Bytes{1, 0, 3, 0, 5, 0, 2, 0, 4, 0, 6, 0}));
    // So are deflated planes, as they are inflated; cut short, they are refused by their length.
    EXPECT_EQ(bytes_of(codec_route(kDeflatedFrames, {2, 1, 3, 16}, deflate_raw(planar), 1)),
              (Bytes{1, 0, 3, 0, 5, 0, 2, 0, 4, 0, 6, 0}));
    const Bytes seven(planar.begin(), planar.begin() + 7);
    EXPECT_EQ(error_of(codec_route(kDeflatedFrames, {2, 1, 3, 16}, deflate_raw(seven), 1)),
              "Invalid image data: Deflated Image Frame Compression: decoded 7 bytes, expected 12");
    // Deflated 1-bit frames arrive packed and leave one byte per pixel, least significant bit first.
    EXPECT_EQ(bytes_of(codec_route(kDeflatedFrames, {3, 3, 1, 1}, deflate_raw({0x01, 0x01}))),
              (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 1}));
    // An 8-bit stream in 16-bit samples is widened.
    const Bytes grey = gradient(16, 8, 1);
    const Bytes wide = bytes_of(codec_route(kJpegBaseline, {16, 8, 1, 16}, encode_jpeg(16, 8, grey, {})));
    ASSERT_EQ(wide.size(), grey.size() * 2);
    Bytes low;
    for (size_t i = 0; i < wide.size(); i += 2) {
        EXPECT_EQ(wide[i + 1], 0);
        low.push_back(wide[i]);
    }
    EXPECT_LE(max_difference(low, grey), 2);
}

// A stream that lost only its end of image decodes to its pixels with the 8-bit decoder's
// warning on every route: the IJG decoders of the codec route never said it (they failed
// the stream, or decoded it without a word, by where its last bits fell), and
// libjpeg-turbo does not where bytes that are no marker follow the data. Odd-length, the
// stream is padded as an item is.
TEST(decode_encapsulated, jpeg_streams_without_their_end_of_image_warn_on_every_route) {
    const Bytes grey = gradient(64, 64, 1);
    std::vector<uint16_t> wide(grey.size());
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<uint16_t>(grey[i] * 16 + i % 16);
    struct Route {
        const char* what;
        const char* uid;
        Bytes stream;
        std::string prefix;
    } routes[] = {
        {"8-bit", kJpegBaseline, encode_jpeg(64, 64, grey, {}), "JPEG: "},
        {"12-bit", kJpegExtended, fixture::encode_ijg_jpeg(64, 64, wide, fixture::IjgStream::Extended12),
         "JPEG Extended (Process 2 & 4): "},
        {"lossless", kJpegLossless, fixture::encode_ijg_jpeg(64, 64, wide, fixture::IjgStream::Lossless),
         "JPEG Lossless, Non-Hierarchical, First-Order Prediction (Process 14 [Selection Value 1]): "},
    };
    for (const auto& r : routes) {
        SCOPED_TRACE(r.what);
        const bool eight_bit = std::string_view(r.uid) == kJpegBaseline;
        const auto decode = [&](const Bytes& stream, std::vector<std::string>& warnings) {
            if (eight_bit)
                return decode::decode_jpeg_frame(fragments_of({stream}), 0, 1, {64, 64, 1, true, "MONOCHROME2"},
                                                 warnings);
            return codec_route(r.uid, {64, 64, 1, 16}, stream, 0, &warnings);
        };
        const Bytes eoi{0xFF, 0xD9};
        const Bytes data(r.stream.begin(), std::find_end(r.stream.begin(), r.stream.end(), eoi.begin(), eoi.end()));
        ASSERT_LT(data.size(), r.stream.size());
        std::vector<std::string> none;
        const Bytes whole = bytes_of(decode(r.stream, none));
        ASSERT_EQ(whole.size(), 64u * 64 * (eight_bit ? 1 : 2));
        EXPECT_EQ(none, std::vector<std::string>{});
        std::vector<Bytes> forms{data, padded(data)};
        // Bytes that are no marker after the data: libjpeg-turbo decodes the image from the
        // data and never reaches the end of the bytes. (The IJG decoders refuse them.)
        if (eight_bit) forms.push_back(joined({data, {0x12, 0x34, 0x56, 0x78, 0x12, 0x34, 0x56, 0x78}}));
        for (const Bytes& form : forms) {
            std::vector<std::string> warnings;
            EXPECT_EQ(bytes_of(decode(form, warnings)), whole) << form.size() << " bytes";
            EXPECT_EQ(warnings, std::vector<std::string>{r.prefix + "Premature end of JPEG file"}) << form.size();
        }
    }
}

// A deflated frame whose stream never reaches its end says so: a warning where every
// sample was inflated, a refusal where one is missing. The zero byte that pads an
// odd-length item is no part of the stream: a 1 × 1 frame of 121 cut to half its stream
// read that zero as the last bits of its one code, and gave 120.
TEST(decode_encapsulated, deflated_frames_whose_stream_never_ends_say_so) {
    const auto flushed = [](const Bytes& data) { return deflate_raw(data, Z_SYNC_FLUSH); };
    const Bytes one = deflate_raw({121});
    ASSERT_EQ(one.size(), 3u);
    Bytes rgb(4 * 4 * 3 * 2), planes(rgb.size());
    for (size_t i = 0; i < rgb.size() / 2; ++i) {
        const size_t pixel = i / 3, sample = i % 3, at = 2 * (sample * 16 + pixel);
        rgb[2 * i] = planes[at] = static_cast<uint8_t>(i * 7);
        rgb[2 * i + 1] = planes[at + 1] = static_cast<uint8_t>(i);
    }
    const Bytes whole = deflate_raw(rgb);
    const Bytes cut(whole.begin(), whole.begin() + 10);
    Bytes odd = flushed(rgb);
    if (odd.size() % 2 == 0) odd.pop_back();  // cut inside the empty block that follows the data
    const char* const kNoEnd = "Deflated Image Frame Compression: deflate stream never reaches its end";
    struct Case {
        const char* what;
        decode::CodecGeometry geometry;
        uint16_t planar;
        Bytes stream;
        Bytes expected;
        std::string failure;  // its beginning
        bool warns;
    } cases[] = {
        {"1 × 1, whole", {1, 1, 1, 8}, 0, one, {121}, "", false},
        {"1 × 1, whole and padded", {1, 1, 1, 8}, 0, padded(one), {121}, "", false},
        {"1 × 1, half its stream, padded", {1, 1, 1, 8}, 0, padded(Bytes{one[0]}), {},
         "Invalid image data: Deflated Image Frame Compression: decoded 0 bytes, expected 1", false},
        // A stored block whose one byte is a zero: the stream's, since the stream ends with it.
        {"1 × 1, a last zero byte of the stream", {1, 1, 1, 8}, 0, {0x01, 0x01, 0x00, 0xFE, 0xFF, 0x00}, {0}, "",
         false},
        {"every sample, no last block", {4, 4, 3, 16}, 0, flushed(rgb), rgb, "", true},
        {"every sample, no last block, padded", {4, 4, 3, 16}, 0, padded(odd), rgb, "", true},
        {"planes, every sample, no last block", {4, 4, 3, 16}, 1, flushed(planes), rgb, "", true},
        {"cut short", {4, 4, 3, 16}, 0, cut, {}, "Invalid image data: Deflated Image Frame Compression: decoded ",
         false},
        {"planes cut short", {4, 4, 3, 16}, 1, cut, {},
         "Invalid image data: Deflated Image Frame Compression: decoded ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> warnings;
        const auto result = codec_route(kDeflatedFrames, c.geometry, c.stream, c.planar, &warnings);
        if (!c.failure.empty()) {
            EXPECT_TRUE(error_of(result).starts_with(c.failure)) << error_of(result);
            continue;
        }
        EXPECT_EQ(bytes_of(result), c.expected);
        EXPECT_EQ(warnings, c.warns ? std::vector<std::string>{kNoEnd} : std::vector<std::string>{});
    }
}

// A Deflated Image Frame of 2048² RGB 16-bit (24 MiB) in planes (Planar Configuration 1):
// the planes go into the frame as they are inflated, so the probe decoding it peaks no
// higher than for the same frame stored pixel by pixel. Interleaving the inflated planes
// into a second frame took 24 MiB more.
TEST(decode_encapsulated, a_planar_deflated_frame_takes_no_more_memory_than_an_interleaved_one) {
    constexpr uint16_t kSide = 2048;
    const size_t pixels = size_t{kSide} * kSide;
    Bytes interleaved(pixels * 6), planar(pixels * 6);
    for (size_t p = 0; p < pixels; ++p)
        for (size_t s = 0; s < 3; ++s) {
            const auto value = static_cast<uint16_t>((p % kSide) * 16 + (p / kSide) * (s + 1));
            for (const size_t at : {(p * 3 + s) * 2, (s * pixels + p) * 2}) {
                Bytes& to = at == (p * 3 + s) * 2 ? interleaved : planar;
                to[at] = static_cast<uint8_t>(value), to[at + 1] = static_cast<uint8_t>(value >> 8);
            }
        }
    fixture::TempDir dir;
    std::vector<fixture::ProbeDecode> probes;
    for (const uint16_t configuration : {0, 1}) {
        const auto path = dir / fmt::format("planar{}.dcm", configuration);
        fixture::write_bytes(path, fixture::one_frame_file(kDeflatedFrames, kSide, 3, "RGB",
                                                           deflate_raw(configuration ? planar : interleaved), 16,
                                                           configuration));
        probes.push_back(fixture::probe_decode(path));
    }
    EXPECT_TRUE(probes[0].line.starts_with("ok 2048×2048 RGB")) << probes[0].line;
    EXPECT_EQ(probes[1].line, probes[0].line);
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory counts too
    EXPECT_GT(probes[0].peak_kib, 0);
    EXPECT_LE(probes[1].peak_kib, probes[0].peak_kib + 4096) << "KiB at the peak, planar against interleaved";
#endif
}

// One rule for colour frames, whatever syntax carries their samples: planes (Planar
// Configuration 1) of any width are interleaved, YBR_FULL samples kept as stored are
// converted, and YBR_FULL_422 (two bytes a pixel, no planes) is expanded or refused with the
// same texts, natively, in a deflated data set, as Encapsulated Uncompressed and as a
// Deflated Image Frame alike. Native planes of more than 8 bits were refused, the YBR_FULL
// samples of the two encapsulated forms came out unconverted, and their YBR_FULL_422 frames
// were refused by their length.
TEST(decode_encapsulated, colour_frames_give_the_same_samples_whatever_syntax_carries_them) {
    struct Colour {
        const char* photometric;
        uint16_t bits;
        uint16_t side;
        uint32_t frames;
        std::string refusal;  // the verdict on every route, or none
    } colours[] = {
        {"RGB", 16, 3, 1, ""},
        {"RGB", 8, 3, 1, ""},
        {"YBR_FULL", 8, 3, 1, ""},
        {"YBR_FULL_422", 8, 4, 3, ""},
        {"YBR_FULL_422", 8, 3, 2, "Invalid image data: YBR_FULL_422 requires an even number of columns"},
        {"YBR_FULL_422", 16, 4, 2, "Not supported: YBR_FULL_422 with more than 8 bits"},
    };
    fixture::TempDir dir;
    // The frame's RGB pixels, or its error.
    const auto decoded = [&](const std::vector<uint8_t>& file, uint32_t frame) -> std::variant<Bytes, std::string> {
        fixture::write_bytes(dir / "frame.dcm", file);
        const auto opened = dicom::open_file(dir / "frame.dcm", dicom::ReadMode::Whole);
        if (!opened.file) return std::string("not opened");
        const auto result = decode::decode_frame(opened.file, frame);
        if (const auto* error = std::get_if<std::shared_ptr<const DecodeError>>(&result))
            return decode::format_decode_error(**error);
        return std::get<decode::RgbPixels>(std::get<decode::DecodedFramePtr>(result)->pixels).bytes;
    };
    for (const Colour& colour : colours) {
        const size_t pixels = size_t{colour.side} * colour.side, width = colour.bits / 8;
        const bool ybr_422 = std::string_view(colour.photometric) == "YBR_FULL_422";
        const size_t samples = ybr_422 ? 2 : 3;  // as stored: a luminance a pixel, a chrominance pair for two
        std::vector<Bytes> interleaved, planes;
        for (uint32_t f = 0; f < colour.frames; ++f) {
            Bytes& pixel_order = interleaved.emplace_back(pixels * samples * width);
            Bytes& plane_order = planes.emplace_back(pixel_order.size());
            for (size_t p = 0; p < pixels; ++p)
                for (size_t s = 0; s < samples; ++s)
                    for (size_t b = 0; b < width; ++b) {
                        const auto value = static_cast<uint8_t>(40 * s + 17 * p + 101 * b + 29 * f);
                        pixel_order[(p * samples + s) * width + b] = value;
                        plane_order[(s * pixels + p) * width + b] = value;
                    }
            if (ybr_422) plane_order = pixel_order;  // its Planar Configuration means nothing
        }
        const auto file = [&](std::string_view uid, uint16_t planar) {
            std::vector<Bytes> frames = planar ? planes : interleaved;
            if (uid == kDeflatedFrames)
                for (auto& frame : frames) frame = deflate_raw(frame);
            if (uid == kUncompressed || uid == kDeflatedFrames)
                return fixture::frames_file(uid, colour.side, 3, colour.photometric, frames, colour.bits, planar);
            return fixture::native_frames_file(uid, colour.side, 3, colour.photometric, frames, colour.bits, planar);
        };
        for (uint32_t f = 0; f < colour.frames; ++f) {
            const auto expected = decoded(file(fixture::kExplicitLittleUid, 0), f);
            if (colour.refusal.empty())
                ASSERT_EQ(std::get<Bytes>(expected).size(), pixels * 3) << colour.photometric;
            else
                EXPECT_EQ(std::get<std::string>(expected), colour.refusal);
            for (const std::string_view uid : {fixture::kExplicitLittleUid, fixture::kDeflatedUid,
                                               std::string_view(kUncompressed), std::string_view(kDeflatedFrames)})
                for (const uint16_t planar : {0, 1})
                    EXPECT_EQ(decoded(file(uid, planar), f), expected)
                        << colour.photometric << " " << colour.bits << "-bit, " << colour.side << " columns, " << uid
                        << ", planar " << planar << ", frame " << f;
        }
    }
}

// A YBR_FULL_422 frame short of its last pixel pair is refused on every route, each in its
// own words, by the size of the frame as stored: two bytes a pixel.
TEST(decode_encapsulated, a_short_ybr_422_frame_is_refused_on_every_route) {
    constexpr uint16_t kSide = 4;
    const Bytes short_frame(kSide * kSide * 2 - 4, 128);
    fixture::TempDir dir;
    struct Case {
        std::vector<uint8_t> file;
        std::string refusal;
    } cases[] = {
        {fixture::one_native_frame_file(fixture::kExplicitLittleUid, kSide, 3, "YBR_FULL_422", short_frame),
         "Invalid image data: pixel data truncated (YBR_FULL_422)"},
        {fixture::one_frame_file(kUncompressed, kSide, 3, "YBR_FULL_422", short_frame),
         "Invalid image data: Encapsulated Uncompressed Explicit VR Little Endian: decoded 28 bytes, expected 32"},
        {fixture::one_frame_file(kDeflatedFrames, kSide, 3, "YBR_FULL_422", deflate_raw(short_frame)),
         "Invalid image data: Deflated Image Frame Compression: decoded 28 bytes, expected 32"},
    };
    for (const auto& c : cases) {
        fixture::write_bytes(dir / "frame.dcm", c.file);
        const auto opened = dicom::open_file(dir / "frame.dcm", dicom::ReadMode::Whole);
        ASSERT_TRUE(opened.file);
        const auto result = decode::decode_frame(opened.file, 0);
        const auto* error = std::get_if<std::shared_ptr<const DecodeError>>(&result);
        ASSERT_NE(error, nullptr) << c.refusal;
        EXPECT_EQ(decode::format_decode_error(**error), c.refusal);
    }
}

// An Encapsulated Uncompressed frame of 2048² RGB 16-bit (24 MiB) in one fragment is read
// where it lies, as the same frame stored natively is, so the probe decoding it peaks no
// higher: the frame was copied out of its fragment, then once more by the codec route.
TEST(decode_encapsulated, an_encapsulated_uncompressed_frame_takes_no_more_memory_than_its_native_twin) {
    constexpr uint16_t kSide = 2048;
    Bytes samples(size_t{kSide} * kSide * 3 * 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 7 + i / 6151);
    fixture::TempDir dir;
    fixture::write_bytes(dir / "native.dcm",
                         fixture::one_native_frame_file(fixture::kExplicitLittleUid, kSide, 3, "RGB", samples, 16));
    fixture::write_bytes(dir / "encapsulated.dcm", fixture::one_frame_file(kUncompressed, kSide, 3, "RGB", samples, 16));
    const fixture::ProbeDecode native = fixture::probe_decode(dir / "native.dcm");
    const fixture::ProbeDecode encapsulated = fixture::probe_decode(dir / "encapsulated.dcm");
    EXPECT_TRUE(native.line.starts_with("ok 2048×2048 RGB")) << native.line;
    EXPECT_TRUE(encapsulated.line.starts_with("ok 2048×2048 RGB")) << encapsulated.line;
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory counts too
    EXPECT_GT(native.peak_kib, 0);
    EXPECT_LE(encapsulated.peak_kib, native.peak_kib + 4096) << "KiB at the peak, encapsulated against native";
#endif
}

// --- The corpus against independent decoders -----------------------------------------------

bool is_lossy(std::string_view uid) {
    return uid == "1.2.840.10008.1.2.4.50" || uid == "1.2.840.10008.1.2.4.51" || uid == "1.2.840.10008.1.2.4.91" ||
           uid == "1.2.840.10008.1.2.4.93" || uid == "1.2.840.10008.1.2.4.203";
}

bool is_j2k(std::string_view uid) {
    return uid.starts_with("1.2.840.10008.1.2.4.9") || uid.starts_with("1.2.840.10008.1.2.4.20");
}

// Files whose transfer syntax takes the JPEG or the codec route.
std::vector<std::string> codec_files(const std::filesystem::path& corpus) {
    static const char* const kPrefixes[] = {
        "1.2.840.10008.1.2.4.50 ", "1.2.840.10008.1.2.4.51 ", "1.2.840.10008.1.2.4.57 ", "1.2.840.10008.1.2.4.70 ",
        "1.2.840.10008.1.2.4.90 ", "1.2.840.10008.1.2.4.91 ", "1.2.840.10008.1.2.4.201", "1.2.840.10008.1.2.4.203",
        "1.2.840.10008.1.2.5 ",    "1.2.840.10008.1.2.8.1",
    };
    std::vector<std::string> files;
    for (const auto& columns : fixture::manifest_rows(corpus)) {
        if (columns.size() < 6) continue;
        for (const char* prefix : kPrefixes)
            if (columns[5].starts_with(prefix)) files.push_back(columns[1]);
    }
    return files;
}

// The pixel attributes of a corpus file, as the routes need them.
struct Attributes {
    std::string uid;
    std::string syntax_name;
    std::string photometric;
    decode::CodecGeometry geometry;
    uint16_t bits_stored = 0;
    bool is_signed = false;
    uint16_t planar_configuration = 0;
    int64_t frames = 1;

    decode::CodecRequest request() const {
        return {uid, geometry, is_signed, planar_configuration, photometric};
    }
    bool jpeg_route() const { return decode::is_jpeg_baseline_syntax(uid) && geometry.bits_allocated == 8; }
    size_t frame_size() const {
        return size_t{geometry.columns} * geometry.rows * geometry.samples_per_pixel *
               std::max(1, geometry.bits_allocated / 8);
    }
};

Attributes read_attributes(const dicom::File& file) {
    const dicom::DataSet* ds = file.dataset.get();
    const auto get = [&](uint16_t g, uint16_t e, int64_t fallback) {
        return attrs::get_int(ds, g, e).value_or(fallback);
    };
    Attributes a;
    a.uid = file.transfer_syntax;
    const auto syntax = dicom::find_transfer_syntax(a.uid);
    a.syntax_name = syntax ? std::string(syntax->name) : a.uid;
    a.photometric = text::ascii_upper(attrs::get_string(ds, 0x0028, 0x0004).value_or("MONOCHROME2"));
    a.geometry = {static_cast<uint32_t>(get(0x0028, 0x0011, 0)), static_cast<uint32_t>(get(0x0028, 0x0010, 0)),
                  static_cast<uint16_t>(get(0x0028, 0x0002, 1)), static_cast<uint16_t>(get(0x0028, 0x0100, 0))};
    a.bits_stored = static_cast<uint16_t>(get(0x0028, 0x0101, a.geometry.bits_allocated));
    a.is_signed = get(0x0028, 0x0103, 0) == 1;
    a.planar_configuration = static_cast<uint16_t>(get(0x0028, 0x0006, 0));
    a.frames = std::max<int64_t>(1, get(0x0028, 0x0008, 1));
    return a;
}

// One frame through the route decode_frame takes for it.
decode::FrameBuffer decode_route(const dicom::Element& pixels, const Attributes& a, uint32_t frame) {
    if (a.jpeg_route()) {
        std::vector<std::string> warnings;
        const bool grey = a.geometry.samples_per_pixel == 1 && a.photometric.starts_with("MONOCHROME");
        return decode::decode_jpeg_frame(pixels, frame, static_cast<uint64_t>(a.frames),
                                         {a.geometry.columns, a.geometry.rows, a.geometry.samples_per_pixel, grey,
                                          a.photometric},
                                         warnings);
    }
    return held(
        decode::decode_codec_frame(pixels, frame, static_cast<uint64_t>(a.frames), a.request(), a.syntax_name));
}

// Samples of a native frame as numbers.
std::vector<uint32_t> sample_values(std::span<const uint8_t> bytes, unsigned width) {
    std::vector<uint32_t> values(bytes.size() / width);
    for (size_t i = 0; i < values.size(); ++i)
        for (unsigned b = 0; b < width; ++b) values[i] |= uint32_t{bytes[i * width + b]} << (8 * b);
    return values;
}

// Planes (all first samples, then all second ...) to pixel order.
std::vector<uint32_t> interleave(const std::vector<uint32_t>& planar, size_t samples) {
    if (samples < 2) return planar;
    const size_t pixels = planar.size() / samples;
    std::vector<uint32_t> out(planar.size());
    for (size_t s = 0; s < samples; ++s)
        for (size_t p = 0; p < pixels; ++p) out[p * samples + s] = planar[s * pixels + p];
    return out;
}

// The reference decoder's samples of every frame, pixel-interleaved; nothing when it fails.
std::optional<std::vector<uint32_t>> reference_samples(const std::filesystem::path& corpus, const std::string& name,
                                                       const Attributes& a, const dicom::Element& pixels,
                                                       const std::filesystem::path& scratch) {
    const auto out = scratch / (std::filesystem::path(name).filename().string() + ".out");
    if (is_j2k(a.uid)) {
        // OpenJPEG's own tool on each frame's codestream (from its SOC marker on).
        std::vector<uint32_t> all;
        for (int64_t f = 0; f < a.frames; ++f) {
            auto frame = decode::extract_encapsulated_frame(pixels, static_cast<uint32_t>(f),
                                                            static_cast<uint64_t>(a.frames));
            if (!std::holds_alternative<std::vector<uint8_t>>(frame)) return std::nullopt;
            auto& bytes = std::get<std::vector<uint8_t>>(frame);
            static constexpr uint8_t kSoc[4] = {0xFF, 0x4F, 0xFF, 0x51};
            const auto soc = std::search(bytes.begin(), bytes.end(), std::begin(kSoc), std::end(kSoc));
            const auto in = scratch / "frame.j2k";
            fixture::write_bytes(in, std::vector<uint8_t>(soc, bytes.end()));
            const auto raw = scratch / "frame.rawl";
            if (fixture::run_program({"opj_decompress", "-i", in.string(), "-o", raw.string()}) != 0)
                return std::nullopt;
            std::ifstream stream(raw, std::ios::binary);
            std::vector<uint8_t> data((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
            const size_t samples = size_t{a.geometry.columns} * a.geometry.rows * a.geometry.samples_per_pixel;
            if (samples == 0 || data.size() % samples != 0) return std::nullopt;
            const auto values = interleave(sample_values(data, static_cast<unsigned>(data.size() / samples)),
                                           a.geometry.samples_per_pixel);
            all.insert(all.end(), values.begin(), values.end());
        }
        return all;
    }
    if (a.uid == "1.2.840.10008.1.2.8.1") {
        // No decoder of its own to compare with: the corpus holds the same frames uncompressed.
        if (name != "codecs/deflate/liver_deflate.dcm") return std::nullopt;
        const auto original = dicom::open_file(corpus / "grayscale/bitdepth/liver.dcm", dicom::ReadMode::Whole);
        if (!original.file) return std::nullopt;
        const auto& packed = original.file->dataset->find(0x7FE0, 0x0010)->bytes;
        std::vector<uint32_t> bits(packed.size() * 8);
        for (size_t i = 0; i < bits.size(); ++i) bits[i] = packed[i / 8] >> (i % 8) & 1;
        return bits;
    }
    const char* tool = a.uid == "1.2.840.10008.1.2.5" ? "dcmdrle" : "dcmdjpeg";
    if (fixture::run_program({tool, (corpus / name).string(), out.string()}) != 0) return std::nullopt;
    const auto decoded = dicom::open_file(out, dicom::ReadMode::Whole);
    if (!decoded.file) return std::nullopt;
    const dicom::DataSet* ds = decoded.file->dataset.get();
    const dicom::Element* element = ds->find(0x7FE0, 0x0010);
    if (element == nullptr || element->is_encapsulated()) return std::nullopt;
    const unsigned width = std::max(1, a.geometry.bits_allocated / 8);
    const size_t frame_samples = a.frame_size() / width;
    const auto values = sample_values(element->bytes, width);
    if (attrs::get_int(ds, 0x0028, 0x0006).value_or(0) != 1) return values;
    std::vector<uint32_t> all;
    for (size_t at = 0; at + frame_samples <= values.size(); at += frame_samples) {
        const auto frame = interleave(std::vector<uint32_t>(values.begin() + at, values.begin() + at + frame_samples),
                                      a.geometry.samples_per_pixel);
        all.insert(all.end(), frame.begin(), frame.end());
    }
    return all;
}

// Decodes every frame of a corpus file and compares the samples with the reference
// decoder's; true when they were compared.
bool compare_with_reference(const std::filesystem::path& corpus, const std::string& name,
                            const std::filesystem::path& scratch) {
    SCOPED_TRACE(name);
    const bool malformed = name.starts_with("malformed/");
    const auto source = dicom::open_file(corpus / name, dicom::ReadMode::Whole);
    if (!source.file) {
        EXPECT_TRUE(malformed) << source.error;
        return false;
    }
    const Attributes a = read_attributes(*source.file);
    const dicom::Element* pixels = source.file->dataset->find(0x7FE0, 0x0010);
    if (pixels == nullptr || !pixels->is_encapsulated()) {
        EXPECT_TRUE(malformed);
        return false;
    }
    std::vector<uint32_t> ours;
    std::string failure;
    for (int64_t f = 0; f < a.frames && failure.empty(); ++f) {
        auto frame = decode_route(*pixels, a, static_cast<uint32_t>(f));
        if (auto* error = std::get_if<DecodeError>(&frame)) {
            failure = decode::format_decode_error(*error);
            break;
        }
        const auto& bytes = std::get<std::vector<uint8_t>>(frame);
        if (bytes.size() != a.frame_size()) {
            ADD_FAILURE() << "frame " << f << ": " << bytes.size() << " bytes";
            return false;
        }
        const auto values = sample_values(bytes, std::max(1, a.geometry.bits_allocated / 8));
        ours.insert(ours.end(), values.begin(), values.end());
    }
    if (!failure.empty()) {
        EXPECT_TRUE(malformed) << failure;
        return false;
    }
    auto theirs = reference_samples(corpus, name, a, *pixels, scratch);
    if (!theirs) {
        EXPECT_TRUE(malformed) << "the reference decoder failed";
        return false;
    }
    // DCMTK pads an odd-length value with one byte.
    if (theirs->size() < ours.size() || theirs->size() > ours.size() + 1) {
        ADD_FAILURE() << "reference has " << theirs->size() << " samples, ours " << ours.size();
        return false;
    }
    theirs->resize(ours.size());
    const unsigned stored = a.geometry.bits_allocated == 1 ? 1 : a.bits_stored;
    const uint32_t mask = stored >= 32 ? 0xFFFFFFFFu : (1u << stored) - 1;
    const int64_t tolerance = is_lossy(a.uid) ? 1 : 0;
    size_t differing = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        const int64_t d = int64_t{ours[i] & mask} - int64_t{(*theirs)[i] & mask};
        if (d > tolerance || d < -tolerance) ++differing;
    }
    EXPECT_EQ(differing, 0u) << "of " << ours.size() << " samples";
    return true;
}

TEST(decode_encapsulated, corpus_frames_match_independent_decoders) {
    REQUIRE_TESTDATA(corpus);
    for (const char* tool : {"dcmdjpeg", "dcmdrle", "opj_decompress"})
        if (!fixture::have_program(tool)) GTEST_SKIP() << tool << " not installed";
    auto files = codec_files(corpus);
    ASSERT_GT(files.size(), 50u);
    // The largest first, so that they do not finish last.
    std::sort(files.begin(), files.end(), [&](const auto& x, const auto& y) {
        return std::filesystem::file_size(corpus / x) > std::filesystem::file_size(corpus / y);
    });
    fixture::TempDir temp;
    std::atomic<size_t> next{0}, compared{0};
    worker::side_by_side("compare", std::clamp(worker::processors(), 1u, 8u), [&](size_t) {
        for (size_t i; (i = next++) < files.size();) {
            const auto scratch = temp / std::to_string(i);
            std::filesystem::create_directories(scratch);
            if (compare_with_reference(corpus, files[i], scratch)) ++compared;
        }
    });
    // Every file but the malformed ones that cannot be read or hold no fragments.
    EXPECT_GE(compared, files.size() - 3);
}

// Cut and damaged frames of every codec end in a failure or a frame of the right size,
// never in a crash (the sanitizer build checks the memory accesses).
TEST(decode_encapsulated, damaged_codestreams_fail_cleanly) {
    REQUIRE_TESTDATA(corpus);
    const char* const kFiles[] = {
        "codecs/jpeg_baseline/SC_rgb_jpeg_lossy_gdcm.dcm", "codecs/jpeg_extended_12bit/JPGExtended.dcm",
        "codecs/jpeg_lossless/SC_rgb_jpeg_gdcm.dcm",       "codecs/jpeg2000/MR_small_jp2klossless.dcm",
        "codecs/htj2k/HTJ2KLossless_08_RGB.dcm",           "codecs/jpeg2000/US1_J2KI.dcm",
        "codecs/rle/SC_rgb_rle_16bit_2frame.dcm",          "codecs/deflate/liver_deflate.dcm",
    };
    uint32_t seed = 12345;
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (const char* name : kFiles) {
        SCOPED_TRACE(name);
        const auto source = dicom::open_file(corpus / name, dicom::ReadMode::Whole);
        ASSERT_TRUE(source.file) << source.error;
        Attributes a = read_attributes(*source.file);
        const dicom::Element* pixels = source.file->dataset->find(0x7FE0, 0x0010);
        ASSERT_TRUE(pixels && pixels->is_encapsulated());
        auto first = decode::extract_encapsulated_frame(*pixels, 0, static_cast<uint64_t>(a.frames));
        const Bytes frame = std::get<Bytes>(first);
        a.frames = 1;  // each variant stands alone
        std::vector<Bytes> variants;
        for (size_t k = 0; k < 24; ++k) variants.emplace_back(frame.begin(), frame.begin() + frame.size() * k / 24);
        for (size_t k = 1; k < 48; k += 3)
            variants.emplace_back(frame.begin(), frame.begin() + std::min(k, frame.size()));
        for (int k = 0; k < 48; ++k) {
            Bytes damaged = frame;
            for (int n = 0; n < 1 + k % 4; ++n) damaged[next() % damaged.size()] = static_cast<uint8_t>(next() >> 16);
            variants.push_back(std::move(damaged));
        }
        int failures = 0;
        for (const auto& variant : variants) {
            const auto result = decode_route(fragments_of({variant}), a, 0);
            if (auto* error = std::get_if<DecodeError>(&result)) {
                EXPECT_EQ(error->kind, DecodeError::Kind::InvalidImageData) << error->text;
                ++failures;
            } else {
                EXPECT_EQ(std::get<Bytes>(result).size(), a.frame_size());
            }
        }
        EXPECT_GT(failures, 0);
    }
}

// The decoders of the codec route's JPEG streams (IJG's for 8, 12 and 16 bits) also fill what
// a cut stream's data does not reach and report success: the frame fails there too, and
// corrupt data they work around leaves a warning, named by the syntax, as on the 8-bit path.
TEST(decode_encapsulated, cut_or_corrupt_jpeg_streams_through_the_codec_route_are_never_a_clean_success) {
    REQUIRE_TESTDATA(corpus);
    const char* const kFiles[] = {
        "codecs/jpeg_extended_12bit/JPGExtended.dcm",                 // 12-bit DCT
        "codecs/jpeg_lossless/CT-JPEGLosslessSV1.dcm",                // 16-bit lossless
        "codecs/jpeg_lossless/JPEGLosslessP14SV1_1s_1f_u_08_08.dcm",  // 8-bit lossless
    };
    const auto marker_at = [](const Bytes& b, auto is_code) {
        for (size_t i = 2; i + 1 < b.size(); ++i)
            if (b[i] == 0xFF && is_code(b[i + 1])) return i;
        return b.size();
    };
    for (const char* name : kFiles) {
        SCOPED_TRACE(name);
        const auto source = dicom::open_file(corpus / name, dicom::ReadMode::Whole);
        ASSERT_TRUE(source.file) << source.error;
        const Attributes a = read_attributes(*source.file);
        const dicom::Element* pixels = source.file->dataset->find(0x7FE0, 0x0010);
        ASSERT_TRUE(pixels && pixels->is_encapsulated());
        const Bytes stream = std::get<Bytes>(decode::extract_encapsulated_frame(*pixels, 0, 1));
        const size_t sos = marker_at(stream, [](uint8_t c) { return c == 0xDA; });
        ASSERT_LT(sos + 4, stream.size());
        const size_t data = sos + 2 + (size_t{stream[sos + 2]} << 8 | stream[sos + 3]);  // the scan's data
        const Bytes cut(stream.begin(),
                        stream.begin() + static_cast<ptrdiff_t>(data + (stream.size() - data) * 6 / 10));
        // Stray bytes before the scan (the frame header must come first: it is read here too).
        Bytes stray = stream;
        stray.insert(stray.begin() + static_cast<ptrdiff_t>(sos), {0x12, 0x34});
        // A restart marker amid the data of a scan that has no restart interval: the scan's
        // data runs out there, and the rest would be decoded over nothing.
        Bytes restart = stream;
        const size_t middle = data + (stream.size() - data) / 2;
        restart[middle] = 0xFF;
        restart[middle + 1] = 0xD0;

        const std::string syntax = a.syntax_name + ": ";
        const std::string cut_failure = "Invalid image data: " + syntax + "stream ends before the image is complete";
        struct Case {
            const char* what;
            Bytes stream;
            std::string failure;
            std::vector<std::string> warnings;  // the texts, or their beginnings where they end in ": "
        } cases[] = {
            {"whole stream", stream, "", {}},
            {"cut stream", cut, cut_failure, {}},
            {"cut stream closed by an end of image", joined({cut, {0xFF, 0xD9}}), cut_failure, {}},
            {"stray bytes", stray, "", {syntax + "Corrupt JPEG data: 2 extraneous bytes before marker 0xda"}},
            {"restart marker amid the data", restart, cut_failure, {}},
        };
        const Bytes whole =
            bytes_of(held(decode::decode_codec_frame(fragments_of({stream}), 0, 1, a.request(), a.syntax_name)));
        ASSERT_EQ(whole.size(), a.frame_size());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            std::vector<std::string> warnings;
            const auto result = held(
                decode::decode_codec_frame(fragments_of({c.stream}), 0, 1, a.request(), a.syntax_name, {}, &warnings));
            if (!c.failure.empty()) {
                EXPECT_EQ(error_of(result), c.failure);
                continue;
            }
            EXPECT_EQ(bytes_of(result), whole);
            ASSERT_EQ(warnings.size(), c.warnings.size()) << testing::PrintToString(warnings);
            for (size_t i = 0; i < warnings.size(); ++i) {
                const std::string_view want = c.warnings[i];
                if (want.ends_with(": "))
                    EXPECT_TRUE(warnings[i].starts_with(want) && warnings[i].size() > want.size()) << warnings[i];
                else
                    EXPECT_EQ(warnings[i], want);
            }
        }
        // Entropy data cut by 1 to 8 bytes without its end of image: padded to even length,
        // not padded, or closed by an end of image, one verdict.
        const Bytes eoi{0xFF, 0xD9};
        const size_t end = static_cast<size_t>(std::find_end(stream.begin(), stream.end(), eoi.begin(), eoi.end()) -
                                               stream.begin());
        for (size_t lost = 1; lost <= 8; ++lost) {
            const Bytes data(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(end - lost));
            for (const Bytes& form : {padded(data), data, padded(joined({data, {0xFF, 0xD9}}))})
                EXPECT_EQ(error_of(held(
                              decode::decode_codec_frame(fragments_of({form}), 0, 1, a.request(), a.syntax_name))),
                          cut_failure)
                    << lost << " bytes lost, " << form.size() << " bytes";
        }
    }

    // With restart intervals (an 8-bit stream in 16-bit samples takes this route too): the
    // end of image where a restart marker belongs fails as well, and so does a restart marker
    // met before its interval's data is complete; one out of its order is corrupt data
    // worked around.
    {
        const Bytes grey = gradient(64, 64, 1);
        const Bytes intervals = encode_jpeg(64, 64, grey, {.quality = 90, .restart_rows = 1});
        std::vector<size_t> restarts;  // where the restart markers are
        for (size_t i = 0; i + 1 < intervals.size(); ++i)
            if (intervals[i] == 0xFF && intervals[i + 1] >= 0xD0 && intervals[i + 1] <= 0xD7) restarts.push_back(i);
        ASSERT_EQ(restarts.size(), 7u);
        const auto upto = [&](size_t end) { return Bytes(intervals.begin(), intervals.begin() + ptrdiff_t(end)); };
        Bytes renumbered = intervals;
        renumbered[restarts[3] + 1] = 0xD6;
        // RST3 also amid the third interval's data: the scan meets it, then meets the real one.
        Bytes early = intervals;
        early[(restarts[2] + restarts[3]) / 2] = 0xFF;
        early[(restarts[2] + restarts[3]) / 2 + 1] = 0xD3;
        const std::string syntax = "JPEG Baseline (Process 1): ";
        const std::string cut_failure = "Invalid image data: " + syntax + "stream ends before the image is complete";
        struct Case {
            const char* what;
            Bytes stream;
            std::string failure;
            std::vector<std::string> warnings;
        } cases[] = {
            {"whole stream", intervals, "", {}},
            {"cut within an interval", joined({upto((restarts[3] + restarts[4]) / 2), {0xFF, 0xD9}}), cut_failure, {}},
            {"cut at a restart marker", joined({upto(restarts[3]), {0xFF, 0xD9}}), cut_failure, {}},
            {"restart marker out of order", renumbered, "",
             {syntax + "Corrupt JPEG data: found marker 0xd6 instead of RST3"}},
            {"restart marker amid an interval", early, cut_failure, {}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            std::vector<std::string> warnings;
            const auto result = codec_route(kJpegBaseline, {64, 64, 1, 16}, c.stream, 0, &warnings);
            if (!c.failure.empty()) {
                EXPECT_EQ(error_of(result), c.failure);
                continue;
            }
            EXPECT_EQ(bytes_of(result).size(), 64u * 64 * 2);
            EXPECT_EQ(warnings, c.warnings);
        }
    }

    const auto source = dicom::open_file(corpus / kFiles[0], dicom::ReadMode::Whole);
    ASSERT_TRUE(source.file) << source.error;
    const Attributes a = read_attributes(*source.file);
    const Bytes stream =
        std::get<Bytes>(decode::extract_encapsulated_frame(*source.file->dataset->find(0x7FE0, 0x0010), 0, 1));
    Bytes stray = stream;
    stray.insert(stray.begin() + static_cast<ptrdiff_t>(marker_at(stray, [](uint8_t c) { return c == 0xDA; })),
                 {0x12, 0x34});
    const std::string kStray =
        "JPEG Extended (Process 2 & 4): Corrupt JPEG data: 2 extraneous bytes before marker 0xda";

    // Decodes side by side each keep their own warnings.
    std::atomic<int> mixed{0};
    worker::side_by_side("decode", 4, [&](size_t t) {
        for (size_t i = 0; i < 12; ++i) {
            const bool damaged = (t + i) % 2 == 0;
            std::vector<std::string> warnings;
            held(decode::decode_codec_frame(fragments_of({damaged ? stray : stream}), 0, 1, a.request(),
                                            a.syntax_name, {}, &warnings));
            if (warnings != (damaged ? std::vector<std::string>{kStray} : std::vector<std::string>{})) ++mixed;
        }
    });
    EXPECT_EQ(mixed, 0);

    // The warnings reach the decoded frame, which the cell shows.
    fixture::TempDir dir;
    fixture::DicomBuilder b;
    b.grey_image(1024, 256).set_u16(0x0028, 0x0101, {12}).set_u16(0x0028, 0x0102, {11});
    b.encapsulated_pixels(kJpegExtended, {}, {stray}).write(dir / "stray.dcm", kJpegExtended);
    const auto file = dicom::open_file(dir / "stray.dcm", dicom::ReadMode::Whole);
    ASSERT_TRUE(file.file) << file.error;
    const auto result = decode::decode_frame(file.file, 0);
    ASSERT_TRUE(std::holds_alternative<decode::DecodedFramePtr>(result));
    EXPECT_EQ(std::get<decode::DecodedFramePtr>(result)->warnings, std::vector<std::string>{kStray});
}

// A codestream is decoded as high-throughput (on the guarded path) whenever the library
// may decode HT code-blocks: a CAP segment, or the HT bit in a COD or COC segment of the
// main header or of any tile-part header, found the way libopenjp2 finds them. Headers our
// walk cannot follow exactly count as HT too: libopenjp2 searches past an unknown marker in
// the main header for the next one it knows, and after a tile-part of Psot 12 reads the
// next SOT right behind its SOD.
TEST(decode_encapsulated, high_throughput_is_seen_in_the_main_and_tile_part_headers) {
    const auto segment = [](uint8_t code, Bytes payload) {
        Bytes b{0xFF, code, uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)};
        b.insert(b.end(), payload.begin(), payload.end());
        return b;
    };
    const auto cod = [&](uint8_t style) { return segment(0x52, {0, 0, 0, 1, 0, 5, 4, 4, style, 0}); };
    const auto coc = [&](uint8_t style) { return segment(0x53, {0, 0, 5, 4, 4, style, 0}); };
    const auto sot = [](uint32_t psot, uint8_t part) {
        return Bytes{0xFF, 0x90, 0,         10, 0, 0, uint8_t(psot >> 24), uint8_t(psot >> 16), uint8_t(psot >> 8),
                     uint8_t(psot), part, 0};
    };
    const Bytes sod_and_data{0xFF, 0x93, 0, 0, 0, 0};
    // SOC, SIZ, the main header, tile-parts each of their header segments and four bytes of
    // data, EOC.
    using Segments = std::vector<Bytes>;
    const auto codestream = [&](const Segments& main, const std::vector<Segments>& tile_parts) {
        Bytes b{0xFF, 0x4F};
        Bytes siz{0, 0, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 8,
                  0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 7, 1, 1};
        const Bytes siz_segment = segment(0x51, siz);
        b.insert(b.end(), siz_segment.begin(), siz_segment.end());
        for (const Bytes& s : main) b.insert(b.end(), s.begin(), s.end());
        for (size_t p = 0; p < tile_parts.size(); ++p) {
            Bytes part;
            for (const Bytes& s : tile_parts[p]) part.insert(part.end(), s.begin(), s.end());
            const Bytes start = sot(uint32_t(12 + part.size() + sod_and_data.size()), uint8_t(p));
            b.insert(b.end(), start.begin(), start.end());
            b.insert(b.end(), part.begin(), part.end());
            b.insert(b.end(), sod_and_data.begin(), sod_and_data.end());
        }
        b.insert(b.end(), {0xFF, 0xD9});
        return b;
    };
    // The first tile-part's Psot replaced.
    const auto with_psot = [](Bytes stream, uint32_t psot) {
        const Bytes marker{0xFF, 0x90};
        const auto at = std::search(stream.begin(), stream.end(), marker.begin(), marker.end()) + 6;
        for (int i = 0; i < 4; ++i) at[i] = uint8_t(psot >> (24 - 8 * i));
        return stream;
    };
    // An empty tile-part of Psot 12 (SOT and SOD) before the first one.
    const auto behind_empty_part = [&](Bytes stream) {
        const Bytes marker{0xFF, 0x90};
        const auto at = std::search(stream.begin(), stream.end(), marker.begin(), marker.end());
        Bytes empty = sot(12, 0);
        empty.insert(empty.end(), {0xFF, 0x93});
        stream.insert(at, empty.begin(), empty.end());
        return stream;
    };
    const Bytes qcd = segment(0x5C, {0x40, 0x48});
    const Segments none;
    const Bytes unknown{0xFF, 0xFF};  // a marker libopenjp2 does not know, without a length
    struct Case {
        const char* name;
        Bytes stream;
        bool high_throughput;
    } cases[] = {
        {"plain", codestream({cod(0), qcd}, {none}), false},
        {"plain, two tile-parts and comments", codestream({cod(0), segment(0x64, {0, 1, 'x'}), qcd},
                                                           {{segment(0x64, {0, 1, 'y'})}, none}),
         false},
        {"main COD", codestream({cod(0x40), qcd}, {none}), true},
        {"main COC", codestream({cod(0), coc(0x40), qcd}, {none}), true},
        {"CAP", codestream({segment(0x50, {0, 2, 0, 0, 0, 0}), cod(0), qcd}, {none}), true},
        {"tile-part COD", codestream({cod(0), qcd}, {{cod(0x40)}}), true},
        {"second tile-part COC", codestream({cod(0), qcd}, {none, {coc(0x40)}}), true},
        {"tile-part without HT", codestream({cod(0), qcd}, {{cod(0x01)}}), false},
        {"unknown marker before the main COD", codestream({unknown, cod(0x40), qcd}, {none}), true},
        {"unknown segment in the main header", codestream({segment(0x6F, {0, 0}), cod(0), qcd}, {none}), true},
        {"unknown marker in a tile-part header", codestream({cod(0), qcd}, {{unknown, cod(0x40)}}), true},
        {"tile-part behind one of Psot 12", behind_empty_part(codestream({cod(0), qcd}, {{cod(0x40)}})), true},
        {"Psot past the end", with_psot(codestream({cod(0), qcd}, {none}), 1000), true},
        {"Psot 0: the last tile-part", with_psot(codestream({cod(0), qcd}, {none}), 0), false},
    };
    for (const Case& c : cases) {
        const auto header = codecs::read_j2k_header(c.stream);
        ASSERT_TRUE(std::holds_alternative<codecs::J2kHeader>(header)) << c.name << ": " << std::get<std::string>(header);
        EXPECT_EQ(std::get<codecs::J2kHeader>(header).high_throughput, c.high_throughput) << c.name;
    }
}

// The corpus's lossless HTJ2K file with two bytes changed: a code-block's MEL segment then
// holds 0xFF followed by a byte above 0x8F, which libopenjp2's HT block decoder asserts
// against, and every decode aborted the process. The same damage behind headers that hide
// the HT code-blocks from a walk of the marker segments (an unknown marker after SIZ, found
// by fuzzing; an empty tile-part of Psot 12) reached the library's decoder threads, and so
// did every HT codestream when OPJ_NUM_THREADS was set. Each frame now fails with a text.
TEST(decode_encapsulated, htj2k_data_the_library_asserts_on_fails_the_frame) {
    REQUIRE_TESTDATA(corpus);
    std::ifstream in(corpus / "codecs/htj2k/HTJ2KLossless_08_RGB.dcm", std::ios::binary);
    Bytes damaged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Bytes soc{0xFF, 0x4F, 0xFF, 0x51};
    const auto codestream = std::search(damaged.begin(), damaged.end(), soc.begin(), soc.end());
    ASSERT_NE(codestream, damaged.end());
    const size_t start = static_cast<size_t>(codestream - damaged.begin());
    ASSERT_LT(start + 78145, damaged.size());
    damaged[start + 78144] = 0xFF;
    damaged[start + 78145] = 0xD2;
    // The codestream fills the file's one fragment, right behind its item header; its main
    // header is SIZ, CAP at 51, COD at 61, QCD, COM, and its one tile-part begins at 120.
    ASSERT_EQ(Bytes(damaged.begin() + start - 8, damaged.begin() + start - 4), (Bytes{0xFE, 0xFF, 0x00, 0xE0}));
    ASSERT_EQ(Bytes(damaged.begin() + start + 51, damaged.begin() + start + 53), (Bytes{0xFF, 0x50}));
    ASSERT_EQ(Bytes(damaged.begin() + start + 61, damaged.begin() + start + 63), (Bytes{0xFF, 0x52}));
    ASSERT_EQ(damaged[start + 73], 0x40);  // its code-block style: HT
    ASSERT_EQ(Bytes(damaged.begin() + start + 120, damaged.begin() + start + 122), (Bytes{0xFF, 0x90}));
    // Inserts bytes into the codestream, `at` bytes from its start, growing the fragment.
    const auto insert = [start](Bytes& file, size_t at, const Bytes& more) {
        file.insert(file.begin() + static_cast<ptrdiff_t>(start + at), more.begin(), more.end());
        uint8_t* length = &file[start - 4];
        const uint32_t grown = (uint32_t{length[0]} | uint32_t{length[1]} << 8 | uint32_t{length[2]} << 16 |
                                uint32_t{length[3]} << 24) +
                               static_cast<uint32_t>(more.size());
        for (int i = 0; i < 4; ++i) length[i] = uint8_t(grown >> (8 * i));
    };

    Bytes unknown_marker = damaged;
    insert(unknown_marker, 51, {0xFF, 0xFF});

    // CAP becomes a comment and the main COD loses its HT bit; the tile-part's own COD turns
    // HT on again, behind an empty tile-part of Psot 12.
    Bytes empty_tile_part = damaged;
    empty_tile_part[start + 52] = 0x64;
    empty_tile_part[start + 73] = 0x00;
    uint8_t* sot = &empty_tile_part[start + 120];
    const uint32_t psot = (uint32_t{sot[6]} << 24 | uint32_t{sot[7]} << 16 | uint32_t{sot[8]} << 8 | sot[9]) + 14;
    for (int i = 0; i < 4; ++i) sot[6 + i] = uint8_t(psot >> (24 - 8 * i));
    sot[10] = 1;  // tile-part 1
    sot[11] = 2;  // of 2
    insert(empty_tile_part, 132, {0xFF, 0x52, 0, 12, 0, 2, 0, 1, 1, 5, 4, 4, 0x40, 1});
    insert(empty_tile_part, 120, {0xFF, 0x90, 0, 10, 0, 0, 0, 0, 0, 12, 0, 2, 0xFF, 0x93});

    const std::string kFailure = "Invalid image data: High-Throughput JPEG 2000 Image Compression (Lossless Only): "
                                 "corrupt code-block data (the decoder's own check failed)";
    fixture::TempDir dir;
    struct Case {
        const char* name;
        const Bytes& file;
        std::optional<std::string> threads;  // OPJ_NUM_THREADS
    } cases[] = {
        {"damaged code-block", damaged, std::nullopt},
        {"OPJ_NUM_THREADS set", damaged, "4"},
        {"unknown marker after SIZ", unknown_marker, std::nullopt},
        {"empty tile-part of Psot 12", empty_tile_part, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "damaged.dcm";
        fixture::write_bytes(path, c.file);
        const fixture::ScopedEnv threads("OPJ_NUM_THREADS", c.threads);
        // In a child first, so that an abort ends the child and not the tests: 1 is a decode error.
        ASSERT_EQ(fixture::run_program({BREVALT_PROBE, "decode", path.string(), "0"}), 1);
        const auto opened = dicom::open_file(path, dicom::ReadMode::Whole);
        ASSERT_TRUE(opened.file) << opened.error;
        const auto result = decode::decode_frame(opened.file, 0);
        const auto* error = std::get_if<std::shared_ptr<const DecodeError>>(&result);
        ASSERT_TRUE(error);
        EXPECT_EQ(decode::format_decode_error(**error), kFailure);
    }

    // Without our walk's verdict the library's own reading of the main header finds the HT
    // code-blocks behind the unknown marker, and the decode starts again on the guarded path.
    fixture::write_bytes(dir / "damaged.dcm", unknown_marker);
    const auto source = dicom::open_file(dir / "damaged.dcm", dicom::ReadMode::Whole);
    ASSERT_TRUE(source.file) << source.error;
    const dicom::Element* pixels = source.file->dataset->find(0x7FE0, 0x0010);
    ASSERT_TRUE(pixels && pixels->is_encapsulated());
    const Bytes frame = std::get<Bytes>(decode::extract_encapsulated_frame(*pixels, 0, 1));
    auto header = std::get<codecs::J2kHeader>(codecs::read_j2k_header(frame));
    header.high_throughput = false;
    const auto decode_unguarded = [&] {
        const auto decoded = codecs::decode_j2k(frame, header, 1);
        return std::holds_alternative<codecs::J2kFailure>(decoded) ? std::get<codecs::J2kFailure>(decoded).text
                                                                  : "(decoded)";
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EXIT(std::exit(decode_unguarded() == "corrupt code-block data (the decoder's own check failed)" ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(decode_unguarded(), "corrupt code-block data (the decoder's own check failed)");
}

// Frames whose numbers claim far more than their bytes hold: a 10954 × 10954 RGB 32-bit
// RLE frame of a few hundred bytes, 8-bit, lossless and JPEG-LS streams of a 16 × 16 image
// whose headers claim 10000 × 10000. Each fails from what its bytes hold, without filling
// the claimed frame: the decode's memory peak stays far below it, and a child decoding the
// file with 1 GB of address space gives the same text.
TEST(decode_encapsulated, frames_claiming_more_than_their_bytes_hold_fail_early) {
    fixture::TempDir dir;
    const auto image = [](uint16_t rows, uint16_t columns, uint16_t samples, uint16_t bits, const char* photometric) {
        fixture::DicomBuilder b;
        b.grey_image(rows, columns).set_u16(0x0028, 0x0002, {samples}).set(0x0028, 0x0004, photometric);
        b.set_u16(0x0028, 0x0100, {bits}).set_u16(0x0028, 0x0101, {bits});
        b.set_u16(0x0028, 0x0102, {static_cast<uint16_t>(bits - 1)});
        return b;
    };
    std::vector<Bytes> segments(12, Bytes{0x81, 0});
    image(10954, 10954, 3, 32, "RGB").encapsulated_pixels(kRle, {}, {rle_frame(segments)}).write(dir / "rle.dcm", kRle);

    Bytes jpeg = encode_jpeg(16, 16, gradient(16, 16, 3), {.components = 3});
    const Bytes sof{0xFF, 0xC0};
    const auto at = std::search(jpeg.begin(), jpeg.end(), sof.begin(), sof.end()) + 5;  // lines, then samples per line
    for (int i = 0; i < 4; ++i) at[i] = Bytes{0x27, 0x10, 0x27, 0x10}[i];              // 10000, 10000
    image(10000, 10000, 3, 8, "YBR_FULL_422").encapsulated_pixels(kJpegBaseline, {}, {jpeg}).write(dir / "jpeg.dcm",
                                                                                                   kJpegBaseline);
    Bytes lossless = Stream().soi().sof(0xC3, 16, 10000, 10000, {1}).segment(0xC4, filled(20, 0)).sos().bytes;
    lossless.resize((lossless.size() + 4001) / 2 * 2, 0x55);  // even: the writer pads odd fragments
    image(10000, 10000, 1, 16, "MONOCHROME2")
        .encapsulated_pixels(kJpegLossless, {}, {lossless})
        .write(dir / "lossless.dcm", kJpegLossless);

    // JPEG-LS lines cost as little as one bit each, so a small stream may well fill a large
    // frame: its decode grows the frame as the scan fills it.
    const jls::Image small = jls::make_image(16, 16, 1, 8, jls::Content::Flat, 7);
    const Bytes jpeg_ls = jls::StreamBuilder()
                              .soi()
                              .sof55(8, 10000, 10000, {{1, 0x11}})
                              .sos({1}, 0, 0)
                              .raw(jls::reference_encode({{16, 16, 1, small.samples}}, 255, 0, 3, 7, 21, 64))
                              .eoi()
                              .bytes();
    image(10000, 10000, 1, 8, "MONOCHROME2")
        .encapsulated_pixels(kJpegLsLossless, {}, {jpeg_ls})
        .write(dir / "jpeg_ls.dcm", kJpegLsLossless);

    struct Case {
        const char* file;
        std::string failure;
    } cases[] = {
        {"rle.dcm", "Invalid image data: RLE Lossless: segment 1 decodes to 128 bytes, expected 119990116"},
        {"jpeg.dcm", "Invalid image data: JPEG: stream ends before the image is complete"},
        {"lossless.dcm", fmt::format("Invalid image data: JPEG Lossless, Non-Hierarchical, First-Order Prediction "
                                     "(Process 14 [Selection Value 1]): stream of {} bytes cannot hold a "
                                     "10000×10000 image",
                                     lossless.size())},
        {"jpeg_ls.dcm", "Invalid image data: JPEG-LS: truncated scan"},
    };
    const auto peak_kib = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto source = dicom::open_file(dir / c.file, dicom::ReadMode::Whole);
        ASSERT_TRUE(source.file) << source.error;
        const long before = peak_kib();
        const auto result = decode::decode_frame(source.file, 0);
        EXPECT_LT(peak_kib() - before, 64 * 1024) << "KiB more at the peak";
        const auto* error = std::get_if<std::shared_ptr<const DecodeError>>(&result);
        ASSERT_TRUE(error);
        EXPECT_EQ(decode::format_decode_error(**error), c.failure);
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory needs more address space
        if (!fixture::have_program("prlimit")) continue;
        const std::string out = fixture::program_output(
            {"prlimit", "--as=1000000000", BREVALT_PROBE, "decode", (dir / c.file).string(), "0"});
        EXPECT_EQ(out, "error: " + c.failure + "\n");
#endif
    }
}

// --- Through decode_frame --------------------------------------------------------------------

const decode::DecodedFrame& decoded(const decode::DecodeResult& result) {
    if (auto* error = std::get_if<std::shared_ptr<const DecodeError>>(&result))
        throw std::runtime_error(decode::format_decode_error(**error));
    return *std::get<decode::DecodedFramePtr>(result);
}

TEST(decode_encapsulated, every_compressed_corpus_file_decodes_end_to_end) {
    REQUIRE_TESTDATA(corpus);
    for (const auto& name : codec_files(corpus)) {
        if (name.starts_with("malformed/")) continue;
        SCOPED_TRACE(name);
        const auto source = dicom::open_file(corpus / name, dicom::ReadMode::Whole);
        ASSERT_TRUE(source.file) << source.error;
        const Attributes a = read_attributes(*source.file);
        const size_t pixels = size_t{a.geometry.columns} * a.geometry.rows;
        for (int64_t f = 0; f < a.frames; ++f) {
            const auto result = decode::decode_frame(source.file, static_cast<uint32_t>(f));
            ASSERT_NO_THROW(decoded(result)) << "frame " << f;
            const auto& frame = decoded(result);
            if (frame.grey())
                EXPECT_EQ(frame.grey()->samples.size(), pixels);
            else
                EXPECT_EQ(frame.rgb()->bytes.size(), pixels * 3);
        }
    }
}

TEST(decode_encapsulated, rle_ybr_frames_come_out_as_rgb) {
    REQUIRE_TESTDATA(corpus);
    if (!fixture::have_program("dcm2pnm")) GTEST_SKIP() << "dcm2pnm not installed";
    const auto file = corpus / "colour/ybr/YBR_FULL-RLE.dcm";
    fixture::TempDir temp;
    ASSERT_EQ(fixture::run_program({"dcm2pnm", file.string(), (temp / "ref.ppm").string()}), 0);
    std::ifstream in(temp / "ref.ppm", std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxval = 0;
    in >> magic >> width >> height >> maxval;
    in.get();
    Bytes expected(size_t(width) * height * 3);
    in.read(reinterpret_cast<char*>(expected.data()), static_cast<std::streamsize>(expected.size()));
    const auto source = dicom::open_file(file, dicom::ReadMode::Whole);
    ASSERT_TRUE(source.file);
    const auto result = decode::decode_frame(source.file, 0);
    // The other renderer rounds the YBR conversion its own way.
    EXPECT_LE(max_difference(decoded(result).rgb()->bytes, expected), 2);
}

// Frames split over several fragments with an empty Basic Offset Table, written and read
// back as files: JPEG frames are found by their start of image, RLE frames (whose first
// bytes mark nothing) by the Extended Offset Table.
TEST(decode_encapsulated, multi_fragment_frames_without_a_basic_table_decode_from_files) {
    fixture::TempDir dir;
    // Cut at an even length: the writer pads an odd fragment.
    const auto split = [](const Bytes& frame) {
        const auto half = static_cast<ptrdiff_t>(frame.size() / 4 * 2);
        return std::pair{Bytes(frame.begin(), frame.begin() + half), Bytes(frame.begin() + half, frame.end())};
    };
    const Bytes grey0 = gradient(16, 8, 1);
    Bytes grey1 = grey0;
    for (auto& v : grey1) v = static_cast<uint8_t>(255 - v);
    const auto [j0a, j0b] = split(encode_jpeg(16, 8, grey0, {}));
    const auto [j1a, j1b] = split(encode_jpeg(16, 8, grey1, {}));
    fixture::DicomBuilder jpeg;
    jpeg.grey_image(8, 16).set_u16(0x0028, 0x0100, {8}).set_u16(0x0028, 0x0101, {8}).set_u16(0x0028, 0x0102, {7});
    jpeg.set(0x0028, 0x0008, "2").encapsulated_pixels(kJpegBaseline, {}, {j0a, j0b, j1a, j1b});
    jpeg.write(dir / "jpeg.dcm", kJpegBaseline);

    // Two 2 × 1 frames of 8-bit RLE, each cut in two fragments, the second of odd length (padded).
    const Bytes r0 = rle_frame({Bytes{1, 10, 20}}), r1 = rle_frame({Bytes{1, 30, 40}});
    const auto [r0a, r0b] = split(r0);
    const auto [r1a, r1b] = split(r1);
    const uint64_t second = (r0a.size() + 8) + (r0b.size() + r0b.size() % 2 + 8);
    fixture::DicomBuilder rle;
    rle.grey_image(1, 2).set_u16(0x0028, 0x0100, {8}).set_u16(0x0028, 0x0101, {8}).set_u16(0x0028, 0x0102, {7});
    rle.set(0x0028, 0x0008, "2").set_ov(0x7FE0, 0x0001, {0, second}).set_ov(0x7FE0, 0x0002, {r0.size(), r1.size()});
    rle.encapsulated_pixels(kRle, {}, {r0a, r0b, r1a, r1b});
    rle.write(dir / "rle.dcm", kRle);

    struct Case {
        const char* file;
        std::vector<Bytes> frames;
        int tolerance;
    } cases[] = {
        {"jpeg.dcm", {grey0, grey1}, 2},
        {"rle.dcm", {Bytes{10, 20}, Bytes{30, 40}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto source = dicom::open_file(dir / c.file, dicom::ReadMode::Whole);
        ASSERT_TRUE(source.file) << source.error;
        ASSERT_EQ(source.file->dataset->find(0x7FE0, 0x0010)->fragments.size(), 4u);
        for (uint32_t f = 0; f < 2; ++f) {
            const auto result = decode::decode_frame(source.file, f);
            const auto& frame = decoded(result);
            Bytes values;
            for (float v : frame.grey()->samples) values.push_back(static_cast<uint8_t>(v));
            EXPECT_LE(max_difference(values, c.frames[f]), c.tolerance) << "frame " << f;
        }
    }
}

TEST(decode_encapsulated, palette_jpeg_frames_decode_as_indices) {
    const Bytes indices = gradient(16, 8, 1);
    fixture::MemoryDataSet ds;
    ds.grey_image(8, 16).us(0x0028, 0x0100, {8}).us(0x0028, 0x0101, {8}).us(0x0028, 0x0102, {7});
    ds.text(0x0028, 0x0004, dicom::Vr::CS, "PALETTE COLOR");
    std::vector<uint16_t> red(256), green(256), blue(256, 0);
    for (int i = 0; i < 256; ++i) {
        red[i] = static_cast<uint16_t>(i * 257);
        green[i] = static_cast<uint16_t>((255 - i) * 257);
    }
    for (uint16_t tag : {0x1101, 0x1102, 0x1103}) ds.us(0x0028, tag, {256, 0, 16});
    ds.words(0x0028, 0x1201, red).words(0x0028, 0x1202, green).words(0x0028, 0x1203, blue);
    ds.fragments(0x7FE0, 0x0010, {}, {encode_jpeg(16, 8, indices, {})});
    const auto result = decode::decode_frame(ds.file(kJpegBaseline), 0);
    const auto& frame = decoded(result);
    ASSERT_TRUE(frame.rgb());
    const Bytes& rgb = frame.rgb()->bytes;
    ASSERT_EQ(rgb.size(), indices.size() * 3);
    Bytes reds, greens;
    for (size_t i = 0; i < rgb.size(); i += 3) reds.push_back(rgb[i]), greens.push_back(255 - rgb[i + 1]);
    EXPECT_LE(max_difference(reds, indices), 2);
    EXPECT_LE(max_difference(greens, indices), 2);
    EXPECT_TRUE(frame.warnings.empty());
}

TEST(decode_encapsulated, frames_of_one_object_decode_concurrently) {
    REQUIRE_TESTDATA(corpus);
    const char* const kFiles[] = {
        "studies/us/examples_ybr_color.dcm",
        "codecs/jpeg2000/emri_small_jpeg_2k_lossless.dcm",
        "codecs/rle/emri_small_RLE.dcm",
        "codecs/jpeg_lossless/JPEGLosslessP14SV1_3s_2f_u_08_08.dcm",
    };
    for (const char* name : kFiles) {
        SCOPED_TRACE(name);
        const auto source = dicom::open_file(corpus / name, dicom::ReadMode::Whole);
        ASSERT_TRUE(source.file);
        const auto frames = static_cast<uint32_t>(read_attributes(*source.file).frames);
        ASSERT_GT(frames, 1u);
        std::vector<decode::DecodeResult> alone;
        for (uint32_t f = 0; f < frames; ++f) alone.push_back(decode::decode_frame(source.file, f));
        std::vector<decode::DecodeResult> together(size_t{frames} * 2);
        worker::side_by_side("decode", 4, [&](size_t t) {
            for (size_t i = t; i < together.size(); i += 4)
                together[i] = decode::decode_frame(source.file, static_cast<uint32_t>(i % frames));
        });
        for (size_t i = 0; i < together.size(); ++i) {
            const auto& a = decoded(alone[i % frames]);
            const auto& b = decoded(together[i]);
            if (a.grey())
                EXPECT_EQ(a.grey()->samples, b.grey()->samples) << "frame " << i % frames;
            else
                EXPECT_EQ(a.rgb()->bytes, b.rgb()->bytes) << "frame " << i % frames;
        }
    }
}

}  // namespace
