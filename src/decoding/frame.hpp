// Decoded frames and decode errors: the records that leave pixel decoding and travel
// from the decode workers through the frame cache to the viewports.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/big_buffer.hpp"
#include "decoding/window.hpp"
#include "dicom/pixel_spacing.hpp"

namespace decode {

// Why a frame was not decoded.
struct DecodeError {
    enum class Kind : uint8_t {
        NotSupported,      // valid DICOM that this build does not decode
        InvalidImageData,  // wrong, inconsistent or cut-short attributes or pixel data
        Read,              // the file's metadata cannot be read
        OutOfMemory,       // the decode ran out of memory: no fault of the file
    };
    Kind kind = Kind::InvalidImageData;
    std::string text;

    static DecodeError not_supported(std::string t) { return {Kind::NotSupported, std::move(t)}; }
    static DecodeError invalid(std::string t) { return {Kind::InvalidImageData, std::move(t)}; }
    static DecodeError read(std::string t) { return {Kind::Read, std::move(t)}; }
    static DecodeError out_of_memory(std::string t) { return {Kind::OutOfMemory, std::move(t)}; }
    bool operator==(const DecodeError&) const = default;
};

// "Not supported: {}", "Invalid image data: {}", "Read error: {}" or "Not enough memory: {}".
std::string format_decode_error(const DecodeError& error);

// The error of a decoder that threw: out of memory, "{decoder} decoder", when it could not
// allocate; otherwise InvalidImageData "{decoder} decoder failure (corrupt data)".
DecodeError decoder_crash_error(std::string_view decoder, std::exception_ptr failure);

enum class VoiFunction : uint8_t { Linear = 0, LinearExact = 1, Sigmoid = 2 };

// A frame's pixel values in memory from the shared buffer pool: a frame released by its
// last holder hands its block to the next decode, which then writes to warm pages instead
// of fresh ones. resize(n) leaves new values unset. Converts from a plain vector (frames
// made by hand) and back, and compares with one.
template <typename T>
struct PixelVector : std::vector<T, big_buffer::Allocator<T>> {
    using Base = std::vector<T, big_buffer::Allocator<T>>;
    using Base::Base;
    PixelVector() = default;
    PixelVector(const std::vector<T>& values) : Base(values.begin(), values.end()) {}
    operator std::vector<T>() const { return std::vector<T>(this->begin(), this->end()); }
    friend bool operator==(const PixelVector& a, const std::vector<T>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
};

// Grey samples after masking, sign extension and the modality rescale, one per pixel.
struct GreyPixels {
    PixelVector<float> samples;
};
// Interleaved red, green, blue bytes, three per pixel.
struct RgbPixels {
    std::vector<uint8_t> bytes;
};
using FramePixels = std::variant<GreyPixels, RgbPixels>;

// Whether values of this rescale type are Hounsfield units: the type is exactly "HU".
inline bool is_hounsfield(const std::optional<std::string>& rescale_type) { return rescale_type == "HU"; }

struct DecodedFrame {
    FramePixels pixels;
    std::optional<Window> window;         // grey only
    std::optional<PixelSpacing> spacing;  // both > 0
    std::string photometric;              // as used, ASCII upper case
    std::string transfer_syntax;          // registry name, else the UID
    std::vector<std::string> warnings;
    std::optional<std::string> explanation;
    std::optional<std::string> rescale_type;
    std::chrono::nanoseconds decode_time{0};
    std::optional<std::pair<float, float>> sample_range;  // min, max of finite grey samples
    uint32_t columns = 0;
    uint32_t rows = 0;
    bool monochrome1 = false;
    bool spacing_is_imager = false;
    bool lossy = false;
    VoiFunction voi_function = VoiFunction::Linear;

    bool is_grey() const { return std::holds_alternative<GreyPixels>(pixels); }
    bool hounsfield() const { return is_hounsfield(rescale_type); }
    const GreyPixels* grey() const { return std::get_if<GreyPixels>(&pixels); }
    const RgbPixels* rgb() const { return std::get_if<RgbPixels>(&pixels); }
};

using DecodedFramePtr = std::shared_ptr<const DecodedFrame>;

// A decoded frame or the reason why not, shared read-only.
using DecodeResult = std::variant<DecodedFramePtr, std::shared_ptr<const DecodeError>>;

// A frame's stored sample layout.
struct SampleFormat {
    uint16_t bits_allocated = 16;
    uint16_t bits_stored = 16;
    uint16_t high_bit = 15;
    bool is_signed = false;
};

// Nothing when consistent, else the text of the first failing check.
std::optional<std::string> validate_bit_depths(uint16_t bits_allocated, uint16_t bits_stored, uint16_t high_bit);

}  // namespace decode
