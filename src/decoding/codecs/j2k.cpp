#include "decoding/codecs/j2k.hpp"

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cstring>
#include <new>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <openjpeg.h>
#include <csetjmp>
#include <csignal>
#include <mutex>

#include "common/memory_budget.hpp"
#include "common/worker.hpp"
#include "decoding/codecs/codec_texts.hpp"
#include "decoding/codecs/j2k_packets.hpp"

// GCC and clang say "built with AddressSanitizer" each in their own way.
#if defined(__SANITIZE_ADDRESS__)
#define BREVALT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BREVALT_ASAN 1
#endif
#endif
#if defined(BREVALT_ASAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace codecs {

namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

constexpr uint8_t kJp2Signature[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};

// The start of the contiguous codestream box ("jp2c") of a JP2 file; nothing when the
// boxes do not lead to one.
std::optional<size_t> jp2_codestream(std::span<const uint8_t> s) {
    size_t at = 0;
    while (at + 8 <= s.size()) {
        uint64_t length = be32(s.data() + at);
        const uint32_t type = be32(s.data() + at + 4);
        size_t header = 8;
        if (length == 1) {
            if (at + 16 > s.size()) return std::nullopt;
            length = uint64_t{be32(s.data() + at + 8)} << 32 | be32(s.data() + at + 12);
            header = 16;
        } else if (length == 0) {
            length = s.size() - at;
        }
        if (type == 0x6A703263) return at + header;  // "jp2c"
        if (length < header || length > s.size() - at) return std::nullopt;
        at += static_cast<size_t>(length);
    }
    return std::nullopt;
}

// Where SOC followed by SIZ begins: at the start, inside the JP2 boxes, or, for wrappers
// that do not follow the box rules, wherever the pair first appears.
std::optional<size_t> find_codestream(std::span<const uint8_t> s) {
    const auto is_soc_siz = [&](size_t at) {
        return at + 4 <= s.size() && s[at] == 0xFF && s[at + 1] == 0x4F && s[at + 2] == 0xFF && s[at + 3] == 0x51;
    };
    if (is_soc_siz(0)) return size_t{0};
    if (s.size() >= sizeof kJp2Signature && std::memcmp(s.data(), kJp2Signature, sizeof kJp2Signature) == 0) {
        if (auto at = jp2_codestream(s); at && is_soc_siz(*at)) return at;
    }
    static constexpr uint8_t kSocSiz[4] = {0xFF, 0x4F, 0xFF, 0x51};
    const auto it = std::search(s.begin(), s.end(), std::begin(kSocSiz), std::end(kSocSiz));
    if (it == s.end()) return std::nullopt;
    return static_cast<size_t>(it - s.begin());
}

// Marker segments libopenjp2 reads by their length, in the main header (after SIZ) and in
// tile-part headers. Anything else it treats otherwise: an unknown marker in the main
// header makes it search two bytes at a time for the next marker it knows.
bool read_in_main_header(uint8_t code) {
    switch (code) {
        case 0x50: case 0x52: case 0x53: case 0x55: case 0x57: case 0x59: case 0x5C: case 0x5D:
        case 0x5E: case 0x5F: case 0x60: case 0x63: case 0x64: case 0x74: case 0x75: case 0x77:
        case 0x78:
            return true;
        default:
            return false;
    }
}
bool read_in_tile_part_header(uint8_t code) {
    switch (code) {
        case 0x52: case 0x53: case 0x58: case 0x5C: case 0x5D: case 0x5E: case 0x5F: case 0x61:
        case 0x64: case 0x74: case 0x75: case 0x77:
            return true;
        default:
            return false;
    }
}

enum class Walk {
    Plain,           // followed to its end without a sign of HT code-blocks
    HighThroughput,  // a CAP segment, or a COD or COC segment whose code-block style has the HT bit
    Unfollowed,      // something the walk cannot follow as the library does: it may hide HT code-blocks
};

// Walks marker segments from `at` up to the marker `end` (SOT after the main header, SOD
// after a tile-part header) and leaves `at` there.
Walk walk_segments(std::span<const uint8_t> s, size_t& at, uint16_t components, uint8_t end, bool main_header) {
    constexpr uint8_t kHtBlocks = 0x40;
    const size_t coc_component_bytes = components < 257 ? 1 : 2;
    for (;;) {
        if (at + 2 > s.size() || s[at] != 0xFF) return Walk::Unfollowed;
        const uint8_t code = s[at + 1];
        if (code == end) return Walk::Plain;
        if (!(main_header ? read_in_main_header(code) : read_in_tile_part_header(code))) return Walk::Unfollowed;
        if (at + 4 > s.size()) return Walk::Unfollowed;
        const size_t length = be16(s.data() + at + 2);
        if (length < 2 || length > s.size() - at - 2) return Walk::Unfollowed;
        const auto payload = s.subspan(at + 4, length - 2);
        if (code == 0x50) return Walk::HighThroughput;  // CAP
        if (code == 0x52 || code == 0x53) {             // COD, COC: where the code-block style lies
            const size_t style = code == 0x52 ? 8 : coc_component_bytes + 4;
            if (payload.size() <= style) return Walk::Unfollowed;
            if (payload[style] & kHtBlocks) return Walk::HighThroughput;
        }
        at += 2 + length;
    }
}

// Whether the library may decode HT code-blocks: the main header (after SIZ) and every
// tile-part header it reads, found the way it finds them. A tile-part ends Psot bytes after
// its SOT, and the next one begins there; Psot 0 runs to the end. Whatever the walk cannot
// follow exactly (an unknown marker, Psot 12, a length past the end) counts as a possible
// HT codestream: decoding it on the guarded path only costs time.
Walk scan_for_high_throughput(std::span<const uint8_t> s, uint16_t components) {
    size_t at = 0;
    if (const Walk main = walk_segments(s, at, components, 0x90, true); main != Walk::Plain) return main;
    for (;;) {  // at SOT (Lsot, Isot, Psot, TPsot, TNsot)
        const size_t start = at;
        if (s.size() - at < 12 || be16(s.data() + at + 2) != 10) return Walk::Unfollowed;
        const size_t psot = be32(s.data() + at + 6);
        at += 12;
        if (const Walk part = walk_segments(s, at, components, 0x93, false); part != Walk::Plain) return part;
        if (psot == 0) return Walk::Plain;  // the last tile-part
        if (psot < 14 || psot > s.size() - start || at + 2 > start + psot) return Walk::Unfollowed;
        at = start + psot;
        if (at == s.size() || (s.size() - at >= 2 && s[at] == 0xFF && s[at + 1] == 0xD9)) return Walk::Plain;
        if (s.size() - at < 2 || s[at] != 0xFF || s[at + 1] != 0x90) return Walk::Unfollowed;
    }
}

}  // namespace

std::variant<J2kHeader, std::string> read_j2k_header(std::span<const uint8_t> frame) {
    const auto start = find_codestream(frame);
    if (!start) return std::string(text_of(Text::NoCodestream));
    const auto s = frame.subspan(*start + 4);  // past SOC and the SIZ marker
    if (s.size() < 38) return std::string(text_of(Text::SizeSegmentCutShort));
    const uint16_t length = be16(s.data());
    const uint16_t components = be16(s.data() + 36);
    if (components == 0 || length != 38 + 3u * components || s.size() < length)
        return std::string(text_of(Text::SizeSegmentCutShort));
    const uint32_t xsiz = be32(s.data() + 4), ysiz = be32(s.data() + 8);
    const uint32_t xosiz = be32(s.data() + 12), yosiz = be32(s.data() + 16);
    if (xosiz >= xsiz || yosiz >= ysiz) return std::string(text_of(Text::EmptyImageArea));
    J2kHeader h;
    h.high_throughput = scan_for_high_throughput(s.subspan(length), components) != Walk::Plain;
    h.codestream_offset = *start;
    h.codestream_bytes = frame.size() - *start;
    h.x0 = xosiz, h.y0 = yosiz, h.x1 = xsiz, h.y1 = ysiz;
    h.tile_width = be32(s.data() + 20), h.tile_height = be32(s.data() + 24);
    h.tile_x0 = be32(s.data() + 28), h.tile_y0 = be32(s.data() + 32);
    h.width = xsiz - xosiz;
    h.height = ysiz - yosiz;
    h.components = components;
    for (uint16_t c = 0; c < components; ++c) {
        const uint8_t* p = s.data() + 38 + 3 * c;
        const uint8_t precision = static_cast<uint8_t>((p[0] & 0x7F) + 1);
        h.precision = std::max(h.precision, precision);
        h.component_precision.push_back(precision);
        if (c == 0) h.is_signed = (p[0] & 0x80) != 0;
        if (p[1] != 1 || p[2] != 1) h.subsampled = true;
    }
    return h;
}

//-----------------------------------------------------------------------------------------
// Work of a codestream
//-----------------------------------------------------------------------------------------

namespace {

// What the library keeps per unit, measured on libopenjp2 2.5 with some room: a
// code-block's state and its share of the tag trees, a precinct's bands, a tile's coding
// parameters and each of its components'.
constexpr uint64_t kCodeBlockBytes = 512;
constexpr uint64_t kPrecinctBandBytes = 256;
constexpr uint64_t kTileBytes = 10 * 1024;
constexpr uint64_t kTileComponentBytes = 1280;
constexpr uint64_t kTilePartMinimum = 14;  // SOT segment and SOD

using u128 = unsigned __int128;

uint64_t saturate(u128 v) { return v > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(v); }

uint64_t tiles_allowed(uint64_t bytes) {
    return std::max(std::min(kJ2kFreeTiles, bytes / kTilePartMinimum), bytes / kJ2kBytesPerTile);
}

uint64_t ceil_shift(uint64_t v, unsigned k) {
    if (k >= 64) return v > 0 ? 1 : 0;
    return (v >> k) + ((v & ((uint64_t{1} << k) - 1)) != 0 ? 1 : 0);
}
uint64_t floor_shift(uint64_t v, unsigned k) { return k >= 64 ? 0 : v >> k; }
// Cells of 2^k that [a, b) meets.
uint64_t cells(uint64_t a, uint64_t b, unsigned k) { return b > a ? ceil_shift(b, k) - floor_shift(a, k) : 0; }

// Along one axis of a tile-component [t0, t1), at resolution r: its precincts, and the
// code-blocks of a band that is low-pass (0) or high-pass (1) along this axis.
struct AxisCounts {
    uint64_t precincts = 0;
    uint64_t blocks[2] = {0, 0};
};

AxisCounts axis_counts(uint64_t t0, uint64_t t1, unsigned levels, unsigned r, unsigned precinct, unsigned block) {
    AxisCounts a;
    const unsigned level = levels - r;
    const uint64_t r0 = ceil_shift(t0, level), r1 = ceil_shift(t1, level);
    a.precincts = cells(r0, r1, precinct);
    if (r == 0) {
        a.blocks[0] = cells(r0, r1, std::min(block, precinct));
        return a;
    }
    const unsigned band_level = level + 1;
    const unsigned size = std::min(block, precinct > 0 ? precinct - 1 : 0);
    a.blocks[0] = cells(ceil_shift(t0, band_level), ceil_shift(t1, band_level), size);
    const uint64_t half = uint64_t{1} << (band_level - 1);
    const uint64_t h0 = t0 >= half ? ceil_shift(t0 - half, band_level) : 0;
    const uint64_t h1 = t1 >= half ? ceil_shift(t1 - half, band_level) : 0;
    a.blocks[1] = cells(h0, h1, size);
    return a;
}

// Precincts, precinct bands and code-blocks of some tile-components.
struct Counts {
    u128 precincts = 0, precinct_bands = 0, code_blocks = 0;
    Counts& operator+=(const Counts& o) {
        precincts += o.precincts, precinct_bands += o.precinct_bands, code_blocks += o.code_blocks;
        return *this;
    }
};
Counts larger(const Counts& a, const Counts& b) {
    return {std::max(a.precincts, b.precincts), std::max(a.precinct_bands, b.precinct_bands),
            std::max(a.code_blocks, b.code_blocks)};
}

// One resolution's counts from the sums (or single values) of the x and y axis counts:
// every count is a sum of products of an x part and a y part.
Counts combine(const AxisCounts& x, const AxisCounts& y, unsigned r) {
    Counts c;
    c.precincts = u128{x.precincts} * y.precincts;
    c.precinct_bands = c.precincts * (r == 0 ? 1 : 3);
    c.code_blocks = r == 0 ? u128{x.blocks[0]} * y.blocks[0]
                           : u128{x.blocks[1]} * y.blocks[0] + u128{x.blocks[0]} * y.blocks[1] +
                                 u128{x.blocks[1]} * y.blocks[1];
    return c;
}

struct Grid {
    uint64_t columns = 0, rows = 0;
    std::pair<uint64_t, uint64_t> column(uint64_t p) const { return span(p, h->tile_x0, h->tile_width, h->x0, h->x1); }
    std::pair<uint64_t, uint64_t> row(uint64_t q) const { return span(q, h->tile_y0, h->tile_height, h->y0, h->y1); }
    const J2kHeader* h = nullptr;

    static std::pair<uint64_t, uint64_t> span(uint64_t i, uint64_t origin, uint64_t size, uint64_t low, uint64_t high) {
        const uint64_t from = std::max(origin + i * size, low), to = std::min(origin + (i + 1) * size, high);
        return {from, std::max(from, to)};
    }
};

Grid tile_grid(const J2kHeader& h) {
    Grid g;
    g.h = &h;
    if (h.tile_width == 0 || h.tile_height == 0 || h.tile_x0 >= h.x1 || h.tile_y0 >= h.y1) return g;
    g.columns = ceil_div(uint64_t{h.x1} - h.tile_x0, h.tile_width);
    g.rows = ceil_div(uint64_t{h.y1} - h.tile_y0, h.tile_height);
    return g;
}

// A style with its values held to what the library accepts.
J2kCodingStyle held(J2kCodingStyle s) {
    s.levels = std::min<uint8_t>(s.levels, 32);
    s.block_width = std::clamp<uint8_t>(s.block_width, 2, 10);
    s.block_height = std::clamp<uint8_t>(s.block_height, 2, 10);
    for (auto* p : {&s.precinct_width, &s.precinct_height})
        for (auto& e : *p) e = std::min<uint8_t>(e, 15);
    return s;
}

// The counts of one tile-component (by its x and y spans) in a style.
Counts tile_counts(const J2kCodingStyle& s, std::pair<uint64_t, uint64_t> x, std::pair<uint64_t, uint64_t> y) {
    Counts c;
    for (unsigned r = 0; r <= s.levels; ++r) {
        const AxisCounts ax = axis_counts(x.first, x.second, s.levels, r, s.precinct_width[r], s.block_width);
        const AxisCounts ay = axis_counts(y.first, y.second, s.levels, r, s.precinct_height[r], s.block_height);
        c += combine(ax, ay, r);
    }
    return c;
}

// The counts of all tiles in a style: sums over the columns times sums over the rows.
Counts all_tile_counts(const J2kCodingStyle& s, const Grid& g) {
    Counts c;
    for (unsigned r = 0; r <= s.levels; ++r) {
        AxisCounts sx, sy;
        const auto add = [](AxisCounts& sum, const AxisCounts& a) {
            sum.precincts += a.precincts, sum.blocks[0] += a.blocks[0], sum.blocks[1] += a.blocks[1];
        };
        for (uint64_t p = 0; p < g.columns; ++p) {
            const auto x = g.column(p);
            add(sx, axis_counts(x.first, x.second, s.levels, r, s.precinct_width[r], s.block_width));
        }
        for (uint64_t q = 0; q < g.rows; ++q) {
            const auto y = g.row(q);
            add(sy, axis_counts(y.first, y.second, s.levels, r, s.precinct_height[r], s.block_height));
        }
        c += combine(sx, sy, r);
    }
    return c;
}

std::optional<J2kCodingStyle> style_from(std::span<const uint8_t> p, bool custom_precincts) {
    // decomposition levels, block width, block height, block style, transform, precincts
    if (p.size() < 5) return std::nullopt;
    J2kCodingStyle s;
    s.levels = p[0];
    s.block_width = static_cast<uint8_t>(std::min(p[1] + 2, 255));
    s.block_height = static_cast<uint8_t>(std::min(p[2] + 2, 255));
    s.high_throughput = (p[3] & 0x40) != 0;
    if (custom_precincts) {
        for (size_t r = 0; r < s.precinct_width.size() && 5 + r < p.size(); ++r) {
            s.precinct_width[r] = p[5 + r] & 0x0F;
            s.precinct_height[r] = p[5 + r] >> 4;
        }
    }
    return held(s);
}

// A COD or COC segment's payload into `tile`.
void add_coding_segment(uint8_t code, std::span<const uint8_t> payload, size_t coc_component_bytes,
                        J2kTileCoding& tile) {
    if (code == 0x52) {  // Scod, progression, layers, MCT, then the style
        if (payload.size() < 4) return;
        tile.layers = std::max(tile.layers, be16(payload.data() + 2));
        if (auto s = style_from(payload.subspan(std::min<size_t>(payload.size(), 5)), payload[0] & 1))
            tile.styles.push_back(*s);
    } else if (code == 0x53) {  // Ccoc, Scoc, then the style
        if (payload.size() < coc_component_bytes + 1) return;
        if (auto s = style_from(payload.subspan(coc_component_bytes + 1), payload[coc_component_bytes] & 1))
            tile.styles.push_back(*s);
    }
}

// The segments the work is counted from, and the ones searched for past a marker the
// library does not know: COD, COC, QCD, QCC, RGN.
bool counted_segment(uint8_t code) { return code == 0x52 || code == 0x53 || code == 0x5C || code == 0x5D || code == 0x5E; }

// Calls visit(code, payload) for the main header's segments after SIZ as the library may
// read them: by their lengths up to the first tile-part. Past something it does not know,
// the library searches on for a marker it knows: then every counted segment up to the first
// tile-part is visited.
template <typename Visit>
void walk_main_header(std::span<const uint8_t> s, Visit&& visit) {
    size_t at = 4;
    if (s.size() >= 6) at = 4 + be16(s.data() + 4);
    while (at + 4 <= s.size() && s[at] == 0xFF && s[at + 1] != 0x90 && read_in_main_header(s[at + 1])) {
        const size_t length = be16(s.data() + at + 2);
        if (length < 2 || length > s.size() - at - 2) break;
        visit(s[at + 1], s.subspan(at + 4, length - 2));
        at += 2 + length;
    }
    if (at + 2 > s.size() || (s[at] == 0xFF && s[at + 1] == 0x90)) return;
    for (; at + 4 <= s.size() && !(s[at] == 0xFF && s[at + 1] == 0x90); ++at) {
        if (s[at] != 0xFF || !counted_segment(s[at + 1])) continue;
        const size_t length = be16(s.data() + at + 2);
        if (length >= 2 && length <= s.size() - at - 2) visit(s[at + 1], s.subspan(at + 4, length - 2));
    }
}

// Calls visit(tile index, code, payload) for every tile-part header's segments, each
// tile-part found from its SOT marker anywhere in the stream (marker codes from FF90 up
// never occur in coded data), so that none the library may read is missed. As in the main
// header, past something the library does not know every counted segment up to the next
// tile-part is visited.
template <typename Visit>
void walk_tile_part_headers(std::span<const uint8_t> s, Visit&& visit) {
    for (size_t sot = 0; sot + 12 <= s.size(); ++sot) {
        if (s[sot] != 0xFF || s[sot + 1] != 0x90 || be16(s.data() + sot + 2) != 10) continue;
        const uint16_t tile = be16(s.data() + sot + 4);
        size_t at = sot + 12;
        while (at + 4 <= s.size() && s[at] == 0xFF && s[at + 1] != 0x93 && read_in_tile_part_header(s[at + 1])) {
            const size_t length = be16(s.data() + at + 2);
            if (length < 2 || length > s.size() - at - 2) break;
            visit(tile, s[at + 1], s.subspan(at + 4, length - 2));
            at += 2 + length;
        }
        if (at + 2 > s.size() || (s[at] == 0xFF && s[at + 1] == 0x93)) continue;
        for (; at + 4 <= s.size() && !(s[at] == 0xFF && s[at + 1] == 0x90); ++at) {
            if (s[at] != 0xFF || !counted_segment(s[at + 1])) continue;
            const size_t length = be16(s.data() + at + 2);
            if (length >= 2 && length <= s.size() - at - 2) visit(tile, s[at + 1], s.subspan(at + 4, length - 2));
        }
    }
}

// A QCD or QCC segment from its Sqcd into the bands' bit-planes, each the largest seen.
// Quantisation style 0 gives every band an exponent byte, 1 the LL band's exponent from
// which each resolution's bands take one less, and any other a 16-bit value per band. A
// band beyond those listed counts with the segment's largest exponent.
void add_quantisation(std::span<const uint8_t> q, std::array<int8_t, kJ2kBands>& bands) {
    if (q.empty()) return;
    const int guard_bits = q[0] >> 5, style = q[0] & 0x1F;
    std::vector<int> exponents;
    for (size_t at = 1; at < q.size() && exponents.size() < kJ2kBands;) {
        if (style == 0) {
            exponents.push_back(q[at] >> 3);
            at += 1;
        } else if (at + 2 <= q.size()) {
            exponents.push_back(q[at] >> 3);  // the top 5 of 16 bits
            at += 2;
        } else {
            break;
        }
        if (style == 1) break;
    }
    if (exponents.empty()) return;
    const int largest = *std::max_element(exponents.begin(), exponents.end());
    for (size_t b = 0; b < kJ2kBands; ++b) {
        int exponent = b < exponents.size() ? exponents[b] : largest;
        if (style == 1 && b > 0) exponent = std::max(0, exponents[0] - static_cast<int>((b - 1) / 3));
        bands[b] = static_cast<int8_t>(std::max<int>(bands[b], guard_bits + exponent - 1));
    }
}

// The samples of the low-pass and high-pass bands at decomposition level n (0: the tile
// itself, as the LL band of no levels), along one axis, summed over the tile grid's columns
// or rows.
struct LevelSpans {
    u128 low = 0, high = 0;
};
template <typename Span>
LevelSpans level_spans(uint64_t count, unsigned n, Span span) {
    LevelSpans sum;
    for (uint64_t i = 0; i < count; ++i) {
        const auto [t0, t1] = span(i);
        if (n == 0) {
            sum.low += t1 - t0;
            continue;
        }
        const uint64_t half = uint64_t{1} << (n - 1);
        sum.low += ceil_shift(t1, n) - ceil_shift(t0, n);
        const uint64_t h0 = t0 >= half ? ceil_shift(t0 - half, n) : 0;
        const uint64_t h1 = t1 >= half ? ceil_shift(t1 - half, n) : 0;
        sum.high += h1 - h0;
    }
    return sum;
}

// The passes that may walk a band's samples: three for each bit-plane the block decoder
// walks, less two; none counted for HT code-blocks, whose work goes with their samples.
u128 band_passes(int8_t planes, uint8_t roi_shift, bool high_throughput) {
    const int walked = planes == kJ2kUnknownBitPlanes ? kJ2kMostBitPlanes
                                                      : std::min(planes + roi_shift, kJ2kMostBitPlanes);
    if (walked < 1 || high_throughput) return 0;
    return static_cast<u128>(3 * walked - 2);
}

int band_gain(size_t band) { return band == 0 ? 0 : (band - 1) % 3 == 2 ? 2 : 1; }

// Sample passes of every component, each in the costliest of the styles it may be given
// (its own and any a tile-part header sets), and the band furthest beyond what its
// component's precision can fill. A band's samples follow from the levels alone, so the
// styles count by their levels and whether their code-blocks are HT.
void count_sample_passes(const J2kHeader& h, const Grid& grid, const J2kCoding& coding,
                         const std::map<uint32_t, J2kTileCoding>& tiles, const J2kBitPlanes& bit_planes,
                         J2kWork& work) {
    using Kinds = std::bitset<2 * 33>;  // 2 × levels + HT
    const auto kind = [](const J2kCodingStyle& style) { return 2 * size_t{held(style).levels} + style.high_throughput; };
    Kinds tile_kinds;
    for (const auto& [index, tile] : tiles)
        for (const auto& style : tile.styles) tile_kinds.set(kind(style));
    std::array<std::optional<std::pair<std::vector<LevelSpans>, std::vector<LevelSpans>>>, 33> by_levels;
    const auto spans = [&](unsigned levels) -> const auto& {
        auto& cached = by_levels[levels];
        if (!cached) {
            cached.emplace();
            for (unsigned n = 0; n <= levels; ++n) {
                cached->first.push_back(level_spans(grid.columns, n, [&](uint64_t p) { return grid.column(p); }));
                cached->second.push_back(level_spans(grid.rows, n, [&](uint64_t q) { return grid.row(q); }));
            }
        }
        return *cached;
    };
    u128 total = 0;
    int worst_excess = kJ2kSpareBitPlanes;
    for (size_t c = 0; c < h.components && c < bit_planes.bands.size(); ++c) {
        const auto& planes = bit_planes.bands[c];
        const uint8_t roi = c < bit_planes.roi_shift.size() ? bit_planes.roi_shift[c] : 0;
        const int precision = c < h.component_precision.size() ? h.component_precision[c] : h.precision;
        Kinds kinds = tile_kinds;
        if (c < coding.components.size())
            for (const auto& style : coding.components[c]) kinds.set(kind(style));
        if (kinds.none()) kinds.set(kind(J2kCodingStyle{}));
        u128 most = 0;
        for (size_t k = 0; k < kinds.size(); ++k) {
            if (!kinds.test(k)) continue;
            const unsigned levels = static_cast<unsigned>(k / 2);
            const auto& [x, y] = spans(levels);
            const auto passes = [&](size_t b) { return band_passes(planes[b], roi, k % 2 == 1); };
            u128 sum = x[levels].low * y[levels].low * passes(0);
            for (unsigned r = 1; r <= levels; ++r) {
                const unsigned n = levels + 1 - r;
                const size_t b = 3 * (r - 1) + 1;
                sum += x[n].high * y[n].low * passes(b) + x[n].low * y[n].high * passes(b + 1) +
                       x[n].high * y[n].high * passes(b + 2);
            }
            most = std::max(most, sum);
            for (size_t b = 0; b <= 3 * size_t{levels}; ++b) {
                if (planes[b] == kJ2kUnknownBitPlanes || planes[b] - precision - band_gain(b) <= worst_excess) continue;
                worst_excess = planes[b] - precision - band_gain(b);
                work.excess_bit_planes = static_cast<uint8_t>(planes[b]);
                work.excess_precision = static_cast<uint8_t>(precision);
            }
        }
        total += most;
    }
    work.sample_passes = saturate(total);
}

}  // namespace

J2kCoding read_main_coding(std::span<const uint8_t> s, uint16_t components) {
    J2kCoding coding;
    coding.layers = 0;
    coding.components.resize(components);
    const size_t coc_component_bytes = components < 257 ? 1 : 2;
    walk_main_header(s, [&](uint8_t code, std::span<const uint8_t> payload) {
        J2kTileCoding one;
        add_coding_segment(code, payload, coc_component_bytes, one);
        coding.layers = std::max(coding.layers, one.layers);
        if (one.styles.empty()) return;
        size_t first = 0, last = components;  // COD: every component; COC: its own
        if (code == 0x53) {
            first = coc_component_bytes == 1 ? payload[0] : be16(payload.data());
            last = first + 1;
        }
        for (size_t c = first; c < std::min<size_t>(last, components); ++c) {
            auto& styles = coding.components[c];
            if (std::find(styles.begin(), styles.end(), one.styles[0]) == styles.end()) styles.push_back(one.styles[0]);
        }
    });
    coding.layers = std::max<uint16_t>(coding.layers, 1);
    return coding;
}

std::map<uint32_t, J2kTileCoding> read_tile_codings(std::span<const uint8_t> s, uint16_t components) {
    std::map<uint32_t, J2kTileCoding> tiles;
    const size_t coc_component_bytes = components < 257 ? 1 : 2;
    walk_tile_part_headers(s, [&](uint16_t index, uint8_t code, std::span<const uint8_t> payload) {
        J2kTileCoding one;
        add_coding_segment(code, payload, coc_component_bytes, one);
        if (one.layers == 0 && one.styles.empty()) return;
        J2kTileCoding& tile = tiles[index];
        tile.layers = std::max(tile.layers, one.layers);
        for (const auto& style : one.styles)
            if (std::find(tile.styles.begin(), tile.styles.end(), style) == tile.styles.end())
                tile.styles.push_back(style);
    });
    return tiles;
}

J2kBitPlanes read_bit_planes(std::span<const uint8_t> s, uint16_t components) {
    J2kBitPlanes planes;
    planes.bands.assign(components, {});
    for (auto& bands : planes.bands) bands.fill(kJ2kUnknownBitPlanes);
    planes.roi_shift.assign(components, 0);
    const size_t component_bytes = components < 257 ? 1 : 2;
    const auto add = [&](uint8_t code, std::span<const uint8_t> payload) {
        if (code != 0x5C && code != 0x5D && code != 0x5E) return;
        size_t first = 0, last = components;  // QCD: every component; QCC, RGN: their own
        if (code != 0x5C) {
            if (payload.size() < component_bytes) return;
            first = component_bytes == 1 ? payload[0] : be16(payload.data());
            last = first + 1;
            payload = payload.subspan(component_bytes);
        }
        for (size_t c = first; c < std::min<size_t>(last, components); ++c) {
            if (code == 0x5E) {  // Srgn, then the shift
                if (payload.size() >= 2) planes.roi_shift[c] = std::max(planes.roi_shift[c], payload[1]);
            } else {
                add_quantisation(payload, planes.bands[c]);
            }
        }
    };
    walk_main_header(s, add);
    walk_tile_part_headers(s, [&](uint16_t, uint8_t code, std::span<const uint8_t> payload) { add(code, payload); });
    return planes;
}

J2kWork estimate_j2k_work(const J2kHeader& h, const J2kCoding& coding, const std::map<uint32_t, J2kTileCoding>& tiles,
                          const J2kBitPlanes& bit_planes, unsigned bytes_per_sample) {
    J2kWork work;
    work.one_thread = h.high_throughput;
    work.samples = saturate(u128{h.x1 - h.x0} * (h.y1 - h.y0) * h.components);
    const Grid grid = tile_grid(h);
    work.tiles = saturate(u128{grid.columns} * grid.rows);
    const uint64_t components = h.components;
    u128 memory = u128{work.tiles} * kTileBytes + u128{work.tiles} * components * kTileComponentBytes;
    // Nothing further is counted for tiles the stream cannot hold (refused by their number).
    if (work.tiles == 0 || work.tiles > tiles_allowed(h.codestream_bytes)) {
        work.memory_bytes = saturate(memory);
        return work;
    }
    count_sample_passes(h, grid, coding, tiles, bit_planes, work);
    uint64_t widest = 0, tallest = 0;
    for (uint64_t p = 0; p < grid.columns; ++p) widest = std::max(widest, grid.column(p).second - grid.column(p).first);
    for (uint64_t q = 0; q < grid.rows; ++q) tallest = std::max(tallest, grid.row(q).second - grid.row(q).first);
    const u128 area = u128{h.x1 - h.x0} * (h.y1 - h.y0);
    memory += 4 * area * components;  // the library's samples, 32 bits each
    if (work.tiles > 1) memory += 4 * u128{widest} * tallest * components;  // and one tile's beside them
    memory += area * components * bytes_per_sample;                         // the delivered frame
    memory += 2 * u128{h.codestream_bytes};

    // Components that may be given the same styles are counted once.
    std::vector<std::pair<std::vector<J2kCodingStyle>, uint64_t>> groups;
    for (size_t c = 0; c < components; ++c) {
        std::vector<J2kCodingStyle> styles;
        if (c < coding.components.size())
            for (const auto& style : coding.components[c]) styles.push_back(held(style));
        if (styles.empty()) styles.emplace_back();
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == styles; });
        if (it == groups.end())
            groups.emplace_back(std::move(styles), 1);
        else
            ++it->second;
    }
    const uint16_t layers = std::max<uint16_t>(coding.layers, 1);
    const auto scaled = [](const Counts& c, uint64_t n) {
        return Counts{c.precincts * n, c.precinct_bands * n, c.code_blocks * n};
    };
    Counts total;
    for (const auto& [styles, count] : groups) {
        Counts most;
        for (const auto& style : styles) most = larger(most, all_tile_counts(style, grid));
        total += scaled(most, count);
    }
    u128 packets = total.precincts * layers;
    // A tile whose own segments set more layers or another style: the larger of each count.
    for (const auto& [index, tile] : tiles) {
        if (index >= work.tiles) continue;
        const auto x = grid.column(index % grid.columns), y = grid.row(index / grid.columns);
        const uint16_t tile_layers = std::max(layers, tile.layers);
        for (const auto& [styles, count] : groups) {
            Counts own;
            for (const auto& style : styles) own = larger(own, tile_counts(style, x, y));
            Counts most = own;
            for (const auto& other : tile.styles) most = larger(most, tile_counts(other, x, y));
            total += scaled(Counts{most.precincts - own.precincts, most.precinct_bands - own.precinct_bands,
                                   most.code_blocks - own.code_blocks},
                            count);
            packets += (most.precincts * tile_layers - own.precincts * layers) * count;
        }
    }
    work.packets = saturate(packets);
    work.code_blocks = saturate(total.code_blocks);
    memory += total.code_blocks * kCodeBlockBytes + total.precinct_bands * kPrecinctBandBytes + 2 * packets;
    work.memory_bytes = saturate(memory);
    return work;
}

J2kWork estimate_j2k_codestream(std::span<const uint8_t> frame, const J2kHeader& header, unsigned bytes_per_sample) {
    const auto codestream = frame.subspan(std::min(header.codestream_offset, frame.size()));
    const J2kBitPlanes planes = read_bit_planes(codestream, header.components);
    J2kWork work = estimate_j2k_work(header, read_main_coding(codestream, header.components),
                                     read_tile_codings(codestream, header.components), planes, bytes_per_sample);
    // The bands' bit-planes bound the passes; where the bound alone is more than the bytes
    // bring, the packet headers tell the passes each code-block is given.
    J2kWork bound_aside = work;
    bound_aside.sample_passes = 0;
    if (refuse_j2k_work(work, header.codestream_bytes) && !refuse_j2k_work(bound_aside, header.codestream_bytes))
        if (auto coded = count_coded_sample_passes(codestream, header, planes)) work.sample_passes = *coded;
    return work;
}

std::optional<J2kFailure> refuse_j2k_work(const J2kWork& work, size_t codestream_bytes) {
    const uint64_t bytes = codestream_bytes;
    if (work.tiles > tiles_allowed(bytes))
        return J2kFailure{fmt::format(text_of(Text::TooManyTiles), bytes, work.tiles)};
    if (work.packets > bytes)
        return J2kFailure{fmt::format(text_of(Text::TooManyPackets), bytes, work.packets)};
    if (work.code_blocks > std::max(kJ2kFreeCodeBlocks, saturate(u128{bytes} * kJ2kCodeBlocksPerByte)))
        return J2kFailure{fmt::format(text_of(Text::TooManyCodeBlocks), bytes, work.code_blocks)};
    const uint64_t share = work.one_thread ? kJ2kOneThreadShare : 1;
    if (work.samples > saturate(kJ2kFreeSamples + u128{bytes} * kJ2kSamplesPerByte / share))
        return J2kFailure{fmt::format(text_of(Text::TooManySamples), bytes, work.samples)};
    if (work.excess_bit_planes != 0)
        return J2kFailure{fmt::format(text_of(Text::TooManyBitPlanes), work.excess_bit_planes, work.excess_precision)};
    if (work.sample_passes > saturate((kJ2kFreeSamplePasses + u128{bytes} * kJ2kSamplePassesPerByte) / share))
        return J2kFailure{fmt::format(text_of(Text::TooManySamplePasses), bytes, work.sample_passes)};
    if (work.memory_bytes > kJ2kMemoryCap)
        return J2kFailure{fmt::format(text_of(Text::TooMuchMemory), ceil_div(work.memory_bytes, 1'048'576),
                                      kJ2kMemoryCap / 1'048'576),
                          true};
    return std::nullopt;
}

namespace {

struct MemoryStream {
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

OPJ_SIZE_T read_fn(void* buffer, OPJ_SIZE_T bytes, void* user) {
    auto* m = static_cast<MemoryStream*>(user);
    if (m->position >= m->size) return static_cast<OPJ_SIZE_T>(-1);
    const size_t n = std::min<size_t>(bytes, m->size - m->position);
    std::memcpy(buffer, m->data + m->position, n);
    m->position += n;
    return n;
}

OPJ_OFF_T skip_fn(OPJ_OFF_T bytes, void* user) {
    auto* m = static_cast<MemoryStream*>(user);
    if (bytes < 0) {
        const size_t back = std::min<size_t>(static_cast<size_t>(-bytes), m->position);
        m->position -= back;
        return -static_cast<OPJ_OFF_T>(back);
    }
    const size_t n = std::min<size_t>(static_cast<size_t>(bytes), m->size - m->position);
    m->position += n;
    return static_cast<OPJ_OFF_T>(n);
}

OPJ_BOOL seek_fn(OPJ_OFF_T offset, void* user) {
    auto* m = static_cast<MemoryStream*>(user);
    if (offset < 0 || static_cast<uint64_t>(offset) > m->size) return OPJ_FALSE;
    m->position = static_cast<size_t>(offset);
    return OPJ_TRUE;
}

void keep_error(const char* message, void* user) {
    auto* text = static_cast<std::string*>(user);
    if (!text->empty() || message == nullptr) return;  // the first error is the cause
    *text = message;
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
}

void ignore_message(const char*, void*) {}

struct CodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

template <typename T>
void interleave(const opj_image_t& image, size_t pixels, uint8_t* out) {
    const size_t n = image.numcomps;
    for (size_t c = 0; c < n; ++c) {
        const OPJ_INT32* src = image.comps[c].data;
        uint8_t* dst = out + c * sizeof(T);
        for (size_t p = 0; p < pixels; ++p) {
            const auto value = static_cast<T>(static_cast<uint32_t>(src[p]));
            std::memcpy(dst + p * n * sizeof(T), &value, sizeof(T));
        }
    }
}

}  // namespace

//-----------------------------------------------------------------------------------------
// Assertion guard
//
// libopenjp2 checks some of the data its HT block decoder reads with assert(), and the
// distribution builds it with assertions on: a few changed bytes then abort the process.
// While a thread decodes an HT codestream (on that thread alone, no decoder threads), an
// abort it raises jumps back to the call, which fails. The library's allocations of the
// interrupted call are lost; only OpenJPEG's C frames lie between the jump and its target.
//-----------------------------------------------------------------------------------------

namespace {

thread_local sigjmp_buf* t_abort_target = nullptr;
struct sigaction g_previous_abort {};

void on_abort(int signal, siginfo_t* info, void* context) {
    if (sigjmp_buf* target = t_abort_target) {
        t_abort_target = nullptr;
        siglongjmp(*target, 1);
    }
    // An abort elsewhere: the handler that was there before ours decides; returning lets
    // abort() end the process.
    if (g_previous_abort.sa_flags & SA_SIGINFO) {
        if (g_previous_abort.sa_sigaction != nullptr) g_previous_abort.sa_sigaction(signal, info, context);
    } else if (g_previous_abort.sa_handler != SIG_DFL && g_previous_abort.sa_handler != SIG_IGN) {
        g_previous_abort.sa_handler(signal);
    }
}

void install_abort_guard() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = on_abort;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGABRT, &action, &g_previous_abort);
    });
}

enum class GuardedResult { Decoded, Failed, Aborted };

GuardedResult decode_guarded(opj_codec_t* codec, opj_stream_t* stream, opj_image_t* image) {
    sigjmp_buf target;
    if (sigsetjmp(target, 1) != 0) return GuardedResult::Aborted;
    t_abort_target = &target;
    const bool ok = opj_decode(codec, stream, image) && opj_end_decompress(codec, stream);
    t_abort_target = nullptr;
    return ok ? GuardedResult::Decoded : GuardedResult::Failed;
}

// What a guarded decode loses when it is interrupted is the library's, not a leak of ours:
// the pause spans the codec's whole life on this thread, from its creation on.
struct LeakCheckPause {
#if defined(BREVALT_ASAN)
    LeakCheckPause() { __lsan_disable(); }
    ~LeakCheckPause() { __lsan_enable(); }
#else
    LeakCheckPause() = default;
#endif
    LeakCheckPause(const LeakCheckPause&) = delete;
    LeakCheckPause& operator=(const LeakCheckPause&) = delete;
};

// One codec reading one codestream from memory; the error handler writes to `error`, so the
// object stays where it was made.
struct Decoder {
    MemoryStream memory;
    std::string error;
    std::unique_ptr<opj_stream_t, StreamDeleter> stream;
    std::unique_ptr<opj_codec_t, CodecDeleter> codec;
    std::unique_ptr<opj_image_t, ImageDeleter> image;

    explicit Decoder(std::span<const uint8_t> codestream) : memory{codestream.data(), codestream.size()} {}
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    std::string failure(const std::string& otherwise) const { return error.empty() ? otherwise : error; }

    // The library's first error, else `otherwise`. The library says when an allocation
    // failed ("Not enough memory to decode tile", "Cannot decode tile, memory error",
    // "Error allocating tile component data.", "Size of tile data exceeds system limits"):
    // that is no fault of the stream, and leaves as std::bad_alloc.
    J2kFailure failed(const std::string& otherwise) const {
        std::string lower = error;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const char* sign : {"memory", "allocat", "exceeds system limits"})
            if (lower.find(sign) != std::string::npos) throw std::bad_alloc();
        return J2kFailure{failure(otherwise)};
    }

    // A new codec from the codestream's start up to its main header read: on this thread
    // alone when guarded, else with decoder threads. Nothing on success, else the failure.
    std::optional<std::string> open(bool guarded) {
        image.reset();
        codec.reset();
        stream.reset();
        error.clear();
        memory.position = 0;
        stream.reset(opj_stream_create(64 * 1024, OPJ_TRUE));
        codec.reset(opj_create_decompress(OPJ_CODEC_J2K));
        if (!stream || !codec) return text_of(Text::DecoderNotCreated);
        opj_stream_set_user_data(stream.get(), &memory, nullptr);
        opj_stream_set_user_data_length(stream.get(), memory.size);
        opj_stream_set_read_function(stream.get(), read_fn);
        opj_stream_set_skip_function(stream.get(), skip_fn);
        opj_stream_set_seek_function(stream.get(), seek_fn);
        opj_set_error_handler(codec.get(), keep_error, &error);
        opj_set_warning_handler(codec.get(), ignore_message, nullptr);
        opj_set_info_handler(codec.get(), ignore_message, nullptr);
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        if (!opj_setup_decoder(codec.get(), &parameters)) return failure(text_of(Text::DecoderSetupFailed));
        if (opj_has_thread_support()) {
            // Code blocks decode in parallel: a large mammogram otherwise takes most of a
            // second. A guarded decode asks for no threads at all, since the library also
            // starts them by itself when OPJ_NUM_THREADS is set.
            const unsigned cores = std::clamp(worker::processors(), 1u, 8u);
            if (!opj_codec_set_threads(codec.get(), guarded ? 0 : static_cast<int>(cores)) && guarded)
                return text_of(Text::DecoderNotOnOneThread);
        }
        opj_image_t* raw_image = nullptr;
        const bool header_ok = opj_read_header(stream.get(), codec.get(), &raw_image);
        image.reset(raw_image);
        if (!header_ok || !image) return failure(text_of(Text::HeaderUnreadable));
        return std::nullopt;
    }

    // Whether the library, having read the main header, gives some component HT
    // code-blocks. When it cannot say, it counts as yes.
    bool library_sees_high_throughput() const {
        constexpr OPJ_UINT32 kHtBlocks = 0x40;
        opj_codestream_info_v2_t* info = opj_get_cstr_info(codec.get());
        if (info == nullptr) return true;
        bool ht = info->m_default_tile_info.tccp_info == nullptr;
        for (OPJ_UINT32 c = 0; !ht && c < info->nbcomps; ++c)
            ht = (info->m_default_tile_info.tccp_info[c].cblksty & kHtBlocks) != 0;
        opj_destroy_cstr_info(&info);
        return ht;
    }
};

}  // namespace

std::variant<std::vector<uint8_t>, J2kFailure> decode_j2k(std::span<const uint8_t> frame, const J2kHeader& header,
                                                          unsigned bytes_per_sample) {
    using Result = std::variant<std::vector<uint8_t>, J2kFailure>;
    const auto fail = [](std::string text) { return Result{J2kFailure{std::move(text)}}; };
    const size_t pixels = size_t{header.width} * header.height;
    if (header.subsampled) return fail(text_of(Text::SubsampledComponents));
    if (bytes_per_sample != 1 && bytes_per_sample != 2 && bytes_per_sample != 4)
        return fail(text_of(Text::UnsupportedSampleWidth));
    // The main header and each tile-part header as the library may read them: the work is
    // refused, or its memory waited for, before the library sets up a single tile.
    const auto codestream = frame.subspan(header.codestream_offset);
    J2kWork work = estimate_j2k_codestream(frame, header, bytes_per_sample);
    if (auto refusal = refuse_j2k_work(work, header.codestream_bytes)) return *refusal;
    const memory_budget::Lease lease = memory_budget::decoding(kJ2kMemoryCap).acquire(work.memory_bytes);

    // HT codestreams decode on this thread, where an assertion can be caught. Our walk of
    // the headers decides first; the library's own reading of the main header has the last
    // word, and a codestream it reads as HT starts again on the guarded path, its work held
    // to what one thread may take.
    bool guarded = header.high_throughput;
    std::optional<LeakCheckPause> pause;  // outlives the decoder
    Decoder decoder(codestream);
    for (;;) {
        if (guarded) {
            pause.emplace();
            install_abort_guard();
        }
        if (auto failure = decoder.open(guarded)) return decoder.failed(*failure);
        if (guarded || !decoder.library_sees_high_throughput()) break;
        guarded = true;
        work.one_thread = true;
        if (auto refusal = refuse_j2k_work(work, header.codestream_bytes)) return *refusal;
    }

    opj_codec_t* codec = decoder.codec.get();
    opj_stream_t* stream = decoder.stream.get();
    const auto& image = decoder.image;
    if (guarded) {
        switch (decode_guarded(codec, stream, image.get())) {
            case GuardedResult::Decoded: break;
            case GuardedResult::Failed: return decoder.failed(text_of(Text::CodestreamUndecodable));
            case GuardedResult::Aborted: return fail(text_of(Text::CorruptCodeBlocks));
        }
    } else if (!opj_decode(codec, stream, image.get()) || !opj_end_decompress(codec, stream)) {
        return decoder.failed(text_of(Text::CodestreamUndecodable));
    }

    if (image->numcomps != header.components) return fail(text_of(Text::ComponentCountDiffers));
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        if (comp.data == nullptr || comp.w != header.width || comp.h != header.height)
            return fail(text_of(Text::ComponentSizeDiffers));
    }
    std::vector<uint8_t> out(pixels * header.components * bytes_per_sample);
    switch (bytes_per_sample) {
        case 1: interleave<uint8_t>(*image, pixels, out.data()); break;
        case 2: interleave<uint16_t>(*image, pixels, out.data()); break;
        default: interleave<uint32_t>(*image, pixels, out.data()); break;
    }
    return Result{std::move(out)};
}

}  // namespace codecs
