// Raw deflate streams (RFC 1951, no zlib or gzip wrapper) through zlib.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace codecs {

// Inflates at most `limit` bytes: output beyond it is never produced, and memory is only
// touched as far as the stream fills it. A stream that ends early gives what it holds;
// corrupt data gives zlib's text.
std::variant<std::vector<uint8_t>, std::string> inflate_raw(std::span<const uint8_t> data, size_t limit);

}  // namespace codecs
