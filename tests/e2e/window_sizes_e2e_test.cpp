// The real program at the sizes its window may take, from 1280 × 800 down to the smallest,
// 640 × 400, under a virtual X server, read off screenshots: every control of the toolbar
// is in the row, whole, or in the overflow menu at its right end, which opens inside the
// window; and the Help window keeps within the window with its Close button in view.
// The viewer runs in this process: each resize, click and key waits for frames drawn after
// it and for what it brings about (the new size laid out, the menu or the Help window
// open or closed), each check for a screenshot that passes it, never for a time. With
// BREVALT_E2E_SHOTS set, the screenshots are kept in that folder for a look.
#include <imgui.h>

#include <algorithm>
#include <cstdlib>

#include "app/state.hpp"
#include "app/volume/mpr_view.hpp"
#include "in_process.hpp"
#include "support/toolkit_probe.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace e2e;

bool run(const std::vector<std::string>& argv) { return platform::run_capturing(argv).exit_status == 0; }

// Folder, patient list, three tools, fit, 1:1, layout, reset, invert, overlays, the
// window list, Auto, Measure, MPR, 3D, ★, Compare, PNG, ▶, Tags, Settings.
constexpr int kControls = 22;
// The toolbar row: 30-pixel controls, 2 pixels of margin and 2 of space above them.
constexpr int kRowTop = 4, kRowBottom = 34, kRowY = 19;
// The overflow button: 30 pixels, ending at the window's padding of 8.
constexpr int kMoreFromRight = 8 + 15;

using Picture = Screenshot;

bool differs(Rgb a, Rgb b) {
    return std::abs(a.r - b.r) > 30 || std::abs(a.g - b.g) > 30 || std::abs(a.b - b.b) > 30;
}

struct Run {
    int first = 0, last = 0;
};

// Runs of set flags, a gap of up to `merge` unset ones joining two.
std::vector<Run> runs_of(const std::vector<bool>& flags, int merge) {
    std::vector<Run> runs;
    for (int i = 0; i < int(flags.size()); ++i) {
        if (!flags[size_t(i)]) continue;
        if (!runs.empty() && i - runs.back().last <= merge + 1)
            runs.back().last = i;
        else
            runs.push_back({i, i});
    }
    return runs;
}

// What the toolbar row shows: its controls (framed ones, and idle icon buttons, which
// are only their icon), and how far its paint reaches.
struct RowSeen {
    int controls = 0;
    bool overflow = false;  // the last control is the overflow button at the right end
    int last_painted = 0;
};

RowSeen read_row(const Picture& p) {
    const Rgb panel = p.at(p.width - 3, kRowY);
    const auto painted = [&](int x, int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            if (differs(p.at(x, y), panel)) return true;
        return false;
    };
    // Inside the window's border. Frames (buttons, combo boxes, selected icon buttons) and
    // separator lines fill the top of the row, where no icon reaches.
    std::vector<bool> framed(size_t(p.width)), ink(size_t(p.width));
    RowSeen seen;
    for (int x = 2; x < p.width - 2; ++x) {
        framed[size_t(x)] = painted(x, kRowTop + 1, kRowTop + 4);
        ink[size_t(x)] = painted(x, kRowTop, kRowBottom);
        if (ink[size_t(x)]) seen.last_painted = x;
    }
    std::vector<bool> icon_ink = ink;
    for (const Run& r : runs_of(framed, 1)) {
        if (r.last - r.first > 2) ++seen.controls;  // a frame; a line 1 or 2 wide is a separator
        for (int x = std::max(r.first - 1, 0); x <= std::min(r.last + 1, p.width - 1); ++x) icon_ink[size_t(x)] = false;
    }
    const std::vector<Run> icons = runs_of(icon_ink, 4);  // an icon's own gaps are narrower
    seen.controls += int(icons.size());
    seen.overflow = !icons.empty() && icons.back().last >= p.width - 20 && icons.back().first >= p.width - 32;
    return seen;
}

// The open menu below the row at the window's right end: its left edge, bottom and the
// number of its entries (lines of text; separator lines are too thin to count).
struct MenuSeen {
    bool open = false;
    int left = 0, bottom = 0, entries = 0;
};

MenuSeen read_menu(const Picture& p) {
    MenuSeen seen;
    const int x = p.width - 5, y0 = kRowBottom + 4;
    const Rgb menu = p.at(x, y0);
    constexpr Rgb kViewport{0, 0, 0};  // the empty viewport the menu lies over
    if (menu == kViewport) return seen;
    int bottom = y0, left = x;
    while (bottom + 1 < p.height && !(p.at(x, bottom + 1) == kViewport)) ++bottom;
    while (left > 0 && p.at(left - 1, y0) == menu) --left;
    std::vector<bool> text(size_t(std::max(bottom - y0, 0)));
    for (int y = y0; y < bottom - 1; ++y)
        for (int xx = left + 4; xx < x && !text[size_t(y - y0)]; ++xx)
            text[size_t(y - y0)] = differs(p.at(xx, y), menu);
    for (const Run& r : runs_of(text, 0)) seen.entries += r.last - r.first >= 3;
    seen.open = seen.entries > 0;
    seen.left = left;
    seen.bottom = bottom;
    return seen;
}

// The toolkit's buttons: a blue fill.
bool button_fill(Rgb p) { return p.b > 90 && p.b > p.r + 40 && p.g < p.b; }

// What the driver waits for, copied out after each frame.
struct Seen {
    bool scanned = false;
    int width = 0, height = 0;  // the size the frame was laid out for
    bool menu = false;          // a popup is open
    bool help = false;          // the Help window is shown
};

void look(const ViewerApp& viewer, Seen& seen) {
    seen.scanned = !viewer.media.scan && viewer.media.scan_elapsed;
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    seen.width = int(size.x);
    seen.height = int(size.y);
    seen.menu = toolkit_probe::open_popups() > 0;
    seen.help = viewer.show_help;
}

class WindowSizes : public InProcessFixture {
protected:
    Picture screenshot(const std::string& name) {
        const fs::path png = dir / (name + ".png");
        if (!e2e::screenshot(hand_.window, png)) return {};
        if (const char* keep = std::getenv("BREVALT_E2E_SHOTS"))
            fs::copy_file(png, fs::path(keep) / ("sizes_" + name + ".png"), fs::copy_options::overwrite_existing);
        return read_screenshot(png);
    }

    // Screenshots until one passes the check; the last one taken.
    template <typename Check>
    Picture wait_for_shot(const std::string& name, Check check) {
        return wait_for_picture([&] { return screenshot(name); },
                                [&](const Picture& p) { return !p.empty() && check(p); });
    }

    // A click in window pixels, pressed and released in frames of their own.
    void click(int x, int y) { ASSERT_TRUE(hand_.click_at(x, y)) << hand_.log; }

    // The window at a new size, and frames laid out for it.
    void resize(int width, int height) {
        ASSERT_TRUE(run({"xdotool", "windowsize", hand_.window, std::to_string(width), std::to_string(height)}));
        ASSERT_TRUE(frames_.wait_until([&] { return seen_.width == width && seen_.height == height; }))
            << "the window did not take its new size";
    }

    void drive();

    Seen seen_;
};

TEST_F(WindowSizes, every_toolbar_action_is_in_view_at_every_window_size) {
    fs::create_directories(dir / "empty");
    const app::StartupOptions options{dir / "empty", app::kDefaultCacheMiB * app::kMiB, false};
    run_viewer(options, [&](ViewerApp& viewer) { look(viewer, seen_); }, [&] { drive(); });
}

void WindowSizes::drive() {
    ASSERT_TRUE(frames_.wait_until([&] { return seen_.scanned; })) << "the scan did not end";
    const struct {
        int width, height;
    } sizes[] = {{1280, 800}, {800, 600}, {640, 400}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.width);
        const std::string name = std::to_string(size.width);
        resize(size.width, size.height);
        // The pointer off the row, and frames drawn at the new size. The point differs at
        // each size and from where the pointer starts, the window's centre: a move to where
        // the pointer is already brings no frames.
        ASSERT_TRUE(hand_.move(size.width / 2, size.height * 3 / 4)) << hand_.log;
        // The row drawn for the new size: two screenshots agree.
        std::optional<int> previous;
        const Picture row = wait_for_shot(name, [&](const Picture& p) {
            if (p.width != size.width || p.height != size.height) return false;
            const int controls = read_row(p).controls;
            const bool settled = previous == controls;
            previous = controls;
            return settled;
        });
        ASSERT_EQ(row.width, size.width) << "the window took its new size";
        const RowSeen seen = read_row(row);
        EXPECT_LE(seen.last_painted, size.width - 8) << "the row ends inside the window";
        if (size.width >= 1280) {
            EXPECT_FALSE(seen.overflow);
            EXPECT_EQ(seen.controls, kControls) << "the whole row";
            continue;
        }
        ASSERT_TRUE(seen.overflow) << "the overflow button at the right end";
        EXPECT_LT(seen.controls - 1, kControls);

        click(size.width - kMoreFromRight, kRowY);
        ASSERT_TRUE(frames_.wait_until([&] { return seen_.menu; })) << "the overflow menu did not open";
        const Picture open = wait_for_shot(name + "_menu", [](const Picture& p) { return read_menu(p).open; });
        const MenuSeen menu = read_menu(open);
        ASSERT_TRUE(menu.open) << "the overflow menu";
        EXPECT_GE(menu.left, 0);
        EXPECT_LT(menu.bottom, size.height - 1) << "the menu ends inside the window";
        EXPECT_EQ(seen.controls - 1 + menu.entries, kControls)
            << seen.controls - 1 << " in the row, " << menu.entries << " in the menu";

        click(menu.left / 2, size.height / 2);  // away from the menu, left of it: it closes
        ASSERT_TRUE(frames_.wait_until([&] { return !seen_.menu; })) << "the overflow menu did not close";
        const Picture closed = wait_for_shot(name + "_closed", [](const Picture& p) { return !read_menu(p).open; });
        EXPECT_FALSE(read_menu(closed).open);
    }

    // The Help window at the smallest size: inside the window, above the status bar, its
    // Close button at the bottom right, in view, and closing it.
    ASSERT_TRUE(hand_.key("F1")) << hand_.log;
    ASSERT_TRUE(frames_.wait_until([&] { return seen_.help; })) << "F1 did not show the Help window";
    ASSERT_TRUE(hand_.move(300, 200)) << hand_.log;
    // A pixel of the button's fill in the window's bottom right corner, above the status
    // bar (some 35 pixels tall); none when it is not there.
    const auto close_button = [](const Picture& p) -> std::optional<std::pair<int, int>> {
        for (int y = p.height - 90; y < p.height - 4; ++y)
            for (int x = p.width - 70; x < p.width - 4; ++x)
                if (button_fill(p.at(x, y))) return std::pair(x, y);
        return std::nullopt;
    };
    const Picture help = wait_for_shot("help", [&](const Picture& p) { return close_button(p).has_value(); });
    const auto button = close_button(help);
    ASSERT_TRUE(button) << "the Close button of the Help window";
    EXPECT_LT(button->second, help.height - 30) << "above the status bar";
    click(button->first + 4, button->second + 4);
    ASSERT_TRUE(frames_.wait_until([&] { return !seen_.help; })) << "Close did not hide the Help window";
    const Picture closed = wait_for_shot("help_closed", [&](const Picture& p) { return !close_button(p); });
    EXPECT_FALSE(close_button(closed).has_value()) << "the Help window closed";
}

// The MPR view on the real CT at the smallest window: every text of the view lies apart
// from the other texts and from the buttons, which stay inside the 3D pane; on screen the
// buttons are where the layout puts them, and no text box of the sagittal or the 3D pane
// has a button's fill in it.
struct MprSeen {
    bool shown = false;  // the view is open and laid out
    mpr_ui::MprViewLayout layout;
};

void look_at_mpr(ViewerApp& viewer, MprSeen& seen) {
    seen.shown = viewer.mpr && viewer.mpr->volume;
    const auto central = toolkit_probe::window("##central");
    if (!seen.shown || !central) return;
    seen.layout = mpr_ui::mpr_view_layout(viewer.ctx, *viewer.mpr, central->rect);
}

TEST_F(WindowSizes, the_mpr_view_keeps_its_texts_clear_of_its_buttons_at_the_smallest_size) {
    REQUIRE_TESTDATA(corpus);
    const app::StartupOptions options{corpus / "series" / "ct_philips_s2010", app::kDefaultCacheMiB * app::kMiB, false};
    setenv("BREVALT_AUTO_MPR", "1", 1);
    MprSeen mpr;
    run_viewer(
        options,
        [&](ViewerApp& viewer) {
            look(viewer, seen_);
            look_at_mpr(viewer, mpr);
        },
        [&] {
            ASSERT_TRUE(frames_.wait_until([&] { return mpr.shown; })) << "the MPR view did not open";
            resize(640, 400);
            ASSERT_TRUE(hand_.move(320, 100)) << hand_.log;
            mpr_ui::MprViewLayout layout;
            ASSERT_TRUE(frames_.wait_until([&] {
                layout = mpr.layout;
                return mpr.shown && seen_.width == 640;
            }));

            std::vector<mpr_ui::PlacedText> texts;  // of the sagittal and the 3D pane
            for (size_t p = 0; p < 3; ++p) {
                const mpr_ui::PlaneTextLayout& plane = layout.planes[p];
                std::vector<mpr_ui::PlacedText> own{plane.label, plane.counter};
                if (plane.window) own.push_back(*plane.window);
                own.insert(own.end(), plane.letters.begin(), plane.letters.end());
                for (const mpr_ui::PlacedText& t : own)
                    for (const viewing::ScreenRect& b : layout.pane.buttons) EXPECT_TRUE(mpr_ui::apart(t.box, b)) << t.text;
                if (p == 2) texts = own;
            }
            texts.insert(texts.end(), layout.pane.info.begin(), layout.pane.info.end());
            texts.insert(texts.end(), layout.pane.hint.begin(), layout.pane.hint.end());
            EXPECT_FALSE(layout.pane.hint.empty()) << "the hint has room";
            for (const mpr_ui::PlacedText& t : texts) {
                EXPECT_EQ(t.text.find("…"), std::string::npos) << t.text << " is whole";
                for (const viewing::ScreenRect& b : layout.pane.buttons) EXPECT_TRUE(mpr_ui::apart(t.box, b)) << t.text;
            }
            for (const viewing::ScreenRect& b : layout.pane.buttons)
                EXPECT_GE(b.left, layout.panes[3].left) << "a button outside the 3D pane";

            // Runs of 8 pixels in the fill of an idle button of the dark theme, (39, 74, 119):
            // the edges of the Sagittal plane's blue letters pass through that colour, but
            // only a pixel or two at a time.
            const auto fill_in = [](const Picture& p, const viewing::ScreenRect& r) {
                const auto fill = [](Rgb c) {
                    return std::abs(c.r - 39) <= 12 && std::abs(c.g - 74) <= 12 && std::abs(c.b - 119) <= 12;
                };
                int runs = 0;
                for (int y = int(r.top) + 1; y < int(r.bottom) - 1; ++y)
                    for (int x = int(r.left) + 1, run = 0; x < int(r.right) - 1; ++x) {
                        run = fill(p.at(x, y)) ? run + 1 : 0;
                        runs += run == 8;
                    }
                return runs;
            };
            const Picture shot = wait_for_shot("mpr", [&](const Picture& p) {
                return p.width == 640 && std::all_of(layout.pane.buttons.begin(), layout.pane.buttons.end(),
                                                     [&](const viewing::ScreenRect& b) { return fill_in(p, b) > 0; });
            });
            ASSERT_EQ(shot.width, 640);
            for (const viewing::ScreenRect& b : layout.pane.buttons) EXPECT_GT(fill_in(shot, b), 0) << "a button drawn there";
            for (const mpr_ui::PlacedText& t : texts) EXPECT_EQ(fill_in(shot, t.box), 0) << t.text << " under a button";
        });
    unsetenv("BREVALT_AUTO_MPR");
}

}  // namespace
