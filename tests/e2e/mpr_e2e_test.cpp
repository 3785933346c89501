// The MPR view on the real CT series under a virtual X server: opened at start-up by the
// BREVALT_AUTO_MPR switch, it shows the three planes framed in their colours, and Escape
// brings the grid back.
#include "e2e_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace e2e;

class MprView : public ViewerFixture {
protected:
    fs::path screenshot(const std::string& window, const std::string& name) {
        // BREVALT_E2E_SHOTS keeps the pictures for a look by eye.
        const char* keep = std::getenv("BREVALT_E2E_SHOTS");
        const fs::path shot = (keep ? fs::path(keep) : dir.path()) / name;
        EXPECT_EQ(platform::run_capturing({"import", "-window", window, shot.string()}).exit_status, 0);
        return shot;
    }
    // How many pixels of the picture have exactly this colour.
    int count_colour(const fs::path& shot, const std::string& colour) {
        const auto r = platform::run_capturing(
            {"convert", shot.string(), "-alpha", "off", "-fill", "black", "+opaque", colour, "-fill", "white", "-opaque",
             colour, "-format", "%[fx:int(mean*w*h+0.5)]", "info:"});
        return r.output.empty() ? 0 : std::stoi(r.output);
    }
};

TEST_F(MprView, opens_on_the_real_ct_series_and_leaves_with_escape) {
    REQUIRE_TESTDATA(corpus);
    const fs::path folder = corpus / "series" / "ct_philips_s2010";
    const fs::path log = dir / "viewer.log";
    auto env = environment(xvfb_->display());
    env.push_back("BREVALT_AUTO_MPR=1");
    viewer_ = start({BREVALT_VIEWER, folder.string()}, env, log);
    ASSERT_GT(viewer_, 0);
    const std::string window = wait_for_window();
    ASSERT_FALSE(window.empty()) << read_file(log);

    // The frames of the Axial and Sagittal panes (their colours at 70 % over black) show
    // once the volume is built.
    fs::path shot;
    int axial = 0, sagittal = 0;
    look_until([&] {
        shot = screenshot(window, "mpr.png");
        axial = count_colour(shot, "rgb(165,63,63)");
        sagittal = count_colour(shot, "rgb(63,105,168)");
        return axial > 500 && sagittal > 500;
    });
    EXPECT_GT(axial, 500) << "no Axial pane\n" << read_file(log);
    EXPECT_GT(sagittal, 500) << "no Sagittal pane";

    ASSERT_EQ(platform::run_capturing({"xdotool", "key", "--window", window, "Escape"}).exit_status, 0);
    int left = 1;
    look_until([&] { return (left = count_colour(screenshot(window, "grid.png"), "rgb(63,105,168)")) == 0; });
    EXPECT_EQ(left, 0) << "the MPR view is still shown after Escape";

    end_viewer_cleanly(log);
}

}  // namespace
