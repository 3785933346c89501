// JPEG-LS frames on the DICOM side: the layout from the photometric interpretation, the
// checks of the pixel attributes, and the failures as decode errors.
#include "decoding/decode_jpegls.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include "decoding/codecs/jpeg.hpp"
#include "decoding/decode_texts.hpp"

namespace decode {

// Upper-cases the trimmed name before comparing, so " ybr_full " and "YBR_FULL" both give YbrFull.
// Any other name, YBR_FULL_422 among them, gives None.
JpegLsLayout jpeg_ls_photometric(std::string_view photometric) {
    const std::string name = text::ascii_upper(text::trim_white(photometric));
    if (name == "MONOCHROME1") return JpegLsLayout::Monochrome1;
    if (name == "MONOCHROME2") return JpegLsLayout::Monochrome2;
    if (name == "PALETTE COLOR") return JpegLsLayout::PaletteColor;
    if (name == "RGB") return JpegLsLayout::Rgb;
    if (name == "YBR_FULL") return JpegLsLayout::YbrFull;
    return JpegLsLayout::None;
}

namespace {

// A DecodeOutput that carries only the failure text, with its other two members value-initialised.
jpegls::DecodeOutput failure(std::string text) { return jpegls::DecodeOutput{{}, std::move(text), {}}; }

}  // namespace

jpegls::DecodeOutput decode_jpeg_ls_frame(std::span<const uint8_t> frame, uint32_t columns, uint32_t rows,
                                          uint16_t bits_allocated, uint16_t bits_stored,
                                          uint16_t samples_per_pixel, JpegLsLayout layout, bool is_signed,
                                          bool lossless) {
    // The checks run in a fixed order and return at the first that fails, so each set of
    // attributes gets exactly one reason.
    if (columns == 0 || rows == 0) return failure(text_of(Text::JpegLsZeroDimensions));
    if (columns > 65535 || rows > 65535) return failure(text_of(Text::JpegLsDimensionsLimit));
    if (bits_allocated != 8 && bits_allocated != 16) return failure(text_of(Text::JpegLsBitsAllocated));
    if (bits_stored > 255) return failure(text_of(Text::JpegLsBitsStoredOverflow));
    if (bits_stored < 2 || bits_stored > 16 || bits_stored > bits_allocated)
        return failure(text_of(Text::JpegLsInvalidBitsStored));
    if (samples_per_pixel > 255) return failure(text_of(Text::JpegLsSamplesOverflow));
    if (samples_per_pixel < 1 || samples_per_pixel > 3) return failure(text_of(Text::JpegLsPixelLayout));
    const bool colour = layout == JpegLsLayout::Rgb || layout == JpegLsLayout::YbrFull;
    const bool grey = layout == JpegLsLayout::Monochrome1 || layout == JpegLsLayout::Monochrome2 ||
                      layout == JpegLsLayout::PaletteColor;
    // Two samples are always refused, and so is a count that does not match the layout, for
    // example 3 samples with MONOCHROME2.
    if ((samples_per_pixel == 1 && colour) || (samples_per_pixel == 3 && grey) || samples_per_pixel == 2)
        return failure(text_of(Text::JpegLsPhotometricUnsupported));
    // Signed samples are refused only for palette indices and YBR_FULL. Signed monochrome and RGB
    // frames go on.
    if (is_signed && ((samples_per_pixel == 1 && layout == JpegLsLayout::PaletteColor) ||
                      (samples_per_pixel == 3 && layout == JpegLsLayout::YbrFull)))
        return failure(text_of(Text::JpegLsSignedColour));

    jpegls::JpegLsParams params;
    params.width = columns;
    params.height = rows;
    // Computed in 64 bits: 65535 × 65535 pixels × 2 bytes × 3 samples is 25769017350, which is
    // past 32 bits.
    params.expected_size = uint64_t{columns} * rows * (bits_allocated / 8u * samples_per_pixel);
    params.bits_allocated = bits_allocated;
    params.bits_stored = static_cast<uint8_t>(bits_stored);
    params.samples_per_pixel = static_cast<uint8_t>(samples_per_pixel);
    params.is_signed = is_signed;
    // The YBR_FULL flag lets the decoder return RGB. The item padding is taken off first.
    return jpegls::decode(params, codecs::without_item_padding(frame), lossless, layout == JpegLsLayout::YbrFull);
}

DecodeError jpeg_ls_error(std::string_view text) {
    return DecodeError::invalid(fmt::format(text_of(Text::JpegLsPrefixed), text));
}

DecodeError jpeg_ls_crash_error(std::exception_ptr failure) {
    return decoder_crash_error(text_of(Text::JpegLsDecoder), failure);
}

}  // namespace decode
