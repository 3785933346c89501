// JPEG streams encoded by libjpeg-turbo, and by the IJG encoders DCMTK ships for the
// streams libjpeg-turbo does not write (12-bit, Lossless), for the tests and benchmarks of
// the decoders.
#pragma once

#include <cstdint>
#include <vector>

namespace fixture {

struct JpegOptions {
    int components = 1;
    bool jfif = true;
    bool store_rgb = false;          // no colour transform (samples stored as given)
    std::vector<uint8_t> ids{};      // component identifiers; empty: the library's
    int quality = 100;
    int restart_rows = 0;            // a restart marker after each so many MCU rows; 0: none
    bool progressive = false;        // the library's own progression of scans
};

// A stream encoded from interleaved samples (width × height × components bytes).
std::vector<uint8_t> encode_jpeg(uint32_t width, uint32_t height, const std::vector<uint8_t>& samples,
                                 const JpegOptions& options);

// Grey streams of more than 8 bits, from width × height samples.
enum class IjgStream : uint8_t {
    Extended12,  // 12-bit DCT (JPEG Extended, process 4), quality 90
    Lossless,    // JPEG Lossless, process 14, first-order prediction, 16-bit
};
std::vector<uint8_t> encode_ijg_jpeg(uint16_t width, uint16_t height, const std::vector<uint16_t>& samples,
                                     IjgStream kind);

}  // namespace fixture
