// The Tags and Help / About windows of the real program under a virtual X server: the
// Tags window of a real file, filtered by typing into its search box, and the Help /
// About window with its logo, its opaque background, the licence window it opens and a
// Close button that closes it, checked on screenshots.
// The viewer runs in this process: each click and key waits for frames drawn after it
// (a search box takes the typing only once the click has made it active), and each check
// for a screenshot that passes it, never for a time. Set BREVALT_E2E_SHOTS to a folder to
// keep the screenshots for a look.
#include <imgui.h>

#include <cmath>
#include <cstdio>

#include "app/state.hpp"
#include "in_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace e2e;

bool run_ok(const std::vector<std::string>& argv) { return platform::run_capturing(argv).exit_status == 0; }

// A screenshot as RGB bytes, in window pixels.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;

    struct Rgb {
        int r, g, b;
    };
    Rgb at(int x, int y) const {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
    // Whether any pixel of the rectangle passes the test.
    template <typename Test>
    bool any(int x0, int y0, int x1, int y1, Test test) const {
        for (int y = std::max(y0, 0); y < std::min(y1, height); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, width); ++x)
                if (test(at(x, y))) return true;
        return false;
    }
    // The spread of the grey values of a rectangle (0 … 255): text on a plain
    // background has some, an empty area none.
    double spread(int x0, int y0, int x1, int y1) const {
        double sum = 0, squares = 0, n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const Rgb p = at(x, y);
                const double grey = (p.r + p.g + p.b) / 3.0;
                sum += grey;
                squares += grey * grey;
                ++n;
            }
        return n > 0 ? std::sqrt(std::max(squares / n - (sum / n) * (sum / n), 0.0)) : 0;
    }
};

// The toolkit's buttons: a blue fill, brighter under the pointer.
bool button_fill(Picture::Rgb p) { return p.b > 90 && p.b > p.r + 40 && p.g < p.b; }

// What the driver waits for, copied out after each frame.
struct Seen {
    bool image = false;  // the scan has ended and the cell shows a decoded frame
    bool tags = false;   // the Tags window is open
    bool help = false;   // the Help / About window is shown
    bool typing = false;  // a text field takes the keyboard
};

void look(const ViewerApp& viewer, Seen& seen) {
    seen.image = !viewer.media.scan && app::active_cell(viewer).shown_frame &&
                 std::holds_alternative<decode::DecodedFramePtr>(app::active_cell(viewer).shown_frame->result);
    seen.tags = !viewer.tags.is_closed();
    seen.help = viewer.show_help;
    seen.typing = ImGui::GetIO().WantTextInput;
}

class WindowsE2e : public InProcessFixture {
protected:
    // Runs the viewer on a folder (or none) while `drive` acts on it.
    void run(const std::optional<fs::path>& folder, const std::function<void()>& drive) {
        const app::StartupOptions options{folder, app::kDefaultCacheMiB * app::kMiB, false};
        run_viewer(options, [&](ViewerApp& viewer) { look(viewer, seen_); }, drive);
    }

    // A click in window pixels, pressed and released in frames of their own.
    void click(int x, int y) { ASSERT_TRUE(hand_.click_at(x, y)) << hand_.log; }

    Picture screenshot(const std::string& name) {
        const fs::path png = dir / (name + ".png"), ppm = dir / (name + ".ppm");
        EXPECT_TRUE(e2e::screenshot(hand_.window, png));
        EXPECT_TRUE(run_ok({"convert", png.string(), ppm.string()}));
        if (const char* keep = std::getenv("BREVALT_E2E_SHOTS"))
            fs::copy_file(png, fs::path(keep) / ("windows_" + name + ".png"), fs::copy_options::overwrite_existing);
        // Binary PPM: "P6", width, height, 255, then the bytes.
        const std::string bytes = read_file(ppm);
        Picture picture;
        int max = 0, consumed = 0;
        if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &picture.width, &picture.height, &max, &consumed) != 3)
            return picture;
        const size_t data = size_t(consumed) + 1;
        picture.rgb.assign(bytes.begin() + long(data), bytes.end());
        EXPECT_EQ(picture.rgb.size(), size_t(picture.width) * size_t(picture.height) * 3);
        return picture;
    }

    // Screenshots until one passes the check; the last one taken.
    template <typename Check>
    Picture wait_for_shot(const std::string& name, Check check) {
        return wait_for_picture([&] { return screenshot(name); },
                                [&](const Picture& p) { return !p.rgb.empty() && check(p); });
    }

    // The centre of the toolbar's Tags button, left of Settings, which ends the row: its
    // gear reaches 8 pixels right of its centre. Nothing while the row is not drawn yet.
    static std::optional<int> tags_button(const Picture& picture) {
        std::optional<int> right;
        for (int x = 0; x < picture.width; ++x)
            if (picture.any(x, 4, x + 1, 34, [](Picture::Rgb p) { return p.r > 150 && p.g > 150 && p.b > 150; }))
                right = x;
        if (!right || *right < 100) return std::nullopt;
        return *right - 8 - 32;
    }

    Seen seen_;
};

// Where the toolkit puts a window the first time it is shown, in window pixels.
constexpr int kWindowX = 60, kWindowY = 60;

TEST_F(WindowsE2e, tags_window_shows_a_real_file_and_its_search_box_filters_the_rows) {
    REQUIRE_TESTDATA(data);
    const fs::path folder = dir / "ct";
    fs::create_directories(folder);
    fs::copy_file(data / "codecs" / "uncompressed" / "CT_small.dcm", folder / "CT_small.dcm");
    run(folder, [&] {
        // The row grows by the window combo box once the image is decoded.
        ASSERT_TRUE(frames_.wait_until([&] { return seen_.image; })) << "the image was not shown";
        ASSERT_TRUE(hand_.move(1000, 600)) << hand_.log;
        std::optional<int> tags;
        ASSERT_TRUE(look_until([&] { return (tags = tags_button(screenshot("start"))).has_value(); }))
            << "the toolbar";
        click(*tags, 19);
        ASSERT_TRUE(frames_.wait_until([&] { return seen_.tags; })) << "the Tags window did not open";
        // The rows of the Tags window (760 × 520): below the path, search row and count.
        const int left = kWindowX + 8, right = kWindowX + 740, top = kWindowY + 100, bottom = kWindowY + 500;
        const auto clear_button = [](const Picture& p) {
            return p.any(kWindowX + 326, kWindowY + 44, kWindowX + 352, kWindowY + 66, button_fill);
        };
        const Picture all = wait_for_shot(
            "tags", [&](const Picture& p) { return clear_button(p) && p.spread(left, top, right, bottom) > 20; });
        EXPECT_GT(all.spread(left, top, right, bottom), 20) << "the rows of the file";
        EXPECT_TRUE(clear_button(all)) << "the search box's clear button";

        click(kWindowX + 190, kWindowY + 54);  // into the search box
        ASSERT_TRUE(frames_.wait_until([&] { return seen_.typing; })) << "the search box did not take the keyboard";
        ASSERT_TRUE(hand_.step({"type", "--delay", "40", "  PatientName "})) << hand_.log;
        ASSERT_TRUE(hand_.step({"mousemove_relative", "--", "1", "1"})) << hand_.log;
        // One row passes: text in the first row's band, nothing below it.
        const auto one_row = [&](const Picture& p) { return p.spread(left, top - 16, right, top + 2) > 10; };
        const auto no_more = [&](const Picture& p) {
            return p.spread(left, top + 20, right, bottom) < all.spread(left, top, right, bottom) / 4;
        };
        const Picture filtered =
            wait_for_shot("tags_filtered", [&](const Picture& p) { return one_row(p) && no_more(p); });
        EXPECT_TRUE(one_row(filtered)) << "the PatientName row";
        EXPECT_TRUE(no_more(filtered)) << "the other rows are filtered out";
    });
}

TEST_F(WindowsE2e, help_window_shows_its_logo_and_a_close_button_that_closes_it) {
    run(std::nullopt, [&] {  // no study is needed
        ASSERT_TRUE(hand_.key("F1")) << hand_.log;
        ASSERT_TRUE(frames_.wait_until([&] { return seen_.help; })) << "F1 did not show the window";
        ASSERT_TRUE(hand_.move(1000, 600)) << hand_.log;

        // The logo, left of the about block: its teal measurement line.
        const auto logo = [](const Picture& p) {
            return p.any(kWindowX + 4, kWindowY + 24, kWindowX + 76, kWindowY + 140,
                         [](Picture::Rgb c) { return c.g > c.r + 40 && c.b > c.r + 30 && c.g > 110; });
        };
        // The Close button at the bottom right of the 640 × 700 window.
        const int close_x = kWindowX + 640 - 30, close_y = kWindowY + 700 - 24;
        const auto close_button = [&](const Picture& p) {
            return p.any(close_x - 25, close_y - 10, close_x + 25, close_y + 10, button_fill);
        };
        const Picture help = wait_for_shot("help", [&](const Picture& p) { return logo(p) && close_button(p); });
        EXPECT_TRUE(logo(help)) << "the logo";
        ASSERT_TRUE(close_button(help)) << "the Close button";

        // The window hides what lies behind it: a blank spot over the black central area
        // and one over the patient list have the same colour, the window's.
        const auto same = [](Picture::Rgb a, Picture::Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
        const Picture::Rgb over_image = help.at(kWindowX + 560, kWindowY + 50);
        const Picture::Rgb over_list = help.at(kWindowX + 4, kWindowY + 400);
        EXPECT_TRUE(same(over_image, over_list)) << "over the image " << over_image.r << ", over the list " << over_list.r;

        // "Third-party licences" opens the report beside the window, its headings in the
        // heading colour.
        click(kWindowX + 367, kWindowY + 126);
        const auto heading = [](const Picture& p) {
            return p.any(kWindowX + 650, kWindowY, p.width, kWindowY + 300,
                         [](Picture::Rgb c) { return c.g > 150 && c.b > 130 && c.r < 90; });
        };
        const Picture licences = wait_for_shot("licences", heading);
        EXPECT_TRUE(heading(licences)) << "no heading in the licence window";

        click(close_x, close_y);
        ASSERT_TRUE(frames_.wait_until([&] { return !seen_.help; })) << "Close did not hide the window";
        const Picture closed =
            wait_for_shot("help_closed", [&](const Picture& p) { return !close_button(p) && !logo(p); });
        EXPECT_FALSE(close_button(closed)) << "the window is gone";
        EXPECT_FALSE(logo(closed));
    });
}

}  // namespace
