// The patient list and the status bar of the real program on the shared test corpus,
// under a virtual X server: names in every script, a study shown by a double-click on
// its header, and the disclaimer with the scan summary along the bottom. The rows are
// found in the screenshots by their colours (patient headers have the header background,
// study headers the full text colour), so the test does not depend on which headers the
// scan's first batches left open. With BREVALT_E2E_SHOTS set, the screenshots are kept
// in that folder for a look. The viewer runs in this process, so that each step waits for
// frames it has drawn and each screenshot for the pictures it has decoded.
#include <imgui.h>

#include <array>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "app/state.hpp"
#include "in_process.hpp"
#include "platform/gui.hpp"
#include "support/two_patients.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace e2e;

// A screenshot as 8-bit RGB pixels, rows top to bottom.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    std::array<uint8_t, 3> at(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return {0, 0, 0};
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

std::optional<Picture> pixels(const fs::path& png) {
    Picture picture;
    const auto size = platform::run_capturing({"identify", "-format", "%w %h", png.string()});
    if (size.exit_status != 0 || std::sscanf(size.output.c_str(), "%d %d", &picture.width, &picture.height) != 2)
        return std::nullopt;
    const fs::path raw = fs::path(png).replace_extension(".rgb");
    if (platform::run_capturing({"convert", png.string(), "-depth", "8", "RGB:" + raw.string()}).exit_status != 0)
        return std::nullopt;
    const std::string bytes = read_file(raw);
    if (bytes.size() != size_t(picture.width) * size_t(picture.height) * 3) return std::nullopt;
    picture.rgb.assign(bytes.begin(), bytes.end());
    return picture;
}

// Window coordinates of the default 1280 × 800 window. Lines are looked for left of
// x = 110: a tooltip of the row under the pointer (clicks are made at x = 100) starts
// further right. Without a window manager the window never has the keyboard focus, and
// the toolkit then keeps the pointer where the last click was.
constexpr int kListLeft = 8, kListRight = 110, kListTop = 40, kListBottom = 758;
constexpr int kStatusTop = 770, kStatusBottom = 795;

struct Band {
    int top = 0, bottom = 0;  // inclusive
    int centre() const { return (top + bottom) / 2; }
};

// Runs of rows y in [top, bottom] for which the test holds.
template <typename Test>
std::vector<Band> bands(int top, int bottom, Test test) {
    std::vector<Band> out;
    for (int y = top; y <= bottom; ++y) {
        if (!test(y)) continue;
        if (!out.empty() && out.back().bottom == y - 1)
            out.back().bottom = y;
        else
            out.push_back({y, y});
    }
    return out;
}

bool bluish(std::array<uint8_t, 3> c) { return c[2] > c[0] + 40; }
bool bright(std::array<uint8_t, 3> c) { return c[0] > 200 && c[1] > 200 && c[2] > 200; }
bool near(std::array<uint8_t, 3> c, std::array<int, 3> want, int tolerance) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(int(c[i]) - want[i]) > tolerance) return false;
    return true;
}

// Pixels of the rectangle that pass the test.
template <typename Test>
int count(const Picture& p, int x0, int y0, int x1, int y1, Test test) {
    int n = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) n += test(p.at(x, y)) ? 1 : 0;
    return n;
}

// What the driver waits for, copied out after each frame.
struct Seen {
    bool scanned = false;                   // the scan has ended
    std::optional<StudyKey> shown_study;
    bool settled = false;  // every cell shows the frame it wants
};

void look(ViewerApp& viewer, Seen& seen) {
    seen.scanned = !viewer.media.scan && viewer.media.scan_elapsed;
    seen.shown_study = viewer.shown_study;
    seen.settled = true;
    for (uint64_t i = 0; i < app::cell_count(viewer); ++i) {
        const ViewportState& c = app::cell(viewer, i);
        if (c.wanted_frame && !(c.shown_frame && c.shown_frame->job == *c.wanted_frame)) seen.settled = false;
    }
}

class BrowserE2e : public ViewerFixture {
protected:
    bool step(std::vector<std::string> args) {
        const bool done = frames_.step(std::move(args), log_);
        EXPECT_TRUE(done) << log_;
        return done;
    }
    bool move(int x, int y) { return step({"mousemove", "--window", window_, std::to_string(x), std::to_string(y)}); }
    void scroll_list_to_end() {
        move(130, 400);
        step({"click", "--repeat", "150", "--delay", "4", "5"});
        move(800, 400);  // no row hovered in the picture
    }
    // Waits for the pictures the cells want, then for frames that show them.
    void wait_for_pictures() {
        EXPECT_TRUE(frames_.wait_until([&] { return seen_.settled; })) << "the cells never got their pictures";
        move(800, 401);
    }
    // Screenshots until one passes the check; the last one taken.
    template <typename Check>
    Picture shot_until(const std::string& name, Check check) {
        Picture picture;
        look_until([&] { return check(picture = shot(name)); });
        return picture;
    }
    Picture shot(const std::string& name) {
        const fs::path png = dir / (name + ".png");
        std::optional<Picture> picture;
        if (screenshot(window_, png)) picture = pixels(png);
        EXPECT_TRUE(picture) << "no screenshot " << name;
        if (const char* keep = std::getenv("BREVALT_E2E_SHOTS")) {
            std::error_code ec;
            fs::create_directories(keep, ec);
            fs::copy_file(png, fs::path(keep) / png.filename(), fs::copy_options::overwrite_existing, ec);
        }
        return picture.value_or(Picture{});
    }
    // The patient headers of the list, top to bottom.
    std::vector<Band> patient_headers(const Picture& p) {
        return bands(kListTop, kListBottom, [&](int y) { return bluish(p.at(kListLeft + 2, y)); });
    }
    // Lines of the list from `top` on with text in the full text colour.
    std::vector<Band> bright_lines(const Picture& p, int top) {
        return bands(top, kListBottom, [&](int y) { return count(p, kListLeft, y, kListRight, y, bright) > 0; });
    }
    // A double-click at a line of the list, each half in a frame of its own.
    void double_click(const Band& line) {
        Hand hand{frames_, window_, {}};
        EXPECT_TRUE(hand.double_click_at(100, line.centre())) << hand.log;
        move(800, 400);
    }
    void drive();

    Frames frames_;
    Seen seen_;
    std::string window_, log_;
};

void BrowserE2e::drive() {
    window_ = wait_for_window();
    ASSERT_FALSE(window_.empty());
    ASSERT_TRUE(frames_.wait_until([&] { return seen_.scanned; })) << "the scan did not end";
    wait_for_pictures();

    // The status bar: the disclaimer in its amber, then the summary in the text colour.
    const auto disclaimer = [](const Picture& p) {
        return count(p, 0, kStatusTop, 340, kStatusBottom, [](auto c) { return near(c, {230, 160, 40}, 40); });
    };
    const auto summary = [](const Picture& p) { return count(p, 345, kStatusTop, 560, kStatusBottom, bright); };
    const Picture start = shot_until("1-scanned", [&](const Picture& p) {
        return disclaimer(p) > 100 && summary(p) > 100 && patient_headers(p).size() > 10;
    });
    EXPECT_GT(disclaimer(start), 100) << "no disclaimer";
    EXPECT_GT(summary(start), 100) << "no summary";
    EXPECT_GT(patient_headers(start).size(), 10u);

    // The last patients sort after the ASCII names: Japanese, Korean, and last the one in
    // half-width katakana, whose small picture decodes.
    scroll_list_to_end();
    Picture end = shot("2-list-end");
    std::vector<Band> headers = patient_headers(end);
    ASSERT_GE(headers.size(), 3u);
    if (bright_lines(end, headers.back().bottom + 1).empty()) {  // closed: open it
        move(100, headers.back().centre());
        step({"click", "1"});
        scroll_list_to_end();
        end = shot_until("3-last-patient-open", [&](const Picture& p) {
            const std::vector<Band> h = patient_headers(p);
            return h.size() >= 3 && !bright_lines(p, h.back().bottom + 1).empty();
        });
        headers = patient_headers(end);
        ASSERT_GE(headers.size(), 3u);
    }
    // Its study header is the first line in the full text colour below it (the line of
    // birth date and sex is dimmed). Each half of the double-click in a frame of its own.
    const std::vector<Band> lines = bright_lines(end, headers.back().bottom + 1);
    ASSERT_FALSE(lines.empty()) << "the last patient shows no study";
    std::optional<StudyKey> before;
    {
        std::lock_guard guard(frames_.lock);
        before = seen_.shown_study;
    }
    double_click(lines.front());
    EXPECT_TRUE(frames_.wait_until([&] { return seen_.shown_study != before; })) << "no other study shown";
    wait_for_pictures();

    // Its picture fills the grid (the study shown after the scan holds a JPEG 2000 image,
    // which this build may not decode).
    const int area = (1270 - 300) * (750 - 60);
    const auto lit = [](const Picture& p) {
        return count(p, 300, 60, 1270, 750, [](auto c) { return c[0] > 40 || c[1] > 40 || c[2] > 40; });
    };
    const auto changed = [&](const Picture& p) {
        int n = 0;
        for (int y = 60; y <= 750; ++y)
            for (int x = 300; x <= 1270; ++x) n += end.at(x, y) != p.at(x, y) ? 1 : 0;
        return n;
    };
    const Picture shown =
        shot_until("4-study-shown", [&](const Picture& p) { return lit(p) > area / 10 && changed(p) > area / 10; });
    EXPECT_GT(lit(shown), area / 10) << "no picture after the double-click";
    EXPECT_GT(changed(shown), area / 10) << "the grid still shows the study of before";
}

TEST_F(BrowserE2e, lists_names_in_every_script_shows_a_study_on_double_click_and_sums_up_the_scan) {
    REQUIRE_TESTDATA(testdata);
    const app::StartupOptions options{testdata, app::kDefaultCacheMiB * app::kMiB, false};
    const auto error = run_in_process(options, frames_, [&](ViewerApp& viewer) { look(viewer, seen_); }, [&] { drive(); });
    ASSERT_FALSE(error) << *error;
}

}  // namespace

namespace {

// Two patients' files with the same Study and Series Instance UIDs. A double-click on the
// second patient's series row shows his picture under his name; before, the shared UIDs
// led to the first patient's file and name. The name is told by its width on screen,
// which the test measures against the overlay font's own widths of the two names.
class TwoPatientsE2e : public BrowserE2e {
protected:
    struct Cell {
        int top = 0, bottom = 0;  // rows of the single cell
    };
    // The single cell: black from the grid's left edge to the window's right edge, found
    // along a column that the picture never reaches above its middle.
    static std::optional<Cell> cell(const Picture& p) {
        const auto black = [&](int y) { return p.at(kProbeX, y) == std::array<uint8_t, 3>{0, 0, 0}; };
        if (!black(kProbeY)) return std::nullopt;
        Cell c{kProbeY, kProbeY};
        while (c.top > 0 && black(c.top - 1)) --c.top;
        while (c.bottom < p.height - 1 && black(c.bottom + 1)) ++c.bottom;
        return c;
    }
    // The width on screen of the overlay's first line (the patient's name), in its corner.
    static int name_width(const Picture& p, const Cell& c) {
        int left = INT_MAX, right = -1;
        for (int y = c.top + 3; y < c.top + 20; ++y)
            for (int x = kCellLeft; x < kCellLeft + 480; ++x)
                if (const auto px = p.at(x, y); px[1] > 150 && px[1] < 240) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        return right < 0 ? 0 : right - left + 1;
    }
    // Whether the white half of the picture on screen is its top half (else its left),
    // from the shape of the white region: 8 : 1 for the top half of a 64 × 16 picture
    // fitted to the cell's width, 2 : 1 for its left half.
    static std::optional<bool> white_top(const Picture& p, const Cell& c) {
        int x0 = INT_MAX, x1 = -1, y0 = INT_MAX, y1 = -1;
        for (int y = c.top; y <= c.bottom; ++y)
            for (int x = kCellLeft; x < p.width; ++x)
                if (const auto px = p.at(x, y); px[0] >= 250 && px[1] >= 250 && px[2] >= 250) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x);
                    y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
        if (x1 < 0) return std::nullopt;
        return x1 - x0 > 4 * (y1 - y0);
    }

    static constexpr int kCellLeft = 280 + 6, kProbeX = 1280 - 4, kProbeY = 200;

    struct Shown {
        std::optional<SeriesKey> series;  // the active cell's
        float widths[2] = {0, 0};         // of kAnn's and kBen's names in the overlay font
    } shown_;
};

TEST_F(TwoPatientsE2e, the_second_patients_series_shows_his_picture_under_his_name) {
    const fs::path folder = dir / "media";
    fixture::write_two_patients(folder, fixture::SharedUids::StudyAndSeries);
    const auto drive = [&] {
        window_ = wait_for_window();
        ASSERT_FALSE(window_.empty());
        ASSERT_TRUE(frames_.wait_until([&] { return seen_.scanned; })) << "the scan did not end";
        wait_for_pictures();

        // The first patient's study is shown at the end of the scan: a screenshot once the
        // cell shows a picture and a name.
        const auto drawn = [](const Picture& p) {
            const std::optional<Cell> c = cell(p);
            return c && white_top(p, *c) && name_width(p, *c) > 0;
        };
        const Picture first = shot_until("1-first-patient", drawn);
        const std::optional<Cell> first_cell = cell(first);
        ASSERT_TRUE(first_cell) << "no single cell on screen";
        float widths[2];
        {
            std::lock_guard guard(frames_.lock);
            std::copy(std::begin(shown_.widths), std::end(shown_.widths), widths);
        }
        EXPECT_NEAR(name_width(first, *first_cell), widths[0], 5) << "her name";
        EXPECT_EQ(white_top(first, *first_cell), std::optional<bool>(fixture::kAnn.white_top)) << "her picture";

        // His series: the last line of the list below his header.
        const std::vector<Band> headers = patient_headers(first);
        ASSERT_EQ(headers.size(), 2u);
        const std::vector<Band> lines = bright_lines(first, headers[1].bottom + 1);
        ASSERT_EQ(lines.size(), 2u) << "his study header and his series row";
        double_click(lines[1]);
        EXPECT_TRUE(frames_.wait_until(
            [&] { return shown_.series && shown_.series->study.patient.patient_name == fixture::kBen.name; }))
            << "his series was not opened";
        wait_for_pictures();

        const Picture second = shot_until("2-second-patient", [&](const Picture& p) {
            const std::optional<Cell> c = cell(p);
            return drawn(p) && white_top(p, *c) == fixture::kBen.white_top;
        });
        const std::optional<Cell> second_cell = cell(second);
        ASSERT_TRUE(second_cell) << "no single cell on screen";
        const int width = name_width(second, *second_cell);
        EXPECT_NEAR(width, widths[1], 5) << "his name";
        EXPECT_GT(width, widths[0] + 40) << "not hers";
        EXPECT_EQ(white_top(second, *second_cell), std::optional<bool>(fixture::kBen.white_top)) << "his picture";
    };
    const app::StartupOptions options{folder, app::kDefaultCacheMiB * app::kMiB, false};
    const auto error = run_in_process(options, frames_,
                                      [&](ViewerApp& viewer) {
                                          look(viewer, seen_);
                                          shown_.series = app::active_cell(viewer).assigned_series;
                                          ImFont* font = viewer.ctx.font(platform::FontRole::Body);
                                          const char* names[] = {fixture::kAnn.name, fixture::kBen.name};
                                          for (int i = 0; i < 2; ++i)
                                              shown_.widths[i] = font->CalcTextSizeA(11.5f, FLT_MAX, 0.0f, names[i]).x;
                                      },
                                      drive);
    ASSERT_FALSE(error) << *error;
}

}  // namespace
