// The real program under a virtual X server on an image with a hostile presentation
// state: circles whose edge point lies 1e6 to 3.4e38 pixels away, a polyline and a text
// out there too, beside a circle and a segment that cross the image. The image is shown
// with the graphics that can be drawn, the viewer keeps drawing (the image inverted over
// them), and it ends normally.
#include "e2e_support.hpp"

#include <cmath>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace e2e;

constexpr std::string_view kImageUid = "1.2.826.0.1.3680043.2.1125.28.1";

void write_image(const fs::path& path) {
    std::vector<uint8_t> pixels(64 * 64 * 2);
    for (size_t i = 0; i < 64 * 64; ++i) pixels[2 * i] = uint8_t((i % 64) * 2 + (i / 64));  // a gradient
    fixture::DicomBuilder()
        .grey_image(64, 64)
        .set(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.7")
        .set(0x0008, 0x0018, kImageUid)
        .set(0x0020, 0x000D, "1.2.826.0.1.3680043.2.1125.28")
        .set(0x0020, 0x000E, "1.2.826.0.1.3680043.2.1125.28.2")
        .set(0x0028, 0x1050, "128")
        .set(0x0028, 0x1051, "256")
        .pixels(std::move(pixels), true)
        .write(path);
}

void graphic(fixture::DicomBuilder& annotation, std::string_view type, std::vector<float> data) {
    auto object = annotation.item(0x0070, 0x0009);
    object.set(0x0070, 0x0005, "PIXEL").set_u16(0x0070, 0x0020, {2});
    object.set_u16(0x0070, 0x0021, {uint16_t(data.size() / 2)});
    object.set(0x0070, 0x0023, type).set_f32(0x0070, 0x0022, std::move(data));
}

void write_presentation_state(const fs::path& path) {
    fixture::DicomBuilder ps;
    ps.set(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.11.1").set(0x0008, 0x0060, "PR");
    ps.set(0x0020, 0x000D, "1.2.826.0.1.3680043.2.1125.28").set(0x0020, 0x000E, "1.2.826.0.1.3680043.2.1125.28.3");
    auto annotation = ps.item(0x0070, 0x0001);
    annotation.item(0x0008, 0x1140).set(0x0008, 0x1150, "1.2.840.10008.5.1.4.1.1.7").set(0x0008, 0x1155, kImageUid);
    for (const float far : {1e6f, 1e20f, 3.4e38f}) graphic(annotation, "CIRCLE", {32, 32, far, 32});
    graphic(annotation, "CIRCLE", {32, 32, -3.4e38f, -3.4e38f});
    graphic(annotation, "CIRCLE", {1e6f + 10, 32, 10, 32});  // its arc crosses the image at x = 10
    graphic(annotation, "POLYLINE", {-3.4e38f, 20, 3.4e38f, 40, 3.4e38f, -3.4e38f});
    graphic(annotation, "ELLIPSE", {-3.4e38f, 0, 3.4e38f, 0, 0, -3.4e38f, 0, 3.4e38f});
    graphic(annotation, "POLYLINE", {4, 50, 60, 50});
    auto text = annotation.item(0x0070, 0x0008);
    text.set(0x0070, 0x0004, "PIXEL").set(0x0070, 0x0006, "far away").set_f32(0x0070, 0x0014, {3.4e38f, -3.4e38f});
    ps.write(path);
}

class PresentationStateOnScreen : public ViewerFixture {
protected:
    // The viewer has not ended (reaped here when it has; `how` then says how it ended).
    bool alive(std::string& how) {
        int status = 0;
        if (waitpid(viewer_, &status, WNOHANG) != viewer_) return true;
        ended_ = true;
        how = WIFSIGNALED(status) ? "the viewer ended by signal " + std::to_string(WTERMSIG(status))
                                  : "the viewer ended with status " + std::to_string(WEXITSTATUS(status));
        return false;
    }
};

TEST_F(PresentationStateOnScreen, an_image_with_far_away_graphics_is_shown_and_the_viewer_stays_alive) {
    const fs::path folder = dir / "media";
    write_image(folder / "image.dcm");
    write_presentation_state(folder / "state.dcm");
    const fs::path log = dir / "viewer.log";
    viewer_ = start({BREVALT_VIEWER, "--timing", folder.string()}, environment(xvfb_->display()), log);
    ASSERT_GT(viewer_, 0);
    const std::string window = wait_for_window();
    ASSERT_FALSE(window.empty()) << read_file(log);
    std::string how;
    look_until([&] { return !alive(how) || read_file(log).find("[timing] first image on screen") != std::string::npos; });
    ASSERT_TRUE(alive(how)) << how << "\n" << read_file(log);
    ASSERT_NE(read_file(log).find("[timing] first image on screen"), std::string::npos) << read_file(log);

    // A screenshot once the graphics show, with the process still there.
    const std::string image_area = "600x500+400+150";
    fs::path png;
    int cyan = 0;
    look_until([&] {
        if (!alive(how)) return true;
        png = shot(window, "state.png");
        return (cyan = count_colour(png, "rgb(90,220,235)", "12%")) > 100;
    });
    ASSERT_TRUE(alive(how)) << how << "\n" << read_file(log);
    EXPECT_GT(cyan, 100) << "the segment and the arc across the image are drawn";
    EXPECT_GT(grey_spread(png, image_area), 0.05) << "the image is shown";

    // Frames go on being drawn over the graphics: the image inverted, the graphics still
    // there, and the process too.
    ASSERT_EQ(platform::run_capturing({"xdotool", "key", "--window", window, "i"}).exit_status, 0);
    fs::path inverted;
    look_until([&] {
        if (!alive(how)) return true;
        inverted = shot(window, "inverted.png");
        return mean_difference(png, inverted, image_area) > 0.05;
    });
    ASSERT_TRUE(alive(how)) << how << "\n" << read_file(log);
    EXPECT_GT(mean_difference(png, inverted, image_area), 0.05) << "the image was not inverted";
    EXPECT_GT(count_colour(inverted, "rgb(90,220,235)", "12%"), 100) << "the graphics are drawn over the inverted image";
    end_viewer_cleanly(log);
}

}  // namespace
