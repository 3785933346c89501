/*
 * Writes DICOM bytes by hand. DataSetBytes appends tags, element headers, values and item
 * delimiters in the byte order and VR form of its Encoding, and its builder methods return the
 * object so calls can be chained. On top of it sit helpers that build a plain grey image module,
 * sequences nested to any depth, and pixel modules with encapsulated or native frames. part10
 * wraps a data set in a preamble and meta group, raw-deflating the data set for the deflated
 * syntax. The empty-syntax builders make Part 10 files whose Transfer Syntax value is empty, with
 * implicit VR data sets whose lengths are set on purpose.
 */
#include "support/dicom_bytes.hpp"

#include <zlib.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace fixture {

namespace {

// These VRs take the explicit-VR header with two reserved bytes and a 32-bit length.
bool long_length_vr(std::string_view vr) {
    return vr == "OB" || vr == "OW" || vr == "OF" || vr == "OD" || vr == "OL" || vr == "OV" || vr == "SQ" ||
           vr == "UN" || vr == "UT" || vr == "UC" || vr == "UR" || vr == "SV" || vr == "UV";
}

// Negative window bits make a raw deflate stream with no zlib header or trailer.
std::vector<uint8_t> raw_deflate(const std::vector<uint8_t>& in) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // The buffer is sized from deflateBound with slack so that one Z_FINISH call can finish the
    // stream. Any other result throws after deflateEnd.
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(in.size())) + 16);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

}  // namespace

// Byte order follows enc_.big_endian; u32 below writes its high half first when big endian.
void DataSetBytes::u16(uint16_t v) {
    if (enc_.big_endian) {
        bytes_.push_back(static_cast<uint8_t>(v >> 8));
        bytes_.push_back(static_cast<uint8_t>(v));
    } else {
        bytes_.push_back(static_cast<uint8_t>(v));
        bytes_.push_back(static_cast<uint8_t>(v >> 8));
    }
}

void DataSetBytes::u32(uint32_t v) {
    if (enc_.big_endian) {
        u16(static_cast<uint16_t>(v >> 16));
        u16(static_cast<uint16_t>(v));
    } else {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
}

void DataSetBytes::tag(uint16_t group, uint16_t element) {
    u16(group);
    u16(element);
}

// Implicit VR gives a tag and a 4-byte length; explicit long VRs give the VR, two zero bytes and a
// 4-byte length; other VRs give the VR and a 2-byte length, keeping only the low 16 bits of
// `length`.
DataSetBytes& DataSetBytes::header(uint16_t group, uint16_t element, std::string_view vr, uint32_t length) {
    tag(group, element);
    if (!enc_.explicit_vr) {
        u32(length);
    } else if (long_length_vr(vr)) {
        bytes_.insert(bytes_.end(), {static_cast<uint8_t>(vr[0]), static_cast<uint8_t>(vr[1]), 0, 0});
        u32(length);
    } else {
        bytes_.insert(bytes_.end(), {static_cast<uint8_t>(vr[0]), static_cast<uint8_t>(vr[1])});
        u16(static_cast<uint16_t>(length));
    }
    return *this;
}

// The value is written as given with no padding, so callers pad to even lengths, as with the NUL
// after a UID or the space after "MONOCHROME2".
DataSetBytes& DataSetBytes::element(uint16_t group, uint16_t element, std::string_view vr, std::string_view value) {
    header(group, element, vr, static_cast<uint32_t>(value.size()));
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    return *this;
}

DataSetBytes& DataSetBytes::us(uint16_t group, uint16_t element, uint16_t value) {
    header(group, element, "US", 2);
    u16(value);
    return *this;
}

// Each word counts 2 bytes in the length and is written in the data set's byte order.
DataSetBytes& DataSetBytes::words(uint16_t group, uint16_t element, const std::vector<uint16_t>& values) {
    header(group, element, "OW", static_cast<uint32_t>(values.size() * 2));
    for (uint16_t v : values) u16(v);
    return *this;
}

// Item and delimiter tags never carry a VR, even in explicit encodings.
DataSetBytes& DataSetBytes::item(uint32_t length) {
    tag(0xFFFE, 0xE000);
    u32(length);
    return *this;
}

DataSetBytes& DataSetBytes::item_end() {
    tag(0xFFFE, 0xE00D);
    u32(0);
    return *this;
}

DataSetBytes& DataSetBytes::sequence_end() {
    tag(0xFFFE, 0xE0DD);
    u32(0);
    return *this;
}

DataSetBytes& DataSetBytes::raw(const std::vector<uint8_t>& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

// 16 bits allocated and stored, high bit 15, unsigned.
DataSetBytes& DataSetBytes::grey_image(uint16_t rows, uint16_t columns, uint32_t frames) {
    element(0x0008, 0x0016, "UI", std::string("1.2.840.10008.5.1.4.1.1.7") + '\0');
    element(0x0008, 0x0018, "UI", "1.2.3.4.5.6.7.8");
    element(0x0008, 0x0060, "CS", "OT");
    element(0x0020, 0x000D, "UI", "1.2.3.4");
    element(0x0020, 0x000E, "UI", "1.2.3.4.5");
    us(0x0028, 0x0002, 1);
    element(0x0028, 0x0004, "CS", "MONOCHROME2 ");
    std::string count = std::to_string(frames);
    // An odd-length count is padded with a space, so 1 frame is written as "1 ".
    if (count.size() % 2) count += ' ';
    element(0x0028, 0x0008, "IS", count);
    us(0x0028, 0x0010, rows);
    us(0x0028, 0x0011, columns);
    us(0x0028, 0x0100, 16);
    us(0x0028, 0x0101, 16);
    us(0x0028, 0x0102, 15);
    us(0x0028, 0x0103, 0);
    return *this;
}

DataSetBytes nested_sequences(Encoding encoding, uint32_t depth, bool defined_lengths, std::string_view vr) {
    DataSetBytes out(encoding);
    // A UN sequence's items are in Implicit VR Little Endian, whatever the file's syntax.
    const bool as_unknown = encoding.explicit_vr && vr == "UN";
    DataSetBytes inner(as_unknown ? kImplicitLittle : encoding);
    // Per level: the sequence's header (12 bytes explicit, 8 implicit) and its item's (8).
    const uint64_t sequence_header = inner.encoding().explicit_vr ? 12 : 8;
    const uint64_t per_level = sequence_header + 8;
    out.element(0x0008, 0x0016, "UI", std::string("1.2.840.10008.5.1.4.1.1.7") + '\0');
    for (uint32_t level = 0; level < depth; ++level) {
        DataSetBytes& w = level == 0 ? out : inner;
        // Each item holds the levels below it. Explicit depth 3 gives items of 40, 20 and 0 bytes,
        // in sequences of 48, 28 and 8.
        const uint64_t item_length = uint64_t{depth - 1 - level} * per_level;
        const std::string_view level_vr = level == 0 ? vr : (as_unknown ? "SQ" : vr);
        w.header(0x0040, 0xA730, level_vr, defined_lengths ? static_cast<uint32_t>(item_length + 8) : kUndefined);
        w.item(defined_lengths ? static_cast<uint32_t>(item_length) : kUndefined);
    }
    if (!defined_lengths) {
        // With undefined lengths, an item end and sequence end are added per level after all the
        // headers, closing the innermost level first.
        for (uint32_t level = 0; level < depth; ++level) inner.item_end().sequence_end();
    }
    out.raw(inner.bytes());
    return out;
}

// The meta group is always explicit VR little endian, and an odd-length syntax UID is padded with
// a NUL. An empty syntax gives a Transfer Syntax element of length 0.
std::vector<uint8_t> part10(std::string_view transfer_syntax, const std::vector<uint8_t>& data_set) {
    DataSetBytes meta(kExplicitLittle);
    std::string ts(transfer_syntax);
    if (ts.size() % 2) ts += '\0';
    meta.element(0x0002, 0x0001, "OB", std::string("\0\1", 2));
    meta.element(0x0002, 0x0002, "UI", std::string("1.2.840.10008.5.1.4.1.1.7") + '\0');
    meta.element(0x0002, 0x0003, "UI", "1.2.3.4.5.6.7.8");
    meta.element(0x0002, 0x0010, "UI", ts);
    std::vector<uint8_t> out(128, 0);
    out.insert(out.end(), {'D', 'I', 'C', 'M'});
    DataSetBytes group_length(kExplicitLittle);
    group_length.header(0x0002, 0x0000, "UL", 4);
    // The group length is taken once the meta elements are written, and counts them but not
    // itself.
    const uint32_t n = static_cast<uint32_t>(meta.bytes().size());
    group_length.raw({static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                      static_cast<uint8_t>(n >> 24)});
    out.insert(out.end(), group_length.bytes().begin(), group_length.bytes().end());
    out.insert(out.end(), meta.bytes().begin(), meta.bytes().end());
    // Only the deflated syntax changes the data set bytes; any other syntax appends them as the
    // caller encoded them.
    if (transfer_syntax == kDeflatedUid) {
        const auto deflated = raw_deflate(data_set);
        out.insert(out.end(), deflated.begin(), deflated.end());
    } else {
        out.insert(out.end(), data_set.begin(), data_set.end());
    }
    return out;
}

namespace {

// The pixel module of a file of square frames, up to its Pixel Data.
DataSetBytes frames_module(uint16_t side, uint16_t samples, std::string_view photometric, uint16_t bits,
                           uint16_t planar_configuration, size_t frames) {
    std::string photometric_value(photometric);
    if (photometric_value.size() % 2) photometric_value += ' ';
    DataSetBytes ds(kExplicitLittle);
    ds.us(0x0028, 0x0002, samples).element(0x0028, 0x0004, "CS", photometric_value);
    // Planar Configuration is written only for more than one sample, and Number of Frames only for
    // more than one frame.
    if (samples > 1) ds.us(0x0028, 0x0006, planar_configuration);
    if (frames > 1) {
        std::string count = std::to_string(frames);
        if (count.size() % 2) count += ' ';
        ds.element(0x0028, 0x0008, "IS", count);
    }
    ds.us(0x0028, 0x0010, side)
        .us(0x0028, 0x0011, side)
        .us(0x0028, 0x0100, bits)
        .us(0x0028, 0x0101, bits)
        .us(0x0028, 0x0102, uint16_t(bits - 1))
        .us(0x0028, 0x0103, 0);
    return ds;
}

}  // namespace

std::vector<uint8_t> frames_file(std::string_view transfer_syntax, uint16_t side, uint16_t samples,
                                 std::string_view photometric, std::vector<std::vector<uint8_t>> frames, uint16_t bits,
                                 uint16_t planar_configuration) {
    DataSetBytes ds = frames_module(side, samples, photometric, bits, planar_configuration, frames.size());
    // Encapsulated Pixel Data has an undefined length, an empty first item and then one item per
    // frame.
    ds.header(0x7FE0, 0x0010, "OB", kUndefined).item(0);
    for (auto& frame : frames) {
        // `frames` is taken by value, so the zero byte padding an odd frame does not change the
        // caller's frames.
        if (frame.size() % 2) frame.push_back(0);
        ds.item(static_cast<uint32_t>(frame.size())).raw(frame);
    }
    ds.sequence_end();
    return part10(transfer_syntax, ds.bytes());
}

std::vector<uint8_t> native_frames_file(std::string_view transfer_syntax, uint16_t side, uint16_t samples,
                                        std::string_view photometric, const std::vector<std::vector<uint8_t>>& frames,
                                        uint16_t bits, uint16_t planar_configuration) {
    std::vector<uint8_t> value;
    for (const auto& frame : frames) value.insert(value.end(), frame.begin(), frame.end());
    // Native frames are joined and then padded to even once in total, not frame by frame.
    if (value.size() % 2) value.push_back(0);
    DataSetBytes ds = frames_module(side, samples, photometric, bits, planar_configuration, frames.size());
    // The VR is OW above 8 bits and OB otherwise, with a defined length.
    ds.header(0x7FE0, 0x0010, bits > 8 ? "OW" : "OB", static_cast<uint32_t>(value.size())).raw(value);
    return part10(transfer_syntax, ds.bytes());
}

std::vector<uint8_t> one_frame_file(std::string_view transfer_syntax, uint16_t side, uint16_t samples,
                                    std::string_view photometric, std::vector<uint8_t> frame, uint16_t bits,
                                    uint16_t planar_configuration) {
    return frames_file(transfer_syntax, side, samples, photometric, {std::move(frame)}, bits, planar_configuration);
}

std::vector<uint8_t> one_native_frame_file(std::string_view transfer_syntax, uint16_t side, uint16_t samples,
                                           std::string_view photometric, std::vector<uint8_t> frame, uint16_t bits,
                                           uint16_t planar_configuration) {
    return native_frames_file(transfer_syntax, side, samples, photometric, {std::move(frame)}, bits,
                              planar_configuration);
}

std::vector<uint8_t> empty_syntax_nesting(uint32_t depth) {
    // Each level is a sequence header and an item header of 8 bytes each; the innermost
    // item holds a comment that fills the outer length exactly.
    constexpr uint32_t kLength = 0x00020200;
    // The depth check keeps the padding from going negative: 16 bytes per level must fit in
    // kLength.
    if (uint64_t{depth} * 16 > kLength) throw std::invalid_argument("empty_syntax_nesting: too deep");
    const uint32_t padding = kLength - 16 * depth;
    DataSetBytes ds(kImplicitLittle);
    for (uint32_t level = 0; level < depth; ++level) {
        const uint32_t inside = kLength - 16 * level;  // this level's sequence value
        // Level 0's sequence holds kLength bytes, each deeper one 16 fewer, and each item 8 fewer
        // than its sequence. Depth 1 gives an item of kLength − 8 holding an LT element of kLength
        // − 16 spaces.
        ds.header(0x0040, 0xA730, "SQ", inside).item(inside - 8);
    }
    ds.element(0x0010, 0x4000, "LT", std::string(padding, ' '));
    return part10("", ds.bytes());
}

std::vector<uint8_t> empty_syntax_long_value() {
    DataSetBytes ds(kImplicitLittle);
    // The element declares 0xF0000000 bytes, but only 240 follow it.
    ds.header(0x0010, 0x0010, "PN", 0xF0000000).raw(std::vector<uint8_t>(240, 'A'));
    return part10("", ds.bytes());
}

}  // namespace fixture
