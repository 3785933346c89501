// The dark and the light theme of the real program under a virtual X server: the patient
// list, the status bar and the Help window drawn in both, and the texts that carry
// colours of their own (the patient header, the status line) and the weak texts of the
// patient list and the document box, glyph by glyph, read on screenshots with a contrast
// of at least 4.5 : 1 to what surrounds them in the light theme. The viewer runs in this
// process: each step waits for frames drawn after it and for what it brings about (the
// report opened, the menu open, the light theme chosen), each screenshot for what it
// shows, never for a time. With BREVALT_E2E_SHOTS set, the screenshots are kept in that
// folder for a look.
#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "app/state.hpp"
#include "in_process.hpp"
#include "support/toolkit_probe.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace e2e;


double luminance(Rgb c) {
    auto linear = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}
double contrast(Rgb a, Rgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

using Picture = Screenshot;

struct Box {
    int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
    bool empty() const { return right < left; }
    void add(int x, int y) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
    }
};

// Where a picture has exactly this colour within a band of rows.
Box where(const Picture& p, Rgb colour, int top, int bottom) {
    Box box;
    for (int y = std::max(top, 0); y < std::min(bottom, p.height); ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.at(x, y) == colour) box.add(x, y);
    return box;
}

// The last text of a band of rows left of `right`: the columns that differ from the
// band's background, from the first such column found leftwards to a gap of 6 blank
// columns (wider than a space, narrower than the gap around a separator).
Box last_text(const Picture& p, int top, int bottom, int right) {
    const Rgb background = p.at(right, top);
    auto blank = [&](int x) {
        for (int y = top; y < bottom; ++y)
            if (!(p.at(x, y) == background)) return false;
        return true;
    };
    Box box;
    int gap = 0;
    for (int x = right; x >= 0; --x) {
        if (blank(x)) {
            if (!box.empty() && ++gap >= 6) break;
            continue;
        }
        gap = 0;
        for (int y = top; y < bottom; ++y)
            if (!(p.at(x, y) == background)) box.add(x, y);
    }
    return box;
}

// The colours of a box with their pixel counts, and the commonest (its background).
struct BoxColours {
    std::map<Rgb, int> counts;
    Rgb background;
};
BoxColours box_colours(const Picture& p, const Box& box) {
    BoxColours colours;
    for (int y = box.top; y <= box.bottom; ++y)
        for (int x = box.left; x <= box.right; ++x) ++colours.counts[p.at(x, y)];
    int most = 0;
    for (const auto& [c, n] : colours.counts)
        if (n > most) most = n, colours.background = c;
    return colours;
}

// The contrast of the strongest ink of a box to its background: the text's own colour,
// which its fully covered pixels show.
double ink_contrast(const Picture& p, const Box& box) {
    const BoxColours colours = box_colours(p, box);
    double best = 1;
    for (const auto& [c, n] : colours.counts) best = std::max(best, contrast(c, colours.background));
    return best;
}

// The contrast of the faintest glyph of a box: for every run of columns that differ from
// the box's commonest colour (its background), the pixel farthest from the background,
// the core of the glyph's stroke, and of those the weakest; 0 without any glyph. Thin
// glyphs at small sizes never cover a whole pixel: their core is what the eye gets.
double faintest_glyph(const Picture& p, const Box& box, int* glyphs = nullptr) {
    const Rgb background = box_colours(p, box).background;
    double faintest = 0;
    int runs = 0;
    double core = 0;  // of the run being walked; 0 outside a run
    for (int x = box.left; x <= box.right + 1; ++x) {
        double column = 1;
        if (x <= box.right)
            for (int y = box.top; y <= box.bottom; ++y)
                if (!(p.at(x, y) == background)) column = std::max(column, contrast(p.at(x, y), background));
        if (column > 1) {
            core = std::max(core, column);
        } else if (core > 1) {
            faintest = runs++ ? std::min(faintest, core) : core;
            core = 0;
        }
    }
    if (glyphs) *glyphs = runs;
    return faintest;
}

// What the driver waits for, copied out after each frame.
struct Seen {
    bool scanned = false;
    std::string status;  // the status line
    bool help = false;   // the Help window is shown
    bool menu = false;   // a popup is open
    bool dark = true;
};

void look(const ViewerApp& viewer, Seen& seen) {
    seen.scanned = !viewer.media.scan && viewer.media.scan_elapsed;
    seen.status = viewer.status ? viewer.status->text : "";
    seen.help = viewer.show_help;
    seen.menu = toolkit_probe::open_popups() > 0;
    seen.dark = viewer.dark_theme;
}

class ThemeE2e : public InProcessFixture {
protected:
    Picture picture(const std::string& name) { return read_screenshot(shot(hand_.window, "theme-" + name + ".png")); }
    // F1 shows the Help window for a screenshot kept for a look, and F1 hides it again.
    void help_shot(const std::string& name) {
        ASSERT_TRUE(hand_.key("F1")) << hand_.log;
        ASSERT_TRUE(frames_.wait_until([&] { return seen_.help; })) << "F1 did not show the Help window";
        ASSERT_TRUE(hand_.move(141, 600)) << hand_.log;
        picture(name);
        ASSERT_TRUE(hand_.key("F1")) << hand_.log;
        ASSERT_TRUE(frames_.wait_until([&] { return !seen_.help; })) << "F1 did not hide the Help window";
    }
    void drive();

    Seen seen_;
};

TEST_F(ThemeE2e, own_text_colours_stay_readable_in_the_light_theme) {
    // A CT image and a report in one study, and a file that cannot be read.
    const fs::path media = dir / "media";
    std::vector<uint8_t> pixels(64 * 64 * 2);
    for (size_t i = 0; i < pixels.size(); i += 2) pixels[i] = uint8_t(i / 64);
    auto common = [](fixture::DicomBuilder& b, const char* series, const char* number) -> fixture::DicomBuilder& {
        return b.set(0x0010, 0x0010, "Doe^Jane")
            .set(0x0010, 0x0020, "12345")
            .set(0x0020, 0x000D, "1.2.3")
            .set(0x0008, 0x0020, "20240305")
            .set(0x0008, 0x1030, "Chest")
            .set(0x0020, 0x000E, series)
            .set(0x0020, 0x0011, number);
    };
    fixture::DicomBuilder ct, sr, note;
    common(ct.grey_image(64, 64).pixels(pixels, true), "1.2.3.1", "1")
        .set(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.2")
        .set(0x0008, 0x0060, "CT")
        .set(0x0008, 0x103E, "Thorax")
        .write(media / "ct.dcm");
    common(sr, "1.2.3.2", "2")
        .set(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.88.22")
        .set(0x0008, 0x0060, "SR")
        .set(0x0008, 0x103E, "Report")
        .set(0x0040, 0xA040, "CONTAINER")
        .write(media / "sr.dcm");
    // A document series without a description: its row reads "#3  —", weak.
    common(note, "1.2.3.3", "3")
        .set(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.88.22")
        .set(0x0008, 0x0060, "SR")
        .set(0x0040, 0xA040, "CONTAINER")
        .write(media / "note.dcm");
    std::vector<uint8_t> broken(200, 0);
    broken[128] = 'D', broken[129] = 'I', broken[130] = 'C', broken[131] = 'M';
    fixture::write_bytes(media / "broken.dcm", broken);

    // The default application is a stand-in that succeeds: the status line then reads
    // "Opened …" in the status colour.
    const StandInOpener opener(dir.path(), "exit 0\n");
    const fixture::ScopedEnv path("PATH", opener.path), runtime("XDG_RUNTIME_DIR", opener.runtime.string());
    const app::StartupOptions options{media, app::kDefaultCacheMiB * app::kMiB, false};
    run_viewer(options, [&](ViewerApp& viewer) { look(viewer, seen_); }, [&] { drive(); });
}

void ThemeE2e::drive() {
    ASSERT_TRUE(frames_.wait_until([&] { return seen_.scanned; })) << "the scan did not end";

    // The report's row (the study's second) opens it: a status text in the status colour,
    // whose fully covered pixels have that colour exactly. Then the pointer goes off every
    // text, so that no hover text covers one.
    ASSERT_TRUE(hand_.double_click_at(120, 122)) << hand_.log;
    ASSERT_TRUE(frames_.wait_until([&] { return seen_.status.starts_with("Opened"); })) << "the report did not open";
    ASSERT_TRUE(hand_.move(140, 600)) << hand_.log;
    const auto opened = [](const Picture& p) {
        return p.width > 0 && !where(p, {190, 190, 190}, p.height - 26, p.height - 10).empty();
    };
    Picture dark;
    ASSERT_TRUE(look_until([&] { return opened(dark = picture("dark")); })) << "no status text in the status colour";
    const Box header = where(dark, {110, 190, 235}, 40, 70);
    // The status line is the last text of the bar's left part (the layout title stands
    // alone at its right end).
    const Box status = last_text(dark, dark.height - 26, dark.height - 10, dark.width - 200);
    ASSERT_FALSE(header.empty()) << "no patient header in the design's colour";
    ASSERT_FALSE(status.empty()) << "no status text";
    help_shot("dark-help");

    // Settings (the toolbar's last button), then its first check box, "Dark".
    int settings = 0;
    for (int x = dark.width - 1; x > 0 && !settings; --x)
        for (int y = 8; y < 30; ++y)
            if (const Rgb c = dark.at(x, y); c.r > 150 && c.g > 150 && c.b > 150) {
                settings = x - 8;
                break;
            }
    ASSERT_GT(settings, 0);
    ASSERT_TRUE(hand_.click_at(settings, 19)) << hand_.log;
    ASSERT_TRUE(frames_.wait_until([&] { return seen_.menu; })) << "the Settings menu did not open";
    ASSERT_TRUE(hand_.click_at(settings + 20, 50)) << hand_.log;
    ASSERT_TRUE(frames_.wait_until([&] { return !seen_.dark; })) << "the light theme was not chosen";
    ASSERT_TRUE(hand_.move(140, 600)) << hand_.log;

    // The status bar's background light, and the report's document box (its blue title)
    // in view.
    const auto document_box = [](const Picture& p) {
        for (int y = 230; y < 250; ++y)
            for (int x = 600; x < 1000; ++x)
                if (const Rgb c = p.at(x, y); c.b > 150 && c.b > c.r + 60) return true;
        return false;
    };
    const auto light_bar = [](const Picture& p) {
        return p.width > 0 && luminance(p.at(p.width - 100, p.height - 5)) > 0.5;
    };
    Picture light;
    EXPECT_TRUE(look_until([&] {
        light = picture("light");
        return light_bar(light) && document_box(light);
    }));
    ASSERT_TRUE(light_bar(light)) << "the light theme is not shown";
    ASSERT_TRUE(document_box(light)) << "the report's document box is not shown";
    EXPECT_GE(ink_contrast(light, header), 4.5) << "patient header";
    EXPECT_GE(ink_contrast(light, status), 4.5) << "status text";
    // The weak texts of the patient list as drawn, glyph by glyph: the image series'
    // count (size 11), the report's label and count on its selected row, and the label
    // and count of the document series below it (size 13 and 11).
    const struct {
        const char* name;
        Box box;
    } weak_texts[] = {
        {"image series count", {200, 89, 270, 105}},
        {"selected document row", {52, 114, 266, 130}},
        {"document row", {52, 139, 266, 155}},
        // On the viewport, black in both themes: the patient's name, the hint and the button.
        {"document box name", {700, 250, 865, 266}},
        {"document box hint", {600, 314, 965, 331}},
        {"document box button", {722, 281, 843, 296}},
    };
    for (const auto& t : weak_texts) {
        int glyphs = 0;
        const double faintest = faintest_glyph(light, t.box, &glyphs);
        EXPECT_GT(glyphs, 0) << t.name << ": no text";
        EXPECT_GE(faintest, 4.5) << t.name << " (" << glyphs << " glyphs)";
    }
    help_shot("light-help");
}

}  // namespace
