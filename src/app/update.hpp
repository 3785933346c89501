// The per-frame update and its steps, in the order it runs them.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "app/state.hpp"
#include "viewing/screen_rect.hpp"

namespace app {

// Once per frame, after the raw-input hook: drains the worker channels, applies the
// keyboard shortcuts and lays out the whole window.
void update(ViewerApp& app, platform::GuiContext& ctx);

// Once, before the first frame: the scan's events go into the catalogue (as the update
// drains them, so the first frame shows the first study) and the frames of the grid's cells are asked for.
// It waits a few tens of milliseconds at most for the first study and its pictures, so
// that the first frame can draw them.
void prepare_first_frame(ViewerApp& app, platform::GuiContext& ctx);
// While the window opens, on a thread of its own with the application to itself: the
// scan's events until the first study is shown, then its frames are asked for, so that
// they decode beside the window's start.
void start_while_window_opens(ViewerApp& app, const std::atomic<bool>& window_open);
// The frames that the grid's cells need, most wanted first, handed to the decode pool
// (what the central area asks for every frame). Returns each cell's current frame.
std::vector<DecodeJob> request_grid_frames(ViewerApp& app);

// Scan events: drains the scan's channel. Returns true when the model changed (a Batch or Done arrived).
bool poll_scan_events(ViewerApp& app);
// The problems the scan reported since the last frame: their texts asked of the fonts, and
// the count of those the Problems window shows, up to the last whose characters arrived.
void ask_problem_glyphs(ViewerApp& app, const platform::GuiContext& ctx);
// Model changes, after the scan events: which study to show, or which image to hold, after the model changed.
void apply_model_changes(ViewerApp& app, bool done);
// Volume build: its one result.
void poll_volume_build(ViewerApp& app);
// Automatic volume view: open MPR or 3D by itself once, when BREVALT_AUTO_MPR asked for it.
void run_auto_mpr(ViewerApp& app, platform::GuiContext& ctx);
// The value of BREVALT_AUTO_MPR asks for the 3D view: exactly "3d"; anything else
// (absent included) opens MPR.
bool auto_mpr_opens_3d(const char* value);
// Document results: drains their channel; the last one of the frame stays in the status line.
void poll_document_results(ViewerApp& app);
// While the window is asked to close and a file write finishes first, the status line
// says which file ("Writing image.png before closing…").
void show_closing_wait(ViewerApp& app, const platform::GuiContext& ctx);
// Escape closes only what is on top: with a drop-down or popup open, a press of it closes
// the topmost one and is taken out of the frame's input, so that neither the shortcuts
// nor a volume view act on it. Runs before the shortcuts.
void close_popup_on_escape(platform::GuiContext& ctx);
// Keyboard shortcuts: act on the keys pressed this frame.
void handle_shortcuts(ViewerApp& app, platform::GuiContext& ctx);
// Panels: toolbar, status bar, patient list with its resize handle, central area.
void show_panels(ViewerApp& app, platform::GuiContext& ctx);
// Windows: Problems, Help / About, Tags.
void show_windows(ViewerApp& app, platform::GuiContext& ctx);
// Drag label: the label of a dragged series next to the pointer.
void show_drag_label(ViewerApp& app);

// The raw-input hook: takes plain Tab out of the input and toggles the patient list.
void raw_input_hook(ViewerApp& app, platform::GuiContext& ctx, std::vector<platform::InputEvent>& events);

// The width of the patient list after a drag of dx, in a window content area that wide.
float clamp_sidebar_width(float width, float dx, float content_width);

}  // namespace app
