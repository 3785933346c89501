// Fonts: where the desktop keeps them (fontconfig), the table of system fonts tried as
// fallbacks, the check that a font file is usable before the toolkit sees it (a corrupt
// file would stop the atlas build with an assertion), and the atlas with one font per
// text role.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/gui.hpp"

struct ImFontAtlas;
struct _FcConfig;

namespace platform {

struct FontFileRow {
    const char* name;  // the key under which the font is registered
    const char* path;
    int face_index;
    // The family under which fontconfig knows the face (the rows of Linux): where the
    // desktop keeps its file differs from one distribution to the next.
    const char* family = nullptr;
};

// The 20 system fonts tried on every platform; rows whose file is absent are skipped.
std::span<const FontFileRow> system_font_table();

// DejaVu Sans and Sans Mono: the primary faces, which hold every symbol the program prints.
inline constexpr const char* kPrimarySans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* kPrimaryMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
inline constexpr FontFileRow kPrimarySansRow{"dejavu-sans", kPrimarySans, 0, "DejaVu Sans"};
inline constexpr FontFileRow kPrimaryMonoRow{"dejavu-sans-mono", kPrimaryMono, 0, "DejaVu Sans Mono"};

// A font file and the face in it.
struct FontLocation {
    std::filesystem::path path;
    int face_index = 0;
};

// The fonts the desktop knows, through fontconfig. Its start reads the configuration and
// the font caches, tens of milliseconds: it is made on first use, never on the way to the
// first image.
class FontFinder {
public:
    // The system's and the user's configuration, made once and kept to the end.
    static const FontFinder& desktop();
    // The configuration of one file (for tests); an unreadable one knows no fonts.
    explicit FontFinder(const std::filesystem::path& config_file);
    ~FontFinder();
    FontFinder(const FontFinder&) = delete;
    FontFinder& operator=(const FontFinder&) = delete;

    // The regular upright face of the family; nothing when the desktop has no face of
    // exactly that family (fontconfig would offer a substitute).
    std::optional<FontLocation> family(const char* name) const;
    // The regular face the desktop takes for text in a language ("ja", "zh-cn", "ko"),
    // when it holds the given character; else nothing.
    std::optional<FontLocation> for_language(const char* language, uint32_t code_point) const;

private:
    FontFinder() = default;
    _FcConfig* config_ = nullptr;
};

struct LoadedFont {
    std::string name;
    std::vector<uint8_t> bytes;
    int face_index = 0;
};

// Nothing when the bytes hold a TrueType / OpenType face (or collection) with the given
// face index whose table directory lies inside the data; else why not.
std::optional<std::string> validate_font(std::span<const uint8_t> bytes, int face_index);

// Reads one font file: nothing when the path does not lead to a regular file, cannot be
// read or fails validate_font.
std::optional<LoadedFont> load_font_file(const std::string& name, const std::filesystem::path& path, int face_index);

// Below, no finder means the desktop's, made only when a family is looked up.
//
// A primary face: from its row's path, else from where the finder has its family (so that
// the finder starts only where the file is not where Debian keeps it).
std::optional<LoadedFont> load_primary(const FontFileRow& row, const FontFinder* finder = nullptr);

// The rows of a table that load, in table order: each from where the finder has its
// family, else from its path. A file is read once (two rows may name one collection).
std::vector<LoadedFont> load_font_rows(std::span<const FontFileRow> rows, const FontFinder* finder = nullptr);

// The fonts of the atlas by role, with the files they were built from (kept alive here:
// the atlas does not own them).
//
// The toolkit bakes glyphs ahead of use, and baking every CJK glyph of the fallbacks
// would take seconds and a huge texture; so the atlas holds the base ranges plus the
// code points that the program's texts have asked for (add_glyphs: every text drawn asks,
// see drawn_text.hpp), and the shell rebuilds it between frames when new ones arrive.
struct FontLibrary {
    std::optional<LoadedFont> sans;
    std::optional<LoadedFont> mono;
    std::vector<LoadedFont> fallbacks;  // table order
    std::array<ImFont*, 6> fonts{};     // by FontRole
    std::vector<uint32_t> extra_glyphs;  // sorted, outside the base ranges
    bool rebuild_pending = false;        // extra_glyphs grew, or faces came, since the last build
    // The fallbacks are still being read elsewhere: code points that no loaded face has
    // wait for them (awaiting_fallbacks, sorted) instead of being dropped.
    bool fallbacks_pending = false;
    std::vector<uint32_t> awaiting_fallbacks;

    // Loads the primaries and the fallbacks.
    static FontLibrary load_system();
    // The primaries alone: what the first atlas is built with.
    void load_primaries(const FontFinder* finder = nullptr);
    // The rows of the system table that load, then the faces the desktop takes for CJK
    // text where they are other files (read in the background at start-up: the CJK
    // collection alone is 20 MB).
    static std::vector<LoadedFont> load_fallbacks(const FontFinder* finder = nullptr);
    // Takes the fallbacks read in the background: the next build merges them, with the
    // glyphs that waited for them.
    void adopt_fallbacks(std::vector<LoadedFont> loaded);
    // Fills the atlas (cleared first): one font per role, the primary face (or the
    // toolkit's built-in font when it is missing) with the fallbacks merged in, for the
    // base ranges and the extra glyphs. Builds the atlas and clears rebuild_pending;
    // false when even the built-in font could not be built.
    bool build(ImFontAtlas& atlas);
    // The same over the first ranges only (a tenth of the glyphs, a tenth of the time),
    // for the first frames; leaves rebuild_pending set, for the full build still owed.
    bool build_first(ImFontAtlas& atlas);
    ImFont* font(FontRole role) const { return fonts[static_cast<size_t>(role)]; }

    // Takes the code points that lie outside the base ranges, are Unicode's (up to
    // U+10FFFF), are new, and that one of the loaded faces holds (a code point no face
    // has would only cost rebuilds). True when any was taken: rebuild_pending is then set.
    // Asked every frame for what the frame drew without a glyph: a code point already
    // taken, or already known to be in no face, costs a look-up.
    bool add_glyphs(std::span<const uint32_t> code_points);

private:
    bool build_ranges(ImFontAtlas& atlas, bool first);
    std::vector<uint32_t> ranges_;  // what the atlas was last built with; it points into it
    std::vector<uint32_t> in_no_face_;  // sorted; forgotten when the fallbacks come
};

// True when the code point lies in the ranges every font is built with.
bool in_base_ranges(uint32_t code_point);

}  // namespace platform
