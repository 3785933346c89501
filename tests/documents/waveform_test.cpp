/*
 * Tests the waveform reader and the waveform page by building DICOM data sets in memory. code_item
 * and channel_def build channel definitions. group packs them with 16-bit signed multiplexed
 * samples, and object_with wraps groups in the sequence that read_waveform_groups and
 * waveform_to_html read. error_of, groups_of and page_of call those two entry points and unwrap
 * their variant results. path_of and count_of pick the drawn trace paths out of the HTML so the
 * tests can check coordinates and point counts. The last test reads a real ECG file from the test
 * data.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dicom/reader.hpp"
#include "documents/waveform.hpp"
#include "support/fixtures.hpp"
#include "support/memory_dicom.hpp"

namespace {

using dicom::Vr;
using fixture::MemoryDataSet;

// A coded item in which an empty value or meaning leaves that element out, so callers can make
// items that carry only a code value.
MemoryDataSet code_item(std::string_view value, std::string_view meaning = {}) {
    MemoryDataSet c;
    if (!value.empty()) c.text(0x0008, 0x0100, Vr::SH, value);
    if (!meaning.empty()) c.text(0x0008, 0x0104, Vr::LO, meaning);
    return c;
}

// Units go in as the code value of a coded item. Empty units or an empty label leave the element
// absent, which channel_def("") relies on to make a channel with no units.
MemoryDataSet channel_def(std::string_view units, std::string_view label = {}) {
    MemoryDataSet d;
    if (!units.empty()) d.sequence(0x003A, 0x0211, {code_item(units)});
    if (!label.empty()) d.text(0x003A, 0x0203, Vr::SH, label);
    return d;
}

// Writes each value as two little-endian bytes, keeping only its low 16 bits: -2 gives 0xFE 0xFF
// and -32768 gives 0x00 0x80.
std::vector<uint8_t> le16(const std::vector<int32_t>& values) {
    std::vector<uint8_t> out;
    for (const int32_t v : values) {
        out.push_back(uint8_t(v & 0xFF));
        out.push_back(uint8_t((v >> 8) & 0xFF));
    }
    return out;
}

// One multiplex group of 16-bit signed samples; data is multiplexed (sample by sample).
MemoryDataSet group(std::vector<MemoryDataSet> defs, uint32_t samples, const std::vector<int32_t>& data,
                    std::string_view frequency = "500") {
    // The channel count is taken from defs.size(), so count and definitions agree until a test
    // changes one of them. data must hold samples × channels values, where value m × channels + c
    // is sample m of channel c. Empty data gives an empty Waveform Data element, which tests then
    // replace with their own bytes.
    MemoryDataSet g;
    g.us(0x003A, 0x0005, {uint16_t(defs.size())})
        .text(0x003A, 0x0010, Vr::IS, std::to_string(samples))
        .text(0x003A, 0x001A, Vr::DS, frequency)
        .us(0x5400, 0x1004, {16})
        .text(0x5400, 0x1006, Vr::CS, "SS")
        .bytes(0x5400, 0x1010, Vr::OB, le16(data))
        .sequence(0x003A, 0x0200, defs);
    return g;
}

MemoryDataSet object_with(std::vector<MemoryDataSet> groups) {
    return MemoryDataSet().sequence(0x5400, 0x0100, groups);
}

// Returns the reader's error text, or "" when reading succeeds.
std::string error_of(const MemoryDataSet& ds) {
    const auto r = waveform::read_waveform_groups(*ds.build());
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "";
}

std::vector<waveform::WaveformGroup> groups_of(const MemoryDataSet& ds) {
    auto r = waveform::read_waveform_groups(*ds.build());
    // The streamed message is evaluated only when the expectation fails, so std::get<std::string>
    // runs only when r actually holds the error.
    EXPECT_TRUE(std::holds_alternative<std::vector<waveform::WaveformGroup>>(r)) << std::get<std::string>(r);
    return std::holds_alternative<std::string>(r) ? std::vector<waveform::WaveformGroup>{}
                                                   : std::get<std::vector<waveform::WaveformGroup>>(r);
}

std::string page_of(const MemoryDataSet& ds) {
    auto r = waveform::waveform_to_html(*ds.build());
    // On failure the test is marked failed and the caller gets "", so the checks that follow fail
    // rather than throw.
    EXPECT_TRUE(std::holds_alternative<documents::HtmlPage>(r)) << std::get<std::string>(r);
    return std::holds_alternative<std::string>(r) ? "" : std::get<documents::HtmlPage>(r).html;
}

size_t count_of(std::string_view haystack, std::string_view needle) {
    size_t n = 0;
    // Each search restarts one character after the last hit, so overlapping hits count: "aaa"
    // holds "aa" twice.
    for (size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

// The path text of the n-th trace of a page.
std::string path_of(const std::string& page, size_t n) {
    size_t at = 0;
    for (size_t i = 0; i <= n; ++i) {
        // Only trace paths end with these attributes. The baseline and calibration paths use other
        // strokes, so they are not counted.
        at = page.find("\" fill=\"none\" stroke=\"#111\"", at + 1);
        if (at == std::string::npos) return "<none>";
    }
    // Nine is the length of `<path d="`, so start lands on the first character of the path data
    // that ends at `at`.
    const size_t start = page.rfind("<path d=\"", at) + 9;
    return page.substr(start, at - start);
}

// Two channels of three samples make six values and 12 bytes, the size the short-data case is
// measured against.
MemoryDataSet valid_group() { return group({channel_def("uV"), channel_def("uV")}, 3, {1, 2, 3, 4, 5, 6}); }

TEST(waveform, validation_names_the_first_fault) {
    const struct {
        std::function<void(MemoryDataSet&)> change;
        std::string error;
    } cases[] = {
        {[](MemoryDataSet& g) { g.remove(0x003A, 0x0005); }, "missing Number of Waveform Channels"},
        {[](MemoryDataSet& g) { g.remove(0x003A, 0x0010); }, "missing Number of Waveform Samples"},
        {[](MemoryDataSet& g) { g.remove(0x003A, 0x001A); }, "missing Sampling Frequency"},
        {[](MemoryDataSet& g) { g.text(0x003A, 0x001A, Vr::DS, "nan"); }, "missing Sampling Frequency"},
        {[](MemoryDataSet& g) { g.text(0x003A, 0x001A, Vr::DS, "0"); }, "invalid waveform dimensions"},
        {[](MemoryDataSet& g) { g.us(0x003A, 0x0005, {0}); }, "invalid waveform dimensions"},
        {[](MemoryDataSet& g) { g.text(0x003A, 0x0010, Vr::IS, "-4"); }, "invalid waveform dimensions"},
        {[](MemoryDataSet& g) { g.us(0x003A, 0x0005, {65}); }, "waveform too large"},
        {[](MemoryDataSet& g) { g.us(0x003A, 0x0005, {64}).text(0x003A, 0x0010, Vr::IS, "800000"); }, "waveform too large"},
        {[](MemoryDataSet& g) { g.text(0x003A, 0x0010, Vr::IS, "9223372036854775807"); }, "waveform too large"},
        {[](MemoryDataSet& g) { g.remove(0x5400, 0x1004); }, "missing Waveform Bits Allocated"},
        {[](MemoryDataSet& g) { g.remove(0x5400, 0x1006); }, "missing Waveform Sample Interpretation"},
        {[](MemoryDataSet& g) { g.text(0x5400, 0x1006, Vr::CS, "SB"); }, "unsupported waveform sample format (16 bits, SB)"},
        {[](MemoryDataSet& g) { g.us(0x5400, 0x1004, {12}); }, "unsupported waveform sample format (12 bits, SS)"},
        {[](MemoryDataSet& g) { g.remove(0x5400, 0x1010); }, "missing Waveform Data"},
        {[](MemoryDataSet& g) { g.sequence(0x5400, 0x1010, {}); }, "unreadable Waveform Data"},
        {[](MemoryDataSet& g) { g.bytes(0x5400, 0x1010, Vr::OB, std::vector<uint8_t>(11)); }, "Waveform Data holds 11 bytes, 12 needed"},
        {[](MemoryDataSet& g) { g.remove(0x003A, 0x0200); }, "missing Channel Definition Sequence"},
        {[](MemoryDataSet& g) { g.sequence(0x003A, 0x0200, {channel_def("uV")}); }, "channel definitions do not match the channel count"},
    };
    // Each case spoils one element of an otherwise valid group, so the expected message names the
    // only fault present. For example, "nan" as frequency counts as missing, while "0" is present
    // but fails the dimension check.
    for (const auto& c : cases) {
        MemoryDataSet bad = valid_group();
        c.change(bad);
        // A fault in a later group fails the whole object.
        EXPECT_EQ(error_of(object_with({valid_group(), bad})), c.error);
    }
    // A missing sequence and an empty one give different messages.
    EXPECT_EQ(error_of(MemoryDataSet()), "this object has no Waveform Sequence");
    EXPECT_EQ(error_of(object_with({})), "the Waveform Sequence is empty");
    EXPECT_EQ(error_of(object_with({valid_group()})), "");
    MemoryDataSet longer = valid_group();
    // Twenty bytes where the two channels of three samples need 12.
    longer.bytes(0x5400, 0x1010, Vr::OB, std::vector<uint8_t>(20));
    EXPECT_EQ(error_of(object_with({longer})), "") << "excess data is ignored";
}

TEST(waveform, channels_are_scaled_demultiplexed_and_labelled) {
    MemoryDataSet scaled = channel_def("mV", "I");
    // The existing note gives the result as raw × 2 × 0.5 + 10: raw 1 becomes 11 and raw 5 becomes
    // 15. The two DS values set on the next line become the filter pair.
    scaled.text(0x003A, 0x0210, Vr::DS, "2").text(0x003A, 0x0212, Vr::DS, "0.5").text(0x003A, 0x0213, Vr::DS, "10");
    scaled.text(0x003A, 0x0220, Vr::DS, "0.05").text(0x003A, 0x0221, Vr::DS, "150");
    MemoryDataSet by_meaning = channel_def("mmHg");
    // With no label of its own, this channel takes the meaning of its coded item. It has only one
    // filter frequency, so it gets no filter.
    by_meaning.sequence(0x003A, 0x0208, {code_item("5.6.3-9-1", "Lead II")}).text(0x003A, 0x0220, Vr::DS, "1");
    MemoryDataSet by_code;
    // A coded item with only a value: the label falls back to that value.
    by_code.sequence(0x003A, 0x0208, {code_item("5.6.3-9-3")});
    // Sample 0 is {1, 2, 3, -32768} and sample 1 is {5, -6, 7, 8} across channels 0 to 3. The
    // fourth channel has an empty definition, so its label is the one-based "Channel 4".
    MemoryDataSet g = group({scaled, by_meaning, by_code, MemoryDataSet()}, 2, {1, 2, 3, -32768, 5, -6, 7, 8});
    // -32768 is declared the padding value, so channel 3's first sample reads as NaN. The unscaled
    // channels keep their raw values, such as 2 and -6.
    g.ss(0x5400, 0x100A, {-32768}).text(0x003A, 0x0020, Vr::SH, "RHYTHM").text(0x003A, 0x0004, Vr::CS, "DERIVED");
    const auto groups = groups_of(object_with({g}));
    ASSERT_EQ(groups.size(), 1u);
    const auto& ch = groups[0].channels;
    ASSERT_EQ(ch.size(), 4u);
    EXPECT_EQ(groups[0].label, "RHYTHM");
    EXPECT_EQ(groups[0].originality, "DERIVED");
    EXPECT_EQ(groups[0].samples, 2u);
    EXPECT_EQ(groups[0].frequency, 500);
    EXPECT_EQ(ch[0].label, "I");
    EXPECT_EQ(ch[0].units, "mV");
    EXPECT_EQ(ch[0].values, (std::vector<float>{11, 15}));  // raw × 2 × 0.5 + 10
    EXPECT_EQ(ch[0].filter, (std::pair(0.05, 150.0)));
    EXPECT_EQ(ch[1].label, "Lead II");
    EXPECT_EQ(ch[1].values, (std::vector<float>{2, -6}));
    EXPECT_FALSE(ch[1].filter) << "a filter needs both frequencies";
    EXPECT_EQ(ch[2].label, "5.6.3-9-3");
    EXPECT_EQ(ch[2].values, (std::vector<float>{3, 7}));
    EXPECT_EQ(ch[3].label, "Channel 4");
    EXPECT_TRUE(std::isnan(ch[3].values[0])) << "the padding value";
    EXPECT_EQ(ch[3].values[1], 8);

    // Other widths, and a padding value given as bytes.
    MemoryDataSet bytes = group({MemoryDataSet(), MemoryDataSet()}, 2, {});
    // The 8-bit unsigned samples interleave as 200, 1 then 255, 4, so channel 0 holds 200 and 255.
    bytes.us(0x5400, 0x1004, {8}).text(0x5400, 0x1006, Vr::CS, "UB").bytes(0x5400, 0x1010, Vr::OB, {200, 1, 255, 4});
    // The padding value is given as one OB byte; 255 turns channel 0's second sample into NaN.
    bytes.bytes(0x5400, 0x100A, Vr::OB, {255});
    const auto eight = groups_of(object_with({bytes}));
    ASSERT_EQ(eight.size(), 1u);
    EXPECT_EQ(eight[0].channels[0].values[0], 200);
    EXPECT_TRUE(std::isnan(eight[0].channels[0].values[1]));
    MemoryDataSet wide = group({MemoryDataSet()}, 1, {});
    // 32-bit signed samples take four little-endian bytes each; the expected value of this one is
    // -2.
    wide.us(0x5400, 0x1004, {32}).text(0x5400, 0x1006, Vr::CS, "SL").bytes(0x5400, 0x1010, Vr::OB, {0xFE, 0xFF, 0xFF, 0xFF});
    const auto thirty_two = groups_of(object_with({wide}));
    ASSERT_EQ(thirty_two.size(), 1u);
    EXPECT_EQ(thirty_two[0].channels[0].values[0], -2);
}

TEST(waveform, trace_path_draws_points_gaps_and_decimated_chunks) {
    // An identity y mapping lets the path show raw values.
    const auto y = [](double v) { return v; };
    const float nan = NAN;
    // In these cases x works out to index × 25 / frequency, so frequency 25 makes x equal the
    // index. The NaN at index 2 ends the line, and the next valid point opens a new subpath with
    // M.
    EXPECT_EQ(waveform::trace_path({1, 2, nan, 3, 4}, 5, 25, y), "M0.00 1.00 L1.00 2.00 M3.00 3.00 L4.00 4.00 ");
    EXPECT_EQ(waveform::trace_path({1, 2, 3}, 2, 25, y), "M0.00 1.00 L1.00 2.00 ") << "only the first n";
    EXPECT_EQ(waveform::trace_path({nan, nan}, 2, 25, y), "");
    // 12,000 samples: chunks of 2, the smaller and the larger value, earlier one first; a flat chunk one point.
    std::vector<float> values(12000, 0);
    values[1] = 5;   // chunk 0: min at 0, max at 1
    values[2] = -1;  // chunk 1: min at 2, max at 3
    values[3] = 2;
    // At 1000 Hz, x is index × 0.025, so index 1 prints as 0.03 and index 3 as 0.07. The 12,000
    // samples fall into 6000 chunks.
    const std::string path = waveform::trace_path(values, 12000, 1000, y);
    EXPECT_TRUE(path.starts_with("M0.00 0.00 L0.03 5.00 L0.05 -1.00 L0.07 2.00 L0.10 0.00 L0.15 0.00 ")) << path.substr(0, 80);
    // Chunks 0 and 1 give two points each and the 5998 flat chunks one each: 6002 points joined by
    // 6001 L commands.
    EXPECT_EQ(count_of(path, " L"), 4u + 5998u - 1) << "4 points, then one per flat chunk";
    // All values equal: 6000 flat chunks give 6000 points and 5999 L commands.
    EXPECT_EQ(count_of(waveform::trace_path(std::vector<float>(12000, 1), 12000, 1000, y), "L"), 5999u);
}

TEST(waveform, ecg_page_is_drawn_at_25_mm_per_second_and_10_mm_per_millivolt) {
    // 12 leads at 500 Hz, 5000 samples; lead 1 peaks at 1.0 mV, lead 2 at 2.3 mV (in µV).
    std::vector<MemoryDataSet> defs(12, channel_def("uV"));
    defs[0].text(0x003A, 0x0220, Vr::DS, "0.05").text(0x003A, 0x0221, Vr::DS, "150");
    defs[1].text(0x003A, 0x0203, Vr::SH, "V<2>");
    // Index 12 × m + c is sample m of channel c, so lead 1 reaches 1000 µV at sample 10 and lead 2
    // reaches -2300 µV at sample 20.
    std::vector<int32_t> data(12 * 5000, 0);
    data[12 * 10 + 0] = 1000;
    data[12 * 20 + 1] = -2300;
    MemoryDataSet g = group(defs, 5000, data);
    g.text(0x003A, 0x0004, Vr::CS, "ORIGINAL");
    const std::string page = page_of(object_with({g}).text(0x0010, 0x0010, Vr::PN, "DOE^JANE"));
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>")) << page.substr(0, 200);
    EXPECT_NE(page.find("<title>ECG / Waveform</title>"), std::string::npos);
    EXPECT_NE(page.find("footer{margin-top:30px;color:#889;font-size:12px}\nmain{max-width:none}.grp{"), std::string::npos);
    EXPECT_NE(page.find("<svg width=\"0\" height=\"0\" style=\"position:absolute\"><defs><pattern id=\"mm\""), std::string::npos);
    EXPECT_NE(page.find("<tr><td>Patient</td><td>DOE, JANE</td></tr>"), std::string::npos);
    EXPECT_NE(page.find("<h2 class=\"grp\">Waveform 1  (original)</h2><p class=\"note\">500 Hz · 10.0 s · 12 channels</p>\n"),
              std::string::npos);
    // Lead 1's strip is 250 mm wide, for 10 s at 25 mm/s, and 30 mm tall with its baseline at 15.
    // The calibration pulse rises 10 mm (1 mV at 10 mm/mV) for 5 mm. Sample 1 sits at x 0.05,
    // which is 25 / 500 mm after sample 0.
    EXPECT_NE(page.find("<div class=\"lead\"><div class=\"lab\">Channel 1<small>0.05–150 Hz</small></div><svg class=\"trace\" "
                        "width=\"250.0mm\" height=\"30.0mm\" viewBox=\"0 0 250.0 30.0\"><rect width=\"250.0\" "
                        "height=\"30.0\" fill=\"url(#mm)\"/><rect width=\"250.0\" height=\"30.0\" fill=\"url(#cm)\"/>"
                        "<path d=\"M0 15.00H250.0\" stroke=\"#c9a0a0\" stroke-width=\"0.12\" stroke-dasharray=\"1 1\" "
                        "fill=\"none\"/><path d=\"M1 15.00H3V5.00H8V15.00H10\" stroke=\"#555\" stroke-width=\"0.3\" "
                        "fill=\"none\"/><path d=\"M0.00 15.00 L0.05 15.00 "),
              std::string::npos);
    // The label is HTML-escaped, and lead 2's larger swing gives it a 50 mm strip instead of 30
    // mm.
    EXPECT_NE(page.find("<div class=\"lab\">V&lt;2&gt;</div><svg class=\"trace\" width=\"250.0mm\" height=\"50.0mm\""),
              std::string::npos);
    EXPECT_NE(path_of(page, 1).find("L1.00 48.00 "), std::string::npos) << "-2.3 mV at sample 20: 25 + 23";
    // Each point prints as "x y " with two spaces, so 10,000 spaces means all 5000 samples are
    // drawn with no decimation.
    EXPECT_EQ(count_of(path_of(page, 0), " "), 2u * 5000) << "one point per sample";
    EXPECT_TRUE(page.ends_with("<footer>Generated by Brevalt Orvisca from the DICOM Waveform. The source file is "
                               "unchanged.</footer>\n</main></body></html>\n"));
}

TEST(waveform, other_channels_are_scaled_into_30_mm_and_long_recordings_are_cut) {
    // 100 s at 500 Hz: mmHg from 80 to 120, a constant channel, an all-padding channel of each kind.
    const uint32_t n = 50000;
    std::vector<int32_t> data;
    data.reserve(4 * n);
    // Four values per sample: 80 and 120 alternating, a constant 7, and the padding value for the
    // last two channels.
    for (uint32_t m = 0; m < n; ++m) {
        data.push_back(m % 2 ? 120 : 80);
        data.push_back(7);
        data.push_back(-32768);
        data.push_back(-32768);
    }
    MemoryDataSet g = group({channel_def("mmHg"), channel_def(""), channel_def("mV"), channel_def("%")}, n, data);
    g.ss(0x5400, 0x100A, {-32768}).text(0x003A, 0x0020, Vr::SH, "PRESSURE");
    const std::string page = page_of(object_with({g}));
    // Only the first 60 of the 100 seconds are drawn, and the note says so.
    EXPECT_NE(page.find("<h2 class=\"grp\">Waveform 1 PRESSURE</h2><p class=\"note\">500 Hz · 100.0 s · 4 channels · "
                        "showing the first 60 s</p>\n"),
              std::string::npos);
    // The strip is 1500 mm, which is 60 s at 25 mm/s, and the label gives the range of the values.
    EXPECT_NE(page.find("<small>80.0 … 120.0 mmHg</small></div><svg class=\"trace\" width=\"1500.0mm\" height=\"30.0mm\""),
              std::string::npos);
    const std::string pressure = path_of(page, 0);
    // Chunks of 5: 80 120 80 120 80 gives (0, 80) then (1, 120); the next chunk its 120 first.
    EXPECT_TRUE(pressure.starts_with("M0.00 27.00 L0.05 3.00 L0.25 3.00 L0.30 27.00 ")) << pressure.substr(0, 60);
    EXPECT_EQ(count_of(pressure, " "), 2u * 12000) << "30,000 samples in 6000 chunks of two points";
    EXPECT_TRUE(path_of(page, 1).starts_with("M0.00 27.00 L0.25 27.00 ")) << "a constant channel lies at the bottom";
    EXPECT_EQ(count_of(path_of(page, 1), " "), 2u * 6000);
    // The channel without units leaves a trailing space after its range.
    EXPECT_NE(page.find("<small>7.0 … 7.0 </small>"), std::string::npos);
    EXPECT_TRUE(path_of(page, 2).empty()) << "an all-padding ECG channel";
    EXPECT_NE(page.find("<div class=\"lab\">Channel 3</div><svg class=\"trace\" width=\"1500.0mm\" height=\"30.0mm\""),
              std::string::npos);
    // The all-padding channel with % units is labelled with the range 0.0 … 1.0.
    EXPECT_NE(page.find("<small>0.0 … 1.0 %</small>"), std::string::npos);
}

TEST(waveform, page_stops_growing_at_its_size_limit) {
    // Decimation bounds one trace; these files make pages of unbounded size without a limit:
    // samples so large that every number is forty digits long, and a great many groups.
    std::vector<uint8_t> huge;
    for (uint32_t m = 0; m < 64 * 12000; ++m)
        huge.insert(huge.end(), {0x00, 0x94, 0x35, uint8_t(m / 64 % 2 ? 0x77 : 0x87)});  // about ±2e9
    // A sensitivity of 1e29 makes every scaled value enormous, so each printed coordinate is long.
    MemoryDataSet loud = group(std::vector<MemoryDataSet>(64, channel_def("uV").text(0x003A, 0x0210, Vr::DS, "1e29")),
                               12000, {});
    loud.us(0x5400, 0x1004, {32}).text(0x5400, 0x1006, Vr::CS, "SL").bytes(0x5400, 0x1010, Vr::OB, huge);
    // 600 groups of 64 one-sample channels: each trace is tiny, but there are 38,400 of them.
    const MemoryDataSet many_groups = object_with(std::vector<MemoryDataSet>(
        600, group(std::vector<MemoryDataSet>(64, channel_def("uV")), 1, std::vector<int32_t>(64, 5))));
    const struct {
        const char* what;
        MemoryDataSet object;
        size_t traces;
    } cases[] = {
        {"64 loud channels", object_with({loud}), 64},
        {"600 groups of 64 channels", many_groups, 600 * 64},
    };
    for (const auto& c : cases) {
        const std::string page = page_of(c.object);
        // The page may pass the limit, but the test requires it to stop less than 1 MiB beyond it.
        EXPECT_GT(page.size(), waveform::kMaxPageBytes) << c.what;
        EXPECT_LT(page.size(), waveform::kMaxPageBytes + (1 << 20)) << c.what;
        const size_t drawn = count_of(page, "<svg class=\"trace\"");
        EXPECT_GT(drawn, 0u) << c.what;
        // The note counts the undrawn traces as the total minus the strips on the page, and it
        // sits just before the footer.
        EXPECT_NE(page.find(fmt::format("<p class=\"note\">The page has reached its size limit: {} more traces are not "
                                        "drawn.</p>\n<footer>",
                                        c.traces - drawn)),
                  std::string::npos)
            << c.what;
    }
}

TEST(waveform, real_twelve_lead_ecg_reads_both_groups) {
    REQUIRE_TESTDATA(data);
    const auto opened = dicom::open_file(data / "nonimage/ecg/waveform_ecg.dcm", dicom::ReadMode::Whole);
    ASSERT_TRUE(opened.file) << opened.error;
    const auto r = waveform::read_waveform_groups(*opened.file->dataset);
    ASSERT_TRUE(std::holds_alternative<std::vector<waveform::WaveformGroup>>(r)) << std::get<std::string>(r);
    const auto& groups = std::get<std::vector<waveform::WaveformGroup>>(r);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].channels.size(), 12u);
    // Every channel of the first group must count as ECG and hold exactly one value per sample.
    for (const auto& channel : groups[0].channels) {
        EXPECT_TRUE(waveform::is_ecg_channel(channel)) << channel.units;
        EXPECT_EQ(channel.values.size(), groups[0].samples);
    }
}

}  // namespace
