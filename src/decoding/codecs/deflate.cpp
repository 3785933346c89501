#include "decoding/codecs/deflate.hpp"

#include <algorithm>
#include <climits>

#include <zlib.h>

namespace codecs {

std::variant<std::vector<uint8_t>, std::string> inflate_raw(std::span<const uint8_t> data, size_t limit) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::string("inflater cannot be created");
    std::vector<uint8_t> out(limit);
    z.next_in = const_cast<Bytef*>(data.data());  // zlib only reads its input
    z.next_out = out.data();
    size_t in_left = data.size(), out_left = limit;
    int status = Z_OK;
    while (status == Z_OK && out_left > 0) {
        const auto in_chunk = static_cast<uInt>(std::min<size_t>(in_left, UINT_MAX));
        const auto out_chunk = static_cast<uInt>(std::min<size_t>(out_left, UINT_MAX));
        z.avail_in = in_chunk;
        z.avail_out = out_chunk;
        status = inflate(&z, Z_NO_FLUSH);
        in_left -= in_chunk - z.avail_in;
        out_left -= out_chunk - z.avail_out;
        if (status == Z_BUF_ERROR && in_left == 0) break;  // input ran out: keep what we have
    }
    const bool failed =
        status == Z_DATA_ERROR || status == Z_MEM_ERROR || status == Z_STREAM_ERROR || status == Z_NEED_DICT;
    std::string error = failed ? (z.msg != nullptr ? z.msg : "corrupt deflate data") : "";
    inflateEnd(&z);
    if (!error.empty()) return error;
    out.resize(limit - out_left);
    return out;
}

}  // namespace codecs
