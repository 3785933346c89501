// The Tags, Problems, Help / About and licence windows: the rows of a data set, value
// cutting, names, the row cap, the filter, the Tags button, the licence choice, the
// Close button, the logo and the web link.
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <functional>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "app/draw_text.hpp"
#include "app/panels/status_bar.hpp"
#include "app/help_text.hpp"
#include "app/licence_layout.hpp"
#include "app/licence_texts.hpp"
#include "app/startup.hpp"
#include "app/tags.hpp"
#include "app/theme.hpp"
#include "app/windows.hpp"
#include "common/text.hpp"
#include "dicom/reader.hpp"
#include "platform/headless.hpp"
#include "platform/process.hpp"
#include "support/fixtures.hpp"
#include "support/memory_dicom.hpp"
#include "support/toolkit_probe.hpp"
#include "support/waiting.hpp"

namespace {

namespace fs = std::filesystem;
using dicom::Vr;

using fixture::ScopedEnv;

// Rows start at depth 0 and are appended in the order collect_tag_rows gives them.
std::vector<TagRow> rows_of(const dicom::DataSet& dataset) {
    std::vector<TagRow> rows;
    app::collect_tag_rows(dataset, 0, rows);
    return rows;
}

// The memory data set is built first, then listed like any other.
std::vector<TagRow> rows_of(const fixture::MemoryDataSet& dataset) { return rows_of(*dataset.build()); }

// The element's bytes are the value exactly as given, with no padding, so trailing blanks and NULs
// in a case reach the trimming code unchanged.
dicom::Element text_element(uint16_t group, uint16_t element, Vr vr, std::string_view value) {
    dicom::Element e;
    e.tag = {group, element};
    e.vr = vr;
    e.bytes.assign(value.begin(), value.end());
    return e;
}

// ---------------------------------------------------------------------------------------
// Rows of a data set
// ---------------------------------------------------------------------------------------

TEST(tags, rows_follow_tag_order_and_nest_sequence_items) {
    // A sequence of two items at depth 0, and a chain of sequences down to depth 6,
    // where only the item count shows.
    fixture::MemoryDataSet deepest;
    // This element sits six sequence levels down and never shows, because its sequence row is at
    // depth 6, where items are no longer listed.
    deepest.text(0x0008, 0x0100, Vr::SH, "T-D0001");
    fixture::MemoryDataSet level4;
    level4.sequence(0x0040, 0xA730, {fixture::MemoryDataSet().sequence(0x0040, 0xA730, {deepest})});
    fixture::MemoryDataSet level2;
    level2.sequence(0x0040, 0xA730, {level4});
    fixture::MemoryDataSet item1, item2;
    item1.text(0x0008, 0x1150, Vr::UI, "1.2.840.10008.5.1.4.1.1.2").text(0x0008, 0x1155, Vr::UI, "1.2.3");
    item2.text(0x0008, 0x1155, Vr::UI, "1.2.4");
    fixture::MemoryDataSet dataset;
    // Elements are added out of tag order, while the expected rows come sorted by tag.
    dataset.text(0x0010, 0x0010, Vr::PN, "Doe^Jane")
        .sequence(0x0008, 0x1140, {item1, item2})
        .sequence(0x0040, 0xA730, {level2})
        .text(0x0008, 0x0060, Vr::CS, "CT");

    // Each row is tag, VR, name, value and depth. An item row has only its name "Item #n", one
    // level below its sequence, and the item's elements sit two levels below it.
    const std::vector<TagRow> expected = {
        {"(0008,0060)", "CS", "Modality", "CT", 0},
        {"(0008,1140)", "SQ", "ReferencedImageSequence", "<2 item(s)>", 0},
        {"", "", "Item #1", "", 1},
        {"(0008,1150)", "UI", "ReferencedSOPClassUID", "1.2.840.10008.5.1.4.1.1.2", 2},
        {"(0008,1155)", "UI", "ReferencedSOPInstanceUID", "1.2.3", 2},
        {"", "", "Item #2", "", 1},
        {"(0008,1155)", "UI", "ReferencedSOPInstanceUID", "1.2.4", 2},
        {"(0010,0010)", "PN", "PatientName", "Doe^Jane", 0},
        {"(0040,A730)", "SQ", "ContentSequence", "<1 item(s)>", 0},
        {"", "", "Item #1", "", 1},
        {"(0040,A730)", "SQ", "ContentSequence", "<1 item(s)>", 2},
        {"", "", "Item #1", "", 3},
        {"(0040,A730)", "SQ", "ContentSequence", "<1 item(s)>", 4},
        {"", "", "Item #1", "", 5},
        {"(0040,A730)", "SQ", "ContentSequence", "<1 item(s)>", 6},  // too deep: no items
    };
    EXPECT_EQ(rows_of(dataset), expected);
}

TEST(tags, values_are_trimmed_and_cut_after_160_characters) {
    // a160 is 160 one-byte characters and e160 is 160 two-byte ones (320 bytes); the limit counts
    // characters, not bytes.
    const std::string a160(160, 'a'), e160 = [] {
        std::string s;
        for (int i = 0; i < 160; ++i) s += "é";
        return s;
    }();
    // Trailing blanks and NULs are removed before counting, so 160 characters followed by two
    // blanks still show whole, while leading blanks are kept.
    struct Case {
        const char* what;
        Vr vr;
        std::string value;
        std::string shown;
    } cases[] = {
        {"160 characters stay whole", Vr::LO, a160, a160},
        {"161 characters are cut", Vr::LO, a160 + "b", a160 + "…"},
        {"160 two-byte characters stay whole", Vr::LO, e160, e160},
        {"161 two-byte characters are cut by characters", Vr::LO, e160 + "é", e160 + "…"},
        {"trailing space and NUL go", Vr::PN, std::string("Doe^Jane \0", 10), "Doe^Jane"},
        {"trailing blanks do not count", Vr::LO, a160 + "  ", a160},
        {"leading blanks stay", Vr::LO, "  x", "  x"},
        {"values are joined by a backslash", Vr::CS, "ORIGINAL\\PRIMARY\\AXIAL", "ORIGINAL\\PRIMARY\\AXIAL"},
        {"many short values are cut like one text", Vr::DS, [] {
             // 1000 one-character values joined by backslashes are cut as one text: 80 ones and
             // their 79 backslashes make 159 characters, the 160th is the next backslash, and then
             // comes "…".
             std::string s = "1";
             for (int i = 0; i < 999; ++i) s += "\\1";
             return s;
         }(),
         [] {
             std::string s = "1";
             for (int i = 0; i < 79; ++i) s += "\\1";
             return s + "\\…";
         }()},
        {"empty", Vr::LO, "", ""},
    };
    // The data sets use the UTF-8 character set, so each é decodes to one character.
    const auto utf8 = dicom::Charset::from_value("ISO_IR 192");
    for (const Case& c : cases) {
        // Each case is one element, and tag_value_text formats it with the data set's character
        // set.
        const dicom::DataSet dataset({text_element(0x0010, 0x1000, c.vr, c.value)}, utf8);
        EXPECT_EQ(app::tag_value_text(dataset, dataset.elements()[0]), c.shown) << c.what;
    }
}

TEST(tags, binary_values_show_as_decimal_numbers) {
    // A header read keeps 64 KiB of a large binary value; the row shows its first numbers.
    std::vector<uint16_t> overlay(32 * 1024);
    for (size_t i = 0; i < overlay.size(); ++i) overlay[i] = uint16_t(i);
    std::string overlay_shown;
    // The expected text is those numbers joined by backslashes until it has at least 160
    // characters, then cut to 160 with "…" added.
    for (int i = 0; overlay_shown.size() < 160; ++i) overlay_shown += (i ? "\\" : "") + std::to_string(i);
    overlay_shown = overlay_shown.substr(0, 160) + "…";

    fixture::MemoryDataSet dataset;
    // The data set has one element of each binary kind: US and SS words, FL and FD numbers given
    // as little-endian bytes, OB bytes, an empty UN value, a word value and Pixel Data in three
    // fragments.
    dataset.us(0x0028, 0x0010, {512})
        .us(0x0028, 0x0034, {1, 65535})
        .ss(0x0028, 0x0106, {-32768, 7})
        .bytes(0x0018, 0x6011, Vr::FL, {0, 0, 0xC0, 0x3F})  // 1.5f
        .bytes(0x0018, 0x1149, Vr::FD, {0, 0, 0, 0, 0, 0, 0xE0, 0xBF})  // -0.5
        .bytes(0x0029, 0x1010, Vr::OB, {0, 7, 255})
        .bytes(0x0029, 0x1011, Vr::UN, {})
        .words(0x6000, 0x3000, overlay)
        .fragments(0x7FE0, 0x0010, {}, {{1, 2}, {3, 4}, {5}});
    // Numbers show in decimal joined by backslashes, an empty value shows as nothing, and
    // fragmented Pixel Data shows only its fragment count.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"(0018,1149)", "-0.5"}, {"(0018,6011)", "1.5"},    {"(0028,0010)", "512"},
        {"(0028,0034)", "1\\65535"}, {"(0028,0106)", "-32768\\7"}, {"(0029,1010)", "0\\7\\255"},
        {"(0029,1011)", ""},        {"(6000,3000)", overlay_shown}, {"(7FE0,0010)", "<3 fragment(s)>"},
    };
    const std::vector<TagRow> rows = rows_of(dataset);
    // The rows come in tag order, so they line up with the expected list index by index.
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].tag, expected[i].first);
        EXPECT_EQ(rows[i].value, expected[i].second) << rows[i].tag;
    }
}

TEST(tags, names_come_from_the_dictionary_else_private_or_unknown) {
    struct Case {
        uint16_t group, element;
        const char* name;
    } cases[] = {
        {0x0010, 0x0010, "PatientName"},
        {0x0028, 0x0010, "Rows"},
        {0x0032, 0x4000, "StudyComments"},  // retired attributes keep their plain name
        {0x0028, 0x0005, "ImageDimensions"},
        {0x0009, 0x0010, "PrivateCreator"},  // the dictionary knows private creators
        {0x0029, 0x1010, "(private)"},
        {0x0010, 0x9999, "?"},
        {0x7FDE, 0x0002, "?"},
    };
    fixture::MemoryDataSet dataset;
    // Every tag gets an LO text, so each row shows that VR whatever the dictionary says.
    for (const Case& c : cases) dataset.text(c.group, c.element, Vr::LO, "x");
    const std::vector<TagRow> rows = rows_of(dataset);
    for (const Case& c : cases) {
        const std::string tag = fmt::format("({:04X},{:04X})", c.group, c.element);
        // Rows are found by their formatted tag, four upper-case hex digits for each half.
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const TagRow& r) { return r.tag == tag; });
        ASSERT_NE(row, rows.end()) << tag;
        // Names come from the dictionary, retired ones included. A private creator element has its
        // own name, other elements of an odd group show "(private)", and a tag the dictionary
        // lacks shows "?".
        EXPECT_EQ(row->name, c.name) << tag;
        EXPECT_EQ(row->vr, "LO");
    }
}

TEST(tags, meta_rows_lose_only_trailing_nuls_and_data_rows_also_spaces) {
    // Rows of the file meta group drop only trailing NULs, rows of the data set also drop trailing
    // blanks, and both keep leading blanks.
    struct Case {
        std::string value, meta, data;
    } cases[] = {
        {std::string("1.2.3\0", 6), "1.2.3", "1.2.3"},
        {"1.2.3 ", "1.2.3 ", "1.2.3"},
        {std::string("1.2 \0\0", 6), "1.2 ", "1.2"},
        {std::string(" 1.2", 4), " 1.2", " 1.2"},
    };
    for (const Case& c : cases) {
        // tag_row_meta makes a UI row at depth 0 from a tag text, a name and the raw value.
        EXPECT_EQ(app::tag_row_meta("(0002,0003)", "MediaStorageSOPInstanceUID", c.value),
                  (TagRow{"(0002,0003)", "UI", "MediaStorageSOPInstanceUID", c.meta, 0}));
        // This data set has no character set.
        const dicom::DataSet dataset({text_element(0x0008, 0x0018, Vr::UI, c.value)}, nullptr);
        EXPECT_EQ(rows_of(dataset).at(0).value, c.data);
    }
}

TEST(tags, rows_of_a_file_start_with_the_four_meta_rows) {
    fixture::TempDir dir;
    const fs::path path = dir / "ct.dcm";
    // The file holds a 100,000-byte private OB value, a meta instance UID padded with a NUL, and
    // pixel data; the builder fills in the transfer syntax.
    fixture::DicomBuilder()
        .grey_image(2, 2)
        .set(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.2")
        .set(0x0008, 0x0018, "1.2.3.4")
        .set(0x0010, 0x0010, "Doe^Jane")
        .set_raw(0x0029, 0x1010, "OB", std::string(100'000, '\x01'))
        .meta(0x0002, 0x0003, std::string("1.2.3.4\0", 8))
        .pixels(std::vector<uint8_t>(8, 0), true)
        .write(path);
    // Reading stops before Pixel Data, so that element can have no row.
    const dicom::OpenResult opened = dicom::open_file(path, dicom::ReadMode::UpToPixelData);
    ASSERT_TRUE(opened.file) << opened.error;
    const std::vector<TagRow> rows = app::file_tag_rows(*opened.file);
    ASSERT_GE(rows.size(), 4u);
    // The four meta rows come first, in tag order. The third is the transfer syntax the builder
    // wrote, and the fourth's value is only checked for being present.
    EXPECT_EQ(rows[0], (TagRow{"(0002,0002)", "UI", "MediaStorageSOPClassUID", "1.2.840.10008.5.1.4.1.1.2", 0}));
    EXPECT_EQ(rows[1], (TagRow{"(0002,0003)", "UI", "MediaStorageSOPInstanceUID", "1.2.3.4", 0}));
    EXPECT_EQ(rows[2], (TagRow{"(0002,0010)", "UI", "TransferSyntaxUID", "1.2.840.10008.1.2.1", 0}));
    EXPECT_EQ(rows[3].name, "ImplementationClassUID");
    EXPECT_FALSE(rows[3].value.empty());
    EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [](const TagRow& r) { return r.tag == "(7FE0,0010)"; }))
        << "the rows end before Pixel Data";
    const auto blob = std::find_if(rows.begin(), rows.end(), [](const TagRow& r) { return r.tag == "(0029,1010)"; });
    ASSERT_NE(blob, rows.end());
    EXPECT_EQ(blob->name, "(private)");
    // The large OB value shows as one decimal per byte and is cut with "…".
    EXPECT_TRUE(blob->value.starts_with("1\\1\\1\\")) << blob->value;
    EXPECT_TRUE(blob->value.ends_with("…"));
}

TEST(tags, row_list_never_grows_beyond_20000_rows) {
    // Every row counts against the cap, item rows included: a file with large sequences
    // cannot grow the list without bound.
    auto flat = [](size_t n) {
        // flat makes n LO elements with consecutive tags 0x1000 + i in group 0x0011.
        std::vector<dicom::Element> elements;
        for (size_t i = 0; i < n; ++i) elements.push_back(text_element(0x0011, uint16_t(0x1000 + i), Vr::LO, "v"));
        return std::make_shared<const dicom::DataSet>(std::move(elements), nullptr);
    };
    // sequence makes one sequence element whose items all share one flat data set.
    auto sequence = [&](size_t items, size_t elements_per_item) {
        dicom::Element seq;
        seq.tag = {0x0040, 0xA730};
        seq.vr = Vr::SQ;
        seq.kind = dicom::ValueKind::Sequence;
        const auto item = flat(elements_per_item);
        seq.items.assign(items, item);
        return std::make_shared<const dicom::DataSet>(std::vector<dicom::Element>{seq}, nullptr);
    };
    // Each case goes over the cap: 20,001 elements plus the four meta rows; 30,000 empty items,
    // each making an item row; and 10,000 items with two elements each, making 30,000 rows plus
    // the sequence row.
    struct Case {
        const char* what;
        dicom::DataSetPtr dataset;
    } cases[] = {
        {"20,001 elements", flat(20'001)},
        {"a sequence of 30,000 empty items", sequence(30'000, 0)},
        {"a sequence of 10,000 items with two elements", sequence(10'000, 2)},
    };
    for (const Case& c : cases) {
        // The file holds only a data set; file_tag_rows still adds the four meta rows, and they
        // count toward the cap.
        dicom::File file;
        file.dataset = c.dataset;
        EXPECT_EQ(app::file_tag_rows(file).size(), app::kMaxTagRows) << c.what << ", the four meta rows included";
    }
    // With no meta rows and fewer rows than the cap, every element gets its row.
    EXPECT_EQ(rows_of(*flat(19'999)).size(), 19'999u);
}

// ---------------------------------------------------------------------------------------
// The filter
// ---------------------------------------------------------------------------------------

TEST(tags, filter_finds_tag_name_or_value_in_any_case) {
    // The rows mix tags, a non-ASCII value, an item row and a private row at depth 2.
    const std::vector<TagRow> rows = {
        {"(0002,0010)", "UI", "TransferSyntaxUID", "1.2.840.10008.1.2.1", 0},
        {"(0008,0060)", "CS", "Modality", "MR", 0},
        {"(0010,0010)", "PN", "PatientName", "MÜLLER^Jörg", 0},
        {"(0010,0020)", "LO", "PatientID", "ID-42", 0},
        {"", "", "Item #1", "", 1},
        {"(0029,0010)", "LO", "(private)", "SIEMENS CSA HEADER", 2},
    };
    // tag_filter_needle trims blanks and folds case, non-ASCII letters included. matching_tag_rows
    // then returns the indices of rows whose tag, name or value holds the needle. The VR is not
    // searched, and an empty or all-blank filter passes every row.
    struct Case {
        const char* filter;
        std::vector<size_t> shown;
    } cases[] = {
        {"", {0, 1, 2, 3, 4, 5}},
        {"   ", {0, 1, 2, 3, 4, 5}},
        {"  patientname  ", {2}},
        {"PATIENT", {2, 3}},
        {"0010", {0, 2, 3, 5}},  // (0010,...) and the "0010" inside other tags and values
        {"müller", {2}},
        {"JÖRG", {2}},
        {"pn", {}},  // VR letters are not searched
        {"cs", {5}},  // ... but they are found where a value holds them
        {"item #", {4}},
        {"(private)", {5}},
        {"nothing like this", {}},
    };
    for (const Case& c : cases) {
        const std::string needle = app::tag_filter_needle(c.filter);
        EXPECT_EQ(app::matching_tag_rows(rows, needle), c.shown) << "filter \"" << c.filter << "\"";
    }
    const std::string needle = app::tag_filter_needle("patient");
    // next_matching_tag_row returns the first matching index at or after the start (2 from 0, 3
    // from 3). Past the last match, or past the end, it returns rows.size().
    EXPECT_EQ(app::next_matching_tag_row(rows, needle, 0), 2u);
    EXPECT_EQ(app::next_matching_tag_row(rows, needle, 3), 3u);
    EXPECT_EQ(app::next_matching_tag_row(rows, needle, 4), rows.size()) << "none left";
    EXPECT_EQ(app::next_matching_tag_row(rows, needle, 99), rows.size());
}

TEST(tags, row_line_pads_tag_vr_and_name_and_indents_by_depth) {
    // At depth 0 the value starts at column 50: tag 11, blank, VR 2, blank, then the name padded
    // to 35.
    EXPECT_EQ(app::tag_row_line({"(0010,0010)", "PN", "PatientName", "Doe^Jane", 0}),
              "(0010,0010) PN PatientName" + std::string(24, ' ') + "Doe^Jane");
    // An item row has blank tag and VR fields (15 characters) plus two blanks of indent per depth
    // level, so 2 + 15 = 17 blanks come before "Item #1", and the name field is padded to the same
    // width.
    EXPECT_EQ(app::tag_row_line({"", "", "Item #1", "", 1}), std::string(17, ' ') + "Item #1" + std::string(28, ' '));
    const std::string long_name(40, 'N');
    // At depth 2 the indent is four blanks. A name longer than its field is kept whole and
    // followed by a single blank.
    EXPECT_EQ(app::tag_row_line({"(0008,1155)", "UI", long_name, "1.2", 2}), "    (0008,1155) UI " + long_name + " 1.2")
        << "longer texts are not cut";

    // A text of several lines stays on its row: each break, whatever its kind, is a mark.
    const struct {
        const char* value;
        const char* line;
    } breaks[] = {
        {"one\r\ntwo", "one↵two"},
        {"one\ntwo\n\nthree", "one↵two↵↵three"},
        {"one\rtwo\r", "one↵two↵"},
        {"plain\\values", "plain\\values"},
    };
    // CR LF, LF and a lone CR each become one ↵. has_line_break is true exactly when the line
    // differs from the value, and a backslash is no break.
    for (const auto& b : breaks) {
        EXPECT_EQ(app::tag_row_line({"(0032,4000)", "LT", "StudyComments", b.value, 0}),
                  "(0032,4000) LT StudyComments" + std::string(22, ' ') + b.line);
        EXPECT_EQ(app::has_line_break(b.value), std::string_view(b.value) != b.line) << b.value;
    }
}

// ---------------------------------------------------------------------------------------
// The Tags button
// ---------------------------------------------------------------------------------------

using toolkit_probe::WindowRecord;

// A window shown in the last frame.
std::optional<WindowRecord> shown_window(const char* name) { return toolkit_probe::window(name); }

class Windows : public ::testing::Test {
protected:
    // Each test gets a fresh shell, temporary directory and app; SetUp builds the app from the
    // shell's context with default options.
    void SetUp() override { app = app::new_viewer_app(shell.context(), {}, std::nullopt); }

    // A study of one series whose instances are the given files.
    void catalogue(const std::vector<fs::path>& files) {
        // The series and study keys are fixed; each file becomes an instance with one frame,
        // FrameRef{i, 0}.
        SeriesRecord series;
        series.series_key = "1.2.3.1";
        for (size_t i = 0; i < files.size(); ++i) {
            InstanceRecord instance;
            instance.file = make_shared_path(files[i]);
            series.instances.push_back(instance);
            series.frames.push_back(FrameRef{i, 0});
        }
        StudyRecord study;
        study.study_key = "1.2.3";
        study.series.push_back(std::move(series));
        PatientRecord patient;
        patient.studies.push_back(std::move(study));
        // The model is replaced by this one patient, and the active cell is pointed at the series,
        // so open_tags has images to read.
        app->media.model.patients = {std::move(patient)};
        app::active_cell(*app).assigned_series = SeriesKey{{{}, "1.2.3"}, "1.2.3.1"};
    }

    // A click with the left button: the pointer goes there in one frame, the button goes
    // down and up in the next (the release reaches the toolkit a frame later, which acts
    // on it); one more frame shows the result.
    void click(float x, float y) {
        // The press and the release go into the same frame, and the two empty frames after them
        // let the toolkit act on the release and show the result.
        platform::FrameInput move, press;
        move.events = {platform::pointer_moved(x, y)};
        press.events = {platform::pointer_button(0, true, x, y), platform::pointer_button(0, false, x, y)};
        shell.frame(*app, move);
        shell.frame(*app, press);
        shell.frame(*app);
        shell.frame(*app);
    }

    platform::HeadlessShell shell;
    fixture::TempDir dir;
    std::unique_ptr<ViewerApp> app;
};

TEST_F(Windows, tags_button_reads_the_current_image_and_keeps_the_filter) {
    // A filter set before opening must survive the opening.
    app->tags_filter = "name";
    app::open_tags(*app);
    // open_tags needs a series in the active cell; without one the tags view stays closed.
    EXPECT_TRUE(app->tags.is_closed()) << "no series in the active cell: nothing happens";

    const fs::path first = dir / "a.dcm", second = dir / "b.dcm";
    for (const auto& [path, name] : {std::pair{first, "First^Image"}, std::pair{second, "Second^Image"}})
        fixture::DicomBuilder().grey_image(2, 2).set(0x0010, 0x0010, name).write(path);
    catalogue({first, second});
    // The image index picks the instance, here the second file.
    app::active_cell(*app).image_index = 1;
    app::open_tags(*app);
    ASSERT_EQ(app->tags.path, second);
    const auto* rows = std::get_if<std::vector<TagRow>>(&app->tags.content);
    ASSERT_NE(rows, nullptr);
    // Index 2 is the third of the four meta rows.
    EXPECT_EQ(rows->at(2).name, "TransferSyntaxUID");
    EXPECT_NE(std::find(rows->begin(), rows->end(), TagRow{"(0010,0010)", "PN", "PatientName", "Second^Image", 0}),
              rows->end());
    EXPECT_EQ(app->tags_filter, "name");

    // An index past the instances falls back to the first one.
    app::active_cell(*app).image_index = 7;  // outside the list: the series' first instance
    app::open_tags(*app);
    EXPECT_EQ(app->tags.path, first);

    // The file is overwritten with plain text, so reading it again gives an error text in place of
    // rows.
    fixture::write_text(first, "not DICOM at all");
    app::open_tags(*app);
    ASSERT_EQ(app->tags.path, first);
    const auto* error = std::get_if<std::string>(&app->tags.content);
    ASSERT_NE(error, nullptr);
    EXPECT_FALSE(error->empty());
    shell.frame(*app);  // the window shows the error without rows
}

TEST_F(Windows, tags_window_lays_out_only_the_passing_rows) {
    // 5000 private rows, one in ten holding the value "match".
    std::vector<TagRow> rows;
    for (int i = 0; i < 5000; ++i)
        rows.push_back({fmt::format("(0011,{:04X})", i), "LO", "(private)", i % 10 == 0 ? "match" : "other", 0});
    app->tags = TagsView{dir / "x.dcm", rows};
    // content_height reads the height of the row list's scroll area, or −1 when the list is not
    // shown.
    auto content_height = [&] {
        const auto rows = toolkit_probe::window_named_with("##tag_rows");
        return rows ? rows->content_size.y : -1.0f;
    };
    // A scroll area's content size is known a frame after it was laid out.
    shell.frame(*app);
    shell.frame(*app);
    const float all = content_height();
    ASSERT_GT(all, 0);
    app->tags_filter = " MATCH ";
    shell.frame(*app);
    shell.frame(*app);
    // " MATCH " is trimmed and case-folded, so 500 rows pass. The height should be a tenth, within
    // about one row's height, all / 5000.
    EXPECT_NEAR(content_height(), all / 10, all / 5000) << "one row in ten passes";
    app->tags_filter = "no such row";
    shell.frame(*app);
    shell.frame(*app);
    // With no row passing, the list has no content height.
    EXPECT_LE(content_height(), 0.0f);
}

TEST_F(Windows, a_value_of_several_lines_keeps_to_its_row_and_shows_whole_under_the_pointer) {
    // rows_window finds the child window that holds the tag rows.
    auto rows_window = [] { return toolkit_probe::window_named_with("##tag_rows"); };
    // tooltip finds the toolkit's first tooltip window, if one is shown.
    auto tooltip = [] { return shown_window("##Tooltip_00"); };
    const std::vector<TagRow> plain = {{"(0010,0010)", "PN", "PatientName", "Doe^Jane", 0},
                                       {"(0032,4000)", "LT", "StudyComments", "one line", 0},
                                       {"(0040,0254)", "LO", "PerformedProcedureStepDescription", "last", 0}};
    std::vector<TagRow> broken = plain;
    // The second row's value has four lines, broken by CR LF, LF and CR.
    broken[1].value = "first line\r\nsecond line\nthird line\rfourth line";

    app->tags = TagsView{dir / "x.dcm", plain};
    shell.frame(*app);
    shell.frame(*app);
    ASSERT_TRUE(rows_window());
    const float height = rows_window()->content_size.y;
    app->tags = TagsView{dir / "x.dcm", broken};
    shell.frame(*app);
    shell.frame(*app);
    // Breaks are drawn as marks, so the multi-line value still takes one line and the content
    // height does not change.
    EXPECT_FLOAT_EQ(rows_window()->content_size.y, height) << "every row keeps one line";

    // Under the pointer the second row shows its four lines; the plain rows show nothing.
    const auto list = rows_window();
    // With three rows of equal height, the middle of the second row lies 1.5 row heights below the
    // top.
    const float row_height = height / 3;
    const float x = list->rect.left + 40, second = list->rect.top + row_height * 1.5f;
    // Two frames with the pointer at rest give the tooltip time to appear.
    shell.frame(*app, {{platform::pointer_moved(x, second)}});
    shell.frame(*app, {{platform::pointer_moved(x, second)}});
    ASSERT_TRUE(tooltip());
    // A tooltip taller than 3.5 lines is showing all four lines.
    EXPECT_GT(tooltip()->content_size.y, 3.5f * ImGui::GetTextLineHeight()) << "four lines";
    // Over the first row, which has one line, no tooltip is expected.
    shell.frame(*app, {{platform::pointer_moved(x, list->rect.top + row_height * 0.5f)}});
    shell.frame(*app);
    EXPECT_FALSE(tooltip());
}

TEST_F(Windows, problems_window_lists_the_scan_problems) {
    app->show_problems = true;
    shell.frame(*app);  // an empty list: an empty scroll area
    EXPECT_TRUE(app->show_problems);
    // Ten thousand problems fill the list, and the window stays open with them just as it did with
    // none.
    for (int i = 0; i < 10'000; ++i)
        app->media.problems.push_back({dir / fmt::format("f{}", i), "not readable as DICOM: x"});
    shell.frame(*app);
    EXPECT_TRUE(app->show_problems);
}

// ---------------------------------------------------------------------------------------
// Texts cut to their space
// ---------------------------------------------------------------------------------------

// What a window's draw list shows in one colour: the extent of its vertices, and whether
// the "…" glyph of one of the fonts is among them.
struct Drawn {
    // The extents start inverted, so any() stays false until a vertex of the colour is seen.
    float left = FLT_MAX, right = -FLT_MAX, top = FLT_MAX, bottom = -FLT_MAX;
    bool ellipsis = false;
    bool any() const { return left <= right; }
};

Drawn drawn_in(const WindowRecord& window, ImU32 colour) {
    std::vector<ImVec2> ellipses;
    // The "…" glyph is U+2026; the top-left texture coordinate of its quad in each font identifies
    // it among the vertices.
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
        if (const ImFontGlyph* glyph = font->FindGlyphNoFallback(0x2026)) ellipses.push_back({glyph->U0, glyph->V0});
    Drawn drawn;
    for (const ImDrawVert& v : window.draw_list->VtxBuffer) {
        // Only vertices of the wanted colour count.
        if (v.col != colour) continue;
        drawn.left = std::min(drawn.left, v.pos.x), drawn.right = std::max(drawn.right, v.pos.x);
        drawn.top = std::min(drawn.top, v.pos.y), drawn.bottom = std::max(drawn.bottom, v.pos.y);
        for (const ImVec2& uv : ellipses) drawn.ellipsis = drawn.ellipsis || (v.uv.x == uv.x && v.uv.y == uv.y);
    }
    return drawn;
}


// The status bar's texts in a row too narrow for them: the last ones give way first, down
// to a "…" each; the status message, first, keeps what it can.
TEST(shortened_texts, a_narrow_status_bar_shortens_its_least_important_texts_first) {
    // shared_widths takes the room, the wanted widths in order of importance, and 10, the least a
    // cut text keeps. At 350 the wanted 390 is 40 over, and the fourth text, the last non-empty
    // one, gives up 40 (90 → 50). At 250 the fourth stops at 10 and the second gives up 60 (100 →
    // 40). At 100 the first text goes to 80. At 0 each non-empty text keeps 10, a text narrower
    // than 10 keeps its own width, and empty slots stay 0.
    const struct {
        float room;
        std::vector<float> wanted, widths;
    } cases[] = {
        {500, {200, 100, 0, 90, 0}, {200, 100, 0, 90, 0}},  // all fit
        {350, {200, 100, 0, 90, 0}, {200, 100, 0, 50, 0}},  // the layout gives way
        {250, {200, 100, 0, 90, 0}, {200, 40, 0, 10, 0}},   // then the scan's text
        {100, {200, 100, 0, 90, 0}, {80, 10, 0, 10, 0}},    // then the message
        {0, {200, 100, 0, 90, 0}, {10, 10, 0, 10, 0}},      // a "…" each, whatever the room
        {0, {5, 0, 0, 0, 0}, {5, 0, 0, 0, 0}},              // narrower than "…" itself
    };
    for (const auto& c : cases) EXPECT_EQ(app::shared_widths(c.room, c.wanted, 10), c.widths) << c.room;
}

// The status line at the smallest window and a line of the Problems window at 800 × 600,
// in the shell's own fonts: cut, each ends in "…", inside its window, and shows whole in a
// tooltip while the pointer rests on it; a text that fits shows as it is, and no tooltip.
TEST(shortened_texts, end_in_an_ellipsis_and_show_whole_under_the_pointer) {
    fixture::TempDir dir;
    // A 640 × 400 window with the system fonts, the smallest size used here.
    platform::HeadlessShell shell({.width = 640, .height = 400, .system_fonts = true});
    auto app = app::new_viewer_app(shell.context(), {}, std::nullopt);
    const auto tooltip = [] { return shown_window("##Tooltip_00"); };
    // rest_on moves the pointer to the middle of the drawn text for two frames, so a tooltip can
    // appear.
    const auto rest_on = [&](const Drawn& d) {
        const float x = (d.left + d.right) / 2, y = (d.top + d.bottom) / 2;
        shell.frame(*app, {{platform::pointer_moved(x, y)}});
        shell.frame(*app, {{platform::pointer_moved(x, y)}});
    };

    const ImU32 status = app::text_colours().status;
    // The first text is too long for the status bar and must be cut; the second one fits.
    const struct {
        std::string text;
        bool cut;
    } lines[] = {{"Saved /home/reader/exports/2024-03-05 head CT follow-up/series 201 axial/ex1.png", true},
                 {"Saved /tmp/a.png", false}};
    for (const auto& line : lines) {
        SCOPED_TRACE(line.text);
        app->status = StatusMessage{line.text, false};
        // The pointer is parked at (1, 1), away from the status text, before the bar is measured.
        shell.frame(*app, {{platform::pointer_moved(1, 1)}});
        shell.frame(*app);
        const auto bar = toolkit_probe::window("##statusbar");
        ASSERT_TRUE(bar);
        const Drawn d = drawn_in(*bar, status);
        ASSERT_TRUE(d.any());
        EXPECT_EQ(d.ellipsis, line.cut);
        // The text has to end inside the bar's right padding.
        EXPECT_LE(d.right, 640 - ImGui::GetStyle().WindowPadding.x);
        rest_on(d);
        EXPECT_EQ(tooltip().has_value(), line.cut);
        if (line.cut) {
            // The tooltip of a cut text is wider than what the bar drew, because it holds the
            // whole text.
            EXPECT_GT(tooltip()->rect.width(), d.right - d.left) << "the whole text";
        }
    }

    shell.set_display_size(800, 600);
    app->status.reset();
    // One problem whose message cannot fit at 800 × 600, while its path can.
    app->media.problems = {{dir / "exports" / "Anon, 858414213980080" / "IM000017",
                            "not readable as DICOM: the file ends inside the element (0010,0010) Patient's Name, "
                            "value \"Anon, 8584142139800801284737\" of 26 bytes"}};
    app->show_problems = true;
    shell.frame(*app, {{platform::pointer_moved(1, 1)}});
    shell.frame(*app);
    const auto list = toolkit_probe::window_named_with("##problem_list");
    ASSERT_TRUE(list);
    // The message is drawn in the disabled text colour and the path in the plain text colour, so
    // each can be measured on its own.
    const Drawn message = drawn_in(*list, ImGui::GetColorU32(ImGuiCol_TextDisabled));
    ASSERT_TRUE(message.any());
    EXPECT_TRUE(message.ellipsis);
    EXPECT_LE(message.right, list->rect.right);
    rest_on(message);
    ASSERT_TRUE(tooltip());
    EXPECT_GT(tooltip()->rect.width(), message.right - message.left);
    const Drawn path = drawn_in(*list, ImGui::GetColorU32(ImGuiCol_Text));
    EXPECT_FALSE(path.ellipsis) << "the path fits";
}

// ---------------------------------------------------------------------------------------
// Help / About and the licence window
// ---------------------------------------------------------------------------------------

TEST_F(Windows, licence_window_follows_the_choice) {
    // The licence choice is kept in the GUI context, not in the app.
    platform::GuiContext ctx = shell.context();
    app->show_help = true;
    shell.frame(*app);
    // Opening Help alone shows no licence window.
    EXPECT_EQ(app::licence_choice(ctx), app::kLicenceNone);
    EXPECT_FALSE(shown_window("###licence"));

    app::set_licence_choice(ctx, app::kLicenceReport);  // "Third-party licences"
    shell.frame(*app);
    // The window is found by its "###" id, whatever its title says.
    const auto window = shown_window("###licence");
    ASSERT_TRUE(window);
    EXPECT_EQ(app::licence_window_title(app::licence_choice(ctx)), "Brevalt Orvisca — Third-party licences");
    EXPECT_EQ(app::licence_text(app::licence_choice(ctx)), app::third_party_licences());

    app::set_licence_choice(ctx, app::kLicenceAgreement);  // "View License" while the report shows
    shell.frame(*app);
    const auto again = shown_window("###licence");
    ASSERT_TRUE(again);
    // The "###" id stays the same when the title changes, so the agreement takes the report's
    // place in the same window.
    EXPECT_EQ(again->id, window->id) << "the same window";
    EXPECT_EQ(app::licence_window_title(app::licence_choice(ctx)), "Brevalt Orvisca — License");
    EXPECT_EQ(app::licence_text(app::licence_choice(ctx)), app::licence_agreement());
    // Any value that is not a known choice gives the report.
    EXPECT_EQ(app::licence_text(7), app::third_party_licences()) << "any other value: the report";

    app->show_help = false;  // closing the Help / About window hides the licence window ...
    shell.frame(*app);
    EXPECT_FALSE(shown_window("###licence"));
    // Hiding Help hides the licence window but keeps the choice.
    EXPECT_EQ(app::licence_choice(ctx), app::kLicenceAgreement);
    app->show_help = true;  // ... which comes back with it
    shell.frame(*app);
    ASSERT_TRUE(shown_window("###licence"));

    // Closing the licence window resets the choice and leaves the Help / About window open.
    const viewing::ScreenRect bar = window->title_bar;
    // The click aims at the title bar's close control: half a font size left of the point 2 ×
    // frame padding in from the right end, at mid height.
    const float button = ImGui::GetFontSize(), pad = ImGui::GetStyle().FramePadding.x;
    click(bar.right - 2 * pad - button / 2, bar.top + bar.height() / 2);
    // Closing the licence window sets the choice back to none and leaves Help shown.
    EXPECT_EQ(app::licence_choice(ctx), app::kLicenceNone);
    EXPECT_FALSE(shown_window("###licence"));
    EXPECT_TRUE(app->show_help);
}

TEST_F(Windows, licence_window_opens_beside_the_about_window_and_leaves_its_buttons_free) {
    platform::GuiContext ctx = shell.context();
    app->show_help = true;
    // Help is laid out one frame before the licence window opens beside it.
    shell.frame(*app);
    app::set_licence_choice(ctx, app::kLicenceAgreement);  // "View License"
    shell.frame(*app);
    const auto help = shown_window("###help");
    const auto licence = shown_window("###licence");
    ASSERT_TRUE(help && licence);
    const viewing::ScreenRect about = help->rect, beside = licence->rect;
    // The two rectangles overlap only if they overlap on both axes.
    const bool overlap = about.left < beside.right && about.right > beside.left && about.top < beside.bottom &&
                         about.bottom > beside.top;
    EXPECT_FALSE(overlap) << "the licence window lies over the About window";
    // The licence window's top is level with the About window's.
    EXPECT_FLOAT_EQ(licence->rect.top, help->rect.top);
    EXPECT_LE(beside.right, 1280.0f) << "and on the display";

    // Moved away and closed, it opens beside the About window again.
    ImGui::SetWindowPos("###licence", ImVec2(100, 100));
    // After a move by name, as a user would drag it, closing and reopening must place the window
    // beside Help again, at the same left edge.
    app::set_licence_choice(ctx, app::kLicenceNone);
    shell.frame(*app);
    app::set_licence_choice(ctx, app::kLicenceReport);
    shell.frame(*app);
    EXPECT_EQ(shown_window("###licence")->rect.left, beside.left);
}

TEST(licence_window, opens_on_the_side_with_room) {
    struct Place {
        float x, y, width, height;
    };
    // The cases show a size of 640 × 560 and a gap of 8: on the right, 60 + 640 + 8 = 708, and the
    // right side wins when both sides have room. On the left, 900 − 8 − 640 = 252. A short side
    // narrows the window to its room: 1280 − 708 = 572, or 500 − 8 = 492 at x 0 when the left room
    // is larger. Without room the window stands against the right edge, 1000 − 640 = 360, its
    // height cut to the display's 500. On a low display the top is raised to 700 − 560 = 140.
    const struct {
        const char* name;
        Place about;
        float width, height;
        Place place;
    } cases[] = {
        {"room on the right", {60, 60, 640, 700}, 1600, 1000, {708, 60, 640, 560}},
        {"right first when both have room", {660, 60, 300, 700}, 1920, 1000, {968, 60, 640, 560}},
        {"room on the left only", {900, 40, 640, 700}, 1600, 1000, {252, 40, 640, 560}},
        {"narrowed to the room on the right", {60, 60, 640, 700}, 1280, 800, {708, 60, 572, 560}},
        {"narrowed to the larger room on the left", {500, 60, 640, 700}, 1280, 800, {0, 60, 492, 560}},
        {"no room: against the right edge", {200, 0, 640, 500}, 1000, 500, {360, 0, 640, 500}},
        {"kept on a low display", {60, 300, 640, 400}, 1600, 700, {708, 140, 640, 560}},
    };
    for (const auto& c : cases) {
        // sized builds a rectangle from left, top, width and height.
        const auto about = viewing::ScreenRect::sized(c.about.x, c.about.y, c.about.width, c.about.height);
        const viewing::ScreenRect p = app::licence_window_place(about, c.width, c.height);
        EXPECT_EQ((std::array{p.left, p.top, p.width(), p.height()}),
                  (std::array{c.place.x, c.place.y, c.place.width, c.place.height}))
            << c.name;
    }
}

TEST_F(Windows, close_button_hides_the_help_window_and_stays_in_view_when_it_is_low) {
    platform::GuiContext ctx = shell.context();
    app->show_help = true;
    app::set_licence_choice(ctx, app::kLicenceAgreement);
    shell.frame(*app);
    // The Help window is made far lower than its contents, so the scroll area must shrink while
    // the Close button stays visible.
    ImGui::SetWindowSize("###help", ImVec2(640, 200));  // far lower than the help contents
    // The licence window is moved aside so it cannot cover the Close button.
    ImGui::SetWindowPos("###licence", ImVec2(720, 60));  // out of the way
    shell.frame(*app);
    const auto help = shown_window("###help");
    ASSERT_TRUE(help);
    ASSERT_LT(help->rect.height(), 250);
    // The Close button sits at the bottom right, below the scroll area.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float right = help->rect.right - style.WindowPadding.x;
    const float bottom = help->rect.bottom - style.WindowPadding.y;
    // The click lands 6 points left of the right padding and 7 points plus half a frame height
    // above the bottom padding, inside the Close button.
    click(right - 6, bottom - 7 - ImGui::GetFrameHeight() / 2);
    EXPECT_FALSE(app->show_help);
    EXPECT_EQ(app::licence_choice(ctx), app::kLicenceAgreement) << "the close request touches nothing else";
    // With Help hidden the licence window is hidden as well, though its choice remains.
    EXPECT_FALSE(shown_window("###licence"));
}

// The Help, licence, Tags and Problems windows at the smallest program windows: opened
// there, and carried over from a larger one where they were moved to its far corner,
// each lies on the display above the status bar, which stays in view, with its close
// control, which closes it.
TEST_F(Windows, every_window_stays_on_the_display_and_keeps_its_close_control_at_every_size) {
    platform::GuiContext ctx = shell.context();
    // 500 tag rows and 500 problems make these windows want more height than the smallest display
    // offers.
    const TagsView tags{dir / "a.dcm", std::vector<TagRow>(500, TagRow{"(0010,0010)", "PN", "PatientName", "Doe", 0})};
    for (int i = 0; i < 500; ++i)
        app->media.problems.push_back({dir / fmt::format("f{}", i), "not readable as DICOM: x"});
    // bar_close clicks a window's title-bar close control at the same spot as the licence test
    // does.
    const auto bar_close = [&](const char* name) {
        const viewing::ScreenRect bar = shown_window(name)->title_bar;
        const float button = ImGui::GetFontSize(), pad = ImGui::GetStyle().FramePadding.x;
        click(bar.right - 2 * pad - button / 2, bar.top + bar.height() / 2);
    };
    // Each entry opens, checks and closes one window; the licence window needs Help shown and
    // counts as open while its choice is not none.
    const struct {
        const char* name;
        std::function<void()> open;
        std::function<bool()> is_open;
        std::function<void()> close;
    } windows[] = {
        {"###help", [&] { app->show_help = true; }, [&] { return app->show_help; },
         [&] {
             // The Close button at the bottom right, below the scroll area.
             const auto help = shown_window("###help");
             const ImGuiStyle& style = ImGui::GetStyle();
             click(help->rect.right - style.WindowPadding.x - 6,
                   help->rect.bottom - style.WindowPadding.y - 7 - ImGui::GetFrameHeight() / 2);
         }},
        {"###licence", [&] { app->show_help = true, app::set_licence_choice(ctx, app::kLicenceReport); },
         [&] { return app::licence_choice(ctx) != app::kLicenceNone; }, [&] { bar_close("###licence"); }},
        {"###tags", [&] { app->tags = tags; }, [&] { return !app->tags.is_closed(); }, [&] { bar_close("###tags"); }},
        {"###problems", [&] { app->show_problems = true; }, [&] { return app->show_problems; },
         [&] { bar_close("###problems"); }},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.name);
        // The sizes go from middle to largest to smallest. At 1280 × 800 the window is moved to
        // (900, 600), so the 640 × 400 step checks a window carried over from far outside the
        // smaller display.
        const struct {
            float width, height;
        } sizes[] = {{800, 600}, {1280, 800}, {640, 400}};
        for (const auto& size : sizes) {
            shell.set_display_size(size.width, size.height);
            w.open();
            shell.frame(*app);
            shell.frame(*app);
            const auto shown = shown_window(w.name);
            ASSERT_TRUE(shown) << size.width;
            const auto status_bar = shown_window("##statusbar");
            ASSERT_TRUE(status_bar);
            // The status bar ends at the display's bottom edge, and every window must end above
            // its top.
            EXPECT_EQ(status_bar->rect.bottom, size.height);
            EXPECT_GE(shown->rect.left, 0);
            EXPECT_GE(shown->rect.top, 0);
            EXPECT_LE(shown->rect.right, size.width) << "at " << size.width << " × " << size.height;
            EXPECT_LE(shown->rect.bottom, status_bar->rect.top) << "at " << size.width << " × " << size.height;
            if (size.width == 1280) ImGui::SetWindowPos(w.name, ImVec2(900, 600));  // the user moves it away
        }
        // Each window is closed with its own control at the last size, 640 × 400.
        w.close();
        EXPECT_FALSE(w.is_open());
        // Help is hidden again and a frame is drawn before the next window, because the licence
        // window's open step also showed Help.
        app->show_help = false;
        shell.frame(*app);
    }
}

TEST_F(Windows, logo_of_128_pixels_is_drawn_at_64_by_64) {
    // fit_logo scales into a 64-point box and keeps the aspect ratio: 128 × 128 goes to 64 × 64,
    // and 256 × 128 to 64 × 32.
    EXPECT_EQ(app::fit_logo(128, 128, 64), (app::LogoSize{64, 64}));
    EXPECT_EQ(app::fit_logo(256, 128, 64), (app::LogoSize{64, 32}));
    app->show_help = true;
    shell.frame(*app);
    ASSERT_TRUE(app->help_logo);
    // texture_drawn finds where the logo texture was drawn in the last frame.
    const std::optional<viewing::ScreenRect> drawn = toolkit_probe::texture_drawn(app->help_logo->imgui_id());
    ASSERT_TRUE(drawn) << "the logo is drawn";
    EXPECT_FLOAT_EQ(drawn->width(), 64);
    EXPECT_FLOAT_EQ(drawn->height(), 64);
}

TEST(help, web_address_is_a_setting_with_a_neutral_default) {
    // parse_web_address keeps the full text and the host. It takes only http and https addresses
    // with a host; a user part and a port are left out of the host, and an IPv6 host keeps its
    // brackets. A file address, a bare path, a missing host, a blank in the host and an empty text
    // are all refused.
    struct Case {
        const char* address;
        std::optional<std::string> host;  // nothing: refused
    } cases[] = {
        {"https://brevalt-orvisca.example/", "brevalt-orvisca.example"},
        {"http://viewer.example.org:8080/help?x=1", "viewer.example.org"},
        {"https://user@host.example", "host.example"},
        {"https://[2001:db8::1]/", "[2001:db8::1]"},
        {"file:///etc/passwd", std::nullopt},
        {"/home/user/document.pdf", std::nullopt},
        {"https://", std::nullopt},
        {"https://a b.example/", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = app::parse_web_address(c.address);
        EXPECT_EQ(parsed, c.host ? std::optional(app::WebAddress{c.address, *c.host}) : std::nullopt) << c.address;
    }

    {
        // ScopedEnv sets or clears an environment variable for its block; while the variable is
        // unset, the default address is used.
        ScopedEnv env("BREVALT_WEB_ADDRESS", std::nullopt);
        EXPECT_EQ(app::maker_web_address().full, app::kDefaultWebAddress);
    }
    {
        ScopedEnv env("BREVALT_WEB_ADDRESS", "https://imaging.example.net/viewer");
        // A valid address from the environment replaces the default and appears in Help's closing
        // line.
        EXPECT_EQ(app::maker_web_address().host, "imaging.example.net");
        EXPECT_NE(app::help_closing_line(app::maker_web_address()).find("https://imaging.example.net/viewer"),
                  std::string::npos);
    }
    {
        ScopedEnv env("BREVALT_WEB_ADDRESS", "file:///etc/passwd");
        // An address that parse_web_address refuses leaves the default in place.
        EXPECT_EQ(app::maker_web_address().full, app::kDefaultWebAddress) << "only web addresses are taken";
    }
}

TEST(help, web_link_hands_the_configured_address_to_the_default_application) {
    fixture::TempDir dir;
    // A script named xdg-open goes first on PATH. It writes each argument in brackets to a
    // temporary file and then renames that file, so the output file appears only once it is
    // complete.
    const fs::path bin = dir / "bin", out = dir / "args.txt";
    fs::create_directory(bin);
    fixture::write_text(bin / "xdg-open", "#!/bin/sh\nprintf '[%s]\\n' \"$@\" > '" + (dir / "args.tmp").string() +
                                              "'\nmv '" + (dir / "args.tmp").string() + "' '" + out.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    // The address holds ? and &, and it must still reach the program as one argument.
    ScopedEnv address("BREVALT_WEB_ADDRESS", "https://imaging.example.net/viewer?a=1&b=2");

    app::open_maker_site(app::maker_web_address());
    EXPECT_TRUE(fixture::wait_until([&] { return fs::exists(out); })) << "xdg-open did not run";
    std::ifstream in(out);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Exactly one argument arrives, the address unchanged.
    EXPECT_EQ(got, "[https://imaging.example.net/viewer?a=1&b=2]\n");
    platform::stop_launcher();
}

TEST(help, texts_name_the_program_its_components_and_its_limits) {
    const std::string_view agreement = app::licence_agreement();
    // The agreement must name the program and its limits and point to the third-party licences.
    for (const char* phrase : {"Brevalt Orvisca", "not a certified medical device", "without warranty",
                               "only complete and unchanged", "Third-party licences"})
        EXPECT_NE(agreement.find(phrase), std::string_view::npos) << phrase;

    const std::string_view report = app::third_party_licences();
    // The report holds a "## " heading for each listed library and the Apache licence text, while
    // test-only components such as GoogleTest must be absent.
    for (const char* heading : {"## DCMTK", "## OpenJPEG", "## libjpeg-turbo", "## oneTBB", "## {fmt}", "## ICU",
                                "## zlib", "## SDL2", "## Dear ImGui", "## DejaVu fonts", "## Noto fonts",
                                "## Apache License, Version 2.0"})
        EXPECT_NE(report.find(heading), std::string_view::npos) << heading;
    for (const char* phrase : {"stb_truetype", "based in part on the work of the Independent JPEG Group",
                               "TERMS AND CONDITIONS FOR USE, REPRODUCTION, AND DISTRIBUTION"})
        EXPECT_NE(report.find(phrase), std::string_view::npos) << phrase;
    EXPECT_EQ(report.find("GoogleTest"), std::string_view::npos) << "test-only components are not part of the program";

    const app::HelpContents& help = app::help_contents();
    // Help has three sections with fixed headings and bullet counts, so these checks follow every
    // change to the help text.
    ASSERT_EQ(help.sections.size(), 3u);
    EXPECT_EQ(help.sections[0].heading, "MOUSE TOOLS AND KEYS");
    EXPECT_EQ(help.sections[1].heading, "NEW IN VERSION 2");
    EXPECT_EQ(help.sections[2].heading, "WHAT IS SUPPORTED");
    EXPECT_EQ(help.sections[0].bullets.size(), 8u);
    EXPECT_EQ(help.sections[1].bullets.size(), 7u);
    EXPECT_EQ(help.sections[2].bullets.size(), 8u);
    EXPECT_EQ(app::rights_lines().size(), 3u);
    for (const char* decoder : {"JPEG-LS", "libjpeg-turbo", "DCMTK", "OpenJPEG", "RLE", "zlib"})
        EXPECT_NE(help.decoding_note.find(decoder), std::string_view::npos) << decoder;
}

// ---------------------------------------------------------------------------------------
// Licence texts laid out
// ---------------------------------------------------------------------------------------

TEST(licence_layout, lines_break_at_blanks_only) {
    // Two measures: bytes counts each byte as one unit, characters counts each code point as one.
    const auto bytes = [](std::string_view s) { return float(s.size()); };
    const auto characters = [](std::string_view s) { return float(text::count_code_points(s)); };
    // Lines break only at blanks, so punctuation stays with its word: at 20, "\"Problems\"; other"
    // measures 17, and adding " files" would make 23. Blanks at either end of a line are dropped
    // and inner ones kept, and a text that fits exactly stays on one line. A word wider than the
    // width is cut by the measure, "abcdefghij" into 4, 4 and 2. At width 0 each character takes
    // its own line, and a blank or empty text gives no lines.
    const struct {
        const char* text;
        float width;
        bool by_character;
        std::vector<std::string_view> lines;
    } cases[] = {
        // A closing quote is no place to break: the semicolon stays with its word.
        {"listed under \"Problems\"; other files may", 20, false, {"listed under", "\"Problems\"; other", "files may"}},
        {"listed under \"Problems\"; other files may", 24, false, {"listed under \"Problems\";", "other files may"}},
        {"  a  b   ", 10, false, {"a  b"}},
        {"one two", 7, false, {"one two"}},
        {"one two", 6, false, {"one", "two"}},
        {"abcdefghij xy", 4, false, {"abcd", "efgh", "ij", "xy"}},
        {"ééé x", 2, true, {"éé", "é", "x"}},
        {"abc", 0, false, {"a", "b", "c"}},
        {"   ", 10, false, {}},
        {"", 10, false, {}},
    };
    for (const auto& c : cases) {
        // The measure is passed in as a std::function.
        const auto lines = app::wrap_at_blanks(c.text, c.width, c.by_character ? std::function<float(std::string_view)>(characters)
                                                                              : std::function<float(std::string_view)>(bytes));
        EXPECT_EQ(lines, c.lines) << c.text << " at " << c.width;
    }
}

TEST(licence_layout, headings_lists_and_wrapped_lines_become_blocks) {
    using Kind = app::LicenceBlock::Kind;
    const std::string text =
        "# Third-party licences\r\n"
        "\r\n"
        "## Component 1.0\r\n"
        "Redistribution and use in source and binary forms, with or without\r\n"
        "modification, are permitted provided that the following conditions\r\n"
        "are met:\r\n"
        "- Redistributions of source code must retain the above copyright\r\n"
        "  notice, this list of conditions.\r\n"
        "(1) If any part of the source code for this software is distributed, then this\r\n"
        "README file must be included.\r\n"
        "THIS SOFTWARE IS PROVIDED AS IS AND ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING\r\n"
        "BUT NOT LIMITED TO, THE IMPLIED WARRANTIES OF MERCHANTABILITY ARE DISCLAIMED.\r\n"
        "\r\n"
        "Copyright (c) 2002-2014, Universite catholique de Louvain (UCL), Belgium\r\n"
        "Copyright (c) 2016, Even Rouault\r\n"
        "All rights reserved.\r\n"
        "\r\n"
        "  OFFIS e.V.\r\n"
        "  Escherweg 2\r\n"
        "\r\n"
        "Some files of oflog (Copyright (C) 2001-2010 Tad E. Smith, Christopher R.\r\n"
        "Bailey) and a word that is hyphenated over two lines, like modifica-\r\n"
        "tion.\r\n";
    // Each block is kind, marker, text, indent and a flag that is true on the first block after a
    // blank line. Wrapped lines are joined with a blank, and continuation lines join their list
    // item. Each indented line keeps its two-blank indent as a number and stays its own block, and
    // a line ending in "-" joins the next line without a blank.
    const std::vector<app::LicenceBlock> expected = {
        {Kind::Title, "", "Third-party licences", 0, false},
        {Kind::Heading, "", "Component 1.0", 0, true},
        {Kind::Paragraph, "",
         "Redistribution and use in source and binary forms, with or without modification, are permitted provided "
         "that the following conditions are met:",
         0, false},
        {Kind::ListItem, "-", "Redistributions of source code must retain the above copyright notice, this list of conditions.", 0,
         false},
        {Kind::ListItem, "(1)",
         "If any part of the source code for this software is distributed, then this README file must be included.", 0,
         false},
        {Kind::Paragraph, "",
         "THIS SOFTWARE IS PROVIDED AS IS AND ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING BUT NOT LIMITED TO, THE "
         "IMPLIED WARRANTIES OF MERCHANTABILITY ARE DISCLAIMED.",
         0, false},
        {Kind::Paragraph, "", "Copyright (c) 2002-2014, Universite catholique de Louvain (UCL), Belgium", 0, true},
        {Kind::Paragraph, "", "Copyright (c) 2016, Even Rouault", 0, false},
        {Kind::Paragraph, "", "All rights reserved.", 0, false},
        {Kind::Paragraph, "", "OFFIS e.V.", 2, true},
        {Kind::Paragraph, "", "Escherweg 2", 2, false},
        {Kind::Paragraph, "",
         "Some files of oflog (Copyright (C) 2001-2010 Tad E. Smith, Christopher R. Bailey) and a word that is "
         "hyphenated over two lines, like modifica-tion.",
         0, true},
    };
    EXPECT_EQ(app::licence_blocks(text), expected);
}

TEST(licence_layout, stored_texts_show_no_markup_and_keep_every_word) {
    for (const std::string_view text : {app::third_party_licences(), app::licence_agreement()}) {
        std::string words_in, words_out;
        // The input is counted without blanks, line ends and '#', which are the characters the
        // layout may drop.
        for (const char c : text)
            if (c != ' ' && c != '\r' && c != '\n' && c != '#') words_in += c;
        for (const app::LicenceBlock& block : app::licence_blocks(text)) {
            EXPECT_FALSE(block.text.starts_with("#")) << block.text;
            // The output is each block's marker and text without blanks, and it must match the
            // input in order.
            for (const char c : block.marker + block.text)
                if (c != ' ') words_out += c;
        }
        EXPECT_EQ(words_out, words_in) << "every character but blanks, line ends and heading marks is shown";
    }
    const auto report = app::licence_blocks(app::third_party_licences());
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.front(), (app::LicenceBlock{app::LicenceBlock::Kind::Title, "", "Third-party licences", 0, false}));
    // The report's component headings become Heading blocks that follow a blank line.
    EXPECT_NE(std::find(report.begin(), report.end(),
                        app::LicenceBlock{app::LicenceBlock::Kind::Heading, "", "DCMTK 3.6.7", 0, true}),
              report.end());
    // The agreement's paragraphs are single lines: each is one block, its sentence whole.
    const auto agreement = app::licence_blocks(app::licence_agreement());
    // The agreement's sentence with the quoted word and the semicolon stays within one block.
    EXPECT_NE(std::find_if(agreement.begin(), agreement.end(),
                           [](const app::LicenceBlock& b) {
                               return b.text.find("listed under \"Problems\"; other files may") != std::string::npos;
                           }),
              agreement.end());
}

// Windows, menus and hover texts hide what lies behind them, in both themes.
TEST_F(Windows, windows_and_menus_are_opaque_in_both_themes) {
    platform::GuiContext ctx = shell.context();
    // In each theme the four windows are opened, the tags window with an error text so that it has
    // content.
    for (const platform::Theme theme : {platform::Theme::Dark, platform::Theme::Light}) {
        SCOPED_TRACE(theme == platform::Theme::Dark ? "dark" : "light");
        ctx.set_theme(theme);  // as the shell does when the toolkit starts: its own colours
        app->show_problems = app->show_help = true;
        app->tags = TagsView{dir / "x.dcm", std::string("not readable")};
        app::set_licence_choice(ctx, app::kLicenceReport);
        shell.frame(*app);
        shell.frame(*app);
        for (const char* name : {"###problems", "###help", "###tags", "###licence"}) {
            const auto window = shown_window(name);
            ASSERT_TRUE(window) << name;
            ASSERT_FALSE(window->draw_list->VtxBuffer.empty()) << name;
            // The background is the first shape of a window.
            EXPECT_EQ(window->draw_list->VtxBuffer[0].col >> IM_COL32_A_SHIFT, 255u) << name;
        }
        // Popups and tooltips are drawn on PopupBg, whose alpha must be 1.
        EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_PopupBg].w, 1.0f) << "menus and hover texts";
    }
}

TEST(licence_layout, agreement_wraps_without_a_line_that_starts_with_punctuation) {
    // The system fonts supply the real monospace font for measuring.
    platform::HeadlessShell shell(platform::HeadlessShell::Options{.system_fonts = true});
    auto app = app::new_viewer_app(shell.context(), {}, std::nullopt);
    shell.frame(*app);
    // Every line is measured with the MonoSmall font at size 12.
    ImFont* mono = shell.context().font(platform::FontRole::MonoSmall);
    // Widths from 200 to 700 in steps of 7 move the breaks across many positions.
    for (float width = 200; width <= 700; width += 7)
        for (const app::LicenceBlock& block : app::licence_blocks(app::licence_agreement()))
            for (const std::string_view line : app::wrap_at_blanks(mono, 12, block.text, width)) {
                ASSERT_FALSE(line.empty());
                // No line may start with ; , . : ! or ?, and each line must fit the width.
                EXPECT_EQ(std::string_view(";,.:!?").find(line.front()), std::string_view::npos)
                    << "at " << width << ": " << line;
                EXPECT_LE(mono->CalcTextSizeA(12, FLT_MAX, 0, line.data(), line.data() + line.size()).x, width);
            }
}

}  // namespace
