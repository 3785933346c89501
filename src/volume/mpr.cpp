// Volumes from slice series: which series qualify, the build that loads, checks, orders
// and stacks their frames, and the planes cut out of a volume.
#include "volume/mpr.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "common/parallel.hpp"
#include "decoding/decode.hpp"
#include "decoding/loader.hpp"
#include "decoding/pixel.hpp"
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

// Keeps, walking a sorted list from its second element, only the elements whose key is at
// least 0.001 from the key of the last one kept: the first of a run of near-equal keys stays.
template <typename T, typename Key>
void keep_distinct(std::vector<T>& sorted, Key key) {
    if (sorted.size() < 2) return;
    size_t kept = 1;
    for (size_t i = 1; i < sorted.size(); ++i)
        if (!(std::fabs(key(sorted[i]) - key(sorted[kept - 1])) < 0.001)) sorted[kept++] = sorted[i];
    sorted.resize(kept);
}

// A slice lies more than half a pixel beside the base slice, along the row direction r
// or the column direction c: the stack is sheared (gantry tilt).
bool sheared(const Vec3& r, const Vec3& c, const Vec3& base, const Vec3& position, PixelSpacing spacing) {
    const Vec3 delta{position[0] - base[0], position[1] - base[1], position[2] - base[2]};
    return std::fabs(dot(r, delta)) > 0.5 * spacing.column || std::fabs(dot(c, delta)) > 0.5 * spacing.row;
}

// Folds `lines` rows of nx voxels, `stride` apart, into per-column minima and maxima,
// the values flipped to signed 16 bits, whose minimum and maximum the baseline vector
// instructions have.
void fold_lines(const uint16_t* first, uint64_t nx, uint64_t stride, uint64_t lines, int16_t* lo, int16_t* hi) {
    for (uint64_t line = 0; line < lines; ++line) {
        const uint16_t* row = first + line * stride;
        size_t x = 0;
        // Runs of a fixed length through local copies, which the compiler turns into vector
        // code at -O2.
        for (; x + 16 <= nx; x += 16) {
            uint16_t r[16];
            int16_t l[16], h[16];
            std::memcpy(r, row + x, sizeof r);
            std::memcpy(l, lo + x, sizeof l);
            std::memcpy(h, hi + x, sizeof h);
            for (size_t k = 0; k < 16; ++k) {
                const int16_t v = int16_t(r[k] ^ 0x8000u);
                l[k] = v < l[k] ? v : l[k];
                h[k] = v > h[k] ? v : h[k];
            }
            std::memcpy(lo + x, l, sizeof l);
            std::memcpy(hi + x, h, sizeof h);
        }
        for (; x < nx; ++x) {
            const int16_t v = int16_t(row[x] ^ 0x8000u);
            lo[x] = std::min(lo[x], v);
            hi[x] = std::max(hi[x], v);
        }
    }
}

// Merges folded columns into the ranges of their bricks, kSide columns each.
void merge_columns(const int16_t* lo, const int16_t* hi, uint64_t nx, std::pair<uint16_t, uint16_t>* ranges) {
    for (uint64_t b = 0; b * BrickRanges::kSide < nx; ++b) {
        int16_t l = INT16_MAX, h = INT16_MIN;
        for (uint64_t x = b * BrickRanges::kSide; x < std::min(nx, b * BrickRanges::kSide + BrickRanges::kSide); ++x) {
            l = std::min(l, lo[x]);
            h = std::max(h, hi[x]);
        }
        auto& r = ranges[b];
        r.first = std::min(r.first, uint16_t(uint16_t(l) ^ 0x8000u));
        r.second = std::max(r.second, uint16_t(uint16_t(h) ^ 0x8000u));
    }
}

// The ranges of one plane's tiles of kSide × kSide voxels, row of tiles by row of tiles.
void tile_ranges(const uint16_t* plane, uint64_t nx, uint64_t ny, std::pair<uint16_t, uint16_t>* tiles) {
    constexpr uint64_t side = BrickRanges::kSide;
    const uint64_t tx = (nx + side - 1) / side;
    std::vector<int16_t> lo(static_cast<size_t>(nx)), hi(static_cast<size_t>(nx));
    for (uint64_t ty = 0; ty * side < ny; ++ty) {
        std::fill(lo.begin(), lo.end(), INT16_MAX);
        std::fill(hi.begin(), hi.end(), INT16_MIN);
        fold_lines(plane + ty * side * nx, nx, nx, std::min(side, ny - ty * side), lo.data(), hi.data());
        std::pair<uint16_t, uint16_t>* row = tiles + ty * tx;
        std::fill(row, row + tx, std::pair<uint16_t, uint16_t>{65535, 0});
        merge_columns(lo.data(), hi.data(), nx, row);
    }
}

// Puts plane from[z] of the stack at plane z, for z < from.size(); the planes listed are
// distinct. Planes beyond from.size() are left in any order.
void order_stack(SliceStack& stack, std::span<const size_t> from) {
    const size_t plane = size_t(stack.columns * stack.rows);
    if (std::is_sorted(from.begin(), from.end())) {
        // Distinct and ascending: from[z] ≥ z, so moving down in order never overwrites a
        // plane still to be moved. Slices loaded in order (or with duplicates dropped)
        // take this path; the planes already in place cost nothing.
        for (size_t z = 0; z < from.size(); ++z)
            if (from[z] != z) std::memmove(stack.plane(z), stack.plane(from[z]), plane * sizeof(uint16_t));
        return;
    }
    // Any other order (slices listed from the top down, say): a whole permutation of the
    // planes, its cycles followed in parallel, each with a plane of its own to hold.
    std::vector<size_t> source(stack.planes);
    std::vector<bool> used(stack.planes, false);
    for (size_t z = 0; z < from.size(); ++z) source[z] = from[z], used[from[z]] = true;
    size_t next = from.size();
    for (size_t p = 0; p < stack.planes; ++p)
        if (!used[p]) source[next++] = p;
    std::vector<size_t> starts;
    std::vector<bool> seen(stack.planes, false);
    for (size_t start = 0; start < stack.planes; ++start) {
        if (seen[start] || source[start] == start) continue;
        starts.push_back(start);
        for (size_t z = start; !seen[z]; z = source[z]) seen[z] = true;
    }
    parallel::for_each_task(starts.size(), [&](size_t c) {
        const size_t start = starts[c];
        std::vector<uint16_t> held(stack.plane(start), stack.plane(start) + plane);
        size_t z = start;
        while (source[z] != start) {
            std::memcpy(stack.plane(z), stack.plane(source[z]), plane * sizeof(uint16_t));
            z = source[z];
        }
        std::memcpy(stack.plane(z), held.data(), plane * sizeof(uint16_t));
    });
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
    keep_distinct(keys, [](double key) { return key; });
}

bool spacing_is_irregular(std::span<const double> keys, double mean) {
    if (keys.size() < 2) return false;
    const double tolerance = 0.05 * mean + 0.01;
    for (size_t i = 0; i + 1 < keys.size(); ++i)
        if (!(std::fabs((keys[i + 1] - keys[i]) - mean) <= tolerance)) return true;
    return false;
}

std::optional<std::string_view> series_refusal(const SeriesRecord& series) {
    if (series.modality != "CT" && series.modality != "MR") return text_of(Text::NotCtOrMr);
    if (series.frames.size() < 3) return text_of(Text::TooFewSlices);
    std::vector<const InstanceRecord*> images;
    for (const InstanceRecord& instance : series.instances)
        if (model::object_kind(instance) == ObjectKind::Image) images.push_back(&instance);
    if (images.empty()) return text_of(Text::TooFewSlices);
    if (!images.front()->orientation) return text_of(Text::PositionMissing);
    if (images.size() == 1) {
        if (images.front()->frames >= 3) return std::nullopt;
        return text_of(Text::TooFewSlices);
    }

    const InstanceRecord& first = *images.front();
    const std::array<double, 6>& orientation = *first.orientation;
    const Vec3 r = row_of(orientation), c = column_of(orientation);
    const Vec3 k = cross(r, c);
    std::vector<std::pair<double, const InstanceRecord*>> order;
    order.reserve(images.size());
    for (const InstanceRecord* image : images) {
        if (!image->position || !image->orientation) return text_of(Text::PositionMissing);
        if (image->frames != 1) return text_of(Text::MultiFrameAmongOthers);
        if (image->rows != first.rows || image->columns != first.columns) return text_of(Text::SizesDiffer);
        if (cosines_differ(*image->orientation, orientation)) return text_of(Text::OrientationsDiffer);
        order.emplace_back(dot(*image->position, k), image);
    }
    // As the build orders its slices: equal keys keep their series order.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return total_order_less(a.first, b.first); });
    keep_distinct(order, [](const auto& entry) { return entry.first; });
    if (order.size() < 3) return text_of(Text::TooFewPositions);
    std::vector<double> keys;
    keys.reserve(order.size());
    for (const auto& entry : order) keys.push_back(entry.first);
    const double mean = (keys.back() - keys.front()) / double(keys.size() - 1);
    if (!(mean > 0) || spacing_is_irregular(keys, mean)) return text_of(Text::IrregularSpacing);

    // The build's shear test, where the records know the pixel spacing.
    const InstanceRecord& base = *order.front().second;
    if (base.pixel_spacing) {
        for (const auto& entry : order)
            if (sheared(r, c, *base.position, *entry.second->position, *base.pixel_spacing))
                return text_of(Text::Sheared);
    }
    return std::nullopt;
}

bool series_qualifies(const SeriesRecord& series) { return !series_refusal(series); }

//-----------------------------------------------------------------------------
// [SECTION] Volume assembly
//-----------------------------------------------------------------------------

int32_t sample_bias(const std::optional<std::string>& rescale_type, bool ct) {
    return ct || decode::is_hounsfield(rescale_type) ? 32768 : 0;
}

uint16_t stored_sample(float value, int32_t bias) {
    if (std::isnan(value)) return 0;
    // In double, so that huge values and infinities clamp instead of overflowing.
    const double v = std::round(double(value)) + double(bias);
    return uint16_t(std::clamp(v, 0.0, 65535.0));
}

void store_samples(std::span<const float> samples, int32_t bias, std::span<uint16_t> out) {
    // stored_sample without library calls, so that the loop vectorises. Clamping to
    // [−bias − 1, 65536 − bias] first changes no result (both ends clamp to 0 and 65535
    // anyway), sends NaN to the low end (stored as 0) and keeps the value within float's
    // exact integers, where v − trunc(v) is the exact fraction.
    const float lo = float(-bias - 1), hi = float(65536 - bias);
    auto store = [=](float v) {
        v = v > lo ? v : lo;
        v = v < hi ? v : hi;
        const int32_t whole = int32_t(v);
        const float fraction = v - float(whole);
        const int32_t rounded = whole + int32_t(fraction >= 0.5f) - int32_t(fraction <= -0.5f);
        const int32_t stored = rounded + bias;
        return uint16_t(stored < 0 ? 0 : stored > 65535 ? 65535 : stored);
    };
    parallel::for_blocks(samples.size(), [&](size_t begin, size_t end) {
        const float* in = samples.data();
        uint16_t* to = out.data();
        size_t i = begin;
        // Runs of a fixed length, which the compiler turns into vector code at -O2.
        for (; i + 16 <= end; i += 16)
            for (size_t k = 0; k < 16; ++k) to[i + k] = store(in[i + k]);
        for (; i < end; ++i) to[i] = store(in[i]);
    });
}

void store_stored_samples(const decode::StoredGrey& grey, int32_t bias, std::span<uint16_t> out) {
    const decode::SampleFormat& f = grey.format;
    const size_t width = (f.bits_allocated + 7u) / 8u;
    const size_t n = std::min(grey.n, out.size());
    const double intercept = grey.intercept;
    if (width <= 2 && grey.slope == 1.0 && intercept == std::trunc(intercept) && std::fabs(intercept) <= 1048576.0) {
        // Slope 1 and a whole intercept: the value is the integer sample + intercept, exact
        // in float and unchanged by rounding, so integer arithmetic gives the same voxels.
        const uint32_t shift = uint32_t(f.high_bit + 1 - f.bits_stored);
        const uint32_t mask = f.bits_stored >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << f.bits_stored) - 1;
        const uint32_t sign = f.is_signed ? uint32_t{1} << (f.bits_stored - 1) : 0;
        const int32_t offset = int32_t(intercept) + bias;
        const uint8_t* src = grey.bytes.data();
        auto convert = [&](auto raw_type) {
            using Raw = decltype(raw_type);
            auto one = [=](Raw raw) {
                const uint32_t v = (uint32_t(raw) >> shift) & mask;
                const int32_t stored = int32_t(v) - int32_t((v & sign) << 1) + offset;
                return uint16_t(stored < 0 ? 0 : stored > 65535 ? 65535 : stored);
            };
            parallel::for_blocks(n, [&](size_t begin, size_t end) {
                uint16_t* to = out.data();
                size_t i = begin;
                // Runs of a fixed length through a local copy (the bytes may be unaligned),
                // which the compiler turns into vector code at -O2.
                for (; i + 16 <= end; i += 16) {
                    Raw raws[16];
                    std::memcpy(raws, src + i * sizeof(Raw), sizeof raws);
                    uint16_t stored[16];
                    for (size_t k = 0; k < 16; ++k) stored[k] = one(raws[k]);
                    std::memcpy(to + i, stored, sizeof stored);
                }
                for (; i < end; ++i) {
                    Raw raw;
                    std::memcpy(&raw, src + i * sizeof(Raw), sizeof(Raw));
                    to[i] = one(raw);
                }
            });
        };
        if (width == 1)
            convert(uint8_t{});
        else
            convert(uint16_t{});
        return;
    }
    // Anything else: through the decoder's own conversion, a block at a time.
    parallel::for_blocks(n, [&](size_t begin, size_t end) {
        float values[4096];
        for (size_t i = begin; i < end; i += 4096) {
            const size_t count = std::min<size_t>(4096, end - i);
            const std::span<const uint8_t> bytes = grey.bytes.subspan(i * width);
            const std::span<float> to(values, count);
            if (width == 1)
                pixel::convert_samples_8bit(bytes, f, grey.slope, grey.intercept, to);
            else if (width == 2)
                pixel::convert_samples_16bit(bytes, f, grey.slope, grey.intercept, to);
            else
                pixel::convert_samples_32bit(bytes, f, grey.slope, grey.intercept, to);
            store_samples(to, bias, out.subspan(i, count));
        }
    });
}

void remember_frame(std::optional<CapturedFrame>& kept, const CapturedFrame& frame) {
    if (!kept || !kept->window) kept = frame;
}

std::optional<std::string> volume_size_error(uint64_t columns, uint64_t rows, uint64_t slices) {
    uint64_t voxels = 0;
    if (__builtin_mul_overflow(columns, rows, &voxels) || __builtin_mul_overflow(voxels, slices, &voxels))
        voxels = UINT64_MAX;
    if (voxels > kMaxVoxels) return fmt::format(text_of(Text::TooLarge), voxels / 1'000'000);
    return std::nullopt;
}

std::optional<GeometryRefusal> geometry_refusal(uint64_t columns, uint64_t rows, uint64_t slices,
                                                const PixelSpacing& pixel_spacing, double slice_spacing) {
    auto plausible = [](double spacing) { return spacing >= kMinSpacing && spacing <= kMaxSpacing; };
    if (!plausible(pixel_spacing.column) || !plausible(pixel_spacing.row)) return GeometryRefusal::PixelSpacing;
    if (!plausible(slice_spacing)) return GeometryRefusal::SliceSpacing;
    if (double(columns) * pixel_spacing.column > kMaxExtent || double(rows) * pixel_spacing.row > kMaxExtent ||
        double(slices) * slice_spacing > kMaxExtent)
        return GeometryRefusal::Extent;
    return std::nullopt;
}

std::variant<MprVolume, std::string> assemble_volume(std::vector<MprSlice> slices,
                                                     const std::optional<CapturedFrame>& captured,
                                                     std::string modality, bool ct, SliceStack* stack) {
    const std::optional<std::string> rescale_type = captured ? captured->rescale_type : std::nullopt;
    const int32_t value_offset = -sample_bias(rescale_type, ct);
    if (slices.size() < 3) return std::string(text_of(Text::TooFewSlices));

    const MprSlice& first = slices.front();
    const Vec3 r = row_of(first.orientation);
    const Vec3 c = column_of(first.orientation);
    const Vec3 rc = cross(r, c);
    const double length = norm(rc);
    if (!(length > 0.99 && length < 1.01)) return std::string(text_of(Text::BadOrientation));
    for (const MprSlice& slice : slices) {
        if (slice.columns != first.columns || slice.rows != first.rows) return std::string(text_of(Text::SizesDiffer));
        if (cosines_differ(slice.orientation, first.orientation)) return std::string(text_of(Text::OrientationsDiffer));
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
    if (kept.size() < 3) return std::string(text_of(Text::TooFewPositions));

    double sum = 0;
    for (size_t i = 0; i + 1 < kept.size(); ++i) sum += kept[i + 1].first - kept[i].first;
    const double mean = sum / double(kept.size() - 1);
    std::vector<double> keys;
    keys.reserve(kept.size());
    for (const auto& entry : kept) keys.push_back(entry.first);
    if (!(mean > 0) || spacing_is_irregular(keys, mean)) return std::string(text_of(Text::IrregularSpacing));

    const MprSlice& base = slices[kept.front().second];
    if (auto refusal = geometry_refusal(columns, rows, kept.size(), base.spacing, mean))
        return std::string(refusal_text(*refusal));
    for (const auto& entry : kept)
        if (sheared(r, c, base.position, slices[entry.second].position, base.spacing))
            return std::string(text_of(Text::Sheared));
    if (auto error = volume_size_error(columns, rows, kept.size())) return *error;

    MprVolume volume;
    volume.window = captured ? captured->window : std::nullopt;
    volume.modality = std::move(modality);
    volume.rescale_type = rescale_type;
    volume.nx = columns;
    volume.ny = rows;
    volume.nz = kept.size();
    volume.pixel_spacing = base.spacing;
    volume.slice_spacing = mean;
    volume.row = r;
    volume.column = c;
    volume.normal = n;
    volume.value_offset = value_offset;
    volume.monochrome1 = captured && captured->monochrome1;
    volume.voi_function = captured ? captured->voi_function : decode::VoiFunction::Linear;

    const size_t plane = size_t(columns * rows);
    const bool in_stack = stack && stack->columns == columns && stack->rows == rows &&
                          std::all_of(kept.begin(), kept.end(), [&](const auto& e) { return slices[e.second].plane; });
    if (in_stack) {
        std::vector<size_t> from;
        from.reserve(kept.size());
        for (const auto& entry : kept) from.push_back(*slices[entry.second].plane);
        order_stack(*stack, from);
        stack->voxels.resize(plane * kept.size());
        volume.voxels = std::move(stack->voxels);
        if (stack->tiles.size() == stack->planes * stack->tiles_per_plane()) {
            // Brick ranges from the planes' tile ranges, eight slices a brick.
            const size_t per_plane = stack->tiles_per_plane();
            auto bricks = std::make_shared<BrickRanges>();
            bricks->bx = (columns + BrickRanges::kSide - 1) / BrickRanges::kSide;
            bricks->by = (rows + BrickRanges::kSide - 1) / BrickRanges::kSide;
            bricks->bz = (kept.size() + BrickRanges::kSide - 1) / BrickRanges::kSide;
            bricks->ranges.assign(size_t(bricks->bz) * per_plane, {uint16_t(65535), uint16_t(0)});
            for (size_t z = 0; z < kept.size(); ++z) {
                const auto* tiles = stack->tiles.data() + from[z] * per_plane;
                auto* ranges = bricks->ranges.data() + z / BrickRanges::kSide * per_plane;
                for (size_t i = 0; i < per_plane; ++i) {
                    ranges[i].first = std::min(ranges[i].first, tiles[i].first);
                    ranges[i].second = std::max(ranges[i].second, tiles[i].second);
                }
            }
            volume.bricks = std::move(bricks);
        }
        return volume;
    }
    volume.voxels.resize(plane * kept.size());
    parallel::for_each_task(kept.size(), [&](size_t z) {
        MprSlice& slice = slices[kept[z].second];
        uint16_t* to = volume.voxels.data() + z * plane;
        const uint16_t* source = slice.plane && stack ? stack->plane(*slice.plane) : slice.samples.data();
        const size_t n = slice.plane && stack ? std::min<size_t>(plane, size_t(stack->columns * stack->rows))
                                              : std::min(plane, slice.samples.size());
        std::copy_n(source, n, to);
        std::fill(to + n, to + plane, uint16_t{0});
        std::vector<uint16_t>().swap(slice.samples);
    });
    return volume;
}

BrickRanges brick_ranges(const MprVolume& volume) {
    constexpr uint64_t side = BrickRanges::kSide;
    BrickRanges out;
    const uint64_t nx = volume.nx, ny = volume.ny, nz = volume.nz;
    if (nx == 0 || ny == 0 || nz == 0 || volume.voxels.size() < nx * ny * nz) return out;
    out.bx = (nx + side - 1) / side, out.by = (ny + side - 1) / side, out.bz = (nz + side - 1) / side;
    out.ranges.assign(size_t(out.bx * out.by * out.bz), {uint16_t(65535), uint16_t(0)});
    parallel::for_each_task(size_t(out.bz * out.by), [&](size_t layer_row) {
        const uint64_t bz = layer_row / out.by, by = layer_row % out.by;
        // Column by column over the brick row's lines first, then across each brick's columns.
        std::vector<int16_t> lo(size_t(nx), INT16_MAX), hi(size_t(nx), INT16_MIN);
        const uint64_t lines = std::min(ny, by * side + side) - by * side;
        for (uint64_t z = bz * side; z < std::min(nz, bz * side + side); ++z)
            fold_lines(volume.voxels.data() + (z * ny + by * side) * nx, nx, nx, lines, lo.data(), hi.data());
        merge_columns(lo.data(), hi.data(), nx, out.ranges.data() + layer_row * out.bx);
    });
    return out;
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

namespace {

// A file opened for a build, with the position and orientation of its frames up to the
// first one that lacks them.
struct OpenedFile {
    dicom::FilePtr file;
    std::vector<std::pair<Vec3, std::array<double, 6>>> geometry;  // frames 0, 1, … in order
};
using Opened = std::variant<OpenedFile, std::string>;

Opened open_for_build(const BuildFrame& entry, const std::atomic<bool>& cancel) {
    static const std::filesystem::path kNoPath;
    if (cancel.load()) return std::string(text_of(Text::Cancelled));
    loader::OpenResult opened = loader::open_dicom_file(entry.file ? *entry.file : kNoPath);
    if (auto* error = std::get_if<decode::DecodeError>(&opened)) return decode::format_decode_error(*error);
    OpenedFile out{std::get<dicom::FilePtr>(std::move(opened)), {}};
    const dicom::DataSet* ds = out.file->dataset.get();
    // Every frame takes at least a byte of the file: a frame count beyond that cannot be
    // read, and stops the loop here rather than at the count.
    const uint64_t frames = std::min<uint64_t>(entry.frames, out.file->file_size + 1);
    out.geometry.reserve(size_t(std::min<uint64_t>(frames, 4096)));
    for (uint32_t j = 0; j < frames; ++j) {
        auto position = attrs::image_position_for_frame(ds, j);
        auto orientation = attrs::image_orientation_for_frame(ds, j);
        if (!position || !orientation) break;
        out.geometry.emplace_back(*position, *orientation);
    }
    return out;
}

// Decodes an opened file's frames in order. A frame of the stack's size goes straight
// into its plane (first_plane + j); any other keeps samples of its own.
FileLoad decode_opened(const OpenedFile& opened, uint32_t frames, const std::atomic<bool>& cancel,
                       std::atomic<uint64_t>& progress, bool ct, SliceStack* stack, size_t first_plane) {
    FileSlices out;
    out.slices.reserve(std::min<size_t>(frames, opened.geometry.size() + 1));
    for (uint32_t j = 0; j < frames; ++j) {
        if (cancel.load()) return std::string(text_of(Text::Cancelled));
        if (j >= opened.geometry.size()) return std::string(text_of(Text::PositionMissing));
        // The samples go straight to their voxels, inside the decoder's call (compressed
        // samples live only that long): into the stack plane when the frame has the
        // stack's size, else into the slice's own list.
        MprSlice slice;
        const size_t plane = stack ? size_t(stack->columns * stack->rows) : 0;
        const int32_t bias = sample_bias(decode::read_rescale_type(*opened.file->dataset), ct);
        const bool to_stack = stack && first_plane + j < stack->planes;
        decode::DecodeResult decoded = decode::decode_frame(*opened.file, j, [&](const decode::StoredGrey& grey) {
            if (to_stack && grey.n == plane) {
                store_stored_samples(grey, bias, std::span(stack->plane(first_plane + j), plane));
                slice.plane = first_plane + j;
            } else {
                slice.samples.resize(grey.n);
                store_stored_samples(grey, bias, slice.samples);
            }
        });
        if (auto* error = std::get_if<std::shared_ptr<const decode::DecodeError>>(&decoded))
            return decode::format_decode_error(**error);
        decode::DecodedFramePtr frame = std::get<decode::DecodedFramePtr>(std::move(decoded));
        if (!frame->grey()) return std::string(text_of(Text::Colour));
        if (!frame->spacing) return std::string(text_of(Text::SpacingMissing));
        if (slice.plane && (frame->columns != stack->columns || frame->rows != stack->rows)) {
            // Not the stack's shape after all: the samples move to a list of their own.
            slice.samples.assign(stack->plane(*slice.plane), stack->plane(*slice.plane) + plane);
            slice.plane.reset();
        }
        if (sample_bias(frame->rescale_type, ct) != bias) {
            // The frame names another rescale type than its data set suggested: convert
            // again from the decoder's values.
            frame = std::get<decode::DecodedFramePtr>(decode::decode_frame(*opened.file, j));
            const auto& values = frame->grey()->samples;
            const std::span<uint16_t> to =
                slice.plane ? std::span(stack->plane(*slice.plane), plane) : std::span<uint16_t>(slice.samples);
            store_samples(std::span(values.data(), std::min(values.size(), to.size())),
                          sample_bias(frame->rescale_type, ct), to);
        }
        if (slice.plane)
            tile_ranges(stack->plane(*slice.plane), stack->columns, stack->rows,
                        stack->tiles.data() + *slice.plane * stack->tiles_per_plane());
        slice.position = opened.geometry[j].first;
        slice.orientation = opened.geometry[j].second;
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

// The stack of a build, set up by the first file opened: a plane for every frame of the
// request, of that file's size, when that many voxels are allowed at all.
struct StackPlan {
    std::mutex lock;
    bool decided = false;
    bool usable = false;
    SliceStack stack;

    SliceStack* decide(const dicom::DataSet* ds, uint64_t frames) {
        std::lock_guard guard(lock);
        if (!decided) {
            decided = true;
            const auto columns = attrs::get_int(ds, 0x0028, 0x0011), rows = attrs::get_int(ds, 0x0028, 0x0010);
            if (columns && rows && *columns >= 1 && *rows >= 1 && *columns <= 65535 && *rows <= 65535 &&
                !volume_size_error(uint64_t(*columns), uint64_t(*rows), frames)) {
                stack.columns = uint64_t(*columns);
                stack.rows = uint64_t(*rows);
                stack.planes = size_t(frames);
                stack.voxels.resize(stack.planes * size_t(stack.columns * stack.rows));  // unset: planes are written
                stack.tiles.resize(stack.planes * stack.tiles_per_plane());
                usable = true;
            }
        }
        return usable ? &stack : nullptr;
    }
};

}  // namespace

FileLoad load_slices_parallel(const BuildFrame& entry, const std::atomic<bool>& cancel,
                              std::atomic<uint64_t>& progress, bool ct) {
    Opened opened = open_for_build(entry, cancel);
    if (auto* error = std::get_if<std::string>(&opened)) return std::move(*error);
    return decode_opened(std::get<OpenedFile>(opened), entry.frames, cancel, progress, ct, nullptr, 0);
}

BuildResult build_volume(const BuildRequest& request) {
    try {
        const bool ct = request.modality == "CT";
        const size_t files = request.frames.size();
        // Every frame has a plane of the stack, in series order; the assembly then puts the
        // planes in slice order, which costs nothing when the series lists them so.
        std::vector<size_t> first_plane(files);
        uint64_t planes = 0;
        for (size_t k = 0; k < files; ++k) {
            first_plane[k] = size_t(planes);
            planes += request.frames[k].frames;
        }
        StackPlan plan;
        std::vector<std::optional<FileLoad>> loads(files);
        parallel::for_each_task(files, [&](size_t k) {
            try {
                Opened opened = open_for_build(request.frames[k], *request.cancel);
                if (auto* error = std::get_if<std::string>(&opened)) {
                    loads[k] = std::move(*error);
                    return;
                }
                const OpenedFile& file = std::get<OpenedFile>(opened);
                SliceStack* stack = plan.decide(file.file->dataset.get(), planes);
                loads[k] = decode_opened(file, request.frames[k].frames, *request.cancel, *request.progress, ct, stack,
                                         first_plane[k]);
            } catch (...) {
                loads[k] = std::string(text_of(Text::InternalError));
            }
        });
        const bool stacked = plan.usable;
        SliceStack& stack = plan.stack;
        std::vector<MprSlice> slices;
        std::optional<CapturedFrame> captured;
        for (std::optional<FileLoad>& load : loads) {
            if (!load) return std::string(text_of(Text::InternalError));
            if (auto* error = std::get_if<std::string>(&*load)) return std::move(*error);
            FileSlices& file = std::get<FileSlices>(*load);
            for (MprSlice& slice : file.slices) slices.push_back(std::move(slice));
            if (file.captured) remember_frame(captured, *file.captured);
            load.reset();
        }
        auto assembled =
            assemble_volume(std::move(slices), captured, request.modality, ct, stacked ? &stack : nullptr);
        if (auto* error = std::get_if<std::string>(&assembled)) return std::move(*error);
        MprVolume& volume = std::get<MprVolume>(assembled);
        if (!volume.bricks) volume.bricks = std::make_shared<const BrickRanges>(brick_ranges(volume));
        return std::make_shared<const MprVolume>(std::move(volume));
    } catch (...) {
        return std::string(text_of(Text::InternalError));
    }
}

void build_volume_job(BuildRequest request) {
    BuildResult result = std::string(text_of(Text::InternalError));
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
    return {MprPlane{text_of(Text::Axial), 2, 0, 1, false, false},
            MprPlane{text_of(Text::Coronal), 1, 0, 2, false, true},
            MprPlane{text_of(Text::Sagittal), 0, 1, 2, false, true}};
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
    return {MprPlane{text_of(Text::Axial), Z, X, Y, dir(X, 0) < 0, dir(Y, 1) < 0},
            MprPlane{text_of(Text::Coronal), Y, X, Z, dir(X, 0) < 0, dir(Z, 2) > 0},
            MprPlane{text_of(Text::Sagittal), X, Y, Z, dir(Y, 1) < 0, dir(Z, 2) > 0}};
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
