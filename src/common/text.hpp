// Small text helpers shared by every module: Unicode-aware trimming and case mapping,
// byte-wise comparison, and the short duration form of the timing lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// Unicode White_Space (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t cp);

// Trims NUL and white space from both ends of a UTF-8 text ("blank characters").
std::string_view trim_blank(std::string_view s);
// Trims white space (not NUL) from both ends.
std::string_view trim_white(std::string_view s);
// Removes trailing NUL characters only.
std::string_view trim_trailing_nul(std::string_view s);

// Full Unicode case mapping (ICU); invalid UTF-8 sequences are kept as they are.
std::string to_upper(std::string_view utf8);
std::string to_lower(std::string_view utf8);
// ASCII-only mappings (only a-z or A-Z change).
std::string ascii_upper(std::string_view s);
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

// Number of Unicode code points of a UTF-8 text (a stray byte counts as one).
size_t count_code_points(std::string_view utf8);
// The first n code points of a UTF-8 text.
std::string_view first_code_points(std::string_view utf8, size_t n);
// Lossy conversion of arbitrary bytes to UTF-8 (invalid sequences become U+FFFD).
std::string lossy_utf8(std::string_view bytes);

// The shortest form of a duration with its unit: "15.25ms", "840µs", "1.5s", "0ns".
std::string format_duration(std::chrono::nanoseconds d);

}  // namespace text
