// Glyphs rasterised the way the toolkit's atlas builder rasterises them (its own stb_truetype,
// oversampled across and box-filtered, with the role's weight), but into bitmaps of their
// own: any thread may bake them, nothing of the toolkit is touched, and a baked glyph is
// kept and placed again each time the atlas is put together (fonts.hpp). Also where those
// bitmaps go in the atlas's texture.
//
//   GlyphBatch batch = bake_glyphs({roles, {{0, U'王'}, {1, U'王'}}});
//   const AtlasPlacement placed = place_in_atlas(sizes, /*padding*/ 1);
#pragma once

#include <atomic>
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
// holds (asked again, they would be looked for again), and whether it ran to its end.
struct GlyphBatch {
    std::vector<BakedGlyph> glyphs;
    std::vector<uint8_t> coverage;
    std::vector<std::pair<uint8_t, uint32_t>> absent;  // (role, code point)
    bool complete = true;  // false: stopped by its cancel flag, or failed
};

// The glyphs to bake, as (role, code point).
struct BakeJob {
    std::vector<BakeRole> roles;
    std::vector<std::pair<uint8_t, uint32_t>> wanted;
};

// Bakes the job's glyphs; any thread. Stops between two glyphs once `cancel` is set (the
// batch then holds what was done). A face the rasteriser cannot open holds nothing.
GlyphBatch bake_glyphs(const BakeJob& job, const std::atomic<bool>* cancel = nullptr);

// A face's ascent and descent at a pixel height, as the toolkit's builder rounds them; none
// when the face cannot be opened.
struct FaceMetrics {
    float ascent = 0;
    float descent = 0;
};
std::optional<FaceMetrics> face_metrics(const BakeFace& face, float size);

// Where rectangles (width × height texels each, padding not included) go in a texture: its
// width by the toolkit's rule (512 to 4096, from the glyphs' area), rows of rectangles by
// height, the texture's height the next power of two. Every rectangle keeps `padding`
// texels clear above and left of it. A rectangle wider than the texture is not placed.
struct AtlasPlacement {
    int width = 0;
    int height = 0;
    struct At {
        int x = 0, y = 0;
        bool placed = false;
    };
    std::vector<At> at;  // by rectangle, its top-left corner (inside the padding)
};
struct RectSize {
    int width = 0;
    int height = 0;
};
AtlasPlacement place_in_atlas(std::span<const RectSize> sizes, int padding);

}  // namespace platform
