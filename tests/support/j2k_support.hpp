// JPEG 2000 codestreams for the tests: encoded by the library in memory, and the header
// fields the tests patch.
#pragma once

#include <cstdint>
#include <vector>

namespace j2k {

// A progression order change: resolutions [r0, r1), components [c0, c1), layers up to
// layer_end, in an order (LRCP, RLCP, RPCL, PCRL, CPRL).
struct Poc {
    uint32_t r0 = 0, c0 = 0, layer_end = 1, r1 = 0, c1 = 0;
    int order = 0;
};

struct EncodeOptions {
    uint32_t width = 16, height = 16;
    uint16_t components = 1;  // 1 (grey) or 3 (RGB)
    int resolutions = 3;
    int block = 64;    // code-block width and height
    uint32_t tile = 0;  // tile width and height; 0: one tile
    int progression = 0;  // LRCP, RLCP, RPCL, PCRL, CPRL
    int precinct = 0;     // precinct width and height at every resolution; 0: the default
    int layers = 1;       // quality layers, the last lossless
    bool markers = false;  // SOP before every packet, EPH after every packet header
    bool flat_tiles = true;  // on tiled images one flat value per tile, else the gradient
    int precision = 8;     // bits of each sample
    float ratio = 0;       // one layer at this compression ratio, the irreversible transform; 0: lossless
    std::vector<Poc> pocs = {};  // of the first tile
};

// A codestream of a gradient, or on tiled images one flat value per tile (flat_tiles):
// lossless, or lossy at a ratio.
std::vector<uint8_t> encode(const EncodeOptions& options);

// The codestream with its packet headers moved out of the tile-parts: into PPM segments of
// the main header, or PPT segments of each tile-part's header. The packets must be
// marked by SOP and EPH (EncodeOptions::markers), which tell where their headers are.
enum class Packing { Ppm, Ppt };
std::vector<uint8_t> pack_packet_headers(const std::vector<uint8_t>& codestream, Packing packing);

// The SIZ segment's image (Xsiz, Ysiz, from the origin) and tile size (XTsiz, YTsiz) replaced.
void set_size(std::vector<uint8_t>& codestream, uint32_t width, uint32_t height, uint32_t tile_width,
              uint32_t tile_height);

// The main COD segment's number of layers replaced.
void set_layers(std::vector<uint8_t>& codestream, uint16_t layers);

}  // namespace j2k
