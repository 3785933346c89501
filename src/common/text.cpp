// Small text helpers: Unicode trimming and case mapping, code points, byte-wise
// comparison and the short form of durations.
#include "common/text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <memory>

namespace text {

namespace {

// Decodes the code point that ends at s[end-1]; returns its start, or end-1 for a stray byte.
size_t previous_start(std::string_view s, size_t end) {
    // Steps back over at most three continuation bytes (10xxxxxx), the most that one UTF-8
    // sequence has, and never goes below index 0. For "é" (C3 A9) with end 2: start 1 holds a
    // continuation byte, so start becomes 0, where C3 stops the loop.
    size_t start = end - 1;
    int back = 0;
    while (start > 0 && back < 3 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
        --start;
        ++back;
    }
    return start;
}

// U8_NEXT moves offset past one sequence, or past the bytes of an ill-formed one, and sets cp
// negative for the latter. length is how far offset moved. An ill-formed sequence gives
// 0xFFFFFFFF, the value lossy_utf8 tests for.
char32_t decode_at(std::string_view s, size_t i, size_t& length) {
    int32_t offset = static_cast<int32_t>(i);
    UChar32 cp;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), offset, static_cast<int32_t>(s.size()), cp);
    length = static_cast<size_t>(offset) - i;
    return cp < 0 ? 0xFFFFFFFFu : static_cast<char32_t>(cp);
}

std::string_view trim_if(std::string_view s, bool with_nul) {
    // With with_nul set, U+0000 counts as blank too; that is the only difference between
    // trim_blank and trim_white.
    const auto blank = [&](char32_t cp) { return (with_nul && cp == 0) || is_white_space(cp); };
    size_t begin = 0;
    // An ill-formed sequence decodes to 0xFFFFFFFF, which is not blank, so trimming from the front
    // stops there.
    while (begin < s.size()) {
        size_t len;
        char32_t cp = decode_at(s, begin, len);
        if (!blank(cp)) break;
        begin += len;
    }
    size_t end = s.size();
    while (end > begin) {
        size_t start = previous_start(s, end);
        size_t len;
        char32_t cp = decode_at(s, start, len);
        // The bytes from the guessed start must decode to exactly the last sequence. When they do
        // not (a stray continuation byte, say), trimming stops rather than cut into a character. A
        // trailing C2 A0 (U+00A0) gives start end-2 and length 2, so end moves back by two.
        if (start + len != end || !blank(cp)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::string case_map(std::string_view utf8, bool upper) {
    if (utf8.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    // Root locale: the same mapping for every user.
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), ucasemap_close);
    if (U_FAILURE(status)) return std::string(utf8);
    std::string out(utf8.size() * 3 + 4, '\0');
    // At most two tries. On overflow ICU returns the length it needs in n, and the buffer is
    // remade with one byte more for the terminator it may write before the second try. A second
    // overflow ends the loop, and the input comes back unchanged.
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        int32_t n = upper ? ucasemap_utf8ToUpper(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                                 utf8.data(), static_cast<int32_t>(utf8.size()), &status)
                          : ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                                 utf8.data(), static_cast<int32_t>(utf8.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<size_t>(n) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::string(utf8);
        out.resize(static_cast<size_t>(n));
        return out;
    }
    return std::string(utf8);
}

}  // namespace

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::string_view trim_blank(std::string_view s) { return trim_if(s, true); }
std::string_view trim_white(std::string_view s) { return trim_if(s, false); }

std::string_view trim_trailing_nul(std::string_view s) {
    while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
    return s;
}

std::string to_upper(std::string_view utf8) { return case_map(utf8, true); }
std::string to_lower(std::string_view utf8) { return case_map(utf8, false); }

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

size_t count_code_points(std::string_view utf8) {
    size_t count = 0;
    for (size_t i = 0; i < utf8.size();) {
        size_t len;
        decode_at(utf8, i, len);
        // Advancing by at least one byte keeps the loop moving; each step counts one code point,
        // an ill-formed run included.
        i += len ? len : 1;
        ++count;
    }
    return count;
}

std::string_view first_code_points(std::string_view utf8, size_t n) {
    size_t i = 0;
    for (size_t k = 0; k < n && i < utf8.size(); ++k) {
        size_t len;
        decode_at(utf8, i, len);
        i += len ? len : 1;
    }
    return utf8.substr(0, i);
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        size_t len;
        char32_t cp = decode_at(bytes, i, len);
        if (cp == 0xFFFFFFFFu) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes.substr(i, len));
        }
        i += len ? len : 1;
    }
    return out;
}

std::string format_duration(std::chrono::nanoseconds d) {
    int64_t ns = d.count();
    if (ns < 0) ns = 0;
    // The fraction is padded with leading zeros to `digits` places, then its trailing zeros are
    // dropped. For 15'250'000 ns: 15 ms and fraction 250000 at six places, trimmed to 25, gives
    // "15.25ms". A fraction of 0 adds no point at all.
    const auto decimal = [](uint64_t whole, uint64_t frac, int digits, const char* unit) {
        std::string out = std::to_string(whole);
        if (frac != 0) {
            std::string f = std::to_string(frac);
            f.insert(0, static_cast<size_t>(digits) - f.size(), '0');
            while (!f.empty() && f.back() == '0') f.pop_back();
            out += '.';
            out += f;
        }
        out += unit;
        return out;
    };
    const auto u = static_cast<uint64_t>(ns);
    if (u >= 1'000'000'000) return decimal(u / 1'000'000'000, u % 1'000'000'000, 9, "s");
    if (u >= 1'000'000) return decimal(u / 1'000'000, u % 1'000'000, 6, "ms");
    if (u >= 1'000) return decimal(u / 1'000, u % 1'000, 3, "\xC2\xB5s");
    // Below one microsecond the count is shown whole, so 0 ns gives "0ns".
    return decimal(u, 0, 0, "ns");
}

}  // namespace text
