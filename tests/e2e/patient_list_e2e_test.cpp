// The patient list's right edge dragged with the real mouse under a virtual X server: the
// list widens, and a drag far to the left stops at its narrowest width. The viewer starts
// without a folder, so its one empty cell paints the central area black from the list's
// edge + 6 on; a column of the screenshot tells which side of the edge it lies on.
#include "e2e_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace e2e;

class PatientListE2e : public ViewerFixture {
protected:
    bool xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return platform::run_capturing(args).exit_status == 0;
    }

    // Presses on the edge at x, moves the pointer by dx in two steps and lets go.
    bool drag(int x, int dx) {
        const std::string half = std::to_string(dx / 2), rest = std::to_string(dx - dx / 2);
        return xdotool({"mousemove", "--window", window_, std::to_string(x), "400", "sleep", "0.3", "mousedown", "1",
                        "sleep", "0.2", "mousemove_relative", "--", half, "0", "sleep", "0.2", "mousemove_relative",
                        "--", rest, "0", "sleep", "0.2", "mouseup", "1", "sleep", "0.5"});
    }

    // The mean grey of a column of the window between y = 200 and 600: 0 in the black
    // cell, about 0.06 over the patient list.
    double column(const fs::path& png, int x) {
        return convert_figure({"convert", png.string(), "-crop", "1x400+" + std::to_string(x) + "+200", "+repage",
                               "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"});
    }

    std::string window_;
};

TEST_F(PatientListE2e, dragging_the_edge_resizes_the_list_within_its_limits) {
    const fs::path log = dir / "viewer.log";
    viewer_ = start({BREVALT_VIEWER}, environment(xvfb_->display()), log);
    ASSERT_GT(viewer_, 0);
    window_ = wait_for_window();
    ASSERT_FALSE(window_.empty()) << read_file(log);
    std::this_thread::sleep_for(1s);

    const fs::path before = shot(window_, "before.png");
    EXPECT_EQ(column(before, 300), 0.0) << "the cell starts 6 pixels right of the 280-pixel list";
    EXPECT_GT(column(before, 270), 0.03) << "the list";

    ASSERT_TRUE(drag(280, 100));
    const fs::path wider = shot(window_, "wider.png");
    EXPECT_GT(column(wider, 370), 0.03) << "the list did not widen to 380\n" << read_file(log);
    EXPECT_EQ(column(wider, 390), 0.0);

    ASSERT_TRUE(drag(380, -300));
    const fs::path narrowest = shot(window_, "narrowest.png");
    EXPECT_GT(column(narrowest, 175), 0.03) << "the list is narrower than 180";
    EXPECT_EQ(column(narrowest, 190), 0.0) << "the list did not narrow to 180";

    end_viewer_cleanly(log);
}

}  // namespace
