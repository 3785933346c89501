/*
 * Checks palette lookup-table building from in-memory data sets. build_palette_lut reads a
 * descriptor and either plain or segmented data for red, green and blue, and returns a PaletteLut
 * or a failure string. expand_segmented_palette turns segment words into values, and apply_palette
 * maps float indices to three bytes each. Data sets are made by chaining setters on MemoryDataSet
 * and calling build(). The helpers fill all three colours alike, so each case changes one element
 * and the others stay valid.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "decoding/palette.hpp"
#include "support/memory_dicom.hpp"

namespace {

using fixture::MemoryDataSet;

// Element numbers in group 0x0028 for red, green and blue, indexed by c in the loops. A descriptor
// holds the entry count (0 meaning 65536), the first index value and the bits per entry.
constexpr uint16_t kDescriptor[] = {0x1101, 0x1102, 0x1103};
constexpr uint16_t kData[] = {0x1201, 0x1202, 0x1203};
constexpr uint16_t kSegmented[] = {0x1221, 0x1222, 0x1223};

// Three colours with the same descriptor and data.
MemoryDataSet palette(std::vector<uint16_t> descriptor, std::vector<uint16_t> words) {
    MemoryDataSet ds;
    for (int c = 0; c < 3; ++c) ds.us(0x0028, kDescriptor[c], descriptor).words(0x0028, kData[c], words);
    return ds;
}

MemoryDataSet segmented_palette(std::vector<uint16_t> descriptor, std::vector<uint16_t> words) {
    MemoryDataSet ds;
    for (int c = 0; c < 3; ++c) ds.us(0x0028, kDescriptor[c], descriptor).words(0x0028, kSegmented[c], words);
    return ds;
}

// The red entries of a built table, or the failure text.
std::variant<std::vector<uint8_t>, std::string> red_entries(const MemoryDataSet& ds) {
    auto lut = palette::build_palette_lut(*ds.build());
    if (auto* error = std::get_if<std::string>(&lut)) return *error;
    std::vector<uint8_t> red;
    // e[0] is the red byte of each three-byte entry.
    for (const auto& e : std::get<palette::PaletteLut>(lut).entries) red.push_back(e[0]);
    return red;
}

// Words 0 to n-1; with n = 256 every word fits in one byte.
std::vector<uint16_t> ramp(size_t n) {
    std::vector<uint16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint16_t(i);
    return v;
}

TEST(palette, rejects_bad_descriptors_and_data) {
    // ds is taken by value, so each case edits its own copy and good stays intact for the cases
    // after it.
    auto with = [](MemoryDataSet ds, auto&& change) {
        change(ds);
        return ds;
    };
    // Four 8-bit entries starting at index 0, valid as it stands. In the green-mismatch case green
    // data is also removed, yet the mismatch is reported, so green's descriptor is compared with
    // red's before green data is sought. Both 65537 and -1 give the size error.
    const MemoryDataSet good = palette({4, 0, 8}, {1, 2, 3, 4});
    struct Case {
        const char* expected;
        MemoryDataSet ds;
    } cases[] = {
        {"missing Palette Color Lookup Table Descriptor", with(good, [](auto& d) { d.remove(0x0028, 0x1101); })},
        {"unreadable Palette Color Lookup Table Descriptor",
         with(good, [](auto& d) { d.text(0x0028, 0x1101, dicom::Vr::DS, "4\\0.5\\8"); })},
        {"unreadable Palette Color Lookup Table Descriptor",
         with(good, [](auto& d) { d.sequence(0x0028, 0x1101, {MemoryDataSet()}); })},
        {"Palette Color Lookup Table Descriptor must have 3 values",
         with(good, [](auto& d) { d.us(0x0028, 0x1101, {4, 0}); })},
        {"invalid palette size", with(good, [](auto& d) { d.text(0x0028, 0x1101, dicom::Vr::IS, "65537\\0\\8"); })},
        {"invalid palette size", with(good, [](auto& d) { d.ss(0x0028, 0x1101, {-1, 0, 8}); })},
        {"unsupported palette entry size of 12 bits", with(good, [](auto& d) { d.us(0x0028, 0x1101, {4, 0, 12}); })},
        {"red, green and blue palettes differ in size or first value",
         with(good, [](auto& d) { d.us(0x0028, 0x1102, {4, 16, 8}).remove(0x0028, 0x1202); })},
        {"red, green and blue palettes differ in size or first value",
         with(good, [](auto& d) { d.us(0x0028, 0x1103, {5, 0, 8}); })},
        {"missing Palette Color Lookup Table Data", with(good, [](auto& d) { d.remove(0x0028, 0x1203); })},
        {"unreadable palette data", with(good, [](auto& d) { d.sequence(0x0028, 0x1201, {MemoryDataSet()}); })},
        {"unreadable segmented palette data",
         with(good, [](auto& d) { d.remove(0x0028, 0x1201).sequence(0x0028, 0x1221, {MemoryDataSet()}); })},
        // Red is handled completely before green is looked at.
        {"missing Palette Color Lookup Table Data",
         with(good, [](auto& d) { d.remove(0x0028, 0x1201).remove(0x0028, 0x1102); })},
    };
    // Each case must fail with exactly its text; the expected text is printed if a case wrongly
    // succeeds.
    for (const auto& c : cases) {
        auto lut = palette::build_palette_lut(*c.ds.build());
        ASSERT_TRUE(std::holds_alternative<std::string>(lut)) << c.expected;
        EXPECT_EQ(std::get<std::string>(lut), c.expected);
    }
}

TEST(palette, turns_data_words_into_entries) {
    // Red bytes 0 to 255, the result of unpacking the ramp or the packed words.
    std::vector<uint8_t> low_bytes(256);
    for (int i = 0; i < 256; ++i) low_bytes[i] = uint8_t(i);
    // One word of 256 at index 10 makes the words count as 16-bit, with only their high bytes
    // kept: entry 10 becomes 1 and all other entries 0.
    auto with_one_256 = ramp(256);
    with_one_256[10] = 256;
    std::vector<uint8_t> high_bytes(256, 0);
    high_bytes[10] = 1;
    // 128 packed words: low byte then high byte of each.
    std::vector<uint16_t> packed(128);
    // Word i holds byte 2i low and 2i+1 high, e.g. word 1 is 0x0302, so unpacking gives 0 to 255
    // again.
    for (int i = 0; i < 128; ++i) packed[i] = uint16_t((2 * i) | ((2 * i + 1) << 8));
    // 100 packed words give the bytes 0 to 199; the other 56 entries repeat the last byte, 199.
    std::vector<uint8_t> padded = std::vector<uint8_t>(low_bytes.begin(), low_bytes.begin() + 200);
    padded.resize(256, 199);

    // Segmented {0,1,0,1,4,100} is a one-value discrete segment of 0, then a linear segment of 4
    // steps to 100, giving 0, 25, 50, 75, 100. At 16 bits only the high bytes are kept, so every
    // entry is 0. A single segmented word 0x0201 for a 4-entry 8-bit table is split low byte
    // first, giving 0x01 and 0x02, and then padded with 0x02.
    struct Case {
        const char* what;
        MemoryDataSet ds;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"8-bit words all below 256 give low bytes", palette({256, 0, 8}, ramp(256)), low_bytes},
        {"one word above 255 makes all high bytes", palette({256, 0, 8}, with_one_256), high_bytes},
        {"8-bit packed two per word", palette({256, 0, 8}, packed), low_bytes},
        {"short packed data is padded with its last byte",
         palette({256, 0, 8}, std::vector<uint16_t>(packed.begin(), packed.begin() + 100)), padded},
        {"129 packed words are cut to 256 entries",
         [&] {
             // A 129th word, one more than the 128 that fill 256 entries; its two bytes are
             // dropped.
             auto more = packed;
             more.push_back(0xFFFF);
             return palette({256, 0, 8}, more);
         }(),
         low_bytes},
        {"16-bit takes high bytes, padded", palette({4, 0, 16}, {0x1234, 0xABCD}), {0x12, 0xAB, 0xAB, 0xAB}},
        {"empty data gives zeros", palette({3, 0, 16}, {}), {0, 0, 0}},
        {"segmented 16-bit", segmented_palette({5, 0, 16}, {0, 1, 0, 1, 4, 100}), {0, 0, 0, 0, 0}},
        {"segmented 8-bit", segmented_palette({5, 0, 8}, {0, 1, 0, 1, 4, 100}), {0, 25, 50, 75, 100}},
        {"segmented 8-bit shorter than the table splits words",
         segmented_palette({4, 0, 8}, {0, 1, 0x0201}), {0x01, 0x02, 0x02, 0x02}},
        {"plain data wins over segmented",
         MemoryDataSet(palette({2, 0, 8}, {7, 9})).words(0x0028, 0x1221, {1, 1, 1}), {7, 9}},
    };
    // If building fails, the failure text is printed after the case name.
    for (const auto& c : cases) {
        auto red = red_entries(c.ds);
        ASSERT_TRUE(std::holds_alternative<std::vector<uint8_t>>(red)) << c.what << ": " << std::get<std::string>(red);
        EXPECT_EQ(std::get<std::vector<uint8_t>>(red), c.expected) << c.what;
    }
}

TEST(palette, colours_keep_their_own_entry_size) {
    MemoryDataSet ds;
    ds.us(0x0028, 0x1101, {0, 0, 8}).words(0x0028, 0x1201, {});      // 65536 entries
    // Red has no data, so it stays 0. Green's one 16-bit word gives its high byte 0xFF to every
    // entry. Blue's one 8-bit word 0x0102 is split into 0x02 and then 0x01, and that last byte
    // fills the remaining 65534 entries.
    ds.us(0x0028, 0x1102, {0, 0, 16}).words(0x0028, 0x1202, {0xFF00});
    ds.us(0x0028, 0x1103, {0, 0, 8}).words(0x0028, 0x1203, {0x0102});
    auto lut = std::get<palette::PaletteLut>(palette::build_palette_lut(*ds.build()));
    ASSERT_EQ(lut.entries.size(), 65536u);
    EXPECT_EQ(lut.entries[0], (std::array<uint8_t, 3>{0, 0xFF, 0x02}));
    EXPECT_EQ(lut.entries[65535], (std::array<uint8_t, 3>{0, 0xFF, 0x01}));
}

TEST(palette, segmented_expansion_failures) {
    // Segment words are an opcode, then a length. Opcode 0 is discrete, followed by that many
    // values. Opcode 1 is linear, followed by an end value. Opcode 2 and any other opcode, such as
    // 7, is rejected as indirect. Example: {0,1,10,1,4,0} steps from 10 toward 0 by 2.5, giving
    // 7.5, 5, 2.5 and 0, which round to 8, 5, 3 and 0.
    struct Case {
        std::vector<uint16_t> words;
        size_t entries;
        std::variant<std::vector<uint16_t>, std::string> expected;
    } cases[] = {
        {{1, 4, 100}, 5, "linear segment without a preceding value"},
        {{0, 1, 0, 2, 3}, 5, "indirect segments in segmented palettes are not supported"},
        {{0, 1, 0, 7, 3}, 5, "indirect segments in segmented palettes are not supported"},
        {{0, 1, 0, 0}, 5, "truncated segmented palette"},
        {{0, 1, 0, 0}, 1, std::vector<uint16_t>{0}},  // the lone word after the last entry is not read
        {{0, 3, 1, 2}, 5, "truncated discrete segment"},
        {{0, 1, 5, 1, 2}, 5, "truncated linear segment"},
        {{0, 1, 5, 1, 0, 9, 0}, 2, "truncated segmented palette"},  // a linear segment of length 0 adds nothing
        // A segment may overrun the table; later segments are not read at all.
        {{0, 3, 1, 2, 3, 9}, 2, std::vector<uint16_t>{1, 2, 3}},
        // Linear interpolation rounds half away from zero and may fall.
        {{0, 1, 10, 1, 4, 0}, 5, std::vector<uint16_t>{10, 8, 5, 3, 0}},
        {{0, 1, 10, 1, 0, 99, 0, 1, 4}, 2, std::vector<uint16_t>{10, 4}},
    };
    // A case expects either the exact expanded words or the exact failure text.
    for (const auto& c : cases) EXPECT_EQ(palette::expand_segmented_palette(c.words, c.entries), c.expected);
}

TEST(palette, indices_outside_the_table_take_the_end_colours) {
    palette::PaletteLut lut;
    // Entries 0 to 9 stand for indices 100 to 109. 105 picks entry 5 and 109.99 picks entry 9.
    // Anything below 100, including -1e30, and NaN pick entry 0; anything above 109 picks entry 9.
    lut.first_value = 100;
    for (uint8_t i = 0; i < 10; ++i) lut.entries.push_back({i, uint8_t(10 * i), uint8_t(255 - i)});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> indices = {99.9f, 105, 500, -3, 109.99f, 1e30f, -1e30f, nan};
    const std::vector<uint8_t> expected_entry = {0, 5, 9, 0, 9, 9, 0, 0};
    // Three bytes, red, green and blue, per index, in index order.
    const auto rgb = palette::apply_palette(lut, indices);
    ASSERT_EQ(rgb.size(), indices.size() * 3);
    for (size_t i = 0; i < indices.size(); ++i) {
        const auto& e = lut.entries[expected_entry[i]];
        EXPECT_EQ((std::array{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]}), e) << indices[i];
    }
}

}  // namespace
