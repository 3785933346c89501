// The 3D view on the real CT series under a virtual X server: opened at start-up by
// BREVALT_AUTO_MPR=3d, it renders the volume over its background with the orientation
// gizmo, Escape brings the grid back, and at the default window size every button of its
// toolbar can be clicked.
#include <cstdio>
#include <sstream>

#include "e2e_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace e2e;

class View3d : public ViewerFixture {};

// A box "WxH+X+Y" of the picture.
struct Box {
    int width = 0, height = 0, x = 0, y = 0;
};

// The regions of one colour inside a rectangle of a picture, by ImageMagick's connected
// components (boxes relative to the rectangle).
std::vector<Box> regions_of_colour(const fs::path& png, const std::string& crop, const std::string& colour) {
    const auto r = platform::run_capturing(
        {"convert", png.string(), "-crop", crop, "+repage", "-alpha", "off", "-fuzz", "4%", "-fill", "black",
         "+opaque", colour, "-fill", "white", "-opaque", colour, "-define", "connected-components:verbose=true",
         "-define", "connected-components:area-threshold=20", "-connected-components", "8", "null:"});
    std::vector<Box> boxes;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        Box b;
        if (line.find("srgb(255,255,255)") == std::string::npos) continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos || std::sscanf(line.c_str() + colon + 1, " %dx%d+%d+%d", &b.width, &b.height,
                                                      &b.x, &b.y) != 4)
            continue;
        boxes.push_back(b);
    }
    return boxes;
}

TEST_F(View3d, renders_the_real_ct_series_and_leaves_with_escape) {
    REQUIRE_TESTDATA(corpus);
    const fs::path log = dir / "viewer.log";
    const std::string window = open_volume_view(corpus / "series" / "ct_philips_s2010", "3d", log);
    ASSERT_FALSE(window.empty()) << read_file(log);

    // The gizmo's letters (opaque yellow) show as soon as the view is open; the rendering
    // follows. The window is 1280 × 800; the central area starts below the toolbar and
    // right of the patient list, so its middle lies near (780, 420).
    fs::path png;
    int letters = 0;
    double spread = 0;
    look_until([&] {
        png = shot(window, "view3d.png");
        letters = count_colour(png, "rgb(255,224,70)", "12%");
        spread = grey_spread(png, "300x300+630+270");
        return letters > 10 && spread > 0.05;
    });
    EXPECT_GT(letters, 10) << "no orientation gizmo\n" << read_file(log);
    EXPECT_GT(spread, 0.05) << "no rendering in the middle of the view";
    EXPECT_GT(count_colour(png, "rgb(22,24,32)"), 20000) << "no background around the volume";

    ASSERT_EQ(platform::run_capturing({"xdotool", "key", "--window", window, "Escape"}).exit_status, 0);
    int left = 1;
    look_until([&] { return (left = count_colour(shot(window, "grid.png"), "rgb(255,224,70)", "12%")) == 0; });
    EXPECT_EQ(left, 0) << "the 3D view is still shown after Escape";

    end_viewer_cleanly(log);
}

// At the default window size with the patient list shown, the CT volume's toolbar (with
// its threshold slider) wraps: its last button, "Exit 3D (Esc)", lies inside the window
// and a click on it brings the grid back. The buttons are found on a screenshot by their
// colour over the toolbar's frame; the last one in reading order is the exit.
TEST_F(View3d, every_toolbar_button_is_reachable_at_the_default_window_size) {
    REQUIRE_TESTDATA(corpus);
    const fs::path log = dir / "viewer.log";
    const std::string window = open_volume_view(corpus / "series" / "ct_philips_s2010", "3d", log);
    ASSERT_FALSE(window.empty()) << read_file(log);

    // The central area runs from the 280-pixel patient list to the right edge, below the
    // 38-pixel toolbar; the 3D toolbar lies at its top. Buttons at rest: their colour over
    // the dark frame (the pointer stays off the toolbar).
    const std::string toolbar = "1000x130+280+38";
    const std::string button = "rgb(31,66,108)";
    fs::path png;
    std::vector<Box> buttons;
    look_until([&] {
        png = shot(window, "toolbar.png");
        buttons.clear();
        for (const Box& b : regions_of_colour(png, toolbar, button))
            if (b.width >= 40 && b.height >= 12) buttons.push_back(b);  // not the combo's arrow
        return buttons.size() >= 3 && count_colour(png, "rgb(255,224,70)", "12%") > 10;
    });
    ASSERT_GE(buttons.size(), 3u) << "the three buttons are not all on screen\n" << read_file(log);
    const Box exit = *std::max_element(buttons.begin(), buttons.end(), [](const Box& a, const Box& b) {
        return a.y + a.height / 2 < b.y || (std::abs(a.y - b.y) < a.height / 2 && a.x < b.x);
    });
    EXPECT_LE(280 + exit.x + exit.width, 1280 - 6) << "the exit button is cut by the window's edge";

    // The toolkit reads a press and a release that come in one frame as a click.
    const int x = 280 + exit.x + exit.width / 2, y = 38 + exit.y + exit.height / 2;
    ASSERT_EQ(platform::run_capturing(
                  {"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"})
                  .exit_status,
              0);
    int left = 1;
    look_until([&] { return (left = count_colour(shot(window, "grid.png"), "rgb(255,224,70)", "12%")) == 0; });
    EXPECT_EQ(left, 0) << "the click at (" << x << ", " << y << ") did not leave the 3D view";

    end_viewer_cleanly(log);
}

}  // namespace
