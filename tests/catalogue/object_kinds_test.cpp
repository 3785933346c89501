/*
 * Checks how model::object_kind sorts instance records into kinds from their SOP class, transfer
 * syntax, rows, columns and frames, which kinds count as documents, and that cloning a record
 * copies its values but keeps the file path shared. The record helper builds an InstanceRecord
 * from just those fields for the table-driven cases. Later tests write files with
 * fixture::DicomBuilder, read them back with scan::read_instance_header and dicom::open_file, and
 * check that an object counts as an image only when it carries pixel data. A final test runs the
 * same check over files from the shared test data.
 */
#include <gtest/gtest.h>

#include <functional>

#include "catalogue/model.hpp"
#include "catalogue/scan.hpp"
#include "dicom/reader.hpp"
#include "support/fixtures.hpp"

namespace {

using namespace std::string_literals;

constexpr const char* kNativeSyntax = "1.2.840.10008.1.2.1";

// Defaults give the native syntax, zero rows and columns and one frame, so a record built from a
// class alone has no size; under an image class such as kCt the table expects Other for that.
InstanceRecord record(std::string sop_class, std::string syntax = "1.2.840.10008.1.2.1", uint16_t rows = 0,
                      uint16_t columns = 0, uint32_t frames = 1) {
    InstanceRecord r;
    r.sop_class_uid = std::move(sop_class);
    r.transfer_syntax = std::move(syntax);
    r.rows = rows;
    r.columns = columns;
    r.frames = frames;
    return r;
}

// The table pins the matching rules. A trailing NUL or a trailing space after the class is
// ignored, but a NUL followed by a space is not. The bare prefix ending in 88. still gives
// StructuredReport. For syntaxes, the final component is compared as a number: 0100 and +108 match
// like 100 and 108. An extra component, an empty component, a minus sign or an oversized number
// falls back to Image. Video and StructuredReport ignore rows and columns, while Image needs both
// to be nonzero.
TEST(model_kinds, object_kind_from_class_syntax_and_dimensions) {
    constexpr const char* kCt = "1.2.840.10008.5.1.4.1.1.2";
    constexpr const char* kNative = "1.2.840.10008.1.2.1";
    struct Case {
        std::string sop_class;
        std::string syntax;
        uint16_t rows, columns;
        ObjectKind expected;
    } cases[] = {
        {"1.2.840.10008.5.1.4.1.1.104.1", kNative, 0, 0, ObjectKind::Pdf},
        {"1.2.840.10008.5.1.4.1.1.104.1\0"s, kNative, 0, 0, ObjectKind::Pdf},
        {"1.2.840.10008.5.1.4.1.1.104.1 ", kNative, 0, 0, ObjectKind::Pdf},
        {"1.2.840.10008.5.1.4.1.1.104.1\0 "s, kNative, 0, 0, ObjectKind::Other},  // the NUL stays
        {"1.2.840.10008.5.1.4.1.1.104.2", kNative, 0, 0, ObjectKind::Other},      // encapsulated CDA
        {"1.2.840.10008.5.1.4.1.1.88.59", kNative, 0, 0, ObjectKind::StructuredReport},
        {"1.2.840.10008.5.1.4.1.1.88.67", kNative, 512, 512, ObjectKind::StructuredReport},
        {"1.2.840.10008.5.1.4.1.1.88.", kNative, 0, 0, ObjectKind::StructuredReport},
        {"1.2.840.10008.5.1.4.1.1.9.1.1", "1.2.840.10008.1.2.4.102", 0, 0, ObjectKind::Waveform},
        {"1.2.840.10008.5.1.4.1.1.9.7.4", kNative, 0, 0, ObjectKind::Waveform},
        {"1.2.840.10008.5.1.4.1.1.9.4.1", kNative, 0, 0, ObjectKind::Other},  // audio
        {"1.2.840.10008.5.1.4.1.1.9.8.1", kNative, 0, 0, ObjectKind::Other},
        {kCt, "1.2.840.10008.1.2.4.102", 1080, 1920, ObjectKind::Video},
        {kCt, "1.2.840.10008.1.2.4.100", 0, 0, ObjectKind::Video},
        {kCt, "1.2.840.10008.1.2.4.108\0"s, 0, 0, ObjectKind::Video},
        {kCt, "1.2.840.10008.1.2.4.+108", 1, 1, ObjectKind::Video},
        {kCt, "1.2.840.10008.1.2.4.0100", 1, 1, ObjectKind::Video},
        {kCt, "1.2.840.10008.1.2.4.100.1", 1, 1, ObjectKind::Image},
        {kCt, "1.2.840.10008.1.2.4.109", 1, 1, ObjectKind::Image},
        {kCt, "1.2.840.10008.1.2.4.50", 1, 1, ObjectKind::Image},
        {kCt, "1.2.840.10008.1.2.4.", 1, 1, ObjectKind::Image},
        {kCt, "1.2.840.10008.1.2.4.+", 1, 1, ObjectKind::Image},
        {kCt, "1.2.840.10008.1.2.4.-100", 1, 1, ObjectKind::Image},
        {kCt, "1.2.840.10008.1.2.4.99999999999999", 1, 1, ObjectKind::Image},
        {kCt, kNative, 512, 512, ObjectKind::Image},
        {kCt, kNative, 0, 512, ObjectKind::Other},
        {kCt, kNative, 512, 0, ObjectKind::Other},
        {"", "", 2, 2, ObjectKind::Image},
    };
    // The streamed class and syntax name the failing case, since the table has no other label.
    for (const auto& c : cases)
        EXPECT_EQ(model::object_kind(record(c.sop_class, c.syntax, c.rows, c.columns)), c.expected)
            << c.sop_class << " " << c.syntax;
    // Zero frames turns an otherwise valid 2×2 image into Other, just as a zero row or column
    // count does.
    EXPECT_EQ(model::object_kind(record(kCt, kNative, 2, 2, 0)), ObjectKind::Other);
}

TEST(model_kinds, document_kinds_and_their_positions) {
    // An empty series yields no positions.
    EXPECT_TRUE(model::document_instance_indices({}).empty());
    const std::vector<InstanceRecord> series = {
        record("1.2.840.10008.5.1.4.1.1.2", "1.2.840.10008.1.2.1", 2, 2),
        record("1.2.840.10008.5.1.4.1.1.104.1"),
        record("1.2.840.10008.5.1.4.1.1.11.1"),
        record("1.2.840.10008.5.1.4.1.1.88.11"),
        record("1.2.840.10008.5.1.4.1.1.77.1.4.1", "1.2.840.10008.1.2.4.103"),
        record("1.2.840.10008.5.1.4.1.1.9.2.1"),
    };
    // Positions are indices into the input in its order. Index 0 (a 2×2 image) and index 2 (no
    // rows or columns, so Other) are left out.
    EXPECT_EQ(model::document_instance_indices(series), (std::vector<size_t>{1, 3, 4, 5}));
    const std::pair<ObjectKind, bool> kinds[] = {
        {ObjectKind::Image, false}, {ObjectKind::Pdf, true},      {ObjectKind::Video, true},
        {ObjectKind::StructuredReport, true}, {ObjectKind::Waveform, true}, {ObjectKind::Other, false},
    };
    // Image and Other are the two kinds that are not documents.
    for (const auto& [kind, document] : kinds) EXPECT_EQ(model::is_document_kind(kind), document);
}

TEST(model_kinds, clone_copies_texts_and_shares_the_path) {
    // Four rows, five columns and three frames differ from each other, so a swapped field in the
    // clone would show.
    InstanceRecord r = record("1.2.840.10008.5.1.4.1.1.2", "1.2.840.10008.1.2.1", 4, 5, 3);
    r.sop_instance_uid = "1.2.3";
    r.position = std::array<double, 3>{1, 2, 3};
    r.frame_time_ms = 40;
    r.image_type = "ORIGINAL\\PRIMARY";
    r.has_dose_report = true;
    r.file = make_shared_path("/media/a/b.dcm");
    const InstanceRecord copy = model::clone_instance_record(r);
    // The same pointer, and a use count of 2, show the clone holds one more reference to the
    // original path object rather than a new path.
    EXPECT_EQ(copy.file.get(), r.file.get());
    EXPECT_EQ(r.file.use_count(), 2);
    EXPECT_EQ(copy.sop_instance_uid, "1.2.3");
    EXPECT_NE(copy.sop_instance_uid.data(), r.sop_instance_uid.data());
    EXPECT_EQ(copy.position, r.position);
    EXPECT_EQ(copy.frame_time_ms, 40);
    EXPECT_EQ(copy.image_type, r.image_type);
    EXPECT_EQ(copy.frames, 3u);
    EXPECT_EQ(copy.rows, 4);
    EXPECT_EQ(copy.columns, 5);
    EXPECT_TRUE(copy.has_dose_report);
}

// Rows, columns and frames make no image without pixel data to show: raw data and
// spectroscopy objects carry them too. Float and Double Float Pixel Data are pixel data.
TEST(model_kinds, an_object_without_pixel_data_is_no_image) {
    // Each case writes one file into this directory, named after the case.
    fixture::TempDir dir;
    // Each case adds one element to the same 2×2 header, or nothing. The private 7FE1 elements
    // check that an element stored after where Pixel Data would sit is not taken for it.
    const struct {
        const char* name;
        std::function<void(fixture::DicomBuilder&)> add;
        const char* syntax;
        ObjectKind kind;
    } cases[] = {
        {"pixel data", [](fixture::DicomBuilder& b) { b.pixels(std::vector<uint8_t>(8, 0), true); }, kNativeSyntax,
         ObjectKind::Image},
        {"encapsulated pixel data",
         [](fixture::DicomBuilder& b) { b.encapsulated_pixels("1.2.840.10008.1.2.5", {}, {{0, 0}}); },
         "1.2.840.10008.1.2.5", ObjectKind::Image},
        {"float pixel data", [](fixture::DicomBuilder& b) { b.set_f32(0x7FE0, 0x0008, {0, 0, 0, 0}); }, kNativeSyntax,
         ObjectKind::Image},
        {"double float pixel data", [](fixture::DicomBuilder& b) { b.set_f64(0x7FE0, 0x0009, {0, 0, 0, 0}); },
         kNativeSyntax, ObjectKind::Image},
        {"no pixel data", [](fixture::DicomBuilder&) {}, kNativeSyntax, ObjectKind::Other},
        {"no pixel data, a private element after its place",
         [](fixture::DicomBuilder& b) { b.set_raw(0x7FE1, 0x0010, "LO", "RAW").set_raw(0x7FE1, 0x1010, "OB", "abcd"); },
         kNativeSyntax, ObjectKind::Other},
        {"no pixel data, deflated", [](fixture::DicomBuilder&) {}, "1.2.840.10008.1.2.1.99", ObjectKind::Other},
        {"pixel data, deflated", [](fixture::DicomBuilder& b) { b.pixels(std::vector<uint8_t>(8, 0), true); },
         "1.2.840.10008.1.2.1.99", ObjectKind::Image},
    };
    for (const auto& c : cases) {
        fixture::DicomBuilder b;
        // grey_image sets rows and columns but not pixel data: the "no pixel data" case expects
        // Other.
        b.grey_image(2, 2).set(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.4");
        c.add(b);
        const auto file = dir / (std::string(c.name) + ".dcm");
        // The deflated syntax checks that the pixel-data test still works after the body is
        // compressed.
        b.write(file, c.syntax);
        const HeaderOutcome out = scan::read_instance_header(file);
        ASSERT_EQ(out.kind, HeaderOutcome::Kind::Item) << c.name << ": " << out.problem;
        // Rows stay 2 in every case, so only the added element decides the kind.
        EXPECT_EQ(out.item.instance.rows, 2) << c.name;
        EXPECT_EQ(model::object_kind(out.item.instance), c.kind) << c.name;
        // A whole read says the same.
        const dicom::OpenResult whole = dicom::open_file(file, dicom::ReadMode::Whole);
        ASSERT_TRUE(whole.file) << c.name;
        // The whole read's pixel_data flag is expected true only for image cases without "float"
        // in their name. The float and double-float elements make an Image for the catalogue but
        // not for this flag.
        EXPECT_EQ(whole.file->pixel_data, std::string_view(c.name).find("float") == std::string_view::npos &&
                                               c.kind == ObjectKind::Image)
            << c.name;
    }
}

TEST(model_kinds, real_files_have_the_kind_their_content_says) {
    // Every path in the table is relative to data.
    REQUIRE_TESTDATA(data);
    const std::pair<const char*, ObjectKind> cases[] = {
        {"codecs/uncompressed/CT_small.dcm", ObjectKind::Image},
        {"studies/us/examples_ybr_color.dcm", ObjectKind::Image},
        {"nonimage/pdf/sample-pdf.dcm", ObjectKind::Pdf},
        {"nonimage/encapsulated_other/Issue137.dcm", ObjectKind::Other},
        {"nonimage/sr/test-SR.dcm", ObjectKind::StructuredReport},
        {"nonimage/rdsr/MG-RDSR-Hologic_2D.dcm", ObjectKind::StructuredReport},
        {"nonimage/ecg/waveform_ecg.dcm", ObjectKind::Waveform},
        {"nonimage/rt/rtplan.dcm", ObjectKind::Other},
        {"gsps_kos/gsps_softneta/PR000000.dcm", ObjectKind::Other},
        {"gsps_kos/gsps_softneta/CR000000.dcm", ObjectKind::Other},  // a header without Pixel Data
    };
    for (const auto& [file, kind] : cases) {
        const HeaderOutcome out = scan::read_instance_header(data / file);
        // ASSERT stops the loop at the first unreadable file, printing the reader's problem text.
        ASSERT_EQ(out.kind, HeaderOutcome::Kind::Item) << file << ": " << out.problem;
        EXPECT_EQ(model::object_kind(out.item.instance), kind) << file;
    }
}

}  // namespace
