#include "volume/mpr.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "common/parallel.hpp"
#include "decoding/decode.hpp"
#include "decoding/loader.hpp"
#include "dicom/attrs.hpp"

namespace mpr {

namespace {

using Vec3 = std::array<double, 3>;

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }
Vec3 row_of(const std::array<double, 6>& o) { return {o[0], o[1], o[2]}; }
Vec3 column_of(const std::array<double, 6>& o) { return {o[3], o[4], o[5]}; }

// Above 0.001 apart in any cosine; NaN counts as apart.
bool cosines_differ(const std::array<double, 6>& a, const std::array<double, 6>& b) {
    for (size_t i = 0; i < 6; ++i)
        if (!(std::fabs(a[i] - b[i]) <= 0.001)) return true;
    return false;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Eligibility (catalogue records only)
//-----------------------------------------------------------------------------

bool total_order_less(double a, double b) {
    // Negative values have their magnitude bits flipped so that the signed integers order
    // like the floats, NaNs and signed zeros included.
    auto key = [](double v) {
        int64_t i = std::bit_cast<int64_t>(v);
        return i < 0 ? i ^ INT64_MAX : i;
    };
    return key(a) < key(b);
}

void dedup_positions(std::vector<double>& keys) {
    if (keys.size() < 2) return;
    size_t kept = 1;
    for (size_t i = 1; i < keys.size(); ++i)
        if (!(std::fabs(keys[i] - keys[kept - 1]) < 0.001)) keys[kept++] = keys[i];
    keys.resize(kept);
}

bool spacing_is_irregular(std::span<const double> keys, double mean) {
    if (keys.size() < 2) return false;
    const double tolerance = 0.05 * mean + 0.01;
    for (size_t i = 0; i + 1 < keys.size(); ++i)
        if (!(std::fabs((keys[i + 1] - keys[i]) - mean) <= tolerance)) return true;
    return false;
}

bool series_qualifies(const SeriesRecord& series) {
    if (series.modality != "CT" && series.modality != "MR") return false;
    if (series.frames.size() < 3) return false;
    std::vector<const InstanceRecord*> images;
    for (const InstanceRecord& instance : series.instances)
        if (model::object_kind(instance) == ObjectKind::Image) images.push_back(&instance);
    if (images.empty() || !images.front()->orientation) return false;
    if (images.size() == 1) return images.front()->frames >= 3;

    const std::array<double, 6>& first = *images.front()->orientation;
    const Vec3 k = cross(row_of(first), column_of(first));
    std::vector<double> keys;
    keys.reserve(images.size());
    for (const InstanceRecord* image : images) {
        if (!image->position || !image->orientation || image->frames != 1) return false;
        if (cosines_differ(*image->orientation, first)) return false;
        keys.push_back(dot(*image->position, k));
    }
    std::sort(keys.begin(), keys.end(), total_order_less);
    dedup_positions(keys);
    if (keys.size() < 3) return false;
    const double mean = (keys.back() - keys.front()) / double(keys.size() - 1);
    if (!(mean > 0)) return false;
    return !spacing_is_irregular(keys, mean);
}

//-----------------------------------------------------------------------------
// [SECTION] Volume assembly
//-----------------------------------------------------------------------------

int32_t sample_bias(const std::optional<std::string>& rescale_type, bool ct) {
    return ct || rescale_type == "HU" ? 32768 : 0;
}

uint16_t stored_sample(float value, int32_t bias) {
    if (std::isnan(value)) return 0;
    // In double, so that huge values and infinities clamp instead of overflowing.
    const double v = std::round(double(value)) + double(bias);
    return uint16_t(std::clamp(v, 0.0, 65535.0));
}

void store_samples(std::span<const float> samples, int32_t bias, std::span<uint16_t> out) {
    parallel::for_blocks(samples.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) out[i] = stored_sample(samples[i], bias);
    });
}

void remember_frame(std::optional<CapturedFrame>& kept, const CapturedFrame& frame) {
    if (!kept || !kept->window) kept = frame;
}

std::optional<std::string> volume_size_error(uint64_t columns, uint64_t rows, uint64_t slices) {
    uint64_t voxels = 0;
    if (__builtin_mul_overflow(columns, rows, &voxels) || __builtin_mul_overflow(voxels, slices, &voxels))
        voxels = UINT64_MAX;
    if (voxels > kMaxVoxels) return fmt::format("volume too large ({} million voxels)", voxels / 1'000'000);
    return std::nullopt;
}

std::variant<MprVolume, std::string> assemble_volume(std::vector<MprSlice> slices,
                                                     const std::optional<CapturedFrame>& captured,
                                                     std::string modality, bool ct) {
    const std::optional<std::string> rescale_type = captured ? captured->rescale_type : std::nullopt;
    const int32_t value_offset = -sample_bias(rescale_type, ct);
    if (slices.size() < 3) return std::string(kTooFewSlices);

    const MprSlice& first = slices.front();
    const Vec3 r = row_of(first.orientation);
    const Vec3 c = column_of(first.orientation);
    const Vec3 rc = cross(r, c);
    const double length = norm(rc);
    if (!(length > 0.99 && length < 1.01)) return std::string(kBadOrientation);
    for (const MprSlice& slice : slices) {
        if (slice.columns != first.columns || slice.rows != first.rows) return std::string(kSizesDiffer);
        if (cosines_differ(slice.orientation, first.orientation)) return std::string(kOrientationsDiffer);
    }
    const Vec3 n{rc[0] / length, rc[1] / length, rc[2] / length};
    const uint64_t columns = first.columns;
    const uint64_t rows = first.rows;

    // Keys along the normal; a stable order keeps equal keys in load order.
    std::vector<std::pair<double, size_t>> order;
    order.reserve(slices.size());
    for (size_t i = 0; i < slices.size(); ++i) order.emplace_back(dot(n, slices[i].position), i);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return total_order_less(a.first, b.first); });
    std::vector<std::pair<double, size_t>> kept;
    kept.reserve(order.size());
    for (const auto& entry : order) {
        if (!kept.empty() && std::fabs(entry.first - kept.back().first) < 0.001) {
            std::vector<uint16_t>().swap(slices[entry.second].samples);
            continue;
        }
        kept.push_back(entry);
    }
    if (kept.size() < 3) return std::string(kTooFewPositions);

    double sum = 0;
    for (size_t i = 0; i + 1 < kept.size(); ++i) sum += kept[i + 1].first - kept[i].first;
    const double mean = sum / double(kept.size() - 1);
    std::vector<double> keys;
    keys.reserve(kept.size());
    for (const auto& entry : kept) keys.push_back(entry.first);
    if (!(mean > 0) || spacing_is_irregular(keys, mean)) return std::string(kIrregularSpacing);

    const MprSlice& base = slices[kept.front().second];
    for (const auto& entry : kept) {
        const Vec3& p = slices[entry.second].position;
        const Vec3 delta{p[0] - base.position[0], p[1] - base.position[1], p[2] - base.position[2]};
        if (std::fabs(dot(r, delta)) > 0.5 * base.spacing.second || std::fabs(dot(c, delta)) > 0.5 * base.spacing.first)
            return std::string(kSheared);
    }
    if (auto error = volume_size_error(columns, rows, kept.size())) return *error;

    MprVolume volume;
    volume.window = captured ? captured->window : std::nullopt;
    volume.modality = std::move(modality);
    volume.rescale_type = rescale_type;
    volume.nx = columns;
    volume.ny = rows;
    volume.nz = kept.size();
    volume.sx = base.spacing.second;
    volume.sy = base.spacing.first;
    volume.sz = mean;
    volume.row = r;
    volume.column = c;
    volume.normal = n;
    volume.value_offset = value_offset;
    volume.monochrome1 = captured && captured->monochrome1;
    volume.voi_function = captured ? captured->voi_function : decode::VoiFunction::Linear;

    const size_t plane = size_t(columns * rows);
    volume.voxels.resize(plane * kept.size());
    for (size_t z = 0; z < kept.size(); ++z) {
        std::vector<uint16_t>& samples = slices[kept[z].second].samples;
        std::copy_n(samples.begin(), std::min(plane, samples.size()), volume.voxels.begin() + ptrdiff_t(z * plane));
        std::vector<uint16_t>().swap(samples);
    }
    return volume;
}

std::pair<uint16_t, uint16_t> voxel_range(const MprVolume& volume) {
    using Range = std::pair<uint16_t, uint16_t>;
    return parallel::reduce_blocks(
        volume.voxels.size(), Range{65535, 0},
        [&](size_t begin, size_t end, Range acc) {
            for (size_t i = begin; i < end; ++i) {
                acc.first = std::min(acc.first, volume.voxels[i]);
                acc.second = std::max(acc.second, volume.voxels[i]);
            }
            return acc;
        },
        [](Range a, Range b) { return Range{std::min(a.first, b.first), std::max(a.second, b.second)}; });
}

//-----------------------------------------------------------------------------
// [SECTION] The build job
//-----------------------------------------------------------------------------

FileLoad load_slices_parallel(const BuildFrame& entry, const std::atomic<bool>& cancel,
                              std::atomic<uint64_t>& progress, bool ct) {
    static const std::filesystem::path kNoPath;
    loader::OpenResult opened = loader::open_dicom_file(entry.file ? *entry.file : kNoPath);
    if (auto* error = std::get_if<decode::DecodeError>(&opened)) return decode::format_decode_error(*error);
    const dicom::FilePtr& file = std::get<dicom::FilePtr>(opened);
    const dicom::DataSet* ds = file->dataset.get();

    FileSlices out;
    out.slices.reserve(entry.frames);
    for (uint32_t j = 0; j < entry.frames; ++j) {
        if (cancel.load()) return std::string(kCancelled);
        auto position = attrs::image_position_for_frame(ds, j);
        auto orientation = attrs::image_orientation_for_frame(ds, j);
        if (!position || !orientation) return std::string(kPositionMissing);
        decode::DecodeResult decoded = decode::decode_frame(file, j);
        if (auto* error = std::get_if<std::shared_ptr<const decode::DecodeError>>(&decoded))
            return decode::format_decode_error(**error);
        const decode::DecodedFramePtr frame = std::get<decode::DecodedFramePtr>(std::move(decoded));
        const decode::GreyPixels* grey = frame->grey();
        if (!grey) return std::string(kColour);
        if (!frame->spacing) return std::string(kSpacingMissing);

        MprSlice slice;
        slice.samples.resize(grey->samples.size());
        store_samples(grey->samples, sample_bias(frame->rescale_type, ct), slice.samples);
        slice.position = *position;
        slice.orientation = *orientation;
        slice.columns = frame->columns;
        slice.rows = frame->rows;
        slice.spacing = *frame->spacing;
        remember_frame(out.captured,
                       CapturedFrame{frame->window, frame->monochrome1, frame->voi_function, frame->rescale_type});
        out.slices.push_back(std::move(slice));
        progress.fetch_add(1);
    }
    return out;
}

BuildResult build_volume(const BuildRequest& request) {
    try {
        const bool ct = request.modality == "CT";
        std::vector<std::optional<FileLoad>> loads(request.frames.size());
        parallel::for_each_task(request.frames.size(), [&](size_t k) {
            try {
                loads[k] = load_slices_parallel(request.frames[k], *request.cancel, *request.progress, ct);
            } catch (...) {
                loads[k] = std::string(kInternalError);
            }
        });
        std::vector<MprSlice> slices;
        std::optional<CapturedFrame> captured;
        for (std::optional<FileLoad>& load : loads) {
            if (!load) return std::string(kInternalError);
            if (auto* error = std::get_if<std::string>(&*load)) return std::move(*error);
            FileSlices& file = std::get<FileSlices>(*load);
            for (MprSlice& slice : file.slices) slices.push_back(std::move(slice));
            if (file.captured) remember_frame(captured, *file.captured);
            load.reset();
        }
        auto assembled = assemble_volume(std::move(slices), captured, request.modality, ct);
        if (auto* error = std::get_if<std::string>(&assembled)) return std::move(*error);
        return std::make_shared<const MprVolume>(std::get<MprVolume>(std::move(assembled)));
    } catch (...) {
        return std::string(kInternalError);
    }
}

void build_volume_job(BuildRequest request) {
    BuildResult result = std::string(kInternalError);
    try {
        result = build_volume(request);
    } catch (...) {
    }
    try {
        request.result.send(std::move(result));
    } catch (...) {
    }
    try {
        if (request.repaint) request.repaint();
    } catch (...) {
    }
}

//-----------------------------------------------------------------------------
// [SECTION] Planes
//-----------------------------------------------------------------------------

size_t dominant_axis(const std::array<double, 3>& direction) {
    size_t best = 0;
    for (size_t i = 1; i < 3; ++i)
        if (std::fabs(direction[i]) >= std::fabs(direction[best])) best = i;
    return best;
}

std::array<MprPlane, 3> fixed_planes() {
    return {MprPlane{"Axial", 2, 0, 1, false, false}, MprPlane{"Coronal", 1, 0, 2, false, true},
            MprPlane{"Sagittal", 0, 1, 2, false, true}};
}

std::array<MprPlane, 3> plane_definitions(const MprVolume& volume) {
    // along[d]: the volume axis whose dominant patient axis is d.
    std::array<uint64_t, 3> along{3, 3, 3};
    for (uint64_t axis = 0; axis < 3; ++axis) {
        const size_t d = dominant_axis(volume.direction(axis));
        if (along[d] != 3) return fixed_planes();
        along[d] = axis;
    }
    const uint64_t X = along[0], Y = along[1], Z = along[2];
    auto dir = [&](uint64_t axis, size_t component) { return volume.direction(axis)[component]; };
    return {MprPlane{"Axial", Z, X, Y, dir(X, 0) < 0, dir(Y, 1) < 0},
            MprPlane{"Coronal", Y, X, Z, dir(X, 0) < 0, dir(Z, 2) > 0},
            MprPlane{"Sagittal", X, Y, Z, dir(Y, 1) < 0, dir(Z, 2) > 0}};
}

PlaneImage extract_plane(const MprVolume& volume, const MprPlane& plane, uint64_t slice) {
    PlaneImage image;
    image.width = volume.dim(plane.h_axis);
    image.height = volume.dim(plane.v_axis);
    const uint64_t depth = volume.dim(plane.slice_axis);
    if (image.width == 0 || image.height == 0 || depth == 0) {
        image.width = image.height = 0;
        return image;
    }
    slice = std::min(slice, depth - 1);
    // Strides in the voxel list per step along each volume axis.
    const std::array<uint64_t, 3> stride{1, volume.nx, volume.nx * volume.ny};
    const uint64_t hs = stride[plane.h_axis], vs = stride[plane.v_axis];
    const uint64_t base = slice * stride[plane.slice_axis];
    image.values.resize(size_t(image.width * image.height));
    const uint16_t* voxels = volume.voxels.data();
    const int32_t offset = volume.value_offset;
    const uint64_t width = image.width, height = image.height;
    for (uint64_t r = 0; r < height; ++r) {
        const uint64_t v = plane.flip_v ? height - 1 - r : r;
        float* out = image.values.data() + r * width;
        const uint16_t* line = voxels + base + v * vs;
        if (plane.flip_h)
            for (uint64_t c = 0; c < width; ++c) out[c] = float(int32_t(line[(width - 1 - c) * hs]) + offset);
        else
            for (uint64_t c = 0; c < width; ++c) out[c] = float(int32_t(line[c * hs]) + offset);
    }
    return image;
}

char orientation_letter(const std::array<double, 3>& direction) {
    switch (dominant_axis(direction)) {
        case 0: return direction[0] >= 0 ? 'L' : 'R';
        case 1: return direction[1] >= 0 ? 'P' : 'A';
        default: return direction[2] >= 0 ? 'S' : 'I';
    }
}

}  // namespace mpr
