// Raw deflate streams inflated through zlib.
#include "decoding/codecs/deflate.hpp"

#include <algorithm>
#include <climits>

#include <zlib.h>

#include "decoding/codecs/codec_texts.hpp"

namespace codecs {

std::variant<std::vector<uint8_t>, std::string> inflate_raw(std::span<const uint8_t> data, size_t limit) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::string(text_of(Text::InflaterNotCreated));
    // Deflate expands up to about a thousand times, so the limit says little about what
    // the data holds: the output grows by chunks as it is inflated, in memory reserved
    // once (untouched until written).
    constexpr size_t kChunk = size_t{1} << 20;
    std::vector<uint8_t> out;
    out.reserve(limit);
    z.next_in = const_cast<Bytef*>(data.data());  // zlib only reads its input
    size_t in_left = data.size();
    int status = Z_OK;
    while (status == Z_OK && out.size() < limit) {
        const size_t produced = out.size();
        out.resize(std::min(limit, produced + kChunk));
        const auto in_chunk = static_cast<uInt>(std::min<size_t>(in_left, UINT_MAX));
        const auto out_chunk = static_cast<uInt>(out.size() - produced);
        z.next_out = out.data() + produced;
        z.avail_in = in_chunk;
        z.avail_out = out_chunk;
        status = inflate(&z, Z_NO_FLUSH);
        in_left -= in_chunk - z.avail_in;
        out.resize(out.size() - z.avail_out);
        if (status == Z_BUF_ERROR && in_left == 0) break;  // input ran out: keep what we have
        if (status == Z_OK && z.avail_out != 0 && in_left == 0) break;  // all input used, stream not ended
    }
    const bool failed =
        status == Z_DATA_ERROR || status == Z_MEM_ERROR || status == Z_STREAM_ERROR || status == Z_NEED_DICT;
    std::string error = failed ? (z.msg != nullptr ? z.msg : text_of(Text::CorruptDeflateData)) : "";
    inflateEnd(&z);
    if (!error.empty()) return error;
    return out;
}

}  // namespace codecs
