// The toolbar of the real program under a virtual X server: its icon buttons painted in
// the dark theme's colours (selected buttons framed in the selection colours, idle ones
// only their icon), then the Settings popup's Dark check box switching every button to
// the light theme in one click. Without a window manager the toolkit only learns where
// the pointer is from clicks, so hover looks are left to the headless tests. Each click
// waits for a screenshot that shows its outcome, never for a time. With
// BREVALT_E2E_SHOTS set, the screenshots are kept in that folder for a look.
#include <array>
#include <cstdio>
#include <cstdlib>

#include "e2e_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace e2e;


// A screenshot as 8-bit RGB pixels, rows top to bottom.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    Rgb at(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return {};
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
    // How many pixels of the rectangle [x0, x1) × [y0, y1) are within 3 of the colour.
    int count(int x0, int y0, int x1, int y1, Rgb c) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const Rgb p = at(x, y);
                n += std::abs(p.r - c.r) <= 3 && std::abs(p.g - c.g) <= 3 && std::abs(p.b - c.b) <= 3;
            }
        return n;
    }
};

// The row of 30-pixel buttons: 2 pixels of margin and 2 of space above it.
constexpr int kRowTop = 4, kRowBottom = 34, kRowY = 19;
// A line inside the frames (which start 1 pixel into the button) and above the icons.
constexpr int kFrameY = kRowTop + 4;

struct Span {
    int left = 0, right = 0;  // inclusive
    int centre() const { return (left + right) / 2; }
};

// Runs along a line through the frames of the row in the colour (the selected buttons).
std::vector<Span> runs_of(const Picture& p, Rgb colour) {
    std::vector<Span> runs;
    for (int x = 0; x < p.width; ++x) {
        if (p.count(x, kFrameY, x + 1, kFrameY + 1, colour) == 0) continue;
        if (!runs.empty() && runs.back().right == x - 1)
            runs.back().right = x;
        else
            runs.push_back({x, x});
    }
    return runs;
}

class ToolbarE2e : public ViewerFixture {
protected:
    void open_viewer(const fs::path& folder) { open_scanned_viewer(folder, window_); }

    // The toolkit reads a press and a release that come in one frame as a click.
    void click(int x, int y) {
        ASSERT_EQ(platform::run_capturing(
                      {"xdotool", "mousemove", "--window", window_, std::to_string(x), std::to_string(y), "click", "1"})
                      .exit_status,
                  0);
    }

    Picture shot(const std::string& name) {
        const fs::path png = dir / (name + ".png"), raw = dir / (name + ".rgb");
        Picture picture;
        if (!screenshot(window_, png)) return picture;
        if (const char* keep = std::getenv("BREVALT_E2E_SHOTS"))
            fs::copy_file(png, fs::path(keep) / ("toolbar_" + name + ".png"), fs::copy_options::overwrite_existing);
        const auto size = platform::run_capturing({"identify", "-format", "%w %h", png.string()});
        if (size.exit_status != 0 || std::sscanf(size.output.c_str(), "%d %d", &picture.width, &picture.height) != 2)
            return picture;
        if (platform::run_capturing({"convert", png.string(), "-depth", "8", "RGB:" + raw.string()}).exit_status != 0)
            return picture;
        const std::string bytes = read_file(raw);
        if (bytes.size() == size_t(picture.width) * size_t(picture.height) * 3) picture.rgb.assign(bytes.begin(), bytes.end());
        return picture;
    }

    // Screenshots until the row shows its three selected buttons (patient list,
    // window/level, overlays) in the colour and the picture passes `also`.
    template <typename Also>
    std::pair<Picture, std::vector<Span>> wait_for_selected(const std::string& name, Rgb fill, Also also) {
        Picture p;
        std::vector<Span> runs;
        look_until([&] {
            p = shot(name);
            runs = runs_of(p, fill);
            return runs.size() == 3 && also(p);
        });
        return {p, runs};
    }
    std::pair<Picture, std::vector<Span>> wait_for_selected(const std::string& name, Rgb fill) {
        return wait_for_selected(name, fill, [](const Picture&) { return true; });
    }

    std::string window_;
};

TEST_F(ToolbarE2e, icons_are_painted_in_the_theme_colours_and_follow_the_dark_switch) {
    fs::create_directories(dir / "empty");
    open_viewer(dir / "empty");  // no image: no window combo box, the row ends with Tags and Settings

    constexpr Rgb kSelFill{0, 92, 128}, kSelStroke{192, 222, 255}, kIdleIcon{215, 215, 215};
    auto [dark, selected] = wait_for_selected("dark", kSelFill);
    ASSERT_EQ(selected.size(), 3u) << "patient list, window/level and overlays are selected at start";
    for (const Span& run : selected) {
        // The frame is the button shrunk by 1 on each side (28 pixels); its edge pixels are
        // blended with the panel.
        EXPECT_NEAR(run.right - run.left + 1, 27, 1) << "the frame of a selected button";
        EXPECT_GT(dark.count(run.left, kRowTop, run.right + 1, kRowBottom, kSelStroke), 8)
            << "the icon in the selection stroke colour at x " << run.left;
    }
    // The folder left of the patient list: 2 pixels apart, idle, so only its icon.
    const int folder_left = selected[0].left - 2 - 2 - 30;
    const Rgb background = dark.at(folder_left + 2, kRowY);
    EXPECT_LT(background.r, 40) << "no frame behind an idle button";
    EXPECT_EQ(dark.at(folder_left + 2, kRowTop + 3), background);
    EXPECT_GT(dark.count(folder_left, kRowTop, folder_left + 30, kRowBottom, kIdleIcon), 20) << "the folder icon";
    EXPECT_EQ(dark.count(folder_left, kRowTop, folder_left + 30, kRowBottom, kSelStroke), 0);

    // The Settings button: the last thing drawn in the row; its gear reaches 8 pixels
    // right of the button's centre.
    int right = 0;
    for (int x = 0; x < dark.width; ++x)
        if (dark.count(x, kRowTop, x + 1, kRowBottom, kIdleIcon) > 0) right = x;
    ASSERT_GT(right, selected[2].right);
    const int settings_centre = right - 8;
    EXPECT_GT(dark.count(settings_centre - 15, kRowTop, settings_centre + 15, kRowBottom, kIdleIcon), 30);

    // Its popup opens below it, over the black viewport; the Dark check box is its first
    // line.
    click(settings_centre, kRowY);
    const int popup_left = settings_centre - 15, popup_top = kRowBottom;
    const auto popup_shown = [&](const Picture& p) { return p.at(popup_left + 40, popup_top + 40).r > 40; };
    Picture menu;
    EXPECT_TRUE(look_until([&] { return popup_shown(menu = shot("settings")); })) << "the popup did not open";
    click(popup_left + 16, popup_top + 8 + 9);

    constexpr Rgb kLightSelFill{144, 209, 255}, kLightSelStroke{0, 83, 125}, kLightIdleIcon{80, 80, 80};
    auto [light, light_selected] =
        wait_for_selected("light", kLightSelFill, [&](const Picture& p) { return !popup_shown(p); });
    ASSERT_EQ(light_selected.size(), 3u) << "the same three buttons, in the light theme's selection colours";
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(light_selected[i].left, selected[i].left);
        EXPECT_GT(light.count(selected[i].left, kRowTop, selected[i].right + 1, kRowBottom, kLightSelStroke), 8);
    }
    EXPECT_GT(light.at(folder_left + 2, kRowY).r, 200) << "the panel is light";
    EXPECT_GT(light.count(folder_left, kRowTop, folder_left + 30, kRowBottom, kLightIdleIcon), 20);
    EXPECT_EQ(light.count(0, kRowTop, light.width, kRowBottom, kSelFill), 0) << "no dark colour is left";
    EXPECT_LT(light.at(popup_left + 40, popup_top + 40).r, 40)
        << "the popup closed with the click: the black viewport shows where it was";
    EXPECT_GT(menu.at(popup_left + 40, popup_top + 40).r, 40) << "the popup was open before";
}

}  // namespace
