// Sameness as the files say it, on folders the real scan reads: one object in two
// encodings, images that share a UID, volumes over the same positions, and one person's
// files that disagree.
#include <gtest/gtest.h>

#include <algorithm>

#include "catalogue/reception.hpp"
#include "support/catalogue_scan.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kStudy = "1.2.826.0.1.3680043.2.1125.34.2";

Lines lines_of(const std::vector<ScanProblem>& problems, const fs::path& root) {
    Lines out;
    for (const ScanProblem& p : problems) out.emplace_back(fs::relative(p.path, root).generic_string(), p.message);
    return out;
}

const SeriesRecord& only_series(const StudyModel& model) {
    EXPECT_EQ(model.patients.size(), 1u);
    EXPECT_EQ(model.patients.at(0).studies.size(), 1u);
    EXPECT_EQ(model.patients.at(0).studies.at(0).series.size(), 1u);
    return model.patients.at(0).studies.at(0).series.at(0);
}

// A slice of a small CT series; `slice` from 1.
fixture::DicomBuilder ct_slice(int slice) {
    fixture::DicomBuilder b;
    b.grey_image(4, 4)
        .pixels(std::vector<uint8_t>(4 * 4 * 2, uint8_t(slice)), true)
        .set(0x0008, 0x0005, "ISO_IR 100")
        .set(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.2")
        .set(0x0008, 0x0018, std::string(kStudy) + ".1." + std::to_string(slice))
        .set(0x0008, 0x0060, "CT")
        .set(0x0010, 0x0010, "Copy^Carl")
        .set(0x0010, 0x0020, "C1")
        .set(0x0020, 0x000D, kStudy)
        .set(0x0020, 0x000E, std::string(kStudy) + ".1")
        .set(0x0020, 0x0011, "2")
        .set(0x0020, 0x0013, std::to_string(slice))
        .set(0x0020, 0x0032, "0\\0\\" + std::to_string(slice))
        .set(0x0020, 0x0037, "1\\0\\0\\0\\1\\0");
    return b;
}

TEST(sameness, a_copy_in_another_encoding_lists_one_instance_a_slice_and_one_problems_line) {
    fixture::TempDir root;
    for (int slice = 1; slice <= 3; ++slice) {
        fixture::DicomBuilder b = ct_slice(slice);
        const std::string name = "s" + std::to_string(slice) + ".dcm";
        b.write(root / "cd" / name);
        // The copy: Implicit VR, another character set, so other bytes and another size.
        b.set(0x0008, 0x0005, "ISO_IR 192").set(0x0008, 0x103E, "Copie");
        b.write(root / "copy" / name, "1.2.840.10008.1.2");
    }
    const fixture::ScannedCatalogue scanned = fixture::scan_catalogue(root.path());
    const SeriesRecord& series = only_series(scanned.model);
    ASSERT_EQ(series.instances.size(), 3u);
    for (const InstanceRecord& instance : series.instances)
        EXPECT_EQ(instance.file->parent_path().filename(), "cd") << "the copy lists nothing";
    EXPECT_EQ(scanned.model.instance_count, 3u);
    EXPECT_EQ(lines_of(scanned.problems, root.path()),
              (Lines{{"copy", "3 files repeat images already listed, e.g. s1.dcm"}}));

    // One file, one word.
    fs::remove(root / "copy" / "s1.dcm");
    fs::remove(root / "copy" / "s2.dcm");
    EXPECT_EQ(lines_of(fixture::scan_catalogue(root.path()).problems, root.path()),
              (Lines{{"copy", "1 file repeats an image already listed, e.g. s3.dcm"}}));
}

// Three 12-bit images under one SOP Instance UID, Series Number and Instance Number, the
// pixel data of each the same size: one signed, one of another shape. Each is an image of
// its own.
TEST(sameness, images_that_share_a_uid_but_differ_are_all_listed_and_told_once) {
    fixture::TempDir root;
    const struct {
        const char* file;
        uint16_t rows, columns, representation;
    } images[] = {{"a.dcm", 4, 4, 0}, {"b.dcm", 4, 4, 1}, {"c.dcm", 2, 8, 0}};
    for (const auto& image : images) {
        fixture::DicomBuilder b = ct_slice(1);
        b.grey_image(image.rows, image.columns)
            .set_u16(0x0028, 0x0101, {12})
            .set_u16(0x0028, 0x0102, {11})
            .set_u16(0x0028, 0x0103, {image.representation})
            .write(root / image.file);
    }
    const fixture::ScannedCatalogue scanned = fixture::scan_catalogue(root.path());
    const SeriesRecord& series = only_series(scanned.model);
    EXPECT_EQ(series.instances.size(), 3u);
    EXPECT_EQ(series.frames.size(), 3u);
    // The walk takes c, b, a: b is the first to meet a listed UID.
    EXPECT_EQ(lines_of(scanned.problems, root.path()),
              (Lines{{".", "2 images share a SOP Instance UID with another image, e.g. b.dcm"}}));
}

// Copies of one image: the lossless one is listed, else the one whose path comes first,
// whichever the walk meets first; the Problems line names a copy left out.
TEST(sameness, of_copies_of_an_image_the_lossless_one_or_the_first_path_is_listed) {
    fixture::TempDir root;
    for (const char* name : {"a5", "b3", "c9", "k2", "m4", "q7", "x1"})
        ct_slice(1).write(root / "same" / (std::string(name) + ".dcm"));
    // A lossy coding in the syntax, or said by Lossy Image Compression: the lossless file
    // is listed although its path comes later.
    ct_slice(2).encapsulated_pixels("1.2.840.10008.1.2.4.50", {}, {{0xFF, 0xD8, 0xFF, 0xD9}})
        .write(root / "lossy" / "a2.dcm", "1.2.840.10008.1.2.4.50");
    ct_slice(2).write(root / "lossy" / "z2.dcm");
    ct_slice(3).set(0x0028, 0x2110, "01").write(root / "lossy" / "a3.dcm");
    ct_slice(3).write(root / "lossy" / "z3.dcm");

    const fixture::ScannedCatalogue scanned = fixture::scan_catalogue(root.path());
    const SeriesRecord& series = only_series(scanned.model);
    std::vector<std::string> listed;
    for (const InstanceRecord& instance : series.instances)
        listed.push_back(fs::relative(*instance.file, root.path()).generic_string());
    EXPECT_EQ(listed, (std::vector<std::string>{"same/a5.dcm", "lossy/z2.dcm", "lossy/z3.dcm"}));
    EXPECT_EQ(series.frames.size(), 3u);
    EXPECT_EQ(lines_of(scanned.problems, root.path()),
              (Lines{{"lossy", "8 files repeat images already listed, e.g. a2.dcm"}}));
}

// A name under an ID and again without one is told; a name only without an ID, or an ID
// without a name, is not.
TEST(sameness, a_name_listed_with_an_id_and_without_one_is_reported) {
    fixture::TempDir root;
    const struct {
        const char* file;
        const char* id;
        const char* name;
    } files[] = {{"d1.dcm", "12345", "DOE^JOHN"}, {"d2.dcm", "", "DOE^JOHN"}, {"d3.dcm", "777", "DOE^JOHN"},
                 {"r1.dcm", "", "ROE^ANN"},       {"n1.dcm", "555", ""},       {"n2.dcm", "", ""}};
    int study = 20;
    for (const auto& f : files) {
        const std::string uid = "1.2.826.0.1.3680043.2.1125.34." + std::to_string(study++);
        fixture::DicomBuilder b;
        b.grey_image(2, 2).pixels(std::vector<uint8_t>(8, 0), true).set(0x0020, 0x000D, uid).set(0x0020, 0x000E, uid + ".1");
        if (*f.id) b.set(0x0010, 0x0020, f.id);
        if (*f.name) b.set(0x0010, 0x0010, f.name);
        b.write(root / f.file);
    }
    const fixture::ScannedCatalogue scanned = fixture::scan_catalogue(root.path());
    EXPECT_EQ(lines_of(scanned.problems, root.path()),
              (Lines{{"d2.dcm", "patient DOE, JOHN listed with ID 12345 and without one"},
                     {"d2.dcm", "patient DOE, JOHN listed with ID 777 and without one"}}));
}

std::vector<int64_t> frame_values(const SeriesRecord& series, std::optional<int64_t> InstanceRecord::*field) {
    std::vector<int64_t> out;
    for (const FrameRef& ref : series.frames) out.push_back((series.instances[ref.instance].*field).value_or(-1));
    return out;
}

std::vector<std::string> volume_files(const SeriesRecord& series, size_t position) {
    std::vector<std::string> out;
    for (size_t i : model::volume_image_instances(series, position).instances)
        out.push_back(series.instances[i].file->filename());
    return out;
}

// An fMRI run of three volumes over four positions, numbered volume by volume, cut short
// before the last volume's last slice: read one volume after the other all the same.
TEST(sameness, a_series_missing_an_image_is_still_read_volume_by_volume) {
    fixture::TempDir root;
    for (int v = 0; v < 3; ++v)
        for (int z = 0; z < 4; ++z) {
            if (v == 2 && z == 3) continue;
            const int64_t number = v * 4 + z + 1;
            fixture::write_volume_image(root / ("im" + std::to_string(number) + ".dcm"), {v, z, number, std::nullopt});
        }
    const fixture::ScannedCatalogue scanned = fixture::scan_catalogue(root.path());
    const SeriesRecord& series = only_series(scanned.model);
    EXPECT_EQ(series.volumes, 3u);
    EXPECT_EQ(frame_values(series, &InstanceRecord::instance_number),
              (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(volume_files(series, 5), (std::vector<std::string>{"im5.dcm", "im6.dcm", "im7.dcm", "im8.dcm"}));
    const model::VolumeImages last = model::volume_image_instances(series, 10);
    EXPECT_EQ(last.instances.size(), 3u);
    EXPECT_EQ(last.missing_positions, 1u);
    EXPECT_EQ(last.positions, 4u);
    EXPECT_TRUE(scanned.problems.empty());
}

// Instance Numbers that start again in every volume, and file names that sort the volumes
// the other way: the Temporal Position Identifier says which volume an image is in.
TEST(sameness, temporal_positions_order_volumes_whose_numbers_restart) {
    fixture::TempDir root;
    for (int v = 0; v < 3; ++v)
        for (int z = 0; z < 4; ++z)
            fixture::write_volume_image(root / ("z" + std::to_string(z) + "-" + std::to_string(2 - v) + ".dcm"),
                                        {v, z, z + 1, v + 1});
    const fixture::ScannedCatalogue scanned = fixture::scan_catalogue(root.path());
    const SeriesRecord& series = only_series(scanned.model);
    EXPECT_EQ(series.volumes, 3u);
    EXPECT_EQ(frame_values(series, &InstanceRecord::temporal_position),
              (std::vector<int64_t>{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}));
    EXPECT_EQ(frame_values(series, &InstanceRecord::instance_number),
              (std::vector<int64_t>{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}));
    EXPECT_EQ(volume_files(series, 6), (std::vector<std::string>{"z0-1.dcm", "z1-1.dcm", "z2-1.dcm", "z3-1.dcm"}));
    EXPECT_EQ(model::volume_image_instances(series, 6).missing_positions, 0u);
}

// One person under one ID and name whose files disagree, the same ID under another
// spelling of the name, and two studies of nobody.
TEST(sameness, a_persons_files_that_disagree_are_reported_not_reconciled) {
    fixture::TempDir root;
    const struct {
        const char* file;
        const char* id;
        const char* name;
        const char* birth_date;
        const char* sex;
        const char* study;
    } files[] = {
        // The walk reads names in descending order: p1 first.
        {"p1.dcm", "12345", "DOE^JOHN", "19500101", "F", "1.2.826.0.1.3680043.2.1125.34.10"},
        {"p0.dcm", "12345", "DOE^JOHN", "19800202", "M", "1.2.826.0.1.3680043.2.1125.34.11"},
        {"n0.dcm", "12345", "Doe^John", "", "", "1.2.826.0.1.3680043.2.1125.34.12"},
        {"a1.dcm", "", "", "19700101", "M", "1.2.826.0.1.3680043.2.1125.34.13"},
        {"a0.dcm", "", "", "19900101", "F", "1.2.826.0.1.3680043.2.1125.34.14"},
    };
    for (const auto& f : files) {
        fixture::DicomBuilder b;
        b.grey_image(2, 2)
            .pixels(std::vector<uint8_t>(2 * 2 * 2, 0), true)
            .set(0x0020, 0x000D, f.study)
            .set(0x0020, 0x000E, std::string(f.study) + ".1");
        if (*f.id) b.set(0x0010, 0x0020, f.id);
        if (*f.name) b.set(0x0010, 0x0010, f.name);
        if (*f.birth_date) b.set(0x0010, 0x0030, f.birth_date);
        if (*f.sex) b.set(0x0010, 0x0040, f.sex);
        b.write(root / f.file);
    }
    const fixture::ScannedCatalogue scanned = fixture::scan_catalogue(root.path());
    ASSERT_EQ(scanned.model.patients.size(), 3u) << "the grouping stays";
    const PatientRecord& doe = scanned.model.patients[1];
    EXPECT_EQ(doe.patient_name, "DOE, JOHN");
    EXPECT_EQ(doe.birth_date, "19500101") << "the first file's, as before";
    EXPECT_EQ(doe.sex, "F");
    EXPECT_EQ(lines_of(scanned.problems, root.path()),
              (Lines{{"p1.dcm", "patient DOE, JOHN  [12345]: files disagree on birth date (1950-01-01 / 1980-02-02)"},
                     {"p1.dcm", "patient DOE, JOHN  [12345]: files disagree on sex (F / M)"},
                     {"n0.dcm", "patient ID 12345 under 2 names: DOE, JOHN and Doe, John"},
                     {"a0.dcm", "2 studies have no patient name or ID and are listed as one patient"}}));

    // One study of nobody is one person, whose files may disagree like anyone's.
    fs::remove(root / "a0.dcm");
    fixture::DicomBuilder()
        .grey_image(2, 2)
        .pixels(std::vector<uint8_t>(2 * 2 * 2, 0), true)
        .set(0x0020, 0x000D, files[3].study)
        .set(0x0020, 0x000E, std::string(files[3].study) + ".1")
        .set(0x0010, 0x0040, "F")
        .write(root / "a0.dcm");
    const Lines lines = lines_of(fixture::scan_catalogue(root.path()).problems, root.path());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        std::pair<std::string, std::string>{"a0.dcm", "patient (no name): files disagree on sex (M / F)"}),
              lines.end());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.second.find("studies have") != std::string::npos; }),
              0);
}

}  // namespace
