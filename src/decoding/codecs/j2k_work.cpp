// The work budgets a JPEG 2000 codestream is held to before the library sees it.
//
// Index of this file:
// [SECTION] Tiles, precincts and code-blocks: their counts over the tile grid
// [SECTION] Sample passes: the bands' samples times the passes that may walk them
// [SECTION] Work and refusal: the estimate of a codestream and the limits it is held to
#include "decoding/codecs/j2k_work.hpp"

#include <algorithm>
#include <bitset>

#include <fmt/format.h>

#include "decoding/codecs/codec_texts.hpp"
#include "decoding/codecs/j2k_packets.hpp"

namespace codecs {

namespace {

using u128 = unsigned __int128;

uint64_t saturate(u128 v) { return v > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(v); }
uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

//-----------------------------------------------------------------------------------------
// [SECTION] Tiles, precincts and code-blocks
//-----------------------------------------------------------------------------------------

// What the library keeps per unit, measured on libopenjp2 2.5 with some room: a
// code-block's state and its share of the tag trees, a precinct's bands, a tile's coding
// parameters and each of its components'.
constexpr uint64_t kCodeBlockBytes = 512;
constexpr uint64_t kPrecinctBandBytes = 256;
constexpr uint64_t kTileBytes = 10 * 1024;
constexpr uint64_t kTileComponentBytes = 1280;
constexpr uint64_t kTilePartMinimum = 14;  // SOT segment and SOD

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

//-----------------------------------------------------------------------------------------
// [SECTION] Sample passes
//-----------------------------------------------------------------------------------------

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
    const auto kind = [](const J2kCodingStyle& style) {
        return 2 * size_t{held_to_library(style).levels} + style.high_throughput;
    };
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

//-----------------------------------------------------------------------------------------
// [SECTION] Work and refusal
//-----------------------------------------------------------------------------------------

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
            for (const auto& style : coding.components[c]) styles.push_back(held_to_library(style));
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

}  // namespace codecs
