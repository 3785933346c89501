// JPEG-LS frame decoding.
//
// Index of this file
// [SECTION] Component plans
// [SECTION] Checks of the scan set and the destination
// [SECTION] Scan decoding and frame assembly
// [SECTION] Colour transforms and packing
// [SECTION] Entry point

#include "decoding/jpegls/frame.hpp"

#include <algorithm>
#include <cstring>

#include "decoding/jpegls/error.hpp"
#include "decoding/jpegls/marker.hpp"

namespace jpegls {

//-----------------------------------------------------------------------------------------
// [SECTION] Component plans
//-----------------------------------------------------------------------------------------

std::vector<JpegLsComponentPlan> plan_component_planes(uint64_t columns, uint64_t lines,
                                                       std::span<const std::pair<uint8_t, uint8_t>> sampling) {
    // The largest factors start at 1, so an empty sampling list still yields no division by zero
    // below.
    uint64_t h_max = 1;
    uint64_t v_max = 1;
    for (const auto& [h, v] : sampling) {
        h_max = std::max<uint64_t>(h_max, h);
        v_max = std::max<uint64_t>(v_max, v);
    }
    std::vector<JpegLsComponentPlan> plans;
    plans.reserve(sampling.size());
    // Each size is rounded up: with columns = 5, h = 1 and h_max = 2, the width is (5·1 + 1) / 2 =
    // 3. A component with h = h_max gets exactly the frame's columns.
    for (const auto& [h, v] : sampling)
        plans.push_back({(columns * h + h_max - 1) / h_max, (lines * v + v_max - 1) / v_max, h, v});
    return plans;
}

// all_of on an empty span returns true without calling the lambda, so plans[0] is only read when
// at least one plan exists.
bool equal_component_dimensions(std::span<const JpegLsComponentPlan> plans) {
    return std::all_of(plans.begin(), plans.end(), [&](const JpegLsComponentPlan& p) {
        return p.width == plans[0].width && p.height == plans[0].height;
    });
}

// The planes start empty. In the plane-interleaved path each one is replaced by the result of
// decode_scan, at the scan's component_index.
std::vector<std::vector<uint16_t>> allocate_scan_planes(size_t component_count) {
    return std::vector<std::vector<uint16_t>>(component_count);
}

//-----------------------------------------------------------------------------------------
// [SECTION] Checks of the scan set and the destination
//-----------------------------------------------------------------------------------------

namespace {

// The first scan's NEAR, ILV and point transform hold for the image; plane-interleaved
// scans each name one distinct SOF55 component, interleaved ones are the only scan.
void check_scan_set(JpegLsCodestream& stream, std::span<const JpegLsComponentPlan> plans) {
    const JpegLsHeader& header = stream.header;
    auto& scans = stream.scans;
    // scans is never empty here: read_codestream fails with MissingSos unless the first marker
    // after the header is SOS, and it pushes that scan's record before returning.
    const JpegLsScanRecord& first = scans.front();
    // Indexed by position in SOF55, not by component id. It records which components already have
    // a plane-interleaved scan.
    std::vector<bool> seen(header.component_count, false);
    for (auto& scan : scans) {
        if (scan.near != first.near || scan.interleave_mode != first.interleave_mode ||
            scan.point_transform != first.point_transform)
            fail(Errc::ScanParametersMismatch);
        // For line or sample interleaving (modes 1 and 2) the loop only compares parameters with
        // the first scan; ids and counts are checked after the loop.
        if (first.interleave_mode != 0) continue;
        if (scan.component_count != 1) fail(Errc::PlaneScanComponents);
        const auto& ids = header.component_ids;
        const auto it = std::find(ids.begin(), ids.end(), scan.component_ids[0]);
        if (it == ids.end()) fail(Errc::SosComponentIdMismatch);
        const auto index = static_cast<size_t>(it - ids.begin());
        if (seen[index]) fail(Errc::DuplicateComponentScan);
        seen[index] = true;
        // Writes the component's SOF55 position into the scan record. decode_scans uses it to
        // choose the plan and the output plane, which is why the stream is taken non-const and
        // this check must run first.
        scan.component_index = index;
    }
    if (first.interleave_mode == 0) {
        // Plane interleaving needs exactly one scan per SOF55 component, each component covered.
        if (scans.size() != header.component_count || !std::all_of(seen.begin(), seen.end(), [](bool s) { return s; }))
            fail(Errc::MissingComponentScan);
        return;
    }
    if (scans.size() != 1) fail(Errc::InterleavedSingleScan);
    if (first.component_count != header.component_count) fail(Errc::SosComponentCountMismatch);
    if (first.component_ids != header.component_ids) fail(Errc::SosComponentIdsMismatch);
    // Sample interleaving (mode 2) decodes every component at one shared size, so all planes must
    // match. Line interleaving (mode 1) may mix sizes.
    if (first.interleave_mode == 2 && !equal_component_dimensions(plans)) fail(Errc::UnequalComponentDimensions);
}

void check_destination(const JpegLsCodestream& stream, const JpegLsParams& params, bool lossless) {
    const JpegLsHeader& header = stream.header;
    const JpegLsScanRecord& first = stream.scans.front();
    // The codestream precision may be below Bits Allocated: precision 12 into 16 bits passes,
    // while precision 12 into 8 bits fails.
    if (header.columns != params.width || header.lines != params.height ||
        header.component_count != params.samples_per_pixel || header.precision > params.bits_allocated)
        fail(Errc::LayoutMismatch);
    // Any nonzero point transform is rejected, although parse_sos records it.
    if (first.point_transform != 0) fail(Errc::UnsupportedScanParameters);
    // Only a lossless transfer syntax forbids NEAR above 0; otherwise any NEAR that passed the
    // preset checks is accepted.
    if (lossless && first.near != 0) fail(Errc::NearMismatch);
    // One component with line or sample interleaving is rejected as a mode mismatch.
    if (first.interleave_mode != 0 && header.component_count == 1) fail(Errc::InvalidInterleaveMode);
}

//-----------------------------------------------------------------------------------------
// [SECTION] Scan decoding and frame assembly
//-----------------------------------------------------------------------------------------

std::span<const uint8_t> scan_bytes(std::span<const uint8_t> codestream, const JpegLsScanRecord& scan) {
    // data_end comes from find_scan_end: the offset of the first 0xFF of the marker after the
    // scan, or the end of the input.
    return codestream.subspan(scan.data_start, scan.data_end - scan.data_start);
}

JpegLsScanParams scan_params(uint64_t width, uint64_t height, uint64_t count, const JpegLsScanRecord& scan,
                             uint16_t near, uint8_t interleave_mode) {
    // MAXVAL comes from the scan's merged preset, which an LSE may set below 2^precision − 1.
    return JpegLsScanParams{width, height, count, scan.preset.maxval, near, scan.preset, interleave_mode};
}

// Interleaves the planes into Columns × Rows × Nf samples; sub-sampled components are
// repeated, not interpolated.
std::vector<uint16_t> assemble_frame(const std::vector<std::vector<uint16_t>>& planes,
                                     std::span<const JpegLsComponentPlan> plans, const JpegLsParams& params) {
    const size_t count = params.samples_per_pixel;
    // check_destination already made component_count equal samples_per_pixel; this guards the
    // planes actually produced.
    if (planes.size() != plans.size() || planes.size() != count) fail(Errc::PlanesLayoutMismatch);
    uint64_t h_max = 1;
    uint64_t v_max = 1;
    for (size_t i = 0; i < count; ++i) {
        // Each decoded plane must hold exactly the plan's width × height samples, so the reads
        // below stay inside it.
        if (planes[i].size() != plans[i].width * plans[i].height) fail(Errc::PlaneSizeMismatch);
        h_max = std::max(h_max, plans[i].h);
        v_max = std::max(v_max, plans[i].v);
    }
    const size_t width = params.width;
    std::vector<uint16_t> frame(width * params.height * count, 0);
    std::vector<size_t> columns(width);
    for (size_t i = 0; i < count; ++i) {
        const auto& plan = plans[i];
        // Maps each frame column to a plane column, rounding down. With width 5, h = 1 and h_max =
        // 2, columns 0..4 read plane columns 0, 0, 1, 1, 2, and 2 is the last column of the 3-wide
        // plan.
        for (size_t x = 0; x < width; ++x) columns[x] = x * plan.h / h_max;
        for (size_t y = 0; y < params.height; ++y) {
            // Rows are mapped the same way, with v and v_max choosing the source line.
            const uint16_t* src = planes[i].data() + (y * plan.v / v_max) * plan.width;
            // Component i of pixel x lands at index x × count + i of its row, so the frame is
            // pixel-interleaved.
            uint16_t* dst = frame.data() + y * width * count + i;
            for (size_t x = 0; x < width; ++x) dst[x * count] = src[columns[x]];
        }
    }
    return frame;
}

// Decodes every scan into the frame buffer (Columns × Rows × Nf samples, interleaved).
std::vector<uint16_t> decode_scans(const JpegLsCodestream& stream, std::span<const uint8_t> codestream,
                                   std::span<const JpegLsComponentPlan> plans, const JpegLsParams& params) {
    const JpegLsHeader& header = stream.header;
    const JpegLsScanRecord& first = stream.scans.front();
    const uint64_t count = header.component_count;
    std::vector<std::vector<uint16_t>> planes;
    // Three paths. Plane interleaving decodes one scan per component at that component's own size.
    // Line interleaving decodes one scan into per-component planes. A single component, or sample
    // interleaving, decodes one scan over the whole frame.
    if (count >= 2 && first.interleave_mode == 0) {
        planes = allocate_scan_planes(count);
        for (const auto& scan : stream.scans) {
            const auto& plan = plans[scan.component_index];
            // Only the last scan receives unread_tail. read_codestream sets unread_tail only when
            // it stops at a scan that ran into the end of the input, and that is always the last
            // scan.
            planes[scan.component_index] = decode_scan(scan_params(plan.width, plan.height, 1, scan, first.near, 0),
                                                       scan_bytes(codestream, scan), scan.restart_interval,
                                                       &scan == &stream.scans.back() ? stream.unread_tail : 0);
        }
    } else if (count >= 2 && first.interleave_mode == 1) {
        // The line-interleaved decoder receives the per-component plans and returns one plane per
        // component for assemble_frame.
        const auto line_planes = allocate_line_planes(plans);
        planes = decode_line_interleaved_scan(scan_params(header.columns, header.lines, count, first, first.near, 1),
                                              line_planes, scan_bytes(codestream, first), first.restart_interval,
                                              stream.unread_tail);
    } else {
        // The scan's samples come back in scan order, count samples per pixel when components are
        // interleaved.
        auto samples = decode_scan(scan_params(header.columns, header.lines, count, first, first.near,
                                               first.interleave_mode),
                                   scan_bytes(codestream, first), first.restart_interval, stream.unread_tail);
        // With one component, or equal sampling factors, the scan's order already is the
        // frame's: splitting into planes and interleaving again would change nothing.
        const bool same_factors = std::all_of(plans.begin(), plans.end(), [&](const JpegLsComponentPlan& p) {
            return p.h == plans[0].h && p.v == plans[0].v;
        });
        // With equal factors every plan is the full frame size: h = h_max gives width = Columns.
        // check_destination already made count equal samples_per_pixel.
        if (same_factors && count == params.samples_per_pixel) return samples;
        // The planes taken from the interleaved samples then go through assemble_frame, which
        // checks each plane's size against its plan.
        planes = scatter_interleaved(samples, count);
    }
    return assemble_frame(planes, plans, params);
}

}  // namespace

//-----------------------------------------------------------------------------------------
// [SECTION] Colour transforms and packing
//-----------------------------------------------------------------------------------------

void inverse_colour_transform(std::span<uint16_t> samples, uint8_t transform, int precision) {
    // For precision 8: m = 256, mask = 255, half = 128 and quarter = 64. Masking makes every
    // result wrap modulo 2^precision.
    const int32_t m = int32_t{1} << precision;
    const int32_t mask = m - 1;
    const int32_t half = m / 2;
    const int32_t quarter = m / 4;
    // The guard i + 3 <= size never underflows, even for fewer than three samples. A trailing
    // partial triple is left unchanged.
    for (size_t i = 0; i + 3 <= samples.size(); i += 3) {
        const int32_t v1 = samples[i], v2 = samples[i + 1], v3 = samples[i + 2];
        int32_t r, g, b;
        switch (transform) {
            case 1:
                // Example for transform 1 at precision 8: v1 = 10, v2 = 200 gives r = (10 + 200 −
                // 128) & 255 = 82.
                r = (v1 + v2 - half) & mask;
                g = v2;
                b = (v3 + v2 - half) & mask;
                break;
            case 2:
                r = (v1 + v2 - half) & mask;
                g = v2;
                // Transform 2 needs r already reconstructed, so r is computed before b.
                b = (v3 + ((r + v2) >> 1) - half) & mask;
                break;
            case 3:
                // Transform 3 rebuilds g first, because r and b are both derived from it.
                g = (v1 - ((v2 + v3) >> 2) + quarter) & mask;
                r = (v3 + g - half) & mask;
                b = (v2 + g - half) & mask;
                break;
            // Transform 0, or any value above 3, leaves every sample as it was.
            default: return;
        }
        samples[i] = static_cast<uint16_t>(r);
        samples[i + 1] = static_cast<uint16_t>(g);
        samples[i + 2] = static_cast<uint16_t>(b);
    }
}

void ybr_full_to_rgb(std::span<uint16_t> samples, int precision) {
    // For precision 8: maxval is 255 and the chroma offset is 128.
    const double maxval = static_cast<double>((int32_t{1} << precision) - 1);
    const double offset = static_cast<double>(int32_t{1} << (precision - 1));
    // Clamping before the cast turns negative results into 0 and caps overflow at maxval. Together
    // with the +0.5 added below, the truncating cast rounds to the nearest sample.
    const auto to_sample = [maxval](double v) { return static_cast<uint16_t>(std::clamp(v, 0.0, maxval)); };
    for (size_t i = 0; i + 3 <= samples.size(); i += 3) {
        const double y = samples[i];
        const double cb = samples[i + 1] - offset;
        const double cr = samples[i + 2] - offset;
        // Neutral chroma gives grey: Y = 100, Cb = Cr = 128 make cb = cr = 0, so r = g = b =
        // 100.5, stored as 100.
        const double r = y + 1.402 * cr + 0.5;
        const double g = (y - 0.3441 * cb) - 0.7141 * cr + 0.5;
        const double b = y + 1.772 * cb + 0.5;
        samples[i] = to_sample(r);
        samples[i + 1] = to_sample(g);
        samples[i + 2] = to_sample(b);
    }
}

namespace {

// Masks each sample to Bits Stored, sign-extends it when signed and stores it in one or
// two bytes, least significant first. A codestream of more bits than Bits Stored (many
// encoders write precision 16 for 12 stored bits) carries the whole stored word: its
// samples go out unchanged, as native data would hold them, and the sample conversion
// masks them with High Bit and Bits Stored.
std::vector<uint8_t> pack(std::span<const uint16_t> frame, const JpegLsParams& params, int precision) {
    // The output always has expected_size bytes, zero-filled, whatever the frame holds.
    std::vector<uint8_t> out(params.expected_size, 0);
    const bool stored_word = precision > params.bits_stored;
    // With precision 16 and Bits Stored 12, stored_word is true, so bits = 16, mask = 0xFFFF and
    // no sign extension is applied.
    const int bits = stored_word ? 16 : std::clamp<int>(params.bits_stored, 1, 16);
    const uint32_t mask = (uint32_t{1} << bits) - 1;
    // Sign extension by xor and subtract: with 12 signed bits, sign = 0x800, and 0xFFF becomes
    // (0x7FF − 0x800) = −1, stored as 0xFFFF.
    const int32_t sign = params.is_signed && !stored_word ? int32_t{1} << (bits - 1) : 0;
    const size_t bytes_per_sample = params.bits_allocated <= 8 ? 1 : 2;
    // Only as many samples as both sides hold are written. A shorter frame leaves trailing zeros;
    // a longer one is cut.
    const size_t n = std::min<size_t>(frame.size(), out.size() / bytes_per_sample);
    uint8_t* dst = out.data();
    if (bytes_per_sample == 1) {
        for (size_t i = 0; i < n; ++i)
            dst[i] = static_cast<uint8_t>((static_cast<int32_t>(frame[i] & mask) ^ sign) - sign);
    } else {
        for (size_t i = 0; i < n; ++i) {
            const auto v = static_cast<uint16_t>((static_cast<int32_t>(frame[i] & mask) ^ sign) - sign);
            // The low byte goes first, as the output layout requires.
            dst[2 * i] = static_cast<uint8_t>(v);
            dst[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
    }
    return out;
}

//-----------------------------------------------------------------------------------------
// [SECTION] Entry point
//-----------------------------------------------------------------------------------------

std::vector<uint8_t> decode_frame(const JpegLsParams& params, std::span<const uint8_t> codestream, bool lossless,
                                  bool ybr, std::vector<std::string>& warnings) {
    // Rejected before the codestream is read at all.
    if (ybr && params.is_signed) fail(Errc::SignedYbr);
    uint64_t area = 0;
    uint64_t samples = 0;
    // Both products are checked for 64-bit overflow, so the sample limit below compares a true
    // count.
    if (__builtin_mul_overflow(params.width, params.height, &area) ||
        __builtin_mul_overflow(area, uint64_t{params.samples_per_pixel}, &samples))
        fail(Errc::DimensionsOverflow);
    // At most 2^28 samples per frame.
    if (samples > max_samples) fail(Errc::SampleLimit);
    // The SOI is checked here, so read_codestream starts its marker walk at offset 2.
    if (codestream.size() < 2 || codestream[0] != 0xFF || codestream[1] != code(Marker::Soi))
        fail(Errc::MissingSoi);

    JpegLsCodestream stream = read_codestream(codestream);
    const JpegLsHeader& header = stream.header;
    // The plans follow SOF55 order, matching the component_index values that check_scan_set
    // assigns.
    const auto plans = plan_component_planes(header.columns, header.lines, header.sampling);
    // Must come before decode_scans, because it writes component_index into every
    // plane-interleaved scan record.
    check_scan_set(stream, plans);
    check_destination(stream, params, lossless);

    std::vector<uint16_t> frame = decode_scans(stream, codestream, plans, params);
    // A missing EOI is reported only after every scan decoded without failing.
    if (stream.eoi_missing) warnings.push_back(error_text(Errc::MissingEoi));
    // The colour transform is undone before the YBR conversion and before packing, on the
    // full-precision samples.
    if (stream.transform != ColourTransform::None)
        inverse_colour_transform(frame, static_cast<uint8_t>(stream.transform), header.precision);
    if (ybr) ybr_full_to_rgb(frame, header.precision);
    return pack(frame, params, header.precision);
}

}  // namespace

// Only Error is caught, so other exceptions such as allocation failures leave decode. On failure
// the bytes and warnings come back empty and only the text is set.
DecodeOutput decode(const JpegLsParams& params, std::span<const uint8_t> codestream, bool lossless, bool ybr) {
    DecodeOutput out;
    try {
        out.bytes = decode_frame(params, codestream, lossless, ybr, out.warnings);
    } catch (const Error& error) {
        return DecodeOutput{{}, error.message(), {}};
    }
    return out;
}

}  // namespace jpegls
