// The fuzz harnesses: one function per road that a file from a damaged or hostile medium
// takes through the program. Each takes one input and must return normally whatever it
// holds: a crash, a sanitizer report, a hang or a huge allocation is a fault of the code
// under test.
//
// Whole-file harnesses write the input as a file and take the program's own road:
//   header      the instance header read of the scan
//   scan        the folder scan of a folder holding that one file, merged into a model
//   decode      the whole file opened as the decode workers open it, frames decoded
//   documents   the report page with its dose summary, the waveform page, and the PDF and the
//               video copied from the file in pieces into files, as the viewer writes them
//   syntax      the transfer-syntax choice, differentially: DCMTK parses the meta group and
//               the data set in the encodings the survey walked, or the file is refused
//
// The graphics harness turns presentation-state graphics into draw records for one view
// of an image, and checks that every record stays finite, within reach of the cell and
// within its size limits. The input is a GraphicsView (below) followed by the graphics:
//   graphics
//
// The volume harness builds a few tiny slices from the input (VolumeInput, below) with
// fuzzed geometry, assembles them as the volume build does, and makes one small MPR and
// one small 3D rendering of the volume when it is built:
//   volume
//
// Route harnesses decode one frame of a data set built in memory around the input, so that
// mutations land in the codestream rather than in the file's structure. The input is a
// RouteHeader (below) followed by the frame's bytes:
//   decode_native, decode_rle, decode_jpeg, decode_jpeg_lossless, decode_j2k,
//   decode_htj2k, decode_jpegls, decode_deflate, decode_palette
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "catalogue/model.hpp"
#include "dicom/pixel_spacing.hpp"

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

// The first bytes of the graphics harness's input: an image of columns × rows fitted into a
// cell, zoomed (0.05 × 1280^(zoom / 255), 0.05 to 64) and panned, as a viewport shows it.
// The graphics follow, each as: kind (a GspsShapeKind, modulo 5), flags (bit 0: display
// units), the number of points (16-bit), the points as pairs of 32-bit floats, and for a
// text its length (16-bit) and bytes. Numbers are little endian.
struct GraphicsView {
    uint16_t columns = 512;
    uint16_t rows = 512;
    uint16_t cell_width = 900;
    uint16_t cell_height = 640;
    int16_t pan_x = 0;
    int16_t pan_y = 0;
    uint8_t zoom = 78;  // about 1
    uint8_t mirror = 0;  // bit 0
};
inline constexpr size_t kGraphicsViewBytes = 14;

// The graphics harness's input: the view and the graphics.
std::vector<uint8_t> graphics_input(const GraphicsView& view, std::span<const GspsGraphic> graphics);
// A volume harness's input, every number little endian; zeros stand in once it runs out:
//   count (1 + byte % 6 slices), columns and rows (1 + byte % 6 each), flags (0x01 CT,
//   0x02 rescale type "HU", 0x04 raw orientation, 0x08 slices listed in reverse, preset in
//   bits 4 … 6), pixel spacing (two doubles: row, column), base position and step between
//   slices (three doubles each), orientation (six doubles when raw, else three float
//   angles), camera (floats: yaw, pitch, zoom, pan x, pan y, opacity, shift), then per
//   slice three signed bytes that move it by hundredths of a millimetre and its samples
//   (16-bit).
struct VolumeInput {
    uint8_t count = 3, columns = 3, rows = 3, flags = 0x01;
    PixelSpacing pixel_spacing{1, 1};
    std::array<double, 3> base{0, 0, 0}, step{0, 0, 1};
    std::array<float, 3> angles{0, 0, 0};  // the axial orientation
    std::array<float, 7> camera{0, 0, 1, 0, 0, 1, 0};
};
// The bytes of a volume harness's input with `samples` (16-bit, in order) after the
// geometry; the slices are not nudged.
std::vector<uint8_t> volume_input(const VolumeInput& input, std::span<const uint16_t> samples);

// The harness's name of a route ("decode_rle").
std::string_view route_harness_name(Route route);
// A route harness's input: the header and the frame's bytes.
std::vector<uint8_t> route_input(const RouteHeader& header, std::span<const uint8_t> frame);

// Each process keeps its input file in "brevalt-fuzz-<pid>" under the temporary folder and
// removes it at exit; a process killed for a hang, a crash or its memory cannot. The first
// harness run of every process first removes the folders of processes that have ended.
void remove_abandoned_folders(const std::filesystem::path& temp);

}  // namespace fuzz
