// Fonts: the system fonts found, the check of a font file before the toolkit sees it, and
// the atlas with one font per role.
#include "platform/fonts.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <type_traits>

#include <fontconfig/fontconfig.h>
#include <imgui.h>
#include <stb_truetype.h>

// The glyph lists below are the toolkit's characters, handed to it as they are.
static_assert(std::is_same_v<ImWchar, uint32_t>, "the toolkit is built with 32-bit characters (cmake/toolkit.cmake)");

namespace platform {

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
constexpr ImWchar kGlyphRanges[] = {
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
constexpr ImWchar kFirstGlyphRanges[] = {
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

bool in_base_ranges(uint32_t code_point) {
    for (const ImWchar* r = kGlyphRanges; r[0]; r += 2)
        if (code_point >= r[0] && code_point <= r[1]) return true;
    return false;
}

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
    return LoadedFont{name, std::move(bytes), face_index};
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
    // They fill gaps of the primaries in the base ranges too (Hebrew in the monospace face).
    rebuild_pending = true;
    std::vector<uint32_t> waiting(awaiting_fallbacks.begin(), awaiting_fallbacks.end());
    awaiting_fallbacks.clear();
    add_glyphs(waiting);
}

bool FontLibrary::add_glyphs(std::span<const uint32_t> code_points) {
    const auto among = [](const std::vector<uint32_t>& sorted, uint32_t c) {
        return std::binary_search(sorted.begin(), sorted.end(), c);
    };
    std::vector<uint32_t> fresh;
    for (const uint32_t c : code_points) {
        if (c > IM_UNICODE_CODEPOINT_MAX || c < 0x20 || in_base_ranges(c)) continue;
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
        const int offset = stbtt_GetFontOffsetForIndex(font.bytes.data(), font.face_index);
        if (offset >= 0 && stbtt_InitFont(&info, font.bytes.data(), offset)) faces.push_back(info);
    };
    if (sans) open(*sans);
    if (mono) open(*mono);
    for (const auto& fallback : fallbacks) open(fallback);
    std::vector<uint32_t> no_face;
    std::erase_if(fresh, [&](uint32_t c) {
        const bool drawable = std::any_of(faces.begin(), faces.end(), [&](const stbtt_fontinfo& face) {
            return stbtt_FindGlyphIndex(&face, c) != 0;
        });
        if (!drawable) no_face.push_back(c);
        return !drawable;
    });
    // Either the fallbacks may still have them, or no face ever will.
    merge_sorted(fallbacks_pending ? awaiting_fallbacks : in_no_face_, no_face);
    if (fresh.empty()) return false;
    merge_sorted(extra_glyphs, fresh);
    rebuild_pending = true;
    return true;
}

bool FontLibrary::build(ImFontAtlas& atlas) { return build_ranges(atlas, false); }

bool FontLibrary::build_first(ImFontAtlas& atlas) {
    const bool built = build_ranges(atlas, true);
    rebuild_pending = true;
    return built;
}

bool FontLibrary::build_ranges(ImFontAtlas& atlas, bool first) {
    // The base ranges, then the extra glyphs as runs of consecutive code points.
    ranges_.clear();
    for (const ImWchar* r = first ? kFirstGlyphRanges : kGlyphRanges; r[0]; r += 2)
        ranges_.insert(ranges_.end(), {r[0], r[1]});
    for (size_t i = 0; i < extra_glyphs.size();) {
        size_t j = i;
        while (j + 1 < extra_glyphs.size() && extra_glyphs[j + 1] == extra_glyphs[j] + 1) ++j;
        ranges_.insert(ranges_.end(), {extra_glyphs[i], extra_glyphs[j]});
        i = j + 1;
    }
    ranges_.push_back(0);
    rebuild_pending = false;

    auto add = [&](const LoadedFont& font, float size, float weight, bool merge) {
        ImFontConfig config;
        // The toolkit copies the bytes of a font it does not own, once per role: 100 MB of
        // copying for the CJK collection on every build. So it is told it owns them, and
        // then, before anything can free them, that it does not: the bytes stay in this
        // library, which outlives the atlas's use of them.
        config.FontDataOwnedByAtlas = true;
        config.FontNo = font.face_index;
        config.MergeMode = merge;
        config.OversampleH = 2;
        config.PixelSnapH = true;
        config.RasterizerMultiply = weight;
        std::snprintf(config.Name, sizeof config.Name, "%s %.0fpx", font.name.c_str(), size);
        ImFont* added = atlas.AddFontFromMemoryTTF(const_cast<uint8_t*>(font.bytes.data()), int(font.bytes.size()),
                                                   size, &config, ranges_.data());
        atlas.ConfigData.back().FontDataOwnedByAtlas = false;
        return added;
    };
    atlas.Clear();
    for (size_t role = 0; role < fonts.size(); ++role) {
        const bool monospace = role == size_t(FontRole::Mono) || role == size_t(FontRole::MonoSmall);
        const auto& primary = monospace ? mono : sans;
        ImFont* font = nullptr;
        if (primary) {
            font = add(*primary, kSizes[role], kWeights[role], false);
        } else {
            ImFontConfig config;
            config.SizePixels = kSizes[role];
            font = atlas.AddFontDefault(&config);
        }
        for (const auto& fallback : fallbacks) add(fallback, kSizes[role], kWeights[role], true);
        fonts[role] = font;
    }
    if (atlas.Build()) return true;
    // Should a face pass the checks and still fail, the built-in font keeps the program usable.
    atlas.Clear();
    ImFont* fallback_font = atlas.AddFontDefault();
    fonts.fill(fallback_font);
    return atlas.Build();
}

}  // namespace platform
