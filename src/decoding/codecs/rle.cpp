// RLE Lossless frames: the segment header and one PackBits segment per byte plane.
#include "decoding/codecs/rle.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "decoding/codecs/codec_texts.hpp"

namespace codecs {

namespace {

// Four bytes read least significant first, as the RLE header stores its count and offsets: bytes
// 40 00 00 00 give 64.
uint32_t read_u32le(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

// The header is sixteen such words in 64 bytes: the segment count, then up to 15 offsets counted
// from the start of the frame.
std::variant<RleHeader, std::string> read_rle_header(std::span<const uint8_t> frame) {
    if (frame.size() < 64) return fmt::format(text_of(Text::FrameShorterThanHeader), frame.size());
    RleHeader header;
    header.segments = read_u32le(frame.data());
    if (header.segments == 0 || header.segments > 15)
        return fmt::format(text_of(Text::SegmentCount), header.segments);
    // Starting at 63 makes the first offset at least 64, past the header, and each later one
    // strictly larger than the one before it; an offset equal to frame.size() passes and leaves an
    // empty segment.
    uint32_t previous = 63;
    for (uint32_t i = 0; i < header.segments; ++i) {
        const uint32_t offset = read_u32le(frame.data() + 4 + 4 * i);
        if (offset <= previous || offset > frame.size())
            return fmt::format(text_of(Text::SegmentOutsideFrame), i + 1, offset);
        header.offsets.push_back(offset);
        previous = offset;
    }
    return header;
}

size_t unpack_bits_segment(std::span<const uint8_t> segment, std::span<uint8_t> out) {
    size_t in = 0, written = 0;
    const size_t end = segment.size(), limit = out.size();
    while (written < limit && in < end) {
        // The control byte read as signed: 0 … 127 copies n + 1 literal bytes, −1 … −127 repeats
        // the next byte 1 − n times (2 … 128), and −128 is passed over.
        const auto n = static_cast<int8_t>(segment[in++]);
        if (n >= 0) {
            // Literal run of n + 1 bytes; a run cut short by the segment's end keeps what is there.
            const size_t count = std::min({size_t(n) + 1, end - in, limit - written});
            std::memcpy(out.data() + written, segment.data() + in, count);
            in += size_t(n) + 1;
            written += count;
        } else if (n != -128) {
            // A repeat whose byte would lie past the segment's end writes nothing.
            if (in >= end) break;
            const size_t count = std::min(size_t(1 - n), limit - written);
            std::memset(out.data() + written, segment[in++], count);
            written += count;
        }
    }
    return written;
}

// Counts exactly as unpack_bits_segment writes, with the same clipping by limit and by the
// segment's end, so the two agree on every segment; decode_rle relies on this to measure before it
// allocates.
size_t unpack_bits_length(std::span<const uint8_t> segment, size_t limit) {
    size_t in = 0, count = 0;
    const size_t end = segment.size();
    while (count < limit && in < end) {
        const auto n = static_cast<int8_t>(segment[in++]);
        if (n >= 0) {
            count += std::min({size_t(n) + 1, end - in, limit - count});
            in += size_t(n) + 1;
        } else if (n != -128) {
            // The post-increment consumes the repeated byte, as segment[in++] does in
            // unpack_bits_segment.
            if (in++ >= end) break;
            count += std::min(size_t(1 - n), limit - count);
        }
    }
    return count;
}

std::variant<std::vector<uint8_t>, std::string> decode_rle(std::span<const uint8_t> frame, size_t segment_length,
                                                           uint16_t samples, uint16_t bytes_per_sample) {
    auto header = read_rle_header(frame);
    if (auto* error = std::get_if<std::string>(&header)) return std::move(*error);
    const auto& h = std::get<RleHeader>(header);
    // One segment per byte of each sample: 3 samples of 2 bytes need 6 segments.
    const uint32_t expected = uint32_t{samples} * bytes_per_sample;
    if (h.segments != expected) return fmt::format(text_of(Text::SegmentCountExpected), h.segments, expected);

    // A run of 128 bytes costs two, so the frame's numbers can claim 64 times what its
    // bytes hold: every segment is measured before anything is allocated for the pixels.
    for (uint32_t i = 0; i < h.segments; ++i) {
        const size_t begin = h.offsets[i];
        // The last segment runs to the frame's end; each other one ends where the next begins.
        const size_t end = i + 1 < h.segments ? h.offsets[i + 1] : frame.size();
        const size_t got = unpack_bits_length(frame.subspan(begin, end - begin), segment_length);
        if (got < segment_length)
            return fmt::format(text_of(Text::SegmentTooShort), i + 1, got, segment_length);
    }
    const size_t stride = size_t{samples} * bytes_per_sample;
    std::vector<uint8_t> out(segment_length * stride);
    // With a single segment it is decoded straight into out, and no plane buffer is needed.
    std::vector<uint8_t> plane(stride == 1 ? 0 : segment_length);
    for (uint32_t i = 0; i < h.segments; ++i) {
        const size_t begin = h.offsets[i];
        const size_t end = i + 1 < h.segments ? h.offsets[i + 1] : frame.size();
        const auto segment = frame.subspan(begin, end - begin);
        // Segment i holds byte (bytes_per_sample − 1 − i mod bytes_per_sample) of sample
        // i / bytes_per_sample: most significant first, written least significant first.
        const size_t sample = i / bytes_per_sample;
        // With 1 sample of 2 bytes, segment 0 holds the high byte and goes to byte 1 of each
        // pixel, segment 1 the low byte to byte 0, which gives little-endian samples.
        const size_t byte = bytes_per_sample - 1 - i % bytes_per_sample;
        const std::span<uint8_t> target = stride == 1 ? std::span<uint8_t>(out) : std::span<uint8_t>(plane);
        const size_t got = unpack_bits_segment(segment, target);
        if (got < segment_length)
            return fmt::format(text_of(Text::SegmentTooShort), i + 1, got, segment_length);
        if (stride != 1) {
            // dst points at this byte of the first pixel; stride steps to the same byte of the
            // next pixel.
            uint8_t* dst = out.data() + sample * bytes_per_sample + byte;
            for (size_t p = 0; p < segment_length; ++p) dst[p * stride] = plane[p];
        }
    }
    return out;
}

}  // namespace codecs
