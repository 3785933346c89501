// A distance drawn with the real mouse on a real CT slice under a virtual X server: the
// viewer runs in this process in its native window with the distance tool chosen, the
// pointer is dragged by xdotool, and the measurement's text is checked against the
// length worked out here from the drag on screen and the file's pixel spacing; the
// screenshot shows the segment and its label in the measurement colour. Each xdotool step
// waits for frames the viewer has drawn since, not for a time: on a loaded machine a slow
// frame would otherwise gather several steps.
#include "e2e_support.hpp"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "app/startup.hpp"
#include "app/viewing/viewport.hpp"
#include "app/viewing/viewport_grid.hpp"
#include "decoding/decode.hpp"
#include "decoding/loader.hpp"
#include "platform/shell.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace e2e;

constexpr int kWidth = 1280, kHeight = 800;

// What the viewer shows, copied out after each frame for the driving thread.
struct Seen {
    std::mutex lock;
    std::optional<app::ScreenRect> image;  // the image rectangle of the one cell
    uint32_t columns = 0;
    std::vector<std::vector<std::string>> texts;  // of the finished measurements
    uint64_t frames = 0;                           // drawn so far
};

// Forwards to the viewer and records what it shows.
struct Recorder final : platform::App {
    Recorder(std::unique_ptr<ViewerApp> v, Seen& s) : viewer(std::move(v)), seen(s) {}
    void raw_input_hook(platform::GuiContext& ctx, std::vector<platform::InputEvent>& events) override {
        viewer->raw_input_hook(ctx, events);
    }
    void update(platform::GuiContext& ctx) override {
        viewer->update(ctx);
        std::lock_guard guard(seen.lock);
        ++seen.frames;
        seen.texts.clear();
        for (const auto& [key, list] : viewer->measurements)
            for (const Measurement& m : list) seen.texts.push_back(m.lines);
        const ViewportState& cell = viewer->active;
        const ImGuiWindow* central = ImGui::FindWindowByName("##central");
        const auto* frame = cell.shown_frame ? std::get_if<decode::DecodedFramePtr>(&cell.shown_frame->result) : nullptr;
        if (!central || !frame || !*frame || viewer->scan) return;
        const app::ScreenRect r = app::cell_rects({central->Pos.x, central->Pos.y, central->Size.x, central->Size.y}, 1,
                                                  1, viewer->show_patient_list)[0];
        seen.image = app::image_rect(r, (*frame)->columns, (*frame)->rows, app::pixel_aspect(**frame), cell.zoom, cell.pan);
        seen.columns = (*frame)->columns;
    }
    std::unique_ptr<ViewerApp> viewer;
    Seen& seen;
};

// Yellow of the measurements over a grey picture: red and green high, blue low.
bool measurement_yellow(const uint8_t* p) { return p[0] > 200 && p[1] > 170 && p[2] < 140; }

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
    int left = 0, top = 0, right = 0;  // the drag, in window pixels, across the image's left half
    std::optional<app::ScreenRect> image;
    fs::path png = dir / "distance.png";
    bool dragged = false, shot = false;
    std::string xdotool_output;
    std::thread driver([&] {
        try {
            const std::string window = wait_for_window();
            for (int i = 0; i < 600 && !window.empty(); ++i) {
                {
                    std::lock_guard guard(seen.lock);
                    image = seen.image;
                }
                if (image) break;
                std::this_thread::sleep_for(100ms);
            }
            if (image) {
                left = int(image->left + image->width() * 0.2f);
                right = left + 160;
                top = int(image->centre_y()) - 100;
                const auto x = [](int v) { return std::to_string(v); };
                const auto frames = [&] {
                    std::lock_guard guard(seen.lock);
                    return seen.frames;
                };
                // One xdotool step, then three frames drawn after it: the viewer draws
                // three for each input event, the first of them may have begun before it.
                dragged = true;
                const auto step = [&](std::vector<std::string> args) {
                    if (!dragged) return;
                    const uint64_t before = frames();
                    args.insert(args.begin(), "xdotool");
                    const auto result = platform::run_capturing(args);
                    xdotool_output += result.output;
                    dragged = result.exit_status == 0;
                    for (int i = 0; i < 1000 && dragged && frames() < before + 3; ++i) std::this_thread::sleep_for(10ms);
                    if (frames() < before + 3) {
                        xdotool_output += "no frames after " + args[1] + "\n";
                        dragged = false;
                    }
                };
                // Relative moves go through the input device, as a real mouse does; the
                // toolkit reads the pointer from the device state while a button is held.
                step({"mousemove", "--window", window, x(left), x(top)});
                step({"mousedown", "1"});
                step({"mousemove_relative", "--", x((right - left) / 2), "0"});
                step({"mousemove_relative", "--", x(right - left - (right - left) / 2), "0"});
                step({"mouseup", "1"});
                step({"mousemove_relative", "--", "0", "250"});
                shot = screenshot(window, png);
            }
        } catch (...) {
        }
        // Whatever happened, the window closes and the test goes on.
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    });
    const app::StartupOptions options{folder, 256 * app::kMiB, false};
    platform::WindowOptions window;
    window.title = kTitle;
    window.width = kWidth;
    window.height = kHeight;
    const auto error = platform::run_native("Brevalt Orvisca", window, [&](platform::GuiContext ctx) {
        auto viewer = app::new_viewer_app(ctx, options, std::nullopt);
        viewer->tool = ViewportTool::Distance;
        return std::unique_ptr<platform::App>(std::make_unique<Recorder>(std::move(viewer), seen));
    });
    driver.join();
    ASSERT_FALSE(error) << *error;
    ASSERT_TRUE(image) << "the slice was never shown";
    ASSERT_TRUE(dragged) << "image " << image->left << "," << image->top << " – " << image->right << "," << image->bottom
                         << ": " << xdotool_output;

    // The length from the drag on screen: the image spans its columns over its width.
    const double pixels = double(right - left) / (double(image->width()) / double(seen.columns));
    const double millimetres = pixels * spacing->second;
    ASSERT_LT(millimetres, 100.0) << "the drag is meant to give a text in mm";
    ASSERT_EQ(seen.texts.size(), 1u);
    ASSERT_EQ(seen.texts[0].size(), 1u);
    const std::string& text = seen.texts[0][0];
    ASSERT_TRUE(text.ends_with(" mm")) << text;
    EXPECT_NEAR(std::stod(text), millimetres, 0.15) << text;
    EXPECT_EQ(text, fmt::format("{:.1f} mm", std::stod(text))) << "one decimal";

    // On screen: the segment along the drag and the label right below its middle.
    ASSERT_TRUE(shot);
    const fs::path raw = dir / "distance.rgb";
    ASSERT_EQ(platform::run_capturing({"convert", png.string(), "-depth", "8", "rgb:" + raw.string()}).exit_status, 0);
    const std::string bytes = read_file(raw);
    ASSERT_EQ(bytes.size(), size_t(kWidth) * kHeight * 3);
    const auto yellow_in = [&](int x0, int y0, int x1, int y1) {
        int found = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                found += measurement_yellow(reinterpret_cast<const uint8_t*>(&bytes[(size_t(y) * kWidth + x) * 3]));
        return found;
    };
    EXPECT_GT(yellow_in(left + 10, top - 2, right - 10, top + 3), (right - left) / 2) << "the segment";
    const int middle = (left + right) / 2;
    EXPECT_GT(yellow_in(middle + 6, top + 4, middle + 70, top + 20), 10) << "the label";
    EXPECT_EQ(yellow_in(left + 10, top + 40, right, top + 200), 0) << "nothing else in the measurement colour";
}

}  // namespace
