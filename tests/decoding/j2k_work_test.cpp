// JPEG 2000 work held to what the codestream's bytes can describe: the reproductions of
// streams whose headers asked the decoder for gigabytes and seconds, the counts behind
// the refusals, the cap on one frame's memory, and a decode that runs out of memory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "decoding/codecs/j2k_work.hpp"
#include "decoding/codecs/j2k_packets.hpp"
#include "decoding/decode.hpp"
#include "decoding/encapsulated.hpp"
#include "decoding/loader.hpp"
#include "support/crafted_streams.hpp"
#include "support/dicom_bytes.hpp"
#include "support/fixtures.hpp"
#include "support/j2k_support.hpp"
#include "support/probe_decode.hpp"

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
        const Bytes stream = crafted::j2k_stream({10954, c.components, c.high_throughput});
        ASSERT_EQ(stream.size(), 800u);
        fixture::write_bytes(dir / "frame.dcm", fixture::one_frame_file(c.uid, 10954, c.components,
                                                                         c.components == 3 ? "RGB" : "MONOCHROME2", stream));
        EXPECT_EQ(refusal_of(dir / "frame.dcm"), c.refusal);
    }
}

// Every 64 × 64 code-block claiming 88 coding passes (30 bit-planes: an exponent of 24 and 7
// guard bits) over one byte of data: the block decoder walks each code-block once a pass
// whatever the pass holds. On an 8-bit component, 64 KB took 7.4 s and 1 MB 26 s and 435 MB;
// 16-bit components hold that many bit-planes, and the passes' samples outgrow the bytes;
// the packet headers of a blank frame of that many bit-planes give no passes, and it decodes.
// An HTJ2K stream of 1 MB with an 8-byte cleanup segment in every 32 × 32 code-block walks
// each once, but on one thread: 81 million samples took 2 s and more, and it gets a quarter
// of the samples a byte. Each is refused or decoded by the probe with less than 1 GB at its
// peak.
TEST(decode_j2k_work, code_blocks_claiming_more_passes_than_the_stream_holds_are_refused) {
    struct Case {
        const char* name;
        crafted::J2kShape shape;
        std::string outcome;  // the start of the probe's line
    };
    const auto passes = [](uint32_t side, uint16_t components, size_t bytes, uint8_t precision) {
        crafted::J2kShape s{side, components, false, bytes};
        s.precision = precision, s.exponent = 24, s.guard_bits = 7, s.passes = 88, s.segment = 1, s.fill = 0x55;
        return s;
    };
    crafted::J2kShape cleanup{5200, 3, true, 1 << 20, 0, 32};
    cleanup.passes = 1, cleanup.segment = 8, cleanup.last_bytes[0] = 2;  // a suffix of 2 bytes
    const std::string refused = "error: Invalid image data: JPEG 2000 Image Compression (Lossless Only): ";
    using Headers = crafted::J2kShape::Headers;
    const auto fewer = [&](Headers headers, bool poc) {
        crafted::J2kShape s = passes(5200, 3, 1 << 20, 16);
        s.levels = 1, s.passes = 40, s.headers = headers, s.poc = poc;
        return s;
    };
    const std::string forty =
        refused + "codestream of 1048576 bytes cannot hold 3244800000 coding passes of code-block samples\n";
    const Case cases[] = {
        {"64 KB, 8-bit", passes(2640, 3, 65'536, 8), refused + "band of 30 bit-planes in a component of 8 bits\n"},
        {"64 KB, 16-bit", passes(2640, 3, 65'536, 16),
         refused + "codestream of 65536 bytes cannot hold 1839974400 coding passes of code-block samples\n"},
        {"1 MB", passes(5200, 3, 1 << 20, 16),
         refused + "codestream of 1048576 bytes cannot hold 7138560000 coding passes of code-block samples\n"},
        // 40 passes a block: what the packet headers give, not the 88 the bit-planes bound,
        // whether the headers are in the packets or packed, the packets in the order of
        // progression order changes or not.
        {"1 MB, 40 passes", fewer(Headers::InPackets, false), forty},
        {"1 MB, 40 passes, POC", fewer(Headers::InPackets, true), forty},
        {"1 MB, 40 passes, PPM", fewer(Headers::Ppm, false), forty},
        {"1 MB, 40 passes, PPT and POC", fewer(Headers::Ppt, true), forty},
        {"8 MB, 10944² colour", passes(10944, 3, 8 << 20, 16),
         refused + "codestream of 8388608 bytes cannot hold 31619579904 coding passes of code-block samples\n"},
        {"a few of them", passes(256, 1, 1'000, 16), "ok 256×256 grey"},
        {"a blank frame of as many bit-planes", [&] {
             crafted::J2kShape s = passes(4096, 1, 0, 16);
             s.passes = 0;
             return s;
         }(), "ok 4096×4096 grey"},
        {"1 MB of HT cleanup segments", cleanup,
         "error: Invalid image data: High-Throughput JPEG 2000 Image Compression (Lossless Only): codestream of "
         "1048576 bytes cannot hold 81120000 samples\n"},
        {"a quarter as many", [&] {
             crafted::J2kShape s = cleanup;
             s.side = 2600;
             return s;
         }(), "ok 2600×2600 RGB"},
    };
    fixture::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stream = crafted::j2k_stream(c.shape);
        EXPECT_GE(stream.size(), c.shape.bytes);
        fixture::write_bytes(dir / "frame.dcm",
                             fixture::one_frame_file(c.shape.high_throughput ? "1.2.840.10008.1.2.4.201" : kJ2kLossless,
                                                     uint16_t(c.shape.side), c.shape.components,
                                                     c.shape.components == 3 ? "RGB" : "MONOCHROME2", stream,
                                                     c.shape.precision > 8 ? 16 : 8));
        const fixture::ProbeDecode probe = fixture::probe_decode(dir / "frame.dcm");
        EXPECT_TRUE(probe.line.starts_with(c.outcome)) << probe.line;
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory counts too
        EXPECT_GT(probe.peak_kib, 0);
        EXPECT_LT(probe.peak_kib, 1'000'000) << "KiB at the peak";
#endif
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

// QCD gives every component its bands' bit-planes (guard bits + exponent − 1), QCC one
// component others, and a tile-part header's segments count for every tile: each band takes
// the largest. A derived style gives each resolution one less than the LL band; a band beyond
// those listed takes the segment's largest. RGN shifts a component's bit-planes up.
TEST(decode_j2k_work, quantisation_segments_give_each_band_its_bit_planes) {
    const Bytes main = {0xFF, 0x4F, 0xFF, 0x51, 0, 44, 0, 0, 0, 0, 0, 64, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0, 0,
                        0, 0, 0, 64, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 7, 1, 1, 7, 1, 1,
                        0xFF, 0x5C, 0, 7, 0x40, 8 << 3, 9 << 3, 9 << 3, 10 << 3,      // QCD: 2 guard bits, none
                        0xFF, 0x5D, 0, 8, 1, 0x22, 0x60, 0, 0x58, 0,                   // QCC 1: 1 guard bit, 12, 11
                        0xFF, 0x5E, 0, 5, 0, 0, 5};                                    // RGN 0: shift 5
    const Bytes tile_part = {0xFF, 0x90, 0, 10, 0, 0, 0, 0, 0, 30, 0, 1,
                             0xFF, 0x5C, 0, 5, 0x61, 0x68, 0,  // QCD: 3 guard bits, derived from 13
                             0xFF, 0x93};
    Bytes stream = main;
    stream.insert(stream.end(), tile_part.begin(), tile_part.end());
    const codecs::J2kBitPlanes planes = codecs::read_bit_planes(stream, 2);
    ASSERT_EQ(planes.bands.size(), 2u);
    // The tile-part's 15 for LL and the lowest resolution, one less for each resolution above,
    // outweigh QCD's 9, 10, 10, 11 (and 11 for the bands it leaves out) and QCC's 12, 11.
    const std::vector<int> first = {15, 15, 15, 15, 14, 14, 14, 13};
    const std::vector<int> second = {15, 15, 15, 15, 14, 14, 14, 13};
    for (size_t b = 0; b < first.size(); ++b) {
        EXPECT_EQ(planes.bands[0][b], first[b]) << b;
        EXPECT_EQ(planes.bands[1][b], second[b]) << b;
    }
    EXPECT_EQ(planes.bands[0][96], 11) << "derived down to exponent 0 (2 bit-planes); QCD's largest";
    EXPECT_EQ(planes.bands[1][96], 12) << "QCC's largest";
    EXPECT_EQ(planes.roi_shift, (std::vector<uint8_t>{5, 0}));
    const codecs::J2kBitPlanes main_only = codecs::read_bit_planes(main, 2);
    EXPECT_EQ(main_only.bands[0][0], 9);
    EXPECT_EQ(main_only.bands[0][3], 11);
    EXPECT_EQ(main_only.bands[0][4], 11) << "beyond those listed";
    EXPECT_EQ(main_only.bands[1][0], 12);
    EXPECT_EQ(main_only.bands[1][1], 11);
    EXPECT_EQ(main_only.bands[1][2], 12);
}

// Each band's samples are walked by 3 × bit-planes − 2 passes, 30 bit-planes at most, a
// region-of-interest shift's included, a band no segment names as often as the library may;
// HT code-blocks' work goes with their samples. Bands beyond the precision, the band's gain
// and 16 spare bit-planes are named.
TEST(decode_j2k_work, sample_passes_follow_each_bands_area_and_bit_planes) {
    // 512 × 512, one level: LL, HL, LH and HH each 256 × 256.
    const codecs::J2kHeader h = [] {
        auto h = header(512, 512, 1, 512, 100'000);
        h.component_precision = {8};
        return h;
    }();
    const auto planes_of = [](std::vector<int8_t> first, uint8_t roi = 0) {
        codecs::J2kBitPlanes p;
        p.bands.resize(1);
        p.bands[0].fill(codecs::kJ2kUnknownBitPlanes);
        std::copy(first.begin(), first.end(), p.bands[0].begin());
        p.roi_shift = {roi};
        return p;
    };
    codecs::J2kCoding ht = coding(1, 1, 6);
    ht.components[0][0].high_throughput = true;
    struct Case {
        const char* name;
        codecs::J2kCoding coding;
        codecs::J2kBitPlanes planes;
        uint64_t sample_passes;
        uint8_t excess;  // the band's bit-planes, 0: none beyond
    } cases[] = {
        {"by band", coding(1, 1, 6), planes_of({9, 10, 10, 11}), 65'536u * (25 + 28 + 28 + 31), 0},
        {"a region shifted up, to 30", coding(1, 1, 6), planes_of({9, 10, 10, 11}, 20), 65'536u * (85 + 88 + 88 + 88),
         0},
        {"none named", coding(1, 1, 6), planes_of({}), 65'536u * 4 * 88, 0},
        {"no bit-planes", coding(1, 1, 6), planes_of({0, 0, 0, 0}), 0, 0},
        {"HT code-blocks", ht, planes_of({9, 10, 10, 11}), 0, 0},
        {"16 spare bit-planes", coding(1, 1, 6), planes_of({24, 25, 25, 26}), 65'536u * (70 + 73 + 73 + 76), 0},
        {"one more", coding(1, 1, 6), planes_of({24, 25, 25, 27}), 65'536u * (70 + 73 + 73 + 79), 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const codecs::J2kWork work = codecs::estimate_j2k_work(h, c.coding, {}, c.planes, 1);
        EXPECT_EQ(work.sample_passes, c.sample_passes);
        EXPECT_EQ(work.excess_bit_planes, c.excess);
        EXPECT_EQ(work.excess_precision, c.excess ? 8 : 0);
    }
    // A tile-part's two levels where the main header says one: the costlier style counts.
    std::map<uint32_t, codecs::J2kTileCoding> tiles;
    tiles[0].styles = coding(1, 2, 6).components[0];
    const auto planes = planes_of({9, 9, 9, 9, 20, 20, 20});
    EXPECT_EQ(codecs::estimate_j2k_work(h, coding(1, 1, 6), {}, planes, 1).sample_passes, 65'536u * 4 * 25);
    EXPECT_EQ(codecs::estimate_j2k_work(h, coding(1, 1, 6), tiles, planes, 1).sample_passes,
              16'384u * 4 * 25 + 65'536u * 3 * 58);
}

// The passes a codestream's packet headers give, read from a codestream (from SOC).
std::optional<uint64_t> coded_passes(const Bytes& stream) {
    const auto parsed = codecs::read_j2k_header(stream);
    if (!std::holds_alternative<codecs::J2kHeader>(parsed)) return std::nullopt;
    const auto& h = std::get<codecs::J2kHeader>(parsed);
    return codecs::count_coded_sample_passes(stream, h, codecs::read_bit_planes(stream, h.components));
}

// Every code-block's samples times the passes its packet headers give, as many as the block
// decoder walks: 16 code-blocks of 64 × 64 given 10 passes, or 88 of which 5 bit-planes
// allow 13. A blank frame's code-blocks have none. The packets read in the order of
// progression order changes, or their headers packed in the main or the tile-part header,
// give the same; segments the library refuses leave the count to the bound.
TEST(decode_j2k_work, packet_headers_give_each_code_block_its_passes) {
    const auto shape = [](uint32_t side, uint8_t levels, uint8_t passes, uint8_t planes) {
        crafted::J2kShape s{side, 1, false, 0, levels};
        s.passes = passes, s.guard_bits = 2, s.exponent = uint8_t(planes - 1), s.segment = 2, s.fill = 0x55;
        return s;
    };
    const Bytes ten = crafted::j2k_stream(shape(256, 0, 10, 9));
    EXPECT_EQ(coded_passes(ten), 65'536u * 10);
    EXPECT_EQ(coded_passes(crafted::j2k_stream(shape(256, 2, 88, 5))), 65'536u * 13);
    EXPECT_EQ(coded_passes(crafted::j2k_stream(shape(300, 3, 7, 9))), 90'000u * 7) << "edge blocks and bands";
    EXPECT_EQ(coded_passes(crafted::j2k_stream(shape(4096, 5, 0, 30))), 0u);
    using Headers = crafted::J2kShape::Headers;
    for (const Headers headers : {Headers::InPackets, Headers::Ppm, Headers::Ppt})
        for (const bool poc : {false, true}) {
            crafted::J2kShape s = shape(256, 2, 88, 5);
            s.headers = headers, s.poc = poc;
            EXPECT_EQ(coded_passes(crafted::j2k_stream(s)), 65'536u * 13) << int(headers) << poc;
        }
    const Bytes sot = {0xFF, 0x90};
    for (const Bytes& refused : {Bytes{0xFF, 0x5F, 0, 4, 0, 0},             // POC: not whole entries
                                Bytes{0xFF, 0x60, 0, 4, 0, 0},             // PPM: Nppm cut short
                                Bytes{0xFF, 0x60, 0, 8, 0, 0, 0, 0, 9, 0}}) {  // PPM: 9 bytes of headers in 1
        Bytes unfollowed = ten;
        unfollowed.insert(std::search(unfollowed.begin(), unfollowed.end(), sot.begin(), sot.end()), refused.begin(),
                          refused.end());
        EXPECT_EQ(coded_passes(unfollowed), std::nullopt) << int{refused[1]};
    }
}

// A 2048² 12-bit frame at 200:1 (31 KB) and 800:1 whose packets follow two progression order
// changes, CPRL over the three lower resolutions and then the rest: its quantisation lets
// its bands hold more passes than the bytes bring, and with the packets left uncounted the
// frame was refused ("cannot hold 182173696 coding passes") although the library decodes it.
// Its packets give the passes of the same frame without the changes, and it decodes.
TEST(decode_j2k_work, a_frame_whose_packets_follow_progression_order_changes_decodes) {
    for (const float ratio : {200.f, 800.f}) {
        SCOPED_TRACE(ratio);
        j2k::EncodeOptions o{.width = 2048, .height = 2048, .resolutions = 6, .precision = 12, .ratio = ratio};
        const Bytes plain = j2k::encode(o);
        o.pocs = {{.r0 = 0, .c0 = 0, .layer_end = 1, .r1 = 3, .c1 = 1, .order = 4},
                  {.r0 = 3, .c0 = 0, .layer_end = 1, .r1 = 6, .c1 = 1, .order = 4}};
        const Bytes changed = j2k::encode(o);
        const auto h = std::get<codecs::J2kHeader>(codecs::read_j2k_header(changed));
        codecs::J2kWork bound = codecs::estimate_j2k_work(h, codecs::read_main_coding(changed, 1),
                                                          codecs::read_tile_codings(changed, 1),
                                                          codecs::read_bit_planes(changed, 1), 2);
        ASSERT_TRUE(codecs::refuse_j2k_work(bound, changed.size())) << "the bands' bit-planes alone refuse it";
        const auto passes = coded_passes(changed);
        ASSERT_TRUE(passes);
        EXPECT_EQ(passes, coded_passes(plain));
        EXPECT_LT(*passes, bound.sample_passes);
        const decode::CodecRequest request{kJ2kLossless, {2048, 2048, 1, 16}, false, 0, "MONOCHROME2"};
        const auto decoded = decode::decode_with_codec(changed, request);
        ASSERT_TRUE(std::holds_alternative<decode::CodecFrame>(decoded))
            << (std::holds_alternative<std::string>(decoded) ? std::get<std::string>(decoded) : "not supported");
        EXPECT_EQ(std::get<decode::CodecFrame>(decoded).bytes.size(), 2048u * 2048 * 2);
    }
}

// The same lossless picture in every progression order, in tiles, precincts of 32 × 32 and
// three quality layers, its packets wrapped in SOP and EPH markers: the same code-blocks and
// passes whatever the order of its packets, no more than the bit-planes bound.
TEST(decode_j2k_work, packet_headers_are_followed_in_every_progression_order) {
    const j2k::EncodeOptions plain{.width = 300, .height = 200, .components = 3, .resolutions = 4, .block = 16,
                                   .tile = 128, .precinct = 32, .flat_tiles = false};
    const Bytes reference = j2k::encode(plain);
    const auto expected = coded_passes(reference);
    ASSERT_TRUE(expected);
    EXPECT_GT(*expected, 300u * 200 * 3);
    const auto parsed = codecs::read_j2k_header(reference);
    const auto& h = std::get<codecs::J2kHeader>(parsed);
    EXPECT_LE(*expected, codecs::estimate_j2k_work(h, codecs::read_main_coding(reference, 3),
                                                   codecs::read_tile_codings(reference, 3),
                                                   codecs::read_bit_planes(reference, 3), 1)
                             .sample_passes);
    for (int order = 0; order < 5; ++order) {
        SCOPED_TRACE(order);
        j2k::EncodeOptions o = plain;
        o.progression = order, o.layers = 3, o.markers = true;
        EXPECT_EQ(coded_passes(j2k::encode(o)), expected);
    }
}

// The same picture with its packet headers packed in the main header (PPM) or in each
// tile-part's header (PPT), as the test writes them: the library decodes the same samples,
// and the headers give the same passes.
TEST(decode_j2k_work, packed_packet_headers_are_followed) {
    const j2k::EncodeOptions o{.width = 300, .height = 200, .components = 3, .resolutions = 4, .block = 16,
                               .tile = 128, .layers = 3, .markers = true, .flat_tiles = false};
    const Bytes plain = j2k::encode(o);
    const decode::CodecRequest request{kJ2kLossless, {300, 200, 3, 8}, false, 0, "RGB"};
    const auto samples = [&](const Bytes& stream) {
        auto decoded = decode::decode_with_codec(stream, request);
        return std::holds_alternative<decode::CodecFrame>(decoded) ? std::get<decode::CodecFrame>(decoded).bytes
                                                                    : Bytes{};
    };
    const Bytes expected = samples(plain);
    ASSERT_EQ(expected.size(), 300u * 200 * 3);
    for (const auto packing : {j2k::Packing::Ppm, j2k::Packing::Ppt}) {
        SCOPED_TRACE(int(packing));
        const Bytes packed = j2k::pack_packet_headers(plain, packing);
        EXPECT_EQ(samples(packed), expected);
        EXPECT_EQ(coded_passes(packed), coded_passes(plain));
        EXPECT_TRUE(coded_passes(packed));
    }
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
        {"the free sample passes and 512 a byte", {1, 1, 1, 0, 1, 134'217'728 + 512'000}, 1000, nullptr},
        {"a sample pass more", {1, 1, 1, 0, 1, 134'217'728 + 512'001}, 1000,
         "codestream of 1000 bytes cannot hold 134729729 coding passes of code-block samples"},
        {"on one thread, a quarter", {1, 1, 1, 0, 1, 33'554'432 + 128'001, 0, 0, true}, 1000,
         "codestream of 1000 bytes cannot hold 33682433 coding passes of code-block samples"},
        {"bit-planes beyond the component", {1, 1, 1, 0, 1, 1, 27, 8}, 1000,
         "band of 27 bit-planes in a component of 8 bits"},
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
