// The fuzz harnesses: one function per road that a file from a damaged or hostile medium
// takes through the program. Each takes one input and must return normally whatever it
// holds: a crash, a sanitizer report, a hang or a huge allocation is a fault of the code
// under test.
//
// Whole-file harnesses write the input as a file and take the program's own road:
//   header      the instance header read of the scan
//   scan        the folder scan of a folder holding that one file, merged into a model
//   decode      the whole file opened as the decode workers open it, frames decoded
//   documents   the document payloads (report page, dose summary, waveform page, PDF, video)
//   syntax      the transfer-syntax choice, differentially: DCMTK parses the meta group and
//               the data set in the encodings the survey walked, or the file is refused
//
// Route harnesses decode one frame of a data set built in memory around the input, so that
// mutations land in the codestream rather than in the file's structure. The input is a
// RouteHeader (below) followed by the frame's bytes:
//   decode_native, decode_rle, decode_jpeg, decode_jpeg_lossless, decode_j2k,
//   decode_htj2k, decode_jpegls, decode_deflate, decode_palette
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace fuzz {

using Harness = void (*)(std::span<const uint8_t> input);

struct HarnessEntry {
    std::string_view name;
    Harness run;
};

// Every harness, by name.
std::span<const HarnessEntry> harnesses();
// The harness of that name; nullptr when there is none.
Harness find_harness(std::string_view name);

// The first bytes of a route harness's input: the pixel module of the frame.
enum class Route : uint8_t { Native, Rle, Jpeg, JpegLossless, J2k, Htj2k, JpegLs, Deflate, Palette };

struct RouteHeader {
    uint16_t rows = 0;
    uint16_t columns = 0;
    uint8_t bits_allocated = 8;
    uint8_t bits_stored = 8;
    uint8_t samples_per_pixel = 1;
    uint8_t photometric = 0;  // index into kPhotometrics
    uint8_t flags = 0;        // kSigned, kPlanar, and the syntax variant in bits 4 … 7
    uint8_t frames = 1;       // Number of Frames; the last frame is decoded
    uint8_t fragments = 1;    // the frame's bytes are cut into this many fragments (0 counts as 1)
    uint8_t reserved = 0;
};
inline constexpr size_t kRouteHeaderBytes = 12;
inline constexpr uint8_t kSigned = 0x01;
inline constexpr uint8_t kPlanar = 0x02;
inline constexpr uint8_t kSegmentedPalette = 0x04;  // palette route: segmented LUT data
inline constexpr std::string_view kPhotometrics[] = {"MONOCHROME2", "MONOCHROME1", "RGB",     "YBR_FULL",
                                                     "YBR_FULL_422", "YBR_ICT",    "YBR_RCT", "PALETTE COLOR"};

// The harness's name of a route ("decode_rle").
std::string_view route_harness_name(Route route);
// A route harness's input: the header and the frame's bytes.
std::vector<uint8_t> route_input(const RouteHeader& header, std::span<const uint8_t> frame);

}  // namespace fuzz
