// Fonts: where the desktop keeps them (fontconfig), the table of system fonts tried as
// fallbacks, the check that a font file is usable before the toolkit sees it (a corrupt
// file would stop the atlas build with an assertion), and the atlas with one font per
// text role.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/glyph_bake.hpp"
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
    // Shared with the bakes that read it, which may outlive the library's list.
    std::shared_ptr<const std::vector<uint8_t>> bytes;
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

// The fonts of the atlas by role, with the files they were built from.
//
// The toolkit bakes glyphs ahead of use, and baking every CJK glyph of the fallbacks
// would take seconds and a huge texture; so the atlas holds the base ranges plus the
// code points that the program's texts have asked for (add_glyphs: every text drawn asks,
// see drawn_text.hpp, and texts known ahead ask before they are drawn, GuiContext::
// request_glyphs). Each glyph is baked once, into a bitmap of its own (glyph_bake.hpp),
// and kept: putting the atlas together places the kept bitmaps and bakes only what is
// new. The shells bake on a worker of their own (bake_in_background) and put the atlas
// together between frames when the worker is done (take_baked), a few milliseconds of the
// GUI thread; what is drawn meanwhile keeps the atlas it had. A bake in the background is
// a step of bounded length (kMostGlyphsPerBake, kBakeTime): the glyphs that a held text
// waits for (hold) go alone in the next step, so that they never wait behind the whole
// of a large request (the patient list of a CJK folder, the base ranges after the first
// frame), only behind the step under way. The atlas's fonts stay the
// same ImFont objects from one putting together to the next: a pointer from font() stays
// valid, and the glyphs it finds are the new ones.
struct BackgroundBake;

class FontLibrary {
public:
    std::optional<LoadedFont> sans;
    std::optional<LoadedFont> mono;
    std::vector<LoadedFont> fallbacks;   // table order
    std::array<ImFont*, 6> fonts{};      // by FontRole
    std::vector<uint32_t> extra_glyphs;  // sorted, outside the base ranges
    // The fallbacks are still being read elsewhere: code points that no loaded face has
    // wait for them (awaiting_fallbacks, sorted) instead of being dropped.
    bool fallbacks_pending = false;
    std::vector<uint32_t> awaiting_fallbacks;

    FontLibrary();
    ~FontLibrary();
    FontLibrary(FontLibrary&&) noexcept;
    FontLibrary& operator=(FontLibrary&&) noexcept;

    // Loads the primaries and the fallbacks.
    static FontLibrary load_system();
    // The primaries alone: what the first atlas is built with.
    void load_primaries(const FontFinder* finder = nullptr);
    // The rows of the system table that load, then the faces the desktop takes for CJK
    // text where they are other files (read in the background at start-up: the CJK
    // collection alone is 20 MB).
    static std::vector<LoadedFont> load_fallbacks(const FontFinder* finder = nullptr);
    // Takes the fallbacks read in the background: the next bake brings the base ranges
    // with them, and the glyphs that waited for them.
    void adopt_fallbacks(std::vector<LoadedFont> loaded);

    // On the calling thread: bakes what is not kept yet and puts the atlas together, one
    // font per role, the primary face (or the toolkit's built-in font when it is missing)
    // with the fallbacks merged in, over the base ranges and the extra glyphs. A bake under
    // way in the background is waited for first. Nothing of the toolkit's context is used:
    // it may run before the context exists.
    bool build(ImFontAtlas& atlas);
    // The same over the first ranges only (a tenth of the glyphs, a tenth of the time),
    // for the first frames; the rest of the base ranges stays owed for the full build.
    bool build_first(ImFontAtlas& atlas);

    // Starts baking what the atlas lacks on a worker of its own, unless nothing is lacking,
    // a bake is under way (take_baked starts the next) or no atlas was built yet. `baked` (kept for the later
    // ones when empty) runs on the worker once its glyphs are ready: the shell's repaint.
    void bake_in_background(std::function<void()> baked = {});
    // Between frames: once the worker is done, keeps its glyphs, puts the atlas together
    // anew from the kept glyphs and starts the next bake when more were asked for
    // meanwhile. True when the atlas changed (its texture is to be uploaded again).
    bool take_baked(ImFontAtlas& atlas);
    // Stops a bake under way and waits for its worker (the shell's closing).
    void stop_baking();

    // What a shell does with the glyphs a text asks for: takes them (add_glyphs), holds
    // those a held text waits for (hold), and starts baking.
    void request(std::span<const uint32_t> code_points, GlyphRequest request);
    // Code points a text waits for before it is drawn: those still owed are baked in the
    // next step, alone, ahead of everything else owed (the step under way is not stopped).
    void hold(std::span<const uint32_t> code_points);

    // What the last putting together changed in the atlas's texture: a new texture (its
    // size grew, or it is the first), else the rows [first_row, end_row) where new glyphs
    // went (none when first_row >= end_row), for the shell to upload only those.
    struct TextureChange {
        int first_row = 0;
        int end_row = 0;
        bool whole = true;
    };
    TextureChange texture_change() const { return texture_change_; }

    ImFont* font(FontRole role) const { return fonts[static_cast<size_t>(role)]; }

    // Takes the code points that lie outside the base ranges, that are Unicode's (up to
    // U+10FFFF), are new, and that one of the loaded faces holds (a code point no face has would only
    // cost bakes). True when any was taken: a bake is then owed. Asked every frame for what
    // the frame drew without a glyph: a code point already taken, or already known to be
    // in no face, costs a look-up. Beyond kMostExtraGlyphs taken, no more are (the atlas
    // stays within a texture every renderer takes).
    bool add_glyphs(std::span<const uint32_t> code_points);
    // Whether a character asked for is not in the atlas yet: taken and not baked, waiting
    // for the fallbacks, or in the base ranges while the atlas holds the first ranges only.
    // False for one that is there, or that no face holds (it will never come).
    bool owed(uint32_t code_point) const;
    // Whether any is.
    bool glyphs_owed() const;

    static constexpr size_t kMostExtraGlyphs = 8192;
    // A step of baking in the background: at most this many glyphs, and no longer than
    // this (a frame or two), so that a held text waits a step at most before its own.
    static constexpr size_t kMostGlyphsPerBake = 4096;
    static constexpr std::chrono::milliseconds kBakeTime{16};

private:
    struct Kept {
        uint32_t code_point = 0;
        uint32_t batch = 0;
        uint32_t glyph = 0;
        int x = -1, y = -1;  // where it lies in the atlas's texture, once placed
        bool operator<(const Kept& other) const { return code_point < other.code_point; }
    };

    const std::optional<LoadedFont>& primary_of(size_t role) const;
    std::vector<BakeRole> bake_roles();
    BakeJob next_job(bool step);
    void bake_now();
    void keep(GlyphBatch batch, uint64_t faces_version, const std::vector<std::pair<uint8_t, uint32_t>>& asked);
    void assemble(ImFontAtlas& atlas);
    bool in_wanted_ranges(uint32_t code_point) const;

    std::vector<uint32_t> in_no_face_;  // sorted; forgotten when the fallbacks come
    std::vector<uint32_t> held_;        // sorted; what held texts wait for, until it comes
    std::optional<LoadedFont> builtin_;  // the toolkit's own font, where a primary is missing
    bool built_ = false;                 // an atlas was put together: glyphs can be owed
    bool full_ranges_ = true;            // false: the atlas is to hold the first ranges only
    bool job_owed_ = true;               // asked for more, or faces changed, since the last bake began
    uint64_t faces_version_ = 0;         // counts the changes of faces: a bake of older faces is dropped
    // The kept glyphs: their batches, and by role, sorted by code point, where each is;
    // the characters no face of the role holds.
    std::vector<std::shared_ptr<const GlyphBatch>> batches_;
    std::array<std::vector<Kept>, 6> kept_;
    std::array<std::vector<uint32_t>, 6> absent_;
    // Where the kept glyphs and the builder's own rectangles lie in the texture.
    AtlasShelves shelves_;
    std::vector<AtlasShelves::At> builder_rects_at_;
    const unsigned char* texture_ = nullptr;  // the atlas's texture as last filled here
    TextureChange texture_change_;
    // The bake under way.
    std::unique_ptr<BackgroundBake> background_;
    std::function<void()> on_baked_;
};

// True when the code point lies in the ranges every font is built with.
bool in_base_ranges(uint32_t code_point);

}  // namespace platform
