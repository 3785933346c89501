// The per-frame update on the headless shell: scan events fed through the real channel,
// the study shown and the image held when the model changes, the timing line, the
// automatic MPR switch, the keyboard shortcuts, and the selection of studies and series.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/panels/series_browser.hpp"
#include "app/panels/toolbar_menus.hpp"
#include "app/selection.hpp"
#include "app/startup.hpp"
#include "app/update.hpp"
#include "app/viewing/cell_view.hpp"
#include "app/viewing/viewport.hpp"
#include "app/volume/volume_views.hpp"
#include "platform/headless.hpp"
#include "platform/keymap.hpp"
#include "support/catalogue_scan.hpp"
#include "support/fixtures.hpp"
#include "support/two_patients.hpp"
#include "support/waiting.hpp"

namespace {

using namespace std::chrono_literals;
using platform::Key;

// --- Catalogue items built by hand -----------------------------------------------------

struct ItemSpec {
    // Together with the study and series keys this names the patient; item() derives the patient
    // ID from it, which study_of() depends on.
    std::string patient;
    std::string study;
    std::string series;
    // Used as the instance number and also in the SOP Instance UID and the file name, so it must
    // be unique within a series.
    int64_t number = 1;
    // Frames per instance; each frame becomes its own position in the series.
    uint32_t frames = 1;
    std::string modality = "OT";
    // item() gives images of this class 4 × 4 pixels and any other class 0 × 0, which is how
    // document and other non-image items are built.
    std::string sop_class = "1.2.840.10008.5.1.4.1.1.7";
};

ScanItem item(const ItemSpec& spec) {
    ScanItem it;
    it.patient_name = spec.patient;
    // The ID is always "{name}-id", e.g. "Doe^Jane-id", so study_of() can rebuild any patient key
    // from the name alone.
    it.patient_id = spec.patient + "-id";
    it.study_key = spec.study;
    it.series_key = spec.series;
    it.modality = spec.modality;
    it.instance.instance_number = spec.number;
    // Series "S" and number 3 give "S.3", the form the key-image tests insert into key_images.
    it.instance.sop_instance_uid = spec.series + "." + std::to_string(spec.number);
    it.instance.sop_class_uid = spec.sop_class;
    it.instance.frames = spec.frames;
    it.instance.rows = it.instance.columns = spec.sop_class == "1.2.840.10008.5.1.4.1.1.7" ? 4 : 0;
    // Series "S" and number 3 give "/media/S/3.dcm"; tests that build a shown frame or a
    // measurement by hand use the same path so they match these instances.
    it.instance.file = make_shared_path("/media/" + spec.series + "/" + std::to_string(spec.number) + ".dcm");
    return it;
}

// A series "S" of study "T" with images numbered first … first + count − 1.
std::vector<ScanItem> images(int64_t first, int64_t count, uint32_t frames = 1, const std::string& series = "S") {
    std::vector<ScanItem> items;
    // Runs from first to first + count − 1, e.g. images(5, 2, 3) makes instances 5 and 6 of three
    // frames each, six positions in all.
    for (int64_t n = first; n < first + count; ++n) items.push_back(item({"Doe^Jane", "T", series, n, frames}));
    return items;
}

StudyModel model_of(std::vector<ScanItem> items) {
    StudyModel model = model::new_study_model();
    // Merging alone does not sort; ordering the changed series afterwards gives the frame order
    // the tests index into.
    model::merge_scan_batch(model, std::move(items));
    model::order_changed_series(model);
    return model;
}

// Keys of the patients that item() makes: ID "{name}-id".
StudyKey study_of(const std::string& patient, std::string study) {
    // Built in the same shape as item() makes it, so these keys find the items' studies and series
    // in the model.
    return StudyKey{PatientKey{patient + "-id", patient}, std::move(study)};
}
SeriesKey key_of(const std::string& patient, std::string study, std::string series) {
    return SeriesKey{study_of(patient, std::move(study)), std::move(series)};
}
const StudyKey kStudy = study_of("Doe^Jane", "T");
const SeriesKey kSeries{kStudy, "S"};

// The headless shell and a state whose scan is a channel the test writes to.
class Update : public ::testing::Test {
protected:
    void SetUp() override {
        // Cleared so an auto-MPR setting in the test's environment cannot change what a frame
        // does; SetUp is also called again inside looped tests to start from a new application on
        // the same shell.
        unsetenv("BREVALT_AUTO_MPR");
        app = app::new_viewer_app(shell.context(), {}, std::nullopt);
    }
    // The application owns the receiving end as its running scan, the test keeps the sender, and
    // the shared cancel flag lets the test see the application set it when the scan ends.
    void start_fake_scan() {
        auto [tx, rx] = chan::channel<ScanEvent>();
        scan_tx = std::move(tx);
        cancel = std::make_shared<std::atomic<bool>>(false);
        app->media.scan = ScanHandle{std::move(rx), cancel};
    }
    // ASSERT in a void helper only leaves the helper, so a failed send reports but the calling
    // test goes on.
    void send(ScanEvent event) { ASSERT_TRUE(scan_tx.send(std::move(event))); }
    // One frame of 1/60 s with the given input events and nothing else.
    void frame(std::vector<platform::InputEvent> events = {}) { shell.frame(*app, {std::move(events), {}, 1.0f / 60}); }
    void keys(std::initializer_list<Key> pressed) {
        // All the keys go into one frame, so they act together as in a single frame of real input.
        std::vector<platform::InputEvent> events;
        for (Key k : pressed) events.push_back(platform::key_press(k));
        frame(std::move(events));
    }

    platform::HeadlessShell shell;
    std::unique_ptr<ViewerApp> app;
    chan::Sender<ScanEvent> scan_tx;
    std::shared_ptr<std::atomic<bool>> cancel;
};

// ---------------------------------------------------------------------------------------
// Scan events
// ---------------------------------------------------------------------------------------

TEST_F(Update, shows_the_first_study_at_the_first_batch_and_again_when_the_scan_ends) {
    // Each round starts from a fresh application, so the first round's layout cannot carry over
    // into the second.
    for (const bool user_chose : {false, true}) {
        SCOPED_TRACE(user_chose ? "the user chose a layout" : "no choice");
        SetUp();
        start_fake_scan();
        // Three images of one series arrive in one batch before any frame runs.
        send(scan_event::Batch{{item({"Zed^Zoe", "2.2", "2.2.1", 1}), item({"Zed^Zoe", "2.2", "2.2.1", 2}),
                                item({"Zed^Zoe", "2.2", "2.2.1", 3})}});
        frame();
        EXPECT_EQ(app->shown_study, std::optional<StudyKey>(study_of("Zed^Zoe", "2.2")))
            << "shown at once, in arrival order";
        EXPECT_EQ(app::active_cell(*app).assigned_series, (key_of("Zed^Zoe", "2.2", "2.2.1")));

        // Progress and problems alone change neither the model nor the active image (taken
        // out of the stack, which the grid would otherwise scroll back as one).
        app::active_cell(*app).stack_offset.reset();
        // With the stack offset cleared the index is the cell's own, so a changed image would show
        // here rather than be rescrolled with the grid.
        app::active_cell(*app).image_index = 2;
        // The two counts become files seen and DICOM found, as checked below.
        send(scan_event::Progress{5, 4});
        send(scan_event::Problem{{"/media/bad", "not readable as DICOM: no meta"}});
        frame();
        EXPECT_EQ(app->media.files_seen, 5u);
        EXPECT_EQ(app->media.dicom_found, 4u);
        EXPECT_EQ(app->media.problems.size(), 1u);
        EXPECT_EQ(app::active_cell(*app).image_index, 2u);

        // A patient that sorts first, and Done, in one frame.
        app->user_chose_layout = user_chose;
        send(scan_event::Batch{{item({"Abe^Al", "1.1", "1.1.1", 1})}});
        // The second field is the cancelled flag; here the scan finishes on its own.
        send(scan_event::Done{1500ms, false});
        frame();
        EXPECT_EQ(app->media.model.patients.front().patient_name, "Abe^Al") << "the tree is sorted at Done";
        EXPECT_EQ(app->shown_study, user_chose ? study_of("Zed^Zoe", "2.2") : study_of("Abe^Al", "1.1"));
        EXPECT_EQ(app::active_cell(*app).assigned_series,
                  user_chose ? key_of("Zed^Zoe", "2.2", "2.2.1") : key_of("Abe^Al", "1.1", "1.1.1"));
        // The cell's index of 2 was set directly without navigating, so the layout at Done resets
        // it to the first image.
        EXPECT_EQ(app::active_cell(*app).image_index, 0u) << "a cell never navigated goes back to its first image";
        EXPECT_FALSE(app->media.scan) << "the scan has ended";
        // The application raises the shared cancel flag when it drops a finished scan.
        EXPECT_TRUE(cancel->load());
        EXPECT_EQ(app->media.scan_elapsed, std::optional<std::chrono::nanoseconds>(1500ms));
    }
}

// Two patients that share a SOP Instance UID both stay, and the later one is told of; a
// second copy of the media is listed once per series when the scan ends.
TEST_F(Update, files_that_repeat_listed_images_are_listed_once_per_series_at_the_end) {
    const auto file_of = [](const std::string& patient, int64_t number, const std::string& folder) {
        // Ann's items fall in study "T", series "S"; Bob's in study "U", series "B".
        ScanItem it = item({patient, patient == "Ann" ? "T" : "U", patient == "Ann" ? "S" : "B", number});
        it.instance.sop_instance_uid = "S." + std::to_string(number);  // Bob's image carries Ann's UID
        it.instance.file = make_shared_path(folder + "/" + patient + std::to_string(number));
        return it;
    };
    start_fake_scan();
    // The first copy of the media: Bob's image and Ann's two.
    send(scan_event::Batch{{file_of("Bob", 1, "/cd"), file_of("Ann", 1, "/cd"), file_of("Ann", 2, "/cd")}});
    frame();
    // The second copy repeats all three files under another folder.
    send(scan_event::Batch{{file_of("Bob", 1, "/copy"), file_of("Ann", 1, "/copy"), file_of("Ann", 2, "/copy")}});
    frame();
    EXPECT_TRUE(app->media.problems.empty()) << "counted until the scan ends";
    send(scan_event::Done{1ms, false});
    frame();

    ASSERT_EQ(app->media.model.patients.size(), 2u);
    EXPECT_EQ(app->media.model.patients[1].patient_name, "Bob");
    // Three instances: the /cd files alone; the repeats under /copy add none.
    EXPECT_EQ(app->media.model.instance_count, 3u);
    std::vector<std::pair<std::string, std::string>> listed;
    for (const ScanProblem& p : app->media.problems) listed.emplace_back(p.path.native(), p.message);
    // The listing order is the application's own: the two Ann repeats, the UID clash, then Bob's
    // repeat.
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{
                          {"/copy", "2 files repeat images already listed, e.g. Ann1"},
                          {"/cd", "1 image shares a SOP Instance UID with another image, e.g. Ann1"},
                          {"/copy", "1 file repeats an image already listed, e.g. Bob1"},
                      }));
}

TEST_F(Update, writes_one_timing_line_per_scan_with_the_whole_problem_count) {
    // Both rounds must mark the scan cancelled; only the timing round may write to stderr.
    for (const bool timing : {true, false}) {
        SetUp();
        app->timing = timing;
        start_fake_scan();
        send(scan_event::Problem{{"/media/a", "x"}});
        send(scan_event::Progress{12, 9});
        frame();
        send(scan_event::Problem{{"/media/b", "y"}});
        // 2,340,500 ns prints as 2.3405 ms; the true flag marks the scan as cancelled.
        send(scan_event::Done{std::chrono::nanoseconds(2'340'500), true});
        // Capture starts after the first problem was taken in, yet the line counts both problems:
        // the count covers the whole scan, not the captured frames.
        testing::internal::CaptureStderr();
        frame();
        // A second frame after Done proves the line is written once, not once per frame.
        frame();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, timing ? "[timing] scan: 12 files, 9 DICOM, 2 problems in 2.3405ms\n" : "");
        EXPECT_TRUE(app->media.scan_cancelled);
    }
}

TEST_F(Update, a_navigated_cell_keeps_its_file_and_frame_when_instances_sort_in_before_it) {
    start_fake_scan();
    // Positions 0–5 hold 5f0 5f1 5f2 6f0 6f1 6f2.
    send(scan_event::Batch{images(5, 2, 3)});  // 5f0 5f1 5f2 6f0 6f1 6f2
    frame();
    app::assign_series_to_cell(*app, 0, kSeries);
    // Four steps down from 0 reach position 4, which is 6f1.
    for (int i = 0; i < 4; ++i) keys({Key::Down});
    ASSERT_EQ(app::active_cell(*app).image_index, 4u);
    ASSERT_TRUE(app::active_cell(*app).wanted_frame);
    const DecodeJob before = *app::active_cell(*app).wanted_frame;
    EXPECT_EQ(before.id.frame, 1u);

    // Two frames of instance 1 sort in front, so 6f1 moves from position 4 to 6.
    send(scan_event::Batch{images(1, 1, 2)});  // 1f0 1f1 now come first
    frame();
    EXPECT_EQ(app::active_cell(*app).image_index, 6u);
    ASSERT_TRUE(app::active_cell(*app).wanted_frame);
    EXPECT_EQ(*app::active_cell(*app).wanted_frame, before) << "same file, same frame";
}

TEST_F(Update, model_changes_hold_the_active_image_by_the_first_rule_that_applies) {
    // Six single-frame images at positions 0–5 of kSeries.
    app->media.model = model_of(images(1, 6, 1));
    app->shown_study = kStudy;
    const auto file_of = [&](size_t position) {
        const SeriesRecord& s = *model::find_series(app->media.model, kSeries);
        // Maps a position to the file of the instance it comes from.
        return s.instances[s.frames[position].instance].file;
    };
    const struct {
        const char* name;
        std::optional<uint64_t> stack_offset;
        std::optional<std::pair<uint64_t, uint64_t>> range;
        bool navigated;
        std::optional<DecodeJob> wanted;
        uint64_t expected;
    } cases[] = {
        {"stacked", 2, std::nullopt, true, std::nullopt, 3 + 2},
        {"frame range", std::nullopt, std::pair<uint64_t, uint64_t>{1, 3}, false, std::nullopt, 4},
        {"never navigated", std::nullopt, std::nullopt, false, DecodeJob{{file_of(2), 0}, false}, 0},
        {"navigated", std::nullopt, std::nullopt, true, DecodeJob{{file_of(2), 0}, false}, 2},
        {"navigated, frame not in series", std::nullopt, std::nullopt, true,
         DecodeJob{{make_shared_path("/elsewhere.dcm"), 0}, false}, 4},
        {"navigated, other frame number", std::nullopt, std::nullopt, true, DecodeJob{{file_of(2), 1}, false}, 4},
        {"navigated, nothing wanted", std::nullopt, std::nullopt, true, std::nullopt, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ViewportState& cell = app::active_cell(*app);
        // Each case starts from a default cell so no field of the previous case leaks in.
        cell = ViewportState{};
        cell.assigned_series = kSeries;
        cell.stack_offset = c.stack_offset;
        cell.frame_range = c.range;
        cell.navigated = c.navigated;
        cell.wanted_frame = c.wanted;
        cell.image_index = 4;
        // Set on every pass, since only the stacked case reads it but apply_model_changes may
        // change it.
        app->stack_base = 3;
        app::apply_model_changes(*app, false);
        EXPECT_EQ(cell.image_index, c.expected);
    }
}

TEST_F(Update, auto_mpr_opens_3d_only_for_exactly_3d) {
    const struct {
        const char* value;
        bool three_d;
    } cases[] = {{"3d", true}, {"3D", false}, {"3d ", false}, {" 3d", false}, {"", false},
                 {"mpr", false}, {"\xff", false}, {nullptr, false}};
    // Only the exact string "3d" opens 3D; case, blanks, other text and an unset variable all
    // leave it off.
    for (const auto& c : cases) EXPECT_EQ(app::auto_mpr_opens_3d(c.value), c.three_d) << (c.value ? c.value : "(unset)");
}

TEST_F(Update, auto_mpr_waits_while_a_scan_runs_or_the_series_does_not_qualify) {
    // Pending is set by hand; the switch may happen only once the scan has ended and the series
    // qualifies.
    app->auto_mpr_pending = true;
    start_fake_scan();
    send(scan_event::Batch{images(1, 2)});
    frame();
    EXPECT_TRUE(app->auto_mpr_pending) << "the scan still runs";
    send(scan_event::Done{1ms, false});
    frame();
    frame();
    // Two frames after Done, so any deferred step has had its chance.
    EXPECT_TRUE(app->auto_mpr_pending) << "a series of two OT images does not qualify";
    EXPECT_FALSE(app->status) << "waiting says nothing";
    EXPECT_FALSE(app->mpr || app->view3d || app->volume_build);
}

// "MPR" and "3D" are enabled while the scan runs; the layout of the scan's end must not
// close the view they opened.
TEST_F(Update, a_volume_view_opened_during_the_scan_stays_open_when_the_scan_ends) {
    for (const bool three_d : {false, true}) {
        SCOPED_TRACE(three_d ? "3D" : "MPR");
        SetUp();
        start_fake_scan();
        // One CT instance of three frames with an orientation, enough for the volume views to open
        // on it.
        ScanItem ct = item({"Doe^Jane", "T", "S", 1, 3, "CT"});
        ct.instance.orientation = std::array<double, 6>{1, 0, 0, 0, 1, 0};
        send(scan_event::Batch{{std::move(ct)}});
        frame();
        ASSERT_EQ(app::active_cell(*app).assigned_series, kSeries);
        if (three_d)
            view3d::open_view3d(*app, shell.context());
        else
            mpr_ui::open_mpr(*app, shell.context());
        ASSERT_TRUE(app->volume_build);
        // The files are virtual: the test hands over the volume itself.
        auto [volume_tx, volume_rx] = chan::channel<VolumeBuildResult>();
        app->volume_build->result = std::move(volume_rx);

        // This patient would be shown first if Done laid the study out again.
        send(scan_event::Batch{{item({"Abe^Al", "1.1", "1.1.1", 1})}});  // sorts first
        send(scan_event::Done{1ms, false});
        frame();
        EXPECT_FALSE(app->media.scan);
        EXPECT_EQ(app->shown_study, std::optional<StudyKey>(study_of("Doe^Jane", "T"))) << "no automatic layout";
        ASSERT_TRUE(app->volume_build) << "the build goes on";
        EXPECT_EQ(app->open_3d_when_built, three_d);

        // A 4 × 4 × 4 volume of 64 voxels, all 100, stands for the build's product.
        auto volume = std::make_shared<MprVolume>();
        volume->nx = volume->ny = volume->nz = 4;
        volume->voxels.assign(64, 100);
        volume->modality = "CT";
        ASSERT_TRUE(volume_tx.send(MprVolumePtr(volume)));
        frame();
        // Taking the result in ends the build and opens the view it was started for.
        EXPECT_FALSE(app->volume_build);
        EXPECT_EQ(bool(app->view3d), three_d);
        EXPECT_EQ(bool(app->mpr), !three_d);
    }
}

// ---------------------------------------------------------------------------------------
// Panels
// ---------------------------------------------------------------------------------------

// The handle straddles the patient list's edge and the central area; it lies over both.
TEST_F(Update, the_patient_list_edge_drags_within_its_limits) {
    const struct {
        float to;
        float width;
    } cases[] = {{380, 380}, {1200, 0.6f * 1280}, {0, 180}};
    frame();  // the panels and the handle exist from the first frame on
    // Hovering at x = 280 shows the resize cursor.
    frame({platform::pointer_moved(280, 400)});
    EXPECT_EQ(shell.cursor(), platform::Cursor::ResizeEW) << "the edge is hovered";
    for (const auto& c : cases) {
        const float edge = app->sidebar_width;
        // The pointer comes from the middle of the window and goes down on the edge in one
        // frame: that jump is no drag.
        frame({platform::pointer_moved(640, 400)});
        // The pointer jumps from the middle to the edge and presses in the same frame, which must
        // not move the edge.
        frame({platform::pointer_moved(edge, 400), platform::pointer_button(0, true, edge, 400)});
        EXPECT_EQ(app->sidebar_width, edge);
        // Moving while held drags; the release in the next frame ends it, and the width is read
        // afterwards.
        frame({platform::pointer_moved(c.to, 400)});
        frame({platform::pointer_button(0, false, c.to, 400)});
        EXPECT_EQ(app->sidebar_width, c.width) << "dragged from " << edge << " to " << c.to;
    }
}

// ---------------------------------------------------------------------------------------
// Keyboard shortcuts
// ---------------------------------------------------------------------------------------

TEST_F(Update, stepping_keys_clamp_at_both_ends_with_a_page_of_a_tenth) {
    const struct {
        int64_t count;
        uint64_t from;
        Key key;
        uint64_t to;
        int8_t direction;
    } cases[] = {
        {1, 0, Key::Down, 0, 1},        {1, 0, Key::Up, 0, -1},          {1, 0, Key::End, 0, 1},
        {5, 0, Key::Up, 0, -1},         {5, 4, Key::Down, 4, 1},         {5, 2, Key::PageDown, 3, 1},
        {5, 0, Key::PageUp, 0, -1},     {5, 3, Key::Home, 0, -1},        {5, 1, Key::End, 4, 1},
        {25, 3, Key::PageDown, 5, 1},   {25, 1, Key::PageUp, 0, -1},     {25, 24, Key::PageDown, 24, 1},
        {109, 50, Key::PageDown, 60, 1}, {109, 105, Key::PageDown, 108, 1}, {109, 15, Key::PageUp, 5, -1},
        {109, 9, Key::PageUp, 0, -1},   {109, 108, Key::Down, 108, 1},   {109, 200, Key::Up, 108, -1},
        {109, 0, Key::End, 108, 1},     {109, 108, Key::Home, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " images, " << platform::key_name(c.key) << " from " << c.from);
        // Each case gets a new model of its own size and a default cell.
        app->media.model = model_of(images(1, c.count));
        app::active_cell(*app) = ViewportState{};
        app::active_cell(*app).assigned_series = kSeries;
        app::active_cell(*app).image_index = c.from;
        keys({c.key});
        EXPECT_EQ(app::active_cell(*app).image_index, c.to);
        // last_direction is the sign of the key's step even when the clamp leaves the index
        // unchanged.
        EXPECT_EQ(app::active_cell(*app).last_direction, c.direction);
        EXPECT_TRUE(app::active_cell(*app).navigated);
    }
    // Without images a stepping key does nothing at all.
    app::active_cell(*app) = ViewportState{};
    app::active_cell(*app).image_index = 3;
    keys({Key::Down, Key::End, Key::PageUp});
    EXPECT_EQ(app::active_cell(*app).image_index, 3u);
    EXPECT_FALSE(app::active_cell(*app).navigated);
    EXPECT_EQ(app::active_cell(*app).last_direction, 0);
    // The sum would overflow; the result still clamps to the last of 10 positions, 9.
    EXPECT_EQ(app::step_image_index(UINT64_MAX, INT64_MAX, 10), 9u) << "no wrap";
    // The most negative step clamps to 0 rather than wrapping.
    EXPECT_EQ(app::step_image_index(5, INT64_MIN, 10), 0u);
}

TEST_F(Update, keys_of_one_frame_act_once_each_in_table_order) {
    app->media.model = model_of(images(1, 10));
    const platform::Modifiers ctrl{false, true, false, false};
    const struct {
        const char* name;
        std::vector<platform::InputEvent> events;
        uint64_t index;
        int8_t direction;
        bool invert;
    } cases[] = {
        {"down and up", {platform::key_press(Key::Down), platform::key_press(Key::Up)}, 4, -1, false},
        {"down twice", {platform::key_press(Key::Down), platform::key_press(Key::Down)}, 5, 1, false},
        {"a repeat counts", {platform::key_press(Key::Down, {}, true)}, 5, 1, false},
        {"a release does not", {platform::key_release(Key::Down)}, 4, 0, false},
        {"modifiers are ignored", {platform::key_press(Key::Down, ctrl), platform::key_press(Key::I, ctrl)}, 5, 1,
         true},
        {"table order, not event order", {platform::key_press(Key::End), platform::key_press(Key::PageUp)}, 9, 1,
         false},
        {"reset then invert", {platform::key_press(Key::I), platform::key_press(Key::R)}, 4, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app::active_cell(*app) = ViewportState{};
        app::active_cell(*app).assigned_series = kSeries;
        app::active_cell(*app).image_index = 4;
        frame(c.events);
        EXPECT_EQ(app::active_cell(*app).image_index, c.index);
        EXPECT_EQ(app::active_cell(*app).last_direction, c.direction);
        EXPECT_EQ(app::active_cell(*app).invert, c.invert);
    }
}

TEST_F(Update, single_keys_change_the_view_and_the_flags) {
    app->media.model = model_of(images(1, 3));
    // Instance 3 sits at position 2 of the three-image series, where K should land.
    app->media.model.patients.front().key_images.insert("S.3");
    app::active_cell(*app).assigned_series = kSeries;
    app::active_cell(*app).zoom = 2.5f;
    app::active_cell(*app).pan = {10, -4};

    keys({Key::F});
    EXPECT_EQ(app::active_cell(*app).zoom, 1.0f);
    EXPECT_EQ(app::active_cell(*app).pan, (std::array<float, 2>{0, 0}));
    // 1 asks for actual size, O hides overlays, F1 shows help, F11 goes full screen; pressing O,
    // F1 and F11 again toggles each back.
    keys({Key::Num1, Key::O, Key::F1, Key::F11});
    EXPECT_EQ(app->actual_size_request, std::optional<float>(1.0f));
    EXPECT_FALSE(app->show_overlays);
    EXPECT_TRUE(app->show_help);
    EXPECT_TRUE(app->fullscreen);
    EXPECT_TRUE(shell.fullscreen()) << "the window follows the flag";
    keys({Key::O, Key::F1, Key::F11});
    EXPECT_TRUE(app->show_overlays);
    EXPECT_FALSE(app->show_help);
    EXPECT_FALSE(shell.fullscreen());

    keys({Key::Space});
    EXPECT_TRUE(app::active_cell(*app).cine_playing);
    // Set by hand so the test can see that stopping cine clears it.
    app::active_cell(*app).cine_last_step = std::chrono::steady_clock::now();
    keys({Key::Space});
    EXPECT_FALSE(app::active_cell(*app).cine_playing);
    EXPECT_FALSE(app::active_cell(*app).cine_last_step);

    keys({Key::K});
    EXPECT_EQ(app::active_cell(*app).image_index, 2u) << "the key image";
    EXPECT_TRUE(app::active_cell(*app).navigated);

    // Delete drops the shown frame's measurements and the draft; Escape only the draft.
    const SharedPath file = make_shared_path("/media/S/3.dcm");
    app::active_cell(*app).shown_frame = ShownFrame{DecodeJob{{file, 0}, false}, decode::DecodedFramePtr{}};
    // A separately made path with the same text; Delete removes this entry, so the map matches
    // frames by path.
    app->media.measurements[FrameId{make_shared_path("/media/S/3.dcm"), 0}].push_back(Measurement{});
    // Frame 1 of the same file is not the shown frame and must survive Delete.
    app->media.measurements[FrameId{file, 1}].push_back(Measurement{});
    app->measurement_draft = MeasurementDraft{};
    keys({Key::Escape});
    EXPECT_FALSE(app->measurement_draft);
    EXPECT_EQ(app->media.measurements.size(), 2u);
    app->measurement_draft = MeasurementDraft{};
    keys({Key::Delete});
    EXPECT_FALSE(app->measurement_draft);
    ASSERT_EQ(app->media.measurements.size(), 1u);
    EXPECT_EQ(app->media.measurements.begin()->first.frame, 1u) << "only the shown frame's entry goes";

    // H lays the shown study out again as the user's choice.
    app->shown_study = kStudy;
    app::active_cell(*app).invert = true;
    // H lays the shown study out again, which resets the cell's view and counts as the user's
    // choice.
    keys({Key::H});
    EXPECT_TRUE(app->user_chose_layout);
    EXPECT_FALSE(app::active_cell(*app).invert);
    EXPECT_EQ(app::active_cell(*app).assigned_series, kSeries);
}

TEST_F(Update, space_with_a_single_image_does_not_start_cine) {
    app->media.model = model_of(images(1, 1));
    app::active_cell(*app).assigned_series = kSeries;
    // One image leaves nothing to play, so Space leaves cine off.
    keys({Key::Space});
    EXPECT_FALSE(app::active_cell(*app).cine_playing);
}

TEST_F(Update, volume_views_block_the_second_group_but_not_the_first) {
    app->media.model = model_of(images(1, 5));
    // Instance 4 sits at position 3, so a K that acted would jump there.
    app->media.model.patients.front().key_images.insert("S.4");
    app->shown_study = kStudy;
    const auto frame_hu = std::make_shared<decode::DecodedFrame>();
    frame_hu->rescale_type = "HU";
    const struct {
        const char* name;
        void (*open)(ViewerApp&);
    } views[] = {
        {"mpr", [](ViewerApp& a) { a.mpr = MprState{}; }},
        {"3d", [](ViewerApp& a) { a.view3d = View3dState{}; }},
        {"build", [](ViewerApp& a) { a.volume_build.emplace(); }},
    };
    for (const auto& view : views) {
        SCOPED_TRACE(view.name);
        app::active_cell(*app) = ViewportState{};
        app::active_cell(*app).assigned_series = kSeries;
        app::active_cell(*app).shown_frame =
            ShownFrame{DecodeJob{{make_shared_path("/media/S/1.dcm"), 0}, false}, frame_hu};
        app->media.measurements[FrameId{make_shared_path("/media/S/1.dcm"), 0}].push_back(Measurement{});
        app->measurement_draft = MeasurementDraft{};
        app->user_chose_layout = false;
        view.open(*app);
        // The keys of the second group (Escape, Delete, Space, K, H, the presets) must do nothing
        // while any volume view is open or building; Down and O still act.
        keys({Key::Escape, Key::Delete, Key::Space, Key::K, Key::H, Key::Num2, Key::Down, Key::O});
        EXPECT_TRUE(app->measurement_draft);
        EXPECT_EQ(app->media.measurements.size(), 1u);
        EXPECT_FALSE(app::active_cell(*app).cine_playing);
        EXPECT_FALSE(app->user_chose_layout);
        EXPECT_FALSE(app::active_cell(*app).window);
        // Down steps 0 → 1, while a K that acted would have moved to position 3.
        EXPECT_EQ(app::active_cell(*app).image_index, 1u) << "Down still steps, K did not jump";
        EXPECT_FALSE(app->show_overlays) << "O still acts";
        app->show_overlays = true;
        // All three views and the overlays are reset so the next case starts alike.
        app->mpr.reset(), app->view3d.reset(), app->volume_build.reset();
    }
}

TEST_F(Update, ct_presets_apply_only_to_grey_frames_in_hounsfield_units) {
    const auto grey = [](std::optional<std::string> rescale_type) {
        auto f = std::make_shared<decode::DecodedFrame>();
        f->rescale_type = std::move(rescale_type);
        return decode::DecodeResult{decode::DecodedFramePtr(f)};
    };
    auto colour = std::make_shared<decode::DecodedFrame>();
    colour->pixels = decode::RgbPixels{};
    // A colour frame with "HU" still must not take a CT preset.
    colour->rescale_type = "HU";
    const auto error = std::make_shared<const decode::DecodeError>(decode::DecodeError::invalid("cut short"));
    const struct {
        const char* name;
        std::optional<decode::DecodeResult> shown;
        bool applies;
    } frames[] = {
        {"grey HU", grey("HU"), true},
        {"lower case", grey("hu"), false},
        {"extra characters", grey("HU "), false},
        {"no rescale type", grey(std::nullopt), false},
        {"colour", decode::DecodeResult{decode::DecodedFramePtr(colour)}, false},
        {"decode error", decode::DecodeResult{error}, false},
        {"nothing shown", std::nullopt, false},
    };
    const struct {
        Key key;
        Window window;
    } presets[] = {{Key::Num2, {40, 80}}, {Key::Num3, {40, 400}}, {Key::Num4, {-600, 1500}}, {Key::Num5, {400, 1800}}};
    for (const auto& f : frames) {
        for (const auto& p : presets) {
            SCOPED_TRACE(::testing::Message() << f.name << ", key " << platform::key_name(p.key));
            app::active_cell(*app) = ViewportState{};
            if (f.shown)
                app::active_cell(*app).shown_frame = ShownFrame{DecodeJob{{make_shared_path("/x.dcm"), 0}, false}, *f.shown};
            keys({p.key});
            // The rescale type must be exactly "HU" on a grey frame; case, extra characters,
            // colour, errors and no frame all leave the window unset.
            EXPECT_EQ(app::active_cell(*app).window, f.applies ? std::optional(p.window) : std::nullopt);
        }
    }
    app::active_cell(*app).shown_frame = ShownFrame{DecodeJob{{make_shared_path("/x.dcm"), 0}, false}, grey("HU")};
    // Both presets in one frame: Num5 comes later in the table than Num2, so its window is the one
    // left.
    frame({platform::key_press(Key::Num5), platform::key_press(Key::Num2)});
    EXPECT_EQ(app::active_cell(*app).window, (Window{400, 1800})) << "the last in table order wins";
}

TEST_F(Update, reset_restores_the_frames_own_window_else_its_sample_range) {
    const auto frame_with = [](std::optional<Window> window,
                               std::optional<std::pair<float, float>> range) {
        auto f = std::make_shared<decode::DecodedFrame>();
        f->window = window;
        f->sample_range = range;
        return decode::DecodeResult{decode::DecodedFramePtr(f)};
    };
    const auto error = std::make_shared<const decode::DecodeError>(decode::DecodeError::read("gone"));
    const struct {
        const char* name;
        std::optional<decode::DecodeResult> shown;
        std::optional<Window> window;
    } cases[] = {
        {"own window", frame_with(Window{50, 350}, std::pair(-1000.0f, 3000.0f)), Window{50, 350}},
        {"sample range", frame_with(std::nullopt, std::pair(-1024.0f, 3071.0f)), Window{1023.5, 4095}},
        {"flat image", frame_with(std::nullopt, std::pair(7.0f, 7.0f)), Window{7.5, 1}},
        {"neither", frame_with(std::nullopt, std::nullopt), std::nullopt},
        {"decode error", decode::DecodeResult{error}, std::nullopt},
        {"nothing shown", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app::active_cell(*app) = ViewportState{};
        // Every view setting is disturbed before R so the reset of each can be checked.
        app::active_cell(*app).window = Window{1, 2};
        app::active_cell(*app).zoom = 3;
        app::active_cell(*app).pan = {5, 5};
        app::active_cell(*app).invert = true;
        if (c.shown)
            app::active_cell(*app).shown_frame = ShownFrame{DecodeJob{{make_shared_path("/x.dcm"), 0}, false}, *c.shown};
        keys({Key::R});
        EXPECT_EQ(app::active_cell(*app).window, c.window);
        EXPECT_EQ(app::active_cell(*app).zoom, 1.0f);
        EXPECT_EQ(app::active_cell(*app).pan, (std::array<float, 2>{0, 0}));
        EXPECT_FALSE(app::active_cell(*app).invert);
    }
}

// An application with a text field that holds the keyboard focus.
struct WithTextField final : platform::App {
    explicit WithTextField(ViewerApp& a) : app(a) {}
    // Forwards raw input to the viewer, so its own input handling runs as it would without the
    // wrapper.
    void raw_input_hook(platform::GuiContext& ctx, std::vector<platform::InputEvent>& events) override {
        app.raw_input_hook(ctx, events);
    }
    void update(platform::GuiContext& ctx) override {
        app.update(ctx);
        ImGui::Begin("field");
        // Focus is requested only on the window's first appearance, so later frames leave it where
        // it is.
        if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##text", text, sizeof text);
        ImGui::End();
    }
    ViewerApp& app;
    // The field's buffer, 32 bytes including the terminator.
    char text[32] = {};
};

TEST_F(Update, a_focused_text_field_takes_every_key) {
    WithTextField with_field(*app);
    // Three frames let the window appear and the field take the keyboard focus.
    for (int i = 0; i < 3; ++i) shell.frame(with_field);
    ASSERT_TRUE(shell.context().wants_text_input()) << "the field has the focus";
    app::active_cell(*app).invert = true;
    app::active_cell(*app).zoom = 2;
    platform::FrameInput typing;
    // R, the text "r", Tab and F1 all go to the focused field.
    typing.events = {platform::key_press(Key::R), platform::text_input("r"), platform::key_press(Key::Tab),
                     platform::key_press(Key::F1)};
    shell.frame(with_field, typing);
    EXPECT_TRUE(app::active_cell(*app).invert) << "typing R does not reset the view";
    EXPECT_EQ(app::active_cell(*app).zoom, 2.0f);
    EXPECT_FALSE(app->show_help);
    // Tab is taken by the field, so the patient list stays shown.
    EXPECT_TRUE(app->show_patient_list) << "Tab reaches the field";
    // All four events reach the frame; none is dropped before the toolkit sees them.
    EXPECT_EQ(shell.last_frame_events().size(), 4u);
    EXPECT_STREQ(with_field.text, "r");
}

// SDL names a keypad key by its digit whatever the NumLock state; with NumLock off it is
// the navigation key printed under the digit.
TEST_F(Update, keypad_keys_navigate_with_numlock_off_and_set_presets_with_it_on) {
    // The files do not exist, so decoding is stopped rather than left to fail.
    loader::shutdown_pool(app->media.decode);  // the files are virtual: nothing is decoded
    app->media.model = model_of(images(1, 5));
    app::active_cell(*app).assigned_series = kSeries;
    auto frame_hu = std::make_shared<decode::DecodedFrame>();
    frame_hu->rescale_type = "HU";
    const auto keypad = [&](SDL_Keycode code, uint16_t mod) {
        // A CT frame on screen, for the presets (the grid drops it as the image changes).
        app::active_cell(*app).shown_frame =
            ShownFrame{DecodeJob{{make_shared_path("/media/S/1.dcm"), 0}, false}, frame_hu};
        frame({platform::key_press(platform::key_from_sdl(code, mod))});
    };

    // Without NumLock keypad 2 is Down, 0 → 1, not the preset.
    keypad(SDLK_KP_2, KMOD_NONE);
    EXPECT_EQ(app::active_cell(*app).image_index, 1u) << "keypad 2 is Down";
    EXPECT_FALSE(app::active_cell(*app).window) << "not the brain preset";
    // Keypad 1 is End, the last of five positions, 4.
    keypad(SDLK_KP_1, KMOD_NONE);
    EXPECT_EQ(app::active_cell(*app).image_index, 4u) << "keypad 1 is End";
    EXPECT_FALSE(app->actual_size_request) << "not 1:1";
    keypad(SDLK_KP_8, KMOD_NONE);
    EXPECT_EQ(app::active_cell(*app).image_index, 3u) << "keypad 8 is Up";

    // With NumLock on keypad 2 is the digit: the preset applies and the index stays at 3.
    keypad(SDLK_KP_2, KMOD_NUM);
    EXPECT_EQ(app::active_cell(*app).window, (Window{40, 80}))
        << "digit 2: brain";
    EXPECT_EQ(app::active_cell(*app).image_index, 3u);
}

// ---------------------------------------------------------------------------------------
// Selection
// ---------------------------------------------------------------------------------------

TEST_F(Update, open_series_sizes_the_grid_by_image_count_and_stacks_the_series) {
    const struct {
        int64_t images;
        uint64_t rows, cols;
    } cases[] = {{1, 1, 1}, {2, 1, 2}, {3, 1, 3}, {4, 2, 2},  {5, 2, 3},  {6, 2, 3},  {7, 2, 4},
                 {8, 2, 4}, {9, 3, 3}, {10, 3, 4}, {12, 3, 4}, {13, 4, 4}, {20, 4, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.images << " images");
        app->media.model = model_of(images(1, c.images));
        app->user_chose_layout = false;
        app->selected_series.reset();
        app->shown_study.reset();
        // Set so the test sees open_series clear it in every cell.
        app::active_cell(*app).navigated = true;
        app::open_series(*app, kSeries);
        EXPECT_EQ(app->grid_rows, c.rows);
        EXPECT_EQ(app->grid_cols, c.cols);
        for (uint64_t i = 0; i < app::cell_count(*app); ++i) {
            const ViewportState& cell = app::cell(*app, i);
            EXPECT_EQ(cell.assigned_series, kSeries);
            // Cell i is stacked at offset i and shows position i, even where the series has fewer
            // images.
            EXPECT_EQ(cell.stack_offset, std::optional<uint64_t>(i));
            EXPECT_EQ(cell.image_index, i) << "cells past the last image too";
            EXPECT_FALSE(cell.navigated);
        }
        EXPECT_EQ(app->stacked_series, kSeries);
        EXPECT_EQ(app->stack_base, 0u);
        EXPECT_EQ(app->selected_series, kSeries);
        EXPECT_EQ(app->shown_study, std::optional<StudyKey>(study_of("Doe^Jane", "T")));
        EXPECT_TRUE(app->user_chose_layout);
    }
}

TEST_F(Update, open_series_without_images_goes_into_the_active_cell_or_alone) {
    auto items = images(1, 5);
    // A single document instance in its own series of the same study.
    items.push_back(item({"Doe^Jane", "T", "DOC", 1, 1, "DOC", "1.2.840.10008.5.1.4.1.1.104.1"}));
    app->media.model = model_of(std::move(items));
    const SeriesKey documents = key_of("Doe^Jane", "T", "DOC");

    // Its study on display: the grid stays, the active cell leaves the stack.
    app::open_series(*app, kSeries);
    // The series now also sits in cell 4, which becomes the active cell.
    app::assign_series_to_cell(*app, 4, kSeries);
    app->user_chose_layout = false;
    // The document series replaces the active cell's stack position instead of relaying the 2 × 3
    // grid.
    app::open_series(*app, documents);
    EXPECT_EQ(app->grid_rows * app->grid_cols, 6u);
    EXPECT_EQ(app->active_index, 4u);
    EXPECT_EQ(app::active_cell(*app).assigned_series, documents);
    EXPECT_EQ(app::active_cell(*app).image_index, 0u);
    EXPECT_FALSE(app::active_cell(*app).stack_offset);
    EXPECT_EQ(app->selected_series, documents);
    EXPECT_TRUE(app->user_chose_layout);

    // A key of no series, from a study not on display: 1 × 1 with the key.
    const SeriesKey unknown = key_of("Doe^Jane", "U", "nothing");
    // A study not on display resets the grid to one cell with the key, even though no series has
    // it.
    app::open_series(*app, unknown);
    EXPECT_EQ(app->grid_rows * app->grid_cols, 1u);
    EXPECT_EQ(app::active_cell(*app).assigned_series, unknown);
    EXPECT_EQ(app->shown_study, std::optional<StudyKey>(study_of("Doe^Jane", "U")));
    EXPECT_EQ(app->selected_series, unknown);
}

TEST_F(Update, assign_series_resets_the_view_only_for_another_series) {
    ViewportState cell;
    cell.assigned_series = kSeries;
    cell.frame_range = std::pair<uint64_t, uint64_t>(1, 2);
    // Four flags set together; only mirror and cine_playing are cleared when the same series is
    // assigned again.
    cell.mirror = cell.cine_playing = cell.invert = cell.navigated = true;
    cell.window = Window{1, 2};
    cell.zoom = 2;
    cell.image_index = 3;
    cell.stack_offset = 1;
    cell.last_direction = -1;
    cell.shown_frame = ShownFrame{};
    // The same series: frame range, mirror and cine stop, the rest of the view stays.
    app::assign_series(cell, kSeries);
    EXPECT_FALSE(cell.frame_range || cell.mirror || cell.cine_playing);
    EXPECT_TRUE(cell.invert && cell.navigated && cell.window && cell.shown_frame);
    EXPECT_EQ(cell.zoom, 2.0f);
    EXPECT_EQ(cell.image_index, 3u);

    // Another series resets the view and the index, but keeps the stack offset and last direction.
    app::assign_series(cell, key_of("Doe^Jane", "T", "other"));
    EXPECT_EQ(cell.assigned_series, (key_of("Doe^Jane", "T", "other")));
    EXPECT_FALSE(cell.invert || cell.navigated || cell.window || cell.shown_frame);
    EXPECT_EQ(cell.zoom, 1.0f);
    EXPECT_EQ(cell.image_index, 0u);
    EXPECT_EQ(cell.stack_offset, std::optional<uint64_t>(1)) << "the stack position stays";
    EXPECT_EQ(cell.last_direction, -1);
}

TEST_F(Update, assign_series_to_cell_moves_the_active_index) {
    app->media.model = model_of(images(1, 4));
    // Four images open as a 2 × 2 stack.
    app::open_series(*app, kSeries);  // 2 × 2, stacked
    app::active_cell(*app).zoom = 3;  // marks cell 0
    app->viewports[2].zoom = 5;       // marks cell 2
    const SeriesKey other = key_of("Doe^Jane", "T", "other");

    // The same series in the active cell leaves the view but takes the cell out of the stack.
    app::assign_series_to_cell(*app, 0, kSeries);  // the active index: nothing moves
    EXPECT_EQ(app->active_index, 0u);
    EXPECT_EQ(app::active_cell(*app).zoom, 3.0f);
    EXPECT_FALSE(app::active_cell(*app).stack_offset);

    app::assign_series_to_cell(*app, 2, other);
    EXPECT_EQ(app->active_index, 2u);
    EXPECT_EQ(app->viewports[0].zoom, 3.0f) << "cell 0 keeps its view";
    EXPECT_EQ(app::active_cell(*app).assigned_series, other);
    EXPECT_EQ(app::active_cell(*app).zoom, 1.0f) << "another series resets the view";

    // Index 9 lies outside the four cells, so the active cell, still 2, takes the series and it
    // becomes selected.
    app::assign_series_to_cell(*app, 9, kSeries);  // outside the grid: the active cell takes it
    EXPECT_EQ(app->active_index, 2u);
    EXPECT_EQ(app::active_cell(*app).assigned_series, kSeries);
    EXPECT_EQ(app->selected_series, kSeries);
}

TEST_F(Update, stack_series_with_only_free_leaves_cells_with_their_own_series) {
    // One row of three cells.
    app::set_grid(*app, 1, 3);
    const SeriesKey other = key_of("Doe^Jane", "T", "other");
    app::active_cell(*app).assigned_series = other;  // cell 0: its own series
    app->viewports[1].assigned_series = other;       // cell 1: the old stack
    app->viewports[1].stack_offset = 1;              // cell 2: empty
    // With only free cells taken, cell 0 keeps its series; cells 1 and 2 take the stack from base
    // 7, showing positions 8 and 9.
    app::stack_series(*app, kSeries, 7, true);
    EXPECT_EQ(app::active_cell(*app).assigned_series, other);
    EXPECT_FALSE(app::active_cell(*app).stack_offset);
    for (uint64_t i : {1, 2}) {
        EXPECT_EQ(app->viewports[i].assigned_series, kSeries);
        EXPECT_EQ(app->viewports[i].image_index, 7 + i);
    }
    EXPECT_EQ(app->stacked_series, kSeries);
    EXPECT_EQ(app->stack_base, 7u);
}

TEST_F(Update, show_study_lays_out_the_protocol_or_the_documents_or_nothing) {
    auto items = images(1, 3);
    // A document series in study "D".
    items.push_back(item({"Doe^Jane", "D", "DOC", 1, 1, "DOC", "1.2.840.10008.5.1.4.1.1.104.1"}));
    // An item of another SOP class in study "E", which no protocol or document layout takes.
    items.push_back(item({"Doe^Jane", "E", "OTHER", 1, 1, "OT", "1.2.840.10008.5.1.4.1.1.66"}));
    app->media.model = model_of(std::move(items));

    // A selection outside the model, to see that an automatic layout leaves it alone.
    app->selected_series = key_of("Doe^Jane", "x", "y");
    app::show_study(*app, kStudy, false);
    EXPECT_EQ(app->shown_study, std::optional<StudyKey>(study_of("Doe^Jane", "T")));
    EXPECT_EQ(app::active_cell(*app).assigned_series, kSeries);
    EXPECT_FALSE(app->layout_title.empty());
    EXPECT_FALSE(app->user_chose_layout) << "the automatic showing is no user choice";
    EXPECT_EQ(app->selected_series, (key_of("Doe^Jane", "x", "y"))) << "a layout of cells selects nothing";

    // A study of documents only is laid out without a protocol title; the true flag marks it as
    // the user's choice.
    app::show_study(*app, study_of("Doe^Jane", "D"), true);
    EXPECT_EQ(app->shown_study, std::optional<StudyKey>(study_of("Doe^Jane", "D")));
    EXPECT_EQ(app::active_cell(*app).assigned_series, (key_of("Doe^Jane", "D", "DOC")));
    EXPECT_TRUE(app->layout_title.empty()) << "no protocol laid out the documents";
    EXPECT_TRUE(app->user_chose_layout);

    app->user_chose_layout = false;
    app::set_grid(*app, 2, 2);
    // A study with nothing to show and one that does not exist both leave the grid, the shown
    // study and the flag as they were.
    for (const char* study : {"E", "missing"}) {
        app::show_study(*app, study_of("Doe^Jane", study), true);
        EXPECT_EQ(app->shown_study, std::optional<StudyKey>(study_of("Doe^Jane", "D"))) << study;
        EXPECT_EQ(app->grid_rows * app->grid_cols, 4u);
        EXPECT_FALSE(app->user_chose_layout);
    }
}

// Two patients' files that share their UIDs, or carry none, scanned for real: every way
// of opening the second patient's series or study shows his file under his name, the
// first patient's stays reachable, and a Study Instance UID under both is a problem.
TEST_F(Update, each_patients_images_open_under_that_patient) {
    using fixture::kAnn;
    using fixture::kBen;
    using fixture::SharedUids;
    // Three ways the fixture patients' files can share UIDs; the problem is listed only when a
    // study UID is shared.
    for (const SharedUids uids : {SharedUids::None, SharedUids::StudyAndSeries, SharedUids::StudyOnly}) {
        SCOPED_TRACE(int(uids));
        SetUp();
        fixture::TempDir dir;
        fixture::write_two_patients(dir.path(), uids);
        app::start_scan(*app, shell.context(), dir.path());
        // Frames run until the real scan on disk ends.
        ASSERT_TRUE(fixture::frames_until(shell, *app, [&] { return !app->media.scan; })) << "the scan did not end";

        // The file the active cell asks the loader for, and the patient its overlay names.
        const auto shown = [&] {
            // A frame runs first so the cell's wanted frame reflects the last request.
            frame();
            const ViewportState& cell = app::active_cell(*app);
            const std::string file =
                cell.wanted_frame && cell.wanted_frame->id.file ? cell.wanted_frame->id.file->filename().string() : "-";
            const auto info = app::series_info(app->media.model, cell.assigned_series);
            return file + " " + (info ? info->patient_name : "-");
        };
        const std::string ann = std::string(kAnn.file) + " " + kAnn.name;
        const std::string ben = std::string(kBen.file) + " " + kBen.name;
        EXPECT_EQ(shown(), ann) << "the first patient's study comes first";

        // What a patient's rows in the list carry.
        const auto record = [&](const fixture::FixturePatient& who) -> const PatientRecord& {
            const PatientRecord* p = model::find_patient(app->media.model, {who.id, who.name});
            // Each fixture patient must hold one study with one series.
            EXPECT_TRUE(p && p->studies.size() == 1 && p->studies[0].series.size() == 1) << who.name;
            return *p;
        };
        const auto series_row = [&](const fixture::FixturePatient& who) {
            const PatientRecord& p = record(who);
            // The key a series row hands to a drag, so the test opens the series the way the list
            // does.
            return app::series_drag_payload(p, p.studies[0], p.studies[0].series[0]).key;
        };
        app::BrowserRequests requests;
        requests.load = series_row(kBen);
        // Loading through a browser request, the path the list's rows use.
        app::apply_browser_requests(*app, shell.context(), requests);
        EXPECT_EQ(shown(), ben) << "his series";
        app::open_series(*app, series_row(kAnn));
        EXPECT_EQ(shown(), ann) << "hers";
        requests = {};
        requests.show_study = model::study_key(record(kBen), record(kBen).studies[0]);
        app::apply_browser_requests(*app, shell.context(), requests);
        EXPECT_EQ(shown(), ben) << "his study";
        app::active_cell(*app).invert = true;
        // H lays the shown study out again; the cleared invert shows it did.
        keys({Key::H});
        EXPECT_FALSE(app::active_cell(*app).invert) << "laid out again";
        EXPECT_EQ(shown(), ben) << "his study again";

        if (uids == SharedUids::None) {
            EXPECT_TRUE(app->media.problems.empty());
        } else {
            ASSERT_EQ(app->media.problems.size(), 1u);
            EXPECT_EQ(app->media.problems[0].path, dir / kBen.file);
            EXPECT_EQ(app->media.problems[0].message,
                      "study 1.2.826.0.1.3680043.2.1125.27.1 under 2 patients: Able, Ann  [PAT-A] and "
                      "Baker, Bartholomew Benedict  [PAT-B]");
        }
    }
}

// The status bar's "Layout: …" names the protocol that laid the grid out; any other
// arrangement leaves no title behind.
TEST_F(Update, arranging_the_grid_by_hand_clears_the_layout_title) {
    fixture::TempDir empty;
    const struct {
        const char* name;
        std::function<void(ViewerApp&)> act;
    } cases[] = {
        {"open a series", [](ViewerApp& a) { app::open_series(a, kSeries); }},
        {"pick a layout", [](ViewerApp& a) { app::apply_layout(a, 2, 3); }},
        {"drop a series on a cell", [](ViewerApp& a) { app::assign_series_to_cell(a, 0, key_of("Doe^Jane", "T", "S2")); }},
        {"start a new scan", [&](ViewerApp& a) { app::start_scan(a, shell.context(), empty.path()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 28 images in "S" and 2 in "S2" give a protocol title when the study is shown
        // automatically.
        auto items = images(1, 28);
        for (auto& extra : images(1, 2, 1, "S2")) items.push_back(std::move(extra));
        app->media.model = model_of(std::move(items));
        app::show_study(*app, kStudy, false);
        ASSERT_FALSE(app->layout_title.empty());
        c.act(*app);
        EXPECT_TRUE(app->layout_title.empty());
        // A frame runs with the cleared title to show nothing sets it back.
        frame();
    }
}

// A scan that brings a series in parts: the title counts what the grid steps through,
// during the scan and after it, by the protocol's choice or the user's.
TEST_F(Update, the_layout_title_follows_the_shown_series_as_the_scan_grows_it) {
    const auto ct = [](int64_t first, int64_t count) {
        std::vector<ScanItem> items;
        for (int64_t n = first; n < first + count; ++n) items.push_back(item({"Doe^Jane", "T", "S", n, 1, "CT"}));
        return items;
    };
    start_fake_scan();
    send(scan_event::Batch{ct(1, 64)});
    frame();
    // 64 CT slices are hung as a stack with a title that counts them.
    EXPECT_EQ(app->layout_title, "CT  64 slices");
    send(scan_event::Batch{ct(65, 64)});
    frame();
    // The second batch regrows the stack: the title now counts 128.
    EXPECT_EQ(app->layout_title, "CT  128 slices");
    EXPECT_EQ(app->stacked_series, kSeries);
    // Sixteen cells, a 4 × 4 grid.
    EXPECT_EQ(app->grid_rows * app->grid_cols, 16u);

    // Laid out again by H, the user's choice: the grid stays when the scan ends, and so
    // does a true title.
    keys({Key::H});
    ASSERT_TRUE(app->user_chose_layout);
    send(scan_event::Batch{ct(129, 2)});
    send(scan_event::Done{1s, false});
    frame();
    // The grid stays after Done as the user chose it, and the title counts the two slices that
    // came last.
    EXPECT_EQ(app->layout_title, "CT  130 slices");

    // A scan slowed to a slice at a time: one slice gets one cell as "CT series"; the
    // title then follows the series it hangs as it grows into a stack, while the cell
    // stays as it was laid out. A series the grid does not show leaves the title of the
    // grid on screen; a comparison keeps its own.
    SetUp();
    start_fake_scan();
    send(scan_event::Batch{ct(1, 1)});
    frame();
    ASSERT_EQ(app->layout_title, "CT series");
    const struct {
        int64_t first, count;
        const char* title;
    } steps[] = {{2, 6, "CT series"}, {8, 1, "CT  8 slices"}, {9, 131, "CT  139 slices"}};
    for (const auto& step : steps) {
        send(scan_event::Batch{ct(step.first, step.count)});
        frame();
        EXPECT_EQ(app->layout_title, step.title);
        EXPECT_EQ(app->grid_rows * app->grid_cols, 1u) << "the grid stays until the scan ends";
    }
    send(scan_event::Batch{ct(140, 1)});
    send(scan_event::Done{1s, false});
    frame();
    EXPECT_EQ(app->layout_title, "CT  140 slices");
    // At Done the series is laid out again as a 4 × 4 stack.
    EXPECT_EQ(app->grid_rows * app->grid_cols, 16u);

    for (const bool compared : {false, true}) {
        SCOPED_TRACE(compared ? "a comparison" : "another series");
        SetUp();
        start_fake_scan();
        send(scan_event::Batch{ct(1, 6)});
        frame();
        ASSERT_EQ(app->layout_title, "CT series");
        if (compared) {
            // A compared study and its title, set by hand as a comparison would set them.
            app->compared_study = study_of("Doe^Jane", "T0");
            app->layout_title = "Comparison of two studies";
        }
        std::vector<ScanItem> other;
        // Seventy slices of another series of the same study that the grid does not show.
        for (int64_t n = 1; n <= 70; ++n) other.push_back(item({"Doe^Jane", "T", "S2", n, 1, "CT"}));
        send(scan_event::Batch{std::move(other)});
        frame();
        EXPECT_EQ(app->layout_title, compared ? "Comparison of two studies" : "CT series");
    }
}

TEST_F(Update, next_key_image_searches_forward_then_from_the_start) {
    const struct {
        const char* name;
        std::vector<int64_t> keys;  // positions of key images in a series of 10
        std::optional<std::pair<uint64_t, uint64_t>> range;
        uint64_t from;
        std::optional<uint64_t> to;
        int8_t direction;
    } cases[] = {
        {"wraps round", {2, 5}, std::nullopt, 7, 2, -1},
        {"forward", {2, 5}, std::nullopt, 3, 5, 1},
        {"only the current one", {7}, std::nullopt, 7, std::nullopt, 0},
        {"none", {}, std::nullopt, 0, std::nullopt, 0},
        {"inside the frame range", {1, 6}, std::pair<uint64_t, uint64_t>{4, 4}, 0, 2, 1},
        {"not beyond the frame range", {9}, std::pair<uint64_t, uint64_t>{2, 4}, 0, std::nullopt, 0},
        {"index past the images", {1}, std::nullopt, 30, 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Images numbered 0–9, so "S.k" is position k.
        app->media.model = model_of(images(0, 10));
        for (int64_t k : c.keys) app->media.model.patients.front().key_images.insert("S." + std::to_string(k));
        app::active_cell(*app) = ViewportState{};
        app::active_cell(*app).assigned_series = kSeries;
        app::active_cell(*app).frame_range = c.range;
        app::active_cell(*app).image_index = c.from;
        app::goto_next_key_image(*app);
        // When no key image is found the index stays where it was and the cell is not marked
        // navigated.
        EXPECT_EQ(app::active_cell(*app).image_index, c.to.value_or(c.from));
        EXPECT_EQ(app::active_cell(*app).navigated, c.to.has_value());
        EXPECT_EQ(app::active_cell(*app).last_direction, c.direction);
    }
}

}  // namespace

namespace {

// A real folder scanned by the application: the first study opens with its hanging
// layout and title once the scan is done.
TEST(update_real_scan, the_first_study_opens_with_its_hanging_layout) {
    // Skipped unless the test data corpus is present.
    REQUIRE_TESTDATA(corpus);
    platform::HeadlessShell shell;
    app::StartupOptions options;
    options.path = corpus / "series" / "ct_philips_s2010";
    auto app = app::new_viewer_app(shell.context(), options);
    // Waits until the scan has ended and its elapsed time is recorded.
    ASSERT_TRUE(fixture::frames_until(shell, *app, [&] { return !app->media.scan && app->media.scan_elapsed; }))
        << "the scan ends";
    // 28 slices take a 4 × 4 grid, stacked.
    EXPECT_EQ(app->layout_title, "CT AX 28 slices");
    EXPECT_EQ(app->grid_rows, 4u);
    EXPECT_EQ(app->grid_cols, 4u);
    ASSERT_TRUE(app->stacked_series);
    EXPECT_EQ(app::active_cell(*app).assigned_series, app->stacked_series);
}

}  // namespace

namespace {

// Three MR volumes over four positions, numbered position by position as diffusion
// series often are, each volume one grey value: the series reads one volume after the
// other, and a volume build takes the volume on screen.
TEST(update_volumes, a_series_of_three_volumes_is_read_and_built_one_volume_at_a_time) {
    fixture::TempDir folder;
    for (int z = 0; z < 4; ++z)
        for (int v = 0; v < 3; ++v) {
            // Numbering runs position by position: volume v at position z has number z × 3 + v +
            // 1, so position 0 holds 1, 2, 3.
            const int number = z * 3 + v + 1;
            fixture::write_volume_image(folder / ("im" + std::to_string(number) + ".dcm"), {v, z, number, std::nullopt});
        }
    platform::HeadlessShell shell;
    app::StartupOptions options;
    options.path = folder.path();
    auto app = app::new_viewer_app(shell.context(), options);
    ASSERT_TRUE(fixture::frames_until(shell, *app, [&] { return !app->media.scan; })) << "the scan did not end";
    ASSERT_TRUE(app::active_cell(*app).assigned_series);
    const SeriesRecord* series = model::find_series(app->media.model, *app::active_cell(*app).assigned_series);
    ASSERT_NE(series, nullptr);
    EXPECT_EQ(series->volumes, 3u);
    std::vector<int64_t> numbers;
    for (const FrameRef& ref : series->frames)
        numbers.push_back(series->instances[ref.instance].instance_number.value_or(0));
    // Read one volume after another: volume 0 is 1, 4, 7, 10, then volume 1, then volume 2.
    EXPECT_EQ(numbers, (std::vector<int64_t>{1, 4, 7, 10, 2, 5, 8, 11, 3, 6, 9, 12}));

    // Position 5 is the second frame of the second volume, positions 4–7.
    app::active_cell(*app).image_index = 5;  // the second volume, at its second position
    mpr_ui::open_mpr(*app, shell.context());
    ASSERT_TRUE(app->volume_build);
    // Only the on-screen volume's four images are loaded, not all twelve.
    EXPECT_EQ(app->volume_build->total, 4u) << "one volume is loaded";
    ASSERT_TRUE(fixture::frames_until(shell, *app, [&] { return !app->volume_build; })) << "the build did not end";
    ASSERT_TRUE(app->mpr) << (app->status ? app->status->text : "no result");
    EXPECT_EQ(app->mpr->volume->nz, 4u);
    // Every voxel holds the same value, 100, so no frame of another volume was mixed in.
    EXPECT_EQ(mpr::voxel_range(*app->mpr->volume), (std::pair<uint16_t, uint16_t>{100, 100}));
}

// The start before the first frame: while the window opens the scan's first study is
// taken and its frames asked for; prepare waits for them, so the first frame draws the
// image instead of a placeholder.
TEST(update_first_frame, the_study_and_its_frames_are_asked_for_before_the_first_frame) {
    fixture::TempDir folder;
    // Three 64-pixel CT slices written to a temporary folder.
    fixture::write_ct_stack(folder.path(), 3, 64);
    platform::HeadlessShell shell;
    app::StartupOptions options;
    options.path = folder.path();
    auto app = app::new_viewer_app(shell.context(), options);

    // The window is not yet open, so the early start runs until the study is shown and its frame
    // asked for.
    const std::atomic<bool> window_open{false};
    app->while_window_opens(window_open);  // returns once the study is shown and asked for
    ASSERT_TRUE(app->shown_study);
    ASSERT_TRUE(app::active_cell(*app).wanted_frame) << "the shown cell's frame is asked for";
    const DecodeJob wanted = *app::active_cell(*app).wanted_frame;
    auto ctx = shell.context();
    app->prepare(ctx);
    // The frame is queued, being decoded or, usually, already decoded: the first frame
    // need not ask for it. (A result is taken in last: one decoded just now counts.)
    loader::receive_decoded(app->media.decode.results, app->media.cache);
    bool asked = app->media.cache.entries.contains(wanted) || loader::pending_count(*app->media.decode.queue) > 0;
    {
        // In-flight work is read under the queue's lock, as the decoding threads also use it.
        std::lock_guard lock(app->media.decode.queue->mutex);
        asked = asked || app->media.decode.queue->in_flight.contains(wanted);
    }
    EXPECT_TRUE(asked);
}

TEST(update_first_frame, an_open_window_ends_the_early_start_at_once) {
    platform::HeadlessShell shell;
    auto app = app::new_viewer_app(shell.context(), app::StartupOptions{});
    // The window is already open, so the early start returns at once with no study shown.
    const std::atomic<bool> window_open{true};
    app->while_window_opens(window_open);  // no scan: nothing to wait for
    auto ctx = shell.context();
    app->prepare(ctx);
    EXPECT_FALSE(app->shown_study);
}

}  // namespace
