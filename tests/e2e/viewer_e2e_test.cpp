// The real program under a virtual X server: window, title and size, a scan of the folder
// on the command line, a picture that is not blank, status 0 on SIGTERM, and status 1
// with the explanation when there is no display. Each test starts its own Xvfb on a
// free display number (-displayfd) and stops it again.
#include "e2e_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace e2e;

class Viewer : public ViewerFixture {};

TEST_F(Viewer, opens_its_window_scans_the_folder_and_ends_with_status_0_on_sigterm) {
    const fs::path folder = dir / "media";
    for (int i = 0; i < 2; ++i)
        fixture::DicomBuilder()
            .grey_image(64, 64)
            .pixels(std::vector<uint8_t>(64 * 64 * 2, uint8_t(40 * i)), true)
            .set(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.7")
            .set(0x0008, 0x0018, "1.2.3." + std::to_string(i))
            .set(0x0020, 0x000D, "1.2.3")
            .set(0x0020, 0x000E, "1.2.3.1")
            .write(folder / ("img" + std::to_string(i) + ".dcm"));
    const fs::path log = dir / "viewer.log";
    viewer_ = start({BREVALT_VIEWER, "--timing", folder.string()}, environment(xvfb_->display()), log);
    ASSERT_GT(viewer_, 0);

    const std::string window = wait_for_window();
    ASSERT_FALSE(window.empty()) << read_file(log);
    EXPECT_EQ(trimmed(platform::run_capturing({"xdotool", "getwindowname", window}).output), kTitle);
    const std::string geometry = platform::run_capturing({"xdotool", "getwindowgeometry", window}).output;
    EXPECT_NE(geometry.find("Geometry: 1280x800"), std::string::npos) << geometry;

    const std::string output = wait_for_text(log, "[timing] scan:");
    EXPECT_NE(output.find("[timing] scan: 2 files, 2 DICOM, 0 problems in "), std::string::npos) << output;

    // The picture: a window drawn all in one colour has no spread of grey values. A loaded
    // machine may take a while for the first frame, so look again until it shows.
    const fs::path shot = dir / "window.png";
    double spread = 0;
    look_until([&] {
        if (!screenshot(window, shot)) return false;
        const auto measured = platform::run_capturing(
            {"convert", shot.string(), "-colorspace", "Gray", "-format", "%[fx:standard_deviation]", "info:"});
        spread = std::stod(measured.output.empty() ? "0" : measured.output);
        return spread > 0.02;
    });
    EXPECT_GT(spread, 0.02) << "the window looks blank";

    end_viewer_cleanly(log);
}

TEST(ViewerWithoutDisplay, ends_with_status_1_and_explains_why) {
    fixture::TempDir dir;
    const fs::path log = dir / "viewer.log";
    const pid_t pid = start({BREVALT_VIEWER}, environment(std::nullopt), log);
    ASSERT_GT(pid, 0);
    const auto status = wait_for(pid);
    if (!status) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(status) << "the viewer kept running without a display";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "status " << *status;
    const std::string text = read_file(log);
    EXPECT_NE(text.find("Brevalt Orvisca could not open its window.\n\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\n             The program needs a graphics driver with OpenGL 2.0 or newer. On a virtual "
                        "machine, install the              guest tools and enable 3D acceleration; on a PC, install or "
                        "update the graphics driver."),
              std::string::npos)
        << text;
}

}  // namespace
