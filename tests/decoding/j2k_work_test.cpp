// JPEG 2000 work held to what the codestream's bytes can describe: the reproductions of
// streams whose headers asked the decoder for gigabytes and seconds, the counts behind
// the refusals, the cap on one frame's memory, and a decode that runs out of memory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "decoding/codecs/j2k.hpp"
#include "decoding/decode.hpp"
#include "decoding/loader.hpp"
#include "support/crafted_streams.hpp"
#include "support/dicom_bytes.hpp"
#include "support/fixtures.hpp"
#include "support/j2k_support.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr const char* kJ2kLossless = "1.2.840.10008.1.2.4.90";

long peak_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The error text of a file's first frame, the decode's peak memory held to 64 MiB more.
std::string refusal_of(const std::filesystem::path& file) {
    const auto opened = loader::open_dicom_file(file);
    if (!std::holds_alternative<dicom::FilePtr>(opened)) return "(not opened)";
    const long before = peak_kib();
    const auto result = decode::decode_frame(std::get<dicom::FilePtr>(opened), 0);
    EXPECT_LT(peak_kib() - before, 64 * 1024) << "KiB more at the peak";
    const auto* error = std::get_if<std::shared_ptr<const decode::DecodeError>>(&result);
    return error ? decode::format_decode_error(**error) : "(decoded)";
}

Bytes even(Bytes b) {
    if (b.size() % 2) b.push_back(0);  // as the writer pads the fragment
    return b;
}

// A 48 × 48 grey or colour codestream of 4 × 4 code-blocks, its size fields patched to
// 10000 × 10000: the library set up 6.25 million code-blocks per component (2.4 GB and
// 1.9 s for grey, 7.3 GB and 15.5 s for colour) before it failed. 782 tiles of 16 × 16 whose
// layer count is patched to 65,535: 102 million packets from 21 KB, 6.8 s. The small stream
// with 65,535 tiles of one pixel: 640 MB and 11 s in the library's main header read.
TEST(decode_j2k_work, codestreams_asking_more_than_their_bytes_hold_are_refused_before_the_library_allocates) {
    struct Case {
        const char* name;
        Bytes stream;
        uint16_t rows, columns, samples;
        const char* refusal;  // after "codestream of {bytes} bytes cannot hold "
    };
    const auto patched = [](j2k::EncodeOptions o, uint32_t width, uint32_t height, uint32_t tile) {
        Bytes s = j2k::encode(o);
        j2k::set_size(s, width, height, tile, tile);
        return even(std::move(s));
    };
    Bytes layered = j2k::encode({.width = 544, .height = 368, .resolutions = 2, .tile = 16});
    j2k::set_layers(layered, 65535);
    const Case cases[] = {
        {"grey", patched({.width = 48, .height = 48, .block = 4}, 10000, 10000, 10000), 10000, 10000, 1,
         "6250000 code-blocks"},
        {"colour", patched({.width = 48, .height = 48, .components = 3, .block = 4}, 10000, 10000, 10000), 10000,
         10000, 3, "18750000 code-blocks"},
        {"layers", even(layered), 368, 544, 1, "102496740 packets"},
        {"tiles", patched({.width = 48, .height = 48, .block = 4}, 255, 257, 1), 257, 255, 1, "65535 tiles"},
    };
    fixture::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::DicomBuilder b;
        b.grey_image(c.rows, c.columns).set_u16(0x0028, 0x0002, {c.samples});
        b.set(0x0028, 0x0004, c.samples == 3 ? "RGB" : "MONOCHROME2");
        b.encapsulated_pixels(kJ2kLossless, {}, {c.stream}).write(dir / "frame.dcm", kJ2kLossless);
        const std::string failure =
            fmt::format("Invalid image data: JPEG 2000 Image Compression (Lossless Only): codestream of {} bytes "
                        "cannot hold {}",
                        c.stream.size(), c.refusal);

        EXPECT_EQ(refusal_of(dir / "frame.dcm"), failure);
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory needs more address space
        if (!fixture::have_program("prlimit")) continue;
        // A child with 1 GB of address space gives the same text.
        EXPECT_EQ(fixture::program_output({"prlimit", "--as=1000000000", BREVALT_PROBE, "decode",
                                           (dir / "frame.dcm").string(), "0"}),
                  "error: " + failure + "\n");
#endif
    }
}

// 800 bytes that declare 10954 × 10954 in one tile, no wavelet levels and empty 64 × 64
// code-blocks passed every count (88,752 code-blocks in colour, within the 131,072 free
// ones then) and cost 19.6 s and 1.8 GB to decode in colour, 5.5 s and 0.6 GB in grey, as
// much as HTJ2K: the samples and the code-blocks a stream may declare grow with its length.
TEST(decode_j2k_work, a_tiny_codestream_of_a_huge_empty_image_is_refused_before_the_library_allocates) {
    struct Case {
        const char* name;
        uint16_t components;
        bool high_throughput;
        const char* uid;
        const char* refusal;
    } cases[] = {
        {"colour", 3, false, kJ2kLossless,
         "Invalid image data: JPEG 2000 Image Compression (Lossless Only): codestream of 800 bytes cannot hold "
         "88752 code-blocks"},
        {"grey", 1, false, kJ2kLossless,
         "Invalid image data: JPEG 2000 Image Compression (Lossless Only): codestream of 800 bytes cannot hold "
         "119990116 samples"},
        {"high-throughput colour", 3, true, "1.2.840.10008.1.2.4.201",
         "Invalid image data: High-Throughput JPEG 2000 Image Compression (Lossless Only): codestream of 800 bytes "
         "cannot hold 88752 code-blocks"},
    };
    fixture::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stream = crafted::j2k_of_empty_blocks({10954, c.components, c.high_throughput});
        ASSERT_EQ(stream.size(), 800u);
        fixture::write_bytes(dir / "frame.dcm", fixture::one_frame_file(c.uid, 10954, c.components,
                                                                         c.components == 3 ? "RGB" : "MONOCHROME2", stream));
        EXPECT_EQ(refusal_of(dir / "frame.dcm"), c.refusal);
    }
}

// The corpus's mammogram decodes on its own; with 100 MB of address space the library cannot
// allocate its tile, and the frame said "corrupt data" or "exceeds system limits" as if the
// file were at fault.
TEST(decode_j2k_work, a_frame_without_the_memory_to_decode_says_so) {
    REQUIRE_TESTDATA(corpus);
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space";
#endif
    if (!fixture::have_program("prlimit")) GTEST_SKIP() << "prlimit not installed";
    const std::string file = (corpus / "studies/mg/MG1_J2KI").string();
    EXPECT_EQ(fixture::program_output({"prlimit", "--as=100000000", BREVALT_PROBE, "decode", file, "0"}),
              "error: Not enough memory: JPEG 2000 Image Compression decoder\n");
    EXPECT_TRUE(fixture::program_output({BREVALT_PROBE, "decode", file, "0"}).starts_with("ok 3064×4664 grey"));
}

// A header and the coding of its components, for the counts.
codecs::J2kHeader header(uint32_t width, uint32_t height, uint16_t components, uint32_t tile, size_t bytes) {
    codecs::J2kHeader h;
    h.width = h.x1 = width;
    h.height = h.y1 = height;
    h.components = components;
    h.tile_width = h.tile_height = tile;
    h.codestream_bytes = bytes;
    return h;
}
codecs::J2kCoding coding(uint16_t components, uint8_t levels, uint8_t block, uint16_t layers = 1) {
    codecs::J2kCoding c;
    c.layers = layers;
    codecs::J2kCodingStyle s;
    s.levels = levels;
    s.block_width = s.block_height = block;
    c.components.assign(components, {s});
    return c;
}

TEST(decode_j2k_work, counts_follow_the_grid_of_tiles_precincts_and_code_blocks) {
    struct Case {
        const char* name;
        codecs::J2kHeader header;
        codecs::J2kCoding coding;
        uint64_t tiles, packets, code_blocks;
    };
    codecs::J2kCoding small_precincts = coding(1, 1, 6);
    small_precincts.components[0][0].precinct_width[1] = small_precincts.components[0][0].precinct_height[1] = 5;
    const Case cases[] = {
        // 512 × 512, 5 levels, 64 × 64: 6 packets; code-blocks 1 + 3 × (1 + 1 + 1 + 4 + 16).
        {"one tile", header(512, 512, 1, 512, 100'000), coding(1, 5, 6), 1, 6, 70},
        {"three components, 4 layers", header(512, 512, 3, 512, 100'000), coding(3, 5, 6, 4), 1, 72, 210},
        // 100 × 60 in tiles of 32: 4 × 2 tiles; one level, 32 × 32 blocks, code-blocks
        // follow each tile's own edges.
        {"tiles", header(100, 60, 1, 32, 100'000), coding(1, 1, 5), 8, 16, 32},
        // 32 × 32 precincts at the full resolution take the code-blocks down to 16 × 16 in
        // each of its bands; the 128 × 128 LL band keeps 64 × 64.
        {"precincts", header(256, 256, 1, 256, 100'000), small_precincts, 1, 1 + 64, 4 + 3 * 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const codecs::J2kWork work = codecs::estimate_j2k_work(c.header, c.coding, {}, {}, 1);
        EXPECT_EQ(work.tiles, c.tiles);
        EXPECT_EQ(work.packets, c.packets);
        EXPECT_EQ(work.code_blocks, c.code_blocks);
        EXPECT_FALSE(codecs::refuse_j2k_work(work, c.header.codestream_bytes));
    }
}

// COD gives every component its style, COC one component another; both count for that
// component. Behind a marker the library does not know, it searches on, and so do we.
TEST(decode_j2k_work, main_header_coding_is_read_as_the_library_may_read_it) {
    const Bytes siz = {0xFF, 0x4F, 0xFF, 0x51, 0, 44, 0, 0, 0, 0, 0, 64, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0, 0,
                       0, 0, 0, 64, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 7, 1, 1, 7, 1, 1};
    const Bytes rest = {0xFF, 0x52, 0, 12, 0, 0, 0, 3, 0, 5, 4, 4, 0, 1,  // COD: 3 layers, 5 levels, 64 × 64
                        0xFF, 0x53, 0, 9, 1, 0, 2, 3, 3, 0, 1,           // COC, component 1: 2 levels, 32 × 32
                        0xFF, 0x90, 0, 10, 0, 0, 0, 0, 0, 0, 0, 1};
    Bytes followed = siz, unknown = siz;
    followed.insert(followed.end(), rest.begin(), rest.end());
    unknown.insert(unknown.end(), {0xFF, 0x30});
    unknown.insert(unknown.end(), rest.begin(), rest.end());
    codecs::J2kCodingStyle cod, coc;
    cod.levels = 5;
    coc.levels = 2;
    coc.block_width = coc.block_height = 5;
    for (const Bytes& stream : {followed, unknown}) {
        const codecs::J2kCoding coding = codecs::read_main_coding(stream, 2);
        EXPECT_EQ(coding.layers, 3);
        ASSERT_EQ(coding.components.size(), 2u);
        EXPECT_EQ(coding.components[0], std::vector{cod});
        EXPECT_EQ(coding.components[1], (std::vector{cod, coc}));
    }
}

// A tile-part's own COD raises its tile's layers and shrinks its code-blocks: the main
// header alone would say 2 packets and 2 code-blocks.
TEST(decode_j2k_work, tile_part_coding_segments_count_for_their_tile) {
    const Bytes tile_part = {0xFF, 0x90, 0, 10, 0, 1, 0, 0, 0, 40, 0, 1,              // SOT, tile 1
                             0xFF, 0x52, 0, 12, 0, 0, 0xFF, 0xFF, 0, 0, 2, 2, 0, 1,  // COD: 65,535 layers, 4 × 4
                             0xFF, 0x93};
    const auto tiles = codecs::read_tile_codings(tile_part, 1);
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles.at(1).layers, 65535);
    ASSERT_EQ(tiles.at(1).styles.size(), 1u);
    EXPECT_EQ(tiles.at(1).styles[0].levels, 0);
    EXPECT_EQ(tiles.at(1).styles[0].block_width, 4);

    const codecs::J2kHeader h = header(64, 32, 1, 32, 100'000);
    const codecs::J2kCoding main = coding(1, 0, 6);
    const codecs::J2kWork work = codecs::estimate_j2k_work(h, main, tiles, {}, 1);
    EXPECT_EQ(work.packets, 1 + 65535u);
    EXPECT_EQ(work.code_blocks, 1 + 2u * 2u);
    const auto refusal = codecs::refuse_j2k_work(work, 1000);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->text, "codestream of 1000 bytes cannot hold 65536 packets");
}

TEST(decode_j2k_work, each_count_is_held_against_the_streams_length) {
    constexpr uint64_t kCap = uint64_t{3} << 30;
    struct Case {
        const char* name;
        codecs::J2kWork work;  // tiles, packets, code-blocks, memory, samples
        size_t bytes;
        const char* refusal;  // nullptr: decoded
    } cases[] = {
        {"1024 tiles of 14 bytes", {1024, 1024, 0, 0}, 14'336, nullptr},
        {"a byte short", {1024, 1024, 0, 0}, 14'335, "codestream of 14335 bytes cannot hold 1024 tiles"},
        {"beyond 1024 tiles, 256 bytes each", {2048, 2048, 0, 0}, 524'288, nullptr},
        {"a byte short of that", {2048, 2048, 0, 0}, 524'287, "codestream of 524287 bytes cannot hold 2048 tiles"},
        {"a packet per byte", {1, 1000, 0, 0}, 1000, nullptr},
        {"a packet more", {1, 1001, 0, 0}, 1000, "codestream of 1000 bytes cannot hold 1001 packets"},
        {"the free code-blocks", {1, 1, 65'536, 0}, 1000, nullptr},
        {"one more", {1, 1, 65'537, 0}, 1000, "codestream of 1000 bytes cannot hold 65537 code-blocks"},
        {"a code-block a byte", {1, 1, 100'000, 0}, 100'000, nullptr},
        {"one more of those", {1, 1, 100'001, 0}, 100'000, "codestream of 100000 bytes cannot hold 100001 code-blocks"},
        {"the free samples and 64 a byte", {1, 1, 1, 0, 16'777'216 + 64'000}, 1000, nullptr},
        {"a sample more", {1, 1, 1, 0, 16'777'216 + 64'001}, 1000, "codestream of 1000 bytes cannot hold 16841217 samples"},
        {"the memory cap", {1, 1, 1, kCap}, 1000, nullptr},
        {"a byte beyond it", {1, 1, 1, kCap + 1}, 1000,
         "JPEG 2000 codestream needs 3073 MB to decode, more than the 3072 MB one frame may take"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refusal = codecs::refuse_j2k_work(c.work, c.bytes);
        ASSERT_EQ(refusal.has_value(), c.refusal != nullptr);
        if (!refusal) continue;
        EXPECT_EQ(refusal->text, c.refusal);
        EXPECT_EQ(refusal->too_large, std::string_view(c.refusal).starts_with("JPEG 2000"));
    }
}

// Within what its bytes hold, a frame may still need more memory than one decode may take:
// 10000 × 12000 colour of 32-bit samples in two tiles.
TEST(decode_j2k_work, a_frame_needing_more_than_the_cap_is_not_supported) {
    const codecs::J2kHeader h = header(10000, 12000, 3, 6000, 50'000'000);
    const codecs::J2kCoding c = coding(3, 5, 6);
    const auto within = codecs::refuse_j2k_work(codecs::estimate_j2k_work(h, c, {}, {}, 1), h.codestream_bytes);
    EXPECT_FALSE(within) << within->text;
    const codecs::J2kWork work = codecs::estimate_j2k_work(h, c, {}, {}, 4);
    const auto refusal = codecs::refuse_j2k_work(work, h.codestream_bytes);
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(refusal->too_large);
    EXPECT_EQ(refusal->text, fmt::format("JPEG 2000 codestream needs {} MB to decode, more than the 3072 MB one "
                                         "frame may take",
                                         (work.memory_bytes + 1'048'575) / 1'048'576));
}

}  // namespace
