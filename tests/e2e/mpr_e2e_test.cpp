// The MPR view on the real CT series under a virtual X server: opened at start-up by the
// BREVALT_AUTO_MPR switch, it shows the three planes framed in their colours, and Escape
// brings the grid back.
#include "e2e_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace e2e;

class MprView : public ViewerFixture {};

TEST_F(MprView, opens_on_the_real_ct_series_and_leaves_with_escape) {
    REQUIRE_TESTDATA(corpus);
    const fs::path log = dir / "viewer.log";
    const std::string window = open_volume_view(corpus / "series" / "ct_philips_s2010", "1", log);
    ASSERT_FALSE(window.empty()) << read_file(log);

    // The frames of the Axial and Sagittal panes (their colours at 70 % over black) show
    // once the volume is built.
    fs::path png;
    int axial = 0, sagittal = 0;
    look_until([&] {
        png = shot(window, "mpr.png");
        axial = count_colour(png, "rgb(165,63,63)");
        sagittal = count_colour(png, "rgb(63,105,168)");
        return axial > 500 && sagittal > 500;
    });
    EXPECT_GT(axial, 500) << "no Axial pane\n" << read_file(log);
    EXPECT_GT(sagittal, 500) << "no Sagittal pane";

    ASSERT_EQ(platform::run_capturing({"xdotool", "key", "--window", window, "Escape"}).exit_status, 0);
    int left = 1;
    look_until([&] { return (left = count_colour(shot(window, "grid.png"), "rgb(63,105,168)")) == 0; });
    EXPECT_EQ(left, 0) << "the MPR view is still shown after Escape";

    end_viewer_cleanly(log);
}

}  // namespace
