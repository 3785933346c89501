// JPEG 2000 frames (Part 1 and High-Throughput), as raw codestreams or wrapped in JP2
// boxes: the image and size segment read straight from the bytes, and OpenJPEG decoding
// from memory into native sample layout.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <optional>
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

//-----------------------------------------------------------------------------------------
// What a codestream asks of the decoder
//
// The library keeps a few hundred bytes for every tile, precinct and code-block the
// headers declare, and walks every packet, whether or not the stream holds anything for
// them: a 2 KB stream can ask for gigabytes and minutes. Before the library allocates,
// the headers' counts are held against the stream's length (every tile takes at least 14
// bytes, every packet at least one; a code-block may take none, so a stream gets a fixed
// allowance of them and more as it grows, and so of tiles beyond their 14 bytes) and the
// decode's estimated memory against a cap for one frame. The samples the image declares
// cost the library time and memory whether or not the stream codes anything for them: a
// stream gets a fixed allowance (a 4096 × 4096 grey frame, even blank) and more as it
// grows, so that a stream under 64 KB asks for at most 20 Mi samples and 64 Ki code-blocks.
// The block decoder walks every sample of a code-block once for each coding pass the packet
// headers give it, whether the pass holds a byte or none: up to three for each magnitude
// bit-plane of its band, which the quantisation segments fix. The samples times the passes
// their bands may have are held against the stream's length in the same way; where that
// bound is more than the bytes bring, the passes the packet headers give count instead (a
// blank frame's code-blocks have none). A band of far more bit-planes than its component's
// precision and the band's gain can fill is refused. A codestream decoded on one thread
// (HT) gets a quarter of what its bytes bring.
//-----------------------------------------------------------------------------------------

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

struct J2kWork {
    uint64_t tiles = 0;
    uint64_t packets = 0;
    uint64_t code_blocks = 0;
    uint64_t memory_bytes = 0;  // the decoder's estimated peak, the delivered frame included
    uint64_t samples = 0;       // the image's area times its components
    uint64_t sample_passes = 0;  // code-block samples times the coding passes that may walk them
    // The band whose bit-planes lie furthest beyond what its component can fill, when one
    // lies beyond kJ2kSpareBitPlanes: its bit-planes and its component's precision.
    uint8_t excess_bit_planes = 0;
    uint8_t excess_precision = 0;
    bool one_thread = false;  // decoded on the calling thread alone (HT code-blocks may be met)
};

// The work of decoding the codestream into samples of bytes_per_sample, each count the
// largest any of the coding styles (and any quantisation) gives. Tiles beyond what the
// stream may hold are all that is counted.
J2kWork estimate_j2k_work(const J2kHeader& header, const J2kCoding& coding,
                          const std::map<uint32_t, J2kTileCoding>& tiles, const J2kBitPlanes& bit_planes,
                          unsigned bytes_per_sample);

// Why a frame is not decoded.
struct J2kFailure {
    std::string text;
    bool too_large = false;  // the stream may be sound, but decoding it needs more than one frame may take
};

inline constexpr uint64_t kJ2kMemoryCap = uint64_t{3} << 30;  // bytes one decode may take
inline constexpr uint64_t kJ2kFreeCodeBlocks = uint64_t{1} << 16;
inline constexpr uint64_t kJ2kCodeBlocksPerByte = 1;
inline constexpr uint64_t kJ2kFreeSamples = uint64_t{1} << 24;
inline constexpr uint64_t kJ2kSamplesPerByte = 64;
// Code-block samples times coding passes: the free samples 8 passes each, and 8 passes for
// each of the samples a byte brings. A lossless frame's code-blocks take about 20 passes a
// sample and a sample or two a byte; a lossy one's 5 to 10 passes and tens of samples a byte.
inline constexpr uint64_t kJ2kFreeSamplePasses = kJ2kFreeSamples * 8;
inline constexpr uint64_t kJ2kSamplePassesPerByte = kJ2kSamplesPerByte * 8;
// A band may have its component's precision and the band's gain in bit-planes, the guard
// bits and, for fine quantisation steps, a few more: beyond this many more it is refused.
inline constexpr int kJ2kSpareBitPlanes = 16;
// The block decoder walks at most 30 bit-planes (3 × 30 − 2 passes). An HT code-block is
// walked at most three times (cleanup, SigProp, MagRef) whatever its bit-planes: its work
// goes with its samples, which the samples a byte bound.
inline constexpr int kJ2kMostBitPlanes = 30;
// A codestream that may hold HT code-blocks decodes on the calling thread alone, where its
// samples and passes cost several times the time they take on the decoder threads: it gets
// this share of what a byte brings, and of the free sample passes.
inline constexpr uint64_t kJ2kOneThreadShare = 4;
// Tiles cost the library a tenth of a millisecond or more each while it reads the main
// header: beyond the first 1024, a stream pays 256 bytes for each (and never less than a
// tile-part's 14 bytes).
inline constexpr uint64_t kJ2kFreeTiles = 1024;
inline constexpr uint64_t kJ2kBytesPerTile = 256;

// The work of the codestream read_j2k_header described in `frame`, from its main and
// tile-part headers (estimate_j2k_work); where the bands' bit-planes bound more sample
// passes than the stream's bytes bring, the passes its packet headers give
// (count_coded_sample_passes) when they can be followed.
J2kWork estimate_j2k_codestream(std::span<const uint8_t> frame, const J2kHeader& header, unsigned bytes_per_sample);

// Nothing when the work fits the stream and the cap, else the refusal.
std::optional<J2kFailure> refuse_j2k_work(const J2kWork& work, size_t codestream_bytes);

// Decodes the codestream described by header: width × height × components samples,
// pixel-interleaved, bytes_per_sample (1, 2 or 4) each, little-endian, samples cut to that
// width (two's complement for negative values), or why not. The work is refused before the
// library allocates for it (refuse_j2k_work); what is admitted waits for its estimated
// memory in the process's decoding budget. The output is allocated only once the library
// has decoded the codestream. Running out of memory, in the library or here, throws
// std::bad_alloc.
// OpenJPEG's HT block decoder asserts on the data it reads: high-throughput codestreams
// (by header.high_throughput, or by the library's reading of the main header) decode on the
// calling thread with an assertion caught and returned as a failure, so a corrupt file never
// aborts the process.
std::variant<std::vector<uint8_t>, J2kFailure> decode_j2k(std::span<const uint8_t> frame, const J2kHeader& header,
                                                          unsigned bytes_per_sample);

}  // namespace codecs
