#include "support/crafted_streams.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace crafted {

namespace {

void put(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }
void put16(std::vector<uint8_t>& out, uint32_t v) { put(out, {uint8_t(v >> 8), uint8_t(v)}); }
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put(out, {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

// A marker segment: the code, the length (counting itself) and the payload.
void segment(std::vector<uint8_t>& out, uint8_t code, const std::vector<uint8_t>& payload) {
    put(out, {0xFF, code});
    put16(out, uint32_t(payload.size() + 2));
    out.insert(out.end(), payload.begin(), payload.end());
}

}  // namespace

std::vector<uint8_t> jpeg_without_data(const JpegShape& shape) {
    const bool arithmetic = shape.frame >= 0xC9, progressive = shape.frame == 0xC2 || shape.frame == 0xCA;
    std::vector<uint8_t> out{0xFF, 0xD8};
    std::vector<uint8_t> table{0};
    table.insert(table.end(), 64, 1);
    segment(out, 0xDB, table);
    std::vector<uint8_t> frame{shape.precision,          uint8_t(shape.height >> 8), uint8_t(shape.height),
                               uint8_t(shape.width >> 8), uint8_t(shape.width),      shape.components};
    for (uint8_t c = 1; c <= shape.components; ++c) put(frame, {c, 0x11, 0});
    segment(out, shape.frame, frame);
    if (!arithmetic) {
        // Table 0 of each class: one code of one bit, for DC difference category 0 and for the
        // AC end of band.
        for (const uint8_t table_class : {0x00, 0x10}) {
            std::vector<uint8_t> huffman{table_class, 1};
            huffman.insert(huffman.end(), 15, 0);
            huffman.push_back(0);
            segment(out, 0xC4, huffman);
        }
    }
    if (shape.restart_interval != 0) segment(out, 0xDD, {uint8_t(shape.restart_interval >> 8), uint8_t(shape.restart_interval)});
    // Every component in the first scan: its DC coefficients, or all 64 of a sequential frame.
    std::vector<uint8_t> first{shape.components};
    for (uint8_t c = 1; c <= shape.components; ++c) put(first, {c, 0x00});
    put(first, {0, uint8_t(progressive ? 0 : 63), 0});
    for (uint32_t i = 0; i < shape.scans; ++i) {
        if (i == 0 || !shape.refinement)
            segment(out, 0xDA, first);
        else  // AC coefficients 1 … 63 of one component at a time, refined from bit 1 to bit 0
            segment(out, 0xDA, {1, uint8_t(1 + (i - 1) % shape.components), 0x00, 1, 63, 0x10});
        out.insert(out.end(), shape.data_bytes, 0);
    }
    put(out, {0xFF, 0xD9});
    return out;
}

std::vector<uint8_t> jpeg_of_empty_scans(uint16_t width, uint16_t height, uint8_t components, uint32_t scans,
                                         uint8_t precision) {
    return jpeg_without_data({width, height, components, precision, 0xC2, scans});
}

namespace {

// Packet-header bits, most significant first; a byte after 0xFF holds only 7 of them.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint8_t current = 0;
    int used = 0, room = 8;

    void bit(bool b) {
        current = uint8_t(current << 1 | (b ? 1 : 0));
        if (++used < room) return;
        bytes.push_back(current);
        room = current == 0xFF ? 7 : 8;
        current = 0, used = 0;
    }
    void bits(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bit((value >> i) & 1);
    }
    std::vector<uint8_t> finish() {
        while (used != 0) bit(false);
        if (!bytes.empty() && bytes.back() == 0xFF) bytes.push_back(0);
        return bytes;
    }
};

// A tag tree over w × h leaves that all hold 0: each node's one bit goes out the first
// time a leaf below it is coded.
class ZeroTagTree {
public:
    ZeroTagTree(uint32_t w, uint32_t h) {
        do {
            levels_.push_back({w, h, std::vector<bool>(size_t{w} * h, false)});
            w = (w + 1) / 2, h = (h + 1) / 2;
        } while (levels_.back().w * levels_.back().h > 1);
    }
    void code(BitWriter& out, uint32_t x, uint32_t y) {
        for (size_t l = levels_.size(); l-- > 0;) {
            Level& level = levels_[l];
            const size_t at = size_t{y >> l} * level.w + (x >> l);
            if (!level.sent[at]) out.bit(true), level.sent[at] = true;
        }
    }

private:
    struct Level {
        uint32_t w, h;
        std::vector<bool> sent;
    };
    std::vector<Level> levels_;
};

// Number of coding passes (1 … 164) as a packet header codes it.
void code_passes(BitWriter& out, uint32_t n) {
    if (n == 1) return out.bit(false);
    if (n == 2) return out.bits(0b10, 2);
    if (n <= 5) return out.bits(0b11, 2), out.bits(n - 3, 2);
    if (n <= 36) return out.bits(0b1111, 4), out.bits(n - 6, 5);
    out.bits(0x1FF, 9), out.bits(n - 37, 7);
}

uint32_t floor_log2(uint32_t v) {
    uint32_t l = 0;
    while (v >>= 1) ++l;
    return l;
}

// The samples of a band along one axis of [0, side) at decomposition level n (n = 0:
// the image itself), low-pass or high-pass.
uint32_t band_span(uint32_t side, unsigned n, bool high) {
    if (n == 0) return side;
    const uint64_t half = uint64_t{1} << (n - 1), step = uint64_t{1} << n;
    if (!high) return uint32_t((side + step - 1) / step);
    return side > half ? uint32_t((side - half + step - 1) / step) : 0;
}

// One packet of resolution r of a component: every code-block of its bands included with
// `passes` passes over `segment` bytes each. Its header goes to `headers`, its body to `out`.
void coded_packet(std::vector<uint8_t>& headers, std::vector<uint8_t>& out, const J2kShape& shape, unsigned r) {
    const unsigned n = r == 0 ? shape.levels : shape.levels + 1 - r;
    std::vector<std::pair<uint32_t, uint32_t>> bands;  // width, height
    if (r == 0) {
        bands.push_back({band_span(shape.side, n, false), band_span(shape.side, n, false)});
    } else {
        const uint32_t low = band_span(shape.side, n, false), high = band_span(shape.side, n, true);
        bands = {{high, low}, {low, high}, {high, high}};
    }
    BitWriter header;
    std::vector<uint8_t> body;
    header.bit(true);  // not empty
    const uint32_t length_bits = 3 + floor_log2(shape.passes);
    const uint32_t needed = std::max<uint32_t>(1, floor_log2(std::max<uint32_t>(shape.segment, 1)) + 1);
    for (const auto& [w, h] : bands) {
        const uint32_t bw = (w + shape.block - 1) / shape.block, bh = (h + shape.block - 1) / shape.block;
        if (bw == 0 || bh == 0) continue;
        ZeroTagTree inclusion(bw, bh), zero_planes(bw, bh);
        for (uint32_t y = 0; y < bh; ++y) {
            for (uint32_t x = 0; x < bw; ++x) {
                inclusion.code(header, x, y);
                zero_planes.code(header, x, y);
                code_passes(header, shape.passes);
                const uint32_t raise = needed > length_bits ? needed - length_bits : 0;
                for (uint32_t i = 0; i < raise; ++i) header.bit(true);
                header.bit(false);
                header.bits(shape.segment, int(length_bits + raise));
                for (uint32_t i = 0; i < shape.segment; ++i)
                    body.push_back(i + 2 == shape.segment ? shape.last_bytes[0]
                                   : i + 1 == shape.segment ? shape.last_bytes[1]
                                                            : shape.fill);
            }
        }
    }
    // Every code-block's Lblock starts again at 3 in the next packet: a new precinct.
    const auto bytes = header.finish();
    headers.insert(headers.end(), bytes.begin(), bytes.end());
    out.insert(out.end(), body.begin(), body.end());
}

// Segments of `code` whose payload begins with an index (Zppm, Zppt), holding `bytes`.
void index_segments(std::vector<uint8_t>& out, uint8_t code, const std::vector<uint8_t>& bytes) {
    constexpr size_t kPiece = 65'000;
    for (size_t at = 0, index = 0; at < bytes.size(); at += kPiece, ++index) {
        std::vector<uint8_t> payload{uint8_t(index)};
        payload.insert(payload.end(), bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(std::min(bytes.size(), at + kPiece)));
        segment(out, code, payload);
    }
}

}  // namespace

std::vector<uint8_t> j2k_stream(const J2kShape& shape) {
    std::vector<uint8_t> out{0xFF, 0x4F};
    std::vector<uint8_t> size;
    put16(size, shape.high_throughput ? 0x4000 : 0);  // Rsiz
    for (uint32_t v : {shape.side, shape.side, 0u, 0u, shape.side, shape.side, 0u, 0u}) put32(size, v);
    put16(size, shape.components);
    for (uint16_t c = 0; c < shape.components; ++c) put(size, {uint8_t(shape.precision - 1), 1, 1});  // not sub-sampled
    segment(out, 0x51, size);
    if (shape.high_throughput) {
        std::vector<uint8_t> capabilities;
        put32(capabilities, 0x00020000);  // Part 15
        put16(capabilities, 0);
        segment(out, 0x50, capabilities);
    }
    uint8_t block = 0;  // the exponent less 2
    while ((4u << block) < shape.block) ++block;
    // LRCP, one layer, no component transform; the 5-3 transform.
    segment(out, 0x52, {0, 0, 0, 1, 0, shape.levels, block, block, uint8_t(shape.high_throughput ? 0x40 : 0), 1});
    // No quantisation: the guard bits, and one exponent for every band.
    std::vector<uint8_t> quantisation{uint8_t(shape.guard_bits << 5)};
    quantisation.insert(quantisation.end(), 1 + 3 * size_t{shape.levels}, uint8_t(shape.exponent << 3));
    segment(out, 0x5C, quantisation);
    if (shape.poc) {  // RSpoc, CSpoc, LYEpoc, REpoc, CEpoc, Ppoc: LRCP, the lower resolutions first
        const uint8_t half = uint8_t(shape.levels / 2 + 1), components = uint8_t(shape.components);
        segment(out, 0x5F, {0, 0, 0, 1, half, components, 0, half, 0, 0, 1, uint8_t(shape.levels + 1), components, 0});
    }
    // One tile-part: one packet per resolution and component, then the end. Empty packets
    // are a zero bit each.
    std::vector<uint8_t> body{0xFF, 0x93}, headers;
    const bool packed = shape.headers != J2kShape::Headers::InPackets;
    for (unsigned r = 0; r <= shape.levels; ++r)
        for (uint16_t c = 0; c < shape.components; ++c) {
            std::vector<uint8_t>& header = packed ? headers : body;
            if (shape.passes == 0 || r >= shape.coded_resolutions)
                header.push_back(0);
            else
                coded_packet(header, body, shape, r);
        }
    std::vector<uint8_t> tile_part_header;
    if (shape.headers == J2kShape::Headers::Ppm) {
        std::vector<uint8_t> lengthed;  // Nppm, then the tile-part's headers
        put32(lengthed, uint32_t(headers.size()));
        lengthed.insert(lengthed.end(), headers.begin(), headers.end());
        index_segments(out, 0x60, lengthed);
    } else if (shape.headers == J2kShape::Headers::Ppt) {
        index_segments(tile_part_header, 0x61, headers);
    }
    // Comment segments (6 bytes and more, up to 65,537) pad the stream to its length.
    const size_t tail = 12 + tile_part_header.size() + body.size() + 2;
    while (shape.bytes >= out.size() + tail + 6) {
        const size_t left = shape.bytes - out.size() - tail;
        size_t take = std::min<size_t>(left, 65'537);
        if (left - take != 0 && left - take < 6) take -= 6;
        std::vector<uint8_t> comment;
        put16(comment, 1);  // Latin text
        comment.insert(comment.end(), take - 6, 'x');
        segment(out, 0x64, comment);
    }
    put(out, {0xFF, 0x90});
    put16(out, 10);
    put16(out, 0);                           // tile 0
    put32(out, uint32_t(12 + tile_part_header.size() + body.size()));  // Psot
    put(out, {0, 1});                                                // tile-part 0 of 1
    out.insert(out.end(), tile_part_header.begin(), tile_part_header.end());
    out.insert(out.end(), body.begin(), body.end());
    put(out, {0xFF, 0xD9});
    return out;
}

}  // namespace crafted
