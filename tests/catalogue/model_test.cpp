/*
 * Exercises the catalogue model: merging scan batches into a patient, study and series tree,
 * dropping repeated copies of an instance, ordering each series into slices, volumes and frames,
 * sorting the tree, and the lookups run over it. Instances are built from small Spec values
 * through instance() and item(), so each case states only a file name, number, height and whatever
 * else it needs, and files_of reads a series back as its file order. Where a test mirrors a scan,
 * it calls merge_scan_batch once per batch, then order_changed_series, then sort_tree, and only
 * then queries the model.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "catalogue/model.hpp"
#include "catalogue/reception.hpp"
#include "catalogue/scan.hpp"
#include "support/fixtures.hpp"
#include "support/records.hpp"
#include "support/two_patients.hpp"

namespace {

namespace fs = std::filesystem;

// The row direction runs along x and the column direction along y, so the normal, their cross
// product as the real-data test computes it, is +z and a Spec's z is its height along that normal.
constexpr std::array<double, 6> kAxial{1, 0, 0, 0, 1, 0};
// instance() gives rows and columns only to kCtImage, so PDF and SR instances carry no image size.
const char* const kCtImage = "1.2.840.10008.5.1.4.1.1.2";
const char* const kPdf = "1.2.840.10008.5.1.4.1.1.104.1";
const char* const kSr = "1.2.840.10008.5.1.4.1.1.88.22";

// One instance as a test describes it: a file name, an instance number, a height along
// the axial normal, and what else the case needs.
struct Spec {
    const char* file;
    // Leaving the number or the height absent is how a case forces the ordering to fall back from
    // the normal to numbers, or from numbers to paths.
    std::optional<int64_t> number;
    std::optional<double> z;
    uint32_t frames = 1;
    const char* sop_class = kCtImage;
    std::array<double, 6> orientation = kAxial;
    std::optional<int64_t> temporal = std::nullopt;  // Temporal Position Identifier
};

// Every positioned instance sits at x 5, y -3, so with the default axial orientation only z moves
// it along the normal; a Spec with another orientation changes the normal while this position
// stays the same.
InstanceRecord instance(const Spec& s) {
    InstanceRecord r;
    r.file = make_shared_path(s.file);
    r.instance_number = s.number;
    if (s.z) r.position = std::array<double, 3>{5, -3, *s.z};
    r.orientation = s.orientation;
    r.frames = s.frames;
    r.temporal_position = s.temporal;
    r.sop_class_uid = s.sop_class;
    if (std::string_view(s.sop_class) == kCtImage) r.rows = r.columns = 4;
    return r;
}

// An instance without a file shows as "-" in the result, so the list can still be compared instead
// of a null path being dereferenced.
std::vector<std::string> files_of(const SeriesRecord& series) {
    std::vector<std::string> out;
    for (const auto& i : series.instances) out.push_back(i.file ? i.file->native() : "-");
    return out;
}

// Every item starts as the same file "f" with instance number 1 and no position, so two items
// differ only in the SOP Instance UID, the patient and the study and series keys passed here.
ScanItem item(std::string sop_uid, std::string patient_id = "P", std::string patient_name = "Doe^J",
              std::string study = "S1", std::string series = "1.1") {
    ScanItem it;
    it.instance = instance({"f", 1, std::nullopt});
    it.instance.sop_instance_uid = std::move(sop_uid);
    it.patient_id = std::move(patient_id);
    it.patient_name = std::move(patient_name);
    it.study_key = std::move(study);
    it.series_key = std::move(series);
    return it;
}

// ---------------------------------------------------------------------------------------
// Merging
// ---------------------------------------------------------------------------------------

TEST(model, merge_drops_copies_of_an_instance_with_their_references) {
    // new_study_model gives an empty model, as the last test in this file checks.
    StudyModel m = model::new_study_model();
    auto graphics = std::make_shared<const std::vector<GspsGraphic>>(1);
    std::vector<ScanItem> batch;
    batch.push_back(item("1.9"));
    batch.push_back(item("1.9"));  // a copy in another folder
    // The references ride on the second copy only, so the expectations below show that a dropped
    // copy's key image and graphics references are dropped along with it.
    batch.back().key_image_refs = {"K"};
    batch.back().gsps_graphics = {{"IMG", graphics}};
    batch.push_back(item(""));
    batch.push_back(item(""));  // no UID: never a duplicate
    model::merge_scan_batch(m, std::move(batch));

    // One instance for 1.9 plus both UID-less items gives a count of 3.
    EXPECT_EQ(m.instance_count, 3u);
    EXPECT_FALSE(model::has_key_images(m));
    ASSERT_EQ(m.patients.size(), 1u);
    EXPECT_TRUE(m.patients[0].gsps_graphics.empty());
    // Only the non-empty UID is remembered for later batches; the empty ones are never entered.
    ASSERT_EQ(m.seen_sop_uids.size(), 1u);
    EXPECT_EQ(m.seen_sop_uids.begin()->first, "1.9");
    ASSERT_EQ(m.patients.size(), 1u);
    EXPECT_EQ(m.patients[0].studies[0].series[0].instances.size(), 3u);

    // A later batch meets the same filter.
    std::vector<ScanItem> later;
    // A third copy arriving in a batch of its own is still caught through seen_sop_uids, so the
    // count stays at 3.
    later.push_back(item("1.9"));
    model::merge_scan_batch(m, std::move(later));
    EXPECT_EQ(m.instance_count, 3u);
}

// Files that share a SOP Instance UID are one object when they say the same of it,
// whatever their encoding; any other file is listed, and counted as sharing the UID.
TEST(model, merge_keeps_files_that_share_a_uid_unless_they_repeat_a_listed_image) {
    // Every case starts from this one fully described CT file; the second file differs from the
    // first only in its folder and in the one field the case changes.
    const auto file_of = [](const char* name) {
        ScanItem it = item("1.9", "P", "Doe^J", "S1", "1.1");
        it.instance.file = make_shared_path(name);
        it.instance.transfer_syntax = "1.2.840.10008.1.2.1";
        it.series_number = 2;
        it.image = ImageDescription{512, 512, std::nullopt, 1, 16, 12, 0};
        return it;
    };
    struct Case {
        const char* name;
        std::function<void(ScanItem&)> change;
        // kept is true when the second file says something different of the image: another
        // patient, study, series key, series or instance number, or any image description field,
        // even a frame count of 1 against none. Another transfer syntax alone still makes it a
        // copy.
        bool kept;
    } cases[] = {
        {"a copy in another folder", [](ScanItem&) {}, false},
        {"another patient", [](ScanItem& it) { it.patient_id = "Q"; }, true},
        {"another study", [](ScanItem& it) { it.study_key = "S2"; }, true},
        {"another series", [](ScanItem& it) { it.series_key = "1.2"; }, true},
        {"another series number", [](ScanItem& it) { it.series_number = 3; }, true},
        {"no series number", [](ScanItem& it) { it.series_number.reset(); }, true},
        {"another instance number", [](ScanItem& it) { it.instance.instance_number = 2; }, true},
        {"another encoding", [](ScanItem& it) { it.instance.transfer_syntax = "1.2.840.10008.1.2"; }, false},
        {"signed pixels", [](ScanItem& it) { it.image.pixel_representation = 1; }, true},
        {"other bits stored", [](ScanItem& it) { it.image.bits_stored = 16; }, true},
        {"other rows", [](ScanItem& it) { it.image.rows = 256; }, true},
        {"a number of frames", [](ScanItem& it) { it.image.frames = 1; }, true},
        {"colour", [](ScanItem& it) { it.image.samples_per_pixel = 3; }, true},
    };
    for (const auto& c : cases) {
        // A fresh model per case keeps the UIDs remembered in one case out of the next.
        StudyModel m = model::new_study_model();
        std::vector<ScanItem> first;
        first.push_back(file_of("cd1/IM1"));
        model::merge_scan_batch(m, std::move(first));
        std::vector<ScanItem> second;  // a later batch meets the same filter
        second.push_back(file_of("cd2/IM1"));
        // A kept file brings this key image reference into the model and a dropped copy does not,
        // which the has_key_images expectation below checks.
        second.back().key_image_refs = {"K"};
        c.change(second.back());
        model::merge_scan_batch(m, std::move(second));

        EXPECT_EQ(m.instance_count, c.kept ? 2u : 1u) << c.name;
        EXPECT_EQ(model::has_key_images(m), c.kept) << c.name << ": a copy brings nothing along";
        // Kept: 2 listed, 0 repeated and 1 sharing a UID; dropped: 1 listed, 1 repeated and 0
        // sharing.
        size_t listed = 0, repeated = 0, shared = 0;
        for (const auto& patient : m.patients)
            for (const auto& study : patient.studies)
                for (const auto& series : study.series) {
                    listed += series.instances.size();
                    repeated += series.repeated_files;
                    shared += series.shared_uid_images;
                }
        EXPECT_EQ(listed, c.kept ? 2u : 1u) << c.name;
        EXPECT_EQ(repeated, c.kept ? 0u : 1u) << c.name;
        EXPECT_EQ(shared, c.kept ? 1u : 0u) << c.name;
    }
}

// Two patients that share a UID both stay; copies of each are counted on their own series
// and listed once per series, and so is the image that carries another's UID.
TEST(model, copies_are_counted_per_series_and_listed_once_per_series) {
    StudyModel m = model::new_study_model();
    const auto file_of = [](const char* patient, const char* uid, const char* file) {
        ScanItem it = item(uid, patient, patient, "S1", "1.1");
        it.instance.file = make_shared_path(file);
        // The instance number is the UID's first digit, so Ann's images are numbered 1 and 2, and
        // Bob's image is numbered 1, the same as Ann's first.
        it.instance.instance_number = uid[0] - '0';
        return it;
    };
    // The same three files appear in three folders, one batch per folder; only the files from /cd
    // stay listed.
    for (const char* folder : {"/cd", "/copy1", "/copy2"}) {
        std::vector<ScanItem> batch;
        for (const char* uid : {"1", "2"})
            batch.push_back(file_of("Ann", uid, (std::string(folder) + "/a" + uid).c_str()));
        batch.push_back(file_of("Bob", "1", (std::string(folder) + "/b1").c_str()));  // Ann's UID, Bob's image
        model::merge_scan_batch(m, std::move(batch));
    }
    model::order_changed_series(m);
    model::sort_tree(m);

    ASSERT_EQ(m.patients.size(), 2u);
    const SeriesRecord& ann = m.patients[0].studies[0].series[0];
    const SeriesRecord& bob = m.patients[1].studies[0].series[0];
    EXPECT_EQ(files_of(ann), (std::vector<std::string>{"/cd/a1", "/cd/a2"}));
    EXPECT_EQ(files_of(bob), (std::vector<std::string>{"/cd/b1"}));
    // Ann's two images are each met twice more, giving 4 repeats; Bob's one image is met twice
    // more, giving 2.
    EXPECT_EQ(ann.repeated_files, 4u);
    EXPECT_EQ(bob.repeated_files, 2u);
    EXPECT_EQ(ann.shared_uid_images, 0u);
    // Bob's image carries Ann's UID but belongs to another patient, so it is kept and counted as
    // sharing the UID on Bob's series, while Ann's series counts no share.
    EXPECT_EQ(bob.shared_uid_images, 1u);
    EXPECT_EQ(m.instance_count, 3u);

    std::vector<std::pair<std::string, std::string>> listed;
    // Each problem is filed under the folder of its example file: the first left-out copies lie in
    // /copy1, and the image sharing a UID is Bob's listed one in /cd.
    for (const ScanProblem& p : scan::series_problems(m)) listed.emplace_back(p.path.native(), p.message);
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{
                          {"/copy1", "4 files repeat images already listed, e.g. a1"},
                          {"/copy1", "2 files repeat images already listed, e.g. b1"},
                          {"/cd", "1 image shares a SOP Instance UID with another image, e.g. b1"},
                      }));
}

// Of copies of one image, met in any order, all in one batch or one batch each, the same
// one is listed: the lossless one, else the one whose path comes first (component by
// component); the series names the left-out copy whose path comes first.
TEST(model, of_copies_of_an_image_the_same_one_is_listed_whatever_the_order) {
    constexpr const char* kNative = "1.2.840.10008.1.2.1";
    constexpr const char* kJpeg = "1.2.840.10008.1.2.4.50";
    constexpr const char* kRle = "1.2.840.10008.1.2.5";
    struct Copy {
        const char* file;
        const char* syntax;
        bool lossy_compression = false;
    };
    // listed is the copy kept in the series and named is the left-out copy the series reports as
    // its example. Comparing by component puts /m/a/x before /m/a-b/x, where plain string order
    // would put it after, since '-' sorts before '/'. In the last case /m/a wins although its
    // syntax is native, because its lossy flag makes both copies lossy.
    const struct {
        const char* name;
        std::vector<Copy> copies;
        const char* listed;
        const char* named;
    } cases[] = {
        {"lossless copies: the first path", {{"/m/x1", kNative}, {"/m/a5", kNative}, {"/m/k2", kRle}}, "/m/a5", "/m/k2"},
        {"paths compare by component", {{"/m/a-b/x", kNative}, {"/m/a/x", kNative}}, "/m/a/x", "/m/a-b/x"},
        {"a lossy syntax loses to a lossless copy", {{"/m/a", kJpeg}, {"/m/b", kNative}, {"/m/c", kJpeg}}, "/m/b", "/m/a"},
        {"lossy image compression loses too", {{"/m/a", kNative, true}, {"/m/b", kRle}}, "/m/b", "/m/a"},
        {"lossy copies only: the first path", {{"/m/b", kJpeg}, {"/m/a", kNative, true}}, "/m/a", "/m/b"},
    };
    for (const auto& c : cases) {
        // Every permutation of the copies is merged both as one batch and as one batch per copy,
        // so the chosen copy can depend neither on arrival order nor on batch boundaries.
        std::vector<size_t> order(c.copies.size());
        std::iota(order.begin(), order.end(), 0);
        do {
            for (const bool one_batch : {true, false}) {
                SCOPED_TRACE(fmt::format("{}: order {}, {}", c.name, fmt::join(order, " "), one_batch ? "one batch" : "one each"));
                StudyModel m = model::new_study_model();
                std::vector<ScanItem> batch;
                for (size_t k : order) {
                    ScanItem it = item("1.9");
                    it.instance.file = make_shared_path(c.copies[k].file);
                    it.instance.transfer_syntax = c.copies[k].syntax;
                    it.instance.lossy_compression = c.copies[k].lossy_compression;
                    batch.push_back(std::move(it));
                    // In one-each mode every copy is merged on its own here; the merge after the
                    // loop is the one that takes the whole batch in one-batch mode.
                    if (!one_batch) model::merge_scan_batch(m, std::move(batch));
                }
                model::merge_scan_batch(m, std::move(batch));
                model::order_changed_series(m);
                const SeriesRecord& series = m.patients.at(0).studies.at(0).series.at(0);
                EXPECT_EQ(files_of(series), std::vector<std::string>{c.listed});
                EXPECT_EQ(series.frames.size(), 1u);
                EXPECT_EQ(series.repeated_files, c.copies.size() - 1);
                ASSERT_TRUE(series.repeated_example);
                EXPECT_EQ(series.repeated_example->native(), c.named);
                EXPECT_EQ(m.instance_count, 1u);
                // The remembered record for the UID is the listed copy, so a copy in a later batch
                // is compared against the winner rather than against the first arrival.
                EXPECT_EQ(m.seen_sop_uids.at("1.9").at(0).file->native(), c.listed) << "later copies meet the listed one";
            }
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

TEST(model, merge_groups_by_patient_id_and_name_and_keeps_the_first_values) {
    StudyModel m = model::new_study_model();
    std::vector<ScanItem> batch;
    batch.push_back(item("a", "P", "Doe^J", "S1", "1.1"));
    // The second item's birth date, description and series number conflict with the first item's;
    // the expectations show the first values are kept.
    batch.back().birth_date = "19700101";
    batch.back().series_description = "first";
    batch.back().series_number = 3;
    batch.push_back(item("b", "P", "Doe^J", "S1", "1.1"));
    batch.back().birth_date = "19800101";
    batch.back().series_description = "second";
    batch.back().series_number = 4;
    batch.push_back(item("c", "P", "DOE^J", "S1", "1.2"));  // same ID, another name: another patient
    batch.push_back(item("d", "P", "Doe^J", "S2", "1.1"));  // a series key is only unique within its study
    model::merge_scan_batch(m, std::move(batch));

    // Patient names compare with their letter case, so P with Doe^J and P with DOE^J become two
    // patients.
    ASSERT_EQ(m.patients.size(), 2u);
    const auto& first = m.patients[0];
    EXPECT_EQ(first.birth_date, "19700101");
    ASSERT_EQ(first.studies.size(), 2u);
    const auto& series = first.studies[0].series;
    ASSERT_EQ(series.size(), 1u);
    EXPECT_EQ(series[0].series_description, "first");
    EXPECT_EQ(series[0].series_number, 3);
    EXPECT_EQ(series[0].instances.size(), 2u);
    // Merging marks each series that received instances; order_changed_series later orders only
    // the marked ones, as a later test shows.
    EXPECT_TRUE(series[0].needs_ordering);
    EXPECT_EQ(first.studies[1].series[0].series_key, "1.1");
    EXPECT_EQ(m.patients[1].patient_name, "DOE^J");
    EXPECT_EQ(m.patients[1].studies[0].study_key, "S1");  // the same study under both patients
}

TEST(model, merge_collects_key_images_and_accumulates_graphics) {
    StudyModel m = model::new_study_model();
    auto g1 = std::make_shared<const std::vector<GspsGraphic>>(1);
    auto g2 = std::make_shared<const std::vector<GspsGraphic>>(2);
    std::vector<ScanItem> batch;
    batch.push_back(item("kos1"));
    batch.back().key_image_refs = {"A", "B"};
    batch.push_back(item("kos2"));
    // Key image references from several documents are pooled per patient, so B, named by both
    // documents, appears once.
    batch.back().key_image_refs = {"B", "C"};
    batch.push_back(item("pr1"));
    // Graphics are keyed by the referenced image UID and each presentation state adds its own
    // list, so A gathers g1 then g2 in merge order, while B gets only g1.
    batch.back().gsps_graphics = {{"A", g1}, {"B", g1}};
    batch.push_back(item("pr2"));
    batch.back().gsps_graphics = {{"A", g2}};
    model::merge_scan_batch(m, std::move(batch));

    ASSERT_EQ(m.patients.size(), 1u);
    // The lookups take the patient key, not an index into patients.
    const PatientKey patient = model::patient_key(m.patients[0]);
    EXPECT_EQ(model::key_images_of(m, patient), (std::unordered_set<std::string>{"A", "B", "C"}));
    ASSERT_TRUE(model::gsps_graphics_of(m, patient, "A"));
    EXPECT_EQ(*model::gsps_graphics_of(m, patient, "A"), (std::vector<GspsGraphicList>{g1, g2}));
    EXPECT_EQ(*model::gsps_graphics_of(m, patient, "B"), (std::vector<GspsGraphicList>{g1}));
    EXPECT_EQ(m.instance_count, 4u);  // documents and presentation states are instances too

    // Another patient's image that carries the UID "A" gets neither the mark nor the graphics:
    // a reference is followed within the patient whose file holds it.
    std::vector<ScanItem> other;
    other.push_back(item("A", "Q", "Roe^R"));
    model::merge_scan_batch(m, std::move(other));
    ASSERT_EQ(m.patients.size(), 2u);
    const PatientKey second = model::patient_key(m.patients[1]);
    EXPECT_TRUE(model::key_images_of(m, second).empty());
    EXPECT_EQ(model::gsps_graphics_of(m, second, "A"), nullptr);
    // An unknown patient gets an empty set rather than an error.
    EXPECT_TRUE(model::key_images_of(m, PatientKey{"nobody", ""}).empty());
}

// ---------------------------------------------------------------------------------------
// Ordering a series
// ---------------------------------------------------------------------------------------

TEST(model, orders_instances_along_the_normal_or_by_number) {
    // The two tilts differ from kAxial by 0.001 and 0.0011 in one row cosine, so they fall on
    // either side of the tolerance the cases name.
    const std::array<double, 6> tilted_in{1, 0.001, 0, 0, 1, 0};
    const std::array<double, 6> tilted_out{1, 0.0011, 0, 0, 1, 0};
    const std::array<double, 6> flat{1, 0, 0, 1, 0, 0};  // row parallel to column: no normal
    // In the first case the heights put b, a, c along the normal with numbers 3, 2, 1, all
    // falling, so the order is reversed to c, a, b. In the tie case the normal order a, b, c has
    // numbers 2, 1, 3: one falling step and one rising step, so the normal order stands.
    struct Case {
        const char* name;
        std::vector<Spec> input;
        std::vector<std::string> expected;
    } cases[] = {
        {"numbers falling along the normal reverse it",
         {{"a", 2, 1.0}, {"b", 3, 0.0}, {"c", 1, 2.0}},
         {"c", "a", "b"}},
        {"numbers rising along the normal keep it",
         {{"a", 2, 1.0}, {"b", 1, 0.0}, {"c", 3, 2.0}},
         {"b", "a", "c"}},
        {"a tie keeps the normal order", {{"c", 3, 2.0}, {"a", 2, 0.0}, {"b", 1, 1.0}}, {"a", "b", "c"}},
        {"within 1e-4 the number decides", {{"x", 2, 0.0}, {"y", 1, 0.00005}}, {"y", "x"}},
        {"then the path, by components",
         {{"a-b/x.dcm", std::nullopt, 0.0}, {"a/x.dcm", std::nullopt, 0.00009}},
         {"a/x.dcm", "a-b/x.dcm"}},
        {"orientation within 0.001 still shares the normal",
         {{"b", 1, 1.0}, {"a", 2, 0.0}, {"c", 3, 2.0, 1, kCtImage, tilted_in}},
         {"a", "b", "c"}},
        {"orientation beyond 0.001 falls back to numbers",
         {{"b", 1, 1.0}, {"a", 2, 0.0}, {"c", 3, 2.0, 1, kCtImage, tilted_out}},
         {"b", "a", "c"}},
        {"a multi-frame image falls back to numbers",
         {{"a", 2, 0.0}, {"b", 1, 1.0, 2}, {"c", 3, 2.0}},
         {"b", "a", "c"}},
        {"no normal falls back to numbers",
         {{"a", 2, 0.0, 1, kCtImage, flat}, {"b", 1, 1.0, 1, kCtImage, flat}, {"c", 3, 2.0, 1, kCtImage, flat}},
         {"b", "a", "c"}},
        {"an image without a position falls back to numbers",
         {{"a", 2, 0.0}, {"b", 1, std::nullopt}},
         {"b", "a"}},
        {"unnumbered instances follow, by path",
         {{"IMG9", std::nullopt, std::nullopt}, {"IMG10", std::nullopt, std::nullopt}, {"z", 7, std::nullopt}},
         {"z", "IMG10", "IMG9"}},
        {"documents sort among the images",
         {{"img2", 2, 1.0}, {"doc", 0, std::nullopt, 1, kPdf}, {"img1", 1, 0.0}},
         {"doc", "img1", "img2"}},
        {"a single image keeps number order",
         {{"srB", 3, -5.0, 1, kSr}, {"img", 1, 0.0}, {"srA", 2, 5.0, 1, kSr}},
         {"img", "srA", "srB"}},
    };
    // Heights 0 and 0.00005 count as one position, so number 1 (y) comes first. Unnumbered paths
    // compare as plain strings, so IMG10 precedes IMG9. In the last case the SR heights of -5 and
    // 5 are not used, since with them srB would come before img.
    for (const auto& c : cases) {
        SeriesRecord series;
        for (const auto& s : c.input) series.instances.push_back(instance(s));
        model::order_series(series);
        EXPECT_EQ(files_of(series), c.expected) << c.name;
    }
}

// Three volumes over four positions ("v1z2": volume 1 at height 2), given out of order;
// `temporal` gives each image its Temporal Position Identifier, `absent` leaves images out.
std::vector<Spec> three_volumes(const std::function<std::optional<int64_t>(int volume, int z)>& number,
                                const std::function<std::optional<int64_t>(int volume, int z)>& temporal = {},
                                const std::function<bool(int volume, int z)>& absent = {}) {
    // The Specs hold pointers into these strings, so the strings live in static storage and
    // outlive every Spec returned.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (int v = 0; v < 3; ++v)
            for (int z = 0; z < 4; ++z) out.push_back("v" + std::to_string(v) + "z" + std::to_string(z));
        return out;
    }();
    std::vector<Spec> specs;
    // Heights and volumes are visited in scrambled order, so only the ordering can put them right.
    for (int z : {2, 0, 3, 1})
        for (int v : {1, 2, 0}) {
            if (absent && absent(v, z)) continue;
            // Names are indexed volume first, v*4+z, so v1z2 is names[6].
            Spec spec{names[size_t(v * 4 + z)].c_str(), number(v, z), double(z)};
            if (temporal) spec.temporal = temporal(v, z);
            specs.push_back(spec);
        }
    return specs;
}

// The expected order lists each given volume in turn, with its heights in the given order, minus
// the absent images.
std::vector<std::string> volume_order(std::initializer_list<int> heights, std::initializer_list<int> volumes = {0, 1, 2},
                                      const std::function<bool(int volume, int z)>& absent = {}) {
    std::vector<std::string> out;
    for (int v : volumes)
        for (int z : heights)
            if (!absent || !absent(v, z)) out.push_back("v" + std::to_string(v) + "z" + std::to_string(z));
    return out;
}

// An interrupted run: the last volume lacks its last two positions.
bool last_volume_cut_short(int v, int z) { return v == 2 && z >= 2; }

TEST(model, volumes_over_the_same_positions_are_read_one_volume_at_a_time) {
    // Numbering position by position with z*3+v+1 gives v0z0 1, v1z0 2, v2z0 3 and v0z1 4, so an
    // image's rank at its height names its volume. With temporal 30-10v, volume 2 has 10, volume 1
    // has 20 and volume 0 has 30, and the volumes come out in that rising order, 2, 1, 0, though
    // every volume's numbers are the same 1 to 4.
    struct Case {
        const char* name;
        std::vector<Spec> input;
        std::vector<std::string> expected;
        // volumes is the count order_series must report: a stray repeated slice in a stack is
        // still one volume, while a height holding three images where others hold two makes three,
        // the extra image alone in the last. At the top of the range, v2z3 gets exactly the
        // int64_t maximum.
        uint32_t volumes;
    } cases[] = {
        {"numbered position by position",
         three_volumes([](int v, int z) { return z * 3 + v + 1; }), volume_order({0, 1, 2, 3}), 3},
        {"numbered volume by volume, the middle one falling along the normal",
         three_volumes([](int v, int z) { return v * 4 + (v == 1 ? 4 - z : z + 1); }), volume_order({0, 1, 2, 3}), 3},
        {"numbers falling along the normal in every volume reverse each one",
         three_volumes([](int v, int z) { return v * 4 + 4 - z; }), volume_order({3, 2, 1, 0}), 3},
        {"without numbers the path ranks the images of a position",
         three_volumes([](int, int) { return std::nullopt; }), volume_order({0, 1, 2, 3}), 3},
        {"a volume missing images lacks only those",
         three_volumes([](int v, int z) { return z * 3 + v + 1; }, {}, last_volume_cut_short),
         volume_order({0, 1, 2, 3}, {0, 1, 2}, last_volume_cut_short), 3},
        {"numbered volume by volume, a volume missing an image in the middle keeps the rest in place",
         three_volumes([](int v, int z) { return v * 4 + z + 1; }, {}, [](int v, int z) { return v == 1 && z == 1; }),
         volume_order({0, 1, 2, 3}, {0, 1, 2}, [](int v, int z) { return v == 1 && z == 1; }), 3},
        {"a position holding one image more adds it to a volume of its own",
         {{"a1", 1, 0.0}, {"b1", 2, 0.0}, {"a2", 3, 1.0}, {"b2", 4, 1.0}, {"c2", 5, 1.0}, {"a3", 6, 2.0},
          {"b3", 7, 2.0}},
         {"a1", "a2", "a3", "b1", "b2", "b3", "c2"}, 3},
        {"a stray repeated slice in a stack keeps the normal order",
         {{"a", 1, 0.0}, {"b", 2, 1.0}, {"b'", 3, 1.0}, {"c", 4, 2.0}, {"d", 5, 3.0}},
         {"a", "b", "b'", "c", "d"}, 1},
        {"temporal positions decide where numbers restart in every volume",
         three_volumes([](int, int z) { return z + 1; }, [](int v, int) { return 30 - 10 * v; }),
         volume_order({0, 1, 2, 3}, {2, 1, 0}), 3},
        {"temporal positions shared at a position leave the numbers to decide",
         three_volumes([](int v, int z) { return z * 3 + v + 1; }, [](int v, int z) { return z == 1 ? 5 : 30 - 10 * v; }),
         volume_order({0, 1, 2, 3}), 3},
        {"temporal positions missing on an image leave the numbers to decide",
         three_volumes([](int v, int z) { return z * 3 + v + 1; },
                       [](int v, int z) { return v == 1 && z == 3 ? std::nullopt : std::optional<int64_t>(30 - 10 * v); }),
         volume_order({0, 1, 2, 3}), 3},
        {"one image per position is one volume", {{"b", 2, 1.0, 1, kCtImage, kAxial, 2}, {"a", 1, 0.0, 1, kCtImage, kAxial, 1}},
         {"a", "b"}, 1},
        {"numbered volume by volume, the run's first image missing",
         three_volumes([](int v, int z) { return v * 4 + z + 1; }, {}, [](int v, int z) { return v == 0 && z == 0; }),
         volume_order({0, 1, 2, 3}, {0, 1, 2}, [](int v, int z) { return v == 0 && z == 0; }), 3},
        {"numbered volume by volume down the normal, the run's first image missing",
         three_volumes([](int v, int z) { return v * 4 + 4 - z; }, {}, [](int v, int z) { return v == 0 && z == 3; }),
         volume_order({3, 2, 1, 0}, {0, 1, 2}, [](int v, int z) { return v == 0 && z == 3; }), 3},
        {"numbered volume by volume, a position gone from every volume: the numbers' spacing counts it",
         three_volumes([](int v, int z) { return v * 4 + z + 1; }, {}, [](int, int z) { return z == 1; }),
         volume_order({0, 2, 3}), 3},
        {"numbered volume by volume at the top of the number range",
         three_volumes([](int v, int z) { return std::numeric_limits<int64_t>::max() - 11 + v * 4 + z; }, {},
                       [](int v, int z) { return v == 1 && z == 0; }),
         volume_order({0, 1, 2, 3}, {0, 1, 2}, [](int v, int z) { return v == 1 && z == 0; }), 3},
        {"numbered position by position, the run's first image missing",
         three_volumes([](int v, int z) { return z * 3 + v + 1; }, {}, [](int v, int z) { return v == 0 && z == 0; }),
         volume_order({0, 1, 2, 3}, {0, 1, 2}, [](int v, int z) { return v == 0 && z == 0; }), 3},
        {"numbers far apart tell nothing: the rank at the position",
         three_volumes([](int v, int z) { return int64_t(z * 3 + v) * 100'000'000'000'000'000; }),
         volume_order({0, 1, 2, 3}), 3},
        {"a number shared by two images leaves the rank to decide",
         three_volumes([](int v, int z) { return v == 1 && z == 2 ? 3 : v * 4 + z + 1; }), volume_order({0, 1, 2, 3}), 3},
    };
    for (const auto& c : cases) {
        SeriesRecord series;
        for (const auto& s : c.input) series.instances.push_back(instance(s));
        model::order_series(series);
        EXPECT_EQ(files_of(series), c.expected) << c.name;
        EXPECT_EQ(series.volumes, c.volumes) << c.name;
        ASSERT_EQ(series.frames.size(), c.expected.size()) << c.name;
        // Every image here has a single frame, so frame p must point at instance p.
        for (size_t p = 0; p < series.frames.size(); ++p) EXPECT_EQ(series.frames[p].instance, p) << c.name;
    }
}

TEST(model, volume_image_instances_are_those_of_the_volume_on_screen) {
    SeriesRecord series;
    for (const auto& s : three_volumes([](int v, int z) { return z * 3 + v + 1; }))
        series.instances.push_back(instance(s));
    series.instances.push_back(instance({"doc", 0, std::nullopt, 1, kPdf}));  // sorts into the first volume's run
    model::order_series(series);
    ASSERT_EQ(series.volumes, 3u);
    const auto files = [](const SeriesRecord& s, size_t position) {
        std::vector<std::string> out;
        for (size_t i : model::volume_image_instances(s, position).instances) out.push_back(s.instances[i].file->native());
        return out;
    };
    // The PDF has no frames, so the 12 frames are the 12 images: 0-3 in volume 0, 4-7 in volume 1
    // and 8-11 in volume 2. Position 5 lies in volume 1, and the PDF is not among the instances
    // returned.
    EXPECT_EQ(files(series, 0), (std::vector<std::string>{"v0z0", "v0z1", "v0z2", "v0z3"}));
    EXPECT_EQ(files(series, 5), (std::vector<std::string>{"v1z0", "v1z1", "v1z2", "v1z3"}));
    EXPECT_EQ(files(series, 11), (std::vector<std::string>{"v2z0", "v2z1", "v2z2", "v2z3"}));
    EXPECT_EQ(files(series, 12), files(series, 0)) << "beyond the list: the first volume";
    EXPECT_EQ(model::volume_image_instances(series, 11).missing_positions, 0u);

    // An interrupted run: the last volume is what there is of it, and says what it lacks.
    SeriesRecord cut;
    for (const auto& s : three_volumes([](int v, int z) { return z * 3 + v + 1; }, {}, last_volume_cut_short))
        cut.instances.push_back(instance(s));
    model::order_series(cut);
    ASSERT_EQ(cut.volumes, 3u);
    // The cut series holds 4, 4 and 2 images, so frames 8 and 9 belong to the last volume, which
    // lists the 2 images it has and counts 2 of its 4 positions as missing.
    EXPECT_EQ(files(cut, 9), (std::vector<std::string>{"v2z0", "v2z1"}));
    const model::VolumeImages last = model::volume_image_instances(cut, 9);
    EXPECT_EQ(last.missing_positions, 2u);
    EXPECT_EQ(last.positions, 4u);
    // The title gains a suffix only when positions are missing; position 4 lies in the complete
    // second volume, so its title is unchanged.
    EXPECT_EQ(model::volume_title("MR — #5 fMRI", last), "MR — #5 fMRI (2 of 4 positions missing)");
    EXPECT_EQ(model::volume_title("MR — #5 fMRI", model::volume_image_instances(cut, 4)), "MR — #5 fMRI");

    SeriesRecord single;
    for (const Spec& s : std::vector<Spec>{{"b", 2, 1.0}, {"doc", 0, std::nullopt, 1, kPdf}, {"a", 1, 0.0}})
        single.instances.push_back(instance(s));
    // The instances are ordered doc (number 0), a, b; with one volume every image instance is
    // returned, here 1 and 2, and the document is left out.
    model::order_series(single);
    EXPECT_EQ(model::volume_image_instances(single, 1).instances, (std::vector<size_t>{1, 2})) << "every image";
}

TEST(model, frame_list_holds_every_frame_of_every_image_in_display_order) {
    SeriesRecord series;
    series.instances.push_back(instance({"cine", 2, std::nullopt, 50}));
    series.instances.push_back(instance({"doc", 1, std::nullopt, 1, kPdf}));
    series.instances.push_back(instance({"img", 3, std::nullopt}));
    model::order_series(series);
    // The document sorts first by its number 1 but gives no frames, so cine, now instance 1,
    // supplies frames 0-49 and img's single frame comes last: 51 frames in all.
    ASSERT_EQ(files_of(series), (std::vector<std::string>{"doc", "cine", "img"}));
    ASSERT_EQ(series.frames.size(), 51u);
    EXPECT_EQ(series.frames.front(), (FrameRef{1, 0}));
    EXPECT_EQ(series.frames[49], (FrameRef{1, 49}));
    EXPECT_EQ(series.frames.back(), (FrameRef{2, 0}));

    SeriesRecord only_pdf;
    only_pdf.instances.push_back(instance({"doc", 1, std::nullopt, 1, kPdf}));
    model::order_series(only_pdf);
    // A series holding only a PDF keeps its instance but has no frames.
    EXPECT_TRUE(only_pdf.frames.empty());
    EXPECT_EQ(only_pdf.instances.size(), 1u);
}

TEST(model, ordering_closely_spaced_slices_keeps_every_instance_once) {
    // Slices 0.00006 apart: neighbours fall back to numbers, slices two apart do not, so
    // the comparisons contradict each other. The sort must still give a permutation.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        SeriesRecord series;
        std::set<std::string> files;
        for (int i = 0; i < 97; ++i) {
            const std::string name = "f" + std::to_string(i);
            files.insert(name);
            // Numbers drawn from 0 to 49 repeat often, which adds ties to the contradicting
            // comparisons.
            series.instances.push_back(instance({"", int64_t(rng() % 50), i * 0.00006}));
            series.instances.back().file = make_shared_path(name);
        }
        std::shuffle(series.instances.begin(), series.instances.end(), rng);
        model::order_series(series);
        const auto ordered = files_of(series);
        // Equal sets together with equal sizes show that nothing is lost and nothing is
        // duplicated.
        EXPECT_EQ(std::set<std::string>(ordered.begin(), ordered.end()), files);
        EXPECT_EQ(ordered.size(), 97u);
        EXPECT_EQ(series.frames.size(), 97u);
    }
}

TEST(model, ordering_pass_touches_only_series_that_received_instances) {
    StudyModel m = model::new_study_model();
    std::vector<ScanItem> batch;
    for (const char* uid : {"3", "1", "2"}) {
        // UID 3 goes to series A, created first, and UIDs 1 and 2 go to series B, so list[0] is A
        // and list[1] is B.
        batch.push_back(item(uid, "P", "N", "S", uid[0] == '3' ? "A" : "B"));
        batch.back().instance.instance_number = std::stoll(uid);
    }
    model::merge_scan_batch(m, std::move(batch));
    auto& list = m.patients[0].studies[0].series;
    list[0].needs_ordering = false;  // as if ordered by an earlier update
    list[0].instances.push_back(instance({"late", 0, std::nullopt}));  // out of order on purpose
    // Only B is still marked, so it is ordered and gets 2 frames, while A keeps the late instance
    // appended out of order and has no frames.
    model::order_changed_series(m);
    EXPECT_FALSE(list[1].needs_ordering);
    EXPECT_EQ(list[1].instances[0].sop_instance_uid, "1");
    EXPECT_EQ(list[1].frames.size(), 2u);
    EXPECT_EQ(list[0].instances.back().file->native(), "late");
    EXPECT_TRUE(list[0].frames.empty());
}

TEST(model, real_series_come_out_in_slice_order) {
    REQUIRE_TESTDATA(data);
    for (const char* folder : {"series/ct_philips_s2010", "series/mr_coronal_dcm4che", "series/mr_adc_dcmqi"}) {
        auto [tx, rx] = chan::channel<ScanEvent>();
        // The scan sends its results over the channel; only Batch events are merged here.
        scan::scan_folder(data / folder, tx, std::make_shared<std::atomic<bool>>(false), [] {});
        tx.reset();
        StudyModel m = model::new_study_model();
        while (auto e = rx.try_recv()) {
            if (auto* b = std::get_if<scan_event::Batch>(&*e)) model::merge_scan_batch(m, std::move(b->items));
        }
        model::order_changed_series(m);
        ASSERT_EQ(m.patients.size(), 1u) << folder;
        const auto& series = m.patients[0].studies.at(0).series.at(0);
        ASSERT_GE(series.instances.size(), 16u) << folder;
        EXPECT_EQ(series.frames.size(), series.instances.size());
        const auto& o = *series.instances[0].orientation;
        // The slice normal is the row direction crossed with the column direction, taken from the
        // first instance's orientation.
        const std::array<double, 3> n{o[1] * o[5] - o[2] * o[4], o[2] * o[3] - o[0] * o[5], o[0] * o[4] - o[1] * o[3]};
        for (size_t i = 1; i < series.instances.size(); ++i) {
            const auto& a = series.instances[i - 1];
            const auto& b = series.instances[i];
            // Instance numbers must also rise strictly, so in these series the slice order agrees
            // with the numbering.
            EXPECT_LT(*a.instance_number, *b.instance_number) << folder << " at " << i;
            double da = 0, db = 0;
            for (int k = 0; k < 3; ++k) {
                da += (*a.position)[k] * n[k];
                db += (*b.position)[k] * n[k];
            }
            // Monotonic along the normal, in one direction for the whole series.
            const double step0 = [&] {
                double p0 = 0, p1 = 0;
                for (int k = 0; k < 3; ++k) {
                    p0 += (*series.instances[0].position)[k] * n[k];
                    p1 += (*series.instances[1].position)[k] * n[k];
                }
                return p1 - p0;
            }();
            EXPECT_GT((db - da) * step0, 0.0) << folder << " at " << i;
        }
        if (std::string_view(folder).ends_with("ct_philips_s2010")) {
            EXPECT_EQ(series.instances.front().file->filename(), "I10");
            EXPECT_EQ(series.instances.back().file->filename(), "I280");
        }
    }
}

// ---------------------------------------------------------------------------------------
// The tree order
// ---------------------------------------------------------------------------------------

TEST(model, sort_tree_orders_patients_studies_and_series) {
    StudyModel m;
    auto patient = [](std::string id, std::string name) { return fixture::patient_record(std::move(id), std::move(name)); };
    m.patients = {patient("2", "alpha"), patient("9", "Alpha"), patient("1", "Alpha"), patient("x", "")};
    auto study = [](std::string key, std::string date, std::string time) {
        return StudyRecord{std::move(key), std::move(date), std::move(time), "", "", {}};
    };
    auto& studies = m.patients[0].studies;
    studies = {study("old", "20200101", "120000"), study("undated", "", ""), study("morning", "20240101", "093000"),
               study("afternoon", "20240101", "140000"), study("new-same", "20240101", "140000")};
    auto series = [](std::optional<int64_t> number, std::string key) {
        SeriesRecord s;
        s.series_number = number;
        s.series_key = std::move(key);
        return s;
    };
    auto& list = studies[0].series;
    list = {series(10, "a"), series(2, "a"), series(std::nullopt, "a"), series(1, "1.9"), series(1, "1.10")};

    model::sort_tree(m);
    std::vector<std::string> got;
    for (const auto& p : m.patients) got.push_back(p.patient_name + "/" + p.patient_id);
    // Patients sort by name in byte order, so the empty name comes first and Alpha comes before
    // alpha; equal names then sort by ID, so Alpha/1 comes before Alpha/9.
    EXPECT_EQ(got, (std::vector<std::string>{"/x", "Alpha/1", "Alpha/9", "alpha/2"}));
    got.clear();
    // The patient sorted last is the one that came first in the input, the one holding the studies
    // set above.
    for (const auto& s : m.patients[3].studies) got.push_back(s.study_key);
    // Studies sort newest first by date, then by time; afternoon and new-same share both, so the
    // key decides, and the undated study comes last.
    EXPECT_EQ(got, (std::vector<std::string>{"afternoon", "new-same", "morning", "old", "undated"}));
    got.clear();
    // old, first in the input, now sits fourth among the studies and still holds the series.
    for (const auto& s : m.patients[3].studies[3].series) {
        got.push_back((s.series_number ? std::to_string(*s.series_number) : "-") + ":" + s.series_key);
    }
    // Series sort by rising number with unnumbered ones last; equal numbers compare keys as plain
    // strings, so 1.10 comes before 1.9.
    EXPECT_EQ(got, (std::vector<std::string>{"1:1.10", "1:1.9", "2:a", "10:a", "-:a"}));
}

// ---------------------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------------------

// Two patients share study "S"; only the second holds series "B".
StudyModel query_model() {
    StudyModel m = model::new_study_model();
    auto make_series = [](std::string key, std::vector<Spec> specs) {
        SeriesRecord s;
        s.series_key = std::move(key);
        for (const auto& spec : specs) s.instances.push_back(instance(spec));
        model::order_series(s);
        return s;
    };
    const char* other = "1.2.840.10008.5.1.4.1.1.11.1";  // a presentation state: kind Other
    PatientRecord p1 = fixture::patient_record("1", "One");
    p1.studies.push_back(StudyRecord{"S", "2024", "", "first", "", {}});
    p1.studies[0].series.push_back(make_series("A", {{"a1", 1, std::nullopt}}));
    PatientRecord p2 = fixture::patient_record("2", "Two");
    p2.studies.push_back(StudyRecord{"S", "2023", "", "second", "", {}});
    auto& s = p2.studies[0].series;
    // B holds two distinct files whose names differ only in the separator; the first has 3 frames,
    // so B has 4 frames.
    s.push_back(make_series("B", {{"x\\y.dcm", 1, std::nullopt, 3}, {"x/y.dcm", 2, std::nullopt}}));
    // An image beside an SR still makes an image series; report and pdf are document series, and
    // other appears in neither list, as the study_series_keys test expects.
    s.push_back(make_series("mixed", {{"m1", 1, std::nullopt}, {"m2", 2, std::nullopt, 1, kSr}}));
    s.push_back(make_series("report", {{"r", 1, std::nullopt, 1, kSr}}));
    s.push_back(make_series("other", {{"o", 1, std::nullopt, 1, other}}));
    s.push_back(make_series("pdf", {{"p", 1, std::nullopt, 1, kPdf}}));
    p2.studies.push_back(StudyRecord{"T", "2022", "", "third", "", {}});
    // A second study keyed S under patient two; lookups by that key return the first one, the 2023
    // study.
    p2.studies.push_back(StudyRecord{"S", "2021", "", "fourth", "", {}});
    m.patients = {std::move(p1), std::move(p2)};
    return m;
}

const PatientKey kOne{"1", "One"}, kTwo{"2", "Two"};

TEST(model, find_series_looks_only_under_the_patient_the_key_names) {
    StudyModel m = query_model();
    const struct Case {
        PatientKey patient;
        const char* study;
        const char* series;
        const StudyRecord* study_found;
        const SeriesRecord* series_found;
    } cases[] = {
        {kOne, "S", "A", &m.patients[0].studies[0], &m.patients[0].studies[0].series[0]},
        {kTwo, "S", "B", &m.patients[1].studies[0], &m.patients[1].studies[0].series[0]},
        {kOne, "S", "B", &m.patients[0].studies[0], nullptr},  // only the other patient's study has it
        {kTwo, "S", "A", &m.patients[1].studies[0], nullptr},
        {PatientKey{"1", "Two"}, "S", "B", nullptr, nullptr},  // ID and name must both match
        {kTwo, "T", "B", &m.patients[1].studies[1], nullptr},
        {kOne, "T", "B", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patient.patient_name + " " + c.study + " " + c.series);
        // A series key nests a study key, which nests the patient key, so every lookup is scoped
        // to that patient.
        const SeriesKey key{{c.patient, c.study}, c.series};
        EXPECT_EQ(model::find_study(m, key.study), c.study_found);
        EXPECT_EQ(model::find_series(m, key), c.series_found);
    }
}

TEST(model, frame_position_finds_a_frame_by_file_and_number) {
    StudyModel m = query_model();
    const SeriesRecord& b = m.patients[1].studies[0].series[0];  // "x\y.dcm" with 3 frames, then "x/y.dcm"
    // The frames of x\y.dcm are positions 0-2 and the one frame of x/y.dcm is position 3;
    // x//./y.dcm finds that same file, while a frame beyond a file's count or a file the series
    // lacks gives nullopt.
    struct Case {
        const char* file;
        uint32_t frame;
        std::optional<size_t> expected;
    } cases[] = {
        {"x\\y.dcm", 0, 0},     {"x\\y.dcm", 2, 2},   {"x/y.dcm", 0, 3},   {"x//./y.dcm", 0, 3},
        {"x\\y.dcm", 3, std::nullopt},  // a frame the file does not have
        {"x/y.dcm", 1, std::nullopt},   {"y.dcm", 0, std::nullopt},  // a file the series does not hold
    };
    for (const auto& c : cases) EXPECT_EQ(model::frame_position(b, c.file, c.frame), c.expected) << c.file << " " << c.frame;
}

TEST(model, study_series_keys_lists_image_or_document_series_of_the_patients_own_study) {
    StudyModel m = query_model();
    auto keys = [&](const PatientKey& patient, const std::string& study, bool images) {
        std::vector<std::string> out;
        for (const auto& k : model::study_series_keys(m.patients, {patient, study}, images)) {
            EXPECT_EQ(k.study, (StudyKey{patient, study}));
            out.push_back(k.series);
        }
        return out;
    };
    // The checks run again after the patients are swapped, which shows the result does not depend
    // on catalogue order.
    for (const bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "patients swapped" : "catalogue order");
        EXPECT_EQ(keys(kOne, "S", true), (std::vector<std::string>{"A"}));
        EXPECT_TRUE(keys(kOne, "S", false).empty());
        EXPECT_EQ(keys(kTwo, "S", true), (std::vector<std::string>{"B", "mixed"}));
        EXPECT_EQ(keys(kTwo, "S", false), (std::vector<std::string>{"report", "pdf"}));
        EXPECT_TRUE(keys(kTwo, "none", true).empty());
        // Study T exists under patient two but holds no series.
        EXPECT_TRUE(keys(kTwo, "T", true).empty());
        EXPECT_TRUE(keys(kOne, "T", false).empty());
        std::swap(m.patients[0], m.patients[1]);
    }

    // The cursor yields, one per call, what study_series_keys gives for patient two's study S with
    // images false, and then nullopt on every further call.
    model::SeriesKeyCursor cursor{&m.patients[1], &m.patients[1].studies[0], 0, false};
    EXPECT_EQ(model::next_series_key(cursor), (SeriesKey{{kTwo, "S"}, "report"}));
    EXPECT_EQ(model::next_series_key(cursor), (SeriesKey{{kTwo, "S"}, "pdf"}));
    EXPECT_EQ(model::next_series_key(cursor), std::nullopt);
    EXPECT_EQ(model::next_series_key(cursor), std::nullopt);
}

TEST(model, next_other_study_skips_every_study_with_the_left_out_key) {
    StudyModel m = query_model();
    // The cursor walks patient two from index 0, skipping key S: of S, T and the second S, only T
    // is offered, with its date and description.
    model::OtherStudyCursor cursor{&m.patients[1], 0, "S"};
    auto step = model::next_other_study(cursor);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->key, (StudyKey{kTwo, "T"}));
    EXPECT_EQ(step->study_date, "2022");
    EXPECT_EQ(step->study_description, "third");
    EXPECT_FALSE(model::next_other_study(cursor));

    // Patient one holds only study S, so nothing is offered.
    model::OtherStudyCursor single{&m.patients[0], 0, "S"};
    EXPECT_FALSE(model::next_other_study(single));
}

// The other studies offered beside a reference study are of the same person as far as the
// files tell: a record that names nobody offers none, and a study whose birth date or sex
// differs from the reference study's, where both state one, is left out.
TEST(model, next_other_study_leaves_out_studies_of_another_person) {
    // birth_dates and sexes collect the values a study's files state; an empty list means the
    // files state none.
    const auto study = [](std::string key, std::vector<std::string> birth_dates, std::vector<std::string> sexes) {
        StudyRecord s{std::move(key), "", "", "", "", {}};
        for (const std::string& b : birth_dates) s.birth_dates.add(b);
        for (const std::string& x : sexes) s.sexes.add(x);
        return s;
    };
    const struct {
        const char* name;
        PatientRecord patient;
        std::vector<std::string> others;  // of the first study
    } cases[] = {
        {"files that agree or say nothing",
         fixture::patient_record("1", "Doe", "", {study("R", {"1950"}, {"F"}), study("A", {"1950"}, {}),
                                                  study("B", {}, {"F"}), study("C", {}, {})}),
         {"A", "B", "C"}},
        {"another birth date or sex",
         fixture::patient_record("1", "Doe", "", {study("R", {"1950"}, {"F"}), study("A", {"1980"}, {"F"}),
                                                  study("B", {"1950"}, {"M"})}),
         {}},
        {"a study whose own files disagree",
         fixture::patient_record("1", "Doe", "", {study("R", {"1950", "1980"}, {}), study("A", {"1950"}, {}),
                                                  study("B", {"1980", "1950"}, {})}),
         {"B"}},
        {"a name without an ID names somebody",
         fixture::patient_record("", "Doe", "", {study("R", {}, {}), study("A", {}, {})}), {"A"}},
        {"an ID without a name names somebody",
         fixture::patient_record("7", "", "", {study("R", {}, {}), study("A", {}, {})}), {"A"}},
        {"no name and no ID: anonymised studies of many people",
         fixture::patient_record("", "", "", {study("R", {"1950"}, {"F"}), study("A", {"1950"}, {"F"})}), {}},
    };
    // In the case of disagreeing files, R states both 1950 and 1980; B, with the same two values
    // in another order, is offered, while A, with 1950 alone, is left out.
    for (const auto& c : cases) {
        model::OtherStudyCursor cursor{&c.patient, 0, "R"};
        std::vector<std::string> others;
        while (auto other = model::next_other_study(cursor)) others.push_back(other->key.study_key);
        EXPECT_EQ(others, c.others) << c.name;
    }
}

// ---------------------------------------------------------------------------------------
// Two patients' files
// ---------------------------------------------------------------------------------------

// Two patients' files read as the scan reads them: whatever UIDs they share, each
// patient's study, series and file are found by that patient's keys, and only a real
// Study Instance UID under both is reported.
TEST(model, each_patients_study_series_and_file_stay_under_that_patient) {
    using fixture::SharedUids;
    // The fixture writes the two patients' files with no shared UIDs, with shared study and series
    // UIDs, or with only the study UID shared.
    for (const SharedUids uids : {SharedUids::None, SharedUids::StudyAndSeries, SharedUids::StudyOnly}) {
        SCOPED_TRACE(int(uids));
        fixture::TempDir dir;
        fixture::write_two_patients(dir.path(), uids);
        std::vector<ScanItem> batch;
        for (const char* file : {fixture::kAnn.file, fixture::kBen.file}) {
            // The headers are read from the written files, so the keys are the ones the scan
            // itself derives.
            HeaderOutcome read = scan::read_instance_header(dir / file);
            ASSERT_EQ(read.kind, HeaderOutcome::Kind::Item) << read.problem;
            batch.push_back(std::move(read.item));
        }
        StudyModel m = model::new_study_model();
        model::merge_scan_batch(m, std::move(batch));
        model::order_changed_series(m);
        model::sort_tree(m);

        ASSERT_EQ(m.patients.size(), 2u);
        for (const fixture::FixturePatient& who : {fixture::kAnn, fixture::kBen}) {
            SCOPED_TRACE(who.name);
            const PatientKey patient{who.id, who.name};
            const PatientRecord* record = model::find_patient(m, patient);
            ASSERT_NE(record, nullptr);
            ASSERT_EQ(record->studies.size(), 1u);
            // The study key is built from the record, so the lookups below use the same key a
            // caller would hold.
            const StudyKey study = model::study_key(*record, record->studies[0]);
            EXPECT_EQ(model::find_study(m, study), &record->studies[0]);
            const std::vector<SeriesKey> keys = model::study_series_keys(m.patients, study, true);
            ASSERT_EQ(keys.size(), 1u);
            const SeriesRecord* series = model::find_series(m, keys[0]);
            ASSERT_NE(series, nullptr);
            ASSERT_EQ(series->instances.size(), 1u);
            EXPECT_EQ(series->instances[0].file->filename(), who.file);
        }

        const std::vector<model::SharedStudy> shared = model::shared_studies(m);
        if (uids == SharedUids::None) {
            EXPECT_TRUE(shared.empty()) << "substitute keys are not UIDs";
        } else {
            ASSERT_EQ(shared.size(), 1u);
            // The shared study names both patients in this order, and the file it gives is Ben's.
            EXPECT_EQ(shared[0].study_key, fixture::kSharedStudyUid);
            EXPECT_EQ(shared[0].patients, (std::vector<PatientKey>{{fixture::kAnn.id, fixture::kAnn.name},
                                                                   {fixture::kBen.id, fixture::kBen.name}}));
            ASSERT_TRUE(shared[0].file);
            EXPECT_EQ(shared[0].file->filename(), fixture::kBen.file);
        }
    }
}

TEST(model, shared_studies_list_each_study_uid_once_with_all_its_patients) {
    StudyModel m = model::new_study_model();
    std::vector<ScanItem> batch;
    const auto add = [&](std::string sop, std::string id, std::string study, std::string series, const char* file) {
        batch.push_back(item(std::move(sop), id, "Name " + id, std::move(study), std::move(series)));
        batch.back().instance.file = make_shared_path(file);
    };
    add("1", "P1", "1.2", "1.2.1", "/a/1");
    add("2", "P2", "1.2", "1.2.1", "/b/2");
    add("3", "P2", "1.2", "1.2.2", "/b/3");  // two series of one patient: still one study
    add("4", "P3", "1.2", "1.2.9", "/c/4");
    add("5", "P1", "1.3", "1.3.1", "/a/5");  // one patient only
    // P1 and P2 share a substitute study key made for a folder without UIDs; it is not reported,
    // since only real UIDs count.
    add("6", "P1", "(no study uid) /d", "(no series uid) /d", "/d/6");
    add("7", "P2", "(no study uid) /d", "(no series uid) /d", "/d/7");
    model::merge_scan_batch(m, std::move(batch));

    const std::vector<model::SharedStudy> shared = model::shared_studies(m);
    // Only 1.2 qualifies: it lists three patients, each once, though P2 holds two series of it.
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].study_key, "1.2");
    EXPECT_EQ(shared[0].patients,
              (std::vector<PatientKey>{{"P1", "Name P1"}, {"P2", "Name P2"}, {"P3", "Name P3"}}));
    ASSERT_TRUE(shared[0].file);
    // The file given is /b/2, P2's first file of the study, not P1's /a/1.
    EXPECT_EQ(*shared[0].file, "/b/2");
}

TEST(model, new_models_are_empty_and_independent) {
    StudyModel a = model::new_study_model();
    StudyModel b = model::new_study_model();
    std::vector<ScanItem> batch;
    batch.push_back(item("u"));
    batch.back().key_image_refs = {"K"};
    // Only a receives the batch; b must show none of its patients, key images, remembered UIDs or
    // count.
    model::merge_scan_batch(a, std::move(batch));
    EXPECT_EQ(a.instance_count, 1u);
    EXPECT_TRUE(b.patients.empty());
    EXPECT_FALSE(model::has_key_images(b));
    EXPECT_TRUE(b.seen_sop_uids.empty());
    EXPECT_EQ(b.instance_count, 0u);
}

}  // namespace
