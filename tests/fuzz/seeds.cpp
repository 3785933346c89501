/*
 * Builds the seed inputs of the fuzz harnesses in two ways. builtin_seeds assembles small inputs
 * in memory, each tagged with the harness it feeds: whole DICOM files written by
 * fixture::DicomBuilder to a temporary folder and read back, single frames behind a RouteHeader
 * packed by route_input, crafted codestreams whose headers claim large images, presentation-state
 * graphics, and tiny volume stacks. corpus_seeds walks a folder of real files in sorted path order
 * and opens each through the loader. It hands every seed it cuts from a file (the whole file, one
 * frame on the route of its transfer syntax, its graphics) to the caller's emit callback.
 * kMaxSeedPixels and the caller's byte limit bound the frames and files taken from the corpus.
 */
#include "fuzz/seeds.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "catalogue/scan.hpp"
#include "decoding/decode.hpp"
#include "decoding/encapsulated.hpp"
#include "decoding/loader.hpp"
#include "dicom/attrs.hpp"
#include "fuzz/harnesses.hpp"
#include "support/crafted_streams.hpp"
#include "support/dicom_bytes.hpp"
#include "support/fixtures.hpp"

namespace fuzz {

namespace {

namespace fs = std::filesystem;

// Frames with more pixels than 640 × 512 = 327,680 are not cut from the corpus: a 512 × 512 frame
// (262,144) passes, a 1024 × 512 one does not. corpus_seeds also keeps such files from the decode
// harness.
constexpr int64_t kMaxSeedPixels = 640 * 512;

// A file that cannot be opened yields an empty vector, because the stream iterator starts at its
// end.
std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Serialises a builder by writing it into a fresh temporary folder and reading the file back, so
// the seed holds exactly the bytes the builder's writer produces under the given transfer syntax.
std::vector<uint8_t> written(const fixture::DicomBuilder& builder,
                             std::string_view transfer_syntax = "1.2.840.10008.1.2.1") {
    fixture::TempDir dir;
    builder.write(dir / "seed.dcm", transfer_syntax);
    return read_file(dir / "seed.dcm");
}

//-----------------------------------------------------------------------------------------
// Whole files
//-----------------------------------------------------------------------------------------

std::vector<uint8_t> grey_image_file() {
    // A 4 × 4 image with 32 bytes of pixel data, two bytes per pixel; the values step by 7 (0, 7,
    // …, 217) and so never wrap past 255.
    fixture::DicomBuilder b;
    b.grey_image(4, 4).set(0x0008, 0x0060, "CT").set(0x0028, 0x1050, "40").set(0x0028, 0x1051, "400");
    std::vector<uint8_t> pixels(32);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7);
    b.pixels(pixels, true);
    return written(b);
}

std::vector<uint8_t> colour_image_file() {
    fixture::DicomBuilder b;
    // Three 8-bit samples over 2 × 3 pixels, interleaved (frame_seed reads only 1 in that last
    // element as planar), so the 18 mid-grey bytes below are exactly 2 × 3 × 3.
    b.grey_image(2, 3).set(0x0028, 0x0002, "3").set(0x0028, 0x0004, "RGB").set_u16(0x0028, 0x0100, {8});
    b.set_u16(0x0028, 0x0101, {8}).set_u16(0x0028, 0x0102, {7}).set_u16(0x0028, 0x0006, {0});
    b.pixels(std::vector<uint8_t>(18, 0x80), false);
    return written(b);
}

// Adds one concept-name item (code value, the scheme "DCM", meaning) to the given data set or
// item; report_file and numeric call it while filling each content node.
void concept_name(fixture::DicomBuilder& item, std::string_view code, std::string_view meaning) {
    auto c = item.item(0x0040, 0xA043);
    c.set(0x0008, 0x0100, code).set(0x0008, 0x0102, "DCM").set(0x0008, 0x0104, meaning);
}

// Appends a NUM content item under parent: relationship, value type, concept name, then a
// measured-value item holding the number as text and a units item whose code is mGy.cm in UCUM,
// whatever the concept.
void numeric(fixture::DicomBuilder& parent, std::string_view code, std::string_view meaning, std::string_view value) {
    auto item = parent.item(0x0040, 0xA730);
    item.set(0x0040, 0xA010, "CONTAINS").set(0x0040, 0xA040, "NUM");
    concept_name(item, code, meaning);
    auto measured = item.item(0x0040, 0xA300);
    measured.set(0x0040, 0xA30A, value);
    measured.item(0x0040, 0x08EA).set(0x0008, 0x0100, "mGy.cm").set(0x0008, 0x0102, "UCUM");
}

// Builds a report tree: a root CONTAINER with one section CONTAINER holding a NUM, a TEXT, a CODE
// and a DATETIME item, plus a second NUM directly under the root. dose switches only the SOP class
// UID and the section's concept, so the two seeds differ in a few bytes.
std::vector<uint8_t> report_file(bool dose) {
    fixture::DicomBuilder b;
    b.set(0x0008, 0x0016, dose ? "1.2.840.10008.5.1.4.1.1.88.67" : "1.2.840.10008.5.1.4.1.1.88.33");
    b.set(0x0008, 0x0060, "SR").set(0x0010, 0x0010, "Doe^Jane").set(0x0040, 0xA040, "CONTAINER");
    concept_name(b, "11528-7", "Radiology Report");
    auto section = b.item(0x0040, 0xA730);
    section.set(0x0040, 0xA010, "CONTAINS").set(0x0040, 0xA040, "CONTAINER");
    concept_name(section, dose ? "113819" : "121070", dose ? "CT Acquisition" : "Findings");
    numeric(section, "113838", "DLP", "12.5");
    auto text = section.item(0x0040, 0xA730);
    // The text value carries a "<" and a CR LF pair inside one value.
    text.set(0x0040, 0xA010, "HAS OBS CONTEXT").set(0x0040, 0xA040, "TEXT").set(0x0040, 0xA160, "a < b\r\nc");
    concept_name(text, "121071", "Finding");
    auto code = section.item(0x0040, 0xA730);
    code.set(0x0040, 0xA010, "CONTAINS").set(0x0040, 0xA040, "CODE");
    concept_name(code, "123014", "Target Region");
    code.item(0x0040, 0xA168).set(0x0008, 0x0100, "T-D0010").set(0x0008, 0x0104, "Chest");
    auto date = section.item(0x0040, 0xA730);
    date.set(0x0040, 0xA040, "DATETIME").set(0x0040, 0xA120, "202401311230");
    concept_name(date, "113809", "Start of X-Ray Irradiation");
    numeric(b, "113813", "CT Dose Length Product Total", "512.3");
    return written(b);
}

// One multiplex group of 2 channels with 8 samples each, 16 bits allocated and "SS"
// interpretation, so the data built below is 2 × 8 × 2 = 32 bytes.
std::vector<uint8_t> waveform_file() {
    fixture::DicomBuilder b;
    b.set(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.9.1.1").set(0x0008, 0x0060, "ECG");
    auto group = b.item(0x5400, 0x0100);
    group.set(0x003A, 0x0004, "ORIGINAL").set_u16(0x003A, 0x0005, {2}).set(0x003A, 0x0010, "8");
    group.set(0x003A, 0x001A, "500").set(0x003A, 0x0020, "RHYTHM").set_u16(0x5400, 0x1004, {16});
    group.set(0x5400, 0x1006, "SS");
    std::string data;
    // Sixteen byte pairs: the first byte is i × 37 wrapped to a char, the second 0xFF for odd i
    // and 0 for even, so read little-endian the odd samples are negative and the even ones are
    // not.
    for (int i = 0; i < 16; ++i) data += {char(i * 37), char(i & 1 ? 0xFF : 0)};
    group.set_raw(0x5400, 0x1010, "OB", data);
    // Units are picked by the label's first letter: "Lead I" gets uV, "Pressure" gets mm[Hg].
    for (const char* label : {"Lead I", "Pressure"}) {
        auto channel = group.item(0x003A, 0x0200);
        channel.set(0x003A, 0x0203, label).set(0x003A, 0x0210, "2.5").set(0x003A, 0x0220, "0.05");
        channel.set(0x003A, 0x0221, "150");
        channel.item(0x003A, 0x0211).set(0x0008, 0x0100, label[0] == 'L' ? "uV" : "mm[Hg]");
    }
    return written(b);
}

std::vector<uint8_t> pdf_file() {
    fixture::DicomBuilder b;
    b.set(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.104.1").set(0x0008, 0x0060, "DOC");
    // The explicit length 18 is needed because the literal holds NUL bytes; it also counts the
    // literal's terminating NUL, so the value is 15 text bytes followed by three zero bytes.
    b.set_raw(0x0042, 0x0011, "OB", std::string_view("%PDF-1.4\n%%EOF\n\0\0", 18));
    return written(b);
}

// Files for the transfer-syntax choice: shallow sequences in every encoding, under a meta
// group that names it, names an unknown or an empty syntax, or is missing.
void builtin_syntax_seeds(std::vector<Seed>& out) {
    using fixture::nested_sequences;
    // One explicit-little body is reused under its own UID, under the deflated UID without being
    // compressed, under an unknown UID, and with no meta group at all.
    const auto little = nested_sequences(fixture::kExplicitLittle, 3, false).bytes();
    out.push_back({"syntax", "explicit-little", fixture::part10(fixture::kExplicitLittleUid, little)});
    out.push_back({"syntax", "implicit-little",
                   fixture::part10(fixture::kImplicitLittleUid, nested_sequences(fixture::kImplicitLittle, 3, true).bytes())});
    out.push_back({"syntax", "explicit-big",
                   fixture::part10(fixture::kExplicitBigUid, nested_sequences(fixture::kExplicitBig, 3, true).bytes())});
    out.push_back({"syntax", "deflated", fixture::part10(fixture::kDeflatedUid, little)});
    out.push_back({"syntax", "unknown-uid", fixture::part10("1.2.3.4", little)});
    out.push_back({"syntax", "no-meta", little});
    // Regressions: each once hid its data set from the survey behind another byte order.
    for (const char* harness : {"syntax", "header", "scan"}) {
        // These two regression files go to the header and scan harnesses as well as the syntax
        // one.
        out.push_back({harness, "empty-uid-nesting", fixture::empty_syntax_nesting()});
        out.push_back({harness, "empty-uid-long-value", fixture::empty_syntax_long_value()});
    }
}

//-----------------------------------------------------------------------------------------
// Frames for the route harnesses
//-----------------------------------------------------------------------------------------

// PackBits of bytes: literal runs only.
std::vector<uint8_t> pack_bits(std::span<const uint8_t> bytes) {
    // Cuts the input into chunks of at most 128 bytes, each preceded by its length minus one
    // (0–127): 200 bytes become a 127 byte then 128 data bytes, and a 71 byte then 72 data bytes.
    // An empty input gives an empty output.
    std::vector<uint8_t> out;
    for (size_t at = 0; at < bytes.size(); at += 128) {
        const size_t n = std::min<size_t>(128, bytes.size() - at);
        out.push_back(uint8_t(n - 1));
        out.insert(out.end(), bytes.begin() + long(at), bytes.begin() + long(at + n));
    }
    return out;
}

// An RLE frame of 8-bit samples, one segment per sample of a pixel.
std::vector<uint8_t> rle_frame(std::span<const uint8_t> interleaved, unsigned samples) {
    // Splits interleaved samples into one plane per sample: with 3 samples, plane s takes bytes s,
    // s + 3, s + 6, and so on.
    std::vector<std::vector<uint8_t>> segments(samples);
    for (unsigned s = 0; s < samples; ++s) {
        std::vector<uint8_t> plane;
        for (size_t i = s; i < interleaved.size(); i += samples) plane.push_back(interleaved[i]);
        segments[s] = pack_bits(plane);
    }
    // The 64-byte header holds the segment count in its first byte and, from byte 4, each
    // segment's little-endian 32-bit offset from the frame start; the first segment follows the
    // header at 64. For ramp(72) with 3 samples each 24-byte plane packs to 25 bytes, giving
    // offsets 64, 89 and 114.
    std::vector<uint8_t> out(64);
    uint32_t offset = 64;
    out[0] = uint8_t(samples);
    for (unsigned s = 0; s < samples; ++s) {
        for (int k = 0; k < 4; ++k) out[4 + 4 * s + k] = uint8_t(offset >> (8 * k));
        offset += uint32_t(segments[s].size());
    }
    for (const auto& segment : segments) out.insert(out.end(), segment.begin(), segment.end());
    return out;
}

// Raw deflate at best compression: windowBits −15 makes zlib omit its header and checksum. The
// buffer is sized by deflateBound, so one Z_FINISH call completes the stream, and the vector is
// then shrunk to total_out.
std::vector<uint8_t> raw_deflate(std::span<const uint8_t> bytes) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, uLong(bytes.size())));
    z.next_in = const_cast<Bytef*>(bytes.data());
    z.avail_in = uInt(bytes.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Seed route_seed(Route route, std::string name, const RouteHeader& header, std::span<const uint8_t> frame) {
    // Names the seed's harness after the route and packs header and frame into that harness's
    // input with route_input.
    return Seed{std::string(route_harness_name(route)), std::move(name), route_input(header, frame)};
}

std::vector<uint8_t> ramp(size_t n) {
    std::vector<uint8_t> out(n);
    // A repeatable pattern, i × 13 + i / 7 modulo 256: i = 7 gives 92, i = 20 gives 262, stored as
    // 6.
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t(i * 13 + i / 7);
    return out;
}

void builtin_route_seeds(std::vector<Seed>& out) {
    // Frame sizes match the headers: grey8 is 8 × 8 one-byte samples = 64 bytes, grey16 twice
    // that, rgb8 4 × 6 × 3 = 72. The flags field carries kSigned, kPlanar and, from bit 4, the
    // variant of variant_of, so 0x20 picks Native variant 2 and 0x30 variant 3.
    const RouteHeader grey8{8, 8, 8, 8, 1, 0, 0, 1, 1, 0};
    const RouteHeader grey16{8, 8, 16, 12, 1, 1, kSigned, 1, 1, 0};
    const RouteHeader rgb8{4, 6, 8, 8, 3, 2, 0, 1, 1, 0};
    const RouteHeader ybr8{4, 6, 8, 8, 3, 3, 0, 1, 1, 0};
    out.push_back(route_seed(Route::Native, "grey8", grey8, ramp(64)));
    out.push_back(route_seed(Route::Native, "grey16", grey16, ramp(128)));
    out.push_back(route_seed(Route::Native, "rgb8-planar", {4, 6, 8, 8, 3, 2, kPlanar, 1, 1, 0}, ramp(72)));
    out.push_back(route_seed(Route::Native, "ybr422", {4, 6, 8, 8, 3, 4, 0, 1, 1, 0}, ramp(48)));
    // Two 8 × 8 one-bit frames take 8 bytes each, 16 in all.
    out.push_back(route_seed(Route::Native, "bits1-2frames", {8, 8, 1, 1, 1, 0, 0, 2, 1, 0}, ramp(16)));
    out.push_back(route_seed(Route::Native, "big-endian", {8, 8, 16, 16, 1, 0, 0x20, 1, 1, 0}, ramp(128)));
    out.push_back(route_seed(Route::Native, "encapsulated-uncompressed", {8, 8, 8, 8, 1, 0, 0x30, 1, 2, 0}, ramp(64)));
    // 4 × 6 pixels × 3 samples × 2 bytes = 144.
    out.push_back(route_seed(Route::Native, "rgb16-planar", {4, 6, 16, 16, 3, 2, kPlanar, 1, 1, 0}, ramp(144)));
    out.push_back(route_seed(Route::Native, "rgb16-planar-encapsulated", {4, 6, 16, 16, 3, 2, kPlanar | 0x30, 1, 3, 0},
                             ramp(144)));
    // Planes of a 985 MB frame claimed over 68 bytes: refused by their length before any
    // buffer is laid out for them (the sanitizers took seconds over one that size).
    out.push_back(route_seed(Route::Native, "planar-claim-beyond-its-bytes",
                             {8226, 9986, 32, 8, 3, 2, kPlanar | 0x30, 1, 1, 0}, ramp(68)));
    out.push_back(route_seed(Route::Rle, "grey8", grey8, rle_frame(ramp(64), 1)));
    out.push_back(route_seed(Route::Rle, "ybr8", ybr8, rle_frame(ramp(72), 3)));
    // The 128 bytes are split by parity into two 64-byte segments, one per byte of each 16-bit
    // sample.
    out.push_back(route_seed(Route::Rle, "grey16", {8, 8, 16, 16, 1, 0, 0, 1, 1, 0}, rle_frame(ramp(128), 2)));
    out.push_back(route_seed(Route::Deflate, "grey8", grey8, raw_deflate(ramp(64))));
    // 8 × 8 one-bit pixels fit in 8 bytes before compression.
    out.push_back(route_seed(Route::Deflate, "bits1", {8, 8, 1, 1, 1, 0, 0, 1, 1, 0}, raw_deflate(ramp(8))));
    out.push_back(route_seed(Route::Deflate, "rgb8", rgb8, raw_deflate(ramp(72))));
    auto unended = raw_deflate(ramp(64));  // its last block never closed
    // Dropping the final byte leaves a stream that ends before its last block closes.
    unended.resize(unended.size() - 1);
    out.push_back(route_seed(Route::Deflate, "grey8-unended", grey8, unended));
    // Palette: descriptor (4 entries from 0, 8 bits), 8 bytes per table, then the indices.
    std::vector<uint8_t> palette = {4, 0, 0, 0, 8, 0, 8, 0};
    // Each colour table is 8 bytes, matching the length field 8 after the three descriptor words,
    // the layout palette_prefix produces for real files.
    for (int colour = 0; colour < 3; ++colour)
        for (int i = 0; i < 8; ++i) palette.push_back(uint8_t(colour * 80 + i * 9));
    const auto indices = ramp(64);
    std::vector<uint8_t> native = palette;
    // Masking with 3 keeps every index inside the 4-entry tables.
    for (const uint8_t v : indices) native.push_back(v & 3);
    out.push_back(route_seed(Route::Palette, "native", grey8, native));
    // Segmented: one discrete segment of 4 entries per colour (opcode 0, length 4, values).
    std::vector<uint8_t> segmented = {4, 0, 0, 0, 16, 0, 12, 0};
    // The length field of 12 bytes is six 16-bit words per table: opcode, length and the four
    // values.
    for (int colour = 0; colour < 3; ++colour)
        for (const uint16_t w : {0, 4, 100, 2000, 30000, 65535}) segmented.push_back(uint8_t(w)), segmented.push_back(uint8_t(w >> 8));
    for (const uint8_t v : indices) segmented.push_back(v & 3);
    out.push_back(route_seed(Route::Palette, "segmented", {8, 8, 8, 8, 1, 7, kSegmentedPalette, 1, 1, 0}, segmented));
    // Codestream routes: their markers alone; the shared corpus gives real streams.
    const std::vector<uint8_t> soi = {0xFF, 0xD8, 0xFF, 0xD9};
    const std::vector<uint8_t> soc = {0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x29};
    out.push_back(route_seed(Route::Jpeg, "markers", grey8, soi));
    out.push_back(route_seed(Route::JpegLossless, "markers", grey16, soi));
    out.push_back(route_seed(Route::JpegLs, "markers", grey8, soi));
    out.push_back(route_seed(Route::J2k, "markers", grey16, soc));
    out.push_back(route_seed(Route::Htj2k, "markers", grey16, soc));
}

// Frames that declare a large image over a small body: the shapes of crafted streams whose
// headers ask for far more work than their bytes carry (many coding passes, many scans,
// huge images of empty code-blocks or blocks), refused by the decoders' budgets; and smaller
// ones the budgets let through, which mutations may grow.
void builtin_large_geometry_seeds(std::vector<Seed>& out) {
    const auto header = [](uint16_t side, uint8_t bits, uint8_t samples, uint8_t photometric) {
        return RouteHeader{side, side, bits, bits, samples, photometric, 0, 1, 1, 0};
    };
    const auto j2k = [&](const char* name, crafted::J2kShape shape) {
        // Precision above 8 bits gets 16 bits allocated; three components get photometric 2, as
        // rgb8 has, and single ones 0.
        const RouteHeader h = header(uint16_t(shape.side), shape.precision > 8 ? 16 : 8, uint8_t(shape.components),
                                     shape.components == 3 ? 2 : 0);
        out.push_back(route_seed(shape.high_throughput ? Route::Htj2k : Route::J2k, name, h, crafted::j2k_stream(shape)));
    };
    // Returns a non-high-throughput shape of the given size with the pass, exponent, guard-bit,
    // segment and fill settings shared by the pass seeds; callers override further fields
    // afterwards.
    const auto passes = [](uint32_t side, uint16_t components, uint8_t precision) {
        crafted::J2kShape s{side, components, false, 0};
        s.precision = precision, s.exponent = 24, s.guard_bits = 7, s.passes = 88, s.segment = 1, s.fill = 0x55;
        return s;
    };
    for (const bool ht : {false, true}) {
        // The empty-block shapes are made once for each coder, so the J2k and Htj2k routes each
        // get a large and a small one.
        j2k(ht ? "large-ht-empty-blocks" : "large-empty-blocks", {10944, 3, ht, 0, 5});
        j2k(ht ? "ht-empty-blocks" : "empty-blocks", {1024, 1, ht, 0, 5});
    }
    j2k("large-passes-8bit", passes(2640, 3, 8));
    j2k("large-passes-16bit", passes(2640, 3, 16));
    j2k("passes-16bit", passes(256, 1, 16));
    // Packets in the order of progression order changes, their headers packed.
    for (const auto headers : {crafted::J2kShape::Headers::Ppm, crafted::J2kShape::Headers::Ppt}) {
        // Each packed variant starts from the 256-side 16-bit pass shape and adds two levels,
        // progression order changes and headers packed in PPM or PPT.
        crafted::J2kShape packed = passes(256, 1, 16);
        packed.levels = 2, packed.poc = true, packed.headers = headers;
        j2k(headers == crafted::J2kShape::Headers::Ppm ? "passes-poc-ppm" : "passes-poc-ppt", packed);
    }
    crafted::J2kShape cleanup{4096, 3, true, 0, 0, 64};
    cleanup.passes = 1, cleanup.segment = 8, cleanup.last_bytes[0] = 2;
    j2k("large-ht-cleanup", cleanup);
    // Changing side after the call is harmless: j2k takes the shape by value and the large seed's
    // bytes are already built.
    cleanup.side = 512;
    j2k("ht-cleanup", cleanup);

    const auto jpeg = [&](const char* name, crafted::JpegShape shape) {
        // The header uses only shape.width, so rows and columns both equal the width; three
        // components get photometric 3.
        const RouteHeader h = header(shape.width, 8, shape.components, shape.components == 3 ? 3 : 0);
        out.push_back(route_seed(Route::Jpeg, name, h, crafted::jpeg_without_data(shape)));
    };
    jpeg("large-arithmetic-progressive-restart", {10944, 10944, 3, 8, 0xCA, 64, false, 1});
    jpeg("large-arithmetic-refinement", {10944, 10944, 3, 8, 0xCA, 64, true});
    jpeg("large-huffman-progressive-restart", {10944, 10944, 3, 8, 0xC2, 64, false, 1});
    jpeg("large-huffman-dc-scans", {8192, 8192, 3, 8, 0xC2, 64});
    jpeg("large-arithmetic-sequential", {10944, 10944, 3, 8, 0xC9, 1});
    jpeg("arithmetic-progressive", {256, 256, 3, 8, 0xCA, 8, true, 1});
    jpeg("huffman-dc-scans", {256, 256, 1, 8, 0xC2, 4, false, 0, 128});
}

//-----------------------------------------------------------------------------------------
// Seeds of real files
//-----------------------------------------------------------------------------------------

std::optional<Route> route_of_syntax(std::string_view uid, bool palette) {
    // Palette colour wins over any transfer syntax, so a palette image is always cut for the
    // palette route; otherwise the UID picks the route by exact match or prefix, and any other UID
    // yields no seed.
    if (palette) return Route::Palette;
    if (uid == "1.2.840.10008.1.2" || uid == "1.2.840.10008.1.2.1" || uid == "1.2.840.10008.1.2.2" ||
        uid == "1.2.840.10008.1.2.1.99" || uid == "1.2.840.10008.1.2.1.98")
        return Route::Native;
    if (uid == "1.2.840.10008.1.2.5") return Route::Rle;
    if (uid == "1.2.840.10008.1.2.4.50" || uid == "1.2.840.10008.1.2.4.51") return Route::Jpeg;
    if (uid == "1.2.840.10008.1.2.4.57" || uid == "1.2.840.10008.1.2.4.70") return Route::JpegLossless;
    // "1.2.840.10008.1.2.4.9" is 21 characters, so requiring 22 admits only the two-digit endings
    // 90 to 99.
    if (uid.starts_with("1.2.840.10008.1.2.4.9") && uid.size() == 22) return Route::J2k;
    // Any UID starting with this prefix counts, whatever digits follow.
    if (uid.starts_with("1.2.840.10008.1.2.4.20")) return Route::Htj2k;
    if (uid == "1.2.840.10008.1.2.4.80" || uid == "1.2.840.10008.1.2.4.81") return Route::JpegLs;
    if (uid == "1.2.840.10008.1.2.8.1") return Route::Deflate;
    return std::nullopt;
}

// The variant bits of a syntax among its route's syntaxes.
uint8_t variant_of(Route route, std::string_view uid) {
    // The text after the last dot; with no dot, rfind returns npos and npos + 1 wraps to 0, giving
    // the whole UID.
    const std::string_view last = uid.substr(uid.rfind('.') + 1);
    // Examples: J2k "…4.91" gives '1' − '0' = 1; Htj2k "…4.202" gives '2' − '1' = 1; Native gives
    // 1, 2 or 3 for its three named UIDs and 0 for the rest; Palette gives 1 only under the RLE
    // UID. frame_seed shifts the result into flags from bit 4.
    switch (route) {
        case Route::Native: return uid == "1.2.840.10008.1.2" ? 1 : uid == "1.2.840.10008.1.2.2" ? 2 : uid.ends_with(".98") ? 3 : 0;
        case Route::Jpeg: return last == "51";
        case Route::JpegLossless: return last == "70";
        case Route::J2k: return uint8_t(last.back() - '0');
        case Route::Htj2k: return uint8_t(last.back() - '1');
        case Route::JpegLs: return last == "81";
        case Route::Palette: return uid == "1.2.840.10008.1.2.5";
        default: return 0;
    }
}

std::optional<uint8_t> u8_attr(const dicom::DataSet& ds, uint16_t g, uint16_t e) {
    // Keeps an integer attribute only within 0–255; a missing value or one like 300 gives nullopt,
    // so callers fall back to their defaults.
    const auto v = attrs::get_int(&ds, g, e);
    if (!v || *v < 0 || *v > 255) return std::nullopt;
    return uint8_t(*v);
}

// The palette route's tables ahead of the indices (see add_palette in harnesses.cpp).
std::optional<std::vector<uint8_t>> palette_prefix(const dicom::DataSet& ds) {
    // Layout: the first three descriptor values as little-endian 16-bit words (6 bytes), a 16-bit
    // table length, then the three tables cut to that length.
    const auto descriptor = attrs::get_f64s(&ds, 0x0028, 0x1101);
    if (!descriptor || descriptor->size() < 3) return std::nullopt;
    std::vector<uint8_t> out;
    for (int i = 0; i < 3; ++i) {
        // Each descriptor value is truncated to an integer and then to its low 16 bits.
        const auto v = uint16_t(int64_t((*descriptor)[size_t(i)]));
        out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8));
    }
    const dicom::Element* tables[3] = {ds.find(0x0028, 0x1201), ds.find(0x0028, 0x1202), ds.find(0x0028, 0x1203)};
    // The shortest of the three tables' byte counts, never above 65535 so it fits two bytes:
    // tables of 512, 512 and 510 bytes give 510, written FE 01. A missing or non-primitive table
    // rejects the file.
    size_t length = 65535;
    for (const auto* t : tables) {
        if (!t || t->kind != dicom::ValueKind::Primitive) return std::nullopt;
        length = std::min(length, t->bytes.size());
    }
    out.push_back(uint8_t(length)), out.push_back(uint8_t(length >> 8));
    for (const auto* t : tables) out.insert(out.end(), t->bytes.begin(), t->bytes.begin() + long(length));
    return out;
}

std::optional<Seed> frame_seed(const dicom::File& file, const std::string& name) {
    const dicom::DataSet& ds = *file.dataset;
    const dicom::Element* pixel_data = decode::find_pixel_data(ds);
    // Files with no pixel data, or with pixel data held as a sequence, give no frame seed; an
    // absent photometric name is read as MONOCHROME2.
    if (!pixel_data || pixel_data->is_sequence()) return std::nullopt;
    const auto photometric = attrs::get_string(&ds, 0x0028, 0x0004).value_or("MONOCHROME2");
    const bool palette = photometric == "PALETTE COLOR";
    const auto route = route_of_syntax(file.transfer_syntax, palette);
    if (!route) return std::nullopt;
    RouteHeader h;
    const auto rows = attrs::get_int(&ds, 0x0028, 0x0010), columns = attrs::get_int(&ds, 0x0028, 0x0011);
    // Rows and columns must both lie in 1–65535 to fit the header's 16-bit fields.
    if (!rows || !columns || *rows < 1 || *rows > 65535 || *columns < 1 || *columns > 65535) return std::nullopt;
    // Larger frames only slow every execution down.
    if (*rows * *columns > kMaxSeedPixels) return std::nullopt;
    h.rows = uint16_t(*rows);
    h.columns = uint16_t(*columns);
    // Missing or out-of-range values fall back to 8 bits allocated, bits stored equal to bits
    // allocated, and one sample.
    h.bits_allocated = u8_attr(ds, 0x0028, 0x0100).value_or(8);
    h.bits_stored = u8_attr(ds, 0x0028, 0x0101).value_or(h.bits_allocated);
    h.samples_per_pixel = u8_attr(ds, 0x0028, 0x0002).value_or(1);
    h.photometric = 0;
    // A photometric name not in kPhotometrics leaves index 0; a name listed twice takes its last
    // index.
    for (size_t i = 0; i < std::size(kPhotometrics); ++i)
        if (kPhotometrics[i] == photometric) h.photometric = uint8_t(i);
    // An empty optional compared with 1 is false, so a missing attribute sets no flag. A signed,
    // planar frame under the Native UID with variant 2 gets kSigned | kPlanar | 0x20.
    h.flags = uint8_t((attrs::get_int(&ds, 0x0028, 0x0103) == 1 ? kSigned : 0) |
                      (attrs::get_int(&ds, 0x0028, 0x0006) == 1 ? kPlanar : 0) |
                      (variant_of(*route, file.transfer_syntax) << 4));
    std::vector<uint8_t> frame;
    if (palette) {
        const auto prefix = palette_prefix(ds);
        if (!prefix) return std::nullopt;
        // Palette frames start with the tables, so their route input has the same shape as the
        // builtin palette seeds.
        frame = *prefix;
    }
    // A missing or sub-1 frame count is read as 1; it tells the extractor how many frames the
    // pixel data holds, and only frame 0 is taken.
    const int64_t frames = std::max<int64_t>(attrs::get_int(&ds, 0x0028, 0x0008).value_or(1), 1);
    if (pixel_data->is_encapsulated()) {
        auto bytes = decode::extract_encapsulated_frame(*pixel_data, 0, uint64_t(frames));
        // Any failure result from the extractor drops the file's frame seed.
        if (!std::holds_alternative<std::vector<uint8_t>>(bytes)) return std::nullopt;
        const auto& b = std::get<std::vector<uint8_t>>(bytes);
        frame.insert(frame.end(), b.begin(), b.end());
    } else {
        // One native frame's length in bytes, rounded up: 8 × 8 one-bit pixels are 64 bits, so 8
        // bytes; 512 × 512 at 16 bits is 524,288 bytes. Zero samples count as one, and the copy
        // stops early when the element holds fewer bytes.
        const uint64_t bits = uint64_t(h.rows) * h.columns * std::max<uint8_t>(h.samples_per_pixel, 1) * h.bits_allocated;
        const size_t length = std::min<size_t>(pixel_data->bytes.size(), (bits + 7) / 8);
        frame.insert(frame.end(), pixel_data->bytes.begin(), pixel_data->bytes.begin() + long(length));
    }
    return route_seed(*route, name, h, frame);
}

//-----------------------------------------------------------------------------------------
// Presentation-state graphics
//-----------------------------------------------------------------------------------------

// Every shape at ordinary places, and the far-away numbers that once crashed the viewer.
std::vector<uint8_t> builtin_graphics() {
    using S = GspsShapeKind;
    const std::vector<GspsGraphic> graphics = {
        {{{256, 256}}, {S::Point, ""}, false},
        {{{0.1f, 0.1f}, {0.9f, 0.2f}, {0.5f, 0.9f}}, {S::Polyline, ""}, true},
        {{{256, 256}, {256, 300}}, {S::Circle, ""}, false},
        {{{100, 256}, {400, 256}, {256, 200}, {256, 300}}, {S::Ellipse, ""}, false},
        {{{20, 30}}, {S::Text, "Mean: 12 HU"}, false},
        {{{256, 256}, {3.4e38f, 256}}, {S::Circle, ""}, false},
        {{{1e6f + 10, 256}, {10, 256}}, {S::Circle, ""}, false},
        {{{-3.4e38f, 20}, {3.4e38f, 40}}, {S::Polyline, ""}, false},
    };
    return graphics_input({}, graphics);
}

// The graphics of a presentation state over a 512 × 512 image, or nothing.
std::optional<Seed> graphics_seed(const dicom::DataSet& ds, const std::string& name) {
    std::vector<GspsGraphic> graphics;
    // Graphics of every UID the scan returns are pooled into one input; entries without a list are
    // skipped, and a data set with no graphics gives no seed.
    for (const auto& [uid, list] : scan::read_gsps_graphics(ds))
        if (list) graphics.insert(graphics.end(), list->begin(), list->end());
    if (graphics.empty()) return std::nullopt;
    return Seed{"graphics", name, graphics_input({}, graphics)};
}

std::string seed_name(const fs::path& relative) {
    // Flattens the relative path into one file name: "ct/series1/img.dcm" becomes
    // "ct_series1_img.dcm". "a_b/c" and "a/b_c" give the same name, and make_seeds then writes the
    // later one over the earlier.
    std::string name = relative.generic_string();
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

//-----------------------------------------------------------------------------------------
// Volumes
//-----------------------------------------------------------------------------------------

// Tiny stacks: a plain CT of air and bone, an oblique one seen from the side in MIP, the
// two of kilometre spacings that are refused, and a needle of thick slices and fine pixels.
void builtin_volume_seeds(std::vector<Seed>& out) {
    // 96 = 6 × 4 × 4 samples, enough for the needle's 6 slices; every third sample is 32768 + 1200
    // and the others 32768 − 1000.
    std::vector<uint16_t> samples(6 * 4 * 4);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t(i % 3 == 0 ? 32768 + 1200 : 32768 - 1000);
    VolumeInput plain;
    plain.count = 4, plain.columns = 4, plain.rows = 4, plain.flags = 0x03;  // CT, "HU", Bone
    plain.pixel_spacing = {0.5, 0.5};
    plain.camera = {0.4f, 0.3f, 1, 0, 0, 1, 0};
    out.push_back({"volume", "builtin-plain", volume_input(plain, samples)});

    VolumeInput oblique = plain;
    oblique.flags = 0x01 | 0x08 | (6 << 4);  // listed in reverse, MIP
    oblique.angles = {0, 0, 0.5f};           // normal (0, −sin 0.5, cos 0.5)
    // The slice step is the normal scaled by 1.5: (0, −1.5 sin 0.5, 1.5 cos 0.5) ≈ (0, −0.719,
    // 1.316).
    oblique.step = {0, -1.5 * std::sin(0.5), 1.5 * std::cos(0.5)};
    oblique.camera = {1.5708f, 1.2f, 2, 0.1f, -0.1f, 1, 0};
    out.push_back({"volume", "builtin-oblique", volume_input(oblique, samples)});

    // Each of these two copies plain and makes a single spacing extreme, the slice step or the
    // pixel spacing.
    VolumeInput far = plain;
    far.step = {0, 0, 1e6};
    out.push_back({"volume", "builtin-far-slices", volume_input(far, samples)});
    VolumeInput wide = plain;
    wide.pixel_spacing = {1e6, 1e6};
    out.push_back({"volume", "builtin-wide-pixels", volume_input(wide, samples)});
    VolumeInput needle = plain;
    needle.count = 6, needle.flags = 0x01 | (3 << 4);  // MinIP
    needle.pixel_spacing = {0.001, 0.001};
    needle.step = {0, 0, 100};
    needle.camera = {0, 1.55f, 1, 0, 0, 1, 0};
    out.push_back({"volume", "builtin-needle", volume_input(needle, samples)});
    // Found by the fuzzer: a NaN threshold shift sent a NaN to a table index.
    VolumeInput nan_shift = plain;
    nan_shift.camera = {0.4f, 0.3f, 1, 0, 0, NAN, NAN};
    out.push_back({"volume", "builtin-nan-shift", volume_input(nan_shift, samples)});
    // The first NaN seed already holds its own bytes, so changing flags here affects only the MIP
    // seed.
    nan_shift.flags = 0x03 | (6 << 4);  // the MIP window follows the shift too
    out.push_back({"volume", "builtin-nan-shift-mip", volume_input(nan_shift, samples)});
}

}  // namespace

std::vector<Seed> builtin_seeds() {
    std::vector<Seed> out;
    // Each whole file is built once and copied into every seed that uses it: grey, report and
    // waveform feed header and scan, colour only decode, dose and pdf only documents.
    const auto grey = grey_image_file(), colour = colour_image_file(), report = report_file(false),
               dose = report_file(true), waveform = waveform_file(), pdf = pdf_file();
    for (const char* harness : {"header", "scan"}) {
        out.push_back({harness, "builtin-grey", grey});
        out.push_back({harness, "builtin-report", report});
        out.push_back({harness, "builtin-waveform", waveform});
    }
    out.push_back({"decode", "builtin-grey", grey});
    out.push_back({"decode", "builtin-colour", colour});
    out.push_back({"documents", "builtin-report", report});
    out.push_back({"documents", "builtin-dose", dose});
    out.push_back({"documents", "builtin-waveform", waveform});
    out.push_back({"documents", "builtin-pdf", pdf});
    // The route, large-geometry, graphics, volume and syntax seeds are appended after the whole
    // files, in this order.
    builtin_route_seeds(out);
    builtin_large_geometry_seeds(out);
    out.push_back({"graphics", "builtin-graphics", builtin_graphics()});
    builtin_volume_seeds(out);
    builtin_syntax_seeds(out);
    return out;
}

void corpus_seeds(const fs::path& folder, size_t max_file_bytes, const std::function<void(const Seed&)>& emit) {
    std::vector<fs::path> files;
    std::error_code ec;
    // A directory error ends the walk quietly, keeping the files found before it; only regular
    // files are collected.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) files.push_back(it->path());
    // Sorting by path makes the order of emitted seeds, and so which of two same-named seeds
    // make_seeds keeps, the same on every run.
    std::sort(files.begin(), files.end());
    for (const fs::path& path : files) {
        auto opened = loader::open_dicom_file(path);
        // Files the loader refuses, or that open without a data set, are skipped without any seed.
        if (!std::holds_alternative<dicom::FilePtr>(opened)) continue;
        const dicom::FilePtr file = std::get<dicom::FilePtr>(opened);
        if (!file->dataset) continue;
        const std::string name = seed_name(fs::relative(path, folder));
        const std::string sop_class = attrs::get_string(file->dataset.get(), 0x0008, 0x0016).value_or("");
        // These prefixes cover the SOP classes of the builtin report, dose, waveform and PDF
        // files, and send a matching file to the documents harness.
        const bool document = sop_class.starts_with("1.2.840.10008.5.1.4.1.1.88.") ||
                              sop_class.starts_with("1.2.840.10008.5.1.4.1.1.9.") ||
                              sop_class.starts_with("1.2.840.10008.5.1.4.1.1.104.");
        // A missing dimension counts as 0 and each is clamped to 0–65535, so the product is at
        // most about 4.3e9 and cannot overflow; pixel data with no dimensions still counts as an
        // image.
        const auto side = [&](uint16_t element) {
            return std::clamp<int64_t>(attrs::get_int(file->dataset.get(), 0x0028, element).value_or(0), 0, 65535);
        };
        const int64_t pixels = side(0x0010) * side(0x0011);
        const bool image = decode::find_pixel_data(*file->dataset) != nullptr && pixels <= kMaxSeedPixels;
        // Whole-file seeds are limited by the file's size, frame and graphics seeds by their own,
        // so under a 256 KB limit a 300 KB file with a small frame still gives a frame seed.
        if (file->file_size <= max_file_bytes) {
            const auto bytes = read_file(path);
            emit({"header", name, bytes});
            emit({"scan", name, bytes});
            emit({"syntax", name, bytes});
            if (image) emit({"decode", name, bytes});
            if (document) emit({"documents", name, bytes});
        }
        if (image)
            if (auto seed = frame_seed(*file, name); seed && seed->bytes.size() <= max_file_bytes) emit(*seed);
        if (auto seed = graphics_seed(*file->dataset, name); seed && seed->bytes.size() <= max_file_bytes) emit(*seed);
    }
}

}  // namespace fuzz
