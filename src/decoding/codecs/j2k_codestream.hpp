// A JPEG 2000 codestream's headers read straight from the bytes, before the library sees
// them: where the codestream begins (raw, or wrapped in JP2 boxes), the image and size
// segment, whether HT code-blocks may be met, and what the main and tile-part headers set
// for the code-blocks (COD, COC) and their bit-planes (QCD, QCC, RGN).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace codecs {

// What the codestream's SIZ segment says, read before OpenJPEG sees the stream so that a
// size other than the object's is refused before anything is allocated for it.
struct J2kHeader {
    size_t codestream_offset = 0;  // where SOC begins (after any JP2 boxes)
    uint32_t width = 0;            // Xsiz − XOsiz
    uint32_t height = 0;           // Ysiz − YOsiz
    uint16_t components = 0;       // Csiz
    uint8_t precision = 0;         // the largest component precision, 1 … 38
    std::vector<uint8_t> component_precision;  // each component's
    bool is_signed = false;        // of the first component
    bool subsampled = false;       // some component has XRsiz or YRsiz other than 1
    // HT code-blocks may be decoded: a CAP segment, HT code-blocks in the main or a tile-part
    // header, or headers that cannot be followed the way libopenjp2 follows them
    bool high_throughput = false;
    // The image and tile grid, in reference-grid coordinates.
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;        // XOsiz, YOsiz, Xsiz, Ysiz
    uint32_t tile_x0 = 0, tile_y0 = 0;               // XTOsiz, YTOsiz
    uint32_t tile_width = 0, tile_height = 0;        // XTsiz, YTsiz
    size_t codestream_bytes = 0;                     // from SOC to the end of the frame
};

std::variant<J2kHeader, std::string> read_j2k_header(std::span<const uint8_t> frame);

// How the code-blocks of one component are laid out (COD, COC).
struct J2kCodingStyle {
    uint8_t levels = 5;                               // decomposition levels, 0 … 32
    uint8_t block_width = 6, block_height = 6;        // code-block size exponents, 2 … 10
    std::array<uint8_t, 33> precinct_width{}, precinct_height{};  // exponents by resolution
    bool high_throughput = false;                     // HT code-blocks (code-block style bit 6)
    J2kCodingStyle() {
        precinct_width.fill(15);
        precinct_height.fill(15);
    }
    bool operator==(const J2kCodingStyle&) const = default;
};

// The style with its values held to what the library accepts: at most 32 levels, code-block
// exponents of 2 … 10, precinct exponents of at most 15.
J2kCodingStyle held_to_library(J2kCodingStyle style);

// What the main header sets: the largest layer count of its COD segments and, for each
// component, the coding styles it may be given (the COD's and its COC's). More than one
// where the header holds several, or where it cannot be followed the way the library
// follows it: then every COD and COC up to the first tile-part counts.
struct J2kCoding {
    uint16_t layers = 1;
    std::vector<std::vector<J2kCodingStyle>> components;
};
J2kCoding read_main_coding(std::span<const uint8_t> codestream, uint16_t components);

// What tile-part headers may set for their tile: the largest layer count of its COD
// segments and every coding style of its COD and COC segments.
struct J2kTileCoding {
    uint16_t layers = 0;
    std::vector<J2kCodingStyle> styles;
};

// Every tile-part header's coding segments, by tile index. Found from every SOT marker in
// the stream (marker codes from FF90 up never occur in coded data), so that no tile-part the
// library may read is missed.
std::map<uint32_t, J2kTileCoding> read_tile_codings(std::span<const uint8_t> codestream, uint16_t components);

// The bands of a tile-component: LL, then HL, LH and HH of each resolution from the lowest,
// for up to 32 decomposition levels.
inline constexpr size_t kJ2kBands = 97;
inline constexpr int8_t kJ2kUnknownBitPlanes = -128;  // no quantisation segment names the band

// What the quantisation segments (QCD, QCC) of the main and every tile-part header may give
// each component: by band, the largest number of magnitude bit-planes (guard bits +
// exponent − 1); and the largest region-of-interest shift (RGN), which adds to them.
struct J2kBitPlanes {
    std::vector<std::array<int8_t, kJ2kBands>> bands;  // by component
    std::vector<uint8_t> roi_shift;                    // by component
};
J2kBitPlanes read_bit_planes(std::span<const uint8_t> codestream, uint16_t components);

}  // namespace codecs
