// What a JPEG 2000 codestream asks of the decoder, estimated from its headers before the
// library allocates for it, and the limits by the codestream's length it is held to.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "decoding/codecs/j2k_codestream.hpp"

namespace codecs {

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

// Why a frame is not decoded.
struct J2kFailure {
    std::string text;
    bool too_large = false;  // the stream may be sound, but decoding it needs more than one frame may take
};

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

}  // namespace codecs
