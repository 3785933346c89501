// Specific Character Set decoding to UTF-8, byte by byte.
#include "dicom/charset.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace dicom {

namespace {

// ---------------------------------------------------------------------------------------
// UTF-8 helpers
// ---------------------------------------------------------------------------------------

void append_utf8(std::string& out, char32_t cp) {
    // Picks the UTF-8 length from the code point's range, then fills the lead byte's marker bits
    // and six payload bits per continuation byte. For example, 0xE9 becomes 0xC3 0xA9, and 0x20AC
    // becomes 0xE2 0x82 0xAC.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there starts none.
size_t valid_utf8_length(std::string_view s, size_t i) {
    // Returns 0 rather than a length so callers can escape just that one byte. The lead byte fixes
    // both the length and the smallest code point that length may carry.
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t n;
    char32_t min;
    char32_t cp;
    if ((c & 0xE0) == 0xC0) {
        n = 2, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, min = 0x10000, cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the value is invalid, so a value ending in a lone 0xE9
    // yields 0 at that byte.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Rejects overlong forms, values beyond U+10FFFF and UTF-16 surrogate halves. For example,
    // 0xC0 0x80 decodes to 0, which is below the minimum of 0x80 for two bytes, so only
    // well-formed UTF-8 passes unchanged.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// ---------------------------------------------------------------------------------------
// iconv, one converter per encoding and thread
// ---------------------------------------------------------------------------------------

class IconvCache {
public:
    // Closes each converter this thread opened. Failed opens are stored as the (iconv_t)-1 marker
    // and must not be closed.
    ~IconvCache() {
        for (auto& [name, cd] : converters_)
            if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
    // Returns the cached converter for an encoding, opening it on first use. A failed open is
    // cached too, so later calls return the same -1 marker without retrying, and every caller must
    // check for it.
    iconv_t get(const char* encoding) {
        auto it = converters_.find(encoding);
        if (it != converters_.end()) {
            // Resetting clears any shift state left by an earlier conversion, including one that
            // stopped on an error.
            iconv(it->second, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
            return it->second;
        }
        iconv_t cd = iconv_open("UTF-8", encoding);
        converters_.emplace(encoding, cd);
        return cd;
    }

private:
    std::map<std::string, iconv_t> converters_;
};

// Gives each thread its own cache, so a converter, which keeps conversion state, is never used by
// two threads at once and needs no lock.
thread_local IconvCache t_iconv;

// Converts the whole input when it forms complete, valid characters; nothing otherwise.
std::optional<std::string> iconv_exact(const char* encoding, std::string_view in) {
    iconv_t cd = t_iconv.get(encoding);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // If the output buffer ever proved too small, iconv would fail and the call would answer
    // nothing, like any other failure.
    std::string out(in.size() * 4 + 8, '\0');
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char* dst = out.data();
    size_t dst_left = out.size();
    // Both an error return and leftover input count as failure, so a trailing incomplete
    // multi-byte character gives nothing rather than a partial result.
    if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1) || src_left != 0)
        return std::nullopt;
    out.resize(out.size() - dst_left);
    return out;
}

// Decodes a run of a multi-byte encoding; undecodable bytes become escapes one by one.
void decode_iconv_run(std::string& out, const char* encoding, std::string_view in) {
    // Unlike iconv_exact, this never fails: with no converter, every byte becomes an escape.
    iconv_t cd = t_iconv.get(encoding);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        for (unsigned char c : in) append_octal_escape(out, c);
        return;
    }
    size_t pos = 0;
    std::string buf;
    // Each pass converts from pos to the end. On success the loop ends; on error, the text
    // converted so far is kept, the offending byte is escaped and conversion restarts at the next
    // byte. For "AB", then an undecodable X, then "C", the passes give "AB", then the escape for
    // X, then "C".
    while (pos < in.size()) {
        char* src = const_cast<char*>(in.data() + pos);
        size_t src_left = in.size() - pos;
        buf.assign(src_left * 4 + 8, '\0');
        char* dst = buf.data();
        size_t dst_left = buf.size();
        size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
        out.append(buf.data(), buf.size() - dst_left);
        // iconv moved src past what it consumed, so the new position is the input size minus what
        // remains.
        pos = in.size() - src_left;
        if (rc != static_cast<size_t>(-1)) break;
        // EILSEQ or an incomplete sequence at the end: escape one byte and go on.
        if (pos < in.size()) {
            append_octal_escape(out, static_cast<unsigned char>(in[pos]));
            ++pos;
        }
        // Resets the converter so the next pass does not start in a shift state left by the
        // failure.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
}

// ---------------------------------------------------------------------------------------
// Single-byte code pages as 256-entry tables (0 marks an undefined byte)
// ---------------------------------------------------------------------------------------

using ByteTable = std::array<char32_t, 256>;

// ASCII bytes map to themselves. Each high byte is converted alone through iconv, and the single
// character it yields is decoded back to a code point. Bytes iconv rejects stay 0 and are later
// escaped; with "ASCII", every high byte is rejected.
ByteTable build_table(const char* encoding) {
    ByteTable table{};
    for (int b = 0; b < 0x80; ++b) table[b] = static_cast<char32_t>(b);
    for (int b = 0x80; b < 0x100; ++b) {
        const char byte = static_cast<char>(b);
        auto utf8 = iconv_exact(encoding, std::string_view(&byte, 1));
        if (!utf8 || utf8->empty()) continue;
        // Back to a code point.
        const auto* u = reinterpret_cast<const unsigned char*>(utf8->data());
        char32_t cp;
        // Only 1- to 3-byte UTF-8 results become code points; any longer result leaves the byte
        // undefined.
        if (u[0] < 0x80)
            cp = u[0];
        else if ((u[0] & 0xE0) == 0xC0)
            cp = ((u[0] & 0x1F) << 6) | (u[1] & 0x3F);
        else if ((u[0] & 0xF0) == 0xE0)
            cp = ((u[0] & 0x0F) << 12) | ((u[1] & 0x3F) << 6) | (u[2] & 0x3F);
        else
            continue;
        table[b] = cp;
    }
    return table;
}

// JIS X 0201: Roman in G0 (yen sign, overline), katakana in G1 (0xA1..0xDF).
ByteTable jis_x0201_table() {
    ByteTable table{};
    for (int b = 0; b < 0x80; ++b) table[b] = static_cast<char32_t>(b);
    table[0x5C] = 0x00A5;
    table[0x7E] = 0x203E;
    // Katakana bytes map in order onto a contiguous block: 0xA1 gives 0xFF61, and 0xDF gives
    // 0xFF61 + 0x3E = 0xFF9F. Bytes 0x80..0xA0 and 0xE0..0xFF stay undefined.
    for (int b = 0xA1; b <= 0xDF; ++b) table[b] = static_cast<char32_t>(0xFF61 + (b - 0xA1));
    return table;
}

// These are the sets that escapes and defined terms can put into G0 (bytes below 0x80) or G1
// (bytes from 0x80). None means nothing is designated there.
enum class Set : uint8_t {
    None,
    Ascii,
    JisRoman,     // JIS X 0201 G0
    JisKatakana,  // JIS X 0201 G1
    Jis0208,      // two bytes, G0
    Jis0212,      // two bytes, G0
    Ksx1001,      // two bytes, G1
    Gb2312,       // two bytes, G1
    Latin1, Latin2, Latin3, Latin4, Cyrillic, Arabic, Greek, Hebrew, Latin5, Latin9, Thai,
};

// Names the iconv encoding used to build each single-byte table. The JIS sets, the two-byte sets,
// Ascii and None all give nullptr.
const char* single_byte_encoding(Set set) {
    switch (set) {
        case Set::Latin1: return "ISO-8859-1";
        case Set::Latin2: return "ISO-8859-2";
        case Set::Latin3: return "ISO-8859-3";
        case Set::Latin4: return "ISO-8859-4";
        case Set::Cyrillic: return "ISO-8859-5";
        case Set::Arabic: return "ISO-8859-6";
        case Set::Greek: return "ISO-8859-7";
        case Set::Hebrew: return "ISO-8859-8";
        case Set::Latin5: return "ISO-8859-9";
        case Set::Latin9: return "ISO-8859-15";
        case Set::Thai: return "TIS-620";
        default: return nullptr;
    }
}

// Builds each set's table once per process and keeps it. The lock covers both lookup and build, so
// no two threads build or insert the same table at once. Returned references stay valid because
// unordered_map never moves its elements on rehash. Ascii, None and the two-byte sets get the
// ASCII-only table.
const ByteTable& table_for(Set set) {
    static std::mutex mutex;
    static std::unordered_map<int, ByteTable> tables;
    std::lock_guard lock(mutex);
    auto it = tables.find(static_cast<int>(set));
    if (it != tables.end()) return it->second;
    ByteTable table;
    if (set == Set::JisRoman || set == Set::JisKatakana)
        table = jis_x0201_table();
    else if (const char* enc = single_byte_encoding(set))
        table = build_table(enc);
    else
        table = build_table("ASCII");
    return tables.emplace(static_cast<int>(set), table).first->second;
}

// Identifies the four sets whose characters take two bytes; the decoder and split_values read
// bytes in pairs while one of these is designated.
bool is_two_byte(Set set) {
    return set == Set::Jis0208 || set == Set::Jis0212 || set == Set::Ksx1001 || set == Set::Gb2312;
}

struct TermInfo {
    std::string_view plain;    // the term without code extensions
    std::string_view iso2022;  // the term with code extensions
    Set g0;
    Set g1;
};

// Defined terms and the sets they put into G0 and G1.
constexpr TermInfo kTerms[] = {
    {"ISO_IR 6", "ISO 2022 IR 6", Set::Ascii, Set::None},
    {"ISO_IR 100", "ISO 2022 IR 100", Set::Ascii, Set::Latin1},
    {"ISO_IR 101", "ISO 2022 IR 101", Set::Ascii, Set::Latin2},
    {"ISO_IR 109", "ISO 2022 IR 109", Set::Ascii, Set::Latin3},
    {"ISO_IR 110", "ISO 2022 IR 110", Set::Ascii, Set::Latin4},
    {"ISO_IR 144", "ISO 2022 IR 144", Set::Ascii, Set::Cyrillic},
    {"ISO_IR 127", "ISO 2022 IR 127", Set::Ascii, Set::Arabic},
    {"ISO_IR 126", "ISO 2022 IR 126", Set::Ascii, Set::Greek},
    {"ISO_IR 138", "ISO 2022 IR 138", Set::Ascii, Set::Hebrew},
    {"ISO_IR 148", "ISO 2022 IR 148", Set::Ascii, Set::Latin5},
    {"ISO_IR 203", "ISO 2022 IR 203", Set::Ascii, Set::Latin9},
    {"ISO_IR 166", "ISO 2022 IR 166", Set::Ascii, Set::Thai},
    {"ISO_IR 13", "ISO 2022 IR 13", Set::JisRoman, Set::JisKatakana},
    {"", "ISO 2022 IR 87", Set::Jis0208, Set::None},
    {"", "ISO 2022 IR 159", Set::Jis0212, Set::None},
    {"", "ISO 2022 IR 149", Set::Ascii, Set::Ksx1001},
    {"", "ISO 2022 IR 58", Set::Ascii, Set::Gb2312},
};

// Trims only spaces and NUL bytes from both ends of a term.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\0')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
    return s;
}

}  // namespace

// Holds the sets a value starts with and returns to at line ends. The defaults (ASCII in G0,
// nothing in G1) are what the shared default and ASCII charsets carry.
struct Charset::Impl {
    Set initial_g0 = Set::Ascii;
    Set initial_g1 = Set::None;
};

namespace {

struct Iso2022State {
    Set g0;
    Set g1;
};

// Recognises an escape sequence at s[i] (s[i] is ESC); returns its length and updates
// the state, or 0 when the sequence is not one we know.
size_t apply_escape(std::string_view s, size_t i, Iso2022State& state) {
    // Since s[i] is ESC, rest may be empty when ESC ends the value; it then matches no sequence.
    const auto rest = s.substr(i + 1);
    struct Seq {
        std::string_view bytes;
        bool g1;
        Set set;
    };
    static constexpr Seq kSeqs[] = {
        {"(B", false, Set::Ascii},     {"(J", false, Set::JisRoman},  {")I", true, Set::JisKatakana},
        {"$B", false, Set::Jis0208},   {"$(D", false, Set::Jis0212},  {"$)C", true, Set::Ksx1001},
        {"$)A", true, Set::Gb2312},    {"-A", true, Set::Latin1},     {"-B", true, Set::Latin2},
        {"-C", true, Set::Latin3},     {"-D", true, Set::Latin4},     {"-L", true, Set::Cyrillic},
        {"-G", true, Set::Arabic},     {"-F", true, Set::Greek},      {"-H", true, Set::Hebrew},
        {"-M", true, Set::Latin5},     {"-b", true, Set::Latin9},     {"-T", true, Set::Thai},
    };
    // Compares each known sequence as a prefix of rest; the first match replaces G1 or G0, as its
    // flag says. The returned length counts the ESC byte, so ESC $ B returns 3.
    for (const auto& seq : kSeqs) {
        if (rest.substr(0, seq.bytes.size()) == seq.bytes) {
            (seq.g1 ? state.g1 : state.g0) = seq.set;
            return 1 + seq.bytes.size();
        }
    }
    // An unknown sequence leaves the state untouched; callers then handle only the ESC byte and go
    // on after it.
    return 0;
}

// Sets the high bits of the two 7-bit bytes and hands them to iconv in the matching EUC encoding.
// JIS X 0212 characters get EUC-JP's 0x8F single-shift prefix, and any other set is taken as GB
// 2312. A pair iconv rejects becomes two escapes of the bytes as passed in.
void decode_two_byte(std::string& out, Set set, unsigned char b1, unsigned char b2) {
    char buf[3];
    std::string_view in;
    const char* encoding;
    const unsigned char h1 = b1 | 0x80, h2 = b2 | 0x80;
    switch (set) {
        case Set::Jis0208:
            buf[0] = static_cast<char>(h1), buf[1] = static_cast<char>(h2);
            in = std::string_view(buf, 2), encoding = "EUC-JP";
            break;
        case Set::Jis0212:
            buf[0] = static_cast<char>(0x8F), buf[1] = static_cast<char>(h1), buf[2] = static_cast<char>(h2);
            in = std::string_view(buf, 3), encoding = "EUC-JP";
            break;
        case Set::Ksx1001:
            buf[0] = static_cast<char>(h1), buf[1] = static_cast<char>(h2);
            in = std::string_view(buf, 2), encoding = "EUC-KR";
            break;
        default:
            buf[0] = static_cast<char>(h1), buf[1] = static_cast<char>(h2);
            in = std::string_view(buf, 2), encoding = "EUC-CN";
            break;
    }
    if (auto utf8 = iconv_exact(encoding, in)) {
        out += *utf8;
    } else {
        append_octal_escape(out, b1);
        append_octal_escape(out, b2);
    }
}

// Code point 0 marks an undefined byte, except for byte 0 itself, which maps to U+0000 and is kept
// as a NUL.
void append_table_byte(std::string& out, Set set, unsigned char c) {
    const char32_t cp = table_for(set)[c];
    if (cp == 0 && c != 0)
        append_octal_escape(out, c);
    else
        append_utf8(out, cp);
}

// Walks the value with a G0/G1 state that starts from the charset's initial sets. Escapes change
// that state; bytes below 0x80 decode through G0 and higher bytes through G1, one or two bytes at
// a time.
std::string decode_iso2022(std::string_view s, const Charset::Impl& impl, bool person_name) {
    std::string out;
    out.reserve(s.size());
    Iso2022State state{impl.initial_g0, impl.initial_g1};
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == 0x1B) {
            if (size_t n = apply_escape(s, i, state)) {
                i += n;
                continue;
            }
            append_octal_escape(out, c);
            ++i;
            continue;
        }
        // C0 controls, space and DEL pass through whatever is designated. Only CR, LF, FF and TAB
        // also reset both sets.
        if (c < 0x21 || c == 0x7F) {
            // Controls and space: line ends bring back the initial sets.
            if (c == '\r' || c == '\n' || c == '\f' || c == '\t')
                state = {impl.initial_g0, impl.initial_g1};
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        if (c < 0x80) {
            // A two-byte G0 reads bytes 0x21..0x7E in pairs. A lead byte whose partner is missing
            // or out of range is escaped alone, and the partner is then read as a fresh byte.
            if (is_two_byte(state.g0)) {
                if (i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x21 &&
                    static_cast<unsigned char>(s[i + 1]) < 0x7F) {
                    decode_two_byte(out, state.g0, c, static_cast<unsigned char>(s[i + 1]));
                    i += 2;
                } else {
                    append_octal_escape(out, c);
                    ++i;
                }
                continue;
            }
            // In person names, "^" and "=" bring back the initial G1, while G0 keeps its
            // designation.
            if (person_name && (c == '^' || c == '=')) state.g1 = impl.initial_g1;
            // The only single-byte sets that can reach G0 are ASCII and JIS X 0201 Roman, which
            // differ at 0x5C and 0x7E.
            append_table_byte(out, state.g0 == Set::JisRoman ? Set::JisRoman : Set::Ascii, c);
            ++i;
            continue;
        }
        // G1 (high half).
        if (state.g1 == Set::None) {
            append_octal_escape(out, c);
            ++i;
        } else if (is_two_byte(state.g1)) {
            // A two-byte G1 needs both bytes in 0xA1..0xFE, and they are passed on as 7-bit
            // values. For example, 0xB0 0xA1 under KS X 1001 goes in as 0x30 0x21 and reaches
            // EUC-KR as 0xB0 0xA1 again.
            if (i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0xA1 &&
                static_cast<unsigned char>(s[i + 1]) < 0xFF && c >= 0xA1) {
                decode_two_byte(out, state.g1, c & 0x7F, static_cast<unsigned char>(s[i + 1]) & 0x7F);
                i += 2;
            } else {
                append_octal_escape(out, c);
                ++i;
            }
        } else {
            append_table_byte(out, state.g1, c);
            ++i;
        }
    }
    return out;
}

}  // namespace

// Writes a backslash and the byte as three octal digits, most significant first: 0xC4 (196) gives
// 3, 0, 4, so "\304".
void append_octal_escape(std::string& out, unsigned char byte) {
    out.push_back('\\');
    out.push_back(static_cast<char>('0' + ((byte >> 6) & 7)));
    out.push_back(static_cast<char>('0' + ((byte >> 3) & 7)));
    out.push_back(static_cast<char>('0' + (byte & 7)));
}

// Escapes every byte with the high bit set, so no byte of a value is lost or altered.
std::string decode_ascii(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (unsigned char c : raw) {
        if (c < 0x80)
            out.push_back(static_cast<char>(c));
        else
            append_octal_escape(out, c);
    }
    return out;
}

std::string decode_utf8_or_latin1(std::string_view raw) {
    // Checks the whole value first; i stops at the first byte that starts no valid sequence.
    size_t i = 0;
    while (i < raw.size()) {
        const size_t n = valid_utf8_length(raw, i);
        if (n == 0) break;
        i += n;
    }
    // A single invalid byte makes the whole value ISO 8859-1. For "caf" followed by 0xE9, the
    // check fails at 0xE9 (a three-byte lead with too few bytes after it), so 0xE9 becomes 0xC3
    // 0xA9. Any valid UTF-8 elsewhere in such a value is then also read byte by byte as Latin-1.
    if (i == raw.size()) return std::string(raw);
    std::string out;
    out.reserve(raw.size() * 2);
    for (unsigned char c : raw) append_utf8(out, c);  // ISO 8859-1 is the first 256 code points
    return out;
}

Charset::Charset(Kind kind, std::vector<std::string> terms, std::shared_ptr<const Impl> impl)
    : kind_(kind), terms_(std::move(terms)), impl_(std::move(impl)) {}

// A function-local static builds the shared instance once, and every caller gets the same object.
std::shared_ptr<const Charset> Charset::default_charset() {
    static const auto instance =
        std::make_shared<const Charset>(Kind::Default, std::vector<std::string>{}, std::make_shared<const Impl>());
    return instance;
}

std::shared_ptr<const Charset> Charset::ascii() {
    static const auto instance =
        std::make_shared<const Charset>(Kind::Ascii, std::vector<std::string>{}, std::make_shared<const Impl>());
    return instance;
}

// Splits at backslashes into trimmed terms and drops trailing empty terms, keeping at least one.
// For example, "\ISO 2022 IR 87" gives an empty first term followed by "ISO 2022 IR 87", and is
// decoded as ISO 2022 starting in ASCII.
std::shared_ptr<const Charset> Charset::from_value(std::string_view raw) {
    std::vector<std::string> terms;
    size_t start = 0;
    while (true) {
        size_t end = raw.find('\\', start);
        terms.emplace_back(trim_blanks(raw.substr(start, end == std::string_view::npos ? raw.npos : end - start)));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    while (!terms.empty() && terms.back().empty() && terms.size() > 1) terms.pop_back();

    // UTF-8, GB18030 and GBK are chosen by the first term alone; further terms are kept but change
    // nothing.
    const std::string& first = terms.front();
    if (first == "ISO_IR 192")
        return std::make_shared<const Charset>(Kind::Utf8, terms, std::make_shared<const Impl>());
    if (first == "GB18030")
        return std::make_shared<const Charset>(Kind::Gb18030, terms, std::make_shared<const Impl>());
    if (first == "GBK")
        return std::make_shared<const Charset>(Kind::Gbk, terms, std::make_shared<const Impl>());

    // ISO 2022 handling is on when more than one term remains or any term uses the "ISO 2022"
    // spelling, so "ISO 2022 IR 100" alone still honours escapes.
    bool iso2022 = terms.size() > 1;
    for (const auto& t : terms)
        if (t.rfind("ISO 2022", 0) == 0) iso2022 = true;

    auto impl = std::make_shared<Impl>();
    const TermInfo* info = nullptr;
    // The last matching row wins. An empty first term matches the rows with no plain spelling, but
    // the empty case is handled before info is used.
    for (const auto& t : kTerms)
        if (first == t.plain || first == t.iso2022) info = &t;
    // An empty or ISO_IR 6 first term starts in ASCII with nothing in G1. Alone, it yields the
    // shared ASCII charset; with more terms, escapes in the value designate the other sets.
    if (first.empty() || first == "ISO_IR 6") {
        impl->initial_g0 = Set::Ascii;
        impl->initial_g1 = Set::None;
        if (!iso2022) return ascii();
    } else if (!info) {
        // A term we do not know: keep every byte visible rather than guess.
        return ascii();
    } else {
        // Two-byte sets cannot be the initial G0 of a value.
        impl->initial_g0 = is_two_byte(info->g0) ? Set::Ascii : info->g0;
        impl->initial_g1 = info->g1;
    }
    return std::make_shared<const Charset>(iso2022 ? Kind::Iso2022 : Kind::SingleByte, terms, std::move(impl));
}

// Cuts at each backslash that is a delimiter. Under ISO 2022 it tracks only whether G0 is a
// two-byte set, so both bytes of a two-byte character are skipped. Under GB18030 and GBK, each
// lead byte 0x81..0xFE skips its trail byte, which may be 0x5C. Other kinds cut at every
// backslash, and an empty value yields one empty value.
std::vector<std::string_view> Charset::split_values(std::string_view raw) const {
    std::vector<std::string_view> values;
    size_t start = 0;
    size_t i = 0;
    bool two_byte_g0 = false;
    const auto push = [&](size_t end) { values.push_back(raw.substr(start, end - start)); };
    while (i < raw.size()) {
        const auto c = static_cast<unsigned char>(raw[i]);
        if (kind_ == Kind::Iso2022) {
            if (c == 0x1B) {
                // The scratch state carries only what G0 holds, so an escape into G1 leaves
                // two_byte_g0 unchanged, and an unknown escape falls through as an ordinary byte.
                Iso2022State state{two_byte_g0 ? Set::Jis0208 : Set::Ascii, Set::None};
                if (size_t n = apply_escape(raw, i, state)) {
                    two_byte_g0 = is_two_byte(state.g0);
                    i += n;
                    continue;
                }
            } else if (two_byte_g0 && c >= 0x21 && c < 0x7F) {
                i += 2;
                continue;
            } else if (c == '\r' || c == '\n' || c == '\f' || c == '\t') {
                two_byte_g0 = false;
            }
        } else if ((kind_ == Kind::Gb18030 || kind_ == Kind::Gbk) && c >= 0x81 && c <= 0xFE) {
            i += 2;
            continue;
        }
        if (c == '\\') {
            push(i);
            start = i + 1;
            two_byte_g0 = false;  // each value starts in the initial state
        }
        ++i;
    }
    // A skipped pair whose lead byte is last moves i one past the end, so the end is clamped to
    // the size.
    push(std::min(i, raw.size()));
    return values;
}

// Dispatches on the kind chosen by from_value. On every path, undecodable bytes become escapes
// instead of stopping the decode.
std::string Charset::decode(std::string_view raw, bool person_name) const {
    switch (kind_) {
        case Kind::Default:
            return decode_utf8_or_latin1(raw);
        case Kind::Ascii:
            return decode_ascii(raw);
        case Kind::SingleByte: {
            std::string out;
            out.reserve(raw.size());
            // With no escapes the sets never change: low bytes go through G0 (ASCII, or JIS X 0201
            // Roman for ISO_IR 13) and high bytes through G1.
            const Set g1 = impl_->initial_g1;
            const Set g0 = impl_->initial_g0;
            for (unsigned char c : raw) {
                if (c < 0x80)
                    append_table_byte(out, g0 == Set::JisRoman ? Set::JisRoman : Set::Ascii, c);
                else if (g1 == Set::None)
                    append_octal_escape(out, c);
                else
                    append_table_byte(out, g1, c);
            }
            return out;
        }
        case Kind::Utf8: {
            std::string out;
            out.reserve(raw.size());
            size_t i = 0;
            while (i < raw.size()) {
                // Copies valid sequences as they are and escapes each byte that starts none, so
                // decoding resumes at the very next byte.
                if (size_t n = valid_utf8_length(raw, i)) {
                    out.append(raw.substr(i, n));
                    i += n;
                } else {
                    append_octal_escape(out, static_cast<unsigned char>(raw[i]));
                    ++i;
                }
            }
            return out;
        }
        case Kind::Gb18030:
        case Kind::Gbk: {
            std::string out;
            decode_iconv_run(out, kind_ == Kind::Gb18030 ? "GB18030" : "GBK", raw);
            return out;
        }
        case Kind::Iso2022:
            return decode_iso2022(raw, *impl_, person_name);
    }
    // Reached only with a kind value outside the enumerators, which then decodes as ASCII.
    return decode_ascii(raw);
}

}  // namespace dicom
