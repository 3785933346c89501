// The viewer run in this process, in its native window under the test's Xvfb, while a
// driver thread acts on the window with xdotool. The frames the viewer puts on screen are
// counted, and each step waits for frames drawn after it instead of for a time: on a loaded
// machine one slow frame would otherwise take in several steps at once (a press and a
// release, two clicks, the last move and the release), which the toolkit then reads as
// fewer events than were sent.
#pragma once

#include <SDL.h>
#include <imgui.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "app/startup.hpp"
#include "common/worker.hpp"
#include "e2e_support.hpp"
#include "platform/shell.hpp"

namespace e2e {

// What the driver thread reads of the viewer: the frames on screen so far; a test's own
// copies of the viewer's state go under the same lock (see CountingApp::look).
struct Frames {
    std::mutex lock;
    uint64_t drawn = 0;

    uint64_t count() {
        std::lock_guard guard(lock);
        return drawn;
    }
    // Waits until `n` frames have been drawn after the count `since`.
    bool wait_past(uint64_t since, uint64_t n = 3, std::chrono::milliseconds limit = fixture::kWaitLimit) {
        return fixture::wait_until([&] { return count() >= since + n; }, [] {}, limit, 5ms);
    }
    // One xdotool command, then three frames on screen after it: the viewer draws three
    // for each input event, and the first of them may have begun before the event came.
    // False (with the reason added to `log`) when xdotool fails or no frames follow.
    bool step(std::vector<std::string> args, std::string& log) {
        const uint64_t before = count();
        args.insert(args.begin(), "xdotool");
        const auto result = platform::run_capturing(args);
        log += result.output;
        if (result.exit_status != 0) {
            log += "xdotool " + args[1] + " failed\n";
            return false;
        }
        if (!wait_past(before)) {
            log += "no frames after xdotool " + args[1] + "\n";
            return false;
        }
        return true;
    }
    // Waits until `done` holds, read under the lock.
    template <typename Done>
    bool wait_until(Done done, std::chrono::milliseconds limit = fixture::kWaitLimit) {
        return fixture::wait_until(
            [&] {
                std::lock_guard guard(lock);
                return bool(done());
            },
            [] {}, limit, 5ms);
    }
};

// The driver's hand on the viewer's window: each action is one xdotool command followed by
// frames drawn after it (Frames::step). False, with the reason in `log`, when one fails.
struct Hand {
    Frames& frames;
    std::string window;
    std::string log;

    bool step(std::vector<std::string> args) { return frames.step(std::move(args), log); }
    bool move(int x, int y) { return step({"mousemove", "--window", window, std::to_string(x), std::to_string(y)}); }
    // Presses and releases the primary button where the pointer is, each in frames of its own.
    bool click() { return step({"mousedown", "1"}) && step({"mouseup", "1"}); }
    bool click_at(int x, int y) { return move(x, y) && click(); }
    bool double_click_at(int x, int y) { return move(x, y) && click() && click(); }
    bool key(const std::string& name) { return step({"key", "--window", window, name}); }
};

// Forwards to the viewer; after each update calls `look`, with the frames' lock held, to
// copy what the driver needs, and counts the frame once it is on screen: a screenshot
// taken after the count shows it.
struct CountingApp final : platform::App {
    CountingApp(std::unique_ptr<ViewerApp> v, Frames& f, std::function<void(ViewerApp&)> l)
        : viewer(std::move(v)), frames(f), look(std::move(l)) {}
    void while_window_opens(const std::atomic<bool>& window_open) override { viewer->while_window_opens(window_open); }
    void prepare(platform::GuiContext& ctx) override { viewer->prepare(ctx); }
    void raw_input_hook(platform::GuiContext& ctx, std::vector<platform::InputEvent>& events) override {
        viewer->raw_input_hook(ctx, events);
    }
    void update(platform::GuiContext& ctx) override {
        viewer->update(ctx);
        // Both clicks of a double-click must come within this time of frames; under load a
        // frame can take longer than the toolkit's 0.3 s allow for the steps between them.
        ImGui::GetIO().MouseDoubleClickTime = 3.0f;
        std::lock_guard guard(frames.lock);
        if (look) look(*viewer);
    }
    void presented() override {
        viewer->presented();
        std::lock_guard guard(frames.lock);
        ++frames.drawn;
    }
    std::unique_ptr<ViewerApp> viewer;
    Frames& frames;
    std::function<void(ViewerApp&)> look;
};

// Runs the viewer on `options` in a 1280 × 800 window on this thread while `drive` runs on
// a second one; the window closes once `drive` returns or throws. `configure` sets the
// new viewer up before its first frame. The window's error, if it could not be opened.
inline std::optional<std::string> run_in_process(const app::StartupOptions& options, Frames& frames,
                                                 std::function<void(ViewerApp&)> look, std::function<void()> drive,
                                                 std::function<void(ViewerApp&)> configure = {}) {
    // Whatever happens in `drive`, the window closes and the test goes on.
    worker::Started driver = worker::start("drive", {}, [&] {
        try {
            drive();
        } catch (...) {
        }
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    });
    if (auto* failure = std::get_if<worker::StartFailure>(&driver)) return "cannot start the driver: " + failure->reason;
    platform::WindowOptions window;
    window.title = kTitle;
    window.width = 1280;
    window.height = 800;
    const auto error = platform::run_native("Brevalt Orvisca", window, [&](platform::GuiContext ctx) {
        auto viewer = app::new_viewer_app(ctx, options, std::nullopt);
        if (configure) configure(*viewer);
        return std::unique_ptr<platform::App>(std::make_unique<CountingApp>(std::move(viewer), frames, look));
    });
    std::get<worker::Thread>(driver).join();
    return error;
}

// A test that runs the viewer in this process and acts on its window through `hand_`.
class InProcessFixture : public ViewerFixture {
protected:
    // Runs the viewer on `options`, `look` copying what the test waits for after each frame,
    // while `drive` acts on its window once that is found.
    void run_viewer(const app::StartupOptions& options, std::function<void(ViewerApp&)> look,
                    const std::function<void()>& drive) {
        const auto error = run_in_process(options, frames_, std::move(look), [&] {
            hand_.window = wait_for_window();
            ASSERT_FALSE(hand_.window.empty()) << "the window was not found";
            drive();
        });
        ASSERT_FALSE(error) << *error;
    }

    Frames frames_;
    Hand hand_{frames_, {}, {}};
};

}  // namespace e2e
