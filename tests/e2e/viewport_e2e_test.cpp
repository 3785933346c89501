// The real program under a virtual X server shows a real CT slice and a real MONOCHROME1
// radiograph with the grey values their window gives: the screenshot is compared, at
// points where the picture is flat, with the file's samples decoded here and put through
// the window by the plain formula. Also: text in the four corners, and the first-image
// timing line written once.
#include "e2e_support.hpp"

#include <cmath>

#include <fmt/format.h>

#include "decoding/decode.hpp"
#include "decoding/loader.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace e2e;

constexpr int kWidth = 1280, kHeight = 800;  // the window's inner size
constexpr float kCellLeft = 280 + 6;          // patient list at its start width, then the grid's 6 px

// A screenshot as 8-bit RGB.
struct Screen {
    std::vector<uint8_t> rgb;
    int grey(int x, int y) const { return rgb[(size_t(y) * kWidth + x) * 3 + 1]; }
    bool black(int x, int y) const {
        const uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
        return p[0] == 0 && p[1] == 0 && p[2] == 0;
    }
};

std::optional<Screen> read_screen(const fs::path& png, const fs::path& raw) {
    if (platform::run_capturing({"convert", png.string(), "-depth", "8", "rgb:" + raw.string()}).exit_status != 0)
        return std::nullopt;
    Screen s;
    const std::string bytes = read_file(raw);
    if (bytes.size() != size_t(kWidth) * kHeight * 3) return std::nullopt;
    s.rgb.assign(bytes.begin(), bytes.end());
    return s;
}

// The window of the DICOM default VOI function, written out plainly.
uint8_t linear_window(double x, double centre, double width, bool invert) {
    double y;
    if (x <= centre - 0.5 - (width - 1) / 2)
        y = 0;
    else if (x > centre - 0.5 + (width - 1) / 2)
        y = 255;
    else
        y = ((x - (centre - 0.5)) / (width - 1) + 0.5) * 255;
    const int v = int(std::floor(y + 0.5));
    return uint8_t(invert ? 255 - v : v);
}

class ViewportOnScreen : public ViewerFixture {
protected:
    // Starts the viewer on a folder holding one copy of a corpus file, and waits for the
    // first image.
    std::string show(const fs::path& source) {
        const fs::path folder = dir / "media";
        fs::create_directories(folder);
        fs::copy_file(source, folder / source.filename());
        log_ = dir / "viewer.log";
        viewer_ = start({BREVALT_VIEWER, "--timing", folder.string()}, environment(xvfb_->display()), log_);
        if (viewer_ <= 0) return {};
        const std::string window = wait_for_window();
        wait_for_text(log_, "[timing] first image on screen");
        return window;
    }

    // Checks the picture of a one-image grid against the decoded frame through its window.
    void expect_grey_values(const std::string& window, const fs::path& source, const char* name) {
        const auto opened = loader::open_dicom_file(source);
        ASSERT_TRUE(std::holds_alternative<dicom::FilePtr>(opened));
        const auto decoded = decode::decode_frame(std::get<dicom::FilePtr>(opened), 0);
        ASSERT_TRUE(std::holds_alternative<decode::DecodedFramePtr>(decoded)) << "the test decodes the file itself";
        const decode::DecodedFrame& frame = *std::get<decode::DecodedFramePtr>(decoded);
        ASSERT_TRUE(frame.window && frame.grey());
        const auto [centre, width] = *frame.window;
        const uint32_t columns = frame.columns, rows = frame.rows;
        std::vector<uint8_t> texels(size_t(columns) * rows);
        for (size_t i = 0; i < texels.size(); ++i)
            texels[i] = linear_window(frame.grey()->samples[i], centre, width, frame.monochrome1);

        // The cell: black from the grid's left edge to the window's right edge, between
        // the toolbar and the status bar (found along a column the picture never reaches).
        const int probe_x = kWidth - 4, mid = kHeight / 2;
        const auto laid_out = [&](const Screen& s) {
            return s.black(probe_x, mid) && s.black(int(kCellLeft), mid) && !s.black(int(kCellLeft) - 2, mid);
        };
        // Screenshots until the panels are laid out and two in a row agree: on a loaded
        // machine the frames after the first image come late.
        const fs::path png = dir / (std::string(name) + ".png");
        std::optional<Screen> screen, previous;
        look_until([&] {
            if (!screenshot(window, png)) return false;
            previous = std::move(screen);
            screen = read_screen(png, dir / (std::string(name) + ".rgb"));
            return screen && laid_out(*screen) && previous && previous->rgb == screen->rgb;
        });
        ASSERT_TRUE(screen);
        ASSERT_TRUE(screen->black(probe_x, mid) && screen->black(int(kCellLeft), mid));
        ASSERT_FALSE(screen->black(int(kCellLeft) - 2, mid)) << "the grid starts after the patient list";
        int top = mid, bottom = mid;
        while (top > 0 && screen->black(probe_x, top - 1)) --top;
        while (bottom < kHeight - 1 && screen->black(probe_x, bottom + 1)) ++bottom;
        const float left = kCellLeft, right = kWidth, cell_top = float(top), cell_bottom = float(bottom + 1);

        // The image fitted and centred (square pixels in both files).
        const float scale = std::min((right - left) / float(columns), (cell_bottom - cell_top) / float(rows));
        const float image_width = float(columns) * scale, image_height = float(rows) * scale;
        const float image_left = (left + right - image_width) / 2, image_top = (cell_top + cell_bottom - image_height) / 2;
        auto texel = [&](int c, int r) {
            return float(texels[size_t(std::clamp(r, 0, int(rows) - 1)) * columns + size_t(std::clamp(c, 0, int(columns) - 1))]);
        };
        // What linear filtering gives at a screen pixel, and how much the texels around vary.
        auto expected = [&](int sx, int sy, float& spread) {
            const float u = (float(sx) + 0.5f - image_left) / image_width * float(columns) - 0.5f;
            const float v = (float(sy) + 0.5f - image_top) / image_height * float(rows) - 0.5f;
            const int c = int(std::floor(u)), r = int(std::floor(v));
            const float fu = u - float(c), fv = v - float(r);
            float lo = 255, hi = 0;
            for (int dr = -2; dr <= 3; ++dr)
                for (int dc = -2; dc <= 3; ++dc) {
                    lo = std::min(lo, texel(c + dc, r + dr));
                    hi = std::max(hi, texel(c + dc, r + dr));
                }
            spread = hi - lo;
            return (texel(c, r) * (1 - fu) + texel(c + 1, r) * fu) * (1 - fv) +
                   (texel(c, r + 1) * (1 - fu) + texel(c + 1, r + 1) * fu) * fv;
        };

        int probes = 0, wrong = 0, dark = 0, bright = 0, middle = 0;
        std::string first_wrong;
        for (int sy = int(image_top) + 40; sy < int(image_top + image_height) - 40; sy += 5)
            for (int sx = int(image_left) + 8; sx < int(image_left + image_width) - 8; sx += 5) {
                float spread = 0;
                const float want = expected(sx, sy, spread);
                if (spread > 6) continue;  // an edge: a sub-pixel shift would change the value
                ++probes;
                const int got = screen->grey(sx, sy);
                if (std::abs(float(got) - want) > 4) {
                    if (wrong++ == 0) first_wrong = fmt::format("({}, {}): {} on screen, {:.1f} expected", sx, sy, got, want);
                }
                dark += want < 64;
                bright += want > 192;
                middle += want >= 64 && want <= 192;
            }
        EXPECT_GT(probes, 500);
        EXPECT_EQ(wrong, 0) << first_wrong << " (" << probes << " probes)";
        EXPECT_GT(dark, 20);
        EXPECT_GT(bright, 20);
        RecordProperty(std::string(name) + "_middle_probes", middle);

        // Overlay text, light grey on its shadow, in each corner of the cell.
        auto text_in = [&](int x0, int y0, int x1, int y1) {
            int light = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) light += screen->grey(x, y) > 150 && !screen->black(x, y);
            return light;
        };
        const int l = int(left), r = int(right), t = int(cell_top), b = int(cell_bottom);
        const int image_l = int(image_left), image_r = int(image_left + image_width);
        EXPECT_GT(text_in(l + 6, t + 5, std::min(l + 200, image_l), t + 35), 10) << "top left";
        EXPECT_GT(text_in(std::max(r - 214, image_r), t + 5, r - 14, t + 35), 10) << "top right";
        EXPECT_GT(text_in(l + 6, b - 35, std::min(l + 200, image_l), b - 5), 10) << "bottom left";
        EXPECT_GT(text_in(std::max(r - 214, image_r), b - 35, r - 14, b - 5), 10) << "bottom right";
    }

    void expect_one_timing_line(const std::string& size, const std::string& syntax) {
        const std::string lines = read_file(log_);
        const size_t at = lines.find("[timing] first image on screen ");
        ASSERT_NE(at, std::string::npos) << lines;
        EXPECT_EQ(lines.find("[timing] first image", at + 1), std::string::npos) << "written once\n" << lines;
        const std::string line = lines.substr(at, lines.find('\n', at) - at);
        EXPECT_NE(line.find(" after start (decode "), std::string::npos) << line;
        EXPECT_TRUE(line.ends_with(", " + size + ", " + syntax + ")")) << line;
    }

    fs::path log_;
};

TEST_F(ViewportOnScreen, a_ct_slice_shows_its_own_window_with_overlays_in_the_corners) {
    REQUIRE_TESTDATA(data);
    const fs::path source = data / "series" / "ct_philips_s2010" / "I100";
    const std::string window = show(source);
    ASSERT_FALSE(window.empty()) << read_file(log_);
    expect_grey_values(window, source, "ct");
    expect_one_timing_line("512×512", "Explicit VR Little Endian");
}

TEST_F(ViewportOnScreen, a_monochrome1_radiograph_shows_inverted_under_its_window) {
    REQUIRE_TESTDATA(data);
    const fs::path source = data / "grayscale" / "monochrome1" / "RG3_JPLY";
    const std::string window = show(source);
    ASSERT_FALSE(window.empty()) << read_file(log_);
    expect_grey_values(window, source, "mono1");
    expect_one_timing_line("1760×1760", "JPEG Extended (Process 2 & 4)");
}

}  // namespace
