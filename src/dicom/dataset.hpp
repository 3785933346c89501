// Immutable in-memory DICOM data sets.
//
// The parser (dicom/reader.hpp) turns what DCMTK reads into these plain values once;
// from then on a data set is never modified, so any number of threads may read it at
// the same time. DCMTK objects themselves are not safe for that: element searches move
// a shared cursor and big-endian values are swapped in place on first access.
//
// Value bytes of numeric VRs are held little-endian in units of the VR's width (OW as
// 16-bit words, UL as 32-bit words, ...); text VRs hold the bytes as stored.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dicom/charset.hpp"

namespace dicom {

struct Tag {
    uint16_t group = 0;
    uint16_t element = 0;
    constexpr auto operator<=>(const Tag&) const = default;
};

enum class Vr : uint8_t {
    AE, AS, AT, CS, DA, DS, DT, FD, FL, IS, LO, LT, OB, OD, OF, OL, OV, OW,
    PN, SH, SL, SQ, SS, ST, SV, TM, UC, UI, UL, UN, UR, US, UT, UV,
    Unknown,
};

std::string_view vr_name(Vr vr);
// Bytes per value of a binary VR (2 for US and OW, 8 for FD ...); 1 for OB, UN and text VRs.
int vr_unit_size(Vr vr);
// VRs whose bytes are text (AE ... UT); the others are binary, SQ or unknown.
bool vr_is_text(Vr vr);
// Text VRs whose bytes follow the Specific Character Set (SH, LO, ST, LT, PN, UC, UT).
bool vr_uses_charset(Vr vr);
// Text VRs that never hold more than one value: a backslash inside them is a character.
bool vr_is_single_valued_text(Vr vr);

enum class ValueKind : uint8_t { Primitive, Sequence, Encapsulated };

class DataSet;
using DataSetPtr = std::shared_ptr<const DataSet>;

// One element of a data set. Its value is either primitive bytes, a sequence of items,
// or encapsulated pixel data (the Basic Offset Table item followed by the fragments).
struct Element {
    Tag tag;
    Vr vr = Vr::Unknown;
    ValueKind kind = ValueKind::Primitive;
    std::vector<uint8_t> bytes;                 // Primitive
    std::vector<DataSetPtr> items;              // Sequence
    std::vector<uint8_t> offset_table;          // Encapsulated: the first item's bytes
    std::vector<std::vector<uint8_t>> fragments;  // Encapsulated: the remaining items
    // A header read keeps only the first bytes of a large binary value: then truncated is
    // set and value_length gives the length of the whole value.
    uint64_t value_length = 0;
    bool truncated = false;

    bool is_sequence() const { return kind == ValueKind::Sequence; }
    bool is_encapsulated() const { return kind == ValueKind::Encapsulated; }
};

// A data set: elements in ascending tag order and the character set its texts use.
class DataSet {
public:
    DataSet() = default;
    DataSet(std::vector<Element> elements, std::shared_ptr<const Charset> charset);

    const std::vector<Element>& elements() const { return elements_; }
    const Element* find(Tag tag) const;
    const Element* find(uint16_t group, uint16_t element) const { return find(Tag{group, element}); }
    const Charset& charset() const { return *charset_; }
    const std::shared_ptr<const Charset>& charset_ptr() const { return charset_; }

    // --- Value conversions. Each answers nothing where the value does not convert. ---

    // The values of a primitive element as texts (charset decoded; undecodable bytes as
    // "\ooo"), split at the value delimiter before decoding. Numbers of binary VRs in
    // decimal. At most max_values values are produced. None for sequences and fragments.
    std::optional<std::vector<std::string>> values(const Element& element,
                                                    size_t max_values = SIZE_MAX) const;
    // The text form: all values joined by a backslash.
    std::optional<std::string> text(const Element& element) const;
    // The first value as text (the whole value for single-valued text VRs).
    std::optional<std::string> first_value(const Element& element) const;
    // The first value as a signed 64-bit integer: decimal text with optional sign after
    // blank trimming, or an integer VR below 2^63. Fractions, exponents, floats: none.
    std::optional<int64_t> to_int64(const Element& element) const;
    // All values as doubles (decimal texts parsed, numeric VRs widened). None when any
    // value fails to convert or when there are no values. Non-finite values are kept.
    std::optional<std::vector<double>> to_f64s(const Element& element) const;

private:
    std::vector<Element> elements_;
    std::shared_ptr<const Charset> charset_;
};

// A parsed Part 10 file: the file meta group and the data set.
struct File {
    DataSet meta;
    DataSetPtr dataset;
    // Transfer Syntax UID of the meta group, trailing NULs and blanks removed; when the
    // meta group names none, the syntax the data set was read in (guessed from its bytes).
    std::string transfer_syntax;
    // Size of the file in bytes when it was parsed.
    uint64_t file_size = 0;
    // The data set holds Pixel Data (7FE0,0010), also where a header read stopped before it.
    bool pixel_data = false;
};
using FilePtr = std::shared_ptr<const File>;

// Decimal floating-point grammar shared by the readers: optional sign, digits with an
// optional fraction, optional exponent; "inf", "infinity" and "nan" in any case parse
// to the non-finite values. The whole text must match.
std::optional<double> parse_decimal(std::string_view text);
// Decimal integer with optional sign; the whole text must match and fit in 64 bits.
std::optional<int64_t> parse_integer(std::string_view text);

}  // namespace dicom
