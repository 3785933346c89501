// Raw deflate streams (RFC 1951, no zlib or gzip wrapper) through zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace codecs {

// The most a raw deflate stream of `bytes` bytes inflates to: a match of 258 bytes costs
// at least two bits, 1032 bytes a byte. What a frame's header claims is held to it before
// memory is laid out for the frame.
constexpr size_t inflated_bound(size_t bytes) {
    return bytes > (SIZE_MAX - 258) / 1032 ? SIZE_MAX : bytes * 1032 + 258;
}

// Inflates at most `limit` bytes: output beyond it is never kept, and memory is only
// touched as far as the stream fills it. A stream that ends early gives what it holds;
// corrupt data gives zlib's text. `ended` says whether the stream ends as deflate says,
// its last block closed; one that holds more than the limit counts as ended (what lies
// past the limit is not read). The zero byte that pads an odd-length DICOM item is no
// part of a stream that does not end with it, and gives no output.
struct Inflated {
    std::vector<uint8_t> bytes;
    bool ended = false;
};
std::variant<Inflated, std::string> inflate_raw(std::span<const uint8_t> data, size_t limit);

// The same, the output handed to sink(offset, piece) piece by piece, in order, through a
// small buffer of its own rather than a buffer of `limit` bytes; the bytes inflated, or
// zlib's text. A piece past the count (an item's pad byte taken for data, then found not
// to be) may have been handed over already.
struct InflatedCount {
    size_t bytes = 0;
    bool ended = false;
};
using InflatedPiece = std::function<void(size_t offset, std::span<const uint8_t> piece)>;
std::variant<InflatedCount, std::string> inflate_raw_pieces(std::span<const uint8_t> data, size_t limit,
                                                            const InflatedPiece& sink);

}  // namespace codecs
