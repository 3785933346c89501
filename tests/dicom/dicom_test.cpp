/*
 * Checks the DICOM layer from raw bytes upward: character-set decoding and value splitting, number
 * parsing, reading files, and the transfer-syntax, UID and SOP-class registries. Charset objects
 * come from Charset::from_value and decode or split one raw value on their own. The reader tests
 * write a file through fixture::DicomBuilder, open it with dicom::open_file in one of two read
 * modes, and look elements up through the dataset's find and text helpers. The registry tests are
 * tables of cases run in a loop, with each failure traced by its UID or file.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "dicom/charset.hpp"
#include "dicom/dataset.hpp"
#include "dicom/reader.hpp"
#include "dicom/sop_class.hpp"
#include "dicom/transfer_syntax.hpp"
#include "dicom/uid.hpp"
#include "support/fixtures.hpp"

namespace {

using dicom::Charset;

// Builds the character set from a (0008,0005)-style value and decodes one raw value with it; the
// flag is passed on as the person-name switch of decode.
std::string decode_value(std::string_view charset, std::string_view raw, bool pn = false) {
    return Charset::from_value(charset)->decode(raw, pn);
}

// Bytes a set cannot decode come out as a backslash and three octal digits, so 0xC4 under the
// default repertoire reads \304 and the rest of the value is kept. A leading backslash in the set
// value leaves the first term empty, as with ISO 2022 IR 149 here, where an escape sequence inside
// the value switches to the two-byte set.
TEST(charset, decodes_each_set_and_escapes_what_it_cannot) {
    // One row per decode: the set value as it would stand in the file, the raw bytes, and the
    // UTF-8 text expected.
    struct Case {
        const char* charset;
        std::string raw;
        const char* expected;
    } cases[] = {
        {"", "SCH\xC4" "DEL", "SCH\\304DEL"},                       // default repertoire: no Latin-1
        {"ISO_IR 100", "SCH\xC4" "DEL", "SCH\xC3\x84" "DEL"},       // Ä
        {"ISO_IR 144", "\xE1\xE2", "\xD1\x81\xD1\x82"},             // ст (Cyrillic)
        {"ISO_IR 192", "Caf\xC3\xA9", "Caf\xC3\xA9"},
        {"ISO_IR 192", "bad\xFFok", "bad\\377ok"},
        {"ISO_IR 192", "\xC0\xAF", "\\300\\257"},                    // overlong form
        {"ISO_IR 13", "\xB1", "\xEF\xBD\xB1"},                       // half-width katakana A
        {"ISO 2022 IR 87", "\x1B$B\x24\x22\x1B(B", "\xE3\x81\x82"},  // あ via JIS X 0208
        {"\\ISO 2022 IR 149", "\x1B$)C\xB0\xA1", "\xEA\xB0\x80"},  // 가
        {"ISO_IR 999", "A\xE9", "A\\351"},                          // unknown term: visible bytes
        {"GB18030", "\xD6\xD0", "\xE4\xB8\xAD"},                     // 中
        {"GB18030", "\xD6", "\\326"},                                // cut short
    };
    // The set value is streamed with a failure, so a mismatch names the set that produced it.
    for (const auto& c : cases) EXPECT_EQ(decode_value(c.charset, c.raw), c.expected) << c.charset;
}

// Splitting must follow the character set, because a byte equal to the backslash delimiter can be
// the second byte of a two-byte character.
TEST(charset, splits_values_only_at_real_delimiters) {
    // 0x5C inside a two-byte character is not a delimiter.
    auto gbk = Charset::from_value("GBK");
    // In GBK, 0x81 opens a two-byte character, so the following 0x5C belongs to it and only the
    // later backslash splits; the first value keeps both bytes and A.
    auto parts = gbk->split_values("\x81\x5C" "A\\B");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0], "\x81\x5C" "A");
    // Between ESC $ B and ESC ( B bytes are read two at a time, so 0x21 0x5C is one character;
    // after the return to ASCII the backslash delimits, and X stands alone as the second value.
    auto jis = Charset::from_value("\\ISO 2022 IR 87");
    parts = jis->split_values("\x1B$B\x21\x5C\x1B(B\\X");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1], "X");
    // An escaped byte never takes part in splitting: the value stays whole.
    auto latin = Charset::default_charset();
    // Decoding would turn 0xC4 into \304; the count of two shows that splitting happens on the raw
    // bytes, at the one real backslash, before escaping adds backslashes of its own.
    EXPECT_EQ(latin->split_values("SCH\xC4" "DEL\\2").size(), 2u);
}

// A file that names no character set: each value is UTF-8 when it is valid UTF-8, else
// ISO 8859-1. Values are split at the raw backslash first, so each value decides alone;
// sequence items inherit the rule; a declared set keeps escaping what it cannot decode.
TEST(charset, text_of_a_file_without_a_character_set_is_utf8_or_latin1) {
    // Each case is written into a real file, once at the top level and once inside a sequence
    // item, so the fallback rule is seen both through the reader and through inheritance.
    struct Case {
        const char* what;
        const char* charset;  // nullptr: no (0008,0005) in the file
        // The value representation matters: CS values are escaped even when no set is named.
        const char* vr;
        std::string raw;
        const char* expected;
    } cases[] = {
        {"Latin-1 name", nullptr, "PN", "M\xFCller^Hans", "M\xC3\xBCller^Hans"},
        {"Latin-1 Cyrillic-looking bytes", nullptr, "LO", "\xC5\xEC\xE5", "\xC3\x85\xC3\xAC\xC3\xA5"},
        {"UTF-8 name", nullptr, "PN", "M\xC3\xBCller^Hans", "M\xC3\xBCller^Hans"},
        {"UTF-8 CJK", nullptr, "PN", "\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E",
         "\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E"},
        {"UTF-8 cut short is Latin-1", nullptr, "LO", "Caf\xC3", "Caf\xC3\x83"},
        {"each value decides alone", nullptr, "LO", "Caf\xC3\xA9\\Caf\xE9", "Caf\xC3\xA9\\Caf\xC3\xA9"},
        {"plain ASCII", nullptr, "SH", "ABC\\DEF", "ABC\\DEF"},
        {"declared default repertoire", "ISO_IR 6", "PN", "M\xFCller", "M\\374ller"},
        {"declared but empty", "", "PN", "M\xFCller", "M\\374ller"},
        {"declared UTF-8, bad byte", "ISO_IR 192", "LO", "bad\xFFok", "bad\\377ok"},
        {"code strings stay ASCII", nullptr, "CS", "A\xFC", "A\\374"},
    };
    // Each case gets its own numbered file name in one temporary folder.
    fixture::TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        fixture::DicomBuilder b;
        // Only cases with a set write (0008,0005). An empty string still writes the element, which
        // counts as declared and keeps default-repertoire escaping.
        if (c.charset) b.set(0x0008, 0x0005, c.charset);
        b.set_raw(0x0010, 0x0010, c.vr, c.raw);
        // The same raw value goes into the first item of (0008,1140). That item names no set, so
        // it must inherit the file's rule.
        b.item(0x0008, 0x1140).set_raw(0x0008, 0x103E, c.vr, c.raw);
        const auto path = dir / fmt::format("c{}.dcm", n++);
        b.write(path);
        // UpToPixelData is enough here, because the checks touch only header elements.
        auto r = dicom::open_file(path, dicom::ReadMode::UpToPixelData);
        ASSERT_TRUE(r.file) << c.what << ": " << r.error;
        const auto& ds = *r.file->dataset;
        // text decodes the stored bytes with the dataset's character set; for the Latin-1 name,
        // the byte 0xFC comes out as the two bytes C3 BC.
        EXPECT_EQ(ds.text(*ds.find(0x0010, 0x0010)), std::string(c.expected)) << c.what;
        // items.at throws rather than reading past the end if the reader dropped the item.
        const auto& item = *ds.find(0x0008, 0x1140)->items.at(0);
        EXPECT_EQ(item.text(*item.find(0x0008, 0x103E)), std::string(c.expected)) << c.what << " (in an item)";
    }
}

// A set named inside an item applies only to that item; the top-level name still takes the file's
// fallback.
TEST(charset, an_item_that_names_its_own_set_uses_it) {
    fixture::TempDir dir;
    fixture::DicomBuilder b;
    b.set_raw(0x0010, 0x0010, "PN", "M\xFCller");
    auto item = b.item(0x0008, 0x1140);
    // The item declares ISO_IR 144 before its LO value, so the value is written under that set.
    item.set(0x0008, 0x0005, "ISO_IR 144").set_raw(0x0008, 0x103E, "LO", "\xE1\xE2");
    b.write(dir / "a.dcm");
    auto r = dicom::open_file(dir / "a.dcm", dicom::ReadMode::UpToPixelData);
    ASSERT_TRUE(r.file) << r.error;
    const auto& child = *r.file->dataset->find(0x0008, 0x1140)->items.at(0);
    // 0xE1 0xE2 decode under the item's set, matching the ISO_IR 144 row of the first charset
    // test.
    EXPECT_EQ(child.text(*child.find(0x0008, 0x103E)), "\xD1\x81\xD1\x82");
    // There is no set at the top level, and M, 0xFC, ller is not valid UTF-8, so it is read as
    // Latin-1.
    EXPECT_EQ(r.file->dataset->text(*r.file->dataset->find(0x0010, 0x0010)), "M\xC3\xBCller");
}

// parse_decimal and parse_integer return empty optionals for text outside their grammar, rather
// than a partial number.
TEST(numbers, decimal_and_integer_grammar) {
    EXPECT_EQ(dicom::parse_decimal("1.5"), 1.5);
    EXPECT_EQ(dicom::parse_decimal("-2"), -2.0);
    // A sign, a missing integer part and an exponent are all accepted: +.5e1 is 0.5 times 10.
    EXPECT_EQ(dicom::parse_decimal("+.5e1"), 5.0);
    EXPECT_EQ(dicom::parse_decimal("1e3"), 1000.0);
    // An exponent marker without digits fails as a whole, and so do letters, a hexadecimal prefix
    // and empty text.
    EXPECT_FALSE(dicom::parse_decimal("1e"));
    EXPECT_FALSE(dicom::parse_decimal("abc"));
    EXPECT_FALSE(dicom::parse_decimal("0x10"));
    EXPECT_FALSE(dicom::parse_decimal(""));
    // Out-of-range decimals saturate to infinity instead of failing, and the words Infinity and
    // NaN are accepted as values.
    EXPECT_TRUE(std::isinf(*dicom::parse_decimal("1e400")));
    EXPECT_TRUE(std::isinf(*dicom::parse_decimal("-Infinity")));
    EXPECT_TRUE(std::isnan(*dicom::parse_decimal("NaN")));
    EXPECT_EQ(dicom::parse_integer("+42"), 42);
    // The integer range is the full int64: its minimum parses, while 9223372036854775808, one past
    // the maximum, fails instead of wrapping.
    EXPECT_EQ(dicom::parse_integer("-9223372036854775808"), INT64_MIN);
    EXPECT_FALSE(dicom::parse_integer("9223372036854775808"));
    // A fraction is rejected rather than truncated, and a lone sign has no digits.
    EXPECT_FALSE(dicom::parse_integer("12.7"));
    EXPECT_FALSE(dicom::parse_integer("-"));
}

// One file carries text, integer and decimal strings, binary floats, a sequence and pixel data. It
// is read first without pixel data and then whole.
TEST(reader, round_trips_values_of_every_kind) {
    fixture::TempDir dir;
    fixture::DicomBuilder b;
    // ISO_IR 100 is declared, so the Latin-1 name decodes through a declared set, not through the
    // fallback.
    b.set(0x0008, 0x0005, "ISO_IR 100")
        .set_raw(0x0010, 0x0010, "PN", "M\xFCller^Hans")
        .set(0x0020, 0x0013, "  42 ")
        .set(0x0028, 0x0030, "0.5\\0.25")
                .set_f64(0x0018, 0x9087, {2.5})
        .set_f32(0x0018, 0x1063, {33.3f});
    auto child = b.item(0x0008, 0x1140);
    child.set(0x0008, 0x1155, "1.2.3");
    // A 2 by 2 image with eight bytes of pixels, two bytes per pixel.
    b.grey_image(2, 2).pixels({1, 0, 2, 0, 3, 0, 4, 0}, true);
    b.write(dir / "a.dcm");

    auto header = dicom::open_file(dir / "a.dcm", dicom::ReadMode::UpToPixelData);
    ASSERT_TRUE(header.file) << header.error;
    const auto& ds = *header.file->dataset;
    // In UpToPixelData mode the read stops before (7FE0,0010), so find returns null.
    EXPECT_EQ(ds.find(0x7FE0, 0x0010), nullptr);
    EXPECT_EQ(ds.text(*ds.find(0x0010, 0x0010)), "M\xC3\xBCller^Hans");
    // The IS value carries blanks on both sides, and to_int64 still yields 42.
    EXPECT_EQ(ds.to_int64(*ds.find(0x0020, 0x0013)), 42);
    // A backslash-separated DS gives one double per value, in order.
    EXPECT_EQ(ds.to_f64s(*ds.find(0x0028, 0x0030)), (std::vector<double>{0.5, 0.25}));
    EXPECT_EQ(ds.to_int64(*ds.find(0x0028, 0x0010)), 2);
    // Binary floats are shown as text in shortest form, so the float 33.3f prints as 33.3 rather
    // than its full binary expansion.
    EXPECT_EQ(ds.text(*ds.find(0x0018, 0x9087)), "2.5");
    EXPECT_EQ(ds.text(*ds.find(0x0018, 0x1063)), "33.3");
    // to_int64 on the FD value 2.5 yields nothing, so a non-integer binary value is not truncated.
    EXPECT_FALSE(ds.to_int64(*ds.find(0x0018, 0x9087)));
    const auto* seq = ds.find(0x0008, 0x1140);
    ASSERT_TRUE(seq && seq->is_sequence());
    ASSERT_EQ(seq->items.size(), 1u);
    // The item names no set, so its charset is the one inherited from ISO_IR 100, a single-byte
    // kind.
    EXPECT_EQ(seq->items[0]->charset().kind(), Charset::Kind::SingleByte);  // inherited
    // With no syntax passed to write, the builder writes explicit VR little endian.
    EXPECT_EQ(header.file->transfer_syntax, "1.2.840.10008.1.2.1");

    // Whole mode reads the same file again, this time including pixel data.
    auto whole = dicom::open_file(dir / "a.dcm", dicom::ReadMode::Whole);
    ASSERT_TRUE(whole.file);
    const auto* pixels = whole.file->dataset->find(0x7FE0, 0x0010);
    ASSERT_TRUE(pixels);
    // The pixel value comes back as OW, with the bytes exactly as the builder got them.
    EXPECT_EQ(pixels->vr, dicom::Vr::OW);
    EXPECT_EQ(pixels->bytes, (std::vector<uint8_t>{1, 0, 2, 0, 3, 0, 4, 0}));
}

// The file is written in big endian. The reader must return the pixel bytes as they were handed to
// the builder and read Columns as 2, so a byte-order slip would show in either check.
TEST(reader, big_endian_words_arrive_in_machine_order) {
    fixture::TempDir dir;
    fixture::DicomBuilder b;
    b.grey_image(1, 2).pixels({0x01, 0x02, 0x03, 0x04}, true);
    b.write(dir / "be.dcm", "1.2.840.10008.1.2.2");
    auto r = dicom::open_file(dir / "be.dcm", dicom::ReadMode::Whole);
    ASSERT_TRUE(r.file) << r.error;
    EXPECT_EQ(r.file->transfer_syntax, "1.2.840.10008.1.2.2");
    EXPECT_EQ(r.file->dataset->find(0x7FE0, 0x0010)->bytes, (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(r.file->dataset->to_int64(*r.file->dataset->find(0x0028, 0x0011)), 2);
}

// A 200-byte text file and a missing path both fail with no file and a non-empty error text.
TEST(reader, rejects_what_is_not_dicom_with_the_reader_text) {
    fixture::TempDir dir;
    fixture::write_text(dir / "x.txt", std::string(200, 'x'));
    auto r = dicom::open_file(dir / "x.txt", dicom::ReadMode::UpToPixelData);
    EXPECT_FALSE(r.file);
    EXPECT_FALSE(r.error.empty());
    auto missing = dicom::open_file(dir / "none.dcm", dicom::ReadMode::UpToPixelData);
    EXPECT_FALSE(missing.file);
    EXPECT_FALSE(missing.error.empty());
}

TEST(reader, dictionary_keywords_and_registry) {
    EXPECT_EQ(dicom::tag_keyword({0x0010, 0x0010}), "PatientName");
    // A private tag in the odd group 0009 has no dictionary keyword and yields an empty string
    // rather than failing.
    EXPECT_EQ(dicom::tag_keyword({0x0009, 0x1001}), "");
    // A listed UID finds its row with a readable name; the UID ending in .4 is not listed and
    // gives an empty result.
    EXPECT_EQ(dicom::find_transfer_syntax("1.2.840.10008.1.2.5")->name, "RLE Lossless");
    EXPECT_FALSE(dicom::find_transfer_syntax("1.2.840.10008.1.2.4"));
}

TEST(transfer_syntax_registry, each_row_carries_its_family_and_flags) {
    using F = dicom::SyntaxFamily;
    // encapsulated, jpeg_family and video are read through member functions, while lossy and
    // big_endian are checked as stored fields.
    struct Case {
        const char* uid;
        F family;
        bool encapsulated, lossy, jpeg_family, video, big_endian;
    } cases[] = {
        {"1.2.840.10008.1.2", F::Uncompressed, false, false, false, false, false},
        {"1.2.840.10008.1.2.2", F::Uncompressed, false, false, false, false, true},
        {"1.2.840.10008.1.2.1.99", F::Deflated, false, false, false, false, false},
        {"1.2.840.10008.1.2.4.50", F::JpegBaseline, true, true, true, false, false},
        {"1.2.840.10008.1.2.4.70", F::JpegLossless, true, false, true, false, false},
        {"1.2.840.10008.1.2.4.80", F::JpegLs, true, false, true, false, false},
        {"1.2.840.10008.1.2.4.81", F::JpegLs, true, true, true, false, false},
        {"1.2.840.10008.1.2.4.90", F::Jpeg2000, true, false, false, false, false},
        {"1.2.840.10008.1.2.4.203", F::Jpeg2000, true, true, false, false, false},
        {"1.2.840.10008.1.2.4.204", F::Jpip, true, false, false, false, false},
        {"1.2.840.10008.1.2.4.101.1", F::Mpeg2, true, true, false, true, false},
        {"1.2.840.10008.1.2.4.108", F::Hevc, true, true, false, true, false},
        {"1.2.840.10008.1.2.4.112", F::JpegXl, true, false, false, false, false},
        {"1.2.840.10008.1.2.5", F::Rle, true, false, false, false, false},
        {"1.2.840.10008.1.2.8.1", F::DeflatedFrame, true, false, false, false, false},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE puts the UID into every failure inside the loop, including the ASSERT.
        SCOPED_TRACE(c.uid);
        const auto row = dicom::find_transfer_syntax(c.uid);
        // The ASSERT stops the test at the first missing row, since the later checks dereference
        // it.
        ASSERT_TRUE(row);
        EXPECT_EQ(row->family, c.family);
        EXPECT_EQ(row->encapsulated(), c.encapsulated);
        EXPECT_EQ(row->lossy, c.lossy);
        EXPECT_EQ(dicom::is_lossy_syntax(c.uid), c.lossy);
        EXPECT_EQ(row->jpeg_family(), c.jpeg_family);
        EXPECT_EQ(row->video(), c.video);
        EXPECT_EQ(row->big_endian, c.big_endian);
    }
    // An unlisted UID under the video branch is lossy like the listed videos; others are not.
    EXPECT_TRUE(dicom::is_lossy_syntax("1.2.840.10008.1.2.4.109"));
    // 4.1 is outside the video branch and not listed, so it is not lossy.
    EXPECT_FALSE(dicom::is_lossy_syntax("1.2.840.10008.1.2.4.1"));
    EXPECT_FALSE(dicom::syntax_family("1.2.840.10008.1.2.4.109"));
}

// normalise_uid trims in a fixed order, while file_value first strips padding of any kind and in
// any order.
TEST(uid, trims_a_uid_one_way_and_the_file_value_of_its_padding_first) {
    using namespace std::string_literals;
    // file_value mirrors how a UID read from a file is cleaned: without_padding first, then
    // normalise_uid.
    const auto file_value = [](std::string_view v) { return dicom::normalise_uid(dicom::without_padding(v)); };
    // The three cases fit one pass that drops a leading blank, then trailing NULs, then trailing
    // blanks. " 1.2.3\0\0" and "1.2.3 \0" both become 1.2.3, but in "1.2.3\0 " the NUL is only
    // uncovered after the blank goes.
    EXPECT_EQ(dicom::normalise_uid(" 1.2.3\0\0"s), "1.2.3");
    EXPECT_EQ(dicom::normalise_uid("1.2.3 \0"s), "1.2.3");
    EXPECT_EQ(dicom::normalise_uid("1.2.3\0 "s), "1.2.3\0"s);  // the NUL before the blank stays
    EXPECT_EQ(file_value("1.2.3\0 "s), "1.2.3");                // padding in any order
    // A tab, NULs and blanks mixed at both ends all count as padding to without_padding.
    EXPECT_EQ(file_value("\t1.2.3\0 \0"s), "1.2.3");
}

// find_sop_class compares the UID whole against its own rows first. Without an exact row, a branch
// the UID begins with gives the kind but none of the flags, as the NUL-padded 88.67 shows.
TEST(sop_class_registry, a_uid_finds_its_own_row_else_its_branch) {
    using namespace std::string_literals;
    using K = dicom::SopKind;
    // kind is empty when no row is expected; the four flags are checked only when a row is found.
    struct Case {
        std::string uid;
        std::optional<K> kind;
        bool key_object, dose, for_processing, ecg;
    } cases[] = {
        {"1.2.840.10008.1.3.10", K::Directory, false, false, false, false},
        {"1.2.840.10008.5.1.4.1.1.104.1", K::Pdf, false, false, false, false},
        {"1.2.840.10008.5.1.4.1.1.11.1", K::PresentationState, false, false, false, false},
        {"1.2.840.10008.5.1.4.1.1.1.2.1", K::Image, false, false, true, false},
        // Rows of their own under the report branch keep its kind and add their flags.
        {"1.2.840.10008.5.1.4.1.1.88.59", K::StructuredReport, true, false, false, false},
        {"1.2.840.10008.5.1.4.1.1.88.67", K::StructuredReport, false, true, false, false},
        {"1.2.840.10008.5.1.4.1.1.88.22", K::StructuredReport, false, false, false, false},
        {"1.2.840.10008.5.1.4.1.1.9.1.2", K::Waveform, false, false, false, true},
        {"1.2.840.10008.5.1.4.1.1.9.4.1", std::nullopt, false, false, false, false},  // audio: no waveform row
        // Compared whole: a padded UID misses its own row, but still begins with its branch.
        {"1.2.840.10008.5.1.4.1.1.88.67\0"s, K::StructuredReport, false, false, false, false},
        {"1.2.840.10008.5.1.4.1.1.104.1 ", std::nullopt, false, false, false, false},
        {"1.2.840.10008.5.1.4.1.1.9.1", std::nullopt, false, false, false, false},
        {"", std::nullopt, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        const auto row = dicom::find_sop_class(c.uid);
        // Asserting on presence keeps the loop from dereferencing an empty row, and catches a row
        // found where none should be.
        ASSERT_EQ(row.has_value(), c.kind.has_value());
        // Expected misses end here, so their flags in the table are never read.
        if (!row) continue;
        EXPECT_EQ(row->kind, *c.kind);
        EXPECT_EQ(row->key_object_selection, c.key_object);
        EXPECT_EQ(row->dose_report, c.dose);
        EXPECT_EQ(row->for_processing, c.for_processing);
        EXPECT_EQ(row->ecg, c.ecg);
    }
}

// Classes whose objects are meant to be shown, and neighbours that are not: raw data and
// spectroscopy carry rows and columns too.
TEST(sop_class_registry, image_storage_classes_are_those_meant_to_be_shown) {
    using namespace std::string_literals;
    // is_image_storage_class takes the UID as given, so a trailing blank, or bytes after a NUL,
    // make it no image class.
    const std::pair<std::string, bool> cases[] = {
        {"1.2.840.10008.5.1.4.1.1.1", true},        // CR
        {"1.2.840.10008.5.1.4.1.1.2", true},        // CT
        {"1.2.840.10008.5.1.4.1.1.7", true},        // secondary capture
        {"1.2.840.10008.5.1.4.1.1.1.1.1", true},    // digital X-ray, for processing
        {"1.2.840.10008.5.1.4.1.1.66", false},      // raw data
        {"1.2.840.10008.5.1.4.1.1.4.2", false},     // MR spectroscopy
        {"1.2.840.10008.5.1.4.1.1.104.1", false},   // encapsulated PDF
        {"1.2.840.10008.5.1.4.1.1.11.1", false},    // presentation state
        {"1.2.840.10008.5.1.4.1.1.1 ", false},      // compared whole, as given
        {"1.2.840.10008.5.1.4.1.1.1\0x"s, false},
        {"", false},
    };
    for (const auto& [uid, image] : cases) EXPECT_EQ(dicom::is_image_storage_class(uid), image) << uid;
}

// Each sample file uses one character set or a combination, and its Patient Name must decode to
// the UTF-8 text shown. '=' separates the alphabetic, ideographic and phonetic groups of a person
// name, and '^' separates the name parts.
TEST(reader, real_charset_files_decode) {
    REQUIRE_TESTDATA(data);
    struct Case {
        const char* file;
        const char* name;
    } cases[] = {
        {"charset/chrArab.dcm", "قباني^لنزار"},
        {"charset/chrFrenMulti.dcm", "Buc^Jérôme"},
        {"charset/chrGerm.dcm", "Äneas^Rüdiger"},
        {"charset/chrGreek.dcm", "Διονυσιος"},
        {"charset/chrH31.dcm", "Yamada^Tarou=山田^太郎=やまだ^たろう"},
        {"charset/chrH32.dcm", "ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎=やまだ^たろう"},
        {"charset/chrHbrw.dcm", "שרון^דבורה"},
        {"charset/chrI2.dcm", "Hong^Gildong=洪^吉洞=홍^길동"},
        {"charset/chrJapMultiExplicitIR6.dcm", "やまだ^たろう"},
        {"charset/chrKoreanMulti.dcm", "김희중"},
        {"charset/chrRuss.dcm", "Люкceмбypг"},
        {"charset/chrX1.dcm", "Wang^XiaoDong=王^小東="},
        {"charset/chrX2.dcm", "Wang^XiaoDong=王^小东="},
    };
    for (const auto& c : cases) {
        auto r = dicom::open_file(data / c.file, dicom::ReadMode::UpToPixelData);
        // The ASSERT stops at a file that fails to open and prints the reader's error.
        ASSERT_TRUE(r.file) << c.file << ": " << r.error;
        const auto* e = r.file->dataset->find(0x0010, 0x0010);
        ASSERT_TRUE(e);
        EXPECT_EQ(r.file->dataset->text(*e), c.name) << c.file;
    }
}

}  // namespace

namespace {

// A header read caps a binary value's stored bytes, keeps its declared length and marks it
// truncated; a whole read keeps everything.
TEST(reader, header_read_keeps_only_the_start_of_a_large_binary_value) {
    fixture::TempDir dir;
    fixture::DicomBuilder b;
    std::string blob(200000, '\0');
    // The byte at position i is i mod 251, so any kept byte can be checked against its position;
    // because 251 does not divide 65536, the last kept byte is not simply zero.
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i % 251);
    // The OB blob is set alongside a 1 by 1 image, so the header read meets it.
    b.grey_image(1, 1).set_raw(0x0042, 0x0011, "OB", blob).pixels({0, 0}, true);
    b.write(dir / "doc.dcm");

    auto header = dicom::open_file(dir / "doc.dcm", dicom::ReadMode::UpToPixelData);
    ASSERT_TRUE(header.file) << header.error;
    const auto* e = header.file->dataset->find(0x0042, 0x0011);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->truncated);
    // value_length still holds the 200000 declared in the file, not the kept size.
    EXPECT_EQ(e->value_length, 200000u);
    ASSERT_EQ(e->bytes.size(), 65536u);
    // The last kept byte sits at 65535, and 65535 mod 251 is 24, which shows the kept bytes are
    // the value's first 65536, in order.
    EXPECT_EQ(e->bytes[65535], 65535 % 251);

    auto whole = dicom::open_file(dir / "doc.dcm", dicom::ReadMode::Whole);
    ASSERT_TRUE(whole.file);
    const auto* w = whole.file->dataset->find(0x0042, 0x0011);
    EXPECT_FALSE(w->truncated);
    // Whole mode reads the value in full and leaves it unmarked as truncated.
    EXPECT_EQ(w->bytes.size(), 200000u);
}

}  // namespace
