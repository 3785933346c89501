// A distance drawn with the real mouse on a real CT slice under a virtual X server: the
// viewer runs in this process in its native window with the distance tool chosen, the
// pointer is dragged by xdotool, and the measurement's text is checked against the
// length worked out here from the drag on screen and the file's pixel spacing; the
// screenshot shows the segment and its label in the measurement colour. Each xdotool step
// waits for frames the viewer has drawn since, not for a time: on a loaded machine a slow
// frame would otherwise gather several steps.
#include <imgui.h>

#include <cmath>

#include <fmt/format.h>

#include "app/viewing/viewport.hpp"
#include "app/viewing/viewport_grid.hpp"
#include "decoding/decode.hpp"
#include "decoding/loader.hpp"
#include "in_process.hpp"
#include "support/toolkit_probe.hpp"
#include "viewing/pan_zoom.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace e2e;

constexpr int kWidth = 1280, kHeight = 800;

// What the viewer shows, copied out after each frame for the driving thread.
struct Seen {
    std::optional<viewing::ScreenRect> image;  // the image rectangle of the one cell
    uint32_t columns = 0;
    std::vector<std::vector<std::string>> texts;  // of the finished measurements
};

void look(ViewerApp& viewer, Seen& seen) {
    seen.texts.clear();
    for (const auto& [key, list] : viewer.media.measurements)
        for (const Measurement& m : list) seen.texts.push_back(m.lines);
    const ViewportState& cell = app::active_cell(viewer);
    const auto central = toolkit_probe::window("##central");
    const auto* frame = cell.shown_frame ? std::get_if<decode::DecodedFramePtr>(&cell.shown_frame->result) : nullptr;
    if (!central || !frame || !*frame || viewer.media.scan) return;
    const viewing::ScreenRect r = app::cell_rects(central->rect, 1, 1, viewer.show_patient_list)[0];
    const float height = float((*frame)->rows) * viewing::pixel_aspect((*frame)->spacing);
    seen.image = viewing::image_rect(r, float((*frame)->columns), height, cell.zoom, cell.pan);
    seen.columns = (*frame)->columns;
}

// Yellow of the measurements over a grey picture: red and green high, blue low.
bool measurement_yellow(const uint8_t* p) { return p[0] > 200 && p[1] > 170 && p[2] < 140; }

// A screenshot of the whole window as RGB bytes; empty when it could not be read.
std::string window_pixels(const fs::path& png, const fs::path& raw) {
    if (platform::run_capturing({"convert", png.string(), "-depth", "8", "rgb:" + raw.string()}).exit_status != 0)
        return {};
    std::string bytes = read_file(raw);
    if (bytes.size() != size_t(kWidth) * kHeight * 3) bytes.clear();
    return bytes;
}

// How many pixels of [x0, x1) × [y0, y1) of a window's pixels are in the measurement colour.
int yellow_in(const std::string& bytes, int x0, int y0, int x1, int y1) {
    int found = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            found += measurement_yellow(reinterpret_cast<const uint8_t*>(&bytes[(size_t(y) * kWidth + x) * 3]));
    return found;
}

class MeasureOnScreen : public ViewerFixture {};

TEST_F(MeasureOnScreen, a_distance_dragged_on_a_ct_slice_shows_its_length_in_millimetres) {
    REQUIRE_TESTDATA(data);
    const fs::path source = data / "series" / "ct_philips_s2010" / "I100";
    const fs::path folder = dir / "media";
    fs::create_directories(folder);
    fs::copy_file(source, folder / source.filename());

    const auto opened = loader::open_dicom_file(source);
    ASSERT_TRUE(std::holds_alternative<dicom::FilePtr>(opened));
    const auto decoded = decode::decode_frame(std::get<dicom::FilePtr>(opened), 0);
    ASSERT_TRUE(std::holds_alternative<decode::DecodedFramePtr>(decoded));
    const auto spacing = std::get<decode::DecodedFramePtr>(decoded)->spacing;
    ASSERT_TRUE(spacing) << "the slice carries its pixel spacing";

    Seen seen;
    Frames frames;
    int left = 0, top = 0, right = 0;  // the drag, in window pixels, across the image's left half
    std::optional<viewing::ScreenRect> image;
    const fs::path png = dir / "distance.png", raw = dir / "distance.rgb";
    std::string bytes;  // of the screenshot that shows the measurement
    bool dragged = false;
    std::string xdotool_output;
    const auto drive = [&] {
        const std::string window = wait_for_window();
        if (window.empty() || !frames.wait_until([&] { return seen.image.has_value(); })) return;
        {
            std::lock_guard guard(frames.lock);
            image = seen.image;
        }
        left = int(image->left + image->width() * 0.2f);
        right = left + 160;
        top = int(image->centre_y()) - 100;
        const auto x = [](int v) { return std::to_string(v); };
        // Relative moves go through the input device, as a real mouse does; the toolkit
        // reads the pointer from the device state while a button is held.
        dragged = frames.step({"mousemove", "--window", window, x(left), x(top)}, xdotool_output) &&
                  frames.step({"mousedown", "1"}, xdotool_output) &&
                  frames.step({"mousemove_relative", "--", x((right - left) / 2), "0"}, xdotool_output) &&
                  frames.step({"mousemove_relative", "--", x(right - left - (right - left) / 2), "0"}, xdotool_output) &&
                  frames.step({"mouseup", "1"}, xdotool_output) &&
                  frames.step({"mousemove_relative", "--", "0", "250"}, xdotool_output);
        // A screenshot once it shows the segment along the drag and the label below its middle.
        const int middle = (left + right) / 2;
        if (dragged)
            look_until([&] {
                bytes = screenshot(window, png) ? window_pixels(png, raw) : "";
                return !bytes.empty() && yellow_in(bytes, left + 10, top - 2, right - 10, top + 3) > (right - left) / 2 &&
                       yellow_in(bytes, middle + 6, top + 4, middle + 70, top + 20) > 10;
            });
    };
    const app::StartupOptions options{folder, 256 * app::kMiB, false};
    const auto error = run_in_process(
        options, frames, [&](ViewerApp& viewer) { look(viewer, seen); }, drive,
        [](ViewerApp& viewer) { viewer.tool = ViewportTool::Distance; });
    ASSERT_FALSE(error) << *error;
    ASSERT_TRUE(image) << "the slice was never shown";
    ASSERT_TRUE(dragged) << "image " << image->left << "," << image->top << " – " << image->right << "," << image->bottom
                         << ": " << xdotool_output;

    // The length from the drag on screen: the image spans its columns over its width.
    const double pixels = double(right - left) / (double(image->width()) / double(seen.columns));
    const double millimetres = pixels * spacing->column;
    ASSERT_LT(millimetres, 100.0) << "the drag is meant to give a text in mm";
    ASSERT_EQ(seen.texts.size(), 1u);
    ASSERT_EQ(seen.texts[0].size(), 1u);
    const std::string& text = seen.texts[0][0];
    ASSERT_TRUE(text.ends_with(" mm")) << text;
    EXPECT_NEAR(std::stod(text), millimetres, 0.15) << text;
    EXPECT_EQ(text, fmt::format("{:.1f} mm", std::stod(text))) << "one decimal";

    // On screen: the segment along the drag and the label right below its middle.
    ASSERT_FALSE(bytes.empty()) << "no screenshot";
    EXPECT_GT(yellow_in(bytes, left + 10, top - 2, right - 10, top + 3), (right - left) / 2) << "the segment";
    const int middle = (left + right) / 2;
    EXPECT_GT(yellow_in(bytes, middle + 6, top + 4, middle + 70, top + 20), 10) << "the label";
    EXPECT_EQ(yellow_in(bytes, left + 10, top + 40, right, top + 200), 0) << "nothing else in the measurement colour";
}

}  // namespace
