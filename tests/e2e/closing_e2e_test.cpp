// A close asked from outside the window (SIGTERM reaches the window through
// request_close) counts as closing at once, even while the window's thread is still busy
// drawing a frame: a document whose write ends in that frame is no longer handed to the
// default application. The frame is held by the test itself, so the check waits for no
// time and holds on a machine of any speed.
#include <atomic>
#include <memory>
#include <optional>

#include "app/state.hpp"
#include "in_process.hpp"
#include "platform/shell.hpp"

namespace {

using namespace e2e;

class ClosingE2e : public InProcessFixture {};

TEST_F(ClosingE2e, a_close_request_counts_at_once_while_a_frame_is_being_drawn) {
    std::optional<platform::GuiContext> ctx;  // under the frames' lock
    std::shared_ptr<const std::atomic<bool>> closing;
    std::atomic<bool> hold = false, held = false, release = false;
    const auto look = [&](ViewerApp& viewer) {
        if (!ctx) {
            ctx = viewer.ctx;
            closing = viewer.ctx.closing_flag();
        }
        if (!hold || held) return;
        held = true;
        // The window's thread stays in this frame until the test has looked.
        (void)fixture::wait_until([&] { return release.load(); });
    };
    bool closing_at_once = false;
    const auto error = run_in_process({std::nullopt, 256 * app::kMiB, false}, frames_, look, [&] {
        ASSERT_FALSE(wait_for_window().empty()) << "the window was not found";
        ASSERT_TRUE(frames_.wait_until([&] { return ctx.has_value(); })) << "no frame was drawn";
        std::optional<platform::GuiContext> shell;
        std::shared_ptr<const std::atomic<bool>> closing_flag;
        {
            std::lock_guard guard(frames_.lock);
            shell = ctx;
            closing_flag = closing;
        }
        // From here on a frame may hold the frames' lock until `release`.
        hold = true;
        shell->request_repaint();
        const bool in_frame = fixture::wait_until([&] { return held.load(); });
        if (in_frame) {
            platform::request_close();
            closing_at_once = closing_flag->load();
        }
        release = true;
        ASSERT_TRUE(in_frame) << "the frame to hold was not drawn";
    });
    ASSERT_FALSE(error) << *error;
    EXPECT_TRUE(closing_at_once) << "the close counted only once the window took its event";
}

}  // namespace
