// PNG export: our PNG writer read back by libpng, the rendering of a shown frame, the
// montage layout and the folder the save dialog starts in.
#include <gtest/gtest.h>

#include "export/export.hpp"
#include "support/frames.hpp"
#include "support/png_oracle.hpp"
#include "viewing/pan_zoom.hpp"
#include "viewing/window_level.hpp"

namespace {

namespace fs = std::filesystem;
using export_::ExportImage;
using fixture::colour;
using fixture::grey;

// Fills n bytes that change from byte to byte. The i / 251 term shifts the i × 7 progression,
// which repeats every 256 bytes, so long images do not repeat with a period of 256.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 7 + i / 251);
    return bytes;
}

// Big-endian, the byte order of PNG chunk lengths.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The data of the one IDAT chunk of a file (chunks walked from the signature on).
std::vector<uint8_t> idat_of(const std::vector<uint8_t>& png) {
    // The walk skips the 8-byte signature. A chunk of data length L takes 12 + L bytes: length,
    // type, data and CRC. A file with no IDAT gives an empty vector.
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const uint32_t length = be32(&png[at]);
        const std::string type(png.begin() + at + 4, png.begin() + at + 8);
        if (type == "IDAT") return {png.begin() + at + 8, png.begin() + at + 8 + length};
        at += 12 + length;
    }
    return {};
}

// (BFINAL, LEN) of each stored block of a zlib stream; checks NLEN on the way.
std::vector<std::pair<int, size_t>> stored_blocks(const std::vector<uint8_t>& z) {
    std::vector<std::pair<int, size_t>> blocks;
    // Starts after the two-byte zlib header. The whole header byte is taken as BFINAL, so the
    // expected 0 and 1 also require its other bits to be zero. LEN and NLEN follow, little-endian.
    size_t at = 2;
    while (at + 5 <= z.size()) {
        const int final_bit = z[at];
        const size_t len = z[at + 1] | size_t(z[at + 2]) << 8;
        const size_t nlen = z[at + 3] | size_t(z[at + 4]) << 8;
        // NLEN is LEN's one's complement: LEN 1 needs NLEN 0xFFFE.
        EXPECT_EQ(len ^ 0xFFFF, nlen);
        blocks.emplace_back(final_bit, len);
        at += 5 + len;
        if (final_bit) break;
    }
    EXPECT_EQ(at + 4, z.size()) << "the Adler-32 follows the final block";
    return blocks;
}

//-----------------------------------------------------------------------------
// PNG writer
//-----------------------------------------------------------------------------

TEST(png_writer, files_read_back_pixel_for_pixel_and_split_data_into_stored_blocks) {
    // Raw data is rows × (1 filter byte + 3 × width). A 3×2 image gives 2 × 10 = 20. A 1456×15
    // image gives 15 × 4,369 = 65,535. A 700×100 image gives 210,100 = 3 × 65,535 + 13,495.
    const struct {
        uint32_t width, height;
        std::vector<std::pair<int, size_t>> blocks;
    } cases[] = {
        {1, 1, {{1, 4}}},
        {3, 2, {{1, 20}}},
        {1456, 15, {{1, 65535}}},                 // raw data of exactly 65,535 bytes: one final block
        {85, 256, {{0, 65535}, {1, 1}}},          // 65,536 bytes: a full block, then one byte
        {700, 100, {{0, 65535}, {0, 65535}, {0, 65535}, {1, 13495}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}×{}", c.width, c.height));
        const std::vector<uint8_t> rgb = pattern(size_t(c.width) * c.height * 3);
        const std::vector<uint8_t> png = export_::encode_png(rgb, c.width, c.height);

        // The signature and the 25-byte IHDR chunk: length 13, width, height, bit depth 8, colour
        // type 2 and three zero bytes. The CRC bytes are copied from the output, so only the
        // fields are compared.
        const std::vector<uint8_t> head(png.begin(), png.begin() + 33);
        const std::vector<uint8_t> expected_head = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D',
                                                    'R', uint8_t(c.width >> 24), uint8_t(c.width >> 16),
                                                    uint8_t(c.width >> 8), uint8_t(c.width), uint8_t(c.height >> 24),
                                                    uint8_t(c.height >> 16), uint8_t(c.height >> 8), uint8_t(c.height),
                                                    8, 2, 0, 0, 0, head[29], head[30], head[31], head[32]};
        EXPECT_EQ(head, expected_head);
        const std::vector<uint8_t> tail(png.end() - 12, png.end());
        EXPECT_EQ(tail, (std::vector<uint8_t>{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));

        const std::vector<uint8_t> z = idat_of(png);
        ASSERT_GE(z.size(), 2u);
        EXPECT_EQ(z[0], 0x78);
        EXPECT_EQ(z[1], 0x01);
        EXPECT_EQ(stored_blocks(z), c.blocks);
        // Signature, IHDR, 12 bytes of IDAT framing and IEND: a second IDAT or any extra chunk
        // changes this size.
        EXPECT_EQ(png.size(), 8 + 25 + 12 + z.size() + 12) << "one IDAT chunk only";

        std::string error;
        // Reading back through libpng checks the CRCs and the zlib stream, and the pixels must
        // equal the input.
        const auto read = fixture::read_png(png, &error);
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(read->width, c.width);
        EXPECT_EQ(read->height, c.height);
        EXPECT_TRUE(read->rgb == rgb);
    }
}

TEST(png_writer, zero_rows_give_one_empty_final_block_and_a_wrong_size_is_refused) {
    // Zero rows give no raw data: the zlib header, one final stored block with LEN 0 and NLEN
    // 0xFFFF, and Adler-32 of nothing, which is 1.
    const std::vector<uint8_t> png = export_::encode_png({}, 5, 0);
    EXPECT_EQ(idat_of(png), (std::vector<uint8_t>{0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0, 0, 0, 1}));
    const std::vector<uint8_t> four(4);
    // A 1×1 image needs exactly 3 bytes, so 4 bytes throw.
    EXPECT_THROW(export_::encode_png(four, 1, 1), std::invalid_argument);
}

TEST(png_writer, a_damaged_chunk_fails_the_readers_crc_check) {
    std::vector<uint8_t> png = export_::encode_png(pattern(12), 2, 2);
    // The undamaged file reads first, so the failure below comes only from the flipped bit.
    ASSERT_TRUE(fixture::read_png(png));
    png[40] ^= 0x01;  // inside the IDAT data
    EXPECT_FALSE(fixture::read_png(png));

    std::vector<uint8_t> out;
    const std::vector<uint8_t> data = {'a', 'b'};
    // Appends a 4-byte big-endian data length, the type, the data and a 4-byte CRC.
    export_::write_png_chunk(out, {'t', 'E', 'X', 't'}, data);
    // CRC-32 of "tEXtab", as any PNG reader computes it.
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 2, 't', 'E', 'X', 't', 'a', 'b', 0x33, 0x79, 0x84, 0x1E}));
}

//-----------------------------------------------------------------------------
// Rendering one frame
//-----------------------------------------------------------------------------

TEST(png_render, grey_frames_take_the_cells_window_then_the_frames_then_the_sample_range) {
    using Range = std::optional<std::pair<float, float>>;
    // Without a cell or frame window the sample range sets one: −20..80 gives centre 30 and width
    // 100, a flat 5..5 gives centre 5.5 and width 1, and no range gives 0 and 1. Inversion is
    // monochrome1 flipped by the cell's invert flag, so the two together cancel.
    const struct {
        const char* name;
        std::optional<Window> cell, frame;
        Range range;
        bool monochrome1, invert;
        Window used;
        bool inverted;
    } cases[] = {
        {"cell window first", Window{10, 20}, Window{50, 100}, std::pair(0.0f, 100.0f), false, false, {10, 20}, false},
        {"frame window", {}, Window{50, 100}, std::pair(0.0f, 30.0f), false, false, {50, 100}, false},
        {"sample range", {}, {}, std::pair(-20.0f, 80.0f), false, false, {30, 100}, false},
        {"flat range", {}, {}, std::pair(5.0f, 5.0f), false, false, {5.5, 1}, false},
        {"nothing known", {}, {}, {}, false, false, {0, 1}, false},
        {"monochrome1", Window{50, 100}, {}, {}, true, false, {50, 100}, true},
        {"monochrome1 inverted back", Window{50, 100}, {}, {}, true, true, {50, 100}, false},
        {"invert", Window{50, 100}, {}, {}, false, true, {50, 100}, true},
    };
    // The eight samples fill the 4×2 frame row by row, so sample i is pixel i, written as three
    // equal bytes, 24 in all.
    const std::vector<float> samples = {-20, 0, 5, 25, 50, 75, 80, 100};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        decode::DecodedFrame f = grey(4, 2, samples);
        f.window = c.frame;
        f.sample_range = c.range;
        f.monochrome1 = c.monochrome1;
        f.voi_function = decode::VoiFunction::LinearExact;
        const ExportImage image = export_::render_viewport_rgb(f, c.cell, c.invert, false);
        ASSERT_EQ(image.width, 4u);
        ASSERT_EQ(image.height, 2u);
        ASSERT_EQ(image.bytes.size(), 24u);
        for (size_t i = 0; i < samples.size(); ++i) {
            // Expected bytes come from voi_byte with the expected window, so the test checks which
            // window is chosen and the inversion, not the mapping.
            const uint8_t g = pixel::voi_byte(samples[i], c.used, decode::VoiFunction::LinearExact, c.inverted);
            EXPECT_EQ(image.bytes[i * 3], g) << "pixel " << i;
            EXPECT_EQ(image.bytes[i * 3 + 1], g);
            EXPECT_EQ(image.bytes[i * 3 + 2], g);
        }
    }
}

TEST(png_render, colour_frames_invert_by_the_cell_alone_and_mirrors_reverse_each_row) {
    decode::DecodedFrame f = colour(3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
    f.monochrome1 = true;  // meaningless for colour, ignored
    // A colour frame ignores the cell window and monochrome1: with neither invert nor mirror its
    // bytes come back unchanged.
    EXPECT_EQ(export_::render_viewport_rgb(f, Window{0, 1}, false, false).bytes,
              std::get<decode::RgbPixels>(f.pixels).bytes);
    // Inversion maps each byte v to 255 − v, so 1 becomes 254.
    EXPECT_EQ(export_::render_viewport_rgb(f, {}, true, false).bytes,
              (std::vector<uint8_t>{254, 253, 252, 251, 250, 249, 248, 247, 246, 245, 244, 243, 242, 241, 240, 239, 238, 237}));
    // Mirroring reverses the pixel order within each row and keeps each pixel's three bytes in
    // order.
    EXPECT_EQ(export_::render_viewport_rgb(f, {}, false, true).bytes,
              (std::vector<uint8_t>{7, 8, 9, 4, 5, 6, 1, 2, 3, 16, 17, 18, 13, 14, 15, 10, 11, 12}));
    // An even width swaps pixel pairs, and a width of one leaves the rows unchanged.
    const decode::DecodedFrame even = colour(2, 1, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(export_::render_viewport_rgb(even, {}, false, true).bytes, (std::vector<uint8_t>{4, 5, 6, 1, 2, 3}));
    const decode::DecodedFrame narrow = colour(1, 2, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(export_::render_viewport_rgb(narrow, {}, false, true).bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

// The picture geometry's export rule (tests/viewing/pan_zoom_test.cpp), not the cells':
// a ratio a hair beyond 10 exports square.
TEST(png_render, carries_the_exported_pixel_aspect) {
    const std::optional<PixelSpacing> spacings[] = {
        {}, PixelSpacing{2, 1}, PixelSpacing{1, 12}, PixelSpacing{10.0000001, 1}, PixelSpacing{0.0999999999, 1}};
    for (const auto& spacing : spacings) {
        decode::DecodedFrame f = grey(1, 1, {0});
        f.spacing = spacing;
        EXPECT_EQ(export_::render_viewport_rgb(f, {}, false, false).aspect, viewing::exported_pixel_aspect(spacing));
    }
}

//-----------------------------------------------------------------------------
// Montage
//-----------------------------------------------------------------------------

ExportImage solid(uint64_t w, uint64_t h, uint8_t value, float aspect = 1.0f) {
    // The aspect travels with the image into the montage's fitting.
    return ExportImage{std::vector<uint8_t>(size_t(w * h * 3), value), w, h, aspect};
}

// Pixels are row-major RGB, at offset (y × width + x) × 3.
const uint8_t* at(const export_::RgbCanvas& c, uint64_t x, uint64_t y) { return &c.bytes[size_t((y * c.width + x) * 3)]; }

// Tiles are 768 pixels for up to four cells and 512 beyond. A 1×4 grid gives 3072×768 and a 2×3
// grid, six cells, gives 1536×1024. Empty cells still count toward the size.
TEST(png_montage, canvas_is_one_tile_per_cell_768_up_to_four_cells_else_512) {
    const struct {
        uint64_t rows, cols, width, height;
    } cases[] = {{1, 1, 768, 768}, {2, 2, 1536, 1536}, {1, 4, 3072, 768}, {2, 3, 1536, 1024}, {4, 4, 2048, 2048}};
    for (const auto& c : cases) {
        std::vector<std::optional<ExportImage>> cells(size_t(c.rows * c.cols));
        cells[0] = solid(2, 2, 9);
        const export_::RgbCanvas canvas = export_::compose_montage(cells, c.rows, c.cols);
        EXPECT_EQ(canvas.width, c.width);
        EXPECT_EQ(canvas.height, c.height);
        EXPECT_EQ(canvas.bytes.size(), c.width * c.height * 3);
    }
}

TEST(png_montage, images_are_fitted_with_their_aspect_centred_and_sampled_at_pixel_centres) {
    // 512 × 256 at aspect 2 fills the whole 768 tile.
    {
        // An aspect of 2 draws each pixel twice as tall as wide, so 256 rows show as 512 and the
        // image fills the square tile.
        const auto canvas = export_::compose_montage({solid(512, 256, 200, 2.0f)}, 1, 1);
        EXPECT_TRUE(std::all_of(canvas.bytes.begin(), canvas.bytes.end(), [](uint8_t b) { return b == 200; }));
    }
    // 4 × 2 at aspect 1 in the second cell of a 1 × 2 grid: 768 × 384, centred vertically.
    ExportImage four_by_two{{}, 4, 2, 1.0f};
    for (uint8_t v = 1; v <= 8; ++v) four_by_two.bytes.insert(four_by_two.bytes.end(), {v, uint8_t(v * 10), 0});
    // The 2:1 image fits at 768×384, with (768 − 384) / 2 = 192 rows above it. Each source pixel
    // covers 192×192 destination pixels, and value v has red v and green 10v; (1535, 383) is
    // source column 3, row 0, value 4.
    const auto canvas = export_::compose_montage({std::nullopt, four_by_two}, 1, 2);
    ASSERT_EQ(canvas.width, 1536u);
    const struct {
        uint64_t x, y;
        uint8_t red;  // 0: black
    } probes[] = {
        {767, 400, 0},     // the empty first cell
        {768, 191, 0},     // above the image
        {768, 192, 1},     // source (0, 0)
        {768 + 191, 192, 1},
        {768 + 192, 192, 2},  // source column 1 starts at destination column 192
        {1535, 383, 4},
        {768, 384, 5},     // source row 1
        {1535, 575, 8},
        {1535, 576, 0},    // below the image
    };
    for (const auto& p : probes) {
        SCOPED_TRACE(fmt::format("({}, {})", p.x, p.y));
        EXPECT_EQ(at(canvas, p.x, p.y)[0], p.red);
        EXPECT_EQ(at(canvas, p.x, p.y)[1], uint8_t(p.red * 10));
    }
}

// The second cell's 1×1 image has only two bytes and the third cell's image has zero width. The
// sliver is centred in the first tile, so its single row lands at 383.
TEST(png_montage, a_one_pixel_sliver_keeps_a_visible_line_and_bad_cells_stay_black) {
    // 1000 × 1 at aspect 0.1 would be 0.0768 pixels high: it is drawn one pixel high.
    const auto canvas =
        export_::compose_montage({solid(1000, 1, 50, 0.1f), ExportImage{{1, 2}, 1, 1, 1.0f}, solid(0, 5, 7)}, 2, 2);
    EXPECT_EQ(at(canvas, 0, 383)[0], 50);
    EXPECT_EQ(at(canvas, 0, 382)[0], 0);
    EXPECT_EQ(at(canvas, 0, 384)[0], 0);
    // Samples every seventh pixel of the right-hand column of tiles, which holds the two-byte
    // cell.
    for (uint64_t y = 0; y < 1536; y += 7)
        for (uint64_t x = 768; x < 1536; x += 7) ASSERT_EQ(at(canvas, x, y)[0], 0) << "the broken cell stays black";
}

//-----------------------------------------------------------------------------
// Saving
//-----------------------------------------------------------------------------

TEST(png_save, dialog_starts_in_pictures_else_the_home_folder) {
    // with/Pictures is a folder, without has none, and file/Pictures is a plain file.
    fixture::TempDir dir;
    fs::create_directories(dir / "with" / "Pictures");
    fs::create_directories(dir / "without");
    fixture::write_text(dir / "file" / "Pictures", "not a folder");
    const std::string with = (dir / "with").string(), without = (dir / "without").string(),
                      file = (dir / "file").string();
    // The first argument is chosen whenever it is set, even when only the second has Pictures. A
    // Pictures folder inside the chosen folder is preferred, a file of that name does not count,
    // and with neither set there is no start folder.
    const struct {
        const char *userprofile, *home;
        std::optional<fs::path> start;
    } cases[] = {
        {with.c_str(), without.c_str(), dir / "with" / "Pictures"},
        {without.c_str(), with.c_str(), dir / "without"},
        {nullptr, with.c_str(), dir / "with" / "Pictures"},
        {nullptr, file.c_str(), dir / "file"},
        {nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(export_::save_start_folder(c.userprofile, c.home), c.start);
}

}  // namespace
