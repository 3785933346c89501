// The real program on a real CT series under a virtual X server: the scan's timing line,
// the first study shown by itself, and the keyboard stepping through its images, checked
// on screenshots of the image area taken once they show what each step brings.
#include "e2e_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace e2e;

// The image area of the 1280 × 800 window, inside the patient list, toolbar and status bar.
const std::string kImageArea = "900x640+320+80";

class Stepping : public ViewerFixture {
protected:
    // Screenshots until one shows an image that passes `wanted` and the next the same
    // image, not a blank area; the last one's path.
    template <typename Wanted>
    fs::path settled_screenshot(const std::string& window, const std::string& name, Wanted wanted) {
        fs::path previous, shot;
        int i = 0;
        look_until([&] {
            shot = dir / (name + std::to_string(i++) + ".png");
            if (!screenshot(window, shot)) return false;
            const bool settled = !previous.empty() && mean_difference(previous, shot, kImageArea) == 0.0 &&
                                 grey_spread(shot, kImageArea) > 0.05 && wanted(shot);
            previous = shot;
            return settled;
        });
        return shot;
    }
};

TEST_F(Stepping, the_first_study_is_shown_and_the_arrow_keys_step_through_its_images) {
    REQUIRE_TESTDATA(data);
    const fs::path source = data / "series" / "ct_philips_s2010";
    const fs::path folder = dir / "ct";
    fs::create_directories(folder);
    int copied = 0;
    for (const auto& entry : fs::directory_iterator(source))
        if (entry.path().filename().string().starts_with("I")) {
            fs::copy_file(entry.path(), folder / entry.path().filename());
            ++copied;
        }
    ASSERT_EQ(copied, 28);

    const fs::path log = dir / "viewer.log";
    viewer_ = start({BREVALT_VIEWER, "--timing", folder.string()}, environment(xvfb_->display()), log);
    ASSERT_GT(viewer_, 0);
    const std::string window = wait_for_window();
    ASSERT_FALSE(window.empty()) << read_file(log);
    const std::string output = wait_for_text(log, "[timing] scan: ");
    EXPECT_NE(output.find("[timing] scan: 28 files, 28 DICOM, 0 problems in "), std::string::npos) << output;

    // The first study appears without a click.
    wait_for_text(log, "[timing] first image on screen");
    const fs::path first = settled_screenshot(window, "first", [](const fs::path&) { return true; });
    ASSERT_FALSE(first.empty());
    EXPECT_GT(grey_spread(first, kImageArea), 0.05) << "no image on screen";

    ASSERT_EQ(platform::run_capturing({"xdotool", "windowfocus", "--sync", window}).exit_status, 0);
    ASSERT_EQ(platform::run_capturing({"xdotool", "key", "Down"}).exit_status, 0);
    const fs::path next = settled_screenshot(
        window, "next", [&](const fs::path& shot) { return mean_difference(first, shot, kImageArea) > 0.0; });
    ASSERT_FALSE(next.empty());
    EXPECT_GT(mean_difference(first, next, kImageArea), 0.0) << "Down did not change the image";
    EXPECT_GT(grey_spread(next, kImageArea), 0.05);

    ASSERT_EQ(platform::run_capturing({"xdotool", "key", "Up"}).exit_status, 0);
    const fs::path back = settled_screenshot(
        window, "back", [&](const fs::path& shot) { return mean_difference(first, shot, kImageArea) == 0.0; });
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(mean_difference(first, back, kImageArea), 0.0) << "Up did not bring the first image back";

    // The first-image timing line, when the image pipeline writes it, comes once.
    const std::string lines = read_file(log);
    const size_t at = lines.find("[timing] first image");
    if (at != std::string::npos) {
        EXPECT_EQ(lines.find("[timing] first image", at + 1), std::string::npos) << lines;
    }
}

}  // namespace
