// The coding passes a JPEG 2000 codestream's packet headers give its code-blocks, read the
// way the library reads them, for the work its block decoder will do.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "decoding/codecs/j2k_codestream.hpp"

namespace codecs {

// Every code-block's samples times the coding passes the packet headers give it, as many as
// the block decoder walks (3 × its bit-planes − 2 at most, the band's bit-planes less the
// zero bit-planes its header names, a region's shift added, 30 at most), added up over all
// tiles. `codestream` begins at SOC; `bit_planes` are read_bit_planes' of it. The packets
// are read in the order the progression order changes (POC) give, where there are any,
// and their headers where they are, packed in the main header (PPM) or the tile-part
// headers (PPT). Nothing when the stream cannot be followed as the library follows it (a
// marker out of place, a tile-part that does not end where its length says, PPM headers
// over tiles out of order, HT code-blocks), or following it would take more steps than its
// bytes may ask for: then the bound of estimate_j2k_work stands.
std::optional<uint64_t> count_coded_sample_passes(std::span<const uint8_t> codestream, const J2kHeader& header,
                                                  const J2kBitPlanes& bit_planes);

}  // namespace codecs
