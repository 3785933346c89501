// PNG export: the shown frame as RGB pixels (window, inversion and mirroring applied, no
// overlays), the montage of all cells, and our own minimal PNG writer (8-bit RGB, one
// IDAT chunk of stored deflate blocks). Pure functions, plus the file write.
// The namespace has a trailing underscore because `export` is a keyword.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decoding/frame.hpp"
#include "decoding/window.hpp"

namespace export_ {

// One image ready for encoding.
struct ExportImage {
    std::vector<uint8_t> bytes;  // width × height × 3, interleaved R, G, B, top row first
    uint64_t width = 0;
    uint64_t height = 0;
    float aspect = 1.0f;  // row spacing / column spacing; 1 when unknown or outside 0.1 … 10
};

// A montage canvas.
struct RgbCanvas {
    std::vector<uint8_t> bytes;
    uint64_t width = 0;
    uint64_t height = 0;
};

// The frame as the cell shows it: grey frames through the cell's window (else the
// frame's own, else one over its sample range), inverted by `invert` XOR MONOCHROME1;
// colour frames copied, inverted by `invert` alone; rows reversed when mirrored. The
// aspect is the frame's exported pixel aspect (viewing/pan_zoom.hpp).
ExportImage render_viewport_rgb(const decode::DecodedFrame& frame, const std::optional<Window>& window, bool invert,
                                bool mirror);

// Tile side of a montage of n cells: 768 up to 4 cells, 512 from 5 on.
uint64_t montage_tile(uint64_t cells);

// All cells in row-major order on a black canvas of cols × T by rows × T, each image
// fitted (aspect applied) and centred in its tile by nearest sampling. Cells without an
// image, or with an empty one, stay black.
RgbCanvas compose_montage(const std::vector<std::optional<ExportImage>>& cells, uint64_t rows, uint64_t cols);

// The whole PNG file. Throws std::invalid_argument when the byte count is not
// width × height × 3, and std::length_error when the image data does not fit one chunk.
std::vector<uint8_t> encode_png(std::span<const uint8_t> rgb, uint32_t width, uint32_t height);

// Appends one chunk: length, type, data, CRC-32 of type and data.
void write_png_chunk(std::vector<uint8_t>& out, const std::array<char, 4>& type, std::span<const uint8_t> data);

// Where the save dialog starts: the "Pictures" folder of USERPROFILE (else HOME) when it
// exists, else the variable's folder itself; nothing when neither is set.
std::optional<std::filesystem::path> save_start_folder(const char* userprofile, const char* home);

// Writes the bytes to the path as a whole: into a new file next to it, renamed over it
// once complete, so a failed write never leaves a cut-short file under the chosen name.
// Nothing on success, else the system's error text.
std::optional<std::string> write_file_replacing(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace export_
