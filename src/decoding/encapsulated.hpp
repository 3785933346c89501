// Encapsulated Pixel Data: one frame's bytes cut out of the fragments, the JPEG route for
// 8-bit Baseline and Extended streams, and the codec route for every other compressed
// syntax (JPEG Lossless and 12-bit, JPEG 2000 and HTJ2K, RLE, Encapsulated Uncompressed,
// Deflated Image Frame Compression).
//
// Every route delivers the frame's stored samples in native layout: ceil(Bits Allocated / 8)
// bytes per sample, least significant first, the samples of a pixel together (1-bit
// frames one byte per pixel), whatever Planar Configuration says.
//
// Index of this header
//   [SECTION] Frames among fragments
//   [SECTION] JPEG Baseline and Extended, 8-bit
//   [SECTION] Codec route
#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "decoding/decode.hpp"
#include "decoding/frame.hpp"
#include "dicom/dataset.hpp"

namespace decode {

using FrameBuffer = std::variant<std::vector<uint8_t>, DecodeError>;

//-----------------------------------------------------------------------------------------
// [SECTION] Frames among fragments
//-----------------------------------------------------------------------------------------

// The offsets of a Basic Offset Table item (little-endian 32-bit words; a last partial
// word is ignored).
std::vector<uint32_t> basic_offset_table(std::span<const uint8_t> item);

// The codestream start that opens a frame's first fragment, by transfer syntax.
enum class FrameStart : uint8_t {
    Unknown,   // nothing marks a frame's start (RLE, deflate, uncompressed: one fragment per frame)
    Jpeg,      // JPEG and JPEG-LS: start of image, FF D8 FF
    Jpeg2000,  // JPEG 2000 and HTJ2K: SOC and SIZ, FF 4F FF 51, or the JP2 signature box
};
FrameStart frame_start_of(std::string_view uid);
// Whether a fragment begins with the codestream start.
bool opens_codestream(std::span<const uint8_t> fragment, FrameStart start);

// What finds the frames of an object whose fragments outnumber its frames and whose Basic
// Offset Table does not list them: the Extended Offset Table (7FE0,0001) with its lengths
// (7FE0,0002), else the fragments that open a codestream.
struct FrameHints {
    std::vector<uint64_t> extended_offsets;
    std::vector<uint64_t> extended_lengths;
    FrameStart start = FrameStart::Unknown;
};

// Where an object's hints come from: the data set that may hold the Extended Offset Table
// and the (trimmed) transfer syntax UID.
struct FrameContext {
    const dicom::DataSet* dataset = nullptr;
    std::string_view uid;
};
FrameHints frame_hints(const FrameContext& context);

// Frame `frame` (from 0) of `frames`: all fragments for a single frame, fragment `frame`
// when there is one per frame, else the fragments the Basic Offset Table points at, else
// those the Extended Offset Table points at (cut to its length), else the fragments from
// the frame's codestream start up to the next one. The pieces are views of the fragments,
// in order.
using FramePieces = std::vector<std::span<const uint8_t>>;
std::variant<FramePieces, DecodeError> encapsulated_frame_pieces(std::span<const std::vector<uint8_t>> fragments,
                                                                 std::span<const uint32_t> offset_table, uint32_t frame,
                                                                 uint64_t frames, const FrameHints& hints = {});
std::variant<FramePieces, DecodeError> encapsulated_frame_pieces(const dicom::Element& pixel_data, uint32_t frame,
                                                                 uint64_t frames, const FrameContext& context = {});

// The same frame's bytes, joined in one buffer.
FrameBuffer extract_encapsulated_frame(std::span<const std::vector<uint8_t>> fragments,
                                       std::span<const uint32_t> offset_table, uint32_t frame, uint64_t frames,
                                       const FrameHints& hints = {});
FrameBuffer extract_encapsulated_frame(const dicom::Element& pixel_data, uint32_t frame, uint64_t frames,
                                       const FrameContext& context = {});

//-----------------------------------------------------------------------------------------
// [SECTION] JPEG Baseline and Extended, 8-bit
//-----------------------------------------------------------------------------------------

// True exactly for JPEG Baseline (….4.50) and JPEG Extended (….4.51).
bool is_jpeg_baseline_syntax(std::string_view uid);

// True when a colour stream gives no sign of its colour space: no JFIF or Adobe marker
// and component identifiers other than 1, 2, 3 or R, G, B. The markers are those the
// decoder finds (codecs::walk_jpeg_markers), up to the frame header.
bool jpeg_lacks_colour_marker(std::span<const uint8_t> stream);

// The component identifiers of a start-of-frame payload (bytes 6, 9 and 12, as far as the
// payload reaches).
std::vector<uint8_t> sof_component_ids(std::span<const uint8_t> payload);

// Decodes an 8-bit JPEG stream into exactly columns × rows × (one_sample ? 1 : 3) bytes.
// one_sample: the frame has one sample per pixel (grey or palette indices).
// keep_own_colour_space: a colour stream's samples are kept unconverted.
// A stream whose data ends before the image is complete fails; corrupt data that the
// decoder works around adds "JPEG: {the decoder's text}" to warnings, when given.
FrameBuffer decode_jpeg_stream(std::span<const uint8_t> stream, bool one_sample, bool keep_own_colour_space,
                               uint32_t columns, uint32_t rows, std::vector<std::string>* warnings = nullptr);

// What the JPEG route needs of the object.
struct JpegFrameRequest {
    uint32_t columns = 0;
    uint32_t rows = 0;
    uint16_t samples_per_pixel = 1;
    bool grey = true;              // the frame's kind is grey (MONOCHROME1/2)
    std::string_view photometric;  // upper-cased
};

// The JPEG route: the frame's bytes, the colour-space probe (its warning appended to
// `warnings`) and the decoder. The result is RGB already for colour frames.
FrameBuffer decode_jpeg_frame(const dicom::Element& pixel_data, uint32_t frame, uint64_t frames,
                              const JpegFrameRequest& request, std::vector<std::string>& warnings,
                              const FrameContext& context = {});

//-----------------------------------------------------------------------------------------
// [SECTION] Codec route
//-----------------------------------------------------------------------------------------

struct CodecGeometry {
    uint32_t columns = 0;
    uint32_t rows = 0;
    uint16_t samples_per_pixel = 1;
    uint16_t bits_allocated = 8;
    bool operator==(const CodecGeometry&) const = default;
};

// What the object's attributes say about the frame.
struct CodecRequest {
    std::string_view uid;  // trimmed transfer syntax UID
    CodecGeometry geometry;
    bool is_signed = false;
    uint16_t planar_configuration = 0;
    std::string_view photometric;  // upper-cased
};

// A codec's result: the geometry its header gives and, when that matches the request, the
// decoded samples in native layout (1-bit frames still packed, least significant bit first;
// samples kept as stored as native data stores them, YBR_FULL_422 two bytes a pixel) with
// the codec's texts for corrupt data it worked around, or for a stream that does not end as
// its format says.
struct CodecFrame {
    CodecGeometry geometry;
    std::vector<uint8_t> bytes;
    std::vector<std::string> warnings;
};

// The general frame decoder: one frame's compressed bytes under the request's syntax. The
// codestream header is read first; when its geometry differs from the request the frame is
// not decoded and `bytes` stays empty. A codec failure comes back as its text, a frame the
// codec refuses as too large to decode as the whole error; an internal failure (out of
// memory) is thrown.
std::variant<CodecFrame, std::string, DecodeError> decode_with_codec(std::span<const uint8_t> frame,
                                                                    const CodecRequest& request);

// Whether the route's decoder leaves a syntax's colour samples as stored (RLE, Deflated
// Image Frame, Encapsulated Uncompressed, fragments under a native syntax), so that
// YBR_FULL is converted as for native data; the JPEG and JPEG 2000 decoders deliver RGB.
bool delivers_stored_colour(std::string_view uid);

// InvalidImageData "{syntax name}: {text}".
DecodeError fallback_error(std::string_view syntax_name, std::string_view text);
// InvalidImageData "{syntax name} decoder failure (corrupt data)", or out of memory,
// "{syntax name} decoder", when the failure is std::bad_alloc.
DecodeError codec_crash_error(std::string_view syntax_name, std::exception_ptr failure = nullptr);

// The codec route: the frame's bytes, the general decoder, the checks of its geometry and
// length. 1-bit frames come back unpacked, one byte per pixel, and YBR_FULL_422 kept as
// stored expanded to YBR_FULL, with the refusals of native data. A frame stored as samples
// in one fragment is read where it lies, like native data (a view into `pixel_data`); any
// other comes back in one buffer of its own. The YBR_FULL conversion of stored colour
// (delivers_stored_colour) is left to the caller. A decoded frame's codec warnings are
// appended to `warnings`, when given, as "{syntax name}: {text}".
std::variant<FrameBytes, DecodeError> decode_codec_frame(const dicom::Element& pixel_data, uint32_t frame,
                                                         uint64_t frames, const CodecRequest& request,
                                                         std::string_view syntax_name, const FrameContext& context = {},
                                                         std::vector<std::string>* warnings = nullptr);

}  // namespace decode
