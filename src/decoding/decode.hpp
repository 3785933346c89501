// Frame decoding: one frame of an opened DICOM object into display-ready pixels with their
// display metadata, or the reason why not.
//
// Index of this header
//   [SECTION] Frame decoding      decode_frame and the pixel-element lookups
//   [SECTION] Native pixel data   cutting one frame out of a plain Pixel Data value
//   [SECTION] Display metadata    window, spacing, flags and warnings of a decoded frame
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "decoding/frame.hpp"
#include "dicom/dataset.hpp"

namespace decode {

//-----------------------------------------------------------------------------------------
// [SECTION] Frame decoding
//-----------------------------------------------------------------------------------------

// Decodes frame `frame` (from 0) of a parsed object. Reads the object only: any thread may
// call it, also for several frames of one object at once.
DecodeResult decode_frame(const dicom::File& file, uint32_t frame);
DecodeResult decode_frame(const dicom::FilePtr& file, uint32_t frame);

// A grey frame's stored samples, for a caller that converts them itself: n samples of
// ceil(Bits Allocated / 8) little-endian bytes, already checked as decode_frame checks
// them, and the frame's rescale. value = float(double(sample) × slope + intercept), the
// sample masked and sign-extended as the format says.
struct StoredGrey {
    std::span<const uint8_t> bytes;
    size_t n = 0;
    SampleFormat format;
    double slope = 1.0;
    double intercept = 0.0;
};
using GreySink = std::function<void(const StoredGrey&)>;

// decode_frame, except that a grey frame's samples go to `sink` (called once, before the
// frame is built) instead of into the frame, which then has no samples and no sample
// range. Other frames are decoded as usual and the sink is not called.
DecodeResult decode_frame(const dicom::File& file, uint32_t frame, const GreySink& sink);

// "MONOCHROME2" for one sample per pixel, "RGB" for any other count.
std::string default_photometric(uint16_t samples_per_pixel);

// (7FE0,0010), (7FE0,0008) and (7FE0,0009) of the top-level data set; nullptr when absent.
const dicom::Element* find_pixel_data(const dicom::DataSet& dataset);
const dicom::Element* find_float_pixel_data(const dicom::DataSet& dataset);
const dicom::Element* find_double_float_pixel_data(const dicom::DataSet& dataset);
DecodeError no_pixel_data_error();

//-----------------------------------------------------------------------------------------
// [SECTION] Native pixel data
//-----------------------------------------------------------------------------------------

// A read-only view of a plain Pixel Data value as little-endian sample bytes. Big-endian
// 32-bit samples held as 16-bit words are repaired frame by frame as they are cut out,
// never for the whole value.
struct NativeValue {
    std::span<const uint8_t> bytes;
    bool swap_word_pairs = false;  // each 4 bytes w0 w1 stand for the sample w0 × 65536 + w1

    // Length of the repaired byte image (a last odd word is dropped by the repair).
    size_t size() const { return swap_word_pairs ? bytes.size() / 4 * 4 : bytes.size(); }
};

// The view of a plain value under its (trimmed) transfer syntax UID. Cannot fail.
NativeValue native_pixel_bytes(const dicom::Element& pixel_data, std::string_view uid, uint16_t bits_allocated);

// A frame's stored sample bytes: a view into the Pixel Data value when they are usable as
// stored, else a buffer of their own. A view lives as long as the object it points into.
class FrameBytes {
public:
    FrameBytes() = default;
    static FrameBytes view(std::span<const uint8_t> bytes) {
        FrameBytes f;
        f.view_ = bytes;
        return f;
    }
    static FrameBytes owned(std::vector<uint8_t> bytes) {
        FrameBytes f;
        f.owned_ = std::move(bytes);
        f.view_ = f.owned_;
        return f;
    }
    // Moving keeps the view valid: a moved vector keeps its buffer.
    FrameBytes(FrameBytes&&) noexcept = default;
    FrameBytes& operator=(FrameBytes&&) noexcept = default;
    FrameBytes(const FrameBytes&) = delete;
    FrameBytes& operator=(const FrameBytes&) = delete;

    std::span<const uint8_t> bytes() const { return view_; }
    size_t size() const { return view_.size(); }

private:
    std::vector<uint8_t> owned_;
    std::span<const uint8_t> view_;
};

// What extract_native_frame needs to know about the frame.
struct NativeLayout {
    uint32_t frame = 0;             // from 0
    size_t pixel_count = 0;         // Rows × Columns
    uint16_t samples_per_pixel = 1;
    SampleFormat format;
    std::string_view photometric;   // upper-cased
    uint16_t planar_configuration = 0;
    uint32_t columns = 0;
    uint32_t rows = 0;
};

// The frame's stored samples, one after the other in ceil(Bits Allocated / 8) bytes, least
// significant byte first, the samples of a pixel together: 1-bit frames unpacked to one
// byte per pixel, planar colour interleaved, YBR_FULL_422 expanded to YBR_FULL.
std::variant<FrameBytes, DecodeError> extract_native_frame(const NativeValue& value, const NativeLayout& layout);

// The one rule of planar colour (Planar Configuration 1), whatever syntax carries the
// planes: bytes of a frame's planes (all first samples, then all second …), from byte
// `offset` of the planes on, put where the pixel-interleaved frame holds them, samples of
// `sample_size` bytes. `frame` grows as far as they reach, so planes that arrive piece by
// piece (inflated, or fragment by fragment) go straight into the frame's one buffer.
void interleave_planes(std::span<const uint8_t> piece, size_t offset, size_t pixels, uint16_t samples,
                       unsigned sample_size, std::vector<uint8_t>& frame);

// The one rule of YBR_FULL_422 as stored, whatever syntax carries it (native data,
// Encapsulated Uncompressed, a Deflated Image Frame): 8-bit samples, two bytes a pixel,
// each pair of pixels stored Y0 Y1 Cb Cr and sharing its chrominance. The depth is refused
// before the frame's length is checked (each route words a short frame its own way), odd
// Columns after.
std::optional<DecodeError> ybr_422_depth_refusal(uint16_t bits_allocated);
// A stored YBR_FULL_422 frame of `pixels` pixels expanded to YBR_FULL triples, or refused
// for odd Columns. Only the pairs `stored` holds are read; the caller has checked that it
// holds the frame.
std::variant<FrameBytes, DecodeError> expand_ybr_422(std::span<const uint8_t> stored, size_t pixels,
                                                     uint32_t columns);

// True exactly for the two JPEG-LS transfer syntax UIDs.
bool is_jpeg_ls_syntax(std::string_view uid);

//-----------------------------------------------------------------------------------------
// [SECTION] Display metadata
//-----------------------------------------------------------------------------------------

struct DefaultWindow {
    Window window;
    VoiFunction function = VoiFunction::Linear;
};

// The first Window Center and Width of one data set (a top-level set or a functional
// group item) with its VOI LUT Function; nothing without a centre or a positive width.
std::optional<DefaultWindow> read_default_window(const dicom::DataSet& dataset);

// The rescale type of a grey frame of the data set: its Rescale Type, else "HU" for CT,
// whose values are Hounsfield units.
std::optional<std::string> read_rescale_type(const dicom::DataSet& dataset);

// What decoding hands to build_decoded_frame besides the object and the frame number.
struct DecodedParts {
    std::string uid;              // trimmed transfer syntax UID
    std::string transfer_syntax;  // registry name, else the UID
    std::string photometric;      // upper-cased
    bool grey = false;
    FramePixels pixels;
    std::optional<std::pair<float, float>> sample_range;
    std::vector<std::string> warnings;
    std::chrono::steady_clock::time_point start;
};

// Completes a decoded frame with its window, explanation, spacing, rescale type, flags,
// warnings and decode time. Cannot fail.
DecodedFrame build_decoded_frame(const dicom::DataSet& dataset, uint32_t frame, DecodedParts parts);

}  // namespace decode
