// The patient list's right edge dragged with the real mouse under a virtual X server: the
// list widens, and a drag far to the left stops at its narrowest width. The viewer starts
// without a folder, so its one empty cell paints the central area black from the list's
// edge + 6 on; a column of the screenshot tells which side of the edge it lies on. The
// viewer runs in this process, so that each step of a drag waits for frames drawn after
// it: a press and the first move read in one frame would lose that move.
#include "in_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace e2e;

class PatientListE2e : public ViewerFixture {
protected:
    // Presses on the edge at x, moves the pointer by dx in two steps and lets go. The
    // pointer comes from the middle of the window: a step that moves it nowhere would
    // bring no frames.
    bool drag(int x, int dx) {
        const std::string half = std::to_string(dx / 2), rest = std::to_string(dx - dx / 2);
        return frames_.step({"mousemove", "--window", window_, "640", "300"}, log_) &&
               frames_.step({"mousemove", "--window", window_, std::to_string(x), "400"}, log_) &&
               frames_.step({"mousedown", "1"}, log_) && frames_.step({"mousemove_relative", "--", half, "0"}, log_) &&
               frames_.step({"mousemove_relative", "--", rest, "0"}, log_) && frames_.step({"mouseup", "1"}, log_);
    }

    // The mean grey of a column of the window between y = 200 and 600: 0 in the black
    // cell, about 0.06 over the patient list.
    double column(const fs::path& png, int x) {
        return convert_figure({"convert", png.string(), "-crop", "1x400+" + std::to_string(x) + "+200", "+repage",
                               "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"});
    }

    // Waits for a screenshot on which column list_x lies over the list and column cell_x
    // in the cell: the list's edge lies between them.
    bool edge_between(int list_x, int cell_x, const std::string& name) {
        return look_until([&] {
            const fs::path png = shot(window_, name + ".png");
            return column(png, list_x) > 0.03 && column(png, cell_x) == 0.0;
        });
    }

    Frames frames_;
    std::string window_, log_;
};

TEST_F(PatientListE2e, dragging_the_edge_resizes_the_list_within_its_limits) {
    const auto drive = [&] {
        window_ = wait_for_window();
        ASSERT_FALSE(window_.empty());
        // The list is 280 pixels wide; the cell starts 6 pixels right of it.
        ASSERT_TRUE(edge_between(270, 300, "before"));

        ASSERT_TRUE(drag(280, 100)) << log_;
        EXPECT_TRUE(edge_between(370, 390, "wider")) << "the list did not widen to 380";

        ASSERT_TRUE(drag(380, -300)) << log_;
        EXPECT_TRUE(edge_between(175, 190, "narrowest")) << "the list did not stop at 180";
    };
    const auto error = run_in_process({}, frames_, {}, drive);
    ASSERT_FALSE(error) << *error;
}

}  // namespace
