// Folders scanned as the application scans them, and the files that tell whether the
// catalogue finds sameness where the files say it: re-encoded copies, volumes over the
// same positions, meta information without a transfer syntax.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/model.hpp"
#include "catalogue/scan.hpp"

namespace fixture {

// The catalogue of a folder once its scan has ended (run on this thread, received as the
// per-frame update receives it), with every Problems entry.
struct ScannedCatalogue {
    StudyModel model;
    std::vector<ScanProblem> problems;
};
ScannedCatalogue scan_catalogue(const std::filesystem::path& folder);

// One MR image of a series of volumes over the same positions: 4 × 4 pixels of one grey
// value a volume (50, 100, 150 …), positions 2 mm apart along z, pixels 0.5 mm apart.
// Without pixel data it is a raw data object of the series, as scanners store them: rows
// and columns, no Pixel Data and no position.
struct VolumeImage {
    int volume = 0;
    int z = 0;
    std::optional<int64_t> number;    // Instance Number
    std::optional<int64_t> temporal;  // Temporal Position Identifier
    std::optional<int64_t> acquisition = std::nullopt;  // Acquisition Number
    std::optional<int64_t> echo = std::nullopt;         // Echo Numbers
    bool pixel_data = true;
    std::string image_type = {};                   // Image Type, none when empty
    std::optional<double> trigger = std::nullopt;  // Trigger Time, ms
    std::optional<double> b_value = std::nullopt;  // Diffusion b-value
    std::optional<std::array<double, 3>> direction = std::nullopt;  // Diffusion Gradient Orientation
};
void write_volume_image(const std::filesystem::path& file, const VolumeImage& image);

// Gives the image of volume 0 or 1 the seven labels the volume rule reads (Temporal
// Position Identifier, Acquisition Number, Echo Numbers, Image Type's third value, Trigger
// Time, b-value and gradient direction), each telling its volume but at a position of its
// own, `alike_at[label]`, where the images of both volumes share a third value: no label
// and no set of them names the volumes.
void labels_apart_but_at(VolumeImage& image, const std::array<int, 7>& alike_at);

// Rewrites a Part 10 file's meta information (Explicit VR Little Endian, as written)
// with an empty Transfer Syntax UID, or without one, the group length made to match.
void strip_transfer_syntax(const std::filesystem::path& file, bool keep_empty_element);

}  // namespace fixture
