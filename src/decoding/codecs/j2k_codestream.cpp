// The JPEG 2000 codestream reader: where it begins and the marker segments of its
// headers, as the library may read them.
//
// Index of this file:
// [SECTION] Image and size: where the codestream begins, its SIZ segment, HT code-blocks
// [SECTION] Marker walks: the headers' segments as the library may read them
// [SECTION] Coding styles: COD and COC of the main and tile-part headers
// [SECTION] Bit-planes: QCD, QCC and RGN of every header
#include "decoding/codecs/j2k_codestream.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "decoding/codecs/codec_texts.hpp"

namespace codecs {

namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

//-----------------------------------------------------------------------------------------
// [SECTION] Image and size
//-----------------------------------------------------------------------------------------

constexpr uint8_t kJp2Signature[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};

// The start of the contiguous codestream box ("jp2c") of a JP2 file; nothing when the
// boxes do not lead to one.
std::optional<size_t> jp2_codestream(std::span<const uint8_t> s) {
    size_t at = 0;
    while (at + 8 <= s.size()) {
        uint64_t length = be32(s.data() + at);
        const uint32_t type = be32(s.data() + at + 4);
        size_t header = 8;
        if (length == 1) {
            if (at + 16 > s.size()) return std::nullopt;
            length = uint64_t{be32(s.data() + at + 8)} << 32 | be32(s.data() + at + 12);
            header = 16;
        } else if (length == 0) {
            length = s.size() - at;
        }
        if (type == 0x6A703263) return at + header;  // "jp2c"
        if (length < header || length > s.size() - at) return std::nullopt;
        at += static_cast<size_t>(length);
    }
    return std::nullopt;
}

// Where SOC followed by SIZ begins: at the start, inside the JP2 boxes, or, for wrappers
// that do not follow the box rules, wherever the pair first appears.
std::optional<size_t> find_codestream(std::span<const uint8_t> s) {
    const auto is_soc_siz = [&](size_t at) {
        return at + 4 <= s.size() && s[at] == 0xFF && s[at + 1] == 0x4F && s[at + 2] == 0xFF && s[at + 3] == 0x51;
    };
    if (is_soc_siz(0)) return size_t{0};
    if (s.size() >= sizeof kJp2Signature && std::memcmp(s.data(), kJp2Signature, sizeof kJp2Signature) == 0) {
        if (auto at = jp2_codestream(s); at && is_soc_siz(*at)) return at;
    }
    static constexpr uint8_t kSocSiz[4] = {0xFF, 0x4F, 0xFF, 0x51};
    const auto it = std::search(s.begin(), s.end(), std::begin(kSocSiz), std::end(kSocSiz));
    if (it == s.end()) return std::nullopt;
    return static_cast<size_t>(it - s.begin());
}

// Marker segments libopenjp2 reads by their length, in the main header (after SIZ) and in
// tile-part headers. Anything else it treats otherwise: an unknown marker in the main
// header makes it search two bytes at a time for the next marker it knows.
bool read_in_main_header(uint8_t code) {
    switch (code) {
        case 0x50: case 0x52: case 0x53: case 0x55: case 0x57: case 0x59: case 0x5C: case 0x5D:
        case 0x5E: case 0x5F: case 0x60: case 0x63: case 0x64: case 0x74: case 0x75: case 0x77:
        case 0x78:
            return true;
        default:
            return false;
    }
}
bool read_in_tile_part_header(uint8_t code) {
    switch (code) {
        case 0x52: case 0x53: case 0x58: case 0x5C: case 0x5D: case 0x5E: case 0x5F: case 0x61:
        case 0x64: case 0x74: case 0x75: case 0x77:
            return true;
        default:
            return false;
    }
}

enum class Walk {
    Plain,           // followed to its end without a sign of HT code-blocks
    HighThroughput,  // a CAP segment, or a COD or COC segment whose code-block style has the HT bit
    Unfollowed,      // something the walk cannot follow as the library does: it may hide HT code-blocks
};

// Walks marker segments from `at` up to the marker `end` (SOT after the main header, SOD
// after a tile-part header) and leaves `at` there.
Walk walk_segments(std::span<const uint8_t> s, size_t& at, uint16_t components, uint8_t end, bool main_header) {
    constexpr uint8_t kHtBlocks = 0x40;
    const size_t coc_component_bytes = components < 257 ? 1 : 2;
    for (;;) {
        if (at + 2 > s.size() || s[at] != 0xFF) return Walk::Unfollowed;
        const uint8_t code = s[at + 1];
        if (code == end) return Walk::Plain;
        if (!(main_header ? read_in_main_header(code) : read_in_tile_part_header(code))) return Walk::Unfollowed;
        if (at + 4 > s.size()) return Walk::Unfollowed;
        const size_t length = be16(s.data() + at + 2);
        if (length < 2 || length > s.size() - at - 2) return Walk::Unfollowed;
        const auto payload = s.subspan(at + 4, length - 2);
        if (code == 0x50) return Walk::HighThroughput;  // CAP
        if (code == 0x52 || code == 0x53) {             // COD, COC: where the code-block style lies
            const size_t style = code == 0x52 ? 8 : coc_component_bytes + 4;
            if (payload.size() <= style) return Walk::Unfollowed;
            if (payload[style] & kHtBlocks) return Walk::HighThroughput;
        }
        at += 2 + length;
    }
}

// Whether the library may decode HT code-blocks: the main header (after SIZ) and every
// tile-part header it reads, found the way it finds them. A tile-part ends Psot bytes after
// its SOT, and the next one begins there; Psot 0 runs to the end. Whatever the walk cannot
// follow exactly (an unknown marker, Psot 12, a length past the end) counts as a possible
// HT codestream: decoding it on the guarded path only costs time.
Walk scan_for_high_throughput(std::span<const uint8_t> s, uint16_t components) {
    size_t at = 0;
    if (const Walk main = walk_segments(s, at, components, 0x90, true); main != Walk::Plain) return main;
    for (;;) {  // at SOT (Lsot, Isot, Psot, TPsot, TNsot)
        const size_t start = at;
        if (s.size() - at < 12 || be16(s.data() + at + 2) != 10) return Walk::Unfollowed;
        const size_t psot = be32(s.data() + at + 6);
        at += 12;
        if (const Walk part = walk_segments(s, at, components, 0x93, false); part != Walk::Plain) return part;
        if (psot == 0) return Walk::Plain;  // the last tile-part
        if (psot < 14 || psot > s.size() - start || at + 2 > start + psot) return Walk::Unfollowed;
        at = start + psot;
        if (at == s.size() || (s.size() - at >= 2 && s[at] == 0xFF && s[at + 1] == 0xD9)) return Walk::Plain;
        if (s.size() - at < 2 || s[at] != 0xFF || s[at + 1] != 0x90) return Walk::Unfollowed;
    }
}

}  // namespace

std::variant<J2kHeader, std::string> read_j2k_header(std::span<const uint8_t> frame) {
    const auto start = find_codestream(frame);
    if (!start) return std::string(text_of(Text::NoCodestream));
    const auto s = frame.subspan(*start + 4);  // past SOC and the SIZ marker
    if (s.size() < 38) return std::string(text_of(Text::SizeSegmentCutShort));
    const uint16_t length = be16(s.data());
    const uint16_t components = be16(s.data() + 36);
    if (components == 0 || length != 38 + 3u * components || s.size() < length)
        return std::string(text_of(Text::SizeSegmentCutShort));
    const uint32_t xsiz = be32(s.data() + 4), ysiz = be32(s.data() + 8);
    const uint32_t xosiz = be32(s.data() + 12), yosiz = be32(s.data() + 16);
    if (xosiz >= xsiz || yosiz >= ysiz) return std::string(text_of(Text::EmptyImageArea));
    J2kHeader h;
    h.high_throughput = scan_for_high_throughput(s.subspan(length), components) != Walk::Plain;
    h.codestream_offset = *start;
    h.codestream_bytes = frame.size() - *start;
    h.x0 = xosiz, h.y0 = yosiz, h.x1 = xsiz, h.y1 = ysiz;
    h.tile_width = be32(s.data() + 20), h.tile_height = be32(s.data() + 24);
    h.tile_x0 = be32(s.data() + 28), h.tile_y0 = be32(s.data() + 32);
    h.width = xsiz - xosiz;
    h.height = ysiz - yosiz;
    h.components = components;
    for (uint16_t c = 0; c < components; ++c) {
        const uint8_t* p = s.data() + 38 + 3 * c;
        const uint8_t precision = static_cast<uint8_t>((p[0] & 0x7F) + 1);
        h.precision = std::max(h.precision, precision);
        h.component_precision.push_back(precision);
        if (c == 0) h.is_signed = (p[0] & 0x80) != 0;
        if (p[1] != 1 || p[2] != 1) h.subsampled = true;
    }
    return h;
}

//-----------------------------------------------------------------------------------------
// [SECTION] Marker walks
//-----------------------------------------------------------------------------------------

namespace {

// The segments the work is counted from, and the ones searched for past a marker the
// library does not know: COD, COC, QCD, QCC, RGN.
bool counted_segment(uint8_t code) { return code == 0x52 || code == 0x53 || code == 0x5C || code == 0x5D || code == 0x5E; }

// Calls visit(code, payload) for the main header's segments after SIZ as the library may
// read them: by their lengths up to the first tile-part. Past something it does not know,
// the library searches on for a marker it knows: then every counted segment up to the first
// tile-part is visited.
template <typename Visit>
void walk_main_header(std::span<const uint8_t> s, Visit&& visit) {
    size_t at = 4;
    if (s.size() >= 6) at = 4 + be16(s.data() + 4);
    while (at + 4 <= s.size() && s[at] == 0xFF && s[at + 1] != 0x90 && read_in_main_header(s[at + 1])) {
        const size_t length = be16(s.data() + at + 2);
        if (length < 2 || length > s.size() - at - 2) break;
        visit(s[at + 1], s.subspan(at + 4, length - 2));
        at += 2 + length;
    }
    if (at + 2 > s.size() || (s[at] == 0xFF && s[at + 1] == 0x90)) return;
    for (; at + 4 <= s.size() && !(s[at] == 0xFF && s[at + 1] == 0x90); ++at) {
        if (s[at] != 0xFF || !counted_segment(s[at + 1])) continue;
        const size_t length = be16(s.data() + at + 2);
        if (length >= 2 && length <= s.size() - at - 2) visit(s[at + 1], s.subspan(at + 4, length - 2));
    }
}

// Calls visit(tile index, code, payload) for every tile-part header's segments, each
// tile-part found from its SOT marker anywhere in the stream (marker codes from FF90 up
// never occur in coded data), so that none the library may read is missed. As in the main
// header, past something the library does not know every counted segment up to the next
// tile-part is visited.
template <typename Visit>
void walk_tile_part_headers(std::span<const uint8_t> s, Visit&& visit) {
    for (size_t sot = 0; sot + 12 <= s.size(); ++sot) {
        if (s[sot] != 0xFF || s[sot + 1] != 0x90 || be16(s.data() + sot + 2) != 10) continue;
        const uint16_t tile = be16(s.data() + sot + 4);
        size_t at = sot + 12;
        while (at + 4 <= s.size() && s[at] == 0xFF && s[at + 1] != 0x93 && read_in_tile_part_header(s[at + 1])) {
            const size_t length = be16(s.data() + at + 2);
            if (length < 2 || length > s.size() - at - 2) break;
            visit(tile, s[at + 1], s.subspan(at + 4, length - 2));
            at += 2 + length;
        }
        if (at + 2 > s.size() || (s[at] == 0xFF && s[at + 1] == 0x93)) continue;
        for (; at + 4 <= s.size() && !(s[at] == 0xFF && s[at + 1] == 0x90); ++at) {
            if (s[at] != 0xFF || !counted_segment(s[at + 1])) continue;
            const size_t length = be16(s.data() + at + 2);
            if (length >= 2 && length <= s.size() - at - 2) visit(tile, s[at + 1], s.subspan(at + 4, length - 2));
        }
    }
}

}  // namespace

//-----------------------------------------------------------------------------------------
// [SECTION] Coding styles
//-----------------------------------------------------------------------------------------

J2kCodingStyle held_to_library(J2kCodingStyle s) {
    s.levels = std::min<uint8_t>(s.levels, 32);
    s.block_width = std::clamp<uint8_t>(s.block_width, 2, 10);
    s.block_height = std::clamp<uint8_t>(s.block_height, 2, 10);
    for (auto* p : {&s.precinct_width, &s.precinct_height})
        for (auto& e : *p) e = std::min<uint8_t>(e, 15);
    return s;
}

namespace {

std::optional<J2kCodingStyle> style_from(std::span<const uint8_t> p, bool custom_precincts) {
    // decomposition levels, block width, block height, block style, transform, precincts
    if (p.size() < 5) return std::nullopt;
    J2kCodingStyle s;
    s.levels = p[0];
    s.block_width = static_cast<uint8_t>(std::min(p[1] + 2, 255));
    s.block_height = static_cast<uint8_t>(std::min(p[2] + 2, 255));
    s.high_throughput = (p[3] & 0x40) != 0;
    if (custom_precincts) {
        for (size_t r = 0; r < s.precinct_width.size() && 5 + r < p.size(); ++r) {
            s.precinct_width[r] = p[5 + r] & 0x0F;
            s.precinct_height[r] = p[5 + r] >> 4;
        }
    }
    return held_to_library(s);
}

// A COD or COC segment's payload into `tile`.
void add_coding_segment(uint8_t code, std::span<const uint8_t> payload, size_t coc_component_bytes,
                        J2kTileCoding& tile) {
    if (code == 0x52) {  // Scod, progression, layers, MCT, then the style
        if (payload.size() < 4) return;
        tile.layers = std::max(tile.layers, be16(payload.data() + 2));
        if (auto s = style_from(payload.subspan(std::min<size_t>(payload.size(), 5)), payload[0] & 1))
            tile.styles.push_back(*s);
    } else if (code == 0x53) {  // Ccoc, Scoc, then the style
        if (payload.size() < coc_component_bytes + 1) return;
        if (auto s = style_from(payload.subspan(coc_component_bytes + 1), payload[coc_component_bytes] & 1))
            tile.styles.push_back(*s);
    }
}

}  // namespace

J2kCoding read_main_coding(std::span<const uint8_t> s, uint16_t components) {
    J2kCoding coding;
    coding.layers = 0;
    coding.components.resize(components);
    const size_t coc_component_bytes = components < 257 ? 1 : 2;
    walk_main_header(s, [&](uint8_t code, std::span<const uint8_t> payload) {
        J2kTileCoding one;
        add_coding_segment(code, payload, coc_component_bytes, one);
        coding.layers = std::max(coding.layers, one.layers);
        if (one.styles.empty()) return;
        size_t first = 0, last = components;  // COD: every component; COC: its own
        if (code == 0x53) {
            first = coc_component_bytes == 1 ? payload[0] : be16(payload.data());
            last = first + 1;
        }
        for (size_t c = first; c < std::min<size_t>(last, components); ++c) {
            auto& styles = coding.components[c];
            if (std::find(styles.begin(), styles.end(), one.styles[0]) == styles.end()) styles.push_back(one.styles[0]);
        }
    });
    coding.layers = std::max<uint16_t>(coding.layers, 1);
    return coding;
}

std::map<uint32_t, J2kTileCoding> read_tile_codings(std::span<const uint8_t> s, uint16_t components) {
    std::map<uint32_t, J2kTileCoding> tiles;
    const size_t coc_component_bytes = components < 257 ? 1 : 2;
    walk_tile_part_headers(s, [&](uint16_t index, uint8_t code, std::span<const uint8_t> payload) {
        J2kTileCoding one;
        add_coding_segment(code, payload, coc_component_bytes, one);
        if (one.layers == 0 && one.styles.empty()) return;
        J2kTileCoding& tile = tiles[index];
        tile.layers = std::max(tile.layers, one.layers);
        for (const auto& style : one.styles)
            if (std::find(tile.styles.begin(), tile.styles.end(), style) == tile.styles.end())
                tile.styles.push_back(style);
    });
    return tiles;
}

//-----------------------------------------------------------------------------------------
// [SECTION] Bit-planes
//-----------------------------------------------------------------------------------------

namespace {

// A QCD or QCC segment from its Sqcd into the bands' bit-planes, each the largest seen.
// Quantisation style 0 gives every band an exponent byte, 1 the LL band's exponent from
// which each resolution's bands take one less, and any other a 16-bit value per band. A
// band beyond those listed counts with the segment's largest exponent.
void add_quantisation(std::span<const uint8_t> q, std::array<int8_t, kJ2kBands>& bands) {
    if (q.empty()) return;
    const int guard_bits = q[0] >> 5, style = q[0] & 0x1F;
    std::vector<int> exponents;
    for (size_t at = 1; at < q.size() && exponents.size() < kJ2kBands;) {
        if (style == 0) {
            exponents.push_back(q[at] >> 3);
            at += 1;
        } else if (at + 2 <= q.size()) {
            exponents.push_back(q[at] >> 3);  // the top 5 of 16 bits
            at += 2;
        } else {
            break;
        }
        if (style == 1) break;
    }
    if (exponents.empty()) return;
    const int largest = *std::max_element(exponents.begin(), exponents.end());
    for (size_t b = 0; b < kJ2kBands; ++b) {
        int exponent = b < exponents.size() ? exponents[b] : largest;
        if (style == 1 && b > 0) exponent = std::max(0, exponents[0] - static_cast<int>((b - 1) / 3));
        bands[b] = static_cast<int8_t>(std::max<int>(bands[b], guard_bits + exponent - 1));
    }
}

}  // namespace

J2kBitPlanes read_bit_planes(std::span<const uint8_t> s, uint16_t components) {
    J2kBitPlanes planes;
    planes.bands.assign(components, {});
    for (auto& bands : planes.bands) bands.fill(kJ2kUnknownBitPlanes);
    planes.roi_shift.assign(components, 0);
    const size_t component_bytes = components < 257 ? 1 : 2;
    const auto add = [&](uint8_t code, std::span<const uint8_t> payload) {
        if (code != 0x5C && code != 0x5D && code != 0x5E) return;
        size_t first = 0, last = components;  // QCD: every component; QCC, RGN: their own
        if (code != 0x5C) {
            if (payload.size() < component_bytes) return;
            first = component_bytes == 1 ? payload[0] : be16(payload.data());
            last = first + 1;
            payload = payload.subspan(component_bytes);
        }
        for (size_t c = first; c < std::min<size_t>(last, components); ++c) {
            if (code == 0x5E) {  // Srgn, then the shift
                if (payload.size() >= 2) planes.roi_shift[c] = std::max(planes.roi_shift[c], payload[1]);
            } else {
                add_quantisation(payload, planes.bands[c]);
            }
        }
    };
    walk_main_header(s, add);
    walk_tile_part_headers(s, [&](uint16_t, uint8_t code, std::span<const uint8_t> payload) { add(code, payload); });
    return planes;
}

}  // namespace codecs
