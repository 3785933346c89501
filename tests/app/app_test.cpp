// The application state with the headless shell: start-up, the scan start, the per-frame
// update's channel steps, the raw-input hook and the grid helpers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/key_images.hpp"
#include "app/startup.hpp"
#include "app/ui_text.hpp"
#include "app/update.hpp"
#include "platform/headless.hpp"
#include "support/fixtures.hpp"
#include "support/waiting.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Key;

// Writes a 4×4 grey image with a 32-byte zero pixel buffer (two bytes per pixel). Its instance UID
// joins the number and the series, so files with distinct numbers stay distinct instances. Files
// that share the study and series strings land in one series of one study.
void write_image(const fs::path& path, const std::string& study, const std::string& series, int number) {
    fixture::DicomBuilder()
        .grey_image(4, 4)
        .pixels(std::vector<uint8_t>(4 * 4 * 2, 0), true)
        .set(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.7")
        .set(0x0008, 0x0018, "1.2.3.4." + std::to_string(number) + "." + series)
        .set(0x0010, 0x0010, "Doe^Jane")
        .set(0x0020, 0x000D, study)
        .set(0x0020, 0x000E, series)
        .set(0x0020, 0x0013, std::to_string(number))
        .write(path);
}

// Each test gets a fresh headless shell, whose context every new_viewer_app call takes, and a
// temporary directory for the image folders it writes.
class App : public ::testing::Test {
protected:
    platform::HeadlessShell shell;
    fixture::TempDir dir;
};

TEST_F(App, starts_with_every_field_at_its_initial_value) {
    // The auto-MPR variable is removed so auto_mpr_pending stays false. The debug variable is set
    // to an empty string, which must still turn debug_input on, as checked below.
    unsetenv("BREVALT_AUTO_MPR");
    setenv("BREVALT_DEBUG_INPUT", "", 1);
    // The options are no folder, a 512 MiB cache and timing on. The third argument gives no
    // program location, so nothing is discovered and the notice below is shown.
    auto app = app::new_viewer_app(shell.context(), {std::nullopt, 512 * app::kMiB, true}, std::nullopt);
    // Removed right after construction so the variable cannot leak into later tests.
    unsetenv("BREVALT_DEBUG_INPUT");
    const ViewerApp& a = *app;
    EXPECT_EQ(shell.theme(), platform::Theme::Dark);
    EXPECT_EQ(a.notice, std::optional<std::string>("No DICOM media found automatically. Use “Open folder…”."));
    EXPECT_FALSE(a.media.scan);
    EXPECT_FALSE(a.media.scan_root);
    EXPECT_TRUE(a.media.model.patients.empty());
    EXPECT_TRUE(a.media.problems.empty());
    // The decode pool size depends on the machine, so only its bounds of 2 to 4 workers are
    // checked.
    EXPECT_GE(a.media.decode.workers.size(), 2u);
    EXPECT_LE(a.media.decode.workers.size(), 4u);
    EXPECT_EQ(a.media.cache.budget_bytes, 512 * app::kMiB);
    EXPECT_EQ(a.media.cache.used_bytes, 0u);
    EXPECT_TRUE(a.media.cache.entries.empty());
    EXPECT_EQ(a.viewports.size(), 1u);
    EXPECT_EQ(a.grid_rows, 1u);
    EXPECT_EQ(a.grid_cols, 1u);
    EXPECT_EQ(a.active_index, 0u);
    EXPECT_EQ(a.stack_base, 0u);
    EXPECT_FALSE(a.help_logo);
    EXPECT_FALSE(a.shown_study || a.stacked_series || a.selected_series || a.compared_study);
    EXPECT_FALSE(a.status);
    EXPECT_TRUE(a.tags.is_closed());
    EXPECT_TRUE(a.media.measurements.empty());
    EXPECT_FALSE(a.measurement_draft);
    EXPECT_TRUE(a.layout_title.empty());
    EXPECT_FALSE(a.volume_build || a.mpr || a.view3d);
    EXPECT_TRUE(a.tags_filter.empty());
    EXPECT_FALSE(a.media.scan_elapsed);
    EXPECT_FALSE(a.media.scan_cancelled);
    EXPECT_EQ(a.media.files_seen, 0u);
    EXPECT_EQ(a.media.dicom_found, 0u);
    EXPECT_FALSE(a.actual_size_request);
    EXPECT_EQ(a.sidebar_width, 280.0f);
    EXPECT_TRUE(a.show_patient_list);
    EXPECT_FALSE(a.user_chose_layout);
    EXPECT_TRUE(a.show_overlays);
    EXPECT_FALSE(a.show_diagnostics || a.show_problems || a.show_help || a.fullscreen || a.open_3d_when_built);
    EXPECT_TRUE(a.dark_theme);
    EXPECT_TRUE(a.show_gsps);
    EXPECT_FALSE(a.auto_mpr_pending);
    EXPECT_TRUE(a.timing);
    EXPECT_FALSE(a.first_image_timed);
    EXPECT_TRUE(a.debug_input) << "an empty value counts";
    EXPECT_EQ(a.tool, ViewportTool::WindowLevel);

    // A default-constructed ViewportState gives the expected pan value without hard-coding it.
    const ViewportState fresh;
    // The loop runs over a one-element list holding the single cell of the fresh 1×1 grid.
    for (const ViewportState* cell : {&app::active_cell(a)}) {
        EXPECT_FALSE(cell->window || cell->assigned_series || cell->frame_range || cell->stack_offset);
        EXPECT_EQ(cell->pan, fresh.pan);
        EXPECT_EQ(cell->zoom, 1.0f);
        EXPECT_FALSE(cell->invert || cell->mirror || cell->navigated || cell->cine_playing);
        EXPECT_EQ(cell->image_index, 0u);
        EXPECT_EQ(cell->last_direction, 0);
        EXPECT_FALSE(cell->cine_last_step || cell->shown_frame || cell->wanted_frame || cell->texture_key ||
                     cell->wl_preview);
    }
}

TEST_F(App, auto_mpr_switch_counts_an_empty_value) {
    // Only the presence of the variable matters: an empty value still schedules the automatic MPR.
    setenv("BREVALT_AUTO_MPR", "", 1);
    auto app = app::new_viewer_app(shell.context(), {}, std::nullopt);
    unsetenv("BREVALT_AUTO_MPR");
    EXPECT_TRUE(app->auto_mpr_pending);
}

TEST_F(App, start_up_scans_the_given_folder_or_the_media_next_to_the_program) {
    const fs::path program_folder = dir / "cd";
    fs::create_directories(program_folder / "DICOM");
    write_image(program_folder / "DICOM" / "a.dcm", "1.2.9", "1.2.9.1", 1);
    const fs::path given = dir / "given";
    fs::create_directories(given);

    // The program is placed at cd/viewer, so discovery finds the DICOM folder beside it and starts
    // scanning it at once, with no notice.
    auto discovered = app::new_viewer_app(shell.context(), {}, program_folder / "viewer");
    EXPECT_EQ(discovered->media.scan_root, program_folder / "DICOM");
    EXPECT_FALSE(discovered->notice);
    EXPECT_TRUE(discovered->media.scan);
    // Runs shell frames until the scan handle is gone. The test fails with the message if the scan
    // never ends, so later checks never see a half-built model.
    ASSERT_TRUE(fixture::frames_until(shell, *discovered, [&] { return !discovered->media.scan; }))
        << "the scan did not end";
    EXPECT_EQ(discovered->media.model.instance_count, 1u);
    // The study key holds an empty patient id, because none was written, the name in its displayed
    // "Family, Given" form, and the study UID.
    EXPECT_EQ(discovered->shown_study, (StudyKey{{"", "Doe, Jane"}, "1.2.9"})) << "the first study is shown";
    // The first app is dropped before the second one is built, so the two scans never overlap.
    discovered.reset();

    // A folder on the command line wins; discovery is not attempted.
    auto commanded = app::new_viewer_app(shell.context(), {given, app::kDefaultCacheMiB * app::kMiB, false},
                                         program_folder / "viewer");
    EXPECT_EQ(commanded->media.scan_root, given);
}

TEST_F(App, a_new_scan_replaces_the_old_one_and_clears_its_problems) {
    const fs::path first = dir / "first";
    fs::create_directories(first);
    // Forty images in one series give the scan enough work that the restart below still finds it
    // running.
    for (int i = 0; i < 40; ++i) write_image(first / ("img" + std::to_string(i) + ".dcm"), "1.2.7", "1.2.7.1", i);
    // 200 zero bytes carrying the "DICM" marker after the 128-byte preamble: the file looks like
    // DICOM but holds nothing more. It becomes the single problem expected below.
    std::vector<uint8_t> broken(200, 0);
    broken[128] = 'D', broken[129] = 'I', broken[130] = 'C', broken[131] = 'M';
    fixture::write_bytes(first / "broken.dcm", broken);

    auto app = app::new_viewer_app(shell.context(), {first, app::kDefaultCacheMiB * app::kMiB, false}, std::nullopt);
    ASSERT_TRUE(fixture::frames_until(shell, *app, [&] { return !app->media.scan; })) << "the scan did not end";
    EXPECT_EQ(app->media.model.instance_count, 40u);
    EXPECT_EQ(app->media.problems.size(), 1u);
    EXPECT_TRUE(app->shown_study);
    // This state, a user-chosen layout, a notice and a 2×2 grid, must all be undone by the next
    // scan start.
    app->user_chose_layout = true;
    app->notice = "something";
    app::set_grid(*app, 2, 2);

    // Replace a scan of the first folder, while it runs, by one of a missing folder.
    app::start_scan(*app, shell.context(), first);
    shell.frame(*app);
    const fs::path missing = dir / "missing";
    app::start_scan(*app, shell.context(), missing);
    // These checks run right after start_scan with no frame in between. So the reset of the model,
    // problems, cache, grid, selection and counters happens synchronously inside start_scan.
    EXPECT_TRUE(app->media.problems.empty());
    EXPECT_TRUE(app->media.model.patients.empty());
    EXPECT_EQ(app->media.model.instance_count, 0u);
    EXPECT_TRUE(app->media.cache.entries.empty());
    EXPECT_EQ(app->grid_rows * app->grid_cols, 1u);
    EXPECT_FALSE(app->shown_study || app->selected_series || app->notice || app->media.scan_elapsed);
    EXPECT_FALSE(app->user_chose_layout);
    EXPECT_EQ(app->media.scan_root, missing);
    EXPECT_EQ(app->media.files_seen, 0u);

    // After the replacement ends, any result still coming from the first folder's scan must have
    // been discarded. Only the missing folder is reported.
    ASSERT_TRUE(fixture::frames_until(shell, *app, [&] { return !app->media.scan; })) << "the scan did not end";
    EXPECT_EQ(app->media.model.instance_count, 0u) << "nothing of the old folder arrives";
    ASSERT_EQ(app->media.problems.size(), 1u);
    EXPECT_EQ(app->media.problems[0].path, missing);
    EXPECT_TRUE(app->media.scan_elapsed);
}

TEST_F(App, dropping_the_state_during_a_scan_joins_every_thread) {
    const fs::path folder = dir / "many";
    fs::create_directories(folder);
    for (int i = 0; i < 60; ++i) write_image(folder / ("img" + std::to_string(i) + ".dcm"), "1.2.8", "1.2.8.1", i);
    // Three rounds repeat the teardown so that a race between the scan threads and destruction has
    // more chances to show.
    for (int round = 0; round < 3; ++round) {
        auto app = app::new_viewer_app(shell.context(), {folder, 64 * app::kMiB, false}, std::nullopt);
        // Restarts the scan that new_viewer_app already began on this folder. One frame then runs,
        // so threads are live when the app is dropped.
        app::start_scan(*app, shell.context(), folder);
        shell.frame(*app);
        app.reset();  // must return, with no thread left touching freed state (sanitizers watch)
    }
}

TEST_F(App, tab_toggles_the_patient_list_once_per_frame_and_never_reaches_the_toolkit) {
    auto app = app::new_viewer_app(shell.context(), {}, std::nullopt);
    // The third flag is shift, as the "shift tab" case relies on.
    const platform::Modifiers shift{false, false, true, false};
    // Each case lists the events of one frame, whether the patient list must flip, and how many
    // events the toolkit still receives afterwards.
    const struct {
        const char* name;
        std::vector<platform::InputEvent> events;
        bool toggles;
        size_t left;
    } cases[] = {
        {"one press", {platform::key_press(Key::Tab)}, true, 0},
        {"two presses", {platform::key_press(Key::Tab), platform::key_release(Key::Tab), platform::key_press(Key::Tab)},
         true, 0},
        {"release alone", {platform::key_release(Key::Tab)}, false, 0},
        {"repeat alone", {platform::key_press(Key::Tab, {}, true)}, false, 0},
        {"shift tab", {platform::key_press(Key::Tab, shift)}, false, 1},
        {"other keys stay", {platform::key_press(Key::A), platform::key_press(Key::Tab), platform::key_press(Key::B)},
         true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool before = app->show_patient_list;
        // The repaint counter is cleared per case, because a toggle must request a repaint and a
        // non-toggle must not.
        shell.reset_repaint_requests();
        shell.frame(*app, {c.events});
        EXPECT_EQ(app->show_patient_list != before, c.toggles);
        // last_frame_events holds what was left for the toolkit after the hook removed the plain
        // Tab presses.
        EXPECT_EQ(shell.last_frame_events().size(), c.left);
        EXPECT_EQ(shell.repaint_requests() > 0, c.toggles);
    }
}

TEST_F(App, document_results_and_volume_results_end_up_in_the_status_line) {
    auto app = app::new_viewer_app(shell.context(), {}, std::nullopt);
    // A result with a path and an empty error text counts as success: the status reads "Opened"
    // plus the label, with no error flag.
    app->document_tx.send(DocumentResult{"PDF report.pdf", fs::path("/tmp/report.pdf"), ""});
    shell.frame(*app);
    ASSERT_TRUE(app->status);
    EXPECT_EQ(app->status->text, "Opened PDF report.pdf");
    EXPECT_FALSE(app->status->error);

    app->document_tx.send(DocumentResult{"SR a.html", fs::path("/tmp/a.html"), ""});
    // A failed result has no path: the status becomes "label: error" with the error flag set. Both
    // results arrive in one frame, and the later one overwrites the earlier.
    app->document_tx.send(DocumentResult{"SR b.html", std::nullopt, "cannot write"});
    shell.frame(*app);
    EXPECT_EQ(app->status->text, "SR b.html: cannot write") << "the last result of the frame stays";
    EXPECT_TRUE(app->status->error);

    // A volume build is installed by hand with a fresh channel. Sending a string is the failure
    // form of VolumeBuildResult.
    auto [tx, rx] = chan::channel<VolumeBuildResult>();
    app->volume_build.emplace();
    app->volume_build->result = std::move(rx);
    app->volume_build->title = "CT 2";
    // The shared cancel flag is copied out before the frame drops the build, so it can still be
    // read afterwards.
    const auto cancel = app->volume_build->cancel;
    tx.send(std::string("slices are not evenly spaced"));
    shell.frame(*app);
    EXPECT_FALSE(app->volume_build);
    EXPECT_TRUE(cancel->load()) << "dropping the build cancels it";
    EXPECT_EQ(app->status->text, "Volume not available: slices are not evenly spaced");
    EXPECT_TRUE(app->status->error);
}

TEST_F(App, problems_and_help_windows_follow_their_flags) {
    auto app = app::new_viewer_app(shell.context(), {}, std::nullopt);
    app->show_help = true;
    shell.frame(*app);
    // The first frame with help shown uploads the logo as a "help_logo" texture of 65,536 RGBA
    // bytes, i.e. 16,384 pixels.
    const platform::TextureRecord* logo = shell.texture("help_logo");
    ASSERT_NE(logo, nullptr) << "the logo is uploaded when the window is first shown";
    EXPECT_EQ(logo->rgba.size(), 65'536u);
    // A second frame must not upload it again; the texture count stays at one.
    shell.frame(*app);
    EXPECT_EQ(shell.textures().size(), 1u) << "and only once";
}

TEST_F(App, sidebar_width_is_clamped) {
    // The arguments are the current width, a drag delta and the window width. The result never
    // goes below 180 and, with a 1280 window, never above 768. Example: 280 + 1000 = 1280 is cut
    // to 768. When the window is only 200 wide, the 180 minimum still wins. Example: 280 + 20
    // gives 300, within the bounds, so it is kept.
    EXPECT_EQ(app::clamp_sidebar_width(280, -1000, 1280), 180.0f);
    EXPECT_EQ(app::clamp_sidebar_width(280, 1000, 1280), 768.0f);
    EXPECT_EQ(app::clamp_sidebar_width(280, 1000, 200), 180.0f);
    EXPECT_EQ(app::clamp_sidebar_width(280, 20, 1280), 300.0f);
}

// The grid helpers on a model built by hand.
class Grid : public ::testing::Test {
protected:
    // Builds one patient with an empty id and name, holding study "T" with series "S". The series
    // has five instances, uid0 to uid4, and five frames, where frame i refers to instance i.
    void SetUp() override {
        SeriesRecord series;
        series.series_key = "S";
        for (int i = 0; i < 5; ++i) {
            InstanceRecord instance;
            instance.sop_instance_uid = "uid" + std::to_string(i);
            series.instances.push_back(instance);
            series.frames.push_back(FrameRef{size_t(i), 0});
        }
        StudyRecord study;
        study.study_key = "T";
        study.series.push_back(std::move(series));
        PatientRecord patient;
        patient.studies.push_back(std::move(study));
        app.media.model.patients.push_back(std::move(patient));
    }
    // Built directly, without a shell, so no scan or decode threads exist. Only the hand-built
    // model is used.
    ViewerApp app;
};

// The range is (start, count). (1,2) yields 2. (3,10) is cut to frames 3 and 4, giving 2. A start
// of 5 or 9 lies at or past the end of the five frames, giving 0. Keys with another study, series
// or patient, such as patient ("P", ""), find nothing and also give 0.
TEST_F(Grid, active_image_count_follows_series_and_frame_range) {
    const struct {
        std::optional<SeriesKey> series;
        std::optional<std::pair<uint64_t, uint64_t>> range;
        uint64_t count;
    } cases[] = {
        {std::nullopt, std::nullopt, 0},
        {SeriesKey{{{}, "T"}, "missing"}, std::nullopt, 0},
        {SeriesKey{{{}, "other"}, "S"}, std::nullopt, 0},
        {SeriesKey{{{"P", ""}, "T"}, "S"}, std::nullopt, 0},  // another patient's
        {SeriesKey{{{}, "T"}, "S"}, std::nullopt, 5},
        {SeriesKey{{{}, "T"}, "S"}, std::pair<uint64_t, uint64_t>{1, 2}, 2},
        {SeriesKey{{{}, "T"}, "S"}, std::pair<uint64_t, uint64_t>{3, 10}, 2},
        {SeriesKey{{{}, "T"}, "S"}, std::pair<uint64_t, uint64_t>{5, 1}, 0},
        {SeriesKey{{{}, "T"}, "S"}, std::pair<uint64_t, uint64_t>{9, 1}, 0},
    };
    for (const auto& c : cases) {
        app::active_cell(app).assigned_series = c.series;
        app::active_cell(app).frame_range = c.range;
        EXPECT_EQ(app::active_image_count(app), c.count);
    }
}

TEST_F(Grid, set_grid_resets_cells_and_drops_the_views) {
    app::active_cell(app).zoom = 3;
    app.active_index = 0;
    app.stacked_series = SeriesKey{{{}, "T"}, "S"};
    app.stack_base = 4;
    app.compared_study = StudyKey{{}, "X"};
    app.measurement_draft = MeasurementDraft{};
    app.mpr = MprState{};
    app.view3d = View3dState{};
    app.volume_build.emplace();
    // The shared cancel flag is kept, so the test can prove that dropping the build inside
    // set_grid cancelled it.
    const auto cancel = app.volume_build->cancel;
    // A 3×4 grid gives 12 fresh cells. The stack base returns to 0, and every comparison, draft,
    // MPR, 3D view and pending build is dropped.
    app::set_grid(app, 3, 4);
    EXPECT_EQ(app.viewports.size(), 12u);
    EXPECT_EQ(app.grid_rows, 3u);
    EXPECT_EQ(app.grid_cols, 4u);
    EXPECT_EQ(app::active_cell(app).zoom, 1.0f);
    EXPECT_FALSE(app.stacked_series || app.compared_study || app.measurement_draft || app.mpr || app.view3d ||
                 app.volume_build);
    EXPECT_EQ(app.stack_base, 0u);
    EXPECT_TRUE(cancel->load());
}

// The position checked is the base plus the offset. 0+1 is uid1 and 3+1 is uid4, both keys, while
// 3+2 = 5 lies past the five frames. UINT64_MAX + 2 would wrap to 1, which is uid1, a key image.
// So the false result shows the sum is not allowed to wrap.
TEST_F(Grid, key_images_are_found_by_offset_and_position) {
    const SeriesRecord& series = app.media.model.patients[0].studies[0].series[0];
    const std::unordered_set<std::string> keys{"uid1", "uid4"};
    EXPECT_FALSE(extra::is_key_image(series, 0, keys, 0));
    EXPECT_TRUE(extra::is_key_image(series, 0, keys, 1));
    EXPECT_TRUE(extra::is_key_image(series, 3, keys, 1));
    EXPECT_FALSE(extra::is_key_image(series, 3, keys, 2)) << "beyond the frame list";
    EXPECT_FALSE(extra::is_key_image(series, UINT64_MAX, keys, 2)) << "no wrap-around";
}

}  // namespace
