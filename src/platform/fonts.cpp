// Fonts: the system fonts found, the check of a font file before the toolkit sees it, and
// the atlas with one font per role. Index:
// [SECTION] Font files
// [SECTION] Faces
// [SECTION] Glyphs asked for
// [SECTION] Baking
// [SECTION] Putting the atlas together
#include "platform/fonts.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <type_traits>

#include <fontconfig/fontconfig.h>
#include <imgui.h>
#include <stb_truetype.h>

#include "common/chan.hpp"
#include "common/worker.hpp"
#include "platform/toolkit_internals.hpp"

// The fonts' glyphs are keyed by the toolkit's characters: a plane beyond the first needs
// them 32 bits wide.
static_assert(std::is_same_v<ImWchar, uint32_t>, "the toolkit is built with 32-bit characters (cmake/toolkit.cmake)");

namespace platform {

//-----------------------------------------------------------------------------
// [SECTION] Font files
//-----------------------------------------------------------------------------

namespace {

constexpr FontFileRow kSystemFonts[] = {
    {"sys-segoe", "C:\\Windows\\Fonts\\segoeui.ttf", 0},
    {"sys-arial", "C:\\Windows\\Fonts\\arial.ttf", 0},
    {"sys-tahoma", "C:\\Windows\\Fonts\\tahoma.ttf", 0},
    {"sys-msyh", "C:\\Windows\\Fonts\\msyh.ttc", 0},
    {"sys-msjh", "C:\\Windows\\Fonts\\msjh.ttc", 0},
    {"sys-yugothic", "C:\\Windows\\Fonts\\YuGothR.ttc", 0},
    {"sys-msgothic", "C:\\Windows\\Fonts\\msgothic.ttc", 0},
    {"sys-malgun", "C:\\Windows\\Fonts\\malgun.ttf", 0},
    {"sys-simsun", "C:\\Windows\\Fonts\\simsun.ttc", 0},
    {"sys-nirmala", "C:\\Windows\\Fonts\\Nirmala.ttf", 0},
    {"sys-arialuni", "/Library/Fonts/Arial Unicode.ttf", 0},
    {"sys-arialuni2", "/System/Library/Fonts/Supplemental/Arial Unicode.ttf", 0},
    {"sys-pingfang", "/System/Library/Fonts/PingFang.ttc", 0},
    {"sys-hiragino", "/System/Library/Fonts/ヒラギノ角ゴシック W3.ttc", 0},
    {"sys-applegothic", "/System/Library/Fonts/AppleSDGothicNeo.ttc", 0},
    {"sys-arialhb", "/System/Library/Fonts/ArialHB.ttc", 0},
    {"sys-noto", "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf", 0, "Noto Sans"},
    {"sys-notocjk", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0, "Noto Sans CJK JP"},
    {"sys-notocjk2", "/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc", 0, "Noto Sans CJK JP"},
    {"sys-dejavu", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, "DejaVu Sans"},
};

// After the table: the faces the desktop takes for Japanese, Chinese and Korean text,
// where they are files the table did not name (another family, as other distributions
// ship). Each must hold its script's character.
constexpr struct {
    const char* name;
    const char* language;
    uint32_t code_point;
} kLanguageFaces[] = {
    {"sys-cjk-ja", "ja", 0x3042},     // あ
    {"sys-cjk-zh", "zh-cn", 0x4E2D},  // 中
    {"sys-cjk-ko", "ko", 0xAC00},     // 가
};

// Every font is built with these; other scripts (CJK, Arabic ...) come in through
// FontLibrary::add_glyphs as texts need them.
constexpr uint32_t kGlyphRanges[] = {
    0x0020, 0x024F,  // Basic Latin, Latin-1, Latin Extended-A and -B
    0x0370, 0x03FF,  // Greek
    0x0400, 0x052F,  // Cyrillic
    0x0590, 0x05FF,  // Hebrew
    0x1E00, 0x1EFF,  // Latin Extended Additional
    0x2000, 0x20CF,  // punctuation (— … “ ” •), super- and subscripts, currency
    0x2100, 0x21FF,  // letterlike symbols, arrows
    0x2200, 0x22FF,  // mathematical operators (−)
    0x25A0, 0x27BF,  // geometric shapes (▶), miscellaneous symbols (★), dingbats (✕)
    0xFFFD, 0xFFFD,  // replacement character
    0,
};

// The first atlas, made while the window opens: what the program's own texts use. The
// other scripts of the base ranges follow with the full build, after the first frame.
// Without U+FFFD: each font's index runs up to its highest code point (8 bytes each, 3 MB
// for the six fonts at U+FFFD), and until the full build '?' stands in for it.
constexpr uint32_t kFirstGlyphRanges[] = {
    0x0020, 0x00FF,  // Basic Latin, Latin-1 (× µ ² ° · ± ©)
    0x2010, 0x2027,  // dashes, quotes, bullet, ellipsis
    0x2190, 0x2193,  // arrows
    0x2212, 0x2212,  // minus
    0x2264, 0x2265,  // ≤ ≥
    0x25B6, 0x25B6,  // ▶
    0x2605, 0x2605,  // ★
    0x2715, 0x2715,  // ✕
    0,
};

// The highest character the toolkit's text calls can carry (U+FFFF where its characters
// are 16 bits wide): one above would reach it as U+FFFD.
constexpr uint32_t kTopCodePoint = IM_UNICODE_CODEPOINT_MAX;

// Pixel sizes by FontRole.
constexpr float kSizes[] = {14.0f, 12.0f, 15.0f, 13.0f, 12.0f, 13.0f};
// Coverage of the rasterised glyphs by FontRole, multiplied: the list rows' strokes of
// less than a pixel (a dash, the stem of a "1") otherwise never reach their colour.
constexpr float kWeights[] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.8f};
static_assert(std::size(kSizes) == std::tuple_size_v<decltype(FontLibrary::fonts)> &&
              std::size(kWeights) == std::size(kSizes));

uint32_t be32(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
}
uint16_t be16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }

// Checks one face's table directory: every table inside the data, the tables the
// rasteriser reads present.
std::optional<std::string> check_face(std::span<const uint8_t> bytes, size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 12) return "face header outside the file";
    const uint32_t version = be32(bytes, offset);
    if (version != 0x00010000 && version != 0x4F54544F /* OTTO */ && version != 0x74727565 /* true */)
        return "not a TrueType or OpenType face";
    const size_t tables = be16(bytes, offset + 4);
    if (tables == 0 || bytes.size() - offset - 12 < tables * 16) return "table directory outside the file";
    bool has_cmap = false, has_head = false, has_hhea = false, has_hmtx = false, has_outlines = false;
    bool has_loca = false;
    for (size_t i = 0; i < tables; ++i) {
        const size_t entry = offset + 12 + i * 16;
        const uint32_t table_offset = be32(bytes, entry + 8);
        const uint32_t table_length = be32(bytes, entry + 12);
        if (uint64_t(table_offset) + table_length > bytes.size()) return "table outside the file";
        const char* tag = reinterpret_cast<const char*>(bytes.data() + entry);
        if (!std::memcmp(tag, "cmap", 4)) has_cmap = true;
        if (!std::memcmp(tag, "head", 4)) has_head = table_length >= 54;
        if (!std::memcmp(tag, "hhea", 4)) has_hhea = table_length >= 36;
        if (!std::memcmp(tag, "hmtx", 4)) has_hmtx = true;
        if (!std::memcmp(tag, "loca", 4)) has_loca = true;
        if (!std::memcmp(tag, "glyf", 4) || !std::memcmp(tag, "CFF ", 4)) has_outlines = true;
    }
    if (!has_cmap || !has_head || !has_hhea || !has_hmtx || !has_outlines) return "required tables missing";
    (void)has_loca;
    return std::nullopt;
}

using PatternPtr = std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)>;

// fontconfig's best face for a pattern, after the configuration's substitutions and the
// defaults (regular weight, upright).
PatternPtr best_match(FcConfig* config, FcPattern* pattern) {
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    return PatternPtr(FcFontMatch(config, pattern, &result), FcPatternDestroy);
}

std::optional<FontLocation> location_of(const FcPattern* match) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch || !file) return std::nullopt;
    int index = 0;
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    return FontLocation{std::filesystem::path(reinterpret_cast<const char*>(file)), index};
}

// Adds sorted code points, none of them present yet, to a sorted list.
void merge_sorted(std::vector<uint32_t>& list, const std::vector<uint32_t>& more) {
    if (more.empty()) return;
    std::vector<uint32_t> merged;
    merged.reserve(list.size() + more.size());
    std::merge(list.begin(), list.end(), more.begin(), more.end(), std::back_inserter(merged));
    list = std::move(merged);
}

const FontFinder& finder_or_desktop(const FontFinder* finder) { return finder ? *finder : FontFinder::desktop(); }

// The toolkit's built-in font as a face of our own, for a role whose primary is missing.
// The toolkit keeps it compressed in its code and unpacks it for an atlas that adds it.
LoadedFont builtin_font() {
    ImFontAtlas unpacked;
    ImFontConfig config;
    config.SizePixels = 13;
    unpacked.AddFontDefault(&config);
    const ImFontConfig& added = unpacked.ConfigData[0];
    const auto* bytes = static_cast<const uint8_t*>(added.FontData);
    return LoadedFont{"built-in", std::make_shared<const std::vector<uint8_t>>(bytes, bytes + added.FontDataSize), 0};
}

// The fonts read so far; each file and face is read once.
struct FontReader {
    std::vector<LoadedFont> fonts;
    std::vector<FontLocation> read;

    bool has(const FontLocation& at) const {
        return std::any_of(read.begin(), read.end(), [&](const FontLocation& r) {
            return r.path == at.path && r.face_index == at.face_index;
        });
    }
    bool has_file(const std::filesystem::path& path) const {
        return std::any_of(read.begin(), read.end(), [&](const FontLocation& r) { return r.path == path; });
    }
    bool add(const std::string& name, const FontLocation& at) {
        auto font = load_font_file(name, at.path, at.face_index);
        if (!font) return false;
        fonts.push_back(std::move(*font));
        read.push_back(at);
        return true;
    }
    // Where the desktop keeps the row's family, else the row's own path.
    void add_row(const FontFileRow& row, const FontFinder* finder) {
        if (row.family)
            if (const auto found = finder_or_desktop(finder).family(row.family)) {
                if (has(*found)) return;  // the file of an earlier row
                if (add(row.name, *found)) return;
            }
        const FontLocation own{std::filesystem::u8path(row.path), row.face_index};
        if (!has(own)) add(row.name, own);
    }
};

}  // namespace

const FontFinder& FontFinder::desktop() {
    // Kept to the end of the process, as fontconfig keeps its own caches.
    static const FontFinder* const finder = [] {
        auto* made = new FontFinder();
        made->config_ = FcInitLoadConfigAndFonts();
        return made;
    }();
    return *finder;
}

FontFinder::FontFinder(const std::filesystem::path& config_file) : config_(FcConfigCreate()) {
    if (!config_) return;
    if (!FcConfigParseAndLoad(config_, reinterpret_cast<const FcChar8*>(config_file.c_str()), FcFalse) ||
        !FcConfigBuildFonts(config_)) {
        FcConfigDestroy(config_);
        config_ = nullptr;
    }
}

FontFinder::~FontFinder() {
    if (config_) FcConfigDestroy(config_);
}

std::optional<FontLocation> FontFinder::family(const char* name) const {
    if (!config_) return std::nullopt;
    PatternPtr pattern(FcPatternCreate(), FcPatternDestroy);
    if (!pattern || !FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name)))
        return std::nullopt;
    const PatternPtr match = best_match(config_, pattern.get());
    if (!match) return std::nullopt;
    FcChar8* family = nullptr;
    for (int i = 0; FcPatternGetString(match.get(), FC_FAMILY, i, &family) == FcResultMatch; ++i)
        if (FcStrCmpIgnoreCase(family, reinterpret_cast<const FcChar8*>(name)) == 0) return location_of(match.get());
    return std::nullopt;
}

std::optional<FontLocation> FontFinder::for_language(const char* language, uint32_t code_point) const {
    if (!config_) return std::nullopt;
    PatternPtr pattern(FcPatternCreate(), FcPatternDestroy);
    if (!pattern) return std::nullopt;
    FcLangSet* languages = FcLangSetCreate();
    FcLangSetAdd(languages, reinterpret_cast<const FcChar8*>(language));
    FcPatternAddLangSet(pattern.get(), FC_LANG, languages);
    FcLangSetDestroy(languages);
    FcCharSet* wanted = FcCharSetCreate();
    FcCharSetAddChar(wanted, code_point);
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted);
    FcCharSetDestroy(wanted);
    const PatternPtr match = best_match(config_, pattern.get());
    if (!match) return std::nullopt;
    FcCharSet* held = nullptr;
    if (FcPatternGetCharSet(match.get(), FC_CHARSET, 0, &held) != FcResultMatch || !FcCharSetHasChar(held, code_point))
        return std::nullopt;
    return location_of(match.get());
}

std::span<const FontFileRow> system_font_table() { return kSystemFonts; }

std::optional<std::string> validate_font(std::span<const uint8_t> bytes, int face_index) {
    if (face_index < 0) return "negative face index";
    if (bytes.size() < 12) return "file too short";
    size_t offset = 0;
    if (!std::memcmp(bytes.data(), "ttcf", 4)) {
        const uint32_t faces = be32(bytes, 8);
        if (uint64_t(face_index) >= faces) return "face index beyond the collection";
        const size_t entry = 12 + size_t(face_index) * 4;
        if (entry + 4 > bytes.size()) return "collection header outside the file";
        offset = be32(bytes, entry);
    } else if (face_index != 0) {
        return "face index beyond the file";
    }
    if (auto problem = check_face(bytes, offset)) return problem;
    // The directory is sound: let the rasteriser itself have a look as well.
    const int stb_faces = stbtt_GetNumberOfFonts(bytes.data());
    if (stb_faces <= face_index) return "no such face";
    const int stb_offset = stbtt_GetFontOffsetForIndex(bytes.data(), face_index);
    if (stb_offset < 0 || size_t(stb_offset) != offset) return "no such face";
    stbtt_fontinfo info;
    if (!stbtt_InitFont(&info, bytes.data(), stb_offset)) return "unusable font tables";
    return std::nullopt;
}

std::optional<LoadedFont> load_font_file(const std::string& name, const std::filesystem::path& path, int face_index) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;  // follows links
    // In one read: the CJK collection is 20 MB, too much to take byte by byte at start-up.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    if (size < 0) return std::nullopt;
    in.seekg(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
    if (validate_font(bytes, face_index)) return std::nullopt;
    return LoadedFont{name, std::make_shared<const std::vector<uint8_t>>(std::move(bytes)), face_index};
}

std::optional<LoadedFont> load_primary(const FontFileRow& row, const FontFinder* finder) {
    if (auto font = load_font_file(row.name, std::filesystem::u8path(row.path), row.face_index)) return font;
    if (!row.family) return std::nullopt;
    const auto found = finder_or_desktop(finder).family(row.family);
    if (!found) return std::nullopt;
    return load_font_file(row.name, found->path, found->face_index);
}

std::vector<LoadedFont> load_font_rows(std::span<const FontFileRow> rows, const FontFinder* finder) {
    FontReader reader;
    for (const auto& row : rows) reader.add_row(row, finder);
    return std::move(reader.fonts);
}

//-----------------------------------------------------------------------------
// [SECTION] Faces
//-----------------------------------------------------------------------------

// The worker of a bake under way and the channel its glyphs come back by.
struct BackgroundBake {
    worker::Thread thread;
    chan::Receiver<GlyphBatch> glyphs;
    std::vector<std::pair<uint8_t, uint32_t>> asked;
    uint64_t faces_version = 0;
};

FontLibrary::FontLibrary() = default;
// A bake under way is stopped and waited for as its record goes.
FontLibrary::~FontLibrary() = default;
FontLibrary::FontLibrary(FontLibrary&&) noexcept = default;
FontLibrary& FontLibrary::operator=(FontLibrary&&) noexcept = default;

FontLibrary FontLibrary::load_system() {
    FontLibrary lib;
    lib.load_primaries();
    lib.fallbacks = load_fallbacks();
    return lib;
}

// The first atlas waits for the primaries: where they lie as on Debian, fontconfig is not
// started on the way to the first image.
void FontLibrary::load_primaries(const FontFinder* finder) {
    sans = load_primary(kPrimarySansRow, finder);
    mono = load_primary(kPrimaryMonoRow, finder);
    // Nothing baked before holds.
    ++faces_version_;
    batches_.clear();
    for (auto& role : kept_) role.clear();
    for (auto& role : absent_) role.clear();
    shelves_ = AtlasShelves{};
    builder_rects_at_.clear();
    texture_ = nullptr;
    job_owed_ = true;
}

std::vector<LoadedFont> FontLibrary::load_fallbacks(const FontFinder* finder) {
    FontReader reader;
    for (const auto& row : system_font_table()) reader.add_row(row, finder);
    for (const auto& face : kLanguageFaces) {
        const auto found = finder_or_desktop(finder).for_language(face.language, face.code_point);
        if (found && !reader.has_file(found->path)) reader.add(face.name, *found);
    }
    return std::move(reader.fonts);
}

void FontLibrary::adopt_fallbacks(std::vector<LoadedFont> loaded) {
    fallbacks = std::move(loaded);
    fallbacks_pending = false;
    in_no_face_.clear();  // the new faces may have them
    // A glyph of a primary stays what it was; one a fallback gave, or that no face had,
    // may come from another face now.
    ++faces_version_;
    auto kept_glyphs = std::make_shared<GlyphBatch>();
    for (auto& role : kept_) {
        std::vector<Kept> still;
        for (const Kept& k : role) {
            const GlyphBatch& from = *batches_[k.batch];
            BakedGlyph glyph = from.glyphs[k.glyph];
            if (glyph.face != 0) continue;
            const uint8_t* pixels = from.coverage.data() + glyph.coverage;
            glyph.coverage = uint32_t(kept_glyphs->coverage.size());
            kept_glyphs->coverage.insert(kept_glyphs->coverage.end(), pixels,
                                         pixels + size_t(glyph.width) * glyph.height);
            Kept moved = k;  // and keeps its place in the texture
            moved.batch = 0;
            moved.glyph = uint32_t(kept_glyphs->glyphs.size());
            still.push_back(moved);
            kept_glyphs->glyphs.push_back(glyph);
        }
        role = std::move(still);
    }
    batches_.assign(1, std::move(kept_glyphs));
    for (auto& role : absent_) role.clear();
    // They fill gaps of the primaries in the base ranges too (Hebrew in the monospace face).
    full_ranges_ = true;
    job_owed_ = true;
    std::vector<uint32_t> waiting = std::move(awaiting_fallbacks);
    awaiting_fallbacks.clear();
    add_glyphs(waiting);
}

const std::optional<LoadedFont>& FontLibrary::primary_of(size_t role) const {
    return role == size_t(FontRole::Mono) || role == size_t(FontRole::MonoSmall) ? mono : sans;
}

// By role: the primary (the toolkit's built-in font where it is missing), then every
// fallback, at the role's size and weight.
std::vector<BakeRole> FontLibrary::bake_roles() {
    std::vector<BakeRole> roles(fonts.size());
    for (size_t role = 0; role < roles.size(); ++role) {
        const std::optional<LoadedFont>& primary = primary_of(role);
        BakeRole& r = roles[role];
        r.size = kSizes[role];
        r.weight = kWeights[role];
        if (primary) {
            r.faces.push_back({primary->bytes, primary->face_index});
        } else {
            if (!builtin_) builtin_ = builtin_font();
            // The toolkit sets its font one pixel lower per 13 pixels of size.
            r.faces.push_back({builtin_->bytes, 0, float(int(r.size / 13.0f))});
        }
        for (const LoadedFont& fallback : fallbacks) r.faces.push_back({fallback.bytes, fallback.face_index});
    }
    return roles;
}

//-----------------------------------------------------------------------------
// [SECTION] Glyphs asked for
//-----------------------------------------------------------------------------

namespace {

bool among(const std::vector<uint32_t>& sorted, uint32_t c) { return std::binary_search(sorted.begin(), sorted.end(), c); }

bool in_ranges(const uint32_t* ranges, uint32_t c) {
    for (const uint32_t* r = ranges; r[0]; r += 2)
        if (c >= r[0] && c <= r[1]) return true;
    return false;
}

}  // namespace

bool in_base_ranges(uint32_t code_point) { return in_ranges(kGlyphRanges, code_point); }

bool FontLibrary::in_wanted_ranges(uint32_t code_point) const {
    return in_ranges(full_ranges_ ? kGlyphRanges : kFirstGlyphRanges, code_point);
}

bool FontLibrary::add_glyphs(std::span<const uint32_t> code_points) {
    std::vector<uint32_t> fresh;
    for (const uint32_t c : code_points) {
        if (c > kTopCodePoint || c < 0x20 || in_base_ranges(c)) continue;
        if (among(extra_glyphs, c) || among(in_no_face_, c) || among(awaiting_fallbacks, c)) continue;
        fresh.push_back(c);
    }
    if (fresh.empty()) return false;
    std::sort(fresh.begin(), fresh.end());
    fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());

    // Only what a face can draw; the faces were validated when they were loaded.
    std::vector<stbtt_fontinfo> faces;
    auto open = [&](const LoadedFont& font) {
        stbtt_fontinfo info;
        const int offset = stbtt_GetFontOffsetForIndex(font.bytes->data(), font.face_index);
        if (offset >= 0 && stbtt_InitFont(&info, font.bytes->data(), offset)) faces.push_back(info);
    };
    if (sans) open(*sans);
    if (mono) open(*mono);
    for (const auto& fallback : fallbacks) open(fallback);
    std::vector<uint32_t> no_face;
    std::erase_if(fresh, [&](uint32_t c) {
        const bool drawable = std::any_of(faces.begin(), faces.end(), [&](const stbtt_fontinfo& face) {
            return stbtt_FindGlyphIndex(&face, int(c)) != 0;
        });
        if (!drawable) no_face.push_back(c);
        return !drawable;
    });
    // Either the fallbacks may still have them, or no face ever will.
    merge_sorted(fallbacks_pending ? awaiting_fallbacks : in_no_face_, no_face);
    // Past the limit they are shown as the fallback mark, as characters no face has.
    const size_t room = kMostExtraGlyphs - std::min(extra_glyphs.size(), kMostExtraGlyphs);
    if (fresh.size() > room) {
        merge_sorted(in_no_face_, std::vector<uint32_t>(fresh.begin() + ptrdiff_t(room), fresh.end()));
        fresh.resize(room);
    }
    if (fresh.empty()) return false;
    merge_sorted(extra_glyphs, fresh);
    job_owed_ = true;
    return true;
}

void FontLibrary::request(std::span<const uint32_t> code_points, GlyphRequest request) {
    const bool added = add_glyphs(code_points);
    if (request == GlyphRequest::Held) hold(code_points);
    if (added || request == GlyphRequest::Held) bake_in_background();
}

void FontLibrary::hold(std::span<const uint32_t> code_points) {
    std::vector<uint32_t> owing;
    for (const uint32_t c : code_points)
        if (!among(held_, c) && owed(c)) owing.push_back(c);
    if (owing.empty()) return;
    std::sort(owing.begin(), owing.end());
    owing.erase(std::unique(owing.begin(), owing.end()), owing.end());
    merge_sorted(held_, owing);
    job_owed_ = true;
}

bool FontLibrary::owed(uint32_t code_point) const {
    if (!built_ || code_point < 0x20 || code_point > kTopCodePoint) return false;
    if (among(awaiting_fallbacks, code_point)) return true;
    if (!in_wanted_ranges(code_point) && !among(extra_glyphs, code_point))
        return !full_ranges_ && in_base_ranges(code_point);  // the full build is still to come
    const Kept key{code_point, 0, 0};
    for (size_t role = 0; role < kept_.size(); ++role)
        if (!std::binary_search(kept_[role].begin(), kept_[role].end(), key) && !among(absent_[role], code_point))
            return true;
    return false;
}

bool FontLibrary::glyphs_owed() const {
    return built_ && (background_ || job_owed_ || !full_ranges_ || !awaiting_fallbacks.empty());
}

//-----------------------------------------------------------------------------
// [SECTION] Baking
//-----------------------------------------------------------------------------

// What the atlas lacks: the code points it is to hold that are neither kept nor known to be
// in none of a role's faces, for every role that lacks them, those that held texts wait for
// first. A step in the background takes the held ones alone, else at most
// kMostGlyphsPerBake of the rest; what it leaves is owed to the next.
BakeJob FontLibrary::next_job(bool step) {
    BakeJob job;
    job.roles = bake_roles();
    job_owed_ = false;
    const size_t most = step ? kMostGlyphsPerBake : SIZE_MAX;
    if (step) job.most_time = kBakeTime;
    // Each character for every role at once: a text drawn in any role has it from the
    // same step.
    const auto add = [&](uint32_t c) {
        for (size_t role = 0; role < kept_.size() && job.wanted.size() < most; ++role)
            if (!std::binary_search(kept_[role].begin(), kept_[role].end(), Kept{c, 0, 0}) && !among(absent_[role], c))
                job.wanted.emplace_back(uint8_t(role), c);
        return job.wanted.size() < most;
    };
    std::erase_if(held_, [&](uint32_t c) { return !owed(c); });
    for (const uint32_t c : held_)
        if ((in_wanted_ranges(c) || among(extra_glyphs, c)) && !add(c)) break;
    const bool done = [&] {
        if (step && !job.wanted.empty()) return false;
        const uint32_t* ranges = full_ranges_ ? kGlyphRanges : kFirstGlyphRanges;
        for (const uint32_t* r = ranges; r[0]; r += 2)
            for (uint32_t c = r[0]; c <= r[1]; ++c)
                if (!among(held_, c) && !add(c)) return false;
        for (const uint32_t c : extra_glyphs)
            if (!among(held_, c) && !add(c)) return false;
        return true;
    }();
    if (!done) job_owed_ = true;  // the rest, in the next step
    return job;
}

void FontLibrary::keep(GlyphBatch batch, uint64_t faces_version,
                       const std::vector<std::pair<uint8_t, uint32_t>>& asked) {
    // Baked from faces since replaced: the bake owed since then does them again.
    if (faces_version != faces_version_) return;
    // Out of time before its end: the rest is owed to the next step.
    if (batch.complete && batch.reached < asked.size()) job_owed_ = true;
    if (!batch.complete) {
        // What a failed bake did not reach is taken as in no face, rather than baked again
        // and again.
        std::vector<std::pair<uint8_t, uint32_t>> done;
        for (const BakedGlyph& g : batch.glyphs) done.emplace_back(g.role, g.code_point);
        done.insert(done.end(), batch.absent.begin(), batch.absent.end());
        std::sort(done.begin(), done.end());
        for (const auto& item : asked)
            if (!std::binary_search(done.begin(), done.end(), item)) batch.absent.push_back(item);
    }
    for (const auto& [role, c] : batch.absent)
        if (role < absent_.size()) absent_[role].push_back(c);
    for (auto& role : absent_) {
        std::sort(role.begin(), role.end());
        role.erase(std::unique(role.begin(), role.end()), role.end());
    }
    if (batch.glyphs.empty()) return;
    const auto index = uint32_t(batches_.size());
    for (uint32_t g = 0; g < batch.glyphs.size(); ++g)
        if (batch.glyphs[g].role < kept_.size())
            kept_[batch.glyphs[g].role].push_back(Kept{batch.glyphs[g].code_point, index, g});
    for (auto& role : kept_) std::sort(role.begin(), role.end());
    batches_.push_back(std::make_shared<const GlyphBatch>(std::move(batch)));
}

void FontLibrary::bake_now() {
    if (background_) {
        // Its glyphs first: the bake below then has only the rest to do.
        background_->thread.join();
        GlyphBatch batch;
        if (background_->glyphs.try_recv(batch) == chan::Status::Value)
            keep(std::move(batch), background_->faces_version, background_->asked);
        else
            job_owed_ = true;
        background_.reset();
    }
    const BakeJob job = next_job(false);
    keep(bake_glyphs(job), faces_version_, job.wanted);
}

void FontLibrary::bake_in_background(std::function<void()> baked) {
    if (baked) on_baked_ = std::move(baked);
    // Nothing before the first atlas: it is the one that says what the atlas holds.
    if (!built_ || background_ || !job_owed_) return;
    auto job = std::make_shared<const BakeJob>(next_job(true));
    if (job->wanted.empty()) return;
    auto [sender, receiver] = chan::channel<GlyphBatch>();
    auto bake = std::make_unique<BackgroundBake>();
    bake->glyphs = std::move(receiver);
    bake->asked = job->wanted;
    bake->faces_version = faces_version_;
    const worker::CancelFlag cancel = worker::new_cancel_flag();
    worker::Fallback failed = [sender, done = on_baked_](std::string_view) {
        GlyphBatch nothing;
        nothing.complete = false;
        sender.send(std::move(nothing));
        if (done) done();
    };
    // Without a thread to spare, on this one.
    worker::Started started = worker::start(
        "glyphs", cancel,
        [job, sender, cancel, done = on_baked_] {
            sender.send(bake_glyphs(*job, cancel.get()));
            if (done) done();
        },
        std::move(failed), worker::IfRefused::run_here());
    if (auto* thread = std::get_if<worker::Thread>(&started)) bake->thread = std::move(*thread);
    background_ = std::move(bake);
}

bool FontLibrary::take_baked(ImFontAtlas& atlas) {
    if (!background_) {
        bake_in_background();
        return false;
    }
    GlyphBatch batch;
    const chan::Status status = background_->glyphs.try_recv(batch);
    if (status == chan::Status::Empty) return false;
    background_->thread.join();
    if (status == chan::Status::Value)
        keep(std::move(batch), background_->faces_version, background_->asked);
    else
        job_owed_ = true;  // gone without a word: asked again
    background_.reset();
    assemble(atlas);
    bake_in_background();
    return true;
}

void FontLibrary::stop_baking() {
    if (!background_) return;
    background_->thread.stop();
    background_.reset();
    job_owed_ = true;
}

bool FontLibrary::build(ImFontAtlas& atlas) {
    full_ranges_ = true;
    bake_now();
    assemble(atlas);
    return true;
}

bool FontLibrary::build_first(ImFontAtlas& atlas) {
    full_ranges_ = false;
    bake_now();
    assemble(atlas);
    return true;
}

//-----------------------------------------------------------------------------
// [SECTION] Putting the atlas together
//-----------------------------------------------------------------------------

// The kept glyphs placed in a texture, each role's font started from its faces as the
// toolkit's builder starts it, the glyphs added with the quads and advances the builder
// would give them, and the builder's own finish (its white pixel, cursors and lines, the
// fonts' look-up tables).
void FontLibrary::assemble(ImFontAtlas& atlas) {
    // The same fonts as last time, or new ones where the atlas holds others.
    const bool ours = atlas.Fonts.Size == int(fonts.size()) &&
                      std::equal(fonts.begin(), fonts.end(), atlas.Fonts.begin());
    if (!ours) {
        atlas.Clear();
        for (ImFont*& font : fonts) {
            font = IM_NEW(ImFont);
            atlas.Fonts.push_back(font);
        }
    }
    atlas.ClearInputData();

    const std::vector<BakeRole> roles = bake_roles();
    std::array<int, 6> first_source{};
    for (size_t role = 0; role < roles.size(); ++role) {
        first_source[role] = atlas.ConfigData.Size;
        for (size_t f = 0; f < roles[role].faces.size(); ++f) {
            ImFontConfig config;
            // Nothing reads the face's bytes here: the glyphs come baked.
            config.FontData = nullptr;
            config.FontDataSize = 0;
            config.FontDataOwnedByAtlas = false;
            config.FontNo = roles[role].faces[f].face_index;
            config.SizePixels = roles[role].size;
            config.OversampleH = kOversampleH;
            config.OversampleV = kOversampleV;
            config.PixelSnapH = true;
            config.GlyphOffset = ImVec2(0, roles[role].faces[f].glyph_offset_y);
            config.MergeMode = f > 0;
            config.RasterizerMultiply = roles[role].weight;
            config.DstFont = fonts[role];
            const std::optional<LoadedFont>& primary = primary_of(role);
            const char* name = f > 0 ? fallbacks[f - 1].name.c_str() : primary ? primary->name.c_str() : "built-in";
            std::snprintf(config.Name, sizeof config.Name, "%s %.0fpx", name, double(roles[role].size));
            atlas.ConfigData.push_back(config);
        }
    }

    // Where everything goes: the builder's own rectangles, placed once, and the glyphs,
    // each where it was placed when it came; new ones, tallest first, where there is room.
    platform::toolkit::atlas_build_init(atlas);
    const int padding = shelves_.padding();
    double area = 0;
    for (const ImFontAtlasCustomRect& r : atlas.CustomRects) area += double(r.Width + padding) * (r.Height + padding);
    std::vector<Kept*> unplaced;
    for (auto& role : kept_)
        for (Kept& k : role) {
            const BakedGlyph& glyph = batches_[k.batch]->glyphs[k.glyph];
            area += double(glyph.width + padding) * (glyph.height + padding);
            if (k.x < 0) unplaced.push_back(&k);
        }
    shelves_.widen_for(area);
    if (builder_rects_at_.size() != size_t(atlas.CustomRects.Size)) {
        builder_rects_at_.clear();
        for (const ImFontAtlasCustomRect& r : atlas.CustomRects)
            builder_rects_at_.push_back(shelves_.place(r.Width, r.Height).value_or(AtlasShelves::At{0, 0}));
    }
    const auto height_of = [&](const Kept* k) { return batches_[k->batch]->glyphs[k->glyph].height; };
    std::stable_sort(unplaced.begin(), unplaced.end(), [&](const Kept* a, const Kept* b) { return height_of(a) > height_of(b); });
    for (Kept* k : unplaced) {
        const BakedGlyph& glyph = batches_[k->batch]->glyphs[k->glyph];
        if (const auto at = shelves_.place(glyph.width, glyph.height)) k->x = at->x, k->y = at->y;
    }

    // The texture of the last time where it still fits: only what is new is drawn into it.
    const bool texture_kept = atlas.TexPixelsAlpha8 && atlas.TexPixelsAlpha8 == texture_ &&
                              atlas.TexWidth == shelves_.width() && atlas.TexHeight == shelves_.height();
    if (!texture_kept) {
        atlas.ClearTexData();
        atlas.TexID = nullptr;
        atlas.TexWidth = shelves_.width();
        atlas.TexHeight = shelves_.height();
        atlas.TexUvScale = ImVec2(1.0f / float(atlas.TexWidth), 1.0f / float(atlas.TexHeight));
        const size_t texels = size_t(atlas.TexWidth) * size_t(atlas.TexHeight);
        atlas.TexPixelsAlpha8 = static_cast<unsigned char*>(ImGui::MemAlloc(texels));
        std::memset(atlas.TexPixelsAlpha8, 0, texels);
        texture_ = atlas.TexPixelsAlpha8;
    }
    texture_change_ = {texture_kept ? atlas.TexHeight : 0, texture_kept ? 0 : atlas.TexHeight, !texture_kept};
    const auto draw = [&](const Kept& k) {
        const GlyphBatch& batch = *batches_[k.batch];
        const BakedGlyph& g = batch.glyphs[k.glyph];
        const uint8_t* coverage = batch.coverage.data() + g.coverage;
        for (int row = 0; row < g.height; ++row)
            std::memcpy(atlas.TexPixelsAlpha8 + size_t(k.y + row) * size_t(atlas.TexWidth) + size_t(k.x),
                        coverage + size_t(row) * g.width, g.width);
        texture_change_.first_row = std::min(texture_change_.first_row, k.y);
        texture_change_.end_row = std::max(texture_change_.end_row, k.y + int(g.height));
    };
    if (texture_kept) {
        for (const Kept* k : unplaced)
            if (k->x >= 0) draw(*k);
    } else {
        for (const auto& role : kept_)
            for (const Kept& k : role)
                if (k.x >= 0) draw(k);
    }
    for (int i = 0; i < atlas.CustomRects.Size; ++i) {
        atlas.CustomRects[i].X = static_cast<unsigned short>(builder_rects_at_[size_t(i)].x);
        atlas.CustomRects[i].Y = static_cast<unsigned short>(builder_rects_at_[size_t(i)].y);
    }

    for (size_t role = 0; role < roles.size(); ++role) {
        const BakeFace& primary = roles[role].faces.front();
        const FaceMetrics metrics = face_metrics(primary, roles[role].size).value_or(FaceMetrics{});
        for (size_t f = 0; f < roles[role].faces.size(); ++f)
            platform::toolkit::atlas_setup_font(atlas, *fonts[role], atlas.ConfigData[first_source[role] + int(f)],
                                                metrics.ascent, metrics.descent);
        // Chosen anew from the glyphs there are now, as for a font just made.
        fonts[role]->FallbackChar = ImWchar(-1);
        fonts[role]->EllipsisChar = ImWchar(-1);
        fonts[role]->DotChar = ImWchar(-1);
    }
    const float texel_u = 1.0f / float(atlas.TexWidth), texel_v = 1.0f / float(atlas.TexHeight);
    for (const auto& role : kept_)
        for (const Kept& k : role) {
            if (k.x < 0) continue;  // wider than the texture
            const BakedGlyph& g = batches_[k.batch]->glyphs[k.glyph];
            ImFont& font = *fonts[g.role];
            ImFontConfig& source = atlas.ConfigData[first_source[g.role] + g.face];
            const float off_x = source.GlyphOffset.x;
            const float off_y = source.GlyphOffset.y + float(int(font.Ascent + 0.5f));  // rounded as the builder does
            font.AddGlyph(&source, ImWchar(g.code_point), g.x0 + off_x, g.y0 + off_y, g.x1 + off_x, g.y1 + off_y,
                          float(k.x) * texel_u, float(k.y) * texel_v, float(k.x + g.width) * texel_u,
                          float(k.y + g.height) * texel_v, g.advance);
        }
    platform::toolkit::atlas_build_finish(atlas);
    built_ = true;
}

}  // namespace platform
