// Volumes from slice series: which series can become a voxel volume, how the frames are
// loaded, checked, ordered and stacked into one, and how the three orthogonal planes are
// cut out of it. No GUI: the build job reports through a channel and a repaint notifier.
//
// Index
//   [SECTION] Records: the volume, its slices and planes, the 3D presets
//   [SECTION] Eligibility (catalogue records only)
//   [SECTION] Volume assembly
//   [SECTION] The build job
//   [SECTION] Planes
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "catalogue/model.hpp"
#include "catalogue/scan.hpp"
#include "common/big_buffer.hpp"
#include "common/chan.hpp"
#include "common/paths.hpp"
#include "decoding/decode.hpp"
#include "decoding/frame.hpp"
#include "decoding/window.hpp"
#include "dicom/pixel_spacing.hpp"
#include "volume/volume_texts.hpp"

//-----------------------------------------------------------------------------
// [SECTION] Records: the volume, its slices and planes, the 3D presets
//-----------------------------------------------------------------------------

// Voxel storage: big blocks in huge pages, and resize(n) leaves the new voxels unset
// (the build writes every one of them).
using VoxelVector = std::vector<uint16_t, big_buffer::Allocator<uint16_t>>;

// The smallest and largest stored voxel of each brick of 8 × 8 × 8 voxels (the last
// brick along an axis may be thinner): lets the ray caster step over bricks whose values
// all show nothing.
struct BrickRanges {
    static constexpr uint64_t kSide = 8;
    uint64_t bx = 0, by = 0, bz = 0;  // bricks along each axis
    std::vector<std::pair<uint16_t, uint16_t>> ranges;  // brick (x, y, z) at (z × by + y) × bx + x
};

// The 16-bit voxel volume of one CT or MR series, shared read-only by the MPR view, the
// 3D view and the rendering threads once built. Axes: 0 along the columns of the source
// images, 1 along their rows, 2 along the slices in ascending order of the slice normal.
struct MprVolume {
    std::optional<Window> window;  // default window of the captured frame
    VoxelVector voxels;  // nx × ny × nz stored values; (x, y, z) at (z × ny + y) × nx + x
    std::string modality;
    std::optional<std::string> rescale_type;  // of the captured frame
    uint64_t nx = 0;  // columns of a slice
    uint64_t ny = 0;  // rows of a slice
    uint64_t nz = 0;  // slices
    PixelSpacing pixel_spacing{1, 1};  // of the first slice along the normal (mm)
    double slice_spacing = 1;          // mean distance between neighbouring slices along the normal (mm)
    std::array<double, 3> row{1, 0, 0};     // row direction of the first frame loaded, as stored
    std::array<double, 3> column{0, 1, 0};  // column direction of the first frame loaded, as stored
    std::array<double, 3> normal{0, 0, 1};  // row × column, unit length
    int32_t value_offset = 0;  // −32768 (CT, or rescale type "HU") or 0; value = stored + offset
    bool monochrome1 = false;
    decode::VoiFunction voi_function = decode::VoiFunction::Linear;
    // Made by the build with the voxels; absent on volumes made otherwise, whose renderings
    // then march every sample (the picture is the same).
    std::shared_ptr<const BrickRanges> bricks;

    // By volume axis 0, 1, 2.
    uint64_t dim(size_t axis) const { return axis == 0 ? nx : axis == 1 ? ny : nz; }
    double spacing(size_t axis) const {
        return axis == 0 ? pixel_spacing.column : axis == 1 ? pixel_spacing.row : slice_spacing;
    }
    const std::array<double, 3>& direction(size_t axis) const { return axis == 0 ? row : axis == 1 ? column : normal; }
    // The value the views work with: stored voxel plus the value offset. No bounds check.
    float value_at(uint64_t x, uint64_t y, uint64_t z) const {
        return float(int32_t(voxels[size_t((z * ny + y) * nx + x)]) + value_offset);
    }
};
using MprVolumePtr = std::shared_ptr<const MprVolume>;

// One decoded frame during a volume build, its samples already biased to 16 bits.
struct MprSlice {
    std::vector<uint16_t> samples;  // columns × rows, row by row; empty when they sit in a stack plane
    std::optional<size_t> plane;    // the plane of the build's SliceStack that holds its samples
    std::array<double, 3> position{0, 0, 0};
    std::array<double, 6> orientation{1, 0, 0, 0, 1, 0};  // row direction, then column direction
    uint64_t columns = 0;
    uint64_t rows = 0;
    PixelSpacing spacing{1, 1};
};

// The frames of a build decoded into one voxel array, a plane per frame, so that the
// volume needs no copy when the planes already lie in slice order.
struct SliceStack {
    VoxelVector voxels;  // planes × columns × rows
    uint64_t columns = 0;
    uint64_t rows = 0;
    size_t planes = 0;
    // The value range of each plane's tiles of BrickRanges::kSide² voxels, taken while the
    // plane is fresh in the cache: the volume's brick ranges come from them.
    std::vector<std::pair<uint16_t, uint16_t>> tiles;  // planes × tiles per plane
    uint16_t* plane(size_t i) { return voxels.data() + i * size_t(columns * rows); }
    size_t tiles_per_plane() const {
        return size_t((columns + BrickRanges::kSide - 1) / BrickRanges::kSide *
                      ((rows + BrickRanges::kSide - 1) / BrickRanges::kSide));
    }
};

// The display metadata a volume takes from one of its frames.
struct CapturedFrame {
    std::optional<Window> window;
    bool monochrome1 = false;
    decode::VoiFunction voi_function = decode::VoiFunction::Linear;
    std::optional<std::string> rescale_type;
};

// The fixed definition of one plane of the MPR view. The default is the fixed Axial plane.
struct MprPlane {
    std::string label = mpr::text_of(mpr::Text::Axial);
    uint64_t slice_axis = 2;  // volume axis across the plane
    uint64_t h_axis = 0;      // volume axis shown left to right
    uint64_t v_axis = 1;      // volume axis shown top to bottom
    bool flip_h = false;      // index 0 at the right
    bool flip_v = false;      // index 0 at the bottom
    bool operator==(const MprPlane&) const = default;
};

// One plane cut out of a volume: values (voxel plus value offset) row by row from the
// top row, each row from the left.
struct PlaneImage {
    uint64_t width = 0;
    uint64_t height = 0;
    std::vector<float> values;
};

// The colour presets and projections of the 3D renderings, and the transfer table built
// for one of them; shared with the ray caster.
enum class VolumePreset : uint8_t {
    Bone = 0,
    Skin = 1,
    SoftTissue = 2,
    MinIp = 3,
    VascularCta = 4,
    AirwaysLung = 5,
    Mip = 6,
    ColourRamp = 7,
};

// Colour and opacity per step of value, shared read-only once built.
struct TransferLut {
    std::vector<std::array<float, 4>> entries;  // 4096 × (r, g, b, a), 0 … 1
    float lo = 0;     // value of entry 0
    float scale = 0;  // entries per value unit
};

namespace mpr {

// The most voxels a volume may hold (900,000,000 bytes of samples).
inline constexpr uint64_t kMaxVoxels = 450'000'000;

// Geometry that no scanner produces, refused before a volume is made of it: a voxel
// spacing outside kMinSpacing … kMaxSpacing, or an extent (voxels × spacing) beyond
// kMaxExtent along any axis; each refusal has its text in the volume texts.
enum class GeometryRefusal : uint8_t { PixelSpacing, SliceSpacing, Extent };
inline constexpr double kMinSpacing = 0.001;  // mm
inline constexpr double kMaxSpacing = 100;    // mm
inline constexpr double kMaxExtent = 3000;    // mm
inline std::string_view refusal_text(GeometryRefusal refusal) {
    constexpr Text kTexts[] = {Text::PixelSpacingRange, Text::SliceSpacingRange, Text::ExtentRange};
    return text_of(kTexts[size_t(refusal)]);
}

// The first refusal of a volume's geometry (pixel spacing, then slice spacing, then
// extent), or none. NaN counts as out of range.
std::optional<GeometryRefusal> geometry_refusal(uint64_t columns, uint64_t rows, uint64_t slices,
                                                const PixelSpacing& pixel_spacing, double slice_spacing);

//-----------------------------------------------------------------------------
// [SECTION] Eligibility (catalogue records only)
//-----------------------------------------------------------------------------

// Why a series cannot become a volume, judged on its instance records alone, or none
// when it can: modality exactly "CT" or "MR", at least 3 frames, its Image instances one
// multi-frame object of at least 3 frames with an orientation, or single frames of one
// size and one orientation (cosines within 0.001) whose positions along the normal,
// near-duplicates removed, are at least 3, regularly spaced and not sheared (where the
// records know the pixel spacing). A cause that the build also refuses is given in the
// build's words. The build checks the decoded slices again.
std::optional<std::string_view> series_refusal(const SeriesRecord& series);
bool series_qualifies(const SeriesRecord& series);

// Removes, walking from the second element, every value less than 0.001 from the last
// one kept: the first of a run of near-equal values stays.
void dedup_positions(std::vector<double>& keys);

// True as soon as a step between neighbours differs from the mean by more than
// 0.05 × mean + 0.01 (a comparison with NaN counts as irregular); false for fewer than
// 2 values.
bool spacing_is_irregular(std::span<const double> keys, double mean);

// IEEE 754 totalOrder: −NaN < −∞ < … < −0 < +0 < … < +∞ < +NaN.
bool total_order_less(double a, double b);

//-----------------------------------------------------------------------------
// [SECTION] Volume assembly
//-----------------------------------------------------------------------------

// The bias of a frame's samples: 32768 when its rescale type is exactly "HU" or the
// series is CT, else 0.
int32_t sample_bias(const std::optional<std::string>& rescale_type, bool ct);
// clamp(round(v) + bias, 0, 65535), halves rounded away from zero, without overflow;
// NaN is stored as 0.
uint16_t stored_sample(float value, int32_t bias);
// The same over a frame (parallel); out has the length of samples.
void store_samples(std::span<const float> samples, int32_t bias, std::span<uint16_t> out);

// A grey frame's stored samples straight into 16-bit voxels: for every sample the same
// value as store_samples over the frame that decode_frame gives (out has n elements).
void store_stored_samples(const decode::StoredGrey& grey, int32_t bias, std::span<uint16_t> out);

// Keeps a frame's display metadata as the volume's while the kept ones have no window.
void remember_frame(std::optional<CapturedFrame>& kept, const CapturedFrame& frame);

// The too-large text with the millions of voxels when columns × rows × slices exceeds
// kMaxVoxels.
std::optional<std::string> volume_size_error(uint64_t columns, uint64_t rows, uint64_t slices);

// Checks the slices (loaded in series order) and stacks them along the slice normal:
// the volume, or the failure text. The slices' samples are released as they are copied.
// Slices whose samples sit in the stack are put in order inside it, which becomes the
// volume's voxels.
std::variant<MprVolume, std::string> assemble_volume(std::vector<MprSlice> slices,
                                                     const std::optional<CapturedFrame>& captured,
                                                     std::string modality, bool ct, SliceStack* stack = nullptr);

// The brick ranges of a volume's voxels (parallel).
BrickRanges brick_ranges(const MprVolume& volume);

// Smallest and largest stored voxel (65535 and 0 for no voxels).
std::pair<uint16_t, uint16_t> voxel_range(const MprVolume& volume);

//-----------------------------------------------------------------------------
// [SECTION] The build job
//-----------------------------------------------------------------------------

// The one message of a build: the volume or the failure text.
using BuildResult = std::variant<MprVolumePtr, std::string>;

// One file of the series and how many frames it holds.
struct BuildFrame {
    SharedPath file;
    uint32_t frames = 1;
};

// Everything the "mpr-build" thread needs, moved into it whole.
struct BuildRequest {
    chan::Sender<BuildResult> result;
    std::vector<BuildFrame> frames;  // the series' Image instances in series order
    std::string modality;
    std::shared_ptr<std::atomic<uint64_t>> progress = std::make_shared<std::atomic<uint64_t>>(0);
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    RepaintNotifier repaint;
};

// The slices of one file and the display metadata it keeps, or its failure text.
struct FileSlices {
    std::vector<MprSlice> slices;
    std::optional<CapturedFrame> captured;
};
using FileLoad = std::variant<FileSlices, std::string>;

// Loads one file frame by frame, stopping at the first failure (cancel included, looked
// at before the file is opened and before each frame); counts every loaded frame in
// progress.
FileLoad load_slices_parallel(const BuildFrame& entry, const std::atomic<bool>& cancel,
                              std::atomic<uint64_t>& progress, bool ct);

// Loads every file on the shared pool and assembles the volume: the result, whatever
// fails (an unexpected exception gives kInternalError). Does not send.
BuildResult build_volume(const BuildRequest& request);

// The body of the "mpr-build" thread: builds, sends the one result (dropped when nobody
// receives any more), asks for a repaint. Never throws.
void build_volume_job(BuildRequest request);

//-----------------------------------------------------------------------------
// [SECTION] Planes
//-----------------------------------------------------------------------------

// The index of the largest absolute component; on equal magnitudes the later one.
size_t dominant_axis(const std::array<double, 3>& direction);

// Axial, Coronal and Sagittal, whatever the stored orientation: the patient's left at
// the right of the axial and coronal planes, posterior down in the axial plane and at the
// right of the sagittal plane, the head up. The fixed definitions when two volume axes
// share a dominant patient axis.
std::array<MprPlane, 3> plane_definitions(const MprVolume& volume);
std::array<MprPlane, 3> fixed_planes();

// The plane at a slice index along its slice axis (clamped to the last slice).
PlaneImage extract_plane(const MprVolume& volume, const MprPlane& plane, uint64_t slice);

// The patient direction letter of a direction: L/R for x, P/A for y, S/I for z.
char orientation_letter(const std::array<double, 3>& direction);

}  // namespace mpr
