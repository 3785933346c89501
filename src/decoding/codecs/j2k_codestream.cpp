// The JPEG 2000 codestream reader: where it begins and the marker segments of its
// headers, as the library may read them.
//
// Index of this file:
// [SECTION] Marker segments: the one walk of a codestream's headers and tile-parts
// [SECTION] Image and size: where the codestream begins, its SIZ segment, HT code-blocks
// [SECTION] Coding styles: COD and COC of the main and tile-part headers
// [SECTION] Bit-planes: QCD, QCC and RGN of every header
#include "decoding/codecs/j2k_codestream.hpp"

#include <algorithm>
#include <cstring>

#include "decoding/codecs/codec_texts.hpp"

namespace codecs {

//-----------------------------------------------------------------------------------------
// [SECTION] Marker segments
//-----------------------------------------------------------------------------------------

// At any other marker in a header, libopenjp2 searches two bytes at a time for the next
// marker it knows.
bool J2kSegments::read_in_main_header(J2kMarker m) {
    using enum J2kMarker;
    switch (m) {
        case Cap: case Cod: case Coc: case Tlm: case Plm: case Cpf: case Qcd: case Qcc: case Rgn: case Poc:
        case Ppm: case Crg: case Com: case Mct: case Mcc: case Mco: case Cbd:
            return true;
        default:
            return false;
    }
}

bool J2kSegments::read_in_tile_part_header(J2kMarker m) {
    using enum J2kMarker;
    switch (m) {
        case Cod: case Coc: case Plt: case Qcd: case Qcc: case Rgn: case Poc: case Ppt: case Com: case Mct:
        case Mcc: case Mco:
            return true;
        default:
            return false;
    }
}

J2kSegments::J2kSegments(std::span<const uint8_t> codestream) : s_(codestream) {
    if (marker_at(s_, 0, J2kMarker::Soc))
        at_ = 2;
    else
        stop_following(J2kWalkEnd::Broken, false);
}

void J2kSegments::stop_following(J2kWalkEnd why, bool search_segments) {
    end_ = why;
    state_ = State::Searching;
    search_segments_ = search_segments;
}

std::optional<J2kSegment> J2kSegments::next() {
    for (;;) {
        std::optional<J2kSegment> found;
        switch (state_) {
            case State::MainHeader:
            case State::TilePartHeader:
                found = header_segment(true);
                break;
            case State::SearchedHeader:
                found = header_segment(false);
                break;
            case State::AfterTilePart:
                if (at_ == s_.size() || marker_at(s_, at_, J2kMarker::Eoc)) {
                    state_ = State::Done;
                } else if (marker_at(s_, at_, J2kMarker::Sot)) {
                    found = tile_part_start(true);
                } else {
                    stop_following(J2kWalkEnd::Trailing, false);
                }
                break;
            case State::Searching:
                found = search();
                break;
            case State::Done:
                return std::nullopt;
        }
        if (found) return found;
    }
}

// At a SOT marker: the tile-part's start, its header next.
std::optional<J2kSegment> J2kSegments::tile_part_start(bool followed) {
    if (s_.size() - at_ < 12 || be16(s_.data() + at_ + 2) != 10) {  // Lsot, Isot, Psot, TPsot, TNsot
        if (followed) stop_following(J2kWalkEnd::Broken, false);
        return std::nullopt;
    }
    part_start_ = at_;
    tile_ = be16(s_.data() + at_ + 4);
    psot_ = be32(s_.data() + at_ + 6);
    in_tile_part_ = true;
    state_ = followed ? State::TilePartHeader : State::SearchedHeader;
    at_ += 12;
    return J2kSegment{J2kMarker::Sot, s_.subspan(part_start_ + 4, 8), J2kPart::TilePart, tile_, followed};
}

// The header segment at `at_`, read by its length; past the header, the tile-part that
// follows the main header or the data that follows a tile-part header.
std::optional<J2kSegment> J2kSegments::header_segment(bool followed) {
    const bool main = state_ == State::MainHeader;
    const auto cannot_follow = [&] {
        if (followed) stop_following(J2kWalkEnd::Broken, true);
        else state_ = State::Searching, search_segments_ = true;
        return std::nullopt;
    };
    if (at_ + 2 > s_.size() || s_[at_] != 0xFF) return cannot_follow();
    const auto marker = static_cast<J2kMarker>(s_[at_ + 1]);
    if (main && marker == J2kMarker::Sot) return tile_part_start(true);
    if (!main && marker == J2kMarker::Sod) {
        if (!followed) {  // a tile-part found by searching: the search goes on past it
            at_ += 2;
            state_ = State::Searching, search_segments_ = false;
            return std::nullopt;
        }
        // Psot 0: the last tile-part, up to EOC or the end of the bytes.
        size_t end = s_.size() >= 2 && marker_at(s_, s_.size() - 2, J2kMarker::Eoc) ? s_.size() - 2 : s_.size();
        if (psot_ != 0) end = psot_ >= 14 && psot_ <= s_.size() - part_start_ ? part_start_ + psot_ : 0;
        if (end < at_ + 2) {  // the header runs past the tile-part's end
            stop_following(J2kWalkEnd::Broken, false);
            return std::nullopt;
        }
        const auto data = s_.subspan(at_ + 2, end - at_ - 2);
        at_ = end;
        state_ = psot_ == 0 ? State::Done : State::AfterTilePart;
        return J2kSegment{J2kMarker::Sod, data, J2kPart::TilePart, tile_, true};
    }
    const bool known = main ? (at_ == 2 ? marker == J2kMarker::Siz : read_in_main_header(marker))
                            : read_in_tile_part_header(marker);
    if (!known || at_ + 4 > s_.size()) return cannot_follow();
    const size_t length = be16(s_.data() + at_ + 2);
    if (length < 2 || length > s_.size() - at_ - 2) return cannot_follow();
    J2kSegment segment{marker, s_.subspan(at_ + 4, length - 2), main ? J2kPart::MainHeader : J2kPart::TilePart,
                       main ? uint16_t{0} : tile_, followed};
    at_ += 2 + length;
    return segment;
}

// The bytes searched from `at_`: every SOT begins a tile-part, and while searching for
// segments, every segment the library knows in the header searched.
std::optional<J2kSegment> J2kSegments::search() {
    for (; at_ + 2 <= s_.size(); ++at_) {
        if (s_[at_] != 0xFF) continue;
        const auto marker = static_cast<J2kMarker>(s_[at_ + 1]);
        if (marker == J2kMarker::Sot) {
            if (auto start = tile_part_start(false)) return start;
            continue;
        }
        if (!search_segments_ || at_ + 4 > s_.size()) continue;
        if (!(in_tile_part_ ? read_in_tile_part_header(marker) : read_in_main_header(marker))) continue;
        const size_t length = be16(s_.data() + at_ + 2);
        if (length < 2 || length > s_.size() - at_ - 2) continue;
        const size_t from = at_++;
        return J2kSegment{marker, s_.subspan(from + 4, length - 2),
                          in_tile_part_ ? J2kPart::TilePart : J2kPart::MainHeader, in_tile_part_ ? tile_ : uint16_t{0},
                          false};
    }
    state_ = State::Done;
    return std::nullopt;
}

//-----------------------------------------------------------------------------------------
// [SECTION] Image and size
//-----------------------------------------------------------------------------------------

namespace {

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
    const auto is_soc_siz = [&](size_t at) { return marker_at(s, at, J2kMarker::Soc) && marker_at(s, at + 2, J2kMarker::Siz); };
    if (is_soc_siz(0)) return size_t{0};
    if (s.size() >= sizeof kJp2Signature && std::memcmp(s.data(), kJp2Signature, sizeof kJp2Signature) == 0) {
        if (auto at = jp2_codestream(s); at && is_soc_siz(*at)) return at;
    }
    static constexpr uint8_t kSocSiz[4] = {0xFF, 0x4F, 0xFF, 0x51};
    const auto it = std::search(s.begin(), s.end(), std::begin(kSocSiz), std::end(kSocSiz));
    if (it == s.end()) return std::nullopt;
    return static_cast<size_t>(it - s.begin());
}

// Whether the library may decode HT code-blocks: a CAP segment, or a COD or COC segment
// whose code-block style has the HT bit, in the main header or any tile-part header it
// reads. Whatever the walk cannot follow exactly (an unknown marker, a wrong Psot, a length
// past the end) counts as a possible HT codestream: decoding it on the guarded path only
// costs time.
bool may_hold_high_throughput(J2kSegments& walk, uint16_t components) {
    constexpr uint8_t kHtBlocks = 0x40;
    const size_t coc_component_bytes = components < 257 ? 1 : 2;
    while (const auto segment = walk.next()) {
        if (!segment->followed || segment->marker == J2kMarker::Cap) return true;
        if (segment->marker != J2kMarker::Cod && segment->marker != J2kMarker::Coc) continue;
        const size_t style = segment->marker == J2kMarker::Cod ? 8 : coc_component_bytes + 4;
        if (segment->payload.size() <= style || (segment->payload[style] & kHtBlocks)) return true;
    }
    return walk.end() != J2kWalkEnd::Clean;
}

}  // namespace

std::variant<J2kHeader, std::string> read_j2k_header(std::span<const uint8_t> frame) {
    const auto start = find_codestream(frame);
    if (!start) return std::string(text_of(Text::NoCodestream));
    J2kSegments walk(frame.subspan(*start));
    const auto siz = walk.next();
    // Rsiz, Xsiz, Ysiz, XOsiz, YOsiz, XTsiz, YTsiz, XTOsiz, YTOsiz, Csiz, then each component's
    // precision and sub-sampling
    if (!siz || siz->marker != J2kMarker::Siz || siz->payload.size() < 36)
        return std::string(text_of(Text::SizeSegmentCutShort));
    const uint8_t* p = siz->payload.data();
    const uint16_t components = be16(p + 34);
    if (components == 0 || siz->payload.size() != 36 + 3u * components)
        return std::string(text_of(Text::SizeSegmentCutShort));
    const uint32_t xsiz = be32(p + 2), ysiz = be32(p + 6);
    const uint32_t xosiz = be32(p + 10), yosiz = be32(p + 14);
    if (xosiz >= xsiz || yosiz >= ysiz) return std::string(text_of(Text::EmptyImageArea));
    J2kHeader h;
    h.high_throughput = may_hold_high_throughput(walk, components);
    h.codestream_offset = *start;
    h.codestream_bytes = frame.size() - *start;
    h.x0 = xosiz, h.y0 = yosiz, h.x1 = xsiz, h.y1 = ysiz;
    h.tile_width = be32(p + 18), h.tile_height = be32(p + 22);
    h.tile_x0 = be32(p + 26), h.tile_y0 = be32(p + 30);
    h.width = xsiz - xosiz;
    h.height = ysiz - yosiz;
    h.components = components;
    for (uint16_t c = 0; c < components; ++c) {
        const uint8_t* q = p + 36 + 3 * c;
        const uint8_t precision = static_cast<uint8_t>((q[0] & 0x7F) + 1);
        h.precision = std::max(h.precision, precision);
        h.component_precision.push_back(precision);
        if (c == 0) h.is_signed = (q[0] & 0x80) != 0;
        if (q[1] != 1 || q[2] != 1) h.subsampled = true;
    }
    return h;
}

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
void add_coding_segment(J2kMarker marker, std::span<const uint8_t> payload, size_t coc_component_bytes,
                        J2kTileCoding& tile) {
    if (marker == J2kMarker::Cod) {  // Scod, progression, layers, MCT, then the style
        if (payload.size() < 4) return;
        tile.layers = std::max(tile.layers, be16(payload.data() + 2));
        if (auto s = style_from(payload.subspan(std::min<size_t>(payload.size(), 5)), payload[0] & 1))
            tile.styles.push_back(*s);
    } else if (marker == J2kMarker::Coc) {  // Ccoc, Scoc, then the style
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
    J2kSegments walk(s);
    while (const auto segment = walk.next()) {
        if (segment->part != J2kPart::MainHeader) continue;
        J2kTileCoding one;
        add_coding_segment(segment->marker, segment->payload, coc_component_bytes, one);
        coding.layers = std::max(coding.layers, one.layers);
        if (one.styles.empty()) continue;
        size_t first = 0, last = components;  // COD: every component; COC: its own
        if (segment->marker == J2kMarker::Coc) {
            first = coc_component_bytes == 1 ? segment->payload[0] : be16(segment->payload.data());
            last = first + 1;
        }
        for (size_t c = first; c < std::min<size_t>(last, components); ++c) {
            auto& styles = coding.components[c];
            if (std::find(styles.begin(), styles.end(), one.styles[0]) == styles.end()) styles.push_back(one.styles[0]);
        }
    }
    coding.layers = std::max<uint16_t>(coding.layers, 1);
    return coding;
}

std::map<uint32_t, J2kTileCoding> read_tile_codings(std::span<const uint8_t> s, uint16_t components) {
    std::map<uint32_t, J2kTileCoding> tiles;
    const size_t coc_component_bytes = components < 257 ? 1 : 2;
    J2kSegments walk(s);
    while (const auto segment = walk.next()) {
        if (segment->part != J2kPart::TilePart) continue;
        J2kTileCoding one;
        add_coding_segment(segment->marker, segment->payload, coc_component_bytes, one);
        if (one.layers == 0 && one.styles.empty()) continue;
        J2kTileCoding& tile = tiles[segment->tile];
        tile.layers = std::max(tile.layers, one.layers);
        for (const auto& style : one.styles)
            if (std::find(tile.styles.begin(), tile.styles.end(), style) == tile.styles.end())
                tile.styles.push_back(style);
    }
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
    J2kSegments walk(s);
    while (const auto segment = walk.next()) {
        using enum J2kMarker;
        const J2kMarker marker = segment->marker;
        if (marker != Qcd && marker != Qcc && marker != Rgn) continue;
        auto payload = segment->payload;
        size_t first = 0, last = components;  // QCD: every component; QCC, RGN: their own
        if (marker != Qcd) {
            if (payload.size() < component_bytes) continue;
            first = component_bytes == 1 ? payload[0] : be16(payload.data());
            last = first + 1;
            payload = payload.subspan(component_bytes);
        }
        for (size_t c = first; c < std::min<size_t>(last, components); ++c) {
            if (marker == Rgn) {  // Srgn, then the shift
                if (payload.size() >= 2) planes.roi_shift[c] = std::max(planes.roi_shift[c], payload[1]);
            } else {
                add_quantisation(payload, planes.bands[c]);
            }
        }
    }
    return planes;
}

}  // namespace codecs
