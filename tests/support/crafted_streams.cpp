#include "support/crafted_streams.hpp"

#include <initializer_list>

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

std::vector<uint8_t> jpeg_of_empty_scans(uint16_t width, uint16_t height, uint8_t components, uint32_t scans,
                                         uint8_t precision) {
    std::vector<uint8_t> out{0xFF, 0xD8};
    std::vector<uint8_t> table{0};
    table.insert(table.end(), 64, 1);
    segment(out, 0xDB, table);
    std::vector<uint8_t> frame{precision, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width),
                               components};
    for (uint8_t c = 1; c <= components; ++c) put(frame, {c, 0x11, 0});
    segment(out, 0xC2, frame);
    // DC table 0: one code of one bit, for difference category 0.
    std::vector<uint8_t> huffman{0x00, 1};
    huffman.insert(huffman.end(), 15, 0);
    huffman.push_back(0);
    segment(out, 0xC4, huffman);
    std::vector<uint8_t> scan{components};
    for (uint8_t c = 1; c <= components; ++c) put(scan, {c, 0x00});
    put(scan, {0, 0, 0});  // spectral selection 0 … 0 (DC), no successive approximation
    for (uint32_t i = 0; i < scans; ++i) segment(out, 0xDA, scan);
    put(out, {0xFF, 0xD9});
    return out;
}

std::vector<uint8_t> j2k_of_empty_blocks(const J2kShape& shape) {
    std::vector<uint8_t> out{0xFF, 0x4F};
    std::vector<uint8_t> size;
    put16(size, shape.high_throughput ? 0x4000 : 0);  // Rsiz
    for (uint32_t v : {shape.side, shape.side, 0u, 0u, shape.side, shape.side, 0u, 0u}) put32(size, v);
    put16(size, shape.components);
    for (uint16_t c = 0; c < shape.components; ++c) put(size, {7, 1, 1});  // 8 bits unsigned, not sub-sampled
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
    std::vector<uint8_t> quantisation{0x40};  // no quantisation, two guard bits
    quantisation.insert(quantisation.end(), 1 + 3 * size_t{shape.levels}, 8 << 3);
    segment(out, 0x5C, quantisation);
    // One tile-part: one empty packet (a zero bit) per resolution and component, then the end.
    std::vector<uint8_t> body{0xFF, 0x93};
    body.insert(body.end(), size_t{shape.components} * (shape.levels + 1u), 0);
    const size_t tail = 12 + body.size() + 2;
    if (shape.bytes >= out.size() + tail + 6) {
        std::vector<uint8_t> comment;
        put16(comment, 1);  // Latin text
        comment.insert(comment.end(), shape.bytes - out.size() - tail - 6, 'x');
        segment(out, 0x64, comment);
    }
    put(out, {0xFF, 0x90});
    put16(out, 10);
    put16(out, 0);                           // tile 0
    put32(out, uint32_t(12 + body.size()));  // Psot
    put(out, {0, 1});                        // tile-part 0 of 1
    out.insert(out.end(), body.begin(), body.end());
    put(out, {0xFF, 0xD9});
    return out;
}

}  // namespace crafted
