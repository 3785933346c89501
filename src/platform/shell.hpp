// The native shell: one SDL2 window with an OpenGL 2 context, Dear ImGui 1.86 on top,
// and an event loop that sleeps until there is something to draw.
//
// Implemented: window with title, size, minimum size and icon; no ini file; fonts with
// fallbacks; repaint now (any thread, coalesced SDL user event) and repaint after N ms
// (earliest deadline, SDL_WaitEventTimeout); theme; textures from unmultiplied RGBA
// (GL state restored); full screen; cursor shapes; raw input list with removal before
// the toolkit sees an event; SIGINT/SIGTERM become SDL_QUIT (SDL's own handlers, or
// request_close from platform::CloseSignals).
// Sizes are window pixels: under X11 (and XWayland, where the compositor scales the
// window) those are the logical pixels the layout is written in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/gui.hpp"

namespace platform {

struct WindowOptions {
    std::string title;
    int width = 1280;
    int height = 800;
    int min_width = 640;
    int min_height = 400;
    std::span<const uint8_t> icon_rgba;  // unmultiplied RGBA, rows top to bottom
    int icon_width = 0;
    int icon_height = 0;
};

// Called once, on a thread of its own while the window and its OpenGL context are made:
// the application may start threads, ask for repaints and choose the theme, nothing else,
// until the loop runs. What it throws comes out of run_native.
using AppFactory = std::function<std::unique_ptr<App>(GuiContext ctx)>;

// Starts SDL's video system, once: call it first thing in main, before any thread starts.
// The X11 start reads the input-method tables a character at a time through stdio,
// which takes a lock per character once the process has a second thread: 12 ms instead
// of 1 on the window's path. Nothing when it runs (or ran); else the error text, which
// run_native also returns.
std::optional<std::string> start_video(const std::string& app_name);

// Opens the window and runs the loop on the calling thread until the window is closed.
// The application object is dropped before the window and the toolkit go away.
// `on_close` runs on the calling thread as soon as the window is asked to close (close
// button, SIGINT, SIGTERM). The loop then ends, and the application is dropped, once no
// file write is in progress (common/pending_writes), or once the closing has waited for
// writes as long as it may; meanwhile it draws on without input, and GuiContext::closing
// tells the application.
// Nothing on a normal end; the error text when the window or its OpenGL context
// cannot be created.
std::optional<std::string> run_native(const std::string& app_name, const WindowOptions& options,
                                      const AppFactory& factory, const std::function<void()>& on_close = {});

// Asks the running window to close, as its close button does, after ending the dialogs on
// screen (end_dialogs); any thread may call it. The window counts as closing from this
// call on (GuiContext::closing), before its loop takes the request. Nothing more when no
// window runs.
void request_close();

// A native error box with one OK button and no owner window; the text also goes to
// standard error (the box cannot show where there is no display).
void show_error_box(const std::string& caption, const std::string& text);

}  // namespace platform
