// The coding passes that a JPEG 2000 codestream's packet headers give.
//
// Index of this file:
// [SECTION] Coding styles and tile-parts: the main and tile-part headers, strictly
// [SECTION] Precincts and code-blocks: a tile's grid, as the library lays it out
// [SECTION] Packet headers: tag trees, passes, segment lengths
// [SECTION] Progression: the order of a tile's packets
#include "decoding/codecs/j2k_packets.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "decoding/codecs/j2k_work.hpp"

namespace codecs {

namespace {

int64_t ceil_shift(int64_t v, unsigned k) { return k >= 62 ? (v > 0 ? 1 : 0) : (v + (int64_t{1} << k) - 1) >> k; }
int64_t floor_shift(int64_t v, unsigned k) { return k >= 62 ? (v < 0 ? -1 : 0) : v >> k; }

//-----------------------------------------------------------------------------------------
// [SECTION] Coding styles and tile-parts
//
// Only what the library reads the same way is followed: segments by their lengths, every
// tile-part ending where its length says. Anything else gives up, and the bound stands.
//-----------------------------------------------------------------------------------------

constexpr uint8_t kBypass = 0x01, kTerminateAll = 0x04, kHighThroughput = 0x40;

// What COD or COC give one tile-component.
struct BlockStyle {
    uint8_t levels = 5, xcb = 6, ycb = 6, style = 0;
    std::array<uint8_t, 33> ppx{}, ppy{};
};

// One progression through a tile's packets: a progression order change (POC), or the COD's
// order over every resolution, component and layer.
struct Progression {
    uint8_t order = 0;         // LRCP, RLCP, RPCL, PCRL, CPRL
    uint32_t r0 = 0, r1 = 33;  // resolutions [r0, r1)
    uint32_t c0 = 0, c1 = 0;   // components [c0, c1)
    uint32_t layers = 0;       // layers [0, layers)
};

// A POC entry as its segment gives it: its layer end (LYEpoc), and that end held to the
// layers in effect where the segment stands, as the library holds it when it reads it.
struct PocEntry {
    Progression progression;
    uint16_t layer_end = 0;
};
constexpr size_t kMostPocEntries = 32;  // of a tile, the main header's included

// What COD gives a tile beside its components' styles, and the progressions of its packets.
struct TileStyle {
    uint16_t layers = 1;
    uint8_t progression = 0;
    bool sop = false, eph = false;
    std::vector<BlockStyle> components;
    std::vector<Progression> progressions;
};

// SPcod or SPcoc (levels, code-block size, style, transform, precincts), or nothing.
std::optional<BlockStyle> block_style(std::span<const uint8_t> p, bool custom_precincts) {
    if (p.size() < 5) return std::nullopt;
    BlockStyle s;
    s.levels = p[0], s.xcb = uint8_t(p[1] + 2), s.ycb = uint8_t(p[2] + 2), s.style = p[3];
    if (s.levels > 32 || p[1] > 8 || p[2] > 8 || s.xcb + s.ycb > 12) return std::nullopt;
    s.ppx.fill(15), s.ppy.fill(15);
    if (!custom_precincts) return s;
    if (p.size() < 5u + s.levels + 1u) return std::nullopt;
    for (unsigned r = 0; r <= s.levels; ++r) {
        s.ppx[r] = p[5 + r] & 0x0F, s.ppy[r] = p[5 + r] >> 4;
        if (r > 0 && (s.ppx[r] == 0 || s.ppy[r] == 0)) return std::nullopt;
    }
    return s;
}

// The COD, COC and POC segments of one header, in order: what they set, applied later.
struct HeaderStyles {
    std::optional<TileStyle> cod;        // its components' styles: one, for all
    std::map<uint16_t, BlockStyle> coc;  // by component
    std::vector<PocEntry> pocs;
};

size_t component_bytes(uint16_t components) { return components < 257 ? 1 : 2; }
uint16_t component_index(const uint8_t* p, size_t bytes) { return bytes == 1 ? p[0] : be16(p); }

bool add_style_segment(J2kMarker marker, std::span<const uint8_t> p, uint16_t components, HeaderStyles& out) {
    if (marker == J2kMarker::Cod) {  // Scod, progression, layers, MCT, SPcod
        if (p.size() < 5) return false;
        const auto style = block_style(p.subspan(5), p[0] & 1);
        if (!style || be16(p.data() + 2) == 0) return false;
        out.cod = TileStyle{be16(p.data() + 2), p[1], (p[0] & 2) != 0, (p[0] & 4) != 0, {*style}, {}};
        out.coc.clear();  // a COD after a COC of the same header: the header's order counts
        return true;
    }
    const size_t index_bytes = component_bytes(components);  // COC: Ccoc, Scoc, SPcoc
    if (p.size() < index_bytes + 1) return false;
    const uint16_t c = component_index(p.data(), index_bytes);
    const auto style = block_style(p.subspan(index_bytes + 1), p[index_bytes] & 1);
    if (!style || c >= components) return false;
    out.coc[c] = *style;
    return true;
}

// A POC segment's entries (RSpoc, CSpoc, LYEpoc, REpoc, CEpoc, Ppoc), added after the
// header's earlier ones; `layers` are those in effect where it stands. False where the
// library refuses the segment.
bool add_poc_segment(std::span<const uint8_t> p, uint16_t components, uint16_t layers, std::vector<PocEntry>& out) {
    const size_t index_bytes = component_bytes(components), entry = 5 + 2 * index_bytes;
    if (p.empty() || p.size() % entry != 0) return false;
    for (size_t at = 0; at < p.size(); at += entry) {
        const uint8_t* e = p.data() + at;
        PocEntry poc;
        poc.layer_end = be16(e + 1 + index_bytes);
        poc.progression.r0 = e[0];
        poc.progression.c0 = component_index(e + 1, index_bytes);
        poc.progression.r1 = e[3 + index_bytes];
        poc.progression.c1 = std::min<uint32_t>(component_index(e + 4 + index_bytes, index_bytes), components);
        poc.progression.order = e[4 + 2 * index_bytes];
        poc.progression.layers = std::min(poc.layer_end, layers);
        out.push_back(poc);
    }
    return true;
}

// A tile's style: the main header's COD, then its COCs, then the tile's COD (for every
// component), then the tile's COCs. Its packets follow the POC entries of the main header
// and then of the tile, when there are any, else the COD's progression. Nothing where the
// layers a POC entry was held to are not the tile's.
std::optional<TileStyle> resolve(const HeaderStyles& main, const HeaderStyles* tile, uint16_t components) {
    TileStyle t = *main.cod;
    t.components.assign(components, main.cod->components[0]);
    for (const auto& [c, s] : main.coc) t.components[c] = s;
    std::vector<PocEntry> pocs = main.pocs;
    if (tile != nullptr) {
        if (tile->cod) {
            const BlockStyle all = tile->cod->components[0];
            t = *tile->cod;
            t.components.assign(components, all);
        }
        for (const auto& [c, s] : tile->coc) t.components[c] = s;
        pocs.insert(pocs.end(), tile->pocs.begin(), tile->pocs.end());
    }
    if (pocs.size() > kMostPocEntries) return std::nullopt;
    t.progressions.clear();
    if (pocs.empty()) t.progressions.push_back({t.progression, 0, 33, 0, components, t.layers});
    for (const PocEntry& poc : pocs) {
        if (poc.progression.layers != std::min(poc.layer_end, t.layers)) return std::nullopt;
        t.progressions.push_back(poc.progression);
    }
    return t;
}

struct Tiles {
    HeaderStyles main;
    std::map<uint16_t, HeaderStyles> styles;        // by tile, from its tile-part headers
    std::map<uint16_t, std::vector<uint8_t>> data;  // by tile, its tile-parts' packets in order
    // Packed packet headers: the main header's PPM segments and each tile's PPT segments,
    // by their index (Zppm, Zppt).
    std::map<uint8_t, std::span<const uint8_t>> ppm;
    std::map<uint16_t, std::map<uint8_t, std::span<const uint8_t>>> ppt;
    bool tiles_in_order = true;  // each tile's tile-parts together, the tiles in ascending order
};

// Tile-part header segments followed beside COD, COC, POC and PPT.
bool tile_part_segment_followed(J2kMarker m) {
    using enum J2kMarker;
    return m == Plt || m == Qcd || m == Qcc || m == Rgn || m == Com;
}

std::optional<Tiles> read_tiles(std::span<const uint8_t> s, uint16_t components, uint64_t tile_count) {
    Tiles t;
    HeaderStyles* header = &t.main;
    std::optional<uint16_t> last_tile;
    J2kSegments walk(s);
    while (const auto segment = walk.next()) {
        using enum J2kMarker;
        if (!segment->followed) return std::nullopt;
        const bool main = segment->part == J2kPart::MainHeader;
        const auto p = segment->payload;
        switch (segment->marker) {
            case Sot:
                if (segment->tile >= tile_count) return std::nullopt;
                if (last_tile && segment->tile < *last_tile) t.tiles_in_order = false;
                last_tile = segment->tile;
                header = &t.styles[segment->tile];
                break;
            case Sod: {
                auto& data = t.data[segment->tile];
                data.insert(data.end(), p.begin(), p.end());
                break;
            }
            case Cod:
            case Coc:
                if (!add_style_segment(segment->marker, p, components, *header)) return std::nullopt;
                break;
            case Poc: {
                const HeaderStyles& in_effect = header->cod ? *header : t.main;
                if (!in_effect.cod || !add_poc_segment(p, components, in_effect.cod->layers, header->pocs))
                    return std::nullopt;
                break;
            }
            case Ppm:
            case Ppt: {
                auto& packed = main ? t.ppm : t.ppt[segment->tile];
                if (p.empty() || !packed.emplace(p[0], p.subspan(1)).second) return std::nullopt;  // an index again
                break;
            }
            default:
                if (!main && !tile_part_segment_followed(segment->marker)) return std::nullopt;
                break;
        }
    }
    // Bytes after the last tile-part are no tile-part's: the walk searched them for one.
    if (walk.end() == J2kWalkEnd::Broken || !t.main.cod || (!t.ppm.empty() && !t.ppt.empty())) return std::nullopt;
    return t;
}

// The packet headers of the PPM segments, in the order of their indices, without the
// length (Nppm) that precedes each tile-part's: the library reads them one packet after
// another, whatever tile-part they were written for. Nothing where it refuses them.
std::optional<std::vector<uint8_t>> ppm_headers(const std::map<uint8_t, std::span<const uint8_t>>& segments) {
    std::vector<uint8_t> out;
    uint64_t left = 0;  // of the current tile-part's headers
    for (const auto& [index, data] : segments) {
        for (size_t at = 0; at < data.size();) {
            if (left == 0) {
                if (data.size() - at < 4) return std::nullopt;
                left = be32(data.data() + at);
                at += 4;
                continue;
            }
            const size_t take = static_cast<size_t>(std::min<uint64_t>(left, data.size() - at));
            out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(at), data.begin() + static_cast<ptrdiff_t>(at + take));
            at += take;
            left -= take;
        }
    }
    if (left != 0) return std::nullopt;
    return out;
}

// A tile's PPT segments, in the order of their indices.
std::vector<uint8_t> ppt_headers(const std::map<uint8_t, std::span<const uint8_t>>& segments) {
    std::vector<uint8_t> out;
    for (const auto& [index, data] : segments) out.insert(out.end(), data.begin(), data.end());
    return out;
}

//-----------------------------------------------------------------------------------------
// [SECTION] Precincts and code-blocks
//-----------------------------------------------------------------------------------------

// The library's tag tree: nodes hold 999 until their value is read.
class TagTree {
public:
    TagTree(uint32_t w, uint32_t h) {
        do {
            levels_.push_back({w, h, nodes_.size()});
            nodes_.resize(nodes_.size() + size_t{w} * h);
            w = (w + 1) / 2, h = (h + 1) / 2;
        } while (levels_.back().w * levels_.back().h > 1);
    }
    // Whether the leaf's value is below the threshold, reading bits as the library does.
    template <typename Bits>
    bool decode(Bits& bits, uint32_t x, uint32_t y, int threshold) {
        int low = 0;
        for (size_t l = levels_.size(); l-- > 0;) {
            Node& node = nodes_[levels_[l].first + size_t{y >> l} * levels_[l].w + (x >> l)];
            if (low > node.low) node.low = low;
            else low = node.low;
            while (low < threshold && low < node.value) {
                if (bits.bit()) node.value = low;
                else ++low;
                bits.step();
            }
            node.low = low;
            if (l == 0) return node.value < threshold;
        }
        return false;
    }

private:
    struct Node {
        int value = 999, low = 0;
    };
    struct Level {
        uint32_t w, h;
        size_t first;
    };
    std::vector<Level> levels_;
    std::vector<Node> nodes_;
};

struct Block {
    uint64_t area = 0;
    uint32_t passes = 0;
    int bit_planes = 0;            // the band's, less the zero bit-planes its header names
    bool included = false;
    uint32_t length_bits = 3;
    uint8_t segment_room = 0;      // passes the current segment may still take
    uint8_t segment_max = 0;
};

struct PrecinctBand {
    uint32_t cw = 0, ch = 0;
    int band_bit_planes = 0;
    std::vector<Block> blocks;
    TagTree inclusion{1, 1}, zero_planes{1, 1};
};

struct Resolution {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint8_t pdx = 15, pdy = 15;
    uint32_t pw = 0, ph = 0;
    std::vector<std::vector<PrecinctBand>> precincts;  // by precinct, its non-empty bands
    std::vector<uint32_t> layers_read;                 // by precinct: its packets read, layer by layer
};

struct TileGrid {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::vector<std::vector<Resolution>> components;  // by component, by resolution
};

// One band's code-blocks in one precinct, clipped to both.
PrecinctBand precinct_band(int64_t cx0, int64_t cy0, int64_t cx1, int64_t cy1, unsigned cbw, unsigned cbh) {
    PrecinctBand pb;
    if (cx1 <= cx0 || cy1 <= cy0) return pb;
    const int64_t bx0 = floor_shift(cx0, cbw) << cbw, by0 = floor_shift(cy0, cbh) << cbh;
    pb.cw = static_cast<uint32_t>((ceil_shift(cx1, cbw) << cbw) - bx0) >> cbw;
    pb.ch = static_cast<uint32_t>((ceil_shift(cy1, cbh) << cbh) - by0) >> cbh;
    pb.blocks.resize(size_t{pb.cw} * pb.ch);
    for (uint32_t j = 0; j < pb.ch; ++j)
        for (uint32_t i = 0; i < pb.cw; ++i) {
            const int64_t x = bx0 + (int64_t{i} << cbw), y = by0 + (int64_t{j} << cbh);
            const int64_t w = std::min(x + (int64_t{1} << cbw), cx1) - std::max(x, cx0);
            const int64_t h = std::min(y + (int64_t{1} << cbh), cy1) - std::max(y, cy0);
            pb.blocks[size_t{j} * pb.cw + i].area = static_cast<uint64_t>(w * h);
        }
    pb.inclusion = TagTree(pb.cw, pb.ch);
    pb.zero_planes = TagTree(pb.cw, pb.ch);
    return pb;
}

// A resolution of a tile-component and its precincts' code-blocks, as the library lays them
// out; `planes` are the component's bands' bit-planes.
std::optional<Resolution> resolution(const TileGrid& t, const BlockStyle& s, unsigned r,
                                     const std::array<int8_t, kJ2kBands>& planes, uint64_t& budget) {
    Resolution res;
    const unsigned level = s.levels - r;
    res.x0 = ceil_shift(t.x0, level), res.y0 = ceil_shift(t.y0, level);
    res.x1 = ceil_shift(t.x1, level), res.y1 = ceil_shift(t.y1, level);
    res.pdx = s.ppx[r], res.pdy = s.ppy[r];
    const int64_t px0 = floor_shift(res.x0, res.pdx) << res.pdx, py0 = floor_shift(res.y0, res.pdy) << res.pdy;
    if (res.x0 < res.x1) res.pw = static_cast<uint32_t>(((ceil_shift(res.x1, res.pdx) << res.pdx) - px0) >> res.pdx);
    if (res.y0 < res.y1) res.ph = static_cast<uint32_t>(((ceil_shift(res.y1, res.pdy) << res.pdy) - py0) >> res.pdy);
    const unsigned gw = r == 0 ? res.pdx : res.pdx - 1u, gh = r == 0 ? res.pdy : res.pdy - 1u;
    const int64_t gx0 = r == 0 ? px0 : ceil_shift(px0, 1), gy0 = r == 0 ? py0 : ceil_shift(py0, 1);
    const unsigned cbw = std::min<unsigned>(s.xcb, gw), cbh = std::min<unsigned>(s.ycb, gh);
    const uint64_t precincts = uint64_t{res.pw} * res.ph;
    if (precincts > budget) return std::nullopt;
    budget -= precincts;
    res.precincts.resize(static_cast<size_t>(precincts));
    res.layers_read.assign(static_cast<size_t>(precincts), 0);
    for (unsigned b = 0; b < (r == 0 ? 1u : 3u); ++b) {
        const unsigned orientation = r == 0 ? 0 : b + 1;  // HL 1, LH 2, HH 3
        const int64_t ox = orientation & 1, oy = orientation >> 1;
        const unsigned shift = r == 0 ? level : level + 1;
        const int64_t bx0 = ceil_shift(t.x0 - (ox << level), shift), bx1 = ceil_shift(t.x1 - (ox << level), shift);
        const int64_t by0 = ceil_shift(t.y0 - (oy << level), shift), by1 = ceil_shift(t.y1 - (oy << level), shift);
        if (bx0 >= bx1 || by0 >= by1) continue;  // the library passes over an empty band
        const size_t band = r == 0 ? 0 : 3 * (r - 1) + b + 1;
        for (uint64_t p = 0; p < precincts; ++p) {
            const int64_t cx = gx0 + (static_cast<int64_t>(p % res.pw) << gw);
            const int64_t cy = gy0 + (static_cast<int64_t>(p / res.pw) << gh);
            PrecinctBand pb = precinct_band(std::max(cx, bx0), std::max(cy, by0), std::min(cx + (int64_t{1} << gw), bx1),
                                            std::min(cy + (int64_t{1} << gh), by1), cbw, cbh);
            if (pb.blocks.size() > budget) return std::nullopt;
            budget -= pb.blocks.size();
            pb.band_bit_planes = planes[band] == kJ2kUnknownBitPlanes ? kJ2kMostBitPlanes : planes[band];
            res.precincts[p].push_back(std::move(pb));
        }
    }
    return res;
}

//-----------------------------------------------------------------------------------------
// [SECTION] Packet headers
//-----------------------------------------------------------------------------------------

// The library's bit reader: most significant bit first, 7 bits in a byte after 0xFF, zeros
// past the end. Every step counts against the walk's budget.
struct Bits {
    std::span<const uint8_t> data;
    size_t at = 0;
    uint32_t buffer = 0;
    int left = 0;
    uint64_t* steps = nullptr;

    bool bit() {
        if (left == 0) {
            buffer = (buffer << 8) & 0xFFFF;
            left = buffer == 0xFF00 ? 7 : 8;
            if (at < data.size()) buffer |= data[at++];
        }
        --left;
        return (buffer >> left) & 1;
    }
    uint32_t bits(unsigned n) {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) v = v << 1 | (bit() ? 1 : 0);
        return v;
    }
    void step() { ++*steps; }
    // The end of a header: a byte after 0xFF is passed over.
    void align() {
        if ((buffer & 0xFF) == 0xFF) {
            buffer = (buffer << 8) & 0xFFFF;
            if (at < data.size()) buffer |= data[at++];
        }
        left = 0;
    }
};

uint32_t coding_passes(Bits& b) {
    if (!b.bit()) return 1;
    if (!b.bit()) return 2;
    if (const uint32_t n = b.bits(2); n != 3) return 3 + n;
    if (const uint32_t n = b.bits(5); n != 31) return 6 + n;
    return 37 + b.bits(7);
}

unsigned floor_log2(uint32_t v) {
    unsigned l = 0;
    while (v >>= 1) ++l;
    return l;
}

// The passes a segment may hold: one each when every pass is terminated; with the bypass,
// ten in the first, then two and one by turns; 109 otherwise.
uint8_t segment_passes(uint8_t style, uint8_t previous) {
    if (style & kTerminateAll) return 1;
    if (style & kBypass) return previous == 0 ? 10 : (previous == 1 || previous == 10) ? 2 : 1;
    return 109;
}

// One code-block's share of a packet header: its inclusion, bit-planes, passes and segment
// lengths. Adds the lengths to `body`; false where the library gives up on the header.
bool read_block(Bits& b, PrecinctBand& pb, uint32_t index, uint16_t layer, uint8_t style, uint64_t& body) {
    Block& block = pb.blocks[index];
    const uint32_t x = index % pb.cw, y = index / pb.cw;
    const bool included = block.included ? b.bit() : pb.inclusion.decode(b, x, y, layer + 1);
    if (!included) return true;
    if (!block.included) {
        int zero = 0;
        while (!pb.zero_planes.decode(b, x, y, zero)) ++zero;
        block.included = true;
        block.bit_planes = pb.band_bit_planes + 1 - zero;
    }
    uint32_t passes = coding_passes(b);
    while (b.bit()) ++block.length_bits, b.step();
    block.passes += passes;
    do {
        if (block.segment_room == 0) {
            block.segment_max = segment_passes(style, block.segment_max);
            block.segment_room = block.segment_max;
        }
        const uint32_t taken = std::min<uint32_t>(block.segment_room, passes);
        const unsigned width = block.length_bits + floor_log2(taken);
        if (width > 32) return false;
        body += b.bits(width);
        block.segment_room = static_cast<uint8_t>(block.segment_room - taken);
        passes -= taken;
    } while (passes > 0);
    return true;
}

// Where packet headers are read when they are packed (PPM, PPT), away from the packets.
struct PackedHeaders {
    std::span<const uint8_t> bytes;
    size_t at = 0;
};

// One packet of a precinct at `at` in the tile's data, its header there or in `packed`;
// `at` moves past it. False once its header's bytes end or the library would give up.
bool read_packet(std::span<const uint8_t> data, size_t& at, PackedHeaders* packed, std::vector<PrecinctBand>& bands,
                 uint16_t layer, const TileStyle& tile, uint8_t style, uint64_t& steps) {
    if (packed ? packed->at >= packed->bytes.size() : at >= data.size()) return false;
    if (tile.sop && data.size() - at >= 6 && marker_at(data, at, J2kMarker::Sop)) at += 6;
    const std::span<const uint8_t> source = packed ? packed->bytes : data;
    size_t& header = packed ? packed->at : at;
    Bits b{source, header, 0, 0, &steps};
    uint64_t body = 0;
    if (b.bit()) {
        for (PrecinctBand& pb : bands)
            for (uint32_t i = 0; i < pb.blocks.size(); ++i) {
                b.step();
                if (!read_block(b, pb, i, layer, style, body)) return false;
            }
    }
    b.align();
    header = b.at;
    if (tile.eph && marker_at(source, header, J2kMarker::Eph)) header += 2;
    at = body > data.size() - at ? data.size() : at + static_cast<size_t>(body);
    return true;
}

//-----------------------------------------------------------------------------------------
// [SECTION] Progression
//-----------------------------------------------------------------------------------------

// Calls visit(layer, resolution, component, precinct) for the packets of one progression
// in the order the library reads them, passing over those an earlier progression read (a
// precinct's packets are read layer by layer); stops when visit returns false or the steps
// pass `limit`.
template <typename Visit>
void for_each_packet(TileGrid& t, const Progression& g, uint64_t& steps, uint64_t limit, Visit&& visit) {
    size_t most = 0;
    for (const auto& c : t.components) most = std::max(most, c.size());
    const size_t r_end = std::min<size_t>(g.r1, most), c_end = std::min<size_t>(g.c1, t.components.size());
    const auto precincts = [&](size_t c, size_t r) { return uint64_t{t.components[c][r].pw} * t.components[c][r].ph; };
    const auto packet = [&](uint32_t l, size_t r, size_t c, uint64_t p) {
        uint32_t& read = t.components[c][r].layers_read[static_cast<size_t>(p)];
        if (l < read) return true;
        read = l + 1;
        return visit(uint16_t(l), r, c, p);
    };
    if (g.order == 0 || g.order == 1) {  // LRCP, RLCP
        const bool lrcp = g.order == 0;
        for (size_t outer = lrcp ? 0 : g.r0; outer < (lrcp ? g.layers : r_end); ++outer)
            for (size_t inner = lrcp ? g.r0 : 0; inner < (lrcp ? r_end : g.layers); ++inner)
                for (size_t c = g.c0; c < c_end; ++c) {
                    const size_t l = lrcp ? outer : inner, r = lrcp ? inner : outer;
                    if (++steps > limit) return;
                    if (r >= t.components[c].size()) continue;
                    for (uint64_t p = 0; p < precincts(c, r); ++p)
                        if (!packet(uint32_t(l), r, c, p)) return;
                }
        return;
    }
    // RPCL, PCRL, CPRL: the precincts found from positions on the reference grid, stepping
    // by the smallest precinct (of one component, for CPRL).
    const auto at_position = [&](size_t c, size_t r, int64_t x, int64_t y) -> std::optional<uint64_t> {
        if (r >= t.components[c].size()) return std::nullopt;
        const Resolution& res = t.components[c][r];
        const unsigned level = unsigned(t.components[c].size() - 1 - r);
        const unsigned rpx = res.pdx + level, rpy = res.pdy + level;
        if (rpx >= 31 || rpy >= 31 || res.pw == 0 || res.ph == 0 || res.x0 == res.x1 || res.y0 == res.y1) return std::nullopt;
        const bool y_ok = y % (int64_t{1} << rpy) == 0 || (y == t.y0 && ((res.y0 << level) % (int64_t{1} << rpy)) != 0);
        const bool x_ok = x % (int64_t{1} << rpx) == 0 || (x == t.x0 && ((res.x0 << level) % (int64_t{1} << rpx)) != 0);
        if (!x_ok || !y_ok) return std::nullopt;
        const int64_t i = floor_shift(ceil_shift(x, level), res.pdx) - floor_shift(res.x0, res.pdx);
        const int64_t j = floor_shift(ceil_shift(y, level), res.pdy) - floor_shift(res.y0, res.pdy);
        if (i < 0 || j < 0 || uint64_t(i) >= res.pw || uint64_t(j) >= res.ph) return std::nullopt;
        return uint64_t(i) + uint64_t(j) * res.pw;
    };
    const auto step_of = [&](size_t first, size_t last) {
        int64_t dx = 0, dy = 0;
        for (size_t c = first; c < last; ++c)
            for (size_t r = 0; r < t.components[c].size(); ++r) {
                const unsigned level = unsigned(t.components[c].size() - 1 - r);
                const Resolution& res = t.components[c][r];
                if (res.pdx + level < 32) dx = dx == 0 ? int64_t{1} << (res.pdx + level) : std::min(dx, int64_t{1} << (res.pdx + level));
                if (res.pdy + level < 32) dy = dy == 0 ? int64_t{1} << (res.pdy + level) : std::min(dy, int64_t{1} << (res.pdy + level));
            }
        return std::pair{dx, dy};
    };
    // Positions of one sweep, and the packets found at each.
    const auto sweep = [&](size_t c_first, size_t c_last, auto&& at_each) {
        const auto [dx, dy] = step_of(c_first, c_last);
        if (dx == 0 || dy == 0) return true;  // the library finds no packet
        for (int64_t y = t.y0; y < t.y1; y += dy - (y % dy))
            for (int64_t x = t.x0; x < t.x1; x += dx - (x % dx))
                if (++steps > limit || !at_each(x, y)) return false;
        return true;
    };
    const auto layers = [&](size_t r, size_t c, uint64_t p) {
        for (uint32_t l = t.components[c][r].layers_read[static_cast<size_t>(p)]; l < g.layers; ++l)
            if (!packet(l, r, c, p)) return false;
        return true;
    };
    const auto resolutions_of = [&](size_t c) { return std::min<size_t>(g.r1, t.components[c].size()); };
    if (g.order == 2) {  // RPCL
        for (size_t r = g.r0; r < r_end; ++r)
            if (!sweep(0, t.components.size(), [&](int64_t x, int64_t y) {
                    for (size_t c = g.c0; c < c_end; ++c)
                        if (auto p = at_position(c, r, x, y); p && !layers(r, c, *p)) return false;
                    return true;
                }))
                return;
    } else if (g.order == 3) {  // PCRL
        sweep(0, t.components.size(), [&](int64_t x, int64_t y) {
            for (size_t c = g.c0; c < c_end; ++c)
                for (size_t r = g.r0; r < resolutions_of(c); ++r)
                    if (auto p = at_position(c, r, x, y); p && !layers(r, c, *p)) return false;
            return true;
        });
    } else if (g.order == 4) {  // CPRL
        for (size_t c = g.c0; c < c_end; ++c)
            if (!sweep(c, c + 1, [&](int64_t x, int64_t y) {
                    for (size_t r = g.r0; r < resolutions_of(c); ++r)
                        if (auto p = at_position(c, r, x, y); p && !layers(r, c, *p)) return false;
                    return true;
                }))
                return;
    }
}

// The sample passes of one tile, or nothing where the walk gives up.
std::optional<uint64_t> tile_sample_passes(const TileGrid& grid, const TileStyle& style, std::span<const uint8_t> data,
                                           PackedHeaders* packed, const J2kBitPlanes& planes, uint64_t& steps,
                                           uint64_t limit, uint64_t& budget) {
    TileGrid t = grid;
    for (size_t c = 0; c < style.components.size(); ++c) {
        const BlockStyle& s = style.components[c];
        if (s.style & kHighThroughput) return std::nullopt;
        for (unsigned r = 0; r <= s.levels; ++r) {
            auto res = resolution(t, s, r, planes.bands[c], budget);
            if (!res) return std::nullopt;
            t.components[c].push_back(std::move(*res));
        }
    }
    size_t at = 0;
    bool gave_up = false, ended = false;
    for (const Progression& progression : style.progressions) {
        for_each_packet(t, progression, steps, limit, [&](uint16_t l, size_t r, size_t c, uint64_t p) {
            if (++steps > limit) return gave_up = true, false;
            auto& bands = t.components[c][r].precincts[static_cast<size_t>(p)];
            if (!read_packet(data, at, packed, bands, l, style, style.components[c].style, steps)) return ended = true, false;
            return true;
        });
        if (gave_up || steps > limit) return std::nullopt;
        if (ended) break;  // what follows holds no packet the library reads
    }
    uint64_t total = 0;
    for (size_t c = 0; c < t.components.size(); ++c) {
        const int roi = c < planes.roi_shift.size() ? planes.roi_shift[c] : 0;
        for (const Resolution& res : t.components[c])
            for (const auto& precinct : res.precincts)
                for (const PrecinctBand& pb : precinct)
                    for (const Block& block : pb.blocks) {
                        const int walked = std::min(block.bit_planes + roi, kJ2kMostBitPlanes);
                        if (!block.included || walked < 1) continue;
                        total += block.area * std::min<uint64_t>(block.passes, uint64_t(3 * walked - 2));
                    }
    }
    return total;
}

}  // namespace

std::optional<uint64_t> count_coded_sample_passes(std::span<const uint8_t> s, const J2kHeader& h,
                                                  const J2kBitPlanes& planes) {
    if (h.tile_width == 0 || h.tile_height == 0 || h.tile_x0 > h.x0 || h.tile_y0 > h.y0 ||
        planes.bands.size() != h.components)
        return std::nullopt;
    const uint64_t columns = (uint64_t{h.x1} - h.tile_x0 + h.tile_width - 1) / h.tile_width;
    const uint64_t rows = (uint64_t{h.y1} - h.tile_y0 + h.tile_height - 1) / h.tile_height;
    const auto tiles = read_tiles(s, h.components, columns * rows);
    if (!tiles) return std::nullopt;
    // PPM headers run on from one tile into the next, in the order the library decodes the
    // tiles: followed when that is the order of the tiles' indices.
    std::optional<std::vector<uint8_t>> ppm;
    if (!tiles->ppm.empty()) {
        if (!tiles->tiles_in_order) return std::nullopt;
        ppm = ppm_headers(tiles->ppm);
        if (!ppm) return std::nullopt;
    }
    PackedHeaders main_packed{ppm ? std::span<const uint8_t>(*ppm) : std::span<const uint8_t>{}};
    // Steps of the walk (positions, packets, code-blocks, tag-tree bits): a few for each
    // byte of the stream, where an honest one takes a hundredth; the precincts and
    // code-blocks it sets up, no more than the library may (estimate_j2k_work).
    const uint64_t limit = 4 * uint64_t{s.size()} + (uint64_t{1} << 20);
    uint64_t budget = 2 * (kJ2kFreeCodeBlocks + uint64_t{s.size()} * kJ2kCodeBlocksPerByte);
    uint64_t steps = 0, total = 0;
    for (const auto& [index, data] : tiles->data) {
        const auto own = tiles->styles.find(index);
        const auto style = resolve(tiles->main, own == tiles->styles.end() ? nullptr : &own->second, h.components);
        if (!style) return std::nullopt;
        std::vector<uint8_t> ppt;
        PackedHeaders tile_packed;
        PackedHeaders* packed = ppm ? &main_packed : nullptr;
        if (const auto it = tiles->ppt.find(index); it != tiles->ppt.end()) {
            ppt = ppt_headers(it->second);
            tile_packed.bytes = ppt;
            packed = &tile_packed;
        }
        TileGrid grid;
        const int64_t p = index % columns, q = index / columns;
        grid.x0 = std::max<int64_t>(h.tile_x0 + p * h.tile_width, h.x0);
        grid.y0 = std::max<int64_t>(h.tile_y0 + q * h.tile_height, h.y0);
        grid.x1 = std::min<int64_t>(h.tile_x0 + (p + 1) * h.tile_width, h.x1);
        grid.y1 = std::min<int64_t>(h.tile_y0 + (q + 1) * h.tile_height, h.y1);
        grid.components.resize(h.components);
        const auto passes = tile_sample_passes(grid, *style, data, packed, planes, steps, limit, budget);
        if (!passes) return std::nullopt;
        total += *passes;
    }
    return total;
}

}  // namespace codecs
