// Raw deflate streams (RFC 1951, no zlib or gzip wrapper) through zlib.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace codecs {

// Inflates at most `limit` bytes: output beyond it is never produced, and memory is only
// touched as far as the stream fills it. A stream that ends early gives what it holds;
// corrupt data gives zlib's text.
std::variant<std::vector<uint8_t>, std::string> inflate_raw(std::span<const uint8_t> data, size_t limit);

// The same, the output handed to sink(offset, piece) piece by piece, in order, through a
// small buffer of its own rather than a buffer of `limit` bytes; the bytes inflated, or
// zlib's text.
using InflatedPiece = std::function<void(size_t offset, std::span<const uint8_t> piece)>;
std::variant<size_t, std::string> inflate_raw_pieces(std::span<const uint8_t> data, size_t limit,
                                                     const InflatedPiece& sink);

}  // namespace codecs
