// Every place that starts a worker thread, with the system out of threads: the status
// line says so in one text, nothing is left waiting or shown as running, the program
// goes on, and the next request that can start does.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/documents/document_request.hpp"
#include "app/panels/status_bar.hpp"
#include "app/startup.hpp"
#include "app/volume/volume_views.hpp"
#include "common/worker.hpp"
#include "platform/headless.hpp"
#include "support/fixtures.hpp"
#include "support/waiting.hpp"

namespace {

const StatusMessage kRefused{"Cannot start a worker thread: Resource temporarily unavailable", true};

void expect_refused(const ViewerApp& app, const char* where) {
    ASSERT_TRUE(app.status) << where;
    EXPECT_EQ(app.status->text, kRefused.text) << where;
    EXPECT_TRUE(app.status->error) << where;
}

class RefusedWorkers : public ::testing::Test {
protected:
    RefusedWorkers() {
        unsetenv("BREVALT_AUTO_MPR");
        fixture::write_ct_stack(dir.path(), 4, 8);
    }
    std::unique_ptr<ViewerApp> start() {
        return app::new_viewer_app(shell.context(), {dir.path(), 64ull << 20, false}, std::nullopt);
    }
    platform::HeadlessShell shell;
    fixture::TempDir dir;
};

TEST_F(RefusedWorkers, a_scan_that_cannot_start_is_reported_and_shows_no_progress) {
    {
        // The decode pool cannot do without its workers (its refusal ends the program).
        worker::RefuseStarts refuse("dicom-scan");
        auto app = start();  // at start-up: the program comes up all the same
        expect_refused(*app, "start-up");
        EXPECT_FALSE(app->media.scan);
        EXPECT_EQ(app->media.scan_root, dir.path());
        EXPECT_EQ(app::scan_state_text(*app), "") << "no scan progress";
        EXPECT_TRUE(app->workers.empty());
        shell.frame(*app);
        expect_refused(*app, "a frame later");
    }

    // A folder opened later: the previous catalogue goes, no scan runs.
    auto app = start();
    ASSERT_TRUE(
        fixture::frames_until(shell, *app, [&] { return !app->media.scan && !app->media.model.patients.empty(); }));
    {
        worker::RefuseStarts refuse;
        app::start_scan(*app, shell.context(), dir.path());
    }
    expect_refused(*app, "open folder");
    EXPECT_FALSE(app->media.scan);
    EXPECT_TRUE(app->media.model.patients.empty());
    EXPECT_EQ(app::scan_state_text(*app), "");

    // The next start works.
    app::start_scan(*app, shell.context(), dir.path());
    ASSERT_TRUE(
        fixture::frames_until(shell, *app, [&] { return !app->media.scan && !app->media.model.patients.empty(); }));
}

TEST_F(RefusedWorkers, a_volume_build_or_rendering_that_cannot_start_is_reported_and_waited_for_by_nothing) {
    auto app = start();
    ASSERT_TRUE(
        fixture::frames_until(shell, *app, [&] { return !app->media.scan && mpr_ui::series_supports_mpr(*app); }));

    // The build, for MPR and for 3D: no progress, the views as they were.
    for (const bool three_d : {false, true}) {
        worker::RefuseStarts refuse;
        app->status.reset();
        if (three_d)
            view3d::open_view3d(*app, shell.context());
        else
            mpr_ui::open_mpr(*app, shell.context());
        expect_refused(*app, three_d ? "3D build" : "MPR build");
        EXPECT_FALSE(app->volume_build);
        EXPECT_FALSE(app->open_3d_when_built);
        EXPECT_FALSE(app->mpr || app->view3d);
        EXPECT_FALSE(app->user_chose_layout);
    }
    mpr_ui::open_mpr(*app, shell.context());
    ASSERT_TRUE(fixture::frames_until(shell, *app, [&] { return !app->volume_build; }));
    ASSERT_TRUE(app->mpr);

    // The MPR view's 3D pane and the 3D view: nothing pending (so no "rendering…"), and the
    // same key is not tried again in every frame; a changed one is.
    auto refused_rendering = [&](auto requests, const char* where) {
        worker::RefuseStarts refuse;
        app->status.reset();
        shell.frame(*app);
        expect_refused(*app, where);
        EXPECT_FALSE(requests().pending) << where;
        EXPECT_TRUE(requests().last_key) << where;
        app->status.reset();
        shell.frame(*app);
        EXPECT_FALSE(app->status) << where << ": the same key again";
    };
    // A fresh pane: the rendering of its first frame is refused.
    mpr_ui::enter_mpr_view(*app, app->mpr->volume, app->mpr->title);
    refused_rendering([&]() -> const render3d::RenderRequests& { return app->mpr->pane_render; }, "MPR pane");
    app->mpr->yaw = 0.5f;
    shell.frame(*app);
    EXPECT_TRUE(app->mpr->pane_render.pending) << "a new key renders again";

    view3d::open_view3d(*app, shell.context());
    ASSERT_TRUE(app->view3d);
    refused_rendering([&]() -> const render3d::RenderRequests& { return app->view3d->render; }, "3D view");
    EXPECT_FALSE(app->view3d->raw_image);
    app->view3d->yaw = 0.5f;
    shell.frame(*app);
    EXPECT_TRUE(app->view3d->render.pending) << "a new key renders again";
}

TEST_F(RefusedWorkers, a_document_request_that_cannot_start_replaces_the_opening_text) {
    auto app = start();
    ASSERT_TRUE(
        fixture::frames_until(shell, *app, [&] { return !app->media.scan && !app->media.model.patients.empty(); }));
    const InstanceRecord& instance = app->media.model.patients[0].studies[0].series[0].instances[0];
    const size_t workers = app->workers.size();
    {
        worker::RefuseStarts refuse;
        app::open_document_externally(*app, shell.context(), model::clone_instance_record(instance));
    }
    expect_refused(*app, "document");
    EXPECT_LE(app->workers.size(), workers);
    shell.frame(*app);
    expect_refused(*app, "a frame later: no result arrives");
}

}  // namespace
