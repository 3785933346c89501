// Raw deflate streams inflated through zlib.
#include "decoding/codecs/deflate.hpp"

#include <algorithm>
#include <climits>

#include <zlib.h>

#include "decoding/codecs/codec_texts.hpp"

namespace codecs {

namespace {

// Deflate expands up to about a thousand times, so the limit says little about what the
// data holds: the output is asked for a piece at a time.
constexpr size_t kPiece = size_t{1} << 20;

// zlib over raw deflate data: room(produced) is where the next output goes, given the bytes
// produced so far (empty when no more is wanted), and landed(n) says how much of it was
// filled. The input running out ends it, with what it gave. zlib's text for corrupt data,
// else nothing.
template <typename Room, typename Landed>
std::string run_inflate(std::span<const uint8_t> data, Room&& room, Landed&& landed) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return text_of(Text::InflaterNotCreated);
    z.next_in = const_cast<Bytef*>(data.data());  // zlib only reads its input
    size_t in_left = data.size(), produced = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        const std::span<uint8_t> out = room(produced);
        if (out.empty()) break;
        const auto in_chunk = static_cast<uInt>(std::min<size_t>(in_left, UINT_MAX));
        const auto out_chunk = static_cast<uInt>(std::min<size_t>(out.size(), UINT_MAX));
        z.next_out = out.data();
        z.avail_in = in_chunk;
        z.avail_out = out_chunk;
        status = inflate(&z, Z_NO_FLUSH);
        in_left -= in_chunk - z.avail_in;
        landed(size_t{out_chunk - z.avail_out});
        produced += out_chunk - z.avail_out;
        if (status == Z_BUF_ERROR && in_left == 0) break;               // input ran out: keep what we have
        if (status == Z_OK && z.avail_out != 0 && in_left == 0) break;  // all input used, stream not ended
    }
    const bool failed =
        status == Z_DATA_ERROR || status == Z_MEM_ERROR || status == Z_STREAM_ERROR || status == Z_NEED_DICT;
    std::string error = failed ? (z.msg != nullptr ? z.msg : text_of(Text::CorruptDeflateData)) : "";
    inflateEnd(&z);
    return error;
}

}  // namespace

std::variant<std::vector<uint8_t>, std::string> inflate_raw(std::span<const uint8_t> data, size_t limit) {
    // The output grows by pieces in memory reserved once (untouched until written).
    std::vector<uint8_t> out;
    out.reserve(limit);
    size_t start = 0;
    std::string error = run_inflate(
        data,
        [&](size_t produced) {
            start = produced;
            if (produced >= limit) return std::span<uint8_t>{};
            out.resize(std::min(limit, produced + kPiece));
            return std::span<uint8_t>(out).subspan(produced);
        },
        [&](size_t n) { out.resize(start + n); });
    if (!error.empty()) return error;
    return out;
}

std::variant<size_t, std::string> inflate_raw_pieces(std::span<const uint8_t> data, size_t limit,
                                                     const InflatedPiece& sink) {
    std::vector<uint8_t> buffer(std::min(limit, kPiece));
    size_t start = 0, total = 0;
    std::string error = run_inflate(
        data,
        [&](size_t produced) {
            start = produced;
            return std::span<uint8_t>(buffer).first(std::min(buffer.size(), limit - produced));
        },
        [&](size_t n) {
            if (n != 0) sink(start, std::span<const uint8_t>(buffer).first(n));
            total = start + n;
        });
    if (!error.empty()) return error;
    return total;
}

}  // namespace codecs
