// JPEG 2000 codestreams for the tests: encoded by the library in memory, and the header
// fields the tests patch.
#pragma once

#include <cstdint>
#include <vector>

namespace j2k {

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
};

// A lossless codestream of 8-bit samples: a gradient, or on tiled images one flat value per
// tile (flat_tiles).
std::vector<uint8_t> encode(const EncodeOptions& options);

// The SIZ segment's image (Xsiz, Ysiz, from the origin) and tile size (XTsiz, YTsiz) replaced.
void set_size(std::vector<uint8_t>& codestream, uint32_t width, uint32_t height, uint32_t tile_width,
              uint32_t tile_height);

// The main COD segment's number of layers replaced.
void set_layers(std::vector<uint8_t>& codestream, uint16_t layers);

}  // namespace j2k
