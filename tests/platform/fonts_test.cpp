#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>

#include <fmt/ranges.h>

#include <imgui.h>

#include "platform/fonts.hpp"
#include "common/worker.hpp"
#include "support/fixtures.hpp"
#include "support/waiting.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class Fonts : public ::testing::Test {
protected:
    void SetUp() override {
        sans = read_all(platform::kPrimarySans);
        if (sans.empty()) GTEST_SKIP() << "DejaVu Sans is not installed";
    }
    // A library of one face, a copy of DejaVu Sans, and its atlas built.
    platform::FontLibrary sans_library(ImFontAtlas& atlas) {
        platform::FontLibrary library;
        write_all(dir / "sans.ttf", sans);
        library.sans = platform::load_font_file("sans", dir / "sans.ttf", 0);
        EXPECT_TRUE(library.build(atlas));
        return library;
    }

    std::vector<uint8_t> sans;
    fixture::TempDir dir;
};

TEST_F(Fonts, validation_rejects_damaged_files) {
    EXPECT_EQ(platform::validate_font(sans, 0), std::nullopt);
    EXPECT_NE(platform::validate_font(sans, 1), std::nullopt) << "a plain font has one face";

    std::vector<uint8_t> truncated(sans.begin(), sans.begin() + ptrdiff_t(sans.size() / 2));
    std::vector<uint8_t> garbage(4096, 0x5A);
    std::vector<uint8_t> bad_directory = sans;
    bad_directory[4] = 0xFF;  // claims 65,280+ tables
    std::vector<uint8_t> bad_collection = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0x7F, 0xFF, 0xFF, 0xFF};
    const struct {
        const char* name;
        const std::vector<uint8_t>* bytes;
    } cases[] = {{"truncated", &truncated},
                 {"garbage", &garbage},
                 {"table count beyond the file", &bad_directory},
                 {"collection offset beyond the file", &bad_collection},
                 {"empty", nullptr}};
    for (const auto& c : cases) {
        const std::vector<uint8_t> empty;
        EXPECT_NE(platform::validate_font(c.bytes ? *c.bytes : empty, 0), std::nullopt) << c.name;
    }
}

TEST_F(Fonts, rows_that_are_missing_or_corrupt_are_skipped_and_the_atlas_still_builds) {
    write_all(dir / "good.ttf", sans);
    write_all(dir / "corrupt.ttf", std::vector<uint8_t>(sans.begin(), sans.begin() + 2000));
    fs::create_directory(dir / "folder.ttf");
    fs::create_symlink(dir / "good.ttf", dir / "link.ttf");
    fs::create_symlink(dir / "gone.ttf", dir / "broken-link.ttf");
    const std::string good = (dir / "good.ttf").string(), corrupt = (dir / "corrupt.ttf").string(),
                      folder = (dir / "folder.ttf").string(), link = (dir / "link.ttf").string(),
                      broken = (dir / "broken-link.ttf").string(), missing = (dir / "missing.ttf").string();
    const platform::FontFileRow rows[] = {
        {"missing", missing.c_str(), 0}, {"corrupt", corrupt.c_str(), 0}, {"folder", folder.c_str(), 0},
        {"good", good.c_str(), 0},       {"broken", broken.c_str(), 0},   {"link", link.c_str(), 0},
        {"face-1", good.c_str(), 1},
    };
    const auto loaded = platform::load_font_rows(rows);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].name, "good");
    EXPECT_EQ(loaded[1].name, "link");

    platform::FontLibrary library;
    library.fallbacks = platform::load_font_rows(rows);
    ImFontAtlas atlas;
    ASSERT_TRUE(library.build(atlas)) << "without primaries the built-in font carries the fallbacks";
    for (ImFont* font : library.fonts) ASSERT_NE(font, nullptr);
    EXPECT_NE(library.font(platform::FontRole::Body)->FindGlyphNoFallback(0x2014), nullptr)
        << "the em dash comes from the merged fallback";
}

// fontconfig over a folder of our own: a desktop that keeps DejaVu Sans (and the CJK
// collection, where this machine has it) where Debian does not.
class DesktopFonts : public Fonts {
protected:
    void SetUp() override {
        Fonts::SetUp();
        if (IsSkipped()) return;
        mono = read_all(platform::kPrimaryMono);
        if (mono.empty()) GTEST_SKIP() << "DejaVu Sans Mono is not installed";
        fs::create_directories(dir / "fonts" / "TTF");
        desktop_sans = dir / "fonts" / "TTF" / "DejaVuSans.ttf";
        write_all(desktop_sans, sans);
        const auto table = platform::system_font_table();
        const auto cjk_row = std::find_if(table.begin(), table.end(), [](const platform::FontFileRow& row) {
            return std::string_view(row.name) == "sys-notocjk";
        });
        ASSERT_NE(cjk_row, table.end());
        const fs::path system_cjk = cjk_row->path;
        if (fs::exists(system_cjk)) {
            fs::create_directories(dir / "fonts" / "cjk");
            cjk = dir / "fonts" / "cjk" / system_cjk.filename();
            fs::create_symlink(system_cjk, *cjk);
        }
        fixture::write_text(dir / "fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" +
                                                    (dir / "fonts").string() + "</dir>\n  <cachedir>" +
                                                    (dir / "cache").string() + "</cachedir>\n</fontconfig>\n");
        finder = std::make_unique<platform::FontFinder>(dir / "fonts.conf");
    }
    std::vector<uint8_t> mono;
    fs::path desktop_sans;
    std::optional<fs::path> cjk;
    std::unique_ptr<platform::FontFinder> finder;
};

TEST_F(DesktopFonts, families_and_languages_are_found_where_the_desktop_keeps_them) {
    // The file; which face of a collection serves a language is the configuration's choice.
    const auto file = [](const std::optional<platform::FontLocation>& at) -> std::optional<fs::path> {
        if (!at) return std::nullopt;
        return at->path;
    };
    const platform::FontFinder unreadable(dir / "missing.conf");
    const struct {
        const char* name;
        std::optional<fs::path> found, expected;
    } cases[] = {
        {"family", file(finder->family("DejaVu Sans")), desktop_sans},
        {"family in other case", file(finder->family("dejavu sans")), desktop_sans},
        {"only a substitute", file(finder->family("DejaVu Sans Mono")), std::nullopt},
        {"language the face holds", file(finder->for_language("he", 0x05D0)), desktop_sans},
        {"korean", file(finder->for_language("ko", 0xAC00)), cjk},
        {"japanese", file(finder->for_language("ja", 0x3042)), cjk},
        {"a character no face holds", file(finder->for_language("bo", 0x0F40)), std::nullopt},
        {"unreadable configuration", file(unreadable.family("DejaVu Sans")), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(c.found, c.expected) << c.name;
    EXPECT_EQ(finder->family("DejaVu Sans")->face_index, 0);
}

TEST_F(DesktopFonts, rows_take_the_desktop_file_of_their_family_else_their_own_and_read_a_file_once) {
    write_all(dir / "own.ttf", mono);
    const std::string own = (dir / "own.ttf").string();
    const platform::FontFileRow rows[] = {
        {"moved", "/no/such/DejaVuSans.ttf", 0, "DejaVu Sans"},
        {"again", own.c_str(), 0, "DejaVu Sans"},  // the desktop's file, already read
        {"unknown family", own.c_str(), 0, "No Such Family"},
        {"no family", own.c_str(), 0},  // the same file and face: read once
    };
    const auto loaded = platform::load_font_rows(rows, finder.get());
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].name, "moved");
    EXPECT_EQ(*loaded[0].bytes, sans);
    EXPECT_EQ(loaded[1].name, "unknown family");
    EXPECT_EQ(*loaded[1].bytes, mono);

    // A primary is read from its own path first; where that fails, from the desktop's.
    const platform::FontFileRow primary_here{"p", own.c_str(), 0, "DejaVu Sans"};
    const platform::FontFileRow primary_moved{"p", "/no/such/DejaVuSans.ttf", 0, "DejaVu Sans"};
    ASSERT_TRUE(platform::load_primary(primary_here, finder.get()));
    EXPECT_EQ(*platform::load_primary(primary_here, finder.get())->bytes, mono);
    ASSERT_TRUE(platform::load_primary(primary_moved, finder.get()));
    EXPECT_EQ(*platform::load_primary(primary_moved, finder.get())->bytes, sans);

    // The desktop's file is checked like any other: replaced since fontconfig saw it, it
    // gives way to the row's own path.
    write_all(desktop_sans, std::vector<uint8_t>(sans.begin(), sans.begin() + 2000));
    const auto after = platform::load_font_rows(std::span(rows, 2), finder.get());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].name, "again");
    EXPECT_EQ(*after[0].bytes, mono);
    EXPECT_FALSE(platform::load_primary(primary_moved, finder.get()));
}

// The table's CJK rows and the language lookups name one collection here: it is read once.
TEST_F(DesktopFonts, the_cjk_collection_is_read_once_whoever_names_it) {
    if (!cjk) GTEST_SKIP() << "no CJK collection on this machine";
    std::vector<std::string> names;
    for (const auto& font : platform::FontLibrary::load_fallbacks(finder.get())) names.push_back(font.name);
    EXPECT_EQ(std::count(names.begin(), names.end(), "sys-notocjk"), 1) << fmt::format("{}", fmt::join(names, " "));
    for (const char* not_again : {"sys-notocjk2", "sys-cjk-ja", "sys-cjk-zh", "sys-cjk-ko"})
        EXPECT_EQ(std::count(names.begin(), names.end(), not_again), 0) << not_again;
}

TEST_F(Fonts, system_fonts_render_every_symbol_the_program_prints) {
    platform::FontLibrary library = platform::FontLibrary::load_system();
    ASSERT_TRUE(library.sans);
    ImFontAtlas atlas;
    ASSERT_TRUE(library.build(atlas));
    for (ImWchar c : {0x2014, 0x2026, 0x2212, 0x2605, 0x25B6, 0x2022, 0x201C, 0x201D, 0x00B5, 0x00B2, 0x00B0, 0x00D7,
                      0x2715, 0x2191, 0x2193, 0x00B7, 0x2018, 0x2019})
        for (platform::FontRole role : {platform::FontRole::Body, platform::FontRole::Mono})
            EXPECT_NE(library.font(role)->FindGlyphNoFallback(c), nullptr) << std::hex << c;
}

TEST_F(Fonts, glyphs_beyond_the_base_ranges_are_added_on_request) {
    ImFontAtlas atlas;
    platform::FontLibrary library = sans_library(atlas);
    EXPECT_FALSE(library.glyphs_owed());
    const uint32_t alef = 0x0627;  // Arabic: in DejaVu Sans, not in the base ranges
    ASSERT_EQ(library.font(platform::FontRole::Body)->FindGlyphNoFallback(ImWchar(alef)), nullptr);

    const struct {
        const char* name;
        std::vector<uint32_t> code_points;
        bool taken;
    } cases[] = {
        {"base ranges", {'A', 0x00E9, 0x2014}, false},
        {"no face has it", {0x0F40}, false},  // Tibetan
        {"beyond Unicode", {0x110000}, false},
        {"new", {0x0628, alef, alef}, true},
        {"new, above U+FFFF", {0x1F600}, true},  // DejaVu Sans has the smiling face
        {"known", {alef, 0x1F600}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(library.add_glyphs(c.code_points), c.taken) << c.name;
    EXPECT_EQ(library.extra_glyphs, (std::vector<uint32_t>{0x0627, 0x0628, 0x1F600}));
    EXPECT_TRUE(library.glyphs_owed());
    EXPECT_TRUE(library.owed(alef));
    EXPECT_TRUE(library.owed(0x1F600));
    EXPECT_FALSE(library.owed(0x0F40)) << "what no face holds never comes";
    EXPECT_FALSE(library.owed(0x2014)) << "in the atlas";
    ASSERT_TRUE(library.build(atlas));
    EXPECT_FALSE(library.glyphs_owed());
    EXPECT_FALSE(library.owed(alef));
    for (platform::FontRole role : {platform::FontRole::Body, platform::FontRole::Small})
        for (const uint32_t c : {alef, 0x0628u, 0x2014u, 0x1F600u})
            EXPECT_NE(library.font(role)->FindGlyphNoFallback(ImWchar(c)), nullptr) << std::hex << c;
}

// At start-up the first atlas has only the first ranges and the fallbacks come later:
// glyphs asked for meanwhile wait for them instead of being dropped, and the full build
// that is owed brings the rest of the base ranges.
TEST_F(Fonts, glyphs_asked_for_before_the_fallbacks_come_wait_for_them) {
    write_all(dir / "sans.ttf", sans);
    platform::FontLibrary library;  // no primaries: only the fallback will have the glyphs
    library.fallbacks_pending = true;
    ImFontAtlas first;
    ASSERT_TRUE(library.build_first(first));
    EXPECT_TRUE(library.glyphs_owed()) << "the full build is still owed";
    const uint32_t alef = 0x0627, alpha = 0x03B1;
    EXPECT_FALSE(library.add_glyphs(std::vector<uint32_t>{alef, alpha}));
    EXPECT_EQ(library.awaiting_fallbacks, (std::vector<uint32_t>{0x0627})) << "base ranges need no request";
    EXPECT_TRUE(library.owed(alef));
    EXPECT_TRUE(library.owed(alpha)) << "with the full build";

    std::vector<platform::LoadedFont> loaded;
    loaded.push_back(*platform::load_font_file("sans", dir / "sans.ttf", 0));
    library.adopt_fallbacks(std::move(loaded));
    EXPECT_FALSE(library.fallbacks_pending);
    EXPECT_TRUE(library.awaiting_fallbacks.empty());
    EXPECT_EQ(library.extra_glyphs, (std::vector<uint32_t>{0x0627}));
    ImFontAtlas full;
    ASSERT_TRUE(library.build(full));
    for (const uint32_t c : {alef, alpha, uint32_t{0x2014}}) {
        EXPECT_NE(library.font(platform::FontRole::Body)->FindGlyphNoFallback(ImWchar(c)), nullptr) << std::hex << c;
        EXPECT_FALSE(library.owed(c)) << std::hex << c;
    }
    EXPECT_FALSE(library.glyphs_owed());
}

// The coverage of a glyph in its atlas's texture, row by row.
std::vector<uint8_t> coverage_of(const ImFontAtlas& atlas, const ImFontGlyph& glyph) {
    const int x0 = int(std::lround(glyph.U0 * float(atlas.TexWidth))), y0 = int(std::lround(glyph.V0 * float(atlas.TexHeight)));
    const int x1 = int(std::lround(glyph.U1 * float(atlas.TexWidth))), y1 = int(std::lround(glyph.V1 * float(atlas.TexHeight)));
    std::vector<uint8_t> pixels;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) pixels.push_back(atlas.TexPixelsAlpha8[size_t(y) * size_t(atlas.TexWidth) + size_t(x)]);
    return pixels;
}

// The oracle is the toolkit's own builder over the same faces, sizes, weights and ranges:
// every glyph of every role lands where the toolkit would draw it, with its advance and
// its coverage, whichever face of the merge gave it.
TEST_F(Fonts, the_atlas_holds_the_glyphs_the_toolkits_builder_makes) {
    platform::FontLibrary library;
    write_all(dir / "sans.ttf", sans);
    library.sans = platform::load_font_file("sans", dir / "sans.ttf", 0);
    library.mono = platform::load_font_file("mono", platform::kPrimaryMono, 0);
    if (auto cjk = platform::load_font_file("cjk", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0))
        library.fallbacks.push_back(std::move(*cjk));
    library.fallbacks.push_back(*platform::load_font_file("sans", dir / "sans.ttf", 0));  // fills the mono gaps
    const std::vector<uint32_t> extra = {0x0627, 0x0628, 0x3042, 0x5C71, 0x7530, 0xAC00};
    library.add_glyphs(extra);
    ImFontAtlas ours;
    ASSERT_TRUE(library.build(ours));

    // The same fonts through the toolkit's builder.
    constexpr float kSizes[] = {14, 12, 15, 13, 12, 13}, kWeights[] = {1, 1, 1, 1, 1, 1.8f};
    std::vector<ImWchar> ranges;
    for (uint32_t c = 0x20; c <= 0xFFFD; ++c)
        if (platform::in_base_ranges(c) || std::find(library.extra_glyphs.begin(), library.extra_glyphs.end(), c) !=
                                               library.extra_glyphs.end())
            ranges.insert(ranges.end(), {ImWchar(c), ImWchar(c)});
    ranges.push_back(0);
    ImFontAtlas theirs;
    std::vector<ImFont*> their_fonts;
    for (size_t role = 0; role < 6; ++role) {
        const bool monospace = role == 3 || role == 4;
        std::vector<const platform::LoadedFont*> faces = {monospace ? &*library.mono : &*library.sans};
        for (const auto& f : library.fallbacks) faces.push_back(&f);
        for (size_t f = 0; f < faces.size(); ++f) {
            ImFontConfig config;
            config.FontDataOwnedByAtlas = false;
            config.FontNo = faces[f]->face_index;
            config.MergeMode = f > 0;
            config.OversampleH = 2;
            config.PixelSnapH = true;
            config.RasterizerMultiply = kWeights[role];
            ImFont* font = theirs.AddFontFromMemoryTTF(const_cast<uint8_t*>(faces[f]->bytes->data()),
                                                       int(faces[f]->bytes->size()), kSizes[role], &config, ranges.data());
            if (f == 0) their_fonts.push_back(font);
        }
    }
    ASSERT_TRUE(theirs.Build());

    size_t compared = 0;
    for (size_t role = 0; role < 6; ++role) {
        SCOPED_TRACE(role);
        const ImFont& mine = *library.fonts[role];
        const ImFont& toolkit = *their_fonts[role];
        EXPECT_EQ(mine.FontSize, toolkit.FontSize);
        EXPECT_EQ(mine.Ascent, toolkit.Ascent);
        EXPECT_EQ(mine.Descent, toolkit.Descent);
        EXPECT_EQ(mine.Glyphs.Size, toolkit.Glyphs.Size);
        EXPECT_EQ(mine.FallbackChar, toolkit.FallbackChar);
        for (const ImFontGlyph& expected : toolkit.Glyphs) {
            const ImFontGlyph* glyph = mine.FindGlyphNoFallback(ImWchar(expected.Codepoint));
            ASSERT_NE(glyph, nullptr) << std::hex << expected.Codepoint;
            EXPECT_EQ(glyph->X0, expected.X0);
            EXPECT_EQ(glyph->Y0, expected.Y0);
            EXPECT_EQ(glyph->X1, expected.X1);
            EXPECT_EQ(glyph->Y1, expected.Y1);
            EXPECT_EQ(glyph->AdvanceX, expected.AdvanceX);
            EXPECT_EQ(glyph->Visible, expected.Visible);
            if (expected.Codepoint != '\t') {
                ASSERT_EQ(coverage_of(ours, *glyph), coverage_of(theirs, expected)) << std::hex << expected.Codepoint;
            }
            ++compared;
        }
    }
    EXPECT_GT(compared, 6 * 2000u);
}

// Glyphs asked for later are baked on a worker and join the atlas between frames: the
// fonts stay the same objects, and what they held stays as it was, drawn from the same
// texels.
TEST_F(Fonts, glyphs_added_later_are_baked_concurrently_and_join_the_same_fonts) {
    ImFontAtlas atlas;
    platform::FontLibrary library = sans_library(atlas);
    const std::array fonts_before = library.fonts;
    const ImFont& body = *library.font(platform::FontRole::Body);
    const ImFontGlyph dash_before = *body.FindGlyphNoFallback(0x2014);
    const std::vector<uint8_t> dash_pixels = coverage_of(atlas, dash_before);
    const std::pair dash_texel(dash_before.U0 * float(atlas.TexWidth), dash_before.V0 * float(atlas.TexHeight));

    const auto bake = [&](std::span<const uint32_t> code_points) {
        std::atomic<int> baked{0};
        library.bake_in_background([&] { ++baked; });
        EXPECT_TRUE(library.add_glyphs(code_points));
        library.bake_in_background();
        EXPECT_TRUE(library.glyphs_owed());
        EXPECT_TRUE(fixture::wait_until([&] { return library.take_baked(atlas); })) << "the bake did not come";
        EXPECT_EQ(baked.load(), 1) << "one repaint for the bake";
        EXPECT_FALSE(library.glyphs_owed());
    };
    bake(std::vector<uint32_t>{0x0627, 0x0628});
    EXPECT_EQ(library.fonts, fonts_before);
    const ImFontGlyph* alef = body.FindGlyphNoFallback(0x0627);
    ASSERT_NE(alef, nullptr);
    // The texture kept its size: only the rows of the new glyphs changed, for the shell to
    // upload.
    const platform::FontLibrary::TextureChange change = library.texture_change();
    EXPECT_FALSE(change.whole);
    EXPECT_LE(change.first_row, int(alef->V0 * float(atlas.TexHeight)));
    EXPECT_GE(change.end_row, int(alef->V1 * float(atlas.TexHeight)));
    const ImFontGlyph* dash = body.FindGlyphNoFallback(0x2014);
    ASSERT_NE(dash, nullptr);
    EXPECT_EQ(dash->X0, dash_before.X0);
    EXPECT_EQ(dash->AdvanceX, dash_before.AdvanceX);
    EXPECT_EQ(coverage_of(atlas, *dash), dash_pixels);
    // Drawn from the same texels: text shown before looks the same after.
    EXPECT_EQ(dash->U0 * float(atlas.TexWidth), dash_texel.first);
    EXPECT_EQ(dash->V0 * float(atlas.TexHeight), dash_texel.second);

    // Without a thread to spare, the bake runs where it is asked for.
    const worker::RefuseStarts no_threads("glyphs");
    bake(std::vector<uint32_t>{0x0629});
    EXPECT_NE(body.FindGlyphNoFallback(0x0629), nullptr);
}

// A text that waits for its glyphs does not wait behind a large request made before it:
// its characters, at the end of that request or new, are baked in the step after the one
// under way, while most of the large request is still owed; the rest comes after.
TEST_F(Fonts, glyphs_a_held_text_waits_for_are_baked_before_the_rest_of_a_large_request) {
    ImFontAtlas atlas;
    platform::FontLibrary library = sans_library(atlas);
    constexpr uint32_t kNew = 0x10D0;  // ა, asked for by the held text alone
    std::vector<uint32_t> large;  // every character of the plane that the face holds
    for (uint32_t c = 0x20; c <= 0xFFFF; ++c)
        if (c != kNew) large.push_back(c);
    library.request(large, platform::GlyphRequest::Ahead);
    const std::vector<uint32_t> asked = library.extra_glyphs;  // those the face holds
    // One step of it may go first, the one under way: at most a third of it.
    ASSERT_GT(asked.size() * 6, 3 * platform::FontLibrary::kMostGlyphsPerBake) << "too few to need several steps";
    const std::vector<uint32_t> held = {asked[asked.size() - 2], asked.back(), kNew};
    library.request(held, platform::GlyphRequest::Held);

    const auto owed = [&](const std::vector<uint32_t>& list) {
        return size_t(std::count_if(list.begin(), list.end(), [&](uint32_t c) { return library.owed(c); }));
    };
    ASSERT_TRUE(fixture::wait_until([&] { return owed(held) == 0; }, [&] { library.take_baked(atlas); }))
        << "the held glyphs did not come";
    // In the roles of the face (the monospace ones have the toolkit's font, which lacks them).
    constexpr platform::FontRole kSansRoles[] = {platform::FontRole::Body, platform::FontRole::Small,
                                                 platform::FontRole::Heading, platform::FontRole::ListRow};
    for (const platform::FontRole role : kSansRoles)
        for (const uint32_t c : held)
            EXPECT_NE(library.font(role)->FindGlyphNoFallback(ImWchar(c)), nullptr) << std::hex << c;
    EXPECT_GT(owed(asked), asked.size() / 2) << "the held glyphs waited for most of the large request";

    ASSERT_TRUE(fixture::wait_until([&] { return !library.glyphs_owed(); }, [&] { library.take_baked(atlas); }))
        << "the rest did not come";
    EXPECT_EQ(owed(asked), 0u);
    for (const platform::FontRole role : kSansRoles)
        for (const uint32_t c : asked)
            EXPECT_NE(library.font(role)->FindGlyphNoFallback(ImWchar(c)), nullptr) << std::hex << c;
}

// A bake under way when the library goes is stopped and waited for.
TEST_F(Fonts, a_concurrent_bake_under_way_ends_with_its_library) {
    platform::FontLibrary library = platform::FontLibrary::load_system();
    ImFontAtlas atlas;
    ASSERT_TRUE(library.build_first(atlas));
    library.adopt_fallbacks(platform::FontLibrary::load_fallbacks());
    library.bake_in_background();  // the whole base ranges, every role
    EXPECT_TRUE(library.glyphs_owed());
}

// Rectangles placed in two rounds, the texture widened between them: each inside the
// texture, none over another or its padding, those of the first round where they were.
TEST(glyph_placement, rectangles_stay_inside_apart_padded_and_where_they_were_placed) {
    struct Rect {
        int width, height;
        std::optional<platform::AtlasShelves::At> at;
    };
    std::vector<Rect> rects = {{30, 16, {}}, {0, 0, {}}, {7, 3, {}}, {4096, 2, {}}, {11, 14, {}}};
    for (int i = 0; i < 3000; ++i) rects.push_back({5 + i % 23, 3 + i % 17, {}});
    platform::AtlasShelves shelves(1);
    const auto place = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) rects[i].at = shelves.place(rects[i].width, rects[i].height);
    };
    place(0, 1000);
    EXPECT_EQ(shelves.width(), 512);
    EXPECT_FALSE(rects[3].at) << "wider than the texture";
    std::vector<std::optional<platform::AtlasShelves::At>> first;
    for (size_t i = 0; i < 1000; ++i) first.push_back(rects[i].at);
    shelves.widen_for(2048.0 * 2048.0);
    EXPECT_EQ(shelves.width(), 2048);
    shelves.widen_for(10);
    EXPECT_EQ(shelves.width(), 2048) << "never narrower";
    place(1000, rects.size());

    struct Box {
        int x0, y0, x1, y1;
    };
    std::vector<Box> boxes;
    for (size_t i = 0; i < rects.size(); ++i) {
        if (i == 3) continue;
        ASSERT_TRUE(rects[i].at) << i;
        if (i < 1000) {
            EXPECT_EQ(rects[i].at->x, first[i]->x);
            EXPECT_EQ(rects[i].at->y, first[i]->y);
        }
        const Box b{rects[i].at->x - 1, rects[i].at->y - 1, rects[i].at->x + rects[i].width, rects[i].at->y + rects[i].height};
        EXPECT_GE(b.x0, 0);
        EXPECT_GE(b.y0, 0);
        EXPECT_LE(b.x1, shelves.width());
        EXPECT_LE(b.y1, shelves.height());
        boxes.push_back(b);
    }
    EXPECT_EQ(shelves.height() & (shelves.height() - 1), 0) << "a power of two";
    for (size_t a = 0; a < boxes.size(); ++a)
        for (size_t b = a + 1; b < boxes.size(); ++b) {
            const bool apart = boxes[a].x1 <= boxes[b].x0 || boxes[b].x1 <= boxes[a].x0 || boxes[a].y1 <= boxes[b].y0 ||
                               boxes[b].y1 <= boxes[a].y0;
            ASSERT_TRUE(apart) << a << " and " << b << " overlap with their padding";
        }
}

}  // namespace
