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

    // Waits (at most 5 s) for a screenshot on which column list_x lies over the list and
    // column cell_x in the cell: the list's edge lies between them.
    bool edge_between(int list_x, int cell_x, const std::string& name) {
        for (int i = 0; i < 25; ++i) {
            const fs::path png = shot(window_, name + ".png");
            if (column(png, list_x) > 0.03 && column(png, cell_x) == 0.0) return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }

    std::string window_;
};

TEST_F(PatientListE2e, dragging_the_edge_resizes_the_list_within_its_limits) {
    const fs::path log = dir / "viewer.log";
    viewer_ = start({BREVALT_VIEWER}, environment(xvfb_->display()), log);
    ASSERT_GT(viewer_, 0);
    window_ = wait_for_window();
    ASSERT_FALSE(window_.empty()) << read_file(log);
    // The list is 280 pixels wide; the cell starts 6 pixels right of it.
    ASSERT_TRUE(edge_between(270, 300, "before")) << read_file(log);

    ASSERT_TRUE(drag(280, 100));
    EXPECT_TRUE(edge_between(370, 390, "wider")) << "the list did not widen to 380\n" << read_file(log);

    ASSERT_TRUE(drag(380, -300));
    EXPECT_TRUE(edge_between(175, 190, "narrowest")) << "the list did not stop at 180\n" << read_file(log);

    end_viewer_cleanly(log);
}

}  // namespace
