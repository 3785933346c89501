// The study tools group of the toolbar: its derived flags and control states, the Measure
// menu's actions, the comparison candidates and the comparison itself over catalogues
// built in memory, then the group clicked through in the headless shell.
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>

#include "app/panels/study_tools.hpp"
#include "app/panels/study_tool_controls.hpp"
#include "app/panels/toolbar_menus.hpp"
#include "app/selection.hpp"
#include "app/startup.hpp"
#include "app/volume/mpr_view.hpp"
#include "app/volume/volume_views.hpp"
#include "platform/headless.hpp"
#include "support/catalogue_scan.hpp"
#include "support/fixtures.hpp"
#include "support/png_oracle.hpp"
#include "support/records.hpp"
#include "support/toolkit_probe.hpp"
#include "support/waiting.hpp"

namespace {

namespace fs = std::filesystem;
using platform::pointer_button;
using platform::pointer_moved;

//-----------------------------------------------------------------------------
// Catalogue in memory
//-----------------------------------------------------------------------------

constexpr std::array<double, 6> kAxial{1, 0, 0, 0, 1, 0};
// Six direction cosines, row then column, as DICOM's image orientation gives them: kAxial's column
// runs along +y, kCoronal's along -z, so a series whose first image takes kCoronal lies in another
// plane than an axial reference.
constexpr std::array<double, 6> kCoronal{1, 0, 0, 0, 0, -1};

// A one-frame 2×2 instance under a /virtual/ path named by its UID, with a fixed SOP class; no
// such file exists, so every pixel a test needs must come from the frame cache or a shown frame.
InstanceRecord image(const std::string& uid, std::optional<std::array<double, 6>> orientation = kAxial) {
    InstanceRecord r;
    r.file = make_shared_path("/virtual/" + uid);
    r.frames = 1;
    r.rows = r.columns = 2;
    r.sop_class_uid = "1.2.840.10008.5.1.4.1.1.2";
    r.sop_instance_uid = uid;
    r.orientation = orientation;
    return r;
}

// Only the first instance takes the given orientation and the rest stay axial; frame i maps to
// instance i, frame 0, and needs_ordering is off so that order is kept. For example, series("A",
// "CT", 3) holds instances A.0, A.1 and A.2, the UIDs that key_images refers to.
SeriesRecord series(const std::string& key, const std::string& modality, size_t images,
                    const std::string& description = "", std::optional<std::array<double, 6>> orientation = kAxial) {
    SeriesRecord s;
    s.series_key = key;
    s.modality = modality;
    s.series_description = description;
    s.needs_ordering = false;
    for (size_t i = 0; i < images; ++i) {
        s.instances.push_back(image(key + "." + std::to_string(i), i == 0 ? orientation : kAxial));
        s.frames.push_back({i, 0});
    }
    return s;
}

// Key, date and description go to their fields and the two other string fields stay empty, so a
// study with empty date and description is labelled only from its series.
StudyRecord study(const std::string& key, const std::string& date, const std::string& description,
                  std::vector<SeriesRecord> list) {
    return StudyRecord{key, date, "", description, "", std::move(list)};
}

// Every patient made here has the same name, sex and fixture defaults; only the ID tells them
// apart.
PatientRecord patient(const std::string& id, std::vector<StudyRecord> studies) {
    return fixture::patient_record(id, "Doe Jane", "F", std::move(studies));
}

// Keys of the patients that patient() makes.
StudyKey study_of(const std::string& patient_id, std::string study) {
    return StudyKey{PatientKey{patient_id, "Doe Jane"}, std::move(study)};
}
SeriesKey key_of(const std::string& patient_id, std::string study, std::string series) {
    return SeriesKey{study_of(patient_id, std::move(study)), std::move(series)};
}

// Resolves a display position through the series' frame table to its instance and frame, the same
// job key the frame cache is filled under. The series must be in the model, since the lookup is
// dereferenced unchecked.
DecodeJob job_of(const ViewerApp& app, const SeriesKey& key, size_t position) {
    const SeriesRecord& s = *model::find_series(app.media.model, key);
    const InstanceRecord& instance = s.instances[s.frames[position].instance];
    return {{instance.file, s.frames[position].frame}, false};
}

// 2×2 RGB gives 2·2·3 = 12 bytes, all set to value; an exported PNG of this frame therefore reads
// back as twelve equal bytes.
decode::DecodeResult colour_frame(uint8_t value) {
    auto f = std::make_shared<decode::DecodedFrame>();
    f->columns = f->rows = 2;
    f->pixels = decode::RgbPixels{std::vector<uint8_t>(12, value)};
    f->photometric = "RGB";
    return f;
}

// Each test gets a fresh app over the headless shell and an empty temporary folder.
class StudyTools : public ::testing::Test {
protected:
    void SetUp() override {
        app = app::new_viewer_app(shell.context(), {std::nullopt, 256 * app::kMiB, false}, std::nullopt);
        loader::shutdown_pool(app->media.decode);  // the files are virtual: nothing is decoded
        // The notice is cleared so the comparison tests can check that nothing sets it again.
        app->notice.reset();
    }

    // Members are destroyed in reverse order, so the app goes first, then the folder, and the
    // shell whose context the app was built on goes last.
    platform::HeadlessShell shell;
    fixture::TempDir dir;
    std::unique_ptr<ViewerApp> app;
};

//-----------------------------------------------------------------------------
// Flags and control states
//-----------------------------------------------------------------------------

TEST_F(StudyTools, volume_flags_follow_the_open_view_or_the_build_in_progress) {
    // Each case gives which views are open, whether a build is pending and where it would open,
    // and the three flags expected.
    const struct {
        const char* name;
        bool mpr, build, view3d, open_3d;
        extra::StudyToolFlags flags;
    } cases[] = {
        {"nothing", false, false, false, true, {false, false, false}},
        {"MPR open", true, false, false, true, {true, true, false}},
        {"3D open", false, false, true, false, {true, false, true}},
        {"build for MPR", false, true, false, false, {true, true, false}},
        {"build for 3D", false, true, false, true, {true, false, true}},
        {"3D open with a build for MPR", false, true, true, false, {true, true, true}},
    };
    // All three optionals are reset before each case so one case's view or build cannot carry into
    // the next. For example, "3D open with a build for MPR" expects both mpr_selected and
    // view3d_selected, because the open 3D view and the build bound for MPR each select their own
    // button.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->mpr.reset();
        app->view3d.reset();
        app->volume_build.reset();
        if (c.mpr) app->mpr = MprState{};
        if (c.view3d) app->view3d = View3dState{};
        if (c.build) app->volume_build.emplace();
        app->open_3d_when_built = c.open_3d;
        const extra::StudyToolFlags f = extra::study_tool_flags(*app);
        EXPECT_EQ(f.volume_view_active, c.flags.volume_view_active);
        EXPECT_EQ(f.mpr_selected, c.flags.mpr_selected);
        EXPECT_EQ(f.view3d_selected, c.flags.view3d_selected);
    }
}

TEST_F(StudyTools, controls_are_enabled_by_the_study_the_key_images_the_candidates_and_the_volume_views) {
    // Series A has one image and B has five, so the case's active series decides the single-image
    // cases against the multi-image ones.
    app->media.model.patients.push_back(
        patient("P", {study("S", "", "", {series("A", "CT", 1), series("B", "CT", 5)})}));
    // The range (4, 3) on five-image B is expected to behave like a single image: cine stays off
    // exactly as in "study, one image".
    const struct {
        const char* name;
        bool shown_study, key_images, volume_view;
        size_t candidates;
        std::optional<SeriesKey> series;
        std::optional<std::pair<uint64_t, uint64_t>> range;
        // auto, measure, mpr/3d, ★, compare, png, ▶
        std::array<bool, 7> enabled;
    } cases[] = {
        {"no study shown", false, false, false, 0, {}, {}, {false, true, false, false, false, true, false}},
        {"study, one image", true, false, false, 0, key_of("P", "S", "A"), {}, {true, true, false, false, false, true, false}},
        {"two images and more", true, true, false, 2, key_of("P", "S", "B"), {}, {true, true, false, true, true, true, true}},
        {"a range of one image", true, false, false, 0, key_of("P", "S", "B"), std::pair<uint64_t, uint64_t>(4, 3),
         {true, true, false, false, false, true, false}},
        {"a volume view", true, true, true, 2, key_of("P", "S", "B"), {}, {false, false, true, false, false, false, false}},
    };
    // Key images belong to the patient, so in "two images and more" ★ is on while the key image is
    // A.0 and B is the active series.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->shown_study = c.shown_study ? std::optional<StudyKey>(study_of("P", "S")) : std::nullopt;
        app->media.model.patients.front().key_images.clear();
        if (c.key_images) app->media.model.patients.front().key_images.insert("A.0");
        app->mpr.reset();
        if (c.volume_view) app->mpr = MprState{};
        app::active_cell(*app).assigned_series = c.series;
        app::active_cell(*app).frame_range = c.range;
        // The candidate count comes from the caller, so compare is enabled here by that number
        // alone and not by the catalogue.
        const extra::StudyToolStates s = extra::study_tool_states(*app, c.candidates);
        const std::array<bool, 7> got{s.auto_enabled,      s.measure_enabled, s.volume_enabled, s.key_image_enabled,
                                      s.compare_enabled,   s.export_enabled,  s.cine_enabled};
        EXPECT_EQ(got, c.enabled);
        // mpr_selected follows the open MPR view, and with no 3D view set view3d_selected must
        // stay off in every case.
        EXPECT_EQ(s.mpr_selected, c.volume_view);
        EXPECT_FALSE(s.view3d_selected);
    }
}

// The four measurement tools name themselves; any other tool falls back to the combo's "Measure"
// title.
TEST(study_tools, measure_combo_names_the_measurement_tool_in_use) {
    const struct {
        ViewportTool tool;
        const char* text;
    } cases[] = {
        {ViewportTool::Distance, "Distance"},        {ViewportTool::Angle, "Angle"},
        {ViewportTool::RectangleRoi, "Rectangle ROI"}, {ViewportTool::EllipseRoi, "Ellipse ROI"},
        {ViewportTool::WindowLevel, "Measure"},      {ViewportTool::Pan, "Measure"},
        {ViewportTool::Zoom, "Measure"},
    };
    for (const auto& c : cases) EXPECT_STREQ(extra::measure_combo_text(c.tool), c.text);
}

//-----------------------------------------------------------------------------
// Measure menu
//-----------------------------------------------------------------------------

TEST_F(StudyTools, measure_menu_choices_set_the_tool_and_clear_measurements_dropping_the_draft) {
    // Two paths whose frames key the measurement map; b's entry holds an empty list, so it still
    // counts in the map's size.
    const SharedPath a = make_shared_path("/virtual/a"), b = make_shared_path("/virtual/b");
    const struct {
        const char* name;
        extra::MeasureChoice choice;
        bool shown;
        ViewportTool tool;
        size_t left;  // entries of the measurement map afterwards
    } cases[] = {
        {"tool", {ViewportTool::Angle, false, false}, true, ViewportTool::Angle, 3},
        {"this image", {{}, true, false}, true, ViewportTool::WindowLevel, 2},
        {"this image without a frame", {{}, true, false}, false, ViewportTool::WindowLevel, 3},
        {"all", {{}, false, true}, true, ViewportTool::WindowLevel, 0},
    };
    // The three fields of a choice pick, case by case, a tool, this image or all. Every case
    // re-seeds three map entries and a draft, and every choice drops the draft. For "this image"
    // the shown frame is (a, 1), so 3 entries become 2; with no shown frame nothing is removed and
    // 3 are left.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->tool = ViewportTool::WindowLevel;
        app->media.measurements = {
            {FrameId{a, 0}, {Measurement{}}}, {FrameId{a, 1}, {Measurement{}}}, {FrameId{b, 0}, {}}};
        app->measurement_draft = MeasurementDraft{FrameId{a, 0}, ViewportTool::Distance, {{1, 2}}};
        app::active_cell(*app).shown_frame.reset();
        // The shown frame's path is an equal path in another allocation.
        if (c.shown)
            app::active_cell(*app).shown_frame =
                ShownFrame{DecodeJob{{make_shared_path("/virtual/a"), 1}, true}, colour_frame(1), 0};
        extra::apply_measure_choice(*app, c.choice);
        EXPECT_EQ(app->tool, c.tool);
        EXPECT_EQ(app->media.measurements.size(), c.left);
        // The removed entry must be the one keyed like the shown frame; this holds only if frame
        // ids compare their paths by content, since the shown frame's path is a separate
        // allocation.
        if (c.left == 2) {
            EXPECT_FALSE(app->media.measurements.count(FrameId{a, 1}));
        }
        EXPECT_FALSE(app->measurement_draft);
    }
}

//-----------------------------------------------------------------------------
// Comparison
//-----------------------------------------------------------------------------

TEST_F(StudyTools, candidates_are_the_other_studies_of_the_reference_studys_patient) {
    // P3 also holds a study keyed S1 with the same series as P1's, so candidates must be looked up
    // under the reference's patient and not by study key alone.
    app->media.model.patients = {
        patient("P1", {study("S1", "20240101", "Head", {series("A", "CT", 2)}), study("S0", "20230101", "Old", {}),
                       study("S2", "", "", {series("B", "CT", 1)})}),
        patient("P2", {study("T1", "20200101", "Knee", {}), study("T2", "20210101", "Knee again", {})}),
        // The UID of P1's first study under another patient, beside a study of his own.
        patient("P3", {study("U1", "20190101", "Hand", {}), study("S1", "20180101", "Head", {series("A", "CT", 2)})}),
    };
    const struct {
        const char* name;
        std::optional<StudyKey> shown;
        std::optional<SeriesKey> active;
        std::vector<std::string> keys;
    } cases[] = {
        {"nothing", {}, {}, {}},
        {"shown study", study_of("P2", "T2"), {}, {"T1"}},
        {"active series first", study_of("P2", "T2"), key_of("P1", "S1", "A"), {"S0", "S2"}},
        {"middle study", study_of("P1", "S0"), {}, {"S1", "S2"}},
        {"a UID of two patients", {}, key_of("P3", "S1", "A"), {"U1"}},
        {"unknown study", study_of("P1", "X"), {}, {}},
        {"a study of another patient", study_of("P2", "S0"), {}, {}},
    };
    // The active cell's series, when set, is the reference, ahead of the shown study: in "active
    // series first" the shown P2/T2 is ignored and P1's other studies S0 and S2 come back. An
    // unknown study, or S0 named under P2 where it does not exist, gives nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->shown_study = c.shown;
        app::active_cell(*app).assigned_series = c.active;
        std::vector<std::string> keys;
        for (const auto& other : extra::comparison_candidates(*app)) {
            // Each candidate belongs to the reference's patient: the active series' patient if
            // there is one, else the shown study's.
            EXPECT_EQ(other.key.patient, (c.active ? c.active->study : *c.shown).patient);
            keys.push_back(other.key.study_key);
        }
        EXPECT_EQ(keys, c.keys);
    }
    // Labels read as the studies' headers in the patient list, also without date and description.
    app->shown_study = study_of("P1", "S1");
    app::active_cell(*app).assigned_series.reset();
    std::vector<std::string> labels;
    for (const auto& other : extra::comparison_candidates(*app))
        labels.push_back(extra::candidate_label(app->media.model, other));
    // S0's date 20230101 is written 2023-01-01, two spaces and its description; S2 has neither, so
    // it reads "(no date)" followed by its modality and series count.
    EXPECT_EQ(labels, (std::vector<std::string>{"2023-01-01  Old", "(no date)  CT · 1 series"}));
}

// Files as a scan reads them: two anonymised people in one folder are listed as one
// patient, and so are files of one ID and name that state two birth dates or two sexes.
// Compare offers no study of another person.
TEST_F(StudyTools, candidates_leave_out_the_studies_of_another_person) {
    // Two anonymous studies with conflicting birth dates and sexes, and four studies of one ID and
    // name: D2 has another birth date, D3 states no sex, and D4 states another sex than D1.
    const struct {
        const char* study;
        const char* id;
        const char* name;
        const char* birth_date;
        const char* sex;
    } files[] = {
        {"A1", "", "", "19700101", "M"},          {"A2", "", "", "19900101", "F"},
        {"D1", "12345", "DOE^JOHN", "19500101", "M"}, {"D2", "12345", "DOE^JOHN", "19800202", "M"},
        {"D3", "12345", "DOE^JOHN", "19500101", ""},  {"D4", "12345", "DOE^JOHN", "19500101", "F"},
    };
    for (const auto& f : files) {
        // The study UID ends in the study's digit followed by 1 for the A files and 2 for the D
        // files, e.g. D2 ends in "22", so all six are distinct studies; each series UID is its
        // study UID with ".1" appended.
        const std::string uid = std::string("1.2.826.0.1.3680043.2.1125.35.") + f.study[1] + (f.study[0] == 'A' ? "1" : "2");
        fixture::DicomBuilder b;
        // The DICOM tags set are study description (0008,1030), study and series instance UIDs
        // (0020,000D/000E) and birth date (0010,0030); ID, name and sex follow only when
        // non-empty, so an empty value is absent rather than written empty.
        b.grey_image(2, 2)
            .pixels(std::vector<uint8_t>(8, 0), true)
            .set(0x0008, 0x1030, f.study)
            .set(0x0020, 0x000D, uid)
            .set(0x0020, 0x000E, uid + ".1")
            .set(0x0010, 0x0030, f.birth_date);
        if (*f.id) b.set(0x0010, 0x0020, f.id);
        if (*f.name) b.set(0x0010, 0x0010, f.name);
        if (*f.sex) b.set(0x0010, 0x0040, f.sex);
        b.write(dir / (std::string(f.study) + ".dcm"));
    }
    // The scan lists two patients: the two anonymous files as one, and all four D files as one.
    app->media.model = fixture::scan_catalogue(dir.path()).model;
    ASSERT_EQ(app->media.model.patients.size(), 2u);
    // The scan keys the person by ID and by the name shown as "DOE, JOHN", not the stored
    // DOE^JOHN.
    const PatientKey nobody{"", ""}, doe{"12345", "DOE, JOHN"};
    // Finds the study by its description under that patient; a description not found yields a
    // default key.
    const auto key_of_study = [&](const PatientKey& patient, const char* description) {
        for (const StudyRecord& s : model::find_patient(app->media.model, patient)->studies)
            if (s.study_description == description) return StudyKey{patient, s.study_key};
        return StudyKey{};
    };
    // The expected offers show that a study is offered only when no stated birth date or sex
    // contradicts the reference: D3, which lacks a sex, pairs with both D1 and D4; D1 and D4
    // conflict on sex; D2 conflicts with all on birth date; and A1 and A2 differ in both.
    const struct {
        PatientKey patient;
        const char* shown;
        std::vector<std::string> offered;  // descriptions
    } cases[] = {
        {nobody, "A1", {}}, {nobody, "A2", {}}, {doe, "D1", {"D3"}}, {doe, "D2", {}}, {doe, "D3", {"D1", "D4"}}, {doe, "D4", {"D3"}},
    };
    for (const auto& c : cases) {
        app->shown_study = key_of_study(c.patient, c.shown);
        std::vector<std::string> offered;
        for (const model::OtherStudy& other : extra::comparison_candidates(*app)) offered.push_back(other.study_description);
        // Sorted because only the set of studies offered is checked, not their order.
        std::sort(offered.begin(), offered.end());
        EXPECT_EQ(offered, c.offered) << c.shown;
    }
}

// The reference is a three-image CT "Brain" series shown at image 2 in a 2×2 grid. An MR-only
// study, an empty series or a "Scout" localizer gives no match. Coronal "BRAIN" loses to axial
// "brain" with more images, and of two equal candidates the later one is taken.
TEST_F(StudyTools, comparison_shows_the_best_series_of_the_other_study_beside_the_active_one) {
    const struct {
        const char* name;
        std::vector<SeriesRecord> other;
        std::optional<std::string> right;  // series in the right cell; none: the grid stays
        bool says_no_match;
    } cases[] = {
        {"only MR", {series("M", "MR", 3)}, {}, true},
        {"no images or localizers only", {series("E", "CT", 0), series("L", "CT", 3, "Scout")}, {}, true},
        {"plane and description win", {series("C1", "CT", 3, "BRAIN", kCoronal), series("C2", "CT", 9, "brain")}, "C2", false},
        {"a tie goes to the later series", {series("T1", "CT", 3, "x"), series("T2", "CT", 3, "y")}, "T2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->media.model.patients = {
            patient("P", {study("S1", "", "", {series("R", "CT", 3, "Brain")}), study("S2", "", "", c.other)})};
        // The grid starts at 2×2 with a title and layout choice set, so the test can tell a
        // comparison that rebuilt the layout from one that left it alone.
        app::set_grid(*app, 2, 2);
        app->shown_study = study_of("P", "S1");
        app::active_cell(*app).assigned_series = key_of("P", "S1", "R");
        app::active_cell(*app).image_index = 2;
        app->notice.reset();
        app->status.reset();
        app->layout_title = "before";
        app->user_chose_layout = false;
        extra::apply_comparison(*app, study_of("P", "S2"));
        EXPECT_FALSE(app->notice) << "the status bar shows the start-up notice only before any scan";
        ASSERT_EQ(bool(app->status), c.says_no_match);
        // A failed match reports through the status bar as a plain message, not as an error.
        if (c.says_no_match) {
            EXPECT_EQ(app->status->text, "No matching series in the other study.");
            EXPECT_FALSE(app->status->error);
        }
        // No match leaves all four cells and the old title in place.
        if (!c.right) {
            EXPECT_EQ(app->grid_rows * app->grid_cols, 4u);
            EXPECT_EQ(app->layout_title, "before");
            continue;
        }
        // A match gives one row of two cells: the reference keeps its series and its image 2, the
        // chosen series opens at image 0, and the layout counts as chosen by the user.
        EXPECT_EQ(app->grid_rows, 1u);
        EXPECT_EQ(app->grid_cols, 2u);
        EXPECT_EQ(app->shown_study, study_of("P", "S1"));
        EXPECT_EQ(app->compared_study, study_of("P", "S2"));
        EXPECT_TRUE(app->user_chose_layout);
        EXPECT_EQ(app->layout_title, "Comparison of two studies");
        EXPECT_EQ(app::cell(*app, 0).assigned_series, key_of("P", "S1", "R"));
        EXPECT_EQ(app::cell(*app, 0).image_index, 2u);
        EXPECT_EQ(app::cell(*app, 1).assigned_series, key_of("P", "S2", *c.right));
        EXPECT_EQ(app::cell(*app, 1).image_index, 0u);
    }
}

// None of these inputs may change the grid, set a compared study or raise a notice: no active
// series, an unknown study or patient, or an active series missing from the catalogue.
TEST_F(StudyTools, comparison_without_a_series_or_a_known_study_changes_nothing) {
    app->media.model.patients = {
        patient("P", {study("S1", "", "", {series("R", "CT", 3)}), study("S2", "", "", {series("Q", "CT", 3)})})};
    app->shown_study = study_of("P", "S1");
    const struct {
        const char* name;
        std::optional<SeriesKey> active;
        StudyKey chosen;
    } cases[] = {
        {"empty active cell", {}, study_of("P", "S2")},
        {"unknown chosen study", key_of("P", "S1", "R"), study_of("P", "S9")},
        {"chosen study of an unknown patient", key_of("P", "S1", "R"), study_of("Q", "S2")},
        {"active series not in the catalogue", key_of("P", "S1", "gone"), study_of("P", "S2")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The grid is reset to 1×1 each round so a stray change in one case cannot pass for the
        // next case's result.
        app::set_grid(*app, 1, 1);
        app::active_cell(*app).assigned_series = c.active;
        extra::apply_comparison(*app, c.chosen);
        EXPECT_EQ(app->grid_cols, 1u);
        EXPECT_FALSE(app->compared_study);
        EXPECT_FALSE(app->notice);
    }
}

// The message of a comparison that found nothing stays until an action of the user that
// works replaces the screen it spoke of; one that does nothing leaves it, and so does the
// layout a scan makes on its own.
TEST_F(StudyTools, the_no_match_message_goes_with_the_next_action_that_works) {
    // S2 holds only MR, so comparing with it always fails; S3 holds a CT "Brain" series, so
    // comparing with it succeeds.
    app->media.model.patients = {
        patient("P", {study("S1", "", "", {series("R", "CT", 3, "Brain")}), study("S2", "", "", {series("M", "MR", 3)}),
                      study("S3", "", "", {series("C", "CT", 3, "Brain")})})};
    const struct {
        const char* name;
        std::function<void()> act;
        bool clears;
    } actions[] = {
        {"a comparison with an unknown study", [&] { extra::apply_comparison(*app, study_of("P", "S9")); }, false},
        {"a comparison that works", [&] { extra::apply_comparison(*app, study_of("P", "S3")); }, true},
        {"a layout picked", [&] { app::apply_layout(*app, 2, 2); }, true},
        {"a study laid out by the user", [&] { app::show_study(*app, study_of("P", "S3"), true); }, true},
        {"a study laid out as a scan goes", [&] { app::show_study(*app, study_of("P", "S3"), false); }, false},
        {"a folder opened", [&] { app::start_scan(*app, shell.context(), dir.path()); }, true},
    };
    // Every round first produces the no-match message from the same 1×1 start, then runs one
    // action. A cleared message shows up as empty text, not as a missing status.
    for (const auto& a : actions) {
        SCOPED_TRACE(a.name);
        app::set_grid(*app, 1, 1);
        app->shown_study = study_of("P", "S1");
        app::active_cell(*app).assigned_series = key_of("P", "S1", "R");
        app->status.reset();
        extra::apply_comparison(*app, study_of("P", "S2"));
        ASSERT_TRUE(app->status);
        ASSERT_EQ(app->status->text, "No matching series in the other study.");
        a.act();
        EXPECT_EQ(app->status->text.empty(), a.clears) << app->status->text;
        EXPECT_FALSE(app->status->error);
    }
}

//-----------------------------------------------------------------------------
// The group in the headless shell
//-----------------------------------------------------------------------------

class StudyToolsClicked : public StudyTools {
protected:
    // The first study has three images and the second two, hence 5 instances; the key image A.2 is
    // the third image of series A.
    void SetUp() override {
        StudyTools::SetUp();
        app->media.model.patients = {
            patient("P", {study("S1", "20240101", "Head", {series("A", "CT", 3, "Brain")}),
                          study("S2", "20230101", "Old head", {series("B", "CT", 2, "Brain")})})};
        app->media.model.instance_count = 5;
        app->media.model.patients.front().key_images.insert("A.2");
        // Every frame is put in the cache under its decode job, coloured 40 + i, so A's first
        // image is all 40s and nothing has to be decoded.
        for (const auto& [key, n] : {std::pair(key_of("P", "S1", "A"), 3), std::pair(key_of("P", "S2", "B"), 2)})
            for (int i = 0; i < n; ++i)
                app->media.cache.entries[job_of(*app, key, size_t(i))] =
                    FrameCacheEntry{colour_frame(uint8_t(40 + i)), 268, 0};
        app::set_grid(*app, 1, 1);
        app->shown_study = study_of("P", "S1");
        app::active_cell(*app).assigned_series = key_of("P", "S1", "A");
        // Two frames run before any test probes the toolbar.
        frame();
        frame();
    }

    void frame(std::vector<platform::InputEvent> events = {}) {
        platform::FrameInput input;
        input.events = std::move(events);
        shell.frame(*app, input);
    }
    // Move and press share one frame and the release comes in the next, so the toolkit sees a full
    // click over the control.
    void click(ImVec2 p) {
        frame({pointer_moved(p.x, p.y), pointer_button(0, true, p.x, p.y)});
        frame({pointer_button(0, false, p.x, p.y)});
        frame();  // a popup opened by the click is laid out
    }

    // Where the pointer hovers each enabled control of the group, found by moving it along
    // the row (a disabled control is hovered too, but flagged; asked for, it counts).
    std::map<std::string, ImVec2> toolbar_controls(bool disabled_too = false) {
        // The toolbar's window id seeds the ids of the group's controls, and these match the
        // probed controls back to their labels.
        const auto bar = toolkit_probe::window("##toolbar");
        const std::map<ImGuiID, std::string> names = study_tool_controls::labels_by_id(bar->id);
        std::map<std::string, ImVec2> found;
        const float y = bar->rect.centre_y();
        for (const auto& c : toolkit_probe::controls_across(shell, *app, y, 0, bar->rect.width(), 3)) {
            const auto name = names.find(c.id);
            // Only the group's own controls count, the first hit of each name is kept, and
            // disabled ones are skipped unless asked for; the point is 4 px inside the control's
            // left edge.
            if (name != names.end() && (disabled_too || !c.disabled) && !found.count(name->second))
                found[name->second] = ImVec2(c.from + 4, y);
        }
        frame({pointer_moved(640, 400)});
        return found;
    }

    // The entries of the open combo popup, top to bottom, by where the pointer hovers them.
    std::vector<ImVec2> popup_entries() {
        std::vector<ImVec2> entries;
        // Dear ImGui names the first open combo popup "##Combo_00"; with none open the list is
        // empty.
        const auto popup = toolkit_probe::window("##Combo_00");
        if (!popup) return entries;
        // Probes a column 12 px inside the popup's left edge and takes each entry 3 px below its
        // top.
        const float x = popup->rect.left + 12;
        for (const toolkit_probe::Control& c :
             toolkit_probe::controls_down(shell, *app, x, popup->rect.top, popup->rect.bottom, 2))
            entries.push_back(ImVec2(x, c.from + 3));
        return entries;
    }

    bool popup_open() const { return toolkit_probe::window("##Combo_00").has_value(); }
};

// Walks every control of the group over the two-study catalogue set up above, checking what each
// click changes in the app.
TEST_F(StudyToolsClicked, every_control_of_the_group_acts_on_the_study) {
    auto controls = toolbar_controls();
    for (const char* label : {"Auto", "##measure_tools", "★", "##compare_studies", "##export_png", "▶"})
        ASSERT_TRUE(controls.count(label)) << label << " is not hoverable";
    EXPECT_FALSE(controls.count("MPR")) << "no series here supports MPR: disabled";

    // Measure: the fourth entry is the ellipse tool; "Clear all measurements" is the last.
    app->media.measurements[FrameId{make_shared_path("/virtual/A.0"), 0}] = {Measurement{}};
    click(controls.at("##measure_tools"));
    auto entries = popup_entries();
    // Six entries, of which index 3 is the ellipse tool and index 5 clears everything; choosing an
    // entry closes the popup.
    ASSERT_EQ(entries.size(), 6u);
    click(entries[3]);
    EXPECT_EQ(app->tool, ViewportTool::EllipseRoi);
    EXPECT_FALSE(popup_open());
    click(controls.at("##measure_tools"));
    click(popup_entries().at(5));
    EXPECT_TRUE(app->media.measurements.empty());
    controls = toolbar_controls();  // the wider "Ellipse ROI" moved the controls after it

    // PNG: the current image goes to the path the dialog gives.
    const fs::path target = dir / "shown.png";
    // The next save dialog answers with this path, so the first entry of the PNG menu writes
    // there.
    shell.queue_dialog_answer({target, std::nullopt});
    click(controls.at("##export_png"));
    entries = popup_entries();
    ASSERT_EQ(entries.size(), 2u);
    click(entries[0]);
    ASSERT_TRUE(app->status);
    EXPECT_EQ(app->status->text, "Saved " + target.string());
    std::ifstream in(target, std::ios::binary);
    const auto png = fixture::read_png({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    ASSERT_TRUE(png);
    // The current image is A's first frame, coloured 40, and 2×2 RGB is 12 bytes of 40.
    EXPECT_EQ(png->rgb, std::vector<uint8_t>(12, 40));

    // ▶ toggles cine; ★ goes to the key image.
    click(controls.at("▶"));
    EXPECT_TRUE(app::active_cell(*app).cine_playing);
    click(controls.at("▶"));
    EXPECT_FALSE(app::active_cell(*app).cine_playing);
    click(controls.at("★"));
    // ★ jumps to the key image A.2, index 2.
    EXPECT_EQ(app::active_cell(*app).image_index, 2u);

    // Compare with the older study, then "Auto" lays the shown study out again.
    click(controls.at("##compare_studies"));
    entries = popup_entries();
    // The only other study of the patient is S2, so the compare menu lists one entry.
    ASSERT_EQ(entries.size(), 1u);
    click(entries[0]);
    EXPECT_EQ(app->grid_cols, 2u);
    EXPECT_EQ(app->compared_study, study_of("P", "S2"));
    // The comparison keeps the active cell's image, still 2 from the ★ step.
    EXPECT_EQ(app::cell(*app, 0).image_index, 2u);
    // A planted message shows that "Auto" clears the status along with the comparison grid.
    app->status = StatusMessage{"No matching series in the other study.", false};
    click(controls.at("Auto"));
    EXPECT_EQ(app->status->text, "") << "the grid the message spoke of is gone";
    EXPECT_FALSE(app->compared_study);
    EXPECT_EQ(app->shown_study, study_of("P", "S1"));
    EXPECT_NE(app->layout_title, "Comparison of two studies");

    // With the MPR view open everything but "MPR" and "3D" is disabled; "MPR" closes it.
    auto cube = std::make_shared<MprVolume>();
    cube->nx = cube->ny = cube->nz = 4;
    cube->voxels.assign(64, 100);
    const MprVolumePtr volume = cube;
    mpr_ui::enter_mpr_view(*app, volume, "CT");
    const auto with_mpr = toolbar_controls();
    // With the MPR view open, Auto, Measure and PNG are not hoverable, while MPR and 3D stay
    // available.
    EXPECT_FALSE(with_mpr.count("Auto") || with_mpr.count("##measure_tools") || with_mpr.count("##export_png"));
    ASSERT_TRUE(with_mpr.count("MPR") && with_mpr.count("3D"));
    click(with_mpr.at("MPR"));
    EXPECT_FALSE(app->mpr);
    EXPECT_FALSE(app->view3d);

    // "MPR" turns an open 3D view into the MPR view of the same volume.
    view3d::enter_view3d(*app, volume, "CT");
    click(toolbar_controls().at("MPR"));
    ASSERT_TRUE(app->mpr);
    EXPECT_EQ(app->mpr->volume, volume);
    EXPECT_FALSE(app->view3d);
    mpr_ui::close_volume_views(*app);

    // The selected "3D" of a build that opens the 3D view cancels the build.
    app->volume_build.emplace();
    // The cancel flag is copied first because the click drops the build record; the flag read
    // afterwards shows the click cancelled the build.
    const auto cancel = app->volume_build->cancel;
    app->open_3d_when_built = true;
    click(toolbar_controls().at("3D"));
    EXPECT_FALSE(app->volume_build);
    EXPECT_TRUE(cancel->load());
}

// A gantry-tilted CT as the scan finds it: "MPR" and "3D" stay disabled, and their hover
// text says why in the words the volume build refuses the series with.
TEST_F(StudyToolsClicked, volume_buttons_of_a_gantry_tilted_ct_say_why_they_are_disabled) {
    // A CT stack tilted by 20 degrees, which the scan catalogues but the volume build refuses.
    fixture::write_ct_stack(dir.path(), 4, 8, {.tilt_degrees = 20});
    app::start_scan(*app, shell.context(), dir.path());
    // Frames run until the scan ends, and one more lets the app show the scanned study.
    ASSERT_TRUE(fixture::frames_until(shell, *app, [&] { return !app->media.scan; })) << "the scan did not end";
    frame();
    const SeriesRecord* series = mpr_ui::active_series(*app);
    ASSERT_NE(series, nullptr) << "the scanned study is not shown";

    const extra::StudyToolStates s = extra::study_tool_states(*app, 0);
    EXPECT_FALSE(s.volume_enabled);
    // With a refusal, the volume buttons are off and the reason is the sheared-volume text.
    ASSERT_EQ(s.volume_refusal, mpr::text_of(mpr::Text::Sheared));
    // The hover text is the button's description with the refusal on a second line; with no
    // refusal it is the description alone.
    const std::string tip = extra::volume_hover_text("3D volume rendering of a CT / MR volume", s.volume_refusal);
    EXPECT_EQ(tip, "3D volume rendering of a CT / MR volume\n"
                   "Volume not available: gantry tilt / sheared volume is not supported");
    EXPECT_EQ(extra::volume_hover_text("MPR", std::nullopt), "MPR") << "enabled: the description alone";

    // The build, given the same files, refuses with the same words.
    mpr::BuildRequest request;
    // The build request is made from the same files and frame counts the scan catalogued, so the
    // two refusals can be compared word for word.
    for (const InstanceRecord& instance : series->instances) request.frames.push_back({instance.file, instance.frames});
    request.modality = series->modality;
    const mpr::BuildResult built = mpr::build_volume(request);
    ASSERT_TRUE(std::holds_alternative<std::string>(built));
    EXPECT_EQ(std::get<std::string>(built), *s.volume_refusal);

    // Under the pointer the disabled button shows that text.
    const auto controls = toolbar_controls(true);
    ASSERT_TRUE(controls.count("MPR"));
    EXPECT_FALSE(toolbar_controls().count("MPR")) << "disabled";
    // The pointer hovers the button for two frames before the tooltip window is read.
    frame({pointer_moved(controls.at("MPR").x, controls.at("MPR").y)});
    frame({pointer_moved(controls.at("MPR").x, controls.at("MPR").y)});
    const auto tooltip = toolkit_probe::window("##Tooltip_00");
    ASSERT_TRUE(tooltip) << "no hover text";
    // The tooltip must be at least as wide as the refusal line, so that line is shown whole.
    EXPECT_GE(tooltip->content_size.x, ImGui::CalcTextSize("Volume not available: gantry tilt / sheared volume is not supported").x);
}

// With the program's own fonts the Measure menu shows its six entries whole, without a
// scroll bar.
TEST(study_tools_menu, measure_menu_fits_its_entries) {
    // This test uses the system fonts, so the menu is measured with real glyph sizes.
    platform::HeadlessShell shell({.system_fonts = true});
    auto app = app::new_viewer_app(shell.context(), {std::nullopt, 256 * app::kMiB, false}, std::nullopt);
    shell.frame(*app);
    const auto bar = toolkit_probe::window("##toolbar");
    ASSERT_TRUE(bar);
    // The combo's id is built as labels_by_id builds it, inside the toolbar window and the group's
    // id scope.
    const ImGuiID measure = toolkit_probe::id_in(bar->id, {"study_tools", "##measure_tools"});
    const float y = bar->rect.centre_y();
    const auto controls = toolkit_probe::controls_across(shell, *app, y, 0, bar->rect.width(), 3);
    const auto combo = std::find_if(controls.begin(), controls.end(), [&](const auto& c) { return c.id == measure; });
    ASSERT_NE(combo, controls.end());
    // Press and release on the combo's left edge, then two frames so the popup is open and laid
    // out before it is read.
    shell.frame(*app, {.events = {pointer_button(0, true, combo->from, y)}});
    shell.frame(*app, {.events = {pointer_button(0, false, combo->from, y)}});
    shell.frame(*app);
    shell.frame(*app);
    const auto popup = toolkit_probe::window("##Combo_00");
    ASSERT_TRUE(popup) << "the menu did not open";
    // With no vertical scroll bar and a scroll range of 0, all six entries fit in the popup.
    EXPECT_FALSE(popup->scrollbar_y) << "content " << popup->content_size.y << " in " << popup->rect.height();
    EXPECT_EQ(popup->scroll_max_y, 0.0f);
}

}  // namespace
