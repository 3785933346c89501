#include <gtest/gtest.h>

#include "catalogue/reception.hpp"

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

}  // namespace
