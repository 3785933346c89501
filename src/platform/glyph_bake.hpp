// Glyphs rasterised the way the toolkit's atlas builder rasterises them (its own stb_truetype,
// oversampled across and box-filtered, with the role's weight), but into bitmaps of their
// own: any thread may bake them, nothing of the toolkit is touched, and a baked glyph is
// kept and placed again each time the atlas is put together (fonts.hpp). Also where those
// bitmaps go in the atlas's texture, a place each keeps.
//
//   GlyphBatch batch = bake_glyphs({roles, {{0, U'王'}, {1, U'王'}}});
//   AtlasShelves shelves;
//   shelves.widen_for(area);
//   const auto at = shelves.place(glyph.width, glyph.height);
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace platform {

// A face a text role draws with.
struct BakeFace {
    std::shared_ptr<const std::vector<uint8_t>> bytes;  // shared with the library: a bake may outlive its list
    int face_index = 0;
    float glyph_offset_y = 0;  // added to every glyph's top (the toolkit's built-in font sits a pixel low)
};

// How one text role is rasterised: its faces in order (the primary, then the fallbacks that
// fill its gaps; a character comes from the first face that holds it), its pixel height
// and the factor its coverage is multiplied by (heavier strokes).
struct BakeRole {
    std::vector<BakeFace> faces;
    float size = 13;
    float weight = 1;
};

// The toolkit's settings for every glyph we bake: two samples across each pixel, one down,
// advances snapped to whole pixels, one texel of padding between glyphs in the atlas.
inline constexpr int kOversampleH = 2;
inline constexpr int kOversampleV = 1;
inline constexpr int kAtlasPadding = 1;

// One glyph of one role: its coverage and where it is drawn from the pen (before the
// font's ascent and the face's offset are added), as the toolkit's builder computes them.
struct BakedGlyph {
    uint32_t code_point = 0;
    uint8_t role = 0;
    uint8_t face = 0;            // which of the role's faces
    uint16_t width = 0;          // of the coverage, in texels
    uint16_t height = 0;
    uint32_t coverage = 0;       // where its width × height bytes start in the batch's coverage
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float advance = 0;           // unrounded; the toolkit snaps it when the glyph is added
};

// What one bake made: the glyphs and their coverage, the characters that no face of a role
// holds (asked again, they would be looked for again), how many of the job's glyphs it
// went through (the rest are still to bake, when it ran out of time), and whether it
// stopped short of a failure or of its cancel flag.
struct GlyphBatch {
    std::vector<BakedGlyph> glyphs;
    std::vector<uint8_t> coverage;
    std::vector<std::pair<uint8_t, uint32_t>> absent;  // (role, code point)
    size_t reached = 0;
    bool complete = true;  // false: stopped by its cancel flag, or failed
};

// The glyphs to bake, as (role, code point), in the order they are baked, and how long the
// bake may run: past that it stops between two glyphs, once it has baked one (a bake in the
// background keeps the glyphs that texts wait for from coming in the meantime).
struct BakeJob {
    std::vector<BakeRole> roles;
    std::vector<std::pair<uint8_t, uint32_t>> wanted;
    std::chrono::steady_clock::duration most_time = std::chrono::steady_clock::duration::max();
};

// Bakes the job's glyphs; any thread. Stops between two glyphs once `cancel` is set (the
// batch then holds what was done, and is not complete) or once its time is spent (the
// batch is complete as far as it reached). A face the rasteriser cannot open holds nothing.
GlyphBatch bake_glyphs(const BakeJob& job, const std::atomic<bool>* cancel = nullptr);

// A face's ascent and descent at a pixel height, as the toolkit's builder rounds them; none
// when the face cannot be opened.
struct FaceMetrics {
    float ascent = 0;
    float descent = 0;
};
std::optional<FaceMetrics> face_metrics(const BakeFace& face, float size);

// Where glyphs go in the atlas's texture, kept from one putting together to the next: a
// glyph placed once keeps its texels, so that a text drawn before new glyphs came is drawn
// from the same texels after (the texture only grows, by powers of two, which scale every
// texture coordinate exactly), and looks the same. Rows of rectangles, each row as tall as
// the tallest it took; a rectangle goes into the first row that holds it without wasting
// much of the row's height, else into a new row. Every rectangle keeps `padding` texels
// clear above and left of it, and the next one's padding right and below.
class AtlasShelves {
public:
    explicit AtlasShelves(int padding = kAtlasPadding) : padding_(padding) {}

    struct At {
        int x = 0, y = 0;  // the rectangle's top-left corner, inside its padding
    };
    // Places a rectangle of width × height texels (padding not included); none when it is
    // wider than the texture.
    std::optional<At> place(int width, int height);
    // The texture's width for rectangles that take `area` texels with their padding, by
    // the toolkit's rule (512 to 4096, from the square root of the area), never narrower
    // than before: rows laid out already keep their places and may take more at their end.
    void widen_for(double area);
    int width() const { return width_; }
    // The texture's height: the next power of two at or above the rows'.
    int height() const;
    int padding() const { return padding_; }

private:
    struct Shelf {
        int y = 0, height = 0, end = 0;  // its top, its height, where its next rectangle goes
    };
    int padding_;
    int width_ = 512;
    int bottom_ = 0;
    std::vector<Shelf> shelves_;
};

}  // namespace platform
