/*
 * Tests the attribute readers and formatters of dicom/attrs against data sets that the fixture
 * builder writes to a temporary file and dicom::open_file parses back in UpToPixelData mode.
 * Parsed keeps the temporary directory and the opened file together, so the data set pointer a
 * test reads from stays usable for the whole test. check_reader puts every case of a test into one
 * data set, each value in its own private element of group 0009, and compares each reader's result
 * with an optional expected value, so one parse covers all cases plus one absent tag. The later
 * tests build their own data sets for sequence items and per-frame geometry fallbacks, and the
 * formatting tests call the name, date and time functions directly on strings.
 */
#include "dicom/attrs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "dicom/reader.hpp"
#include "support/fixtures.hpp"

namespace {

using Doubles = std::vector<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Writes a data set with the builder and parses it back as the scan does.
struct Parsed {
    // Members are destroyed in reverse order, so the file is released before the temporary
    // directory goes; ds() is usable only while the Parsed object lives.
    fixture::TempDir dir;
    dicom::FilePtr file;
    const dicom::DataSet* ds() const { return file->dataset.get(); }
};

std::unique_ptr<Parsed> parse(const fixture::DicomBuilder& b) {
    auto parsed = std::make_unique<Parsed>();
    b.write(parsed->dir / "t.dcm");
    // A failed open is recorded by the expectation, but the Parsed is still returned.
    auto opened = dicom::open_file(parsed->dir / "t.dcm", dicom::ReadMode::UpToPixelData);
    EXPECT_TRUE(opened.file) << opened.error;
    parsed->file = opened.file;
    return parsed;
}

// One element per case, each in its own private tag of group 0009 with the VR it names
// (kept by the explicit VR encoding).
struct ValueCase {
    const char* vr;
    std::string value;  // raw bytes for text VRs, DICOM string form for binary ones
};

bool is_text_vr(std::string_view vr) {
    constexpr std::string_view kText[] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT",
                                          "PN", "SH", "ST", "TM", "UC", "UI", "UR", "UT"};
    return std::find(std::begin(kText), std::end(kText), vr) != std::end(kText);
}

constexpr uint16_t kGroup = 0x0009;
// Case i sits at element 0x1000 + i, in the block reserved by the creator at (0009,0010); case 5
// is (0009,1005).
uint16_t case_element(size_t i) { return static_cast<uint16_t>(0x1000 + i); }

template <typename T>
struct ReaderCase {
    ValueCase in;
    std::optional<T> expected;
};

// Writes every case into one data set and checks the reader on each.
template <typename T, typename Reader>
void check_reader(const std::vector<ReaderCase<T>>& cases, Reader reader, std::string_view charset = {}) {
    fixture::DicomBuilder b;
    if (!charset.empty()) b.set(0x0008, 0x0005, charset);
    // This creator reserves block 0x10, so element 0x10FF, checked as absent below, stays
    // unwritten while there are fewer than 256 cases.
    b.set_vr(kGroup, 0x0010, "LO", "BREVALT TEST");
    for (size_t i = 0; i < cases.size(); ++i) {
        const ValueCase& c = cases[i].in;
        // A binary VR such as FD or US is encoded from its decimal form, so "513\2" is stored as
        // two numbers that the readers must turn back into text or values.
        if (is_text_vr(c.vr))
            b.set_raw(kGroup, case_element(i), c.vr, c.value);
        else
            b.set_vr(kGroup, case_element(i), c.vr, c.value);
    }
    auto parsed = parse(b);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(reader(parsed->ds(), kGroup, case_element(i)), cases[i].expected)
            << cases[i].in.vr << " [" << cases[i].in.value << "]";
    EXPECT_EQ(reader(parsed->ds(), kGroup, 0x10FF), std::nullopt);  // absent
}

TEST(attrs, get_string_takes_the_trimmed_first_value) {
    // Leading and trailing spaces, NUL padding and, under the UTF-8 character set, the multi-byte
    // blanks U+3000 and U+00A0 are trimmed; a first value that trims to nothing gives no result
    // instead of a later value.
    const std::vector<ReaderCase<std::string>> cases = {
        {{"LO", "  ABC\\DEF "}, "ABC"},
        {{"LO", "\\X"}, std::nullopt},  // the first value is empty; the second is not looked at
        {{"LO", std::string(" \0 \0", 4)}, std::nullopt},
        {{"LO", ""}, std::nullopt},
        {{"LO", "\xE3\x80\x80Name\xC2\xA0"}, "Name"},  // U+3000 and U+00A0 are blanks
        {{"IS", " 42 \\7"}, "42"},
        {{"US", "513\\2"}, "513"},  // numbers stored as numbers in decimal form
        {{"FD", "2.5"}, "2.5"},
    };
    check_reader(cases, attrs::get_string, "ISO_IR 192");
}

TEST(attrs, get_text_keeps_every_value_with_its_backslashes) {
    const std::vector<ReaderCase<std::string>> cases = {
        {{"LO", " A\\B "}, "A\\B"},
        {{"CS", "ORIGINAL\\PRIMARY\\AXIAL"}, "ORIGINAL\\PRIMARY\\AXIAL"},
        {{"US", "1\\2"}, "1\\2"},
        {{"FD", "0.5\\-1.5"}, "0.5\\-1.5"},
        {{"LO", "  "}, std::nullopt},
    };
    check_reader(cases, attrs::get_text);
}

TEST(attrs, get_int_converts_integers_then_truncates_decimals) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    // Integer strings saturate: twenty digits clamp to the int64 limits, and FD 1e300 to the
    // maximum. Decimals truncate toward zero (-3.9 gives -3), a DS that is infinite or NaN as a
    // double, such as 1e400, gives nothing, and 1e-400 underflows to 0.
    const std::vector<ReaderCase<int64_t>> cases = {
        {{"IS", "42"}, 42},
        {{"IS", "+42"}, 42},
        {{"IS", " -7 \\9"}, -7},
        {{"DS", "12.7"}, 12},
        {{"DS", "-3.9"}, -3},
        {{"DS", "1e3"}, 1000},
        {{"IS", "99999999999999999999"}, kMax},  // twenty digits
        {{"IS", "-99999999999999999999"}, kMin},
        {{"DS", "1e-400"}, 0},
        {{"DS", "0." + std::string(400, '0') + "1"}, 0},  // underflows to zero, not infinity
        {{"LO", "abc"}, std::nullopt},
        {{"DS", "Infinity"}, std::nullopt},
        {{"DS", "1e400"}, std::nullopt},
        {{"DS", "NaN"}, std::nullopt},
        {{"IS", ""}, std::nullopt},
        {{"FD", "2.5"}, 2},  // a floating-point value stored as a number
        {{"FD", "-2.5"}, -2},
        {{"FD", "1e300"}, kMax},
        {{"US", "65535"}, 65535},
        {{"SS", "-5"}, -5},
        {{"UL", "4294967295"}, 4294967295},
    };
    check_reader(cases, attrs::get_int);
}

TEST(attrs, get_f64s_converts_all_values_or_none) {
    // One value that is not a finite number, or one empty value between backslashes, discards the
    // whole list.
    const std::vector<ReaderCase<Doubles>> cases = {
        {{"DS", "1.5\\-2"}, Doubles{1.5, -2}},
        {{"DS", " 3 \\ 4.25 "}, Doubles{3, 4.25}},
        {{"DS", "1\\nan\\2"}, std::nullopt},  // one value not a number
        {{"DS", "1\\inf"}, std::nullopt},
        {{"DS", "1\\\\2"}, std::nullopt},  // an empty value does not convert
        {{"DS", ""}, std::nullopt},       // no values
        {{"LO", "abc"}, std::nullopt},
        {{"FL", "1.5\\2.25"}, Doubles{1.5, 2.25}},
        {{"US", "3\\4"}, Doubles{3, 4}},
        {{"SS", "-1"}, Doubles{-1}},
    };
    check_reader(cases, attrs::get_f64s);
}

TEST(attrs, get_f64s_rejects_non_finite_numbers_stored_as_numbers) {
    fixture::DicomBuilder b;
    // set_f64 stores binary doubles, so NaN and infinity arrive as numbers, not text; -0.0
    // compares equal to 0.0, so the third element matches {0.0, 7.5}.
    b.set_f64(0x0018, 0x9087, {1.0, kNaN}).set_f64(0x0018, 0x0081, {kInf}).set_f64(0x0018, 0x0080, {-0.0, 7.5});
    auto parsed = parse(b);
    EXPECT_EQ(attrs::get_f64s(parsed->ds(), 0x0018, 0x9087), std::nullopt);
    EXPECT_EQ(attrs::get_f64s(parsed->ds(), 0x0018, 0x0081), std::nullopt);
    EXPECT_EQ(attrs::get_f64s(parsed->ds(), 0x0018, 0x0080), (Doubles{0.0, 7.5}));
}

TEST(attrs, a_sequence_has_no_text_and_no_number) {
    fixture::DicomBuilder b;
    // (0008,1140) holds one item with a UID inside it; the value readers find nothing at the
    // sequence tag, while find_sequence does.
    b.item(0x0008, 0x1140).set(0x0008, 0x1155, "1.2.3");
    auto parsed = parse(b);
    EXPECT_FALSE(attrs::get_string(parsed->ds(), 0x0008, 0x1140));
    EXPECT_FALSE(attrs::get_text(parsed->ds(), 0x0008, 0x1140));
    EXPECT_FALSE(attrs::get_int(parsed->ds(), 0x0008, 0x1140));
    EXPECT_FALSE(attrs::get_f64s(parsed->ds(), 0x0008, 0x1140));
    EXPECT_TRUE(attrs::find_sequence(parsed->ds(), 0x0008, 0x1140));
}

TEST(attrs, every_object_reader_gives_nothing_without_a_data_set) {
    EXPECT_FALSE(attrs::get_int(nullptr, 0x0028, 0x0010));
    EXPECT_FALSE(attrs::get_string(nullptr, 0x0010, 0x0010));
    EXPECT_FALSE(attrs::get_text(nullptr, 0x0010, 0x0010));
    EXPECT_FALSE(attrs::get_f64s(nullptr, 0x0028, 0x0030));
    EXPECT_FALSE(attrs::seq_item_f64x2(nullptr, {0x0028, 0x9110}, {0x0028, 0x0030}));
    EXPECT_FALSE(attrs::seq_item_f64x3(nullptr, {0x0020, 0x9113}, {0x0020, 0x0032}));
    EXPECT_FALSE(attrs::seq_item_f64x6(nullptr, {0x0020, 0x9116}, {0x0020, 0x0037}));
    EXPECT_FALSE(attrs::image_position_for_frame(nullptr, 0));
    EXPECT_FALSE(attrs::image_orientation_for_frame(nullptr, 0));
}

TEST(attrs, sequence_item_readers_look_at_the_first_item_only) {
    constexpr dicom::Tag kMeasures{0x0028, 0x9110}, kSpacing{0x0028, 0x0030};
    struct Case {
        const char* name;
        std::function<void(fixture::DicomBuilder&)> build;
        std::optional<std::array<double, 2>> expected;
    };
    // The readers need at least as many values as they return and take the first ones; only the
    // first item is consulted, and a non-sequence element at the sequence tag counts as absent.
    const Case cases[] = {
        {"three values give the first two",
         [](auto& b) { b.item(0x0028, 0x9110).set(0x0028, 0x0030, "0.5\\0.25\\9"); },
         std::array<double, 2>{0.5, 0.25}},
        {"a later item is not looked at",
         [](auto& b) {
             b.item(0x0028, 0x9110).set(0x0008, 0x0100, "X");  // first item without spacing
             b.item(0x0028, 0x9110).set(0x0028, 0x0030, "1\\1");
         },
         std::nullopt},
        {"one value is too few", [](auto& b) { b.item(0x0028, 0x9110).set(0x0028, 0x0030, "0.5"); }, std::nullopt},
        {"no items", [](auto& b) { b.empty_sequence(0x0028, 0x9110); }, std::nullopt},
        {"not a sequence", [](auto& b) { b.set_vr(0x0028, 0x9110, "DS", "0.5\\0.5"); }, std::nullopt},
    };
    for (const auto& c : cases) {
        fixture::DicomBuilder b;
        c.build(b);
        auto parsed = parse(b);
        EXPECT_EQ(attrs::seq_item_f64x2(parsed->ds(), kMeasures, kSpacing), c.expected) << c.name;
    }
    fixture::DicomBuilder b;
    // Seven orientation values give the first six; two position values are too few for three.
    b.item(0x0020, 0x9116).set(0x0020, 0x0037, "1\\0\\0\\0\\1\\0\\5");
    b.item(0x0020, 0x9113).set(0x0020, 0x0032, "1\\2");
    auto parsed = parse(b);
    EXPECT_EQ(attrs::seq_item_f64x6(parsed->ds(), {0x0020, 0x9116}, {0x0020, 0x0037}),
              (std::array<double, 6>{1, 0, 0, 0, 1, 0}));
    EXPECT_EQ(attrs::seq_item_f64x3(parsed->ds(), {0x0020, 0x9113}, {0x0020, 0x0032}), std::nullopt);
}

TEST(attrs, frame_geometry_falls_back_from_per_frame_to_shared_to_top_level) {
    using P = std::array<double, 3>;
    // Per-frame groups for frames 0 to 4, frame 3 without a position; shared and
    // top-level values that name where they come from.
    fixture::DicomBuilder full;
    // Per-frame item i carries position 0\0\i, so a z equal to the frame index proves the
    // per-frame group was used; only item 0 has an orientation.
    for (int i = 0; i < 5; ++i) {
        auto group = full.item(0x5200, 0x9230);
        if (i != 3) group.item(0x0020, 0x9113).set(0x0020, 0x0032, fmt::format("0\\0\\{}", i));
        if (i == 0) group.item(0x0020, 0x9116).set(0x0020, 0x0037, "0\\1\\0\\0\\0\\-1");
    }
    // The shared group's z of 100 and the top level's 200 mark where a fallback came from.
    full.item(0x5200, 0x9229).item(0x0020, 0x9113).set(0x0020, 0x0032, "0\\0\\100");
    full.set(0x0020, 0x0032, "0\\0\\200").set(0x0020, 0x0037, "1\\0\\0\\0\\1\\0");
    auto parsed = parse(full);
    struct Case {
        uint32_t frame;
        std::optional<P> expected;
    } cases[] = {{0, P{0, 0, 0}}, {2, P{0, 0, 2}}, {3, P{0, 0, 100}}, {5, P{0, 0, 100}}, {4000000000u, P{0, 0, 100}}};
    for (const auto& c : cases) EXPECT_EQ(attrs::image_position_for_frame(parsed->ds(), c.frame), c.expected) << c.frame;
    EXPECT_EQ(attrs::image_orientation_for_frame(parsed->ds(), 0), (std::array<double, 6>{0, 1, 0, 0, 0, -1}));
    // Frame 1 has no orientation and the shared group none either: the top level.
    EXPECT_EQ(attrs::image_orientation_for_frame(parsed->ds(), 1), (std::array<double, 6>{1, 0, 0, 0, 1, 0}));

    fixture::DicomBuilder top_only;
    // Four top-level values yield the first three; with no per-frame or shared groups, any frame
    // index reads them.
    top_only.set(0x0020, 0x0032, "1\\2\\3\\4");
    auto top = parse(top_only);
    EXPECT_EQ(attrs::image_position_for_frame(top->ds(), 7), (P{1, 2, 3}));

    fixture::DicomBuilder too_few;
    too_few.set(0x0020, 0x0032, "1\\2");
    EXPECT_EQ(attrs::image_position_for_frame(parse(too_few)->ds(), 0), std::nullopt);
}

TEST(attrs, format_person_name_shows_family_name_first) {
    // Components split at ^ and groups at =; the first non-empty group is shown as family name, a
    // comma, then the other non-empty pieces joined by spaces, and with no family name no comma
    // appears.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"DOE^JOHN", "DOE, JOHN"},
        {"DOE^JOHN^^DR", "DOE, JOHN DR"},
        {"DOE", "DOE"},
        {"^^", ""},
        {"", ""},
        {"=YAMADA^TARO", "YAMADA, TARO"},
        {" =  = ", ""},
        {" DOE ^ JOHN ", "DOE, JOHN"},
        {"^JOHN", "JOHN"},
        {"Yamada^Tarou=\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E", "Yamada, Tarou"},
        {"DOE^JOHN\xE3\x80\x80", "DOE, JOHN"},          // U+3000 is white space
        {std::string_view("DOE\0", 4), std::string_view("DOE\0", 4)},  // a NUL is not
    };
    for (const auto& [in, expected] : cases) EXPECT_EQ(attrs::format_person_name(in), expected) << in;
}

TEST(attrs, next_name_piece_skips_empty_pieces) {
    // Pieces between carets are trimmed and blank ones skipped; once exhausted, the pieces keep
    // returning nothing.
    attrs::NamePieces pieces{" A ^^ B^ "};
    EXPECT_EQ(attrs::next_name_piece(pieces), "A");
    EXPECT_EQ(attrs::next_name_piece(pieces), "B");
    EXPECT_EQ(attrs::next_name_piece(pieces), std::nullopt);
    EXPECT_EQ(attrs::next_name_piece(pieces), std::nullopt);
}

TEST(attrs, format_date_and_time) {
    // After trimming, exactly eight digits become YYYY-MM-DD without checking month or day; any
    // other input comes back unchanged.
    const std::pair<std::string_view, std::string_view> dates[] = {
        {"20240131", "2024-01-31"}, {" 20241399 ", "2024-13-99"}, {"2024-01-31", "2024-01-31"},
        {"2024013", "2024013"},     {"2024O131", "2024O131"},     {"", ""},
    };
    for (const auto& [in, expected] : dates) EXPECT_EQ(attrs::format_date(in), expected) << in;
    // Times keep hours, minutes and seconds from the leading digits and drop fractions and extra
    // digits: seven digits give 14:30:15, five give 14:30, two stay 14, and text with colons is
    // returned unchanged.
    const std::pair<std::string_view, std::string_view> times[] = {
        {"143015.123", "14:30:15"}, {"1430157", "14:30:15"}, {"1430", "14:30"}, {" 14301 ", "14:30"},
        {"14", "14"},               {"", ""},                {"14:30:15", "14:30:15"},
    };
    for (const auto& [in, expected] : times) EXPECT_EQ(attrs::format_time(in), expected) << in;
}

}  // namespace
