// The size of one frame of native Pixel Data.
#include "dicom/native_frame.hpp"

#include <algorithm>
#include <limits>

#include "common/text.hpp"

namespace dicom {

uint64_t native_frame_bits(uint64_t pixels, uint16_t samples_per_pixel, uint16_t bits_allocated,
                           std::string_view photometric) {
    using u128 = unsigned __int128;
    // Widened to 128 bits so that pixels times samples times sample bits cannot wrap before the
    // clamp below.
    u128 bits;
    // Only the 1-bit case ignores the byte rounding. Otherwise Bits Allocated 12 gives (12+7)/8 =
    // 2 bytes, so 16 bits a sample, and YBR_FULL_422 always counts 2 samples whatever Samples per
    // Pixel says.
    if (bits_allocated == 1)
        bits = u128{pixels} * samples_per_pixel;
    else if (text::ascii_iequals(photometric, "YBR_FULL_422"))
        bits = u128{pixels} * 2 * ((bits_allocated + 7u) / 8u) * 8;
    else
        bits = u128{pixels} * samples_per_pixel * ((bits_allocated + 7u) / 8u) * 8;
    // Anything past uint64_t is clamped to its maximum.
    return uint64_t(std::min<u128>(bits, std::numeric_limits<uint64_t>::max()));
}

}  // namespace dicom
