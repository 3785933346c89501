/*
 * Checks decode::decode_frame and its native-pixel helpers against built data sets and real files.
 * Helpers build MemoryDataSet objects, decode them under a chosen transfer syntax, and unwrap the
 * result variant (a shared DecodeError or a DecodedFramePtr) into messages, grey samples or RGB
 * bytes. Table-driven cases pin each pixel-module error text, each layout extract_native_frame
 * cuts, and the display metadata a frame carries: window, VOI function, spacing, rescale type,
 * lossy flag and warnings. Real-file cases need the test data; they run dcmdump, dcm2pnm, md5sum
 * and the BREVALT_PROBE tool through popen and compare their output with the decoder's.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "common/worker.hpp"
#include "decoding/decode.hpp"
#include "decoding/palette.hpp"
#include "dicom/reader.hpp"
#include "support/fixtures.hpp"
#include "support/memory_dicom.hpp"

namespace {

namespace fs = std::filesystem;
using dicom::Vr;
using fixture::MemoryDataSet;

// Transfer syntax UIDs handed to ds.file and native_pixel_bytes; big-endian is the syntax under
// which 32-bit OW words are repaired.
constexpr std::string_view kExplicitLE = "1.2.840.10008.1.2.1";
constexpr std::string_view kBigEndian = "1.2.840.10008.1.2.2";

// --- Helpers -------------------------------------------------------------------------

std::vector<uint8_t> le16(const std::vector<uint16_t>& words) {
    std::vector<uint8_t> out;
    for (uint16_t w : words) out.insert(out.end(), {uint8_t(w & 0xFF), uint8_t(w >> 8)});
    return out;
}

// A 16-bit grey image with its Pixel Data.
MemoryDataSet grey(uint16_t rows, uint16_t columns, std::vector<uint16_t> pixels) {
    MemoryDataSet ds;
    // Pixel Data goes in as 16-bit words.
    ds.grey_image(rows, columns).words(0x7FE0, 0x0010, std::move(pixels));
    return ds;
}

// An 8-bit colour image with its Pixel Data.
MemoryDataSet colour(uint16_t rows, uint16_t columns, std::string_view photometric, std::vector<uint8_t> bytes) {
    MemoryDataSet ds;
    // Pixel Data goes in as OB bytes, samples interleaved as given.
    ds.colour_image(rows, columns, photometric).bytes(0x7FE0, 0x0010, Vr::OB, std::move(bytes));
    return ds;
}

// Decodes one frame of the data set as a file of the given transfer syntax, by default frame 0
// under Explicit VR Little Endian.
decode::DecodeResult decode_ds(const MemoryDataSet& ds, uint32_t frame = 0, std::string_view uid = kExplicitLE) {
    return decode::decode_frame(ds.file(uid), frame);
}

// The formatted error, or "" for a decoded frame.
std::string error_of(const decode::DecodeResult& r) {
    if (const auto* e = std::get_if<std::shared_ptr<const decode::DecodeError>>(&r))
        return decode::format_decode_error(**e);
    return "";
}

// The frame lives as long as the result: keep the result in a variable.
const decode::DecodedFrame& frame_of(const decode::DecodeResult& r) {
    if (const auto* e = std::get_if<std::shared_ptr<const decode::DecodeError>>(&r))
        throw std::runtime_error(decode::format_decode_error(**e));
    return *std::get<decode::DecodedFramePtr>(r);
}

std::vector<float> grey_of(const decode::DecodeResult& r) {
    // Throws when the frame holds colour; otherwise returns a copy of the samples.
    const auto* g = frame_of(r).grey();
    if (!g) throw std::runtime_error("not a grey frame");
    return g->samples;
}

std::vector<uint8_t> rgb_of(const decode::DecodeResult& r) {
    const auto* c = frame_of(r).rgb();
    if (!c) throw std::runtime_error("not a colour frame");
    return c->bytes;
}

std::vector<uint8_t> read_file(const fs::path& path) {
    // Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Wraps the path in single quotes for the shell command lines built below.
std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Exit status and captured standard output of a shell command; status stays -1 when the command
// could not be started or did not exit normally.
struct Command {
    int status = -1;
    std::string out;
};

// Runs the command through the shell and reads its standard output to end of file before pclose.
// Callers append 2>&1 where they want error text captured too.
Command run(const std::string& command) {
    Command r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return r;
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, got);
    const int status = ::pclose(pipe);
    // WIFEXITED separates a normal exit from a signal; only a normal exit yields the program's
    // status.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// --- Pixel module and routes ---------------------------------------------------------

TEST(decode, error_texts_name_their_kind) {
    using decode::DecodeError;
    // Each kind of DecodeError gets its own prefix before the detail text.
    EXPECT_EQ(decode::format_decode_error(DecodeError::invalid("no Pixel Data")), "Invalid image data: no Pixel Data");
    EXPECT_EQ(decode::format_decode_error(DecodeError::not_supported("x")), "Not supported: x");
    EXPECT_EQ(decode::format_decode_error(DecodeError::read("No such file or directory")),
              "Read error: No such file or directory");
}

// Each case changes one thing in a valid 2 × 2 16-bit grey image, decodes the requested frame
// under the given syntax, and expects the exact formatted error.
TEST(decode, reports_every_failure_of_the_pixel_module_and_routes) {
    const MemoryDataSet ok = grey(2, 2, {1, 2, 3, 4});
    auto with = [&](auto&& change) {
        // Copies the valid data set, so every case starts from the same image.
        MemoryDataSet ds = ok;
        change(ds);
        return ds;
    };
    struct Case {
        MemoryDataSet ds;
        // Zero-based frame index passed to decode_frame.
        uint32_t frame;
        // The transfer syntax the file claims; cases that test syntax refusal make Pixel Data
        // encapsulated so the syntax decides the route.
        std::string_view uid;
        const char* expected;
    } cases[] = {
        {with([](auto& d) { d.remove(0x0028, 0x0010); }), 0, kExplicitLE, "Invalid image data: missing Rows"},
        {with([](auto& d) { d.text(0x0028, 0x0010, Vr::IS, "-1"); }), 0, kExplicitLE,
         "Invalid image data: missing Rows"},
        {with([](auto& d) { d.remove(0x0028, 0x0011); }), 0, kExplicitLE, "Invalid image data: missing Columns"},
        {with([](auto& d) { d.us(0x0028, 0x0011, {0}); }), 0, kExplicitLE, "Invalid image data: image size 0×2"},
        {with([](auto& d) { d.us(0x0028, 0x0011, {10000}).us(0x0028, 0x0010, {12001}); }), 0, kExplicitLE,
         "Not supported: image of 10000×12001 pixels exceeds the size limit"},
        // Exactly 120,000,000 pixels passes the size check and stops only for want of data.
        {with([](auto& d) { d.us(0x0028, 0x0011, {10000}).us(0x0028, 0x0010, {12000}).remove(0x7FE0, 0x0010); }), 0,
         kExplicitLE, "Invalid image data: no Pixel Data"},
        {with([](auto& d) { d.remove(0x0028, 0x0100); }), 0, kExplicitLE,
         "Invalid image data: missing Bits Allocated"},
        {with([](auto& d) { d.text(0x0028, 0x0008, Vr::IS, "2"); }), 2, kExplicitLE,
         "Invalid image data: frame 3 requested, object has 2"},
        {with([](auto& d) { d.text(0x0028, 0x0008, Vr::IS, "0"); }), 1, kExplicitLE,
         "Invalid image data: frame 2 requested, object has 1"},
        {with([](auto& d) { d.us(0x0028, 0x0100, {12}); }), 0, kExplicitLE,
         "Invalid image data: unsupported Bits Allocated 12"},
        {with([](auto& d) { d.us(0x0028, 0x0101, {0}); }), 0, kExplicitLE,
         "Invalid image data: invalid Bits Stored 0 (Bits Allocated 16)"},
        {with([](auto& d) { d.us(0x0028, 0x0101, {12}).us(0x0028, 0x0102, {10}); }), 0, kExplicitLE,
         "Invalid image data: invalid High Bit 10 (Bits Stored 12, Bits Allocated 16)"},
        {with([](auto& d) { d.us(0x0028, 0x0002, {2}).remove(0x0028, 0x0004); }), 0, kExplicitLE,
         "Not supported: Photometric Interpretation RGB with 2 samples/pixel"},
        {with([](auto& d) { d.us(0x0028, 0x0002, {3}); }), 0, kExplicitLE,
         "Not supported: Photometric Interpretation MONOCHROME2 with 3 samples/pixel"},
        {with([](auto& d) { d.text(0x0028, 0x0004, Vr::CS, "palette color").us(0x0028, 0x0002, {3}); }), 0,
         kExplicitLE, "Not supported: Photometric Interpretation PALETTE COLOR with 3 samples/pixel"},
        {with([](auto& d) {
             // Three samples with Bits Allocated 1, Bits Stored 1 and High Bit 0 pass the bit
             // checks and are refused as a 1-bit colour image.
             d.us(0x0028, 0x0002, {3}).text(0x0028, 0x0004, Vr::CS, "RGB").us(0x0028, 0x0100, {1}).us(
                 0x0028, 0x0101, {1}).us(0x0028, 0x0102, {0});
         }),
         0, kExplicitLE, "Invalid image data: 1-bit colour image"},
        {with([](auto& d) { d.remove(0x7FE0, 0x0010); }), 0, kExplicitLE, "Invalid image data: no Pixel Data"},
        {with([](auto& d) { d.remove(0x7FE0, 0x0010).bytes(0x7FE0, 0x0008, Vr::OF, {0, 0, 0, 0}); }), 0, kExplicitLE,
         "Not supported: Float/Double Float Pixel Data (parametric maps)"},
        {with([](auto& d) { d.remove(0x7FE0, 0x0010).bytes(0x7FE0, 0x0009, Vr::OD, {}); }), 0, kExplicitLE,
         "Not supported: Float/Double Float Pixel Data (parametric maps)"},
        {with([](auto& d) { d.sequence(0x7FE0, 0x0010, {MemoryDataSet()}); }), 0, kExplicitLE,
         "Invalid image data: Pixel Data is not a byte stream"},
        {with([](auto& d) { d.fragments(0x7FE0, 0x0010, {}, {{1, 2}}); }), 0, "1.2.3.4",
         "Not supported: unknown transfer syntax 1.2.3.4"},
        {with([](auto& d) { d.fragments(0x7FE0, 0x0010, {}, {{1, 2}}); }), 0, "1.2.840.10008.1.2.4.100.1",
         "Not supported: Fragmentable MPEG2 Main Profile / Main Level: video object (opening in the system video "
         "player is planned for Phase 4)"},
        {with([](auto& d) { d.fragments(0x7FE0, 0x0010, {}, {{1, 2}}); }), 0, "1.2.840.10008.1.2.4.107",
         "Not supported: HEVC/H.265 Main Profile / Level 5.1: video object (opening in the system video player is "
         "planned for Phase 4)"},
        {with([](auto& d) { d.fragments(0x7FE0, 0x0010, {}, {{1, 2}}); }), 0, "1.2.840.10008.1.2.4.112",
         "Not supported: JPEG XL: no decoder for this transfer syntax in this build"},
        {with([](auto& d) { d.fragments(0x7FE0, 0x0010, {}, {{1, 2}}); }), 0, "1.2.840.10008.1.2.7.1",
         "Not supported: SMPTE ST 2110-20 Uncompressed Progressive Active Video: no decoder for this transfer "
         "syntax in this build"},
        {with([](auto& d) { d.text(0x0028, 0x0004, Vr::CS, "PALETTE COLOR"); }), 0, kExplicitLE,
         "Invalid image data: missing Palette Color Lookup Table Descriptor"},
        {with([](auto& d) { d.words(0x7FE0, 0x0010, {1, 2, 3}); }), 0, kExplicitLE,
         "Invalid image data: pixel data truncated: 6 bytes available, frame 1 needs bytes 0..8"},
    };
    // Rows given as IS "-1" reads as missing. Columns 0 reports columns × rows, i.e. 0×2. 10000 ×
    // 12001 = 120,010,000 pixels is over the limit, while 10000 × 12000 passes. Frames are
    // requested 0-based and reported 1-based, and Number of Frames "0" counts as one. Three words
    // are 6 bytes against the 8 a 2 × 2 16-bit frame needs.
    for (const auto& c : cases) EXPECT_EQ(error_of(decode_ds(c.ds, c.frame, c.uid)), c.expected);
}

// Cases that decode despite a missing, odd or out-of-range attribute; each is checked for its
// samples or RGB bytes and for the syntax name the frame reports.
TEST(decode, reads_the_pixel_module_with_its_defaults) {
    struct Case {
        const char* what;
        MemoryDataSet ds;
        std::string_view uid;
        std::vector<float> grey;
        // Expected RGB bytes; when empty, the grey samples are compared instead.
        std::vector<uint8_t> rgb;
        // The name the frame gives its transfer syntax: the listed name, or the UID itself when
        // unlisted.
        std::string syntax_name;
    } cases[] = {
        {"lower-case photometric", MemoryDataSet(grey(1, 2, {7, 9})).text(0x0028, 0x0004, Vr::CS, "monochrome2"),
         kExplicitLE, {7, 9}, {}, "Explicit VR Little Endian"},
        {"missing photometric with 3 samples is RGB",
         MemoryDataSet(colour(1, 1, "", {1, 2, 3})).remove(0x0028, 0x0004), kExplicitLE, {}, {1, 2, 3},
         "Explicit VR Little Endian"},
        {"missing High Bit follows Bits Stored",
         MemoryDataSet(grey(1, 1, {0xF123})).us(0x0028, 0x0101, {12}).remove(0x0028, 0x0102), kExplicitLE, {291},
         {}, "Explicit VR Little Endian"},
        {"samples in the top bits", MemoryDataSet(grey(1, 1, {0xFFF0})).us(0x0028, 0x0101, {12}), kExplicitLE,
         {4095}, {}, "Explicit VR Little Endian"},
        {"samples per pixel out of range counts as 1",
         MemoryDataSet(grey(1, 1, {5})).text(0x0028, 0x0002, Vr::IS, "70000"), kExplicitLE, {5}, {},
         "Explicit VR Little Endian"},
        {"plain data under a compressed syntax is native", grey(1, 1, {5}), "1.2.840.10008.1.2.4.50", {5}, {},
         "JPEG Baseline (Process 1)"},
        {"unlisted syntax keeps its UID as name", grey(1, 1, {5}), "1.2.3.4.5", {5}, {}, "1.2.3.4.5"},
        {"UID is trimmed", grey(1, 1, {5}), std::string_view("1.2.840.10008.1.2 \0\0", 20), {5}, {},
         "Implicit VR Little Endian"},
        {"signed with rescale",
         MemoryDataSet(grey(1, 3, {0xFFFF, 0x8000, 2}))
             .us(0x0028, 0x0103, {1})
             .text(0x0028, 0x1053, Vr::DS, "0.5")
             .text(0x0028, 0x1052, Vr::DS, "-1024"),
         kExplicitLE, {-1024.5f, -17408, -1023}, {}, "Explicit VR Little Endian"},
    };
    // 0xF123 with 12 stored bits and no High Bit keeps bits 0..11: 0x123 = 291. 0xFFF0 with 12
    // stored bits shifts down by 4 to 0xFFF = 4095, so High Bit stays at 15 there. Signed with
    // slope 0.5 and intercept -1024 maps 0xFFFF (-1) to -1024.5, 0x8000 (-32768) to -17408, and 2
    // to -1023. The trimmed UID is 17 characters followed by a space and two NULs.
    for (const auto& c : cases) {
        const auto result = decode_ds(c.ds, 0, c.uid);
        ASSERT_EQ(error_of(result), "") << c.what;
        const auto& f = frame_of(result);
        if (c.rgb.empty())
            EXPECT_EQ(grey_of(result), c.grey) << c.what;
        else
            EXPECT_EQ(rgb_of(result), c.rgb) << c.what;
        // The syntax name is checked on every case, grey or colour.
        EXPECT_EQ(f.transfer_syntax, c.syntax_name) << c.what;
    }
}

// --- Native layouts ------------------------------------------------------------------

TEST(decode, cuts_native_frames_out_of_the_value) {
    // Builds a layout; rows follow as pixels / columns, or 0 when columns is 0.
    auto layout = [](uint32_t frame, size_t n, uint16_t spp, decode::SampleFormat f, std::string_view photometric,
                     uint16_t planar, uint32_t columns) {
        decode::NativeLayout l;
        l.frame = frame, l.pixel_count = n, l.samples_per_pixel = spp, l.format = f;
        l.photometric = photometric, l.planar_configuration = planar, l.columns = columns;
        l.rows = columns ? uint32_t(n / columns) : 0;
        return l;
    };
    // SampleFormat fields in order: Bits Allocated, Bits Stored, High Bit, signedness.
    const decode::SampleFormat bit1{1, 1, 0, false}, u8{8, 8, 7, false}, u16{16, 16, 15, false},
        u32{32, 32, 31, false};
    const std::vector<uint8_t> bits = {0b1010'0101, 0b0000'0011, 0xFF};
    const std::vector<uint8_t> ramp12 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    struct Case {
        const char* what;
        std::vector<uint8_t> value;
        bool swap_word_pairs;
        // Only planar configuration 1 has its planes interleaved; 2 is read as already interleaved
        // and the bytes stay as they are.
        decode::NativeLayout layout;
        // Frame bytes on success, or the formatted error text.
        std::variant<std::vector<uint8_t>, std::string> expected;
    } cases[] = {
        {"1-bit, least significant bit first", {0x01, 0x02}, false, layout(0, 10, 1, bit1, "MONOCHROME2", 0, 5),
         std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        // 3 × 3 pixels: frame 1 begins at bit 9, that is bit 1 of byte 1.
        {"1-bit frame starting inside a byte", bits, false, layout(1, 9, 1, bit1, "MONOCHROME2", 0, 3),
         std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 1, 1}},
        {"1-bit frame fits in 2 bytes", {0xFF, 0x01}, false, layout(0, 9, 1, bit1, "MONOCHROME2", 0, 3),
         std::vector<uint8_t>(9, 1)},
        {"1-bit frame beyond the value", {0xFF, 0x01}, false, layout(1, 9, 1, bit1, "MONOCHROME2", 0, 3),
         "Invalid image data: pixel data truncated (1-bit)"},
        {"planar RGB is interleaved", {10, 11, 20, 21, 30, 31}, false, layout(0, 2, 3, u8, "RGB", 1, 2),
         std::vector<uint8_t>{10, 20, 30, 11, 21, 31}},
        {"planar values other than 1 are interleaved", {10, 11, 20, 21, 30, 31}, false, layout(0, 2, 3, u8, "RGB", 2, 2),
         std::vector<uint8_t>{10, 11, 20, 21, 30, 31}},
        {"planar second frame", {0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6}, false, layout(1, 2, 3, u8, "RGB", 1, 2),
         std::vector<uint8_t>{1, 3, 5, 2, 4, 6}},
        // Wider samples move whole, as the other routes move them; big-endian words are repaired too.
        {"planar 16-bit", {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0}, false, layout(0, 2, 3, u16, "RGB", 1, 2),
         std::vector<uint8_t>{1, 0, 3, 0, 5, 0, 2, 0, 4, 0, 6, 0}},
        {"planar big-endian 32-bit", le16({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6}), true,
         layout(0, 2, 3, u32, "RGB", 1, 2),
         std::vector<uint8_t>{1, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 6, 0, 0, 0}},
        {"YBR_FULL_422 pairs share chroma", {10, 20, 128, 129, 30, 40, 1, 2}, false,
         layout(0, 4, 3, u8, "YBR_FULL_422", 0, 4),
         std::vector<uint8_t>{10, 128, 129, 20, 128, 129, 30, 1, 2, 40, 1, 2}},
        {"YBR_FULL_422 second frame", {0, 0, 0, 0, 10, 20, 128, 128}, false, layout(1, 2, 3, u8, "YBR_FULL_422", 0, 2),
         std::vector<uint8_t>{10, 128, 128, 20, 128, 128}},
        {"YBR_FULL_422 16-bit", std::vector<uint8_t>(8), false, layout(0, 2, 3, u16, "YBR_FULL_422", 0, 2),
         "Not supported: YBR_FULL_422 with more than 8 bits"},
        {"YBR_FULL_422 beyond the value", std::vector<uint8_t>(7), false, layout(1, 2, 3, u8, "YBR_FULL_422", 0, 2),
         "Invalid image data: pixel data truncated (YBR_FULL_422)"},
        {"YBR_FULL_422 odd columns", std::vector<uint8_t>(6), false, layout(0, 3, 3, u8, "YBR_FULL_422", 0, 3),
         "Invalid image data: YBR_FULL_422 requires an even number of columns"},
        {"16-bit second frame, trailing bytes ignored", ramp12, false, layout(1, 2, 1, u16, "MONOCHROME2", 0, 2),
         std::vector<uint8_t>{4, 5, 6, 7}},
        {"big-endian 32-bit words are repaired", le16({0x0001, 0x0002, 0x0003, 0x0004}), true,
         layout(1, 1, 1, u32, "MONOCHROME2", 0, 1), std::vector<uint8_t>{4, 0, 3, 0}},
        {"the repair drops a last odd word", le16({1, 2, 3}), true, layout(1, 1, 1, u32, "MONOCHROME2", 0, 1),
         "Invalid image data: pixel data truncated: 4 bytes available, frame 2 needs bytes 4..8"},
        {"truncated last frame", std::vector<uint8_t>(1'000'000), false,
         layout(1, 512 * 512, 1, u16, "MONOCHROME2", 0, 512),
         "Invalid image data: pixel data truncated: 1000000 bytes available, frame 2 needs bytes 524288..1048576"},
    };
    // 1-bit samples are read least significant bit first, so {0x01, 0x02} sets pixels 0 and 9.
    // Planar R0 R1 G0 G1 B0 B1 becomes R0 G0 B0 R1 G1 B1. YBR_FULL_422 stores Y0 Y1 Cb Cr per
    // pixel pair, and each pixel gets the pair's chroma. Frame 1 of 2-pixel 16-bit frames is bytes
    // 4..7 of the ramp. A 512 × 512 16-bit frame is 524288 bytes, so frame 2 ends at 1048576,
    // beyond the 1,000,000 given.
    for (const auto& c : cases) {
        // swap_word_pairs exchanges the two 16-bit halves of each 32-bit word. For le16 {1, 2, 3,
        // 4}, the second sample comes out as bytes 4, 0, 3, 0. With three words the odd last word
        // is dropped, leaving 4 bytes.
        const decode::NativeValue value{c.value, c.swap_word_pairs};
        auto out = decode::extract_native_frame(value, c.layout);
        if (const auto* expected = std::get_if<std::string>(&c.expected)) {
            // An expected message means the call must fail with exactly that formatted text.
            ASSERT_TRUE(std::holds_alternative<decode::DecodeError>(out)) << c.what;
            EXPECT_EQ(decode::format_decode_error(std::get<decode::DecodeError>(out)), *expected) << c.what;
        } else {
            ASSERT_TRUE(std::holds_alternative<decode::FrameBytes>(out))
                << c.what << ": " << decode::format_decode_error(std::get<decode::DecodeError>(out));
            const auto bytes = std::get<decode::FrameBytes>(out).bytes();
            EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), std::get<std::vector<uint8_t>>(c.expected))
                << c.what;
        }
    }
}

// native_pixel_bytes sets swap_word_pairs only when OW, a big-endian syntax and 32-bit allocation
// come together; OB, 16 bits or a little-endian syntax leave words as stored.
TEST(decode, plain_frames_are_read_in_place_and_big_endian_repair_only_touches_words_of_32_bits) {
    dicom::Element ow;
    ow.vr = Vr::OW;
    ow.bytes = le16({1, 2, 3, 4});
    dicom::Element ob = ow;
    ob.vr = Vr::OB;
    EXPECT_TRUE(decode::native_pixel_bytes(ow, kBigEndian, 32).swap_word_pairs);
    EXPECT_FALSE(decode::native_pixel_bytes(ow, kBigEndian, 16).swap_word_pairs);
    EXPECT_FALSE(decode::native_pixel_bytes(ob, kBigEndian, 32).swap_word_pairs);
    EXPECT_FALSE(decode::native_pixel_bytes(ow, kExplicitLE, 32).swap_word_pairs);

    // No frame request copies the value: a plain frame is a view into it.
    const auto value = decode::native_pixel_bytes(ow, kExplicitLE, 16);
    decode::NativeLayout l;
    l.frame = 1, l.pixel_count = 2, l.format = {16, 16, 15, false}, l.photometric = "MONOCHROME2";
    l.columns = 2, l.rows = 1;
    auto frame = std::get<decode::FrameBytes>(decode::extract_native_frame(value, l));
    // Frame 1 of two 2-pixel 16-bit frames starts 4 bytes in, and the view must point at exactly
    // that byte of the element's own storage.
    EXPECT_EQ(frame.bytes().data(), ow.bytes.data() + 4);
    EXPECT_EQ(frame.size(), 4u);
}

TEST(decode, decodes_every_native_layout_through_decode_frame) {
    // Sets Bits Allocated, Bits Stored, High Bit as Bits Stored - 1, and Pixel Representation.
    auto bits = [](MemoryDataSet ds, uint16_t allocated, uint16_t stored, bool is_signed) {
        return ds.us(0x0028, 0x0100, {allocated})
            .us(0x0028, 0x0101, {stored})
            .us(0x0028, 0x0102, {uint16_t(stored - 1)})
            .us(0x0028, 0x0103, {uint16_t(is_signed)});
    };
    MemoryDataSet one_bit = bits(MemoryDataSet().grey_image(3, 3), 1, 1, false);
    // Two 3 × 3 frames of 1-bit samples take 18 bits; frame 1 begins at bit 9.
    one_bit.text(0x0028, 0x0008, Vr::IS, "2").bytes(0x7FE0, 0x0010, Vr::OB, {0b1010'0101, 0b0000'0011, 0xFF});
    MemoryDataSet u32 = bits(MemoryDataSet().grey_image(1, 2), 32, 32, false);
    // Two little-endian 32-bit samples: 0xFFFFFFFF and 1.
    u32.bytes(0x7FE0, 0x0010, Vr::OB, {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0});
    MemoryDataSet s8 = bits(MemoryDataSet().grey_image(1, 2), 8, 8, true);
    s8.bytes(0x7FE0, 0x0010, Vr::OB, {0x80, 0x7F});
    MemoryDataSet planar = colour(1, 2, "RGB", {10, 11, 20, 21, 30, 31});
    planar.us(0x0028, 0x0006, {1});
    MemoryDataSet rgb16 = bits(colour(1, 1, "RGB", {}), 16, 12, false);
    // One RGB pixel of three 16-bit samples with 12 stored bits.
    rgb16.words(0x7FE0, 0x0010, {0x0FFF, 0x0123, 0x0800});
    MemoryDataSet pal = bits(MemoryDataSet().grey_image(1, 3), 8, 8, false);
    pal.text(0x0028, 0x0004, Vr::CS, "PALETTE COLOR").bytes(0x7FE0, 0x0010, Vr::OB, {0, 1, 9});
    // Descriptors of all three tables: 2 entries, first mapped index 1, 8-bit entries.
    for (uint16_t c : {0x1101, 0x1102, 0x1103}) pal.us(0x0028, c, {2, 1, 8});
    // Red and green hold one entry per word. Blue packs both 8-bit entries into one word, low byte
    // first, so its entries are 0x0B then 0x0A.
    pal.words(0x0028, 0x1201, {5, 6}).words(0x0028, 0x1202, {7, 8}).words(0x0028, 0x1203, {0x0A0B});
    MemoryDataSet pal_signed = MemoryDataSet(pal).us(0x0028, 0x0103, {1}).bytes(0x7FE0, 0x0010, Vr::OB, {0xFF, 2, 1});
    // Signed descriptors put the first mapped index at -1; the data, read signed, are -1, 2 and 1.
    pal_signed.ss(0x0028, 0x1101, {2, -1, 8}).ss(0x0028, 0x1102, {2, -1, 8}).ss(0x0028, 0x1103, {2, -1, 8});

    struct Case {
        const char* what;
        MemoryDataSet ds;
        uint32_t frame;
        std::vector<float> grey;
        std::vector<uint8_t> rgb;
    } cases[] = {
        {"1-bit second frame", one_bit, 1, {1, 0, 0, 0, 0, 0, 0, 1, 1}, {}},
        {"32-bit unsigned", u32, 0, {4294967295.0f, 1}, {}},
        {"8-bit signed", s8, 0, {-128, 127}, {}},
        {"planar RGB", planar, 0, {}, {10, 20, 30, 11, 21, 31}},
        {"YBR_FULL becomes RGB", colour(1, 2, "YBR_FULL", {128, 128, 128, 100, 100, 160}), 0, {},
         {128, 128, 128, 145, 87, 50}},
        {"YBR_FULL_422 becomes RGB", colour(1, 2, "YBR_FULL_422", {100, 100, 100, 160}), 0, {},
         {145, 87, 50, 145, 87, 50}},
        {"YBR_ICT is used as stored", colour(1, 1, "YBR_ICT", {100, 100, 160}), 0, {}, {100, 100, 160}},
        {"12-bit RGB keeps the top 8 stored bits", rgb16, 0, {}, {0xFF, 0x12, 0x80}},
        {"8-bit palette, indices clamped to the table", pal, 0, {}, {5, 7, 0x0B, 5, 7, 0x0B, 6, 8, 0x0A}},
        {"signed palette index", pal_signed, 0, {}, {5, 7, 0x0B, 6, 8, 0x0A, 6, 8, 0x0A}},
    };
    // YBR_FULL with Y 100, Cb 100, Cr 160 gives R = 100 + 1.402 × 32 ≈ 145, G = 100 + 0.344 × 28 -
    // 0.714 × 32 ≈ 87, and B = 100 - 1.772 × 28 ≈ 50. 12-bit RGB keeps bits 4..11, so 0x0123 gives
    // 0x12. In the palette, index 0 lies below first mapped 1 and 9 lies past the last entry, so
    // they clamp to entries 0 and 1. For the signed palette, -1 maps to entry 0, while 2 and 1
    // clamp to entry 1.
    for (const auto& c : cases) {
        const auto result = decode_ds(c.ds, c.frame);
        ASSERT_EQ(error_of(result), "") << c.what;
        if (c.rgb.empty()) {
            EXPECT_EQ(grey_of(result), c.grey) << c.what;
        } else {
            EXPECT_EQ(rgb_of(result), c.rgb) << c.what;
            // Colour frames carry no sample range.
            EXPECT_FALSE(frame_of(result).sample_range) << c.what;
        }
    }
}

TEST(decode, big_endian_files_decode_to_the_same_samples) {
    fixture::TempDir dir;
    // 32-bit samples 65538 and 7, written as the words a big-endian file stores.
    fixture::DicomBuilder b32;
    // 32-bit grey samples 65538 and 7, stored as words 0x0001 0x0002 and 0x0000 0x0007, high word
    // first.
    b32.grey_image(1, 2).set_u16(0x0028, 0x0100, {32}).set_u16(0x0028, 0x0101, {32}).set_u16(0x0028, 0x0102, {31});
    b32.pixels(le16({0x0001, 0x0002, 0x0000, 0x0007}), true);
    b32.write(dir / "be32.dcm", kBigEndian);
    fixture::DicomBuilder b16;
    // A signed 16-bit image whose 0xFFFE must read as -2.
    b16.grey_image(1, 2).set_u16(0x0028, 0x0103, {1});
    b16.pixels(le16({0x1234, 0xFFFE}), true);
    b16.write(dir / "be16.dcm", kBigEndian);

    struct Case {
        const char* name;
        std::vector<float> expected;
    } cases[] = {{"be32.dcm", {65538, 7}}, {"be16.dcm", {0x1234, -2}}};
    for (const auto& c : cases) {
        auto opened = dicom::open_file(dir / c.name, dicom::ReadMode::Whole);
        ASSERT_TRUE(opened.file) << opened.error;
        const auto result = decode::decode_frame(opened.file, 0);
        EXPECT_EQ(grey_of(result), c.expected) << c.name;
        // Both files report the big-endian syntax by name.
        EXPECT_EQ(frame_of(result).transfer_syntax, "Explicit VR Big Endian");
    }
}

// --- Display metadata ----------------------------------------------------------------

TEST(decode, default_window_and_voi_function) {
    auto window = [](const char* centre, const char* width, const char* function) {
        // Each case starts from a 1 × 1 grey image and adds only the given attributes.
        MemoryDataSet ds = grey(1, 1, {0});
        if (centre) ds.text(0x0028, 0x1050, Vr::DS, centre);
        if (width) ds.text(0x0028, 0x1051, Vr::DS, width);
        if (function) ds.text(0x0028, 0x1056, Vr::CS, function);
        return ds;
    };
    using W = std::optional<Window>;
    using decode::VoiFunction;
    struct Case {
        MemoryDataSet ds;
        W window;
        VoiFunction function;
    } cases[] = {
        {window("40\\400", "400\\2000", nullptr), W{{40, 400}}, VoiFunction::Linear},
        {window("40", "0", nullptr), std::nullopt, VoiFunction::Linear},
        {window("40", "-5", "SIGMOID"), std::nullopt, VoiFunction::Linear},
        {window(nullptr, "400", nullptr), std::nullopt, VoiFunction::Linear},
        {window("40", nullptr, nullptr), std::nullopt, VoiFunction::Linear},
        {window("40", "400", " sigmoid "), W{{40, 400}}, VoiFunction::Sigmoid},
        {window("40", "400", "LINEAR_EXACT"), W{{40, 400}}, VoiFunction::LinearExact},
        {window("40", "400", "GAMMA"), W{{40, 400}}, VoiFunction::Linear},
        {window("-1.5e2", "1e3", nullptr), W{{-150, 1000}}, VoiFunction::Linear},
    };
    // Multi-valued centre and width take their first values. A width of 0 or less, or a missing
    // centre or width, gives no window. The VOI function is matched ignoring case and outer
    // spaces, and an unknown name such as GAMMA reads as linear. SIGMOID also falls back to linear
    // when the window is refused. "-1.5e2" reads as -150.
    for (const auto& c : cases) {
        const auto result = decode_ds(c.ds);
        const auto& f = frame_of(result);
        EXPECT_EQ(f.window, c.window);
        EXPECT_EQ(f.voi_function, c.function);
    }
}

TEST(decode, functional_groups_decide_window_explanation_spacing_and_rescale_per_frame) {
    auto voi_item = [](const char* centre, const char* width, const char* explanation) {
        MemoryDataSet v;
        if (centre) v.text(0x0028, 0x1050, Vr::DS, centre);
        if (width) v.text(0x0028, 0x1051, Vr::DS, width);
        if (explanation) v.text(0x0028, 0x1055, Vr::LO, explanation);
        return MemoryDataSet().sequence(0x0028, 0x9132, {v});
    };
    // Per-frame items for six frames; the items left empty fall through to the shared one.
    std::vector<MemoryDataSet> per_frame(6);
    per_frame[1] = voi_item("10", nullptr, "ONLY EXPLANATION");  // no width: passes on
    per_frame[5] = voi_item("500", "50", nullptr);
    per_frame[5]
        .sequence(0x0028, 0x9110, {MemoryDataSet().text(0x0028, 0x0030, Vr::DS, "0.25\\0.5")})
        .sequence(0x0028, 0x9145, {MemoryDataSet().text(0x0028, 0x1052, Vr::DS, "-1000")});
    MemoryDataSet shared = voi_item("40", "400", "SHARED");
    shared.sequence(0x0028, 0x9110, {MemoryDataSet().text(0x0028, 0x0030, Vr::DS, "0.7\\0.7")});

    // Six one-pixel frames holding 0 to 5, with a top-level window of 1/2 that the functional
    // groups override.
    MemoryDataSet ds = grey(1, 1, {0, 1, 2, 3, 4, 5});
    ds.text(0x0028, 0x0008, Vr::IS, "6")
        .text(0x0008, 0x0060, Vr::CS, "CT")
        .text(0x0028, 0x1050, Vr::DS, "1")
        .text(0x0028, 0x1051, Vr::DS, "2")
        .sequence(0x5200, 0x9230, per_frame)
        .sequence(0x5200, 0x9229, {shared});

    struct Case {
        uint32_t frame;
        Window window;
        const char* explanation;
        PixelSpacing spacing;
        float value;
    } cases[] = {
        {0, {40, 400}, "SHARED", {0.7, 0.7}, 0},
        {1, {40, 400}, "ONLY EXPLANATION", {0.7, 0.7}, 1},
        {5, {500, 50}, "SHARED", {0.25, 0.5}, -995},
    };
    // Frame 0 takes the shared window, explanation and spacing over the top-level window. Frame 1
    // keeps its own explanation with the shared window. Frame 5 takes its own window, spacing and
    // intercept (5 - 1000 = -995) but the shared explanation. Rescale type is HU throughout, from
    // the CT modality.
    for (const auto& c : cases) {
        const auto result = decode_ds(ds, c.frame);
        const auto& f = frame_of(result);
        EXPECT_EQ(f.window, c.window) << c.frame;
        EXPECT_EQ(f.explanation, c.explanation) << c.frame;
        EXPECT_EQ(f.spacing, c.spacing) << c.frame;
        EXPECT_FALSE(f.spacing_is_imager);
        EXPECT_EQ(grey_of(result), std::vector<float>{c.value}) << c.frame;
        EXPECT_EQ(f.rescale_type, "HU");
    }
}

TEST(decode, pixel_spacing_falls_back_to_imager_spacing) {
    auto spacing = [](const char* pixel, const char* imager) {
        MemoryDataSet ds = grey(1, 1, {0});
        if (pixel) ds.text(0x0028, 0x0030, Vr::DS, pixel);
        if (imager) ds.text(0x0018, 0x1164, Vr::DS, imager);
        return ds;
    };
    using S = std::optional<PixelSpacing>;
    struct Case {
        MemoryDataSet ds;
        S spacing;
        bool imager;
    } cases[] = {
        {spacing("0.5\\0.6", "0.2\\0.2"), S{{0.5, 0.6}}, false},
        {spacing("0\\0", "0.2\\0.2"), S{{0.2, 0.2}}, true},
        {spacing("0.5", "0.2\\0.3"), S{{0.2, 0.3}}, true},
        {spacing(nullptr, "0.2\\0.3"), S{{0.2, 0.3}}, true},
        {spacing("0.5\\-1", "0.2"), std::nullopt, true},
        {spacing(nullptr, "0\\0.3"), std::nullopt, true},
        {spacing(nullptr, nullptr), std::nullopt, true},
        // A functional group pair decides even when it is not positive.
        {MemoryDataSet(spacing("0.5\\0.5", nullptr))
             .sequence(0x5200, 0x9229,
                       {MemoryDataSet().sequence(0x0028, 0x9110,
                                                 {MemoryDataSet().text(0x0028, 0x0030, Vr::DS, "0\\0")})}),
         std::nullopt, true},
    };
    // Pixel Spacing is used only as two positive values. Otherwise Imager Pixel Spacing is tried
    // under the same rule and spacing_is_imager is set, even when that fails too and no spacing is
    // left. A functional-group pair is final: "0\0" there leaves no spacing, although the top
    // level holds 0.5\0.5.
    for (const auto& c : cases) {
        const auto result = decode_ds(c.ds);
        const auto& f = frame_of(result);
        EXPECT_EQ(f.spacing, c.spacing);
        EXPECT_EQ(f.spacing_is_imager, c.imager);
    }
}

TEST(decode, rescale_type_lossy_monochrome1_and_lookup_table_warnings) {
    constexpr const char* kVoi = "VOI LUT Sequence present but not applied (planned for Phase 2)";
    constexpr const char* kModality = "Modality LUT Sequence present but not applied (planned for Phase 2)";
    auto ct = [](MemoryDataSet ds) { return ds.text(0x0008, 0x0060, Vr::CS, "CT"); };
    struct Case {
        const char* what;
        MemoryDataSet ds;
        std::string_view uid;
        std::optional<std::string> rescale_type;
        bool lossy;
        bool monochrome1;
        std::vector<std::string> warnings;
    } cases[] = {
        {"CT without Rescale Type", ct(grey(1, 1, {0})), kExplicitLE, "HU", false, false, {}},
        {"Rescale Type wins", ct(grey(1, 1, {0})).text(0x0028, 0x1054, Vr::LO, "US"), kExplicitLE, "US", false,
         false, {}},
        {"MR has none", grey(1, 1, {0}).text(0x0008, 0x0060, Vr::CS, "MR"), kExplicitLE, std::nullopt, false, false,
         {}},
        {"RGB CT has none", ct(colour(1, 1, "RGB", {1, 2, 3})), kExplicitLE, std::nullopt, false, false, {}},
        {"JPEG Baseline is lossy despite 00", grey(1, 1, {0}).text(0x0028, 0x2110, Vr::CS, "00"),
         "1.2.840.10008.1.2.4.50", std::nullopt, true, false, {}},
        {"uncompressed with 01 is lossy", grey(1, 1, {0}).text(0x0028, 0x2110, Vr::CS, "01"), kExplicitLE,
         std::nullopt, true, false, {}},
        {"JPEG 2000 lossless is not lossy", grey(1, 1, {0}), "1.2.840.10008.1.2.4.90", std::nullopt, false, false,
         {}},
        {"MPEG-4 syntaxes are lossy", grey(1, 1, {0}), "1.2.840.10008.1.2.4.102", std::nullopt, true, false, {}},
        {"HTJ2K lossy", grey(1, 1, {0}), "1.2.840.10008.1.2.4.203", std::nullopt, true, false, {}},
        {"MONOCHROME1", grey(1, 1, {0}).text(0x0028, 0x0004, Vr::CS, "MONOCHROME1"), kExplicitLE, std::nullopt,
         false, true, {}},
        {"grey with both tables warns in order",
         grey(1, 1, {0}).sequence(0x0028, 0x3000, {}).sequence(0x0028, 0x3010, {MemoryDataSet()}), kExplicitLE,
         std::nullopt, false, false, {kVoi, kModality}},
        {"colour with a VOI LUT has no warning", colour(1, 1, "RGB", {1, 2, 3}).sequence(0x0028, 0x3010, {}),
         kExplicitLE, std::nullopt, false, false, {}},
    };
    // Rescale Type defaults to HU for grey CT only, and an explicit value wins. Lossy follows the
    // syntax (JPEG Baseline even with Lossy Image Compression "00", MPEG-4, lossy HTJ2K) or a
    // stored "01". VOI and Modality LUT sequences warn only on grey frames, VOI first whatever the
    // order of insertion; the empty Modality LUT sequence still warns.
    for (const auto& c : cases) {
        const auto result = decode_ds(c.ds, 0, c.uid);
        const auto& f = frame_of(result);
        EXPECT_EQ(f.rescale_type, c.rescale_type) << c.what;
        EXPECT_EQ(f.lossy, c.lossy) << c.what;
        EXPECT_EQ(f.monochrome1, c.monochrome1) << c.what;
        EXPECT_EQ(f.warnings, c.warnings) << c.what;
    }
}

// --- Concurrency ---------------------------------------------------------------------

TEST(decode, concurrent_decoding_of_frames_of_one_object) {
    // Frames large enough that every decode also splits its loops over the shared pool.
    constexpr uint16_t kSide = 256;
    constexpr uint32_t kFrames = 8;
    // Pixel i holds i × 7919 cut to 16 bits, so neighbouring samples differ.
    std::vector<uint16_t> pixels(size_t{kSide} * kSide * kFrames);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint16_t(i * 7919);
    std::vector<MemoryDataSet> per_frame(kFrames);
    // Each frame gets its own intercept, -100 × f, so a frame decoded with another frame's
    // metadata shows up as a mismatch.
    for (uint32_t f = 0; f < kFrames; ++f)
        per_frame[f].sequence(0x0028, 0x9145,
                              {MemoryDataSet().text(0x0028, 0x1052, Vr::DS, std::to_string(-100.0 * f))});
    MemoryDataSet ds = grey(kSide, kSide, pixels);
    ds.text(0x0028, 0x0008, Vr::IS, std::to_string(kFrames)).us(0x0028, 0x0103, {1}).sequence(0x5200, 0x9230,
                                                                                                  per_frame);
    const dicom::FilePtr file = ds.file();

    std::vector<std::vector<float>> expected;
    // Reference results are decoded one at a time, before any thread starts.
    for (uint32_t f = 0; f < kFrames; ++f) expected.push_back(grey_of(decode::decode_frame(file, f)));

    std::vector<int> mismatches(4, 0);
    // Four threads each decode all eight frames three times. Thread t starts at frame 3t mod 8 so
    // the threads work on different frames at once. Each counts its mismatches in its own slot, so
    // no counter is shared.
    worker::side_by_side("decode", 4, [&](size_t t) {
        for (int round = 0; round < 3; ++round) {
            for (uint32_t k = 0; k < kFrames; ++k) {
                const uint32_t f = (k + uint32_t(t) * 3) % kFrames;
                const auto result = decode::decode_frame(file, f);
                const auto* frame = std::get_if<decode::DecodedFramePtr>(&result);
                // A failed decode, a colour frame or any differing sample counts as a mismatch.
                if (!frame || !(*frame)->grey() || (*frame)->grey()->samples != expected[f]) ++mismatches[t];
            }
        }
    });
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// --- Real files ----------------------------------------------------------------------

// Stored samples by hand from a raw dump: masked, sign-extended and rescaled.
struct GreyReference {
    const char* path;
    uint32_t frame;
    decode::SampleFormat format;
    double slope, intercept;
};

// Rebuilds samples from raw bytes. 1-bit samples are read by bit index, least significant bit
// first. Wider ones are assembled from little-endian bytes, shifted down by High Bit + 1 - Bits
// Stored, masked to Bits Stored, sign-extended from the top stored bit, then rescaled. E.g. {16,
// 12, 11, true} with raw 0x0FFF: no shift, mask 0xFFF, bit 11 set, so 4095 - 4096 = -1.
std::vector<float> expected_grey(const std::vector<uint8_t>& raw, size_t n, uint32_t frame, const GreyReference& r) {
    std::vector<float> out(n);
    if (r.format.bits_allocated == 1) {
        for (size_t i = 0; i < n; ++i) {
            const size_t bit = size_t{frame} * n + i;
            out[i] = float((raw[bit / 8] >> (bit % 8)) & 1);
        }
        return out;
    }
    const size_t width = r.format.bits_allocated / 8;
    for (size_t i = 0; i < n; ++i) {
        uint64_t v = 0;
        for (size_t b = 0; b < width; ++b) v |= uint64_t(raw[(frame * n + i) * width + b]) << (8 * b);
        v >>= r.format.high_bit + 1 - r.format.bits_stored;
        v &= (uint64_t{1} << r.format.bits_stored) - 1;
        int64_t s = int64_t(v);
        if (r.format.is_signed && (v >> (r.format.bits_stored - 1)) & 1) s -= int64_t{1} << r.format.bits_stored;
        out[i] = float(double(s) * r.slope + r.intercept);
    }
    return out;
}

TEST(decode, probe_matches_a_raw_dump_of_real_grey_files) {
    REQUIRE_TESTDATA(data);
    // Each entry gives path, frame, stored format, slope and intercept; the CR's 0.684 and 200 are
    // applied as in expected_grey.
    const GreyReference cases[] = {
        {"codecs/uncompressed/CT_small.dcm", 0, {16, 16, 15, true}, 1, -1024},
        {"codecs/uncompressed/MR_small.dcm", 0, {16, 16, 15, true}, 1, 0},
        {"codecs/uncompressed/MR_small_bigendian.dcm", 0, {16, 16, 15, true}, 1, 0},
        {"codecs/uncompressed/MR_small_implicit.dcm", 0, {16, 16, 15, true}, 1, 0},
        {"codecs/uncompressed/MR_small_padded.dcm", 0, {16, 16, 15, true}, 1, 0},
        {"codecs/wg04_ct1/CT1_UNC", 0, {16, 16, 15, true}, 1, -1024},
        {"grayscale/bitdepth/rtdose.dcm", 14, {32, 32, 31, false}, 1, 0},
        {"grayscale/bitdepth/liver_nonbyte_aligned.dcm", 1, {1, 1, 0, false}, 1, 0},
        {"grayscale/lut/mlut_18.dcm", 0, {16, 12, 11, true}, 1, 0},
        {"grayscale/lut/KarstenHilbertRF.dcm", 0, {8, 8, 7, false}, 1, 0},
        {"grayscale/overlay/examples_overlay.dcm", 0, {16, 12, 11, false}, 1, 0},
        {"series/ct_enhanced/eCT_Supplemental.dcm", 1, {16, 16, 15, false}, 1, -1024},
        {"series/dicomdir_pcir/77654033/CR1/6154", 0, {16, 12, 11, false}, 0.684, 200},
    };
    fixture::TempDir tmp;
    for (const auto& c : cases) {
        const fs::path file = data / c.path;
        const fs::path dump = tmp / "dump";
        fs::create_directories(dump);
        // dcmdump +L +W writes long values, Pixel Data among them, to files in the dump directory
        // and names those files in its listing.
        const Command dumped = run("dcmdump +L +W " + quote(dump) + " " + quote(file) + " 2>&1");
        ASSERT_EQ(dumped.status, 0) << dumped.out;
        // The top-level Pixel Data line names the raw file: "(7fe0,0010) OW =DIR/NAME.raw  # ...".
        fs::path raw_path;
        // Keeps the last line that starts with "(7fe0,0010)" and takes the text from its '=' to
        // the next space as the raw file's path.
        for (size_t at = 0; (at = dumped.out.find("\n(7fe0,0010)", at)) != std::string::npos; ++at) {
            const size_t begin = dumped.out.find('=', at) + 1;
            raw_path = dumped.out.substr(begin, dumped.out.find(' ', begin) - begin);
        }
        ASSERT_FALSE(raw_path.empty()) << c.path;
        const auto raw = read_file(raw_path);
        // The dump directory is removed and recreated per case, so each listing names only its own
        // file.
        fs::remove_all(dump);

        const fs::path out = tmp / "out.raw";
        // The probe writes the decoded frame's samples as 4-byte floats to the output file and
        // prints a status line.
        const Command probed = run(std::string(BREVALT_PROBE) + " decode " + quote(file) + " " + std::to_string(c.frame) +
                               " " + quote(out));
        ASSERT_EQ(probed.status, 0) << c.path << ": " << probed.out;
        EXPECT_TRUE(probed.out.starts_with("ok ")) << probed.out;
        const auto bytes = read_file(out);
        std::vector<float> decoded(bytes.size() / 4);
        std::memcpy(decoded.data(), bytes.data(), decoded.size() * 4);
        // The raw dump must cover frames 0 through c.frame at Bits Allocated bits per sample
        // before it is indexed.
        const size_t stored_bits = size_t{c.frame + 1} * decoded.size() * c.format.bits_allocated;
        ASSERT_GE(raw.size() * 8, stored_bits) << c.path;
        const auto expected = expected_grey(raw, decoded.size(), c.frame, c);
        // Decoded floats must equal the hand-built ones exactly, rescaled values included.
        EXPECT_EQ(decoded, expected) << c.path;
    }
}

// A binary PPM read into its pixel bytes.
std::vector<uint8_t> ppm_pixels(const fs::path& path) {
    const auto d = read_file(path);
    size_t pos = 0;
    // Skips four whitespace-separated header fields (magic, width, height, maximum value); pos + 1
    // then steps over the single whitespace byte before the pixel data.
    for (int fields = 0; fields < 4; ++fields) {
        while (pos < d.size() && std::isspace(d[pos])) ++pos;
        while (pos < d.size() && !std::isspace(d[pos])) ++pos;
    }
    return std::vector<uint8_t>(d.begin() + static_cast<ptrdiff_t>(pos + 1), d.end());
}

TEST(decode, probe_matches_an_independent_rendering_of_real_colour_files) {
    REQUIRE_TESTDATA(data);
    struct Case {
        const char* path;
        int tolerance;  // the YBR conversion of the other renderer rounds differently
    } cases[] = {
        {"colour/rgb/SC_rgb.dcm", 0},
        {"colour/rgb/color-pl.dcm", 0},
        {"colour/rgb/color-px.dcm", 0},
        {"colour/rgb/SC_rgb_small_odd.dcm", 0},
        {"colour/rgb/US-RGB-8-esopecho", 0},
        {"codecs/uncompressed/ExplVR_BigEnd.dcm", 0},
        {"colour/palette/examples_palette.dcm", 0},
        {"colour/palette/OT-PAL-8-face.dcm", 0},
        {"colour/ybr/SC_ybr_full_uncompressed.dcm", 2},
        {"colour/ybr/SC_ybr_full_422_uncompressed.dcm", 2},
        {"colour/ybr/YBR_422.dcm", 2},
    };
    fixture::TempDir tmp;
    for (const auto& c : cases) {
        const fs::path file = data / c.path;
        // dcm2pnm renders the file to a PPM whose pixel bytes serve as reference.
        const Command rendered = run("dcm2pnm " + quote(file) + " " + quote(tmp / "ref.ppm") + " 2>&1");
        ASSERT_EQ(rendered.status, 0) << rendered.out;
        const auto expected = ppm_pixels(tmp / "ref.ppm");
        const Command probed = run(std::string(BREVALT_PROBE) + " decode " + quote(file) + " 0 " + quote(tmp / "out"));
        ASSERT_EQ(probed.status, 0) << c.path << ": " << probed.out;
        const auto decoded = read_file(tmp / "out");
        ASSERT_EQ(decoded.size(), expected.size()) << c.path;
        int worst = 0;
        // Largest absolute byte difference; the YBR files allow 2 for rounding.
        for (size_t i = 0; i < decoded.size(); ++i) worst = std::max(worst, std::abs(decoded[i] - expected[i]));
        EXPECT_LE(worst, c.tolerance) << c.path;
    }
}

// Writes the bytes to scratch and returns the first 32 characters of md5sum's output, the hex
// digest.
std::string md5_of(const std::vector<uint8_t>& bytes, const fs::path& scratch) {
    fixture::write_bytes(scratch, bytes);
    const Command r = run("md5sum " + quote(scratch));
    return r.out.substr(0, 32);
}

TEST(decode, native_frames_match_the_truth_tables) {
    REQUIRE_TESTDATA(data);
    const decode::SampleFormat s16{16, 16, 15, true}, u16{16, 16, 15, false}, u8{8, 8, 7, false};
    struct Case {
        const char* path;
        uint32_t frames;
        size_t pixels;
        uint16_t samples_per_pixel;
        decode::SampleFormat format;
        const char* md5;  // of the stored samples of all frames
    } cases[] = {
        {"codecs/wg04_ct1/CT1_UNC", 1, 512 * 512, 1, s16, "f3a3d0e739e5f4fbeddd1452b81f4d89"},
        {"codecs/uncompressed/MR_small.dcm", 1, 64 * 64, 1, s16, "dc9943d2b303bf18ab512dfdd6df0559"},
        {"codecs/uncompressed/MR_small_implicit.dcm", 1, 64 * 64, 1, s16, "dc9943d2b303bf18ab512dfdd6df0559"},
        {"codecs/uncompressed/MR_small_bigendian.dcm", 1, 64 * 64, 1, s16, "dc9943d2b303bf18ab512dfdd6df0559"},
        {"colour/rgb/SC_rgb.dcm", 1, 100 * 100, 3, u8, "6e292886c67969271076242ebef13e22"},
        {"colour/rgb/SC_rgb_16bit_2frame.dcm", 2, 100 * 100, 3, u16, "537870998b5437ac4ea0e560a289d041"},
        {"colour/rgb/SC_rgb_expb_16bit_2frame.dcm", 2, 100 * 100, 3, u16, "537870998b5437ac4ea0e560a289d041"},
    };
    fixture::TempDir tmp;
    for (const auto& c : cases) {
        auto opened = dicom::open_file(data / c.path, dicom::ReadMode::Whole);
        ASSERT_TRUE(opened.file) << opened.error;
        const dicom::Element* pixel_data = decode::find_pixel_data(*opened.file->dataset);
        ASSERT_TRUE(pixel_data) << c.path;
        const auto value =
            decode::native_pixel_bytes(*pixel_data, opened.file->transfer_syntax, c.format.bits_allocated);
        std::vector<uint8_t> all;
        // Frames are cut with extract_native_frame and joined in order. The three MR encodings
        // share one digest, and so do the two 16-bit RGB files, so the extracted bytes must not
        // depend on VR form or byte order.
        for (uint32_t f = 0; f < c.frames; ++f) {
            decode::NativeLayout l;
            l.frame = f, l.pixel_count = c.pixels, l.samples_per_pixel = c.samples_per_pixel, l.format = c.format;
            l.photometric = c.samples_per_pixel == 1 ? "MONOCHROME2" : "RGB";
            auto frame = decode::extract_native_frame(value, l);
            ASSERT_TRUE(std::holds_alternative<decode::FrameBytes>(frame)) << c.path;
            const auto bytes = std::get<decode::FrameBytes>(frame).bytes();
            all.insert(all.end(), bytes.begin(), bytes.end());
        }
        EXPECT_EQ(md5_of(all, tmp / "frames"), c.md5) << c.path;
    }
}

TEST(decode, real_files_carry_their_display_metadata) {
    REQUIRE_TESTDATA(data);
    auto decoded = [&](const char* path, uint32_t frame) {
        auto opened = dicom::open_file(data / path, dicom::ReadMode::Whole);
        if (!opened.file) throw std::runtime_error(opened.error);
        return decode::decode_frame(opened.file, frame);
    };
    const auto ct = decoded("series/ct_enhanced/eCT_Supplemental.dcm", 1);
    EXPECT_EQ(frame_of(ct).window, (Window{49, 102}));
    EXPECT_EQ(frame_of(ct).spacing, (PixelSpacing{0.388672, 0.388672}));
    EXPECT_EQ(frame_of(ct).rescale_type, "HU");

    // The CR is MONOCHROME1, and its spacing comes from Imager Pixel Spacing, as spacing_is_imager
    // shows.
    const auto cr = decoded("series/dicomdir_pcir/77654033/CR1/6154", 0);
    EXPECT_TRUE(frame_of(cr).monochrome1);
    EXPECT_EQ(frame_of(cr).window, (Window{1600, 2800}));
    EXPECT_EQ(frame_of(cr).rescale_type, "OD");
    EXPECT_EQ(frame_of(cr).spacing, (PixelSpacing{0.1, 0.1}));
    EXPECT_TRUE(frame_of(cr).spacing_is_imager);

    EXPECT_EQ(error_of(decoded("grayscale/bitdepth/parametric_map_float.dcm", 0)),
              "Not supported: Float/Double Float Pixel Data (parametric maps)");
    EXPECT_EQ(frame_of(decoded("grayscale/lut/vlut_04.dcm", 0)).warnings,
              std::vector<std::string>{"VOI LUT Sequence present but not applied (planned for Phase 2)"});

    // A segmented 65536-entry palette: the first segments are a discrete run (0, 0x7070)
    // and a linear run of 5 up to 0xC0C0.
    auto opened = dicom::open_file(data / "colour/palette/gdcm-US-ALOKA-16.dcm", dicom::ReadMode::Whole);
    ASSERT_TRUE(opened.file);
    // The descriptor gives 65536 entries. Red entries 0..6 follow the discrete and linear
    // segments: 0x00 and 0x70, then steps of 0x10 up to 0xC0, so the 16-bit 0x7070 appears as
    // 0x70.
    auto lut = std::get<palette::PaletteLut>(palette::build_palette_lut(*opened.file->dataset));
    ASSERT_EQ(lut.entries.size(), 65536u);
    const uint8_t red[] = {0x00, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0};
    for (size_t i = 0; i < std::size(red); ++i) EXPECT_EQ(lut.entries[i][0], red[i]) << i;
    EXPECT_EQ(lut.entries[32][2], 0);
    EXPECT_EQ(lut.entries[33][2], 0xC8);
    // The palette frame decodes to 640 × 480 × 3 bytes of RGB.
    EXPECT_EQ(rgb_of(decode::decode_frame(opened.file, 0)).size(), 640u * 480u * 3u);
}

// The probe exits with status 1 and one "error: " line on failure, and with status 0 and an "ok"
// summary line on success.
TEST(decode, probe_reports_a_failure_with_status_1) {
    REQUIRE_TESTDATA(data);
    const Command r = run(std::string(BREVALT_PROBE) + " decode " +
                      quote(data / "grayscale/bitdepth/parametric_map_float.dcm") + " 0");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "error: Not supported: Float/Double Float Pixel Data (parametric maps)\n");
    const Command ok = run(std::string(BREVALT_PROBE) + " decode " + quote(data / "codecs/uncompressed/CT_small.dcm") +
                       " 0");
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out,
              "ok 128×128 grey \"Explicit VR Little Endian\" window=none voi=linear spacing=0.661468/0.661468 "
              "rescale=HU lossy=0 monochrome1=0 range=-896/1167 warnings=[]\n");
}

}  // namespace
