#include <gtest/gtest.h>

#include "catalogue/reception.hpp"
#include "support/catalogue_scan.hpp"
#include "support/fixtures.hpp"

namespace {

ScanItem item(std::string patient, std::string study, std::string uid, const char* file) {
    ScanItem it;
    it.patient_id = patient;
    it.patient_name = std::move(patient);
    it.study_key = std::move(study);
    it.series_key = "1.1";
    it.instance.sop_instance_uid = std::move(uid);
    it.instance.instance_number = 1;
    it.instance.file = make_shared_path(file);
    return it;
}

// One drain takes what the channel holds; the tree is sorted and the catalogue's own
// problems follow the scan's once Done has come, not before.
TEST(reception, a_drain_merges_orders_and_ends_the_scan_at_done) {
    auto [sender, receiver] = chan::channel<ScanEvent>();
    StudyModel model = model::new_study_model();
    std::vector<ScanProblem> problems;

    sender.send(scan_event::Batch{{item("Zed", "1.2.3", "9", "/a/z")}});
    sender.send(scan_event::Progress{3, 1});
    sender.send(scan_event::Problem{{"/a/bad", "not readable as DICOM: x"}});
    scan::Drain drain = scan::receive_events(receiver, model, problems);
    EXPECT_TRUE(drain.changed);
    EXPECT_FALSE(drain.done);
    EXPECT_FALSE(drain.closed);
    ASSERT_TRUE(drain.progress);
    EXPECT_EQ(drain.progress->files_seen, 3u);
    EXPECT_FALSE(model.patients.front().studies.front().series.front().needs_ordering) << "ordered in the drain";

    sender.send(scan_event::Progress{4, 2});
    drain = scan::receive_events(receiver, model, problems);
    EXPECT_FALSE(drain.changed) << "counters alone change nothing";

    sender.send(scan_event::Batch{{item("Abe", "1.2.3", "8", "/b/a")}});
    sender.send(scan_event::Done{std::chrono::milliseconds(5), false});
    sender.reset();
    drain = scan::receive_events(receiver, model, problems, scan::Wait::ForFirstEvent);
    EXPECT_TRUE(drain.changed);
    ASSERT_TRUE(drain.done);
    EXPECT_TRUE(drain.closed);
    EXPECT_EQ(model.patients.front().patient_name, "Abe") << "sorted at Done";
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0].path, "/a/bad");
    EXPECT_EQ(problems[1].path, "/a/z") << "a file of the study under its second patient";
    EXPECT_EQ(problems[1].message, "study 1.2.3 under 2 patients: Abe  [Abe] and Zed  [Zed]");

    // A channel that closes without Done says so.
    drain = scan::receive_events(receiver, model, problems, scan::Wait::ForFirstEvent);
    EXPECT_TRUE(drain.closed);
    EXPECT_FALSE(drain.changed);
}

TEST(reception, a_study_under_several_patients_names_each_as_the_list_does) {
    model::SharedStudy shared{"1.2.3", {{"1", "Doe, Jane"}, {"", "Roe, Ann"}}, nullptr};
    EXPECT_EQ(scan::shared_study_text(shared), "study 1.2.3 under 2 patients: Doe, Jane  [1] and Roe, Ann");
    shared.patients.push_back({"3", ""});
    EXPECT_EQ(scan::shared_study_text(shared),
              "study 1.2.3 under 3 patients: Doe, Jane  [1]; Roe, Ann and (no name)  [3]");
}

// A file of an image class without pixel data is listed as no image, so its series may
// show nothing of it: one line a series tells how many there are and names the one whose
// path comes first. Raw data and spectroscopy objects are not meant to be shown: no line.
TEST(reception, image_files_without_pixel_data_get_one_line_a_series) {
    constexpr const char* kCr = "1.2.840.10008.5.1.4.1.1.1";
    constexpr const char* kSc = "1.2.840.10008.5.1.4.1.1.7";
    constexpr const char* kMr = "1.2.840.10008.5.1.4.1.1.4";
    constexpr const char* kRaw = "1.2.840.10008.5.1.4.1.1.66";
    constexpr const char* kSpectroscopy = "1.2.840.10008.5.1.4.1.1.4.2";
    const struct {
        const char* file;
        int series;
        const char* sop_class;
        bool pixels;
    } files[] = {
        {"cr/b.dcm", 1, kCr, false},  // a series of headers alone shows no row
        {"cr/a.dcm", 1, kCr, false},
        {"sc/image.dcm", 2, kSc, true},
        {"sc/dose.dcm", 2, kSc, false},
        {"mr/image.dcm", 3, kMr, true},
        {"mr/raw.dcm", 3, kRaw, false},
        {"mr/spectrum.dcm", 3, kSpectroscopy, false},
    };
    fixture::TempDir root;
    for (const auto& f : files) {
        fixture::DicomBuilder b;
        b.grey_image(2, 2)
            .set(0x0008, 0x0016, f.sop_class)
            .set(0x0010, 0x0010, "Header^Only")
            .set(0x0020, 0x000D, "1.2.826.0.1.3680043.2.1125.41")
            .set(0x0020, 0x000E, "1.2.826.0.1.3680043.2.1125.41." + std::to_string(f.series))
            .set(0x0020, 0x0011, std::to_string(f.series));
        if (f.pixels) b.pixels(std::vector<uint8_t>(2 * 2 * 2, 0), true);
        b.write(root / f.file);
    }
    const fixture::ScannedCatalogue scanned = fixture::scan_catalogue(root.path());
    std::vector<std::pair<std::string, std::string>> lines;
    for (const ScanProblem& p : scanned.problems)
        lines.emplace_back(std::filesystem::relative(p.path, root.path()).generic_string(), p.message);
    EXPECT_EQ(lines, (std::vector<std::pair<std::string, std::string>>{
                         {"cr", "2 image files hold no pixel data, e.g. a.dcm"},
                         {"sc", "1 image file holds no pixel data, e.g. dose.dcm"}}));
}

}  // namespace
