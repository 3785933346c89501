// The DICOM side of JPEG-LS frames (transfer syntaxes 1.2.840.10008.1.2.4.80 and .81):
// the photometric as a JPEG-LS layout, the checks of the pixel attributes against what
// the decoder supports, and the failures as DecodeErrors.
#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>

#include "decoding/frame.hpp"
#include "decoding/jpegls/frame.hpp"

namespace decode {

// The Photometric Interpretation as the JPEG-LS decoder knows it.
enum class JpegLsLayout : uint8_t {
    Monochrome1 = 0,
    Monochrome2 = 1,
    PaletteColor = 2,
    Rgb = 3,
    YbrFull = 4,
    None = 255,  // any other photometric: the caller refuses the frame as NotSupported
};

// The layout for a photometric (blanks trimmed, ASCII letters upper-cased).
JpegLsLayout jpeg_ls_photometric(std::string_view photometric);

// Decodes one frame's JPEG-LS codestream (all its fragments joined) into its samples as
// DICOM stores them: interleaved, Bits Allocated / 8 bytes each, least significant first,
// exactly columns × rows × samples_per_pixel × bits_allocated / 8 bytes. YBR_FULL frames
// come back as RGB. lossless: the transfer syntax is JPEG-LS Lossless (NEAR must be 0).
// The item's padding zero is no scan data, as on the JPEG route
// (codecs::without_item_padding): a scan that would complete only by reading it is cut.
// A failure comes back as its text (wrap it with jpeg_ls_error); an internal failure is
// thrown and belongs to jpeg_ls_crash_error.
jpegls::DecodeOutput decode_jpeg_ls_frame(std::span<const uint8_t> frame, uint32_t columns, uint32_t rows,
                                          uint16_t bits_allocated, uint16_t bits_stored,
                                          uint16_t samples_per_pixel, JpegLsLayout layout, bool is_signed,
                                          bool lossless);

// InvalidImageData "JPEG-LS: {text}".
DecodeError jpeg_ls_error(std::string_view text);
// InvalidImageData "JPEG-LS decoder failure (corrupt data)", or out of memory, "JPEG-LS
// decoder", when the failure is std::bad_alloc.
DecodeError jpeg_ls_crash_error(std::exception_ptr failure = nullptr);

}  // namespace decode
