// Immutable data sets: look-up by tag and their elements' values as texts and numbers.
#include "dicom/dataset.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/text.hpp"

namespace dicom {

namespace {

constexpr std::string_view kVrNames[] = {
    "AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO", "LT", "OB", "OD", "OF", "OL", "OV", "OW",
    "PN", "SH", "SL", "SQ", "SS", "ST", "SV", "TM", "UC", "UI", "UL", "UN", "UR", "US", "UT", "UV", "??",
};

// memcpy reads a value at any byte offset, since value bytes carry no alignment guarantee for the
// wider types.
template <typename T>
T load_le(const uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;  // the host is little-endian (checked in reader.cpp)
}

// Formats the single unit at p. VRs without a case (OB, UN, text, Unknown) print one byte as an
// unsigned number. Floats go through fmt's shortest form that reads back to the same value.
std::string format_binary_value(Vr vr, const uint8_t* p) {
    switch (vr) {
        case Vr::US: case Vr::OW: return std::to_string(load_le<uint16_t>(p));
        case Vr::SS: return std::to_string(load_le<int16_t>(p));
        case Vr::UL: case Vr::OL: return std::to_string(load_le<uint32_t>(p));
        case Vr::SL: return std::to_string(load_le<int32_t>(p));
        case Vr::UV: case Vr::OV: return std::to_string(load_le<uint64_t>(p));
        case Vr::SV: return std::to_string(load_le<int64_t>(p));
        case Vr::FL: case Vr::OF: return fmt::format("{}", load_le<float>(p));
        case Vr::FD: case Vr::OD: return fmt::format("{}", load_le<double>(p));
        // Two 16-bit words, group then element: the bytes 10 00 20 00 print as "(0010,0020)".
        case Vr::AT: return fmt::format("({:04X},{:04X})", load_le<uint16_t>(p), load_le<uint16_t>(p + 2));
        default: return std::to_string(*p);
    }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The power of ten of the leading significant digit of an unsigned decimal text that
// matched the grammar ("0.001" → -3, "12e5" → 6), saturating; 0 for a zero mantissa.
int64_t decimal_order(std::string_view s) {
    int64_t order = 0;
    bool significant = false;
    size_t j = 0;
    for (; j < s.size() && is_digit(s[j]); ++j) {
        if (significant) ++order;
        else if (s[j] != '0') significant = true;
    }
    if (j < s.size() && s[j] == '.') {
        for (++j; j < s.size() && is_digit(s[j]); ++j) {
            if (significant) continue;
            --order;
            if (s[j] != '0') significant = true;
        }
    }
    // A zero mantissa gives 0 whatever the exponent, so parse_decimal turns an out-of-range
    // "0e-999" into 0.0.
    if (!significant) return 0;
    int64_t exponent = 0;
    if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        ++j;
        const bool negative = j < s.size() && s[j] == '-';
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        // Capping the exponent at one million keeps exponent * 10 from overflowing on a long run
        // of exponent digits; only the sign of the result matters to the caller.
        for (; j < s.size() && is_digit(s[j]); ++j) exponent = std::min<int64_t>(exponent * 10 + (s[j] - '0'), 1'000'000);
        if (negative) exponent = -exponent;
    }
    return order + exponent;
}

}  // namespace

std::string_view vr_name(Vr vr) { return kVrNames[static_cast<size_t>(vr)]; }

// Every VR without a case, OB and UN among them, counts as one-byte units. This keeps the division
// in values() and to_f64s() well defined.
int vr_unit_size(Vr vr) {
    switch (vr) {
        case Vr::US: case Vr::SS: case Vr::OW: return 2;
        case Vr::UL: case Vr::SL: case Vr::FL: case Vr::OF: case Vr::OL: case Vr::AT: return 4;
        case Vr::UV: case Vr::SV: case Vr::FD: case Vr::OD: case Vr::OV: return 8;
        default: return 1;
    }
}

bool vr_is_text(Vr vr) {
    switch (vr) {
        case Vr::AE: case Vr::AS: case Vr::CS: case Vr::DA: case Vr::DS: case Vr::DT: case Vr::IS:
        case Vr::LO: case Vr::LT: case Vr::PN: case Vr::SH: case Vr::ST: case Vr::TM: case Vr::UC:
        case Vr::UI: case Vr::UR: case Vr::UT:
            return true;
        default:
            return false;
    }
}

bool vr_uses_charset(Vr vr) {
    switch (vr) {
        case Vr::SH: case Vr::LO: case Vr::ST: case Vr::LT: case Vr::PN: case Vr::UC: case Vr::UT: return true;
        default: return false;
    }
}

bool vr_is_single_valued_text(Vr vr) {
    return vr == Vr::LT || vr == Vr::ST || vr == Vr::UT || vr == Vr::UR;
}

// A null charset is replaced by the default one, so charset_ is never null. stable_sort keeps
// elements that share a tag in their given order.
DataSet::DataSet(std::vector<Element> elements, std::shared_ptr<const Charset> charset)
    : elements_(std::move(elements)), charset_(charset ? std::move(charset) : Charset::default_charset()) {
    const auto by_tag = [](const Element& a, const Element& b) { return a.tag < b.tag; };
    // The parser delivers them sorted; the check spares the sort's buffer.
    if (!std::is_sorted(elements_.begin(), elements_.end(), by_tag))
        std::stable_sort(elements_.begin(), elements_.end(), by_tag);
}

// Binary search that relies on the ascending order set up by the constructor. Where tags repeat,
// lower_bound yields the first of them.
const Element* DataSet::find(Tag tag) const {
    auto it = std::lower_bound(elements_.begin(), elements_.end(), tag,
                               [](const Element& e, Tag t) { return e.tag < t; });
    if (it == elements_.end() || it->tag != tag) return nullptr;
    return &*it;
}

// Text VRs split first and decode each part afterwards. Charset VRs split with the data set's
// charset, all others with the default charset and then decode as ASCII. Single-valued VRs stay
// whole. Empty bytes give an empty vector, not none.
std::optional<std::vector<std::string>> DataSet::values(const Element& element, size_t max_values) const {
    if (element.kind != ValueKind::Primitive) return std::nullopt;
    std::vector<std::string> out;
    const auto& b = element.bytes;
    if (vr_is_text(element.vr)) {
        if (b.empty()) return out;
        const std::string_view raw(reinterpret_cast<const char*>(b.data()), b.size());
        const bool charset = vr_uses_charset(element.vr);
        std::vector<std::string_view> parts;
        if (vr_is_single_valued_text(element.vr))
            parts.push_back(raw);
        else if (charset)
            parts = charset_->split_values(raw);
        else
            parts = Charset::default_charset()->split_values(raw);
        for (auto part : parts) {
            if (out.size() >= max_values) break;
            out.push_back(charset ? charset_->decode(part, element.vr == Vr::PN) : decode_ascii(part));
        }
        return out;
    }
    const size_t unit = static_cast<size_t>(vr_unit_size(element.vr));
    // Trailing bytes that do not fill a whole unit are dropped: 5 bytes of US give 2 values. A
    // truncated element yields only the bytes it kept.
    const size_t n = b.size() / unit;
    // The min stops the default max_values of SIZE_MAX from reserving for more values than exist.
    out.reserve(std::min(n, max_values));
    for (size_t i = 0; i < n && out.size() < max_values; ++i)
        out.push_back(format_binary_value(element.vr, b.data() + i * unit));
    return out;
}

// An element with no values gives an empty string. A backslash inside a single-valued text cannot
// be told apart from the joining backslash.
std::optional<std::string> DataSet::text(const Element& element) const {
    auto vals = values(element);
    if (!vals) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < vals->size(); ++i) {
        if (i) out.push_back('\\');
        out += (*vals)[i];
    }
    return out;
}

std::optional<std::string> DataSet::first_value(const Element& element) const {
    // Asking for one value decodes only the first part, not all of them.
    auto vals = values(element, 1);
    if (!vals) return std::nullopt;
    if (vals->empty()) return std::string();
    return std::move(vals->front());
}

// Only the first value counts, so "3\4" gives 3 and "12.0" gives none. Binary VRs need at least
// one whole unit. Float, AT, OB, OW, OL and OV values give none.
std::optional<int64_t> DataSet::to_int64(const Element& element) const {
    if (element.kind != ValueKind::Primitive) return std::nullopt;
    const auto& b = element.bytes;
    if (vr_is_text(element.vr)) {
        auto first = first_value(element);
        if (!first) return std::nullopt;
        return parse_integer(text::trim_blank(*first));
    }
    if (b.size() < static_cast<size_t>(vr_unit_size(element.vr))) return std::nullopt;
    switch (element.vr) {
        case Vr::US: return load_le<uint16_t>(b.data());
        case Vr::SS: return load_le<int16_t>(b.data());
        case Vr::UL: return load_le<uint32_t>(b.data());
        case Vr::SL: return load_le<int32_t>(b.data());
        case Vr::SV: return load_le<int64_t>(b.data());
        case Vr::UV: {
            uint64_t v = load_le<uint64_t>(b.data());
            // A UV value of 2^63 or more has no int64_t form.
            if (v >= (uint64_t{1} << 63)) return std::nullopt;
            return static_cast<int64_t>(v);
        }
        default: return std::nullopt;
    }
}

// One bad text value fails the whole call. A binary VR outside the switch fails at its first unit.
// UV and SV values above 2^53 lose precision in the double.
std::optional<std::vector<double>> DataSet::to_f64s(const Element& element) const {
    if (element.kind != ValueKind::Primitive) return std::nullopt;
    std::vector<double> out;
    const auto& b = element.bytes;
    if (vr_is_text(element.vr)) {
        auto vals = values(element);
        if (!vals) return std::nullopt;
        out.reserve(vals->size());
        for (const auto& v : *vals) {
            auto d = parse_decimal(text::trim_blank(v));
            if (!d) return std::nullopt;
            out.push_back(*d);
        }
    } else {
        const size_t unit = static_cast<size_t>(vr_unit_size(element.vr));
        const size_t n = b.size() / unit;
        out.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = b.data() + i * unit;
            switch (element.vr) {
                case Vr::US: out.push_back(load_le<uint16_t>(p)); break;
                case Vr::SS: out.push_back(load_le<int16_t>(p)); break;
                case Vr::UL: out.push_back(load_le<uint32_t>(p)); break;
                case Vr::SL: out.push_back(load_le<int32_t>(p)); break;
                case Vr::UV: out.push_back(static_cast<double>(load_le<uint64_t>(p))); break;
                case Vr::SV: out.push_back(static_cast<double>(load_le<int64_t>(p))); break;
                case Vr::FL: case Vr::OF: out.push_back(load_le<float>(p)); break;
                case Vr::FD: case Vr::OD: out.push_back(load_le<double>(p)); break;
                default: return std::nullopt;
            }
        }
    }
    // Covers empty texts and binary values shorter than one unit.
    if (out.empty()) return std::nullopt;
    return out;
}

// The sign is taken off before anything else, and from_chars never sees it. "inf" and "nan" are
// compared after lowering the case. The sign in front of "nan" is dropped.
std::optional<double> parse_decimal(std::string_view s) {
    if (s.empty()) return std::nullopt;
    size_t i = 0;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') {
        negative = s[i] == '-';
        ++i;
    }
    const std::string_view body = s.substr(i);
    const std::string lower = text::ascii_lower(body);
    if (lower == "inf" || lower == "infinity")
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
    // digits [. digits] | . digits, then [e|E [sign] digits]
    size_t j = i, int_digits = 0, frac_digits = 0;
    while (j < s.size() && is_digit(s[j])) ++j, ++int_digits;
    // "5." and ".5" both match. A lone "." fails the check that follows, for want of digits.
    if (j < s.size() && s[j] == '.') {
        ++j;
        while (j < s.size() && is_digit(s[j])) ++j, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        ++j;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        size_t exp_digits = 0;
        while (j < s.size() && is_digit(s[j])) ++j, ++exp_digits;
        // An 'e' with no digits after it, as in "1e" or "1e+", fails the match.
        if (exp_digits == 0) return std::nullopt;
    }
    if (j != s.size()) return std::nullopt;
    double value = 0;
    const char* first = s.data() + i;
    auto res = std::from_chars(first, s.data() + s.size(), value, std::chars_format::general);
    // from_chars reports out of range for both overflow and underflow, and decimal_order tells
    // them apart. "1e400" has order 400 and becomes infinity, while "1e-400" becomes 0.0. The sign
    // is applied afterwards, so "-1e400" gives negative infinity.
    if (res.ec == std::errc::result_out_of_range) {
        // Too large gives infinity and too small zero; the callers decide about non-finite values.
        value = decimal_order(s.substr(i)) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (res.ec != std::errc() || res.ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Blanks are not trimmed here; the callers trim them. A lone "+" or "-" fails.
std::optional<int64_t> parse_integer(std::string_view s) {
    if (s.empty()) return std::nullopt;
    size_t i = 0;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
    }
    if (i == s.size()) return std::nullopt;
    uint64_t magnitude = 0;
    for (size_t j = i; j < s.size(); ++j) {
        if (!is_digit(s[j])) return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(s[j] - '0');
        // The check runs before the multiply, so magnitude * 10 + digit never exceeds UINT64_MAX
        // and never wraps.
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (negative) {
        if (magnitude > (uint64_t{1} << 63)) return std::nullopt;
        // 2^63 is taken apart because negating it as int64_t would overflow:
        // "-9223372036854775808" gives INT64_MIN.
        return magnitude == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                                : -static_cast<int64_t>(magnitude);
    }
    // Positive values stop at 2^63 - 1, so "9223372036854775808" gives none.
    if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(magnitude);
}

}  // namespace dicom
