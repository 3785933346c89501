// Specific Character Set (0008,0005) decoding to UTF-8.
//
// Our own instead of DCMTK's, which gives up on the first byte it cannot convert: here
// each byte that cannot be decoded becomes a backslash and its value in three octal
// digits ("\304"), and everything else of the value survives.
//
// A data set that names no character set at all gets the default one: producers that
// leave the attribute out write UTF-8 or ISO 8859-1, so a value that is valid UTF-8 is
// taken as such and any other as ISO 8859-1, which decodes every byte. A declared default
// repertoire (ISO_IR 6, an empty value) or a term we do not know keeps its escapes.
//
// Supported: the default repertoire, ISO_IR 100/101/109/110/126/127/138/144/148/166/203,
// ISO_IR 13, ISO_IR 192 (UTF-8), GB18030, GBK, and the ISO 2022 forms of these together
// with IR 87, IR 159 (Japanese), IR 149 (Korean) and IR 58 (Chinese) and their escapes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dicom {

class Charset {
public:
    // Default: none declared (UTF-8 when valid, else ISO 8859-1); Ascii: the declared
    // default repertoire, or a term we do not know.
    enum class Kind { Default, Ascii, SingleByte, Utf8, Gb18030, Gbk, Iso2022 };

    // The character set named by the raw bytes of a (0008,0005) value.
    static std::shared_ptr<const Charset> from_value(std::string_view raw);
    // The character set of a data set that declares none, shared.
    static std::shared_ptr<const Charset> default_charset();
    // The declared default repertoire (ASCII), shared.
    static std::shared_ptr<const Charset> ascii();

    Kind kind() const { return kind_; }
    const std::vector<std::string>& terms() const { return terms_; }

    // Splits a raw value at the backslashes that are value delimiters under this
    // character set (not the second byte of a two-byte character).
    std::vector<std::string_view> split_values(std::string_view raw) const;
    // Decodes one raw value (already split) to UTF-8. With person_name the ISO 2022
    // state also returns to its initial sets at "^" and "=".
    std::string decode(std::string_view raw, bool person_name = false) const;

    // Private state, public so the implementation's free functions can reach it.
    struct Impl;

    Charset(Kind kind, std::vector<std::string> terms, std::shared_ptr<const Impl> impl);

private:
    Kind kind_;
    std::vector<std::string> terms_;
    std::shared_ptr<const Impl> impl_;
};

// Bytes 0x00..0x7F as they are, anything else as "\ooo".
std::string decode_ascii(std::string_view raw);
// The whole value as UTF-8 when it is valid UTF-8, else every byte as ISO 8859-1.
std::string decode_utf8_or_latin1(std::string_view raw);
void append_octal_escape(std::string& out, unsigned char byte);

}  // namespace dicom
