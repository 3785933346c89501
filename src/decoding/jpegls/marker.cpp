// The JPEG-LS marker walk: its segments and the preset parameters.
#include "decoding/jpegls/marker.hpp"

#include <algorithm>
#include <cstring>

#include "decoding/jpegls/error.hpp"

namespace jpegls {

namespace {

// Folds the bytes big-endian: {0x01, 0x02} gives 258. Up to four bytes fit the result, the most
// DRI passes in.
uint32_t read_be(std::span<const uint8_t> bytes) {
    uint32_t value = 0;
    for (uint8_t b : bytes) value = (value << 8) | b;
    return value;
}

// A value outside [low, maxval] becomes low, not the nearer bound: 300 with low 4 and maxval 255
// gives 4.
int clamp_threshold(int value, int low, int maxval) { return (value > maxval || value < low) ? low : value; }

}  // namespace

// Skips any run of 0xFF fill bytes before the code. For FF FF D8 at pos, it returns code 0xD8 with
// next = pos + 3.
MarkerPosition next_marker(std::span<const uint8_t> bytes, size_t pos) {
    if (pos >= bytes.size() || bytes[pos] != 0xFF) fail(Errc::ExpectedMarker);
    ++pos;
    while (pos < bytes.size() && bytes[pos] == 0xFF) ++pos;
    if (pos >= bytes.size()) fail(Errc::TruncatedMarkerCode);
    return {bytes[pos], pos + 1};
}

SegmentPosition read_segment(std::span<const uint8_t> bytes, size_t pos) {
    // Testing pos > size first keeps size − pos from wrapping.
    if (pos > bytes.size() || bytes.size() - pos < 2) fail(Errc::TruncatedSegment);
    const size_t length = read_be(bytes.subspan(pos, 2));
    // The length counts its own two bytes, so 2 means an empty payload.
    if (length < 2) fail(Errc::InvalidSegmentLength);
    if (length > bytes.size() - pos) fail(Errc::TruncatedSegmentPayload);
    return {bytes.subspan(pos + 2, length - 2), pos + length};
}

void parse_marker_segment(JpegLsHeader& header, uint8_t marker, std::span<const uint8_t> p) {
    const size_t n = p.size();
    switch (marker) {
        case code(Marker::Dri):
            // The DRI payload may be 2, 3 or 4 bytes, read big-endian, so the restart interval can
            // exceed 16 bits.
            if (n < 2 || n > 4) fail(Errc::InvalidDri);
            header.restart_interval = read_be(p);
            return;
        case code(Marker::App8): {
            // An APP8 that is not 5 bytes starting with "mrfx" is skipped like any other APPn.
            if (n != 5 || std::memcmp(p.data(), "mrfx", 4) != 0) return;
            const uint8_t value = p[4];
            // Values 0 to 3 map straight onto ColourTransform; 4 or more fail.
            if (value >= 4) fail(Errc::UnknownColourTransform);
            const auto transform = static_cast<ColourTransform>(value);
            // Repeating the same transform is allowed; a different one fails.
            if (header.transform_given && header.transform != transform) fail(Errc::ConflictingColourTransform);
            header.transform_given = true;
            header.transform = transform;
            return;
        }
        case code(Marker::Sof55): {
            // n must be at least 6 before p[5] is read.
            if (n <= 5) fail(Errc::ShortSof55);
            const uint8_t precision = p[0];
            const auto lines = static_cast<uint16_t>(read_be(p.subspan(1, 2)));
            const auto columns = static_cast<uint16_t>(read_be(p.subspan(3, 2)));
            const uint8_t count = p[5];
            // Each component takes 3 bytes after a 6-byte head: 3 components need n = 15.
            if (count == 0 || lines == 0 || precision < 2 || precision > 16 || columns == 0 || n != 3u * count + 6)
                fail(Errc::InvalidSof55);
            std::vector<uint8_t> ids;
            std::vector<std::pair<uint8_t, uint8_t>> sampling;
            for (size_t i = 0; i < count; ++i) ids.push_back(p[6 + 3 * i]);
            // Each id is compared only with the ids before it, so the first repeat fails.
            for (size_t i = 0; i < ids.size(); ++i)
                if (std::find(ids.begin(), ids.begin() + static_cast<ptrdiff_t>(i), ids[i]) != ids.begin() + static_cast<ptrdiff_t>(i))
                    fail(Errc::DuplicateSof55ComponentId);
            for (size_t i = 0; i < count; ++i) {
                const uint8_t factors = p[7 + 3 * i];
                const uint8_t h = factors >> 4;
                const uint8_t v = factors & 0x0F;
                // Both factors must lie in 1..4, and each component's third byte must be zero.
                if (h < 1 || h > 4 || v < 1 || v > 4 || p[8 + 3 * i] != 0) fail(Errc::UnsupportedSamplingFactors);
                sampling.emplace_back(h, v);
            }
            // A second SOF55 is rejected only after its own fields validate, so a malformed second
            // frame reports its own error first.
            if (header.frame_seen) fail(Errc::DuplicateSof55);
            header.component_ids = std::move(ids);
            header.sampling = std::move(sampling);
            header.lines = lines;
            header.columns = columns;
            header.precision = precision;
            header.component_count = count;
            header.frame_seen = true;
            return;
        }
        case code(Marker::Lse):
            // Only an LSE of type 1 is read, 11 bytes: the type, then MAXVAL, T1, T2, T3 and RESET
            // as 16-bit values.
            if (n != 11 || p[0] != 1) fail(Errc::InvalidLse);
            header.preset = JpegLsPreset{static_cast<uint16_t>(read_be(p.subspan(1, 2))),
                                         static_cast<uint16_t>(read_be(p.subspan(3, 2))),
                                         static_cast<uint16_t>(read_be(p.subspan(5, 2))),
                                         static_cast<uint16_t>(read_be(p.subspan(7, 2))),
                                         static_cast<uint16_t>(read_be(p.subspan(9, 2)))};
            // A later LSE replaces an earlier one. Presets are merged at each SOS, so it affects
            // only the scans after it.
            header.preset_given = true;
            return;
        case code(Marker::Com): return;
        default:
            // APP0 to APP15 are skipped; APP8 only reaches here through its own case.
            if (marker >= code(Marker::App0) && marker <= code(Marker::App15)) return;
            fail(Errc::UnsupportedMarker, marker);
    }
}

JpegLsScanRecord parse_sos(std::span<const uint8_t> bytes, size_t pos) {
    // Same bounds checks as read_segment, with SOS-specific codes.
    if (pos > bytes.size() || bytes.size() - pos < 2) fail(Errc::TruncatedSos);
    const size_t length = read_be(bytes.subspan(pos, 2));
    if (length < 2) fail(Errc::InvalidSosLength);
    if (length > bytes.size() - pos) fail(Errc::TruncatedSosPayload);
    if (length <= 5) fail(Errc::ShortSos);
    const auto p = bytes.subspan(pos + 2, length - 2);
    const uint8_t count = p[0];
    // One count byte, 2 bytes per component, then NEAR, interleave mode and the point-transform
    // byte: 3 components give length 12.
    if (count == 0 || length != 6 + 2u * count) fail(Errc::InvalidSosComponents);
    const auto entries = p.subspan(1, 2u * count);
    if (has_duplicate_component_id(entries)) fail(Errc::DuplicateSosComponentId);
    if (uses_mapping_table(entries)) fail(Errc::MappingTablesUnsupported);
    JpegLsScanRecord record;
    record.component_ids = sos_component_ids(entries);
    record.component_count = count;
    record.near = p[1 + 2u * count];
    record.interleave_mode = p[2 + 2u * count];
    if (record.interleave_mode >= 3) fail(Errc::UnsupportedSosInterleave);
    // Only the low nibble is kept as the point transform.
    record.point_transform = p[3 + 2u * count] & 0x0F;
    // The entropy-coded data begins right after the SOS segment.
    record.data_start = pos + length;
    return record;
}

JpegLsPreset default_presets(uint16_t maxval, uint16_t near) {
    // NEAR may be at most half of MAXVAL: MAXVAL 255 allows NEAR up to 127.
    if (near > maxval / 2) fail(Errc::NearExceedsMaximum);
    constexpr int basic_t1 = 3, basic_t2 = 7, basic_t3 = 21;
    const int m = maxval;
    const int e = near;
    int t1, t2, t3;
    if (m >= 128) {
        // For MAXVAL 255 and NEAR 0: factor = 383 / 256 = 1, so T1 = 3, T2 = 7 and T3 = 21. For
        // MAXVAL 65535 the factor is capped at (4095 + 128) / 256 = 16, giving 18, 67 and 276.
        const int factor = (std::min(m, 4095) + 128) / 256;
        t1 = clamp_threshold(factor * (basic_t1 - 2) + 2 + 3 * e, e + 1, m);
        t2 = clamp_threshold(factor * (basic_t2 - 3) + 3 + 5 * e, t1, m);
        t3 = clamp_threshold(factor * (basic_t3 - 4) + 4 + 7 * e, t2, m);
    } else {
        // For MAXVAL 15 and NEAR 0: factor = 16, the divisions give 0, 0 and 1, and the floors
        // make T1 = 2, T2 = 3 and T3 = 4.
        const int factor = 256 / (m + 1);
        t1 = clamp_threshold(std::max(2, basic_t1 / factor + 3 * e), e + 1, m);
        t2 = clamp_threshold(std::max(3, basic_t2 / factor + 5 * e), t1, m);
        t3 = clamp_threshold(std::max(4, basic_t3 / factor + 7 * e), t2, m);
    }
    if (!(m > 0 && m >= t3 && t3 >= t2 && t2 >= t1 && t1 >= 1)) fail(Errc::InvalidPreset);
    // RESET defaults to 64.
    return JpegLsPreset{maxval, static_cast<uint16_t>(t1), static_cast<uint16_t>(t2), static_cast<uint16_t>(t3), 64};
}

JpegLsPreset merge_presets(const JpegLsPreset& lse, uint16_t default_maxval, uint16_t near) {
    // A zero field in the LSE means "use the default". MAXVAL is settled first, because the
    // default thresholds depend on it.
    const uint16_t maxval = lse.maxval != 0 ? lse.maxval : default_maxval;
    if (maxval > default_maxval) fail(Errc::LseMaxvalExceedsPrecision);
    const JpegLsPreset defaults = default_presets(maxval, near);
    JpegLsPreset p;
    p.maxval = maxval;
    p.t1 = lse.t1 != 0 ? lse.t1 : defaults.t1;
    p.t2 = lse.t2 != 0 ? lse.t2 : defaults.t2;
    p.t3 = lse.t3 != 0 ? lse.t3 : defaults.t3;
    p.reset = lse.reset != 0 ? lse.reset : defaults.reset;
    // T1 must exceed NEAR whether it came from the LSE or the defaults.
    if (p.t1 <= near) fail(Errc::LseT1NotAboveNear);
    // RESET must lie in 3..max(255, MAXVAL), and the thresholds must rise without exceeding
    // MAXVAL.
    if (p.reset > std::max<int>(255, p.maxval) || p.reset < 3 || p.t3 > p.maxval || p.maxval == 0 || p.t1 > p.t2 ||
        p.t2 > p.t3)
        fail(Errc::InvalidPreset);
    return p;
}

ScanEnd find_scan_end(std::span<const uint8_t> bytes, size_t pos) {
    const uint8_t* const data = bytes.data();
    const size_t size = bytes.size();
    while (pos < size) {
        const void* hit = std::memchr(data + pos, 0xFF, size - pos);
        if (!hit) break;
        const size_t ff = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
        size_t c = ff + 1;
        while (c < size && data[c] == 0xFF) ++c;
        // The input ends inside 0xFF bytes: the scan ends at the first of them, without a marker.
        if (c == size) return {ff, false, 0};  // a marker cut short
        // A byte of 0x80 or more after 0xFF, other than RST0–RST7, is a marker and ends the scan
        // at its first 0xFF. Restart markers and bytes below 0x80 stay part of the scan data.
        if (data[c] >= 0x80 && (data[c] < code(Marker::Rst0) || data[c] > code(Marker::Rst7))) return {ff, true, 0};
        // A final 0xFF 00 keeps the whole input as scan data and reports the bytes from that 0xFF
        // on as unread: 2 for a plain FF 00.
        if (c + 1 == size && data[c] == 0) return {size, false, size - ff};  // stuffed, or cut and padded
        pos = c + 1;
    }
    // No marker found: the scan runs to the end of the input with no unread tail.
    return {size, false, 0};
}

namespace {

// Applies marker segments from pos on; returns the SOS or EOI marker that stops it.
MarkerPosition apply_segments(std::span<const uint8_t> bytes, size_t pos, JpegLsHeader& header) {
    // Stops at SOS or EOI; those two have no length field, so they are returned without reading a
    // segment.
    for (;;) {
        const auto marker = next_marker(bytes, pos);
        if (marker.code == code(Marker::Eoi) || marker.code == code(Marker::Sos)) return marker;
        const auto segment = read_segment(bytes, marker.next);
        parse_marker_segment(header, marker.code, segment.payload);
        pos = segment.next;
    }
}

}  // namespace

JpegLsCodestream read_codestream(std::span<const uint8_t> bytes) {
    JpegLsCodestream stream;
    JpegLsHeader& header = stream.header;
    // Segments before the first scan.
    MarkerPosition marker = apply_segments(bytes, 2, header);
    if (marker.code == code(Marker::Eoi)) fail(Errc::MissingSos);
    if (!header.frame_seen) fail(Errc::MissingSof55);
    // The transform is checked once, against the header as it stands at the first SOS.
    if (header.transform_given && header.transform != ColourTransform::None) {
        if (header.component_count != 3) fail(Errc::TransformNeedsThreeComponents);
        if (header.precision != 8 && header.precision != 16) fail(Errc::TransformNeedsPrecision);
    }
    stream.transform = header.transform_given ? header.transform : ColourTransform::None;
    // Precision 8 gives 255 and precision 16 gives 65535, which still fits uint16_t.
    const auto default_maxval = static_cast<uint16_t>((1u << header.precision) - 1);

    // Scans, and the segments between them, up to EOI.
    while (marker.code == code(Marker::Sos)) {
        JpegLsScanRecord record = parse_sos(bytes, marker.next);
        // Each scan's preset uses the current header and that scan's own NEAR.
        record.preset = header.preset_given ? merge_presets(header.preset, default_maxval, record.near)
                                            : default_presets(default_maxval, record.near);
        const ScanEnd end = find_scan_end(bytes, record.data_start);
        record.data_end = end.end;
        // Records the DRI in force when this scan starts; a DRI between scans affects only later
        // scans.
        record.restart_interval = header.restart_interval;
        stream.scans.push_back(std::move(record));
        // The scan reached the end of the input, so no further segments can follow.
        if (!end.at_marker) {  // no EOI: whether the scans are complete, decoding them tells
            stream.eoi_missing = true;
            stream.unread_tail = end.unread_tail;
            return stream;
        }
        // Resumes at the 0xFF that ended the scan.
        marker = apply_segments(bytes, end.end, header);
    }
    return stream;  // at EOI; anything after it is ignored
}

}  // namespace jpegls
