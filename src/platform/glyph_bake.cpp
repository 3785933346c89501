// Glyphs baked as the toolkit's atlas builder bakes them, and where they go in the texture.
//
// The toolkit is built with the system's stb_truetype, the one included here, and its
// builder rasterises each glyph through stbtt_PackFontRangesRenderIntoRects: the bitmap box
// at the oversampled scale, the shape drawn into it, a box filter across, the quad from the
// box and the filter's shift. The same steps here give the same coverage and the same quad,
// only into a bitmap of the glyph's own instead of the atlas.
#include "platform/glyph_bake.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <stb_truetype.h>

namespace platform {

namespace {

// A face opened for rasterising; an unusable one holds no glyph.
struct OpenFace {
    stbtt_fontinfo info{};
    bool usable = false;

    explicit OpenFace(const BakeFace& face) {
        if (!face.bytes || face.bytes->empty()) return;
        const int offset = stbtt_GetFontOffsetForIndex(face.bytes->data(), face.face_index);
        usable = offset >= 0 && stbtt_InitFont(&info, face.bytes->data(), offset);
    }
    int glyph_of(uint32_t code_point) const {
        return usable ? stbtt_FindGlyphIndex(&info, int(code_point)) : 0;
    }
};

// The shift of the box filter, as stb_truetype undoes it (stbtt__oversample_shift).
float oversample_shift(int oversample) { return float(-(oversample - 1)) / (2.0f * float(oversample)); }

// The coverage multiplied by the weight, as the toolkit's RasterizerMultiply does.
std::array<uint8_t, 256> multiply_table(float weight) {
    std::array<uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        const auto value = unsigned(float(i) * weight);
        table[i] = uint8_t(value > 255 ? 255 : value);
    }
    return table;
}

void bake_one(const OpenFace& face, int glyph, float size, const std::array<uint8_t, 256>* weight, BakedGlyph& out,
              std::vector<uint8_t>& coverage) {
    const float scale = stbtt_ScaleForPixelHeight(&face.info, size);
    const float scale_x = scale * kOversampleH, scale_y = scale * kOversampleV;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetGlyphBitmapBoxSubpixel(&face.info, glyph, scale_x, scale_y, 0, 0, &x0, &y0, &x1, &y1);
    // The rectangle the builder packs, without its padding: the box, widened by the filter.
    const int width = x1 - x0 + kOversampleH - 1, height = y1 - y0 + kOversampleV - 1;
    out.width = uint16_t(std::clamp(width, 0, 0xFFFF));
    out.height = uint16_t(std::clamp(height, 0, 0xFFFF));
    out.coverage = uint32_t(coverage.size());
    if (out.width > 0 && out.height > 0) {
        coverage.resize(coverage.size() + size_t(out.width) * out.height, 0);
        uint8_t* pixels = coverage.data() + out.coverage;
        float sub_x = 0, sub_y = 0;
        stbtt_MakeGlyphBitmapSubpixelPrefilter(&face.info, pixels, out.width, out.height, out.width, scale_x, scale_y, 0,
                                               0, kOversampleH, kOversampleV, &sub_x, &sub_y, glyph);
        if (weight)
            for (size_t i = 0, n = size_t(out.width) * out.height; i < n; ++i) pixels[i] = (*weight)[pixels[i]];
    }
    int advance = 0, left_bearing = 0;
    stbtt_GetGlyphHMetrics(&face.info, glyph, &advance, &left_bearing);
    const float recip_h = 1.0f / kOversampleH, recip_v = 1.0f / kOversampleV;
    const float sub_x = oversample_shift(kOversampleH), sub_y = oversample_shift(kOversampleV);
    out.advance = scale * float(advance);
    out.x0 = float(x0) * recip_h + sub_x;
    out.y0 = float(y0) * recip_v + sub_y;
    out.x1 = float(x0 + width) * recip_h + sub_x;
    out.y1 = float(y0 + height) * recip_v + sub_y;
}

}  // namespace

GlyphBatch bake_glyphs(const BakeJob& job, const std::atomic<bool>* cancel) {
    GlyphBatch batch;
    std::vector<std::vector<OpenFace>> faces(job.roles.size());
    std::vector<std::optional<std::array<uint8_t, 256>>> weights(job.roles.size());
    for (size_t r = 0; r < job.roles.size(); ++r) {
        for (const BakeFace& face : job.roles[r].faces) faces[r].emplace_back(face);
        if (job.roles[r].weight != 1.0f) weights[r] = multiply_table(job.roles[r].weight);
    }
    batch.glyphs.reserve(job.wanted.size());
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [role, code_point] : job.wanted) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            batch.complete = false;
            break;
        }
        if (batch.reached > 0 && job.most_time != std::chrono::steady_clock::duration::max() &&
            std::chrono::steady_clock::now() - start >= job.most_time)
            break;
        ++batch.reached;
        if (role >= job.roles.size()) continue;
        const std::vector<OpenFace>& role_faces = faces[role];
        bool found = false;
        for (size_t f = 0; f < role_faces.size() && f < 256 && !found; ++f) {
            const int glyph = role_faces[f].glyph_of(code_point);
            if (glyph == 0) continue;
            BakedGlyph baked;
            baked.code_point = code_point;
            baked.role = role;
            baked.face = uint8_t(f);
            bake_one(role_faces[f], glyph, job.roles[role].size, weights[role] ? &*weights[role] : nullptr, baked,
                     batch.coverage);
            batch.glyphs.push_back(baked);
            found = true;
        }
        if (!found) batch.absent.emplace_back(role, code_point);
    }
    return batch;
}

std::optional<FaceMetrics> face_metrics(const BakeFace& face, float size) {
    const OpenFace open(face);
    if (!open.usable) return std::nullopt;
    const float scale = stbtt_ScaleForPixelHeight(&open.info, size);
    int ascent = 0, descent = 0, line_gap = 0;
    stbtt_GetFontVMetrics(&open.info, &ascent, &descent, &line_gap);
    // Truncated after a step of one pixel away from the baseline, as the builder does.
    const auto rounded = [&](int v) { return float(int(float(v) * scale + (v > 0 ? 1.0f : -1.0f))); };
    return FaceMetrics{rounded(ascent), rounded(descent)};
}

std::optional<AtlasShelves::At> AtlasShelves::place(int width, int height) {
    const int w = width + padding_, h = height + padding_;
    if (w > width_) return std::nullopt;
    // A row that holds it, not more than a third taller (a row of capitals takes its
    // lower case, not its dots).
    for (Shelf& shelf : shelves_)
        if (h <= shelf.height && 3 * (shelf.height - h) <= shelf.height && shelf.end + w <= width_) {
            const At at{shelf.end + padding_, shelf.y + padding_};
            shelf.end += w;
            return at;
        }
    shelves_.push_back({bottom_, h, w});
    bottom_ += h;
    return At{padding_, shelves_.back().y + padding_};
}

void AtlasShelves::widen_for(double area) {
    const int side = int(std::sqrt(area)) + 1;
    const int wanted = side >= 4096 * 0.7 ? 4096 : side >= 2048 * 0.7 ? 2048 : side >= 1024 * 0.7 ? 1024 : 512;
    width_ = std::max(width_, wanted);
}

int AtlasShelves::height() const {
    int height = 1;
    while (height < bottom_) height *= 2;
    return height;
}

}  // namespace platform
