// The entry point: options from the command line and the environment, then the window.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/app_texts.hpp"
#include "app/help_text.hpp"
#include "app/startup.hpp"
#include "common/big_buffer.hpp"
#include "common/process_clock.hpp"
#include "common/worker.hpp"
#include "dicom/reader.hpp"
#include "platform/closing.hpp"
#include "platform/icon.hpp"
#include "platform/shell.hpp"

namespace {

const std::string kAppName(app::kAppName);
// What the closing may take after the window is asked to close.
constexpr std::chrono::milliseconds kClosingLimit{250};

void show_fatal_start_error(const std::string& error) {
    const std::string text = fmt::format(app::text_of(app::Text::CannotOpenWindow), kAppName, error, "", "");
    platform::show_error_box(kAppName, text);
}

}  // namespace

int main(int argc, char** argv) {
    // First, while the process has done nothing but start: the first-image timing
    // counts from there.
    process_clock::started_at();
    big_buffer::advise_main_heap(size_t{64} << 20);
    // Decoded frames, parsed files and pictures are megabytes each, made on one thread and
    // released on another. With its adaptive threshold the allocator soon keeps such
    // blocks in per-thread heaps, which do not give freed memory back: a fixed threshold
    // maps each large block on its own, so that releasing it returns it to the system.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    // Before any thread starts (see start_video); a failure is reported by run_native.
    (void)platform::start_video(kAppName);
    // The DICOM dictionary takes 15 ms and more to load: while the window opens, so that
    // the scan finds it ready. (The worker pool starts on first use: started here, its
    // threads would wait for work in a spin that slows the window's own start.)
    // Should it fail or find no thread, the scan loads it again and reports what fails.
    worker::Started dictionary = worker::start("dicom-dict", {}, [] { dicom::initialise(); });
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::optional<std::string> env_cache;
    if (const char* value = std::getenv("BREVALT_VIEWER_CACHE_MB")) env_cache = value;
    const app::StartupOptions options = app::parse_startup_options(args, env_cache);
    // Frame memory kept idle for reuse stays within the cache budget when that is smaller.
    big_buffer::set_idle_limit(size_t(std::min<uint64_t>(options.cache_bytes, big_buffer::kIdleLimit)));

    platform::WindowOptions window;
    window.title = fmt::format(app::text_of(app::Text::WindowTitle), kAppName);
    window.width = 1280;
    window.height = 800;
    window.min_width = 640;
    window.min_height = 400;
    const auto icon = platform::window_icon();
    window.icon_rgba = icon;
    window.icon_width = platform::kIconSize;
    window.icon_height = platform::kIconSize;

    // Once the window is asked to close (its close button, SIGINT, SIGTERM) the workers are
    // told to stop and are joined, and whatever has not stopped kClosingLimit (250 ms)
    // later ends with the process, with status 0. A file write that has begun may finish
    // first, for up to pending_writes::kClosingWait (10 s) from the request, the status line
    // saying so while the window can draw; one still unfinished then loses its temporary
    // file. A signal ends the dialogs on screen and starts the clock at once, whatever the
    // window is busy with.
    platform::ExitDeadline closing;
    const platform::CloseSignals signals([&] { closing.arm(kClosingLimit); });
    const auto error = platform::run_native(
        kAppName, window,
        [&](platform::GuiContext ctx) { return std::unique_ptr<platform::App>(app::new_viewer_app(ctx, options)); },
        [&] { closing.arm(kClosingLimit); });
    if (auto* thread = std::get_if<worker::Thread>(&dictionary)) thread->join();
    closing.disarm();
    if (error) {
        show_fatal_start_error(*error);
        return 1;
    }
    return 0;
}
