// What the tests read of the GUI toolkit beyond its public API: the windows of the last
// frame, the controls the pointer meets along a line, the open popup and what a frame
// drew (its glyphs, its colours, its fallback marks). The one test file that includes imgui_internal.h (toolkit_probe.cpp); its
// answers are in the public API's terms and in screen rectangles, so that a toolkit update
// is mended there, as src/platform/toolkit_internals.cpp is for the program.
//
//   const auto bar = toolkit_probe::window("##toolbar");
//   for (const toolkit_probe::Control& c : toolkit_probe::controls_across(shell, *app, y, 0, bar->rect.right, 2))
//       if (c.id == toolkit_probe::id_in(bar->id, {"study_tools", "MPR"})) ...
//
// Every call reads the current toolkit context: a headless shell's after its frame, or the
// program's own inside its update.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/headless.hpp"
#include "viewing/screen_rect.hpp"

namespace toolkit_probe {

// A window as the toolkit laid it out in the last frame it was begun in.
struct WindowRecord {
    std::string name;                 // whole; a child's is its parent's, "/", its own and an id
    ImGuiID id = 0;                   // the seed of the ids of the controls drawn in it
    viewing::ScreenRect rect;         // where it lies, title bar included
    viewing::ScreenRect title_bar;
    ImVec2 content_origin;            // where its contents begin
    ImVec2 content_size;              // what its contents took: known a frame after they were laid out
    float scroll_max_y = 0;           // how far it scrolls down; 0 when all its contents show
    bool scrollbar_y = false;
    bool shown = false;               // begun in the last frame, and not laid out unseen (as a popup
                                      // is in the frame it opens)
    const ImDrawList* draw_list = nullptr;  // what it drew in the last frame
};

// The window of that whole name ("##central", "###help", "##Tooltip_00") when it was begun
// in the last frame; none otherwise.
std::optional<WindowRecord> window(std::string_view name);
// The first window begun in the last frame whose name holds `part`: a child window
// ("##tag_rows") by its own name.
std::optional<WindowRecord> window_named_with(std::string_view part);
// The window under the pointer in the last frame.
std::optional<WindowRecord> hovered_window();

// The topmost open popup (a menu, a combo box's list, a submenu), shown yet or not; none
// while no popup is open.
std::optional<WindowRecord> open_popup();
// How many popups are open.
size_t open_popups();

// The control under the pointer in the last frame (id 0: none), and whether it is disabled.
struct Hovered {
    ImGuiID id = 0;
    bool disabled = false;
};
Hovered hovered();

// The toolkit's id of a control: each label or id scope of `path` in turn, from `seed` (the
// id of the window it is drawn in).
ImGuiID id_in(ImGuiID seed, std::initializer_list<std::string_view> path);

// A control the pointer met along a line: from the first to the last step it was under
// the pointer at (x across a row, y down a column), and whether it was disabled.
struct Control {
    ImGuiID id = 0;
    float from = 0, to = 0;
    bool disabled = false;
    float centre() const { return (from + to) / 2; }
};
// The controls along a row at height y, from x0 up to x1 (not included), one step of
// `step` points and one frame a step; the steps over one control in a row make one entry.
std::vector<Control> controls_across(platform::HeadlessShell& shell, platform::App& app, float y, float x0, float x1,
                                     float step);
// The same down a column at x, from y0 up to y1.
std::vector<Control> controls_down(platform::HeadlessShell& shell, platform::App& app, float x, float y0, float y1,
                                   float step);

// The box of what the last frame drew with this texture (the last such drawing); none
// when nothing was.
std::optional<viewing::ScreenRect> texture_drawn(ImTextureID texture);

// The box of every glyph the last frame painted in this colour: what a text shows of
// itself (a glyph cut by a clip rectangle is not painted at all).
std::vector<viewing::ScreenRect> glyphs_drawn(ImU32 colour);

// The vertices of the last frame painted in a colour.
std::vector<ImVec2> vertices_in(ImU32 colour);

// The toolkit's fallback marks in the last frame: characters drawn without a glyph of their
// own, in any font of the atlas; only those of windows whose name holds `window`, when given.
size_t fallback_marks(std::string_view window = {});
// Whether the last frame drew the character with a glyph of its own (in some font), in a
// window whose name holds `window`, when given.
bool drawn_with_own_glyph(ImWchar c, std::string_view window = {});

// Whether the last frame drew something of a window whose name holds the given text
// ("###tags"); its child windows count as well.
bool window_drawn(std::string_view name);

}  // namespace toolkit_probe
