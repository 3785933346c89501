// Instance header reading, key-image references and presentation-state graphics, on
// synthetic files, in-memory data sets and the shared corpus of real files.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "catalogue/scan.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using Kind = HeaderOutcome::Kind;

// ---------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------

HeaderOutcome write_and_read(const fixture::DicomBuilder& b, const fs::path& path,
                             std::string_view transfer_syntax = "1.2.840.10008.1.2.1") {
    // Writes the built file under the given transfer syntax and reads its header back from disk,
    // so every case goes through the same path as a real scan. The default syntax is the one the
    // full-field case expects in the record.
    b.write(path, transfer_syntax);
    // The outcome carries a kind (Item, Skip or Problem), the item when there is one, and a
    // problem text otherwise.
    return scan::read_instance_header(path);
}

// The item of a file that must be readable.
ScanItem item_of(const fixture::DicomBuilder& b, const fs::path& path) {
    // Uses EXPECT rather than ASSERT so the caller goes on. On a non-item outcome the returned
    // item holds whatever the outcome has, and the caller's own checks fail as well.
    HeaderOutcome out = write_and_read(b, path);
    EXPECT_EQ(out.kind, Kind::Item) << out.problem;
    return out.item;
}

// In-memory data sets for the readers that take a parsed data set.
dicom::Element text(uint16_t group, uint16_t element, std::string_view value, dicom::Vr vr = dicom::Vr::UI) {
    // Copies the value's bytes as they are, with no padding and no length check. The VR defaults
    // to UI because most elements built here are UIDs.
    dicom::Element e;
    e.tag = {group, element};
    e.vr = vr;
    e.bytes.assign(value.begin(), value.end());
    return e;
}

// Stores the floats in the machine's byte order, four bytes each. For example, {3.5, 4.5} gives an
// 8-byte value.
dicom::Element floats(uint16_t group, uint16_t element, const std::vector<float>& values) {
    dicom::Element e;
    e.tag = {group, element};
    e.vr = dicom::Vr::FL;
    e.bytes.resize(values.size() * sizeof(float));
    std::memcpy(e.bytes.data(), values.data(), e.bytes.size());
    return e;
}

// Sets both the FL/SQ-style VR and the value kind. The readers check the kind, which is how
// elements that are not sequences get told apart.
dicom::Element sequence(uint16_t group, uint16_t element, std::vector<dicom::DataSetPtr> items) {
    dicom::Element e;
    e.tag = {group, element};
    e.vr = dicom::Vr::SQ;
    e.kind = dicom::ValueKind::Sequence;
    e.items = std::move(items);
    return e;
}

// Wraps the elements in an immutable data set behind a shared pointer. Sequence items and the
// readers under test both take that form.
dicom::DataSetPtr data_set(std::vector<dicom::Element> elements) {
    return std::make_shared<const dicom::DataSet>(std::move(elements), nullptr);
}

// One item holding only a referenced UID. Both the key-image and the graphics readers take UIDs
// from items built like this.
dicom::DataSetPtr image_ref(std::string_view uid) { return data_set({text(0x0008, 0x1155, uid)}); }

// ---------------------------------------------------------------------------------------
// Instance header reading
// ---------------------------------------------------------------------------------------

TEST(scan_header, reads_every_field_from_its_attribute) {
    fixture::TempDir dir;
    fixture::DicomBuilder b;
    // 4 × 3 samples of two bytes each, all of value 7. This is enough pixel data for exactly one
    // frame.
    b.grey_image(4, 3).pixels(std::vector<uint8_t>(4 * 3 * 2, 7), true);
    // Many values are off on purpose. Position has four numbers and orientation seven, and only
    // the first three or six are kept. Slice location has two values and the first is taken. Code
    // strings are lower case, and the patient ID has spaces around it.
    b.set(0x0008, 0x0005, "ISO_IR 192")
        .set(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.2")
        .set(0x0008, 0x0018, "1.2.3.4.5")
        .set(0x0020, 0x0013, "7")
        .set(0x0020, 0x0032, "1\\2\\3\\4")
        .set(0x0020, 0x0037, "1\\0\\0\\0\\1\\0\\9")
        .set(0x0020, 0x1041, "-12.5\\3")
        .set(0x0020, 0x0012, "3")
        .set(0x0018, 0x0081, "4.5")
        .set(0x0018, 0x0080, "500")
        .set(0x0018, 0x0082, "150")
        .set_f64(0x0018, 0x9087, {1000})
        .set_f64(0x0018, 0x9089, {0.6, -0.8, 0})
        .set(0x0018, 0x1060, "412.5")
        .set(0x0018, 0x0050, "2.5")
        .set(0x0018, 0x1063, "33.3")
        .set(0x0020, 0x0100, "2")
        .set(0x0008, 0x0008, "derived\\primary\\axial")
        .set(0x0020, 0x0062, "r")
        .set(0x0018, 0x5101, "pa")
        .set(0x0020, 0x0020, "a\\f")
        .set(0x0018, 0x0015, "CHEST")
        .set(0x0018, 0x1030, "Thorax routine")
        .set(0x0018, 0x0024, "*tfl3d1")
        .set(0x0018, 0x0020, "gr\\ir")
        .set(0x0008, 0x0023, "20240102")
        .set(0x0008, 0x0033, "101010.5")
        .set(0x0010, 0x0020, " PID-1 ")
        .set(0x0010, 0x0010, "M\xC3\xBCller^Hans^^Dr")
        .set(0x0010, 0x0030, "19700101")
        .set(0x0010, 0x0040, "M")
        .set(0x0020, 0x000D, "1.2.3")
        .set(0x0008, 0x0020, "20240101")
        .set(0x0008, 0x0030, "120000")
        .set(0x0008, 0x1030, "CT Thorax")
        .set(0x0008, 0x0050, "ACC1")
        .set(0x0020, 0x000E, "1.2.3.1")
        .set(0x0020, 0x0011, "5")
        .set(0x0008, 0x103E, "Axial 1mm")
        .set(0x0008, 0x0060, "CT")
        .set_vr(0x0008, 0x0068, "CS", "for processing");
    const fs::path path = dir / "ct.dcm";
    const ScanItem item = item_of(b, path);
    const InstanceRecord& r = item.instance;

    // The series number is parsed from its text "5" into an integer.
    EXPECT_EQ(item.series_number, 5);
    EXPECT_EQ(r.instance_number, 7);
    EXPECT_EQ(r.position, (std::array<double, 3>{1, 2, 3}));
    EXPECT_EQ(r.orientation, (std::array<double, 6>{1, 0, 0, 0, 1, 0}));
    EXPECT_EQ(r.slice_location, -12.5);
    EXPECT_EQ(r.acquisition_number, 3);
    EXPECT_EQ(r.echo_time, 4.5);
    EXPECT_EQ(r.repetition_time, 500);
    EXPECT_EQ(r.inversion_time, 150);
    EXPECT_EQ(r.b_value, 1000);
    EXPECT_EQ(r.diffusion_direction, (std::array<double, 3>{0.6, -0.8, 0}));
    EXPECT_EQ(r.trigger_time, 412.5);
    EXPECT_EQ(r.slice_thickness, 2.5);
    EXPECT_EQ(r.frame_time_ms, 33.3);
    EXPECT_EQ(r.sop_instance_uid, "1.2.3.4.5");
    EXPECT_EQ(r.sop_class_uid, "1.2.840.10008.5.1.4.1.1.2");
    // This is the default syntax passed by write_and_read, not one set as an attribute.
    EXPECT_EQ(r.transfer_syntax, "1.2.840.10008.1.2.1");
    // Code-string fields come back upper-cased (image type, laterality, view position, intent,
    // orientation, scanning sequence). Free-text fields such as protocol and sequence name keep
    // their case.
    EXPECT_EQ(r.image_type, "DERIVED\\PRIMARY\\AXIAL");
    EXPECT_EQ(r.laterality, "R");
    EXPECT_EQ(r.view_position, "PA");
    EXPECT_EQ(r.presentation_intent, "FOR PROCESSING");
    EXPECT_EQ(r.patient_orientation, "A\\F");
    EXPECT_EQ(r.body_part, "CHEST");
    EXPECT_EQ(r.protocol_name, "Thorax routine");
    EXPECT_EQ(r.sequence_name, "*tfl3d1");
    EXPECT_EQ(r.scanning_sequence, "GR\\IR");
    EXPECT_EQ(r.content_date, "20240102");
    EXPECT_EQ(r.content_time, "101010.5");
    ASSERT_TRUE(r.file);
    EXPECT_EQ(*r.file, path);
    // The description is compared as a whole against what the builder's 4 × 3 grey image implies.
    EXPECT_EQ(item.image, (ImageDescription{4, 3, std::nullopt, 1, 16, 16, 0}));
    EXPECT_EQ(r.temporal_position, 2);
    EXPECT_EQ(r.frames, 1u);
    // The first argument of grey_image ends up in rows and the second in columns.
    EXPECT_EQ(r.rows, 4);
    EXPECT_EQ(r.columns, 3);
    EXPECT_FALSE(r.has_dose_report);
    // The surrounding spaces of " PID-1 " are trimmed.
    EXPECT_EQ(item.patient_id, "PID-1");
    // With the UTF-8 character set the bytes pass unchanged. The name's components are rearranged:
    // "Müller^Hans^^Dr" becomes family, comma, given, then the later non-empty component after a
    // space, and the empty middle component is dropped.
    EXPECT_EQ(item.patient_name, "M\xC3\xBCller, Hans Dr");
    EXPECT_EQ(item.birth_date, "19700101");
    EXPECT_EQ(item.sex, "M");
    EXPECT_EQ(item.study_key, "1.2.3");
    EXPECT_EQ(item.study_date, "20240101");
    EXPECT_EQ(item.study_time, "120000");
    EXPECT_EQ(item.study_description, "CT Thorax");
    EXPECT_EQ(item.accession_number, "ACC1");
    EXPECT_EQ(item.series_key, "1.2.3.1");
    EXPECT_EQ(item.series_description, "Axial 1mm");
    EXPECT_EQ(item.modality, "CT");
    EXPECT_TRUE(item.key_image_refs.empty());
    EXPECT_TRUE(item.gsps_graphics.empty());
}

TEST(scan_header, missing_attributes_give_the_defaults) {
    fixture::TempDir dir;
    fixture::DicomBuilder b;
    // With the data set's own instance UID left out, the record still gets a non-empty UID from
    // the meta information.
    b.omit(0x0008, 0x0018);  // the meta information still names the instance
    const ScanItem item = item_of(b, dir / "bare.dcm");
    const InstanceRecord& r = item.instance;
    EXPECT_FALSE(item.series_number || r.instance_number || r.position || r.orientation || r.slice_location ||
                 r.acquisition_number || r.echo_time || r.repetition_time || r.inversion_time || r.b_value ||
                 r.diffusion_direction || r.trigger_time || r.slice_thickness || r.frame_time_ms);
    EXPECT_FALSE(r.sop_instance_uid.empty());
    for (const std::string* s : {&r.image_type, &r.laterality, &r.view_position, &r.presentation_intent,
                                 &r.patient_orientation,
                                 &r.body_part, &r.protocol_name, &r.sequence_name, &r.scanning_sequence,
                                 &r.content_date, &r.content_time, &item.patient_id, &item.patient_name,
                                 &item.birth_date, &item.sex, &item.study_date, &item.study_time,
                                 &item.study_description, &item.accession_number, &item.series_description,
                                 &item.modality})
        EXPECT_EQ(*s, "");
    // Frames defaults to 1 rather than 0, while rows and columns default to 0.
    EXPECT_EQ(r.frames, 1u);
    EXPECT_EQ(r.rows, 0);
    EXPECT_EQ(r.columns, 0);
}

TEST(scan_header, frames_rows_and_columns_out_of_range_give_the_defaults) {
    // Each case pairs a Number of Frames text with a Rows element given as a VR and a value, plus
    // the values expected in the record.
    struct Case {
        std::optional<std::string> frames;        // Number of Frames as text
        std::pair<const char*, const char*> rows;  // VR and value of Rows ("" VR: left out)
        uint32_t expected_frames;
        uint16_t expected_rows;
    } cases[] = {
        {std::nullopt, {"US", "2"}, 1, 2},
        {"0", {"US", "65535"}, 1, 65535},
        {"-3", {"SL", "70000"}, 1, 0},
        {"4294967296", {"SL", "-1"}, 1, 0},
        {"3", {"IS", "2"}, 3, 2},
        {" 2 ", {"", ""}, 2, 0},
        {"2.9", {"SL", "0"}, 2, 0},
    };
    // Traced: "0", "-3" and the value one past the uint32 range all give 1. "2.9" gives 2 and " 2
    // " gives 2 once trimmed. Rows 65535 fits. 70000 and -1 do not fit 16 bits and give 0. Rows as
    // IS text "2" is parsed.
    fixture::TempDir dir;
    for (const auto& c : cases) {
        fixture::DicomBuilder b;
        // 2 × 2 pixels × 2 bytes × 4 frames = 32 bytes. The file can hold four frames, so the size
        // bound never cuts the counts these cases expect.
        b.grey_image(2, 2).pixels(std::vector<uint8_t>(2 * 2 * 2 * 4), true);  // room for 4 frames
        // A missing optional leaves Number of Frames out entirely, which gives the default of 1.
        if (c.frames) b.set(0x0028, 0x0008, *c.frames);
        // An empty VR string means Rows is omitted, so the expected rows value is 0.
        if (*c.rows.first)
            b.set_vr(0x0028, 0x0010, c.rows.first, c.rows.second);
        else
            b.omit(0x0028, 0x0010);
        const ScanItem item = item_of(b, dir / "f.dcm");
        EXPECT_EQ(item.instance.frames, c.expected_frames) << c.frames.value_or("missing");
        EXPECT_EQ(item.instance.rows, c.expected_rows) << c.rows.second;
        EXPECT_EQ(item.instance.columns, 2);
    }
}

// The declared count is capped by how many frames the file's byte size could hold. Each case gives
// that cap as a function of the file size.
TEST(scan_header, frame_count_is_bounded_by_what_the_file_can_hold) {
    constexpr const char* kNative = "1.2.840.10008.1.2.1";
    constexpr const char* kDeflated = "1.2.840.10008.1.2.1.99";
    constexpr const char* kJpeg = "1.2.840.10008.1.2.4.50";
    // 2 × 2 samples of 16 bits: 64 bits per native frame.
    struct Case {
        const char* name;
        const char* syntax;
        std::string declared;
        size_t pixel_frames;  // frames of native pixel data written
        // The cap as a function of the written file's size. The test then takes the smaller of it
        // and the declared count.
        std::function<uint64_t(uint64_t file_size)> expected;
    } cases[] = {
        {"a native file keeps the frames it holds", kNative, "5", 5, [](uint64_t) { return 5; }},
        {"a native header cannot claim more frames than bits", kNative, "4294967295", 1,
         [](uint64_t size) { return size * 8 / 64; }},
        {"an encapsulated frame takes at least an item header", kJpeg, "4294967295", 0,
         [](uint64_t size) { return size / 8; }},
        {"deflated data may shrink a thousandfold", kDeflated, "4294967295", 1,
         [](uint64_t size) { return size * 8 / 64 * 1032; }},
        {"a file without room for one frame still has one", kNative, "1000", 0, [](uint64_t) { return 1; }},
    };
    fixture::TempDir dir;
    for (const auto& c : cases) {
        fixture::DicomBuilder b;
        // Only the last case uses a 512 × 512 image with no pixel data. Its cap works out below
        // one frame, yet one frame must remain.
        if (std::string_view(c.name).starts_with("a file without")) {
            b.grey_image(512, 512);
        } else {
            b.grey_image(2, 2);
            // 8 bytes is one native frame: 2 × 2 samples of 2 bytes.
            if (c.pixel_frames) b.pixels(std::vector<uint8_t>(8 * c.pixel_frames, 1), true);
        }
        b.set(0x0028, 0x0008, c.declared);
        const fs::path path = dir / "multi.dcm";
        const HeaderOutcome out = write_and_read(b, path, c.syntax);
        ASSERT_EQ(out.kind, Kind::Item) << c.name << ": " << out.problem;
        // Worked through for the second case: a file of 600 bytes allows 600 × 8 / 64 = 75 frames.
        // The declared 4294967295 is larger, so 75 is expected. The JPEG case divides the size by
        // 8 instead. The deflated case multiplies the native cap by 1032.
        const uint64_t expected = std::min<uint64_t>(c.expected(fs::file_size(path)), std::stoull(c.declared));
        EXPECT_EQ(out.item.instance.frames, expected) << c.name;
        EXPECT_EQ(out.item.instance.transfer_syntax, c.syntax);
    }
}

TEST(scan_header, files_without_uids_share_one_study_and_series_per_folder) {
    fixture::TempDir dir;
    const auto bare = [] {
        fixture::DicomBuilder b;
        b.grey_image(2, 2);
        return b;
    };
    // Files with no study or series UID get keys built from a fixed text and their parent folder.
    // Two files in the same folder therefore land in one series.
    const ScanItem a = item_of(bare(), dir / "a" / "b" / "one.dcm");
    const ScanItem b = item_of(bare(), dir / "a" / "b" / "two.dcm");
    const ScanItem c = item_of(bare(), dir / "a" / "other.dcm");
    const std::string folder = (dir / "a" / "b").string();
    EXPECT_EQ(a.study_key, "(no study uid) " + folder);
    EXPECT_EQ(a.series_key, "(no series uid) " + folder);
    EXPECT_EQ(b.study_key, a.study_key);
    EXPECT_EQ(b.series_key, a.series_key);
    // The study key is derived from the file's own folder, so a file one level up gets a different
    // study key.
    EXPECT_EQ(c.study_key, "(no study uid) " + (dir / "a").string());
    // Different folders also give different series keys.
    EXPECT_NE(c.series_key, a.series_key);

    // A path without a folder part leaves the placeholder empty.
    const fs::path cwd = fs::current_path();
    // Moves into the temporary folder so the file can be written and read by a bare name with no
    // folder part.
    fs::current_path(dir.path());
    bare().write("here.dcm");
    const HeaderOutcome here = scan::read_instance_header("here.dcm");
    // Restores the working directory before any ASSERT below. A failed assertion returns early and
    // would otherwise leave later tests in the wrong directory.
    fs::current_path(cwd);
    ASSERT_EQ(here.kind, Kind::Item);
    // With an empty parent path the key is the prefix text alone, trailing space included.
    EXPECT_EQ(here.item.study_key, "(no study uid) ");
    EXPECT_EQ(here.item.series_key, "(no series uid) ");
}

TEST(scan_header, laterality_and_frame_time_fall_back_in_order) {
    struct Case {
        // Each pair is a tag in group 0x0018 or 0x0020, chosen by which constant it is, with its
        // text value.
        std::vector<std::pair<uint16_t, std::string>> elements;  // group 0x0018 or 0x0020 by tag below
        std::string laterality;
        std::optional<double> frame_time;
    };
    constexpr uint16_t kImageLaterality = 0x0062, kLaterality = 0x0060;
    constexpr uint16_t kFrameTime = 0x1063, kFrameTimeVector = 0x1065, kCineRate = 0x0040;
    // Laterality prefers image laterality, and a blank one falls back. Frame time prefers frame
    // time, then the first entry of the frame time vector, then 1000 / cine rate: cine rate 25
    // gives 40 ms. A cine rate of 0 gives none. A negative frame time is kept as it is.
    // Unparseable text falls through to the next source.
    const Case cases[] = {
        {{{kImageLaterality, "l"}, {kLaterality, "R"}, {kFrameTime, "50"}, {kCineRate, "25"}}, "L", 50},
        {{{kLaterality, "l"}, {kFrameTimeVector, "0\\40\\40"}, {kCineRate, "25"}}, "L", 0},
        {{{kImageLaterality, " "}, {kLaterality, "r"}, {kCineRate, "25"}}, "R", 40},
        {{{kCineRate, "0"}}, "", std::nullopt},
        {{{kFrameTime, "-5"}}, "", -5},
        {{{kFrameTime, "abc"}, {kFrameTimeVector, "12"}}, "", 12},
    };
    fixture::TempDir dir;
    for (size_t i = 0; i < std::size(cases); ++i) {
        fixture::DicomBuilder b;
        for (const auto& [element, value] : cases[i].elements) {
            // The two laterality tags live in group 0x0020. The others go into group 0x0018, as IS
            // for the cine rate and DS for the frame times.
            const bool image_attribute = element == kImageLaterality || element == kLaterality;
            if (image_attribute)
                b.set(0x0020, element, value);
            else
                b.set_vr(0x0018, element, element == kCineRate ? "IS" : "DS", value);
        }
        const ScanItem item = item_of(b, dir / "t.dcm");
        EXPECT_EQ(item.instance.laterality, cases[i].laterality) << i;
        // Compared as optionals, so a case expecting std::nullopt also checks that no value at all
        // was produced.
        EXPECT_EQ(item.instance.frame_time_ms, cases[i].frame_time) << i;
    }
}

TEST(scan_header, geometry_comes_from_the_functional_groups_when_not_at_top_level) {
    fixture::TempDir dir;
    fixture::DicomBuilder b;
    b.grey_image(2, 2).set(0x0028, 0x0008, "2").set(0x0020, 0x0032, "1\\2");  // too few: ignored
    // Only the first item of this sequence counts. The second item's z of 31 must not replace the
    // first item's 30.
    auto first = b.item(0x5200, 0x9230);
    first.item(0x0020, 0x9113).set(0x0020, 0x0032, "10\\20\\30");
    b.item(0x5200, 0x9230).item(0x0020, 0x9113).set(0x0020, 0x0032, "10\\20\\31");
    // Orientation is found only in the other functional-group sequence, so position and
    // orientation come from different sequences.
    b.item(0x5200, 0x9229).item(0x0020, 0x9116).set(0x0020, 0x0037, "0\\1\\0\\0\\0\\-1");
    const ScanItem item = item_of(b, dir / "enhanced.dcm");
    EXPECT_EQ(item.instance.position, (std::array<double, 3>{10, 20, 30}));
    EXPECT_EQ(item.instance.orientation, (std::array<double, 6>{0, 1, 0, 0, 0, -1}));
}

TEST(scan_header, undecodable_bytes_never_cut_a_value) {
    // Latin-1 bytes without a Specific Character Set are read as ISO 8859-1 after the value
    // is split at its raw delimiter: the value stays whole, so two patients differing in
    // one such letter stay two patients.
    fixture::TempDir dir;
    // set_raw writes the bytes as given, with no character-set handling. Each patient therefore
    // carries an undecoded Latin-1 byte in its ID and name.
    const auto patient = [&](std::string_view id, std::string_view name) {
        fixture::DicomBuilder b;
        b.grey_image(2, 2).set_raw(0x0010, 0x0020, "LO", id).set_raw(0x0010, 0x0010, "PN", name);
        // The raw backslash separates two values, and only the first is kept as the study
        // description.
        b.set_raw(0x0008, 0x1030, "LO", "SCH\xC4" "DEL\\NACKEN");
        return item_of(b, dir / "p.dcm");
    };
    const ScanItem a = patient("SCH\xC4" "DEL", "SCH\xC4" "DEL^HANS");
    // Same as the first patient except for one byte in the ID and in the name.
    const ScanItem b = patient("SCH\xD6" "DEL", "SCH\xD6" "DEL^HANS");
    // Each Latin-1 byte becomes its two-byte UTF-8 form. The ID stays whole, and the two patients
    // keep distinct IDs.
    EXPECT_EQ(a.patient_id, "SCH\xC3\x84" "DEL");
    EXPECT_EQ(b.patient_id, "SCH\xC3\x96" "DEL");
    EXPECT_EQ(a.patient_name, "SCH\xC3\x84" "DEL, HANS");
    EXPECT_EQ(a.study_description, "SCH\xC3\x84" "DEL");  // the real delimiter still splits
}

// The object's SOP class decides what is looked at. Only the two dose classes can set the dose
// flag, and only the key-object class yields key-image references.
TEST(scan_header, object_type_decides_the_dose_flag_and_the_lists) {
    constexpr const char* kXRayDose = "1.2.840.10008.5.1.4.1.1.88.67";
    constexpr const char* kRadioDose = "1.2.840.10008.5.1.4.1.1.88.68";
    constexpr const char* kEnhancedSr = "1.2.840.10008.5.1.4.1.1.88.22";
    constexpr const char* kKeyObject = "1.2.840.10008.5.1.4.1.1.88.59";
    // How the content sequence is written: left out, an empty sequence, a sequence with one image
    // reference, or an LO text in its place.
    enum Content { None, Empty, WithReference, NotASequence };
    struct Case {
        const char* sop_class;
        Content content;
        bool dose;
        size_t key_images;
    } cases[] = {
        {kXRayDose, WithReference, true, 0}, {kRadioDose, WithReference, true, 0}, {kXRayDose, Empty, false, 0},
        {kXRayDose, None, false, 0},         {kXRayDose, NotASequence, false, 0},   {kEnhancedSr, WithReference, false, 0},
        {kKeyObject, WithReference, false, 1}, {kKeyObject, NotASequence, false, 0},
    };
    fixture::TempDir dir;
    for (const auto& c : cases) {
        fixture::DicomBuilder b;
        b.set(0x0008, 0x0016, c.sop_class);
        if (c.content == Empty) b.empty_sequence(0x0040, 0xA730);
        if (c.content == NotASequence) b.set_vr(0x0040, 0xA730, "LO", "x");
        // A content item whose reference sequence holds one item with the UID "1.2.9".
        if (c.content == WithReference) b.item(0x0040, 0xA730).item(0x0008, 0x1199).set(0x0008, 0x1155, "1.2.9");
        const ScanItem item = item_of(b, dir / "sr.dcm");
        EXPECT_EQ(item.instance.has_dose_report, c.dose) << c.sop_class << " " << c.content;
        EXPECT_EQ(item.key_image_refs.size(), c.key_images) << c.sop_class << " " << c.content;
        EXPECT_TRUE(item.gsps_graphics.empty());
    }
}

// The file is named index.dcm, so the meta information's class decides, not the name. A class in
// the data set alone is not enough.
TEST(scan_header, dicomdir_is_recognised_by_its_meta_information_only) {
    constexpr std::string_view kDir = "1.2.840.10008.1.3.10";
    struct Case {
        std::optional<std::string> meta_class;
        std::optional<std::string> data_class;
        Kind expected;
    } cases[] = {
        {std::string(kDir), std::nullopt, Kind::Skip},
        {std::string(kDir).append(1, '\0'), std::nullopt, Kind::Skip},  // with its NUL pad
        {"1.2.840.10008.5.1.4.1.1.7", std::string(kDir), Kind::Item},
    };
    fixture::TempDir dir;
    for (const auto& c : cases) {
        fixture::DicomBuilder b;
        // Writes the meta information's class element only when the case sets one.
        if (c.meta_class) b.meta(0x0002, 0x0002, *c.meta_class);
        if (c.data_class)
            b.set(0x0008, 0x0016, *c.data_class);
        else
            b.omit(0x0008, 0x0016);
        const HeaderOutcome out = write_and_read(b, dir / "index.dcm");  // not named DICOMDIR
        EXPECT_EQ(out.kind, c.expected) << c.data_class.value_or("-");
    }
}

TEST(scan_header, meta_information_stands_in_for_missing_uids) {
    fixture::TempDir dir;
    fixture::DicomBuilder b;
    using namespace std::string_view_literals;
    b.omit(0x0008, 0x0016).omit(0x0008, 0x0018);
    // The trailing NUL pads are written on purpose. The record must hold the UIDs without them.
    b.meta(0x0002, 0x0002, "1.2.840.10008.5.1.4.1.1.11.1\0"sv).meta(0x0002, 0x0003, "9.8.7\0"sv);
    // A presentation-state annotation with one referenced image and one POINT graphic. This checks
    // that graphics are also read during header reading.
    auto annotation = b.item(0x0070, 0x0001);
    annotation.item(0x0008, 0x1140).set(0x0008, 0x1155, "1.2.3.4");
    auto graphic = annotation.item(0x0070, 0x0009);
    graphic.set(0x0070, 0x0023, "POINT").set_f32(0x0070, 0x0022, {3.5f, 4.5f});
    const ScanItem item = item_of(b, dir / "pr.dcm");
    EXPECT_EQ(item.instance.sop_class_uid, "1.2.840.10008.5.1.4.1.1.11.1");
    EXPECT_EQ(item.instance.sop_instance_uid, "9.8.7");
    ASSERT_EQ(item.gsps_graphics.size(), 1u);
    EXPECT_EQ(item.gsps_graphics[0].first, "1.2.3.4");
    ASSERT_EQ(item.gsps_graphics[0].second->size(), 1u);
    // The float pair written with set_f32 comes back as one point.
    EXPECT_EQ(item.gsps_graphics[0].second->front().points, (std::vector<GspsPoint>{{3.5f, 4.5f}}));
}

TEST(scan_header, pixel_data_is_never_read) {
    fixture::TempDir dir;
    fixture::DicomBuilder b;
    // 64 × 64 × 2 = 8192 bytes of pixel data.
    b.grey_image(64, 64).pixels(std::vector<uint8_t>(64 * 64 * 2, 9), true);
    const fs::path path = dir / "cut.dcm";
    b.write(path);
    // Cutting 5000 bytes leaves the pixel data short, yet the header reads fine and reports the
    // full size. The reader never needs the pixel bytes.
    fs::resize_file(path, fs::file_size(path) - 5000);  // pixel data cut short
    const HeaderOutcome out = scan::read_instance_header(path);
    ASSERT_EQ(out.kind, Kind::Item) << out.problem;
    EXPECT_EQ(out.item.instance.rows, 64);
    EXPECT_EQ(out.item.instance.frames, 1u);
}

TEST(scan_header, unreadable_files_are_problems_with_the_reason) {
    fixture::TempDir dir;
    std::vector<uint8_t> preamble(128, 0);
    // 128 zero bytes plus "DICM" make the 132-byte prefix of a Part 10 file.
    preamble.insert(preamble.end(), {'D', 'I', 'C', 'M'});
    // An element right after "DICM" where the meta group should be.
    std::vector<uint8_t> no_meta_group = preamble;
    // An explicit-VR little-endian element written straight after the prefix, where the meta group
    // should begin.
    no_meta_group.insert(no_meta_group.end(), {0x08, 0x00, 0x60, 0x00, 'C', 'S', 0x02, 0x00, 'C', 'T'});
    fixture::write_bytes(dir / "no_meta_group", no_meta_group);
    // A bare data set without preamble and meta group, which the reader guesses its way
    // through: a Part 10 file with its first 132 bytes and its meta group cut off.
    fixture::DicomBuilder image;
    image.grey_image(2, 2).set(0x0008, 0x0060, "CT");
    image.write(dir / "part10");
    std::ifstream in(dir / "part10", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint32_t meta_length = 0;
    // The first meta element starts at 132. Its value begins after 4 bytes of tag, 2 of VR and 2
    // of length, which is offset 140.
    std::memcpy(&meta_length, bytes.data() + 140, 4);  // (0002,0000) UL: the meta group's length
    // The meta group starts after that 4-byte value at 144, and the data set begins meta_length
    // bytes later. Copying from there gives the bare data set.
    fixture::write_bytes(dir / "bare_data_set", {bytes.begin() + 144 + meta_length, bytes.end()});
    std::vector<uint8_t> garbage = preamble;
    // Bytes after the prefix that cannot be read as a meta group.
    garbage.insert(garbage.end(), {0x02, 0x00, 0x00, 0x00, 'U', 'L', 0x04, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x02});
    fixture::write_bytes(dir / "garbage", garbage);

    // "missing" names a file that was never written. The expected texts are prefixes, except for
    // the bare data set, which must give the exact reason.
    const std::pair<const char*, const char*> cases[] = {
        {"missing", "not readable as DICOM: "},
        {"garbage", "not readable as DICOM: "},
        {"no_meta_group", "not readable as DICOM: "},
        {"bare_data_set", "not readable as DICOM: no file meta information"},
    };
    for (const auto& [name, expected] : cases) {
        const HeaderOutcome out = scan::read_instance_header(dir / name);
        EXPECT_EQ(out.kind, Kind::Problem) << name;
        EXPECT_TRUE(out.problem.starts_with(expected)) << name << ": " << out.problem;
        // Each problem text must be longer than the bare prefix, so some reason always follows it.
        EXPECT_GT(out.problem.size(), std::string_view("not readable as DICOM: ").size()) << name;
    }
}

// ---------------------------------------------------------------------------------------
// Key-image references
// ---------------------------------------------------------------------------------------

// A content item with the given references and, below it, the given content items.
dicom::DataSetPtr content_item(std::vector<std::string> refs, std::vector<dicom::DataSetPtr> children = {}) {
    std::vector<dicom::DataSetPtr> ref_items;
    for (const auto& r : refs) ref_items.push_back(image_ref(r));
    std::vector<dicom::Element> elements{sequence(0x0008, 0x1199, std::move(ref_items))};
    if (!children.empty()) elements.push_back(sequence(0x0040, 0xA730, std::move(children)));
    return data_set(std::move(elements));
}

TEST(key_image_refs, are_read_down_to_depth_eight) {
    // Ten levels, one reference each, named after their depth.
    dicom::DataSetPtr chain;
    // Built from the deepest level upward. Each new level holds the previous chain as its only
    // child, and level 0 ends up outermost.
    for (int depth = 9; depth >= 0; --depth)
        chain = content_item({std::to_string(depth)}, chain ? std::vector{chain} : std::vector<dicom::DataSetPtr>{});
    std::vector<std::string> refs;
    // The third argument is the starting depth. From 0, levels 0 to 8 are read (nine references)
    // and level 9 is not.
    scan::collect_key_image_refs({chain}, refs, 0);
    EXPECT_EQ(refs, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8"}));
    refs.clear();
    // Starting at depth 9 already exceeds the limit, so nothing at all is read.
    scan::collect_key_image_refs({chain}, refs, 9);
    EXPECT_TRUE(refs.empty());
}

TEST(key_image_refs, walk_depth_first_and_stop_at_twenty_thousand) {
    std::vector<std::string> many;
    for (int i = 0; i < 25'000; ++i) many.push_back(std::to_string(i));
    std::vector<std::string> refs;
    // One item with 25,000 references is cut at 20,000, keeping the first ones in order.
    scan::collect_key_image_refs({content_item(many)}, refs, 0);
    ASSERT_EQ(refs.size(), 20'000u);
    EXPECT_EQ(refs.front(), "0");
    EXPECT_EQ(refs.back(), "19999");

    // Children come before the next sibling; duplicates stay; references without a UID
    // and reference lists that are no sequence are left out.
    dicom::DataSetPtr no_uid = data_set({sequence(0x0008, 0x1199, {data_set({})})});
    dicom::DataSetPtr not_a_sequence =
        data_set({text(0x0008, 0x1199, "1.2"), sequence(0x0040, 0xA730, {content_item({"deep"})})});
    refs.clear();
    scan::collect_key_image_refs({content_item({"a"}, {content_item({"b"})}), no_uid, not_a_sequence,
                                  content_item({"a", " c "})},
                                 refs, 0);
    // Traced: "a", then its child "b", then "deep" from inside not_a_sequence, then "a" again as a
    // duplicate, then " c " trimmed to "c".
    EXPECT_EQ(refs, (std::vector<std::string>{"a", "b", "deep", "a", "c"}));

    // The limit counts the whole output, over all levels.
    refs.assign(19'999, "x");
    scan::collect_key_image_refs({content_item({"y"}, {content_item({"z"})})}, refs, 0);
    EXPECT_EQ(refs.size(), 20'000u);
    EXPECT_EQ(refs.back(), "y");
}

// ---------------------------------------------------------------------------------------
// Presentation-state graphics
// ---------------------------------------------------------------------------------------

dicom::DataSetPtr graphic_object(std::optional<std::string> type, std::vector<float> data,
                                 std::optional<std::string> units = std::nullopt) {
    // Each part is added only when given, so cases can leave out the type, the data or the units.
    std::vector<dicom::Element> e;
    if (units) e.push_back(text(0x0070, 0x0005, *units, dicom::Vr::CS));
    if (!data.empty()) e.push_back(floats(0x0070, 0x0022, data));
    if (type) e.push_back(text(0x0070, 0x0023, *type, dicom::Vr::CS));
    return data_set(std::move(e));
}

// A presentation state with one annotation item per entry, each referencing the images.
dicom::DataSetPtr presentation_state(std::vector<std::vector<dicom::Element>> annotations) {
    // Every annotation becomes one item of the annotation sequence in the presentation state.
    std::vector<dicom::DataSetPtr> items;
    for (auto& a : annotations) items.push_back(data_set(std::move(a)));
    return data_set({sequence(0x0070, 0x0001, std::move(items))});
}

std::vector<dicom::Element> annotation(std::vector<dicom::DataSetPtr> graphics,
                                       std::vector<dicom::DataSetPtr> texts = {},
                                       std::optional<std::vector<std::string>> images = std::vector<std::string>{"img"}) {
    std::vector<dicom::Element> e;
    if (images) {
        std::vector<dicom::DataSetPtr> refs;
        for (const auto& uid : *images) refs.push_back(image_ref(uid));
        e.push_back(sequence(0x0008, 0x1140, std::move(refs)));
    }
    // Empty text or graphic lists are left out rather than written as empty sequences.
    if (!texts.empty()) e.push_back(sequence(0x0070, 0x0008, std::move(texts)));
    if (!graphics.empty()) e.push_back(sequence(0x0070, 0x0009, std::move(graphics)));
    return e;
}

TEST(gsps_graphics, graphic_objects_by_type_and_point_count) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    using P = std::vector<GspsPoint>;
    struct Case {
        std::optional<std::string> type;
        std::vector<float> data;
        std::optional<std::string> units;
        std::optional<GspsShapeKind> shape;  // none: dropped
        P points;
        bool display = false;
    } cases[] = {
        {"POINT", {1, 2}, "PIXEL", GspsShapeKind::Point, P{{1, 2}}},
        {"POLYLINE", {0, 0, 1, 1, 9}, std::nullopt, GspsShapeKind::Polyline, P{{0, 0}, {1, 1}}},
        {"INTERPOLATED", {0, 0, 1, 1, 2, 0}, std::nullopt, GspsShapeKind::Polyline, P{{0, 0}, {1, 1}, {2, 0}}},
        {"CIRCLE", {5, 5, 5, 9}, "display", GspsShapeKind::Circle, P{{5, 5}, {5, 9}}, true},
        {"ELLIPSE", {0, 5, 10, 5, 5, 2, 5, 8}, "DISPLAY", GspsShapeKind::Ellipse,
         P{{0, 5}, {10, 5}, {5, 2}, {5, 8}}, true},
        {"ELLIPSE", {0, 5, 10, 5, 5, 2}, std::nullopt, std::nullopt, {}},
        {"POLYLINE", {0, 0, 1}, std::nullopt, std::nullopt, {}},
        {"polyline", {0, 0, 1, 1}, std::nullopt, std::nullopt, {}},
        {"POINT", {1, kNaN}, std::nullopt, std::nullopt, {}},
        {"POINT", {}, std::nullopt, std::nullopt, {}},
        {std::nullopt, {1, 2}, std::nullopt, std::nullopt, {}},
        {"POINT", {1, 2}, "DISPLAYS", GspsShapeKind::Point, P{{1, 2}}, false},
    };
    for (const auto& c : cases) {
        const auto ps = presentation_state({annotation({graphic_object(c.type, c.data, c.units)})});
        const auto result = scan::read_gsps_graphics(*ps);
        // Names each case by its type and value count for the failure messages.
        const std::string name = c.type.value_or("(no type)") + fmt::format(" with {} values", c.data.size());
        // A case without an expected shape must produce no entry at all, not even an empty list
        // for the image.
        if (!c.shape) {
            EXPECT_TRUE(result.empty()) << name;
            continue;
        }
        ASSERT_EQ(result.size(), 1u) << name;
        ASSERT_EQ(result[0].second->size(), 1u) << name;
        const GspsGraphic& g = result[0].second->front();
        EXPECT_EQ(g.shape.kind, *c.shape) << name;
        EXPECT_EQ(g.points, c.points) << name;
        EXPECT_EQ(g.display_units, c.display) << name;
    }
}

// A text's point is its anchor if that has two values, otherwise the top-left corner, otherwise
// the bottom-right. Only the first two values of a longer list are taken.
TEST(gsps_graphics, text_objects_take_the_first_usable_anchor) {
    struct Case {
        std::string value;
        std::vector<float> anchor, top_left, bottom_right;
        std::optional<GspsPoint> expected;  // none: skipped
        std::string expected_text = "a";
    } cases[] = {
        {"  Mean: 12\r\n ", {1, 2}, {3, 4}, {5, 6}, GspsPoint{1, 2}, "Mean: 12"},
        {"a", {1}, {3, 4}, {5, 6}, GspsPoint{3, 4}},
        {"a", {}, {}, {5, 6, 7}, GspsPoint{5, 6}},
        {"a", {1}, {}, {}, std::nullopt},
        {"", {1, 2}, {}, {}, std::nullopt},
        {"   ", {1, 2}, {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Every case sets the units element to "Display", so each resulting text must report
        // display units.
        std::vector<dicom::Element> e{text(0x0070, 0x0004, "Display", dicom::Vr::CS),
                                      text(0x0070, 0x0006, c.value, dicom::Vr::ST)};
        // Box corners and anchor are each written only when non-empty, which lets the fallback
        // order be tested.
        if (!c.top_left.empty()) e.push_back(floats(0x0070, 0x0010, c.top_left));
        if (!c.bottom_right.empty()) e.push_back(floats(0x0070, 0x0011, c.bottom_right));
        if (!c.anchor.empty()) e.push_back(floats(0x0070, 0x0014, c.anchor));
        const auto ps = presentation_state({annotation({}, {data_set(std::move(e))})});
        const auto result = scan::read_gsps_graphics(*ps);
        if (!c.expected) {
            EXPECT_TRUE(result.empty()) << "[" << c.value << "]";
            continue;
        }
        ASSERT_EQ(result.size(), 1u);
        const GspsGraphic& g = result[0].second->front();
        EXPECT_EQ(g.shape.kind, GspsShapeKind::Text);
        EXPECT_EQ(g.shape.text, c.expected_text);
        EXPECT_EQ(g.points, std::vector<GspsPoint>{*c.expected});
        EXPECT_TRUE(g.display_units);
    }
}

TEST(gsps_graphics, each_annotation_item_shares_one_list_among_its_images) {
    const auto point = [](float x) { return graphic_object("POINT", {x, x}); };
    const dicom::DataSetPtr label =
        data_set({text(0x0070, 0x0006, "L", dicom::Vr::ST), floats(0x0070, 0x0014, {0, 0})});
    // The first item references three images, and its list holds its two points followed by the
    // label. The second has no references and no series, and the third only an unknown shape, so
    // both yield nothing. The fourth's empty UID is skipped.
    const auto ps = presentation_state({
        annotation({point(1), point(2)}, {label}, std::vector<std::string>{"a", "b", "c"}),
        annotation({point(3)}, {}, std::nullopt),          // no references, no series: nothing
        annotation({graphic_object("BOX", {1, 1})}, {}),   // no usable graphic: nothing
        annotation({point(4)}, {}, std::vector<std::string>{"b", ""}),
    });
    const auto result = scan::read_gsps_graphics(*ps);
    ASSERT_EQ(result.size(), 4u);
    const std::vector<std::string> uids = {result[0].first, result[1].first, result[2].first, result[3].first};
    // Items are kept apart: image "b" appears twice, once for each item that references it.
    EXPECT_EQ(uids, (std::vector<std::string>{"a", "b", "c", "b"}));
    // The same immutable list for the three images of the first item, graphics first.
    EXPECT_EQ(result[0].second.get(), result[1].second.get());
    EXPECT_EQ(result[0].second.get(), result[2].second.get());
    ASSERT_EQ(result[0].second->size(), 3u);
    EXPECT_EQ((*result[0].second)[2].shape, (GspsShape{GspsShapeKind::Text, "L"}));
    EXPECT_EQ(result[3].second->front().points, (std::vector<GspsPoint>{{4, 4}}));
}

TEST(gsps_graphics, an_item_without_image_references_annotates_every_referenced_image) {
    // The top-level series sequence lists s1 and s2 in one item and s3 in another. An annotation
    // item without its own references applies to all three.
    std::vector<dicom::Element> top = {
        sequence(0x0008, 0x1115,
                 {data_set({sequence(0x0008, 0x1140, {image_ref("s1"), image_ref("s2")})}),
                  data_set({sequence(0x0008, 0x1140, {image_ref("s3")})})}),
        sequence(0x0070, 0x0001,
                 {data_set(annotation({graphic_object("POINT", {1, 1})}, {}, std::nullopt)),
                  data_set(annotation({graphic_object("POINT", {2, 2})}, {}, std::vector<std::string>{"own"}))}),
    };
    const auto result = scan::read_gsps_graphics(*data_set(std::move(top)));
    ASSERT_EQ(result.size(), 4u);
    EXPECT_EQ(result[0].first, "s1");
    // The shared list reaches every image of every series item, in order s1, s2, s3. The item with
    // its own reference comes after them.
    EXPECT_EQ(result[2].first, "s3");
    EXPECT_EQ(result[3].first, "own");
    EXPECT_EQ(result[0].second.get(), result[2].second.get());
}

TEST(gsps_graphics, reads_at_most_five_thousand_annotation_items) {
    std::vector<std::vector<dicom::Element>> items;
    const auto point = [](float x) { return graphic_object("POINT", {x, 0}); };
    // 5,001 annotation items, each with one point whose x is its index and one reference to "x".
    for (int i = 0; i < 5'001; ++i) items.push_back(annotation({point(float(i))}, {}, std::vector<std::string>{"x"}));
    const auto result = scan::read_gsps_graphics(*presentation_state(std::move(items)));
    ASSERT_EQ(result.size(), 5'000u);
    // The first 5,000 items are kept, so the last kept point has x = 4999.
    EXPECT_EQ(result.back().second->front().points.front().x, 4999.0f);

    const auto not_a_sequence = data_set({text(0x0070, 0x0001, "x", dicom::Vr::LO)});
    // An annotation element that is not a sequence gives an empty result rather than a problem.
    EXPECT_TRUE(scan::read_gsps_graphics(*not_a_sequence).empty());
}

// ---------------------------------------------------------------------------------------
// The shared corpus of real files
// ---------------------------------------------------------------------------------------

bool has_dicm_prefix(const fs::path& path) {
    // Returns false when the file is shorter than 132 bytes, because the read then fails.
    std::ifstream in(path, std::ios::binary);
    char buffer[132] = {};
    return in.read(buffer, sizeof buffer) && std::string_view(buffer + 128, 4) == "DICM";
}

// Files of the corpus that are not items: the DICOM index files, and the malformed files
// whose header cannot be parsed. Every other file that the scan would read is an item.
const std::map<std::string, Kind>& corpus_exceptions() {
    // Keys are relative paths with forward slashes, matching how the corpus walk names each file.
    static const std::map<std::string, Kind> exceptions = {
        {"series/ct_philips_s2010/DIRFILE", Kind::Skip},
        {"series/dicomdir_pcir/DICOMDIR", Kind::Skip},
        {"series/dicomdir_pcir/DICOMDIR-bigEnd", Kind::Skip},
        {"series/dicomdir_pcir/DICOMDIR-empty.dcm", Kind::Skip},
        {"series/dicomdir_pcir/DICOMDIR-implicit", Kind::Skip},
        {"series/dicomdir_pcir/DICOMDIR-nooffset", Kind::Skip},
        {"series/dicomdir_pcir/DICOMDIR-nopatient", Kind::Skip},
        {"series/dicomdir_pcir/DICOMDIR-reordered", Kind::Skip},
        {"series/dicomdir_tiny_alpha/DICOMDIR", Kind::Skip},
        {"malformed/MG-Im-Hologic-PropProj.dcm", Kind::Problem},
        {"malformed/Tag-0040-A170-VR-CS.dcm", Kind::Problem},
        {"malformed/no_preamble_dicm_in_data", Kind::Problem},
        {"malformed/rtplan_truncated.dcm", Kind::Problem},
    };
    return exceptions;
}

TEST(scan_header_corpus, every_file_the_scan_would_read_has_its_expected_outcome) {
    // Skips the test when the corpus is not present.
    REQUIRE_TESTDATA(data);
    std::set<std::string> seen;
    size_t items = 0;
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
        // Only regular files with the 132-byte prefix are checked, since those are the files a
        // scan would read.
        if (!entry.is_regular_file() || !has_dicm_prefix(entry.path())) continue;
        // generic_string gives forward slashes on every platform, so the names match the exception
        // table.
        const std::string name = fs::relative(entry.path(), data).generic_string();
        const auto exception = corpus_exceptions().find(name);
        const Kind expected = exception == corpus_exceptions().end() ? Kind::Item : exception->second;
        const HeaderOutcome out = scan::read_instance_header(entry.path());
        EXPECT_EQ(out.kind, expected) << name << ": " << out.problem;
        seen.insert(name);
        if (out.kind == Kind::Problem) {
            // A problem must have either the reader's prefix or the parser's fixed text.
            EXPECT_TRUE(out.problem.starts_with("not readable as DICOM: ") ||
                        out.problem == "parser failure (malformed file)")
                << name << ": " << out.problem;
        }
        if (out.kind != Kind::Item) continue;
        ++items;
        const InstanceRecord& r = out.item.instance;
        EXPECT_GE(r.frames, 1u) << name;
        EXPECT_FALSE(r.transfer_syntax.empty()) << name;
        EXPECT_FALSE(out.item.study_key.empty()) << name;
        // Every item must carry at least one frame, a transfer syntax, a study key and its own
        // path.
        EXPECT_TRUE(r.file && *r.file == entry.path()) << name;
    }
    // Every listed exception must still be found, so a renamed or removed corpus file cannot
    // silently drop its case.
    for (const auto& [name, kind] : corpus_exceptions()) EXPECT_TRUE(seen.count(name)) << "not in the corpus: " << name;
    // More than 250 corpus files must come out as items.
    EXPECT_GT(items, 250u);
}

// Runs the probe on one file and returns its lines as key → value ("outcome" → first line).
std::map<std::string, std::string> probe_header(const fs::path& file) {
    // The path is wrapped in single quotes for the shell. Each quote inside it becomes '\'', which
    // closes the quoting, adds an escaped quote and reopens it.
    std::string command = std::string(BREVALT_PROBE) + " header '";
    for (char c : file.string()) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "'";
    std::map<std::string, std::string> fields;
    FILE* pipe = ::popen(command.c_str(), "r");
    // If the process cannot be started, the map comes back without even an "exit" entry.
    if (!pipe) return fields;
    char line[4096];
    bool first = true;
    // Reads line by line, dropping the newline. Lines after the first are split at their first
    // '='; lines without one are ignored.
    while (std::fgets(line, sizeof line, pipe)) {
        std::string_view l(line);
        if (l.ends_with('\n')) l.remove_suffix(1);
        const size_t eq = l.find('=');
        // The first line is always stored as the outcome, even when it contains '='.
        if (first)
            fields["outcome"] = std::string(l);
        else if (eq != std::string_view::npos)
            fields[std::string(l.substr(0, eq))] = std::string(l.substr(eq + 1));
        first = false;
    }
    // The raw status from pclose. A clean exit gives "0".
    fields["exit"] = std::to_string(::pclose(pipe));
    return fields;
}

TEST(scan_header_corpus, probe_shows_known_fields_of_real_files) {
    REQUIRE_TESTDATA(data);
    using Fields = std::vector<std::pair<std::string, std::string>>;
    const std::pair<const char*, Fields> cases[] = {
        {"charset/chrH31.dcm", {{"patient_name", "Yamada, Tarou"}}},
        {"charset/chrH32.dcm", {{"patient_name", "ﾔﾏﾀﾞ, ﾀﾛｳ"}}},
        {"charset/chrX2.dcm", {{"patient_name", "Wang, XiaoDong"}}},
        {"charset/chrRuss.dcm", {{"patient_name", "Люкceмбypг"}}},
        {"charset/chrFrenMulti.dcm", {{"patient_name", "Buc, Jérôme"}}},
        {"charset/chrKoreanMulti.dcm", {{"patient_name", "김희중"}}},
        {"gsps_kos/gsps_softneta/PR000000.dcm",
         {{"sop_class_uid", "1.2.840.10008.5.1.4.1.1.11.1"}, {"gsps_graphics", "1"}, {"key_image_refs", "0"},
          {"modality", "PR"}, {"rows", "0"}}},
        {"nonimage/rdsr/CT-RDSR-GEPixelMed.dcm", {{"has_dose_report", "true"}, {"frames", "1"}}},
        {"nonimage/sr/CT-ESR-GE_Optima.dcm", {{"has_dose_report", "false"}}},
        {"series/mr_enhanced/philips_IM_0027_fMAP.dcm",
         {{"frames", "64"}, {"rows", "64"}, {"columns", "64"},
          {"position", "-127.24297738075\\-119.7766046524\\-38.35459083526"}}},
        {"studies/us/examples_ybr_color.dcm",
         {{"frames", "30"}, {"rows", "240"}, {"columns", "320"}, {"frame_time_ms", "33.333"}}},
        {"studies/nm_pt/NM-MONO2-16-13x-heart", {{"frames", "13"}, {"transfer_syntax", "1.2.840.10008.1.2.1"}}},
        {"codecs/rle/rtdose_rle.dcm",  // UIDs and texts stored as UN
         {{"frames", "15"}, {"sop_class_uid", "1.2.840.10008.5.1.4.1.1.481.2"}, {"modality", "RTDOSE"},
          {"patient_name", "Lastname, Firstname"}}},
        {"malformed/3gb-bulk-data-truncated", {{"rows", "32768"}, {"columns", "32768"}, {"frames", "1"}}},
        {"series/dicomdir_pcir/DICOMDIR", {}},
        {"malformed/rtplan_truncated.dcm", {}},
    };
    // Every file must make the probe exit cleanly. The expected outcome is chosen by name:
    // directory files are skipped, the truncated plan is a problem, and the rest are items.
    for (const auto& [file, expected] : cases) {
        const auto fields = probe_header(data / file);
        EXPECT_EQ(fields.at("exit"), "0") << file;
        // A probe with no output gives an empty outcome rather than a missing-key error.
        const std::string& outcome = fields.count("outcome") ? fields.at("outcome") : "";
        if (std::string_view(file).find("DICOMDIR") != std::string_view::npos)
            EXPECT_EQ(outcome, "skip");
        else if (std::string_view(file).starts_with("malformed/rtplan"))
            EXPECT_TRUE(outcome.starts_with("problem: not readable as DICOM: ")) << outcome;
        else
            EXPECT_EQ(outcome, "item") << file;
        // Only the listed fields are checked, and each must be present and equal. Cases with an
        // empty list check the outcome alone.
        for (const auto& [key, value] : expected) {
            const auto it = fields.find(key);
            ASSERT_NE(it, fields.end()) << file << " " << key;
            EXPECT_EQ(it->second, value) << file << " " << key;
        }
    }
}

TEST(scan_header_corpus, presentation_state_graphics_reach_the_referenced_image) {
    REQUIRE_TESTDATA(data);
    // The image and the presentation state that annotates it, both read through the same header
    // reader.
    const HeaderOutcome image = scan::read_instance_header(data / "gsps_kos/gsps_softneta/CR000000.dcm");
    const HeaderOutcome state = scan::read_instance_header(data / "gsps_kos/gsps_softneta/PR000000.dcm");
    ASSERT_EQ(image.kind, Kind::Item);
    ASSERT_EQ(state.kind, Kind::Item);
    ASSERT_EQ(state.item.gsps_graphics.size(), 1u);
    // The graphics are keyed by the image's own instance UID, which is what connects them to that
    // image.
    EXPECT_EQ(state.item.gsps_graphics[0].first, image.item.instance.sop_instance_uid);
    const auto& graphics = *state.item.gsps_graphics[0].second;
    // One ellipse of four points, then one text whose anchor is in image pixels, so it does not
    // use display units.
    ASSERT_EQ(graphics.size(), 2u);
    EXPECT_EQ(graphics[0].shape.kind, GspsShapeKind::Ellipse);
    EXPECT_EQ(graphics[0].points.size(), 4u);
    EXPECT_EQ(graphics[1].shape.kind, GspsShapeKind::Text);
    EXPECT_TRUE(graphics[1].shape.text.starts_with("Mean: 2651.41")) << graphics[1].shape.text;
    EXPECT_EQ(graphics[1].points, (std::vector<GspsPoint>{{1714.36816f, 1366.64258f}}));
    EXPECT_FALSE(graphics[1].display_units);
}

}  // namespace
