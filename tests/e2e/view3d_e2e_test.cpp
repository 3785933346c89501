// The 3D view on the real CT series under a virtual X server: opened at start-up by
// BREVALT_AUTO_MPR=3d, it renders the volume over its background with the orientation
// gizmo, and Escape brings the grid back.
#include "e2e_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace e2e;

class View3d : public ViewerFixture {};

TEST_F(View3d, renders_the_real_ct_series_and_leaves_with_escape) {
    REQUIRE_TESTDATA(corpus);
    const fs::path folder = corpus / "series" / "ct_philips_s2010";
    const fs::path log = dir / "viewer.log";
    auto env = environment(xvfb_->display());
    env.push_back("BREVALT_AUTO_MPR=3d");
    viewer_ = start({BREVALT_VIEWER, folder.string()}, env, log);
    ASSERT_GT(viewer_, 0);
    const std::string window = wait_for_window();
    ASSERT_FALSE(window.empty()) << read_file(log);

    // The gizmo's letters (opaque yellow) show as soon as the view is open; the rendering
    // follows. The window is 1280 × 800; the central area starts below the toolbar and
    // right of the patient list, so its middle lies near (780, 420).
    fs::path png;
    int letters = 0;
    double spread = 0;
    for (int i = 0; i < 90 && (letters == 0 || spread < 0.05); ++i) {
        std::this_thread::sleep_for(500ms);
        png = shot(window, "view3d.png");
        letters = count_colour(png, "rgb(255,224,70)", "12%");
        spread = grey_spread(png, "300x300+630+270");
    }
    EXPECT_GT(letters, 10) << "no orientation gizmo\n" << read_file(log);
    EXPECT_GT(spread, 0.05) << "no rendering in the middle of the view";
    EXPECT_GT(count_colour(png, "rgb(22,24,32)"), 20000) << "no background around the volume";

    ASSERT_EQ(platform::run_capturing({"xdotool", "key", "--window", window, "Escape"}).exit_status, 0);
    int left = 1;
    for (int i = 0; i < 20 && left > 0; ++i) {
        std::this_thread::sleep_for(300ms);
        left = count_colour(shot(window, "grid.png"), "rgb(255,224,70)", "12%");
    }
    EXPECT_EQ(left, 0) << "the 3D view is still shown after Escape";

    end_viewer_cleanly(log);
}

}  // namespace
