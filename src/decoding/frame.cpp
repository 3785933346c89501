// Decode errors: their texts, a decoder's crash as one, and the check of bit depths.
#include "decoding/frame.hpp"

#include <fmt/format.h>

#include <new>

#include "decoding/decode_texts.hpp"

namespace decode {

// Each of the four kinds fills its own form text with the error's text, so the message leads with
// the kind and ends with the detail.
std::string format_decode_error(const DecodeError& error) {
    switch (error.kind) {
        case DecodeError::Kind::NotSupported: return fmt::format(text_of(Text::NotSupportedForm), error.text);
        case DecodeError::Kind::InvalidImageData: return fmt::format(text_of(Text::InvalidImageDataForm), error.text);
        case DecodeError::Kind::Read: return fmt::format(text_of(Text::ReadErrorForm), error.text);
        case DecodeError::Kind::OutOfMemory: return fmt::format(text_of(Text::NotEnoughMemoryForm), error.text);
    }
    // Reached only by a kind value outside the four enumerators, which then gets its bare text
    // with no form around it.
    return error.text;
}

DecodeError decoder_crash_error(std::string_view decoder, std::exception_ptr failure) {
    try {
        // A null failure skips the rethrow and ends as the generic crash error below.
        if (failure) std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        // Allocation failure is not blamed on the file: it becomes OutOfMemory, which the frame
        // cache can later drop so the frame is decoded again.
        return DecodeError::out_of_memory(fmt::format(text_of(Text::DecoderOutOfMemory), decoder));
    } catch (...) {
    }
    // Any other exception, and a null failure, end here as InvalidImageData.
    return DecodeError::invalid(fmt::format(text_of(Text::DecoderCrash), decoder));
}

std::optional<std::string> validate_bit_depths(uint16_t bits_allocated, uint16_t bits_stored, uint16_t high_bit) {
    // Checks run in order and the first that fails gives the text; 12 bits allocated fails here
    // even when the other two values are fine.
    if (bits_allocated != 1 && bits_allocated != 8 && bits_allocated != 16 && bits_allocated != 32)
        return fmt::format(text_of(Text::UnsupportedBitsAllocated), bits_allocated);
    if (bits_stored < 1 || bits_stored > bits_allocated)
        return fmt::format(text_of(Text::InvalidBitsStored), bits_stored, bits_allocated);
    // The high bit must lie from stored − 1 to allocated − 1: with 16 allocated and 12 stored, 11
    // … 15 pass and 10 or 16 fail.
    if (static_cast<int>(high_bit) < static_cast<int>(bits_stored) - 1 || high_bit >= bits_allocated)
        return fmt::format(text_of(Text::InvalidHighBit), high_bit, bits_stored, bits_allocated);
    return std::nullopt;
}

}  // namespace decode
