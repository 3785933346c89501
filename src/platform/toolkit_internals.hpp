// The one place that reaches into the GUI toolkit's private parts (imgui_internal.h):
// window records of the last frame, the popup stack, the display order, drag and drop,
// the keyboard-navigation highlight, the vertical separator, its UTF-8 decoder and the
// steps of its font atlas builder around the glyphs (fonts.cpp places its own). Each
// answers one question in the terms of the public API, so that a toolkit update that
// moves its internals is mended here alone.
#pragma once

#include <initializer_list>
#include <optional>

#include <imgui.h>

namespace platform::toolkit {

// What the toolkit kept of a window (by its full name, "###tags" say) from the last frame
// it was begun in.
struct WindowFrame {
    ImVec2 pos;
    ImVec2 size;             // its full size; while collapsed, the title bar's
    bool shown_last_frame;   // false in the frame it appears again after being hidden
};
// None for a window never begun.
std::optional<WindowFrame> window_frame(const char* name);

// The width the popup `id` (as given to OpenPopup, in the current ID scope) is placed by
// in this frame: when it was open in the last frame, the width its contents asked for
// then (it may have outgrown the width it was shown with); else the width it last had.
// None for a popup never opened.
std::optional<float> popup_width(const char* id);

// Puts the current window just in front of each named window that stands in front of it
// in the display order; one not yet begun is left alone.
void put_current_window_in_front_of(std::initializer_list<const char*> names);

// True while keyboard navigation shows the focused item; a click hides the highlight.
bool navigation_highlight_shown();

// True when a popup is open from an earlier frame (in the frame's update, before any
// popup is begun).
bool popup_open();
// Closes the topmost open popup, giving the focus back to the window under it.
void close_topmost_popup();

// Begins a submenu as ImGui::BeginMenu does, its row in the current menu, but never over
// that row: the toolkit opens it beside the menu, right else left, and where neither side
// has room for it, as a menu wider than half the display leaves none, it would lay it over
// the menu at its row's height. There it opens below its row instead (above, where there
// is no room below).
bool begin_menu_beside_row(const char* label, bool enabled);

// Ends the drag and drop in progress: its payload was taken.
void clear_drag_drop();

// A vertical line between the items of a row.
void vertical_separator();

// Decodes the UTF-8 character at `at` the way the toolkit draws it: the bytes it takes
// (0 at the end) and its code point.
int decode_utf8(unsigned int& code_point, const char* at, const char* end);

// The font atlas builder's own steps, for an atlas whose glyphs are placed by the caller:
// atlas_build_init reserves the atlas's rectangles for the white pixel, the mouse cursors
// and the thick lines (atlas.CustomRects, to be given a place); atlas_setup_font starts a
// font from its source (a first source empties it, a merged one is counted); and
// atlas_build_finish draws those rectangles into the texture and builds every font's
// look-up tables.
void atlas_build_init(ImFontAtlas& atlas);
void atlas_setup_font(ImFontAtlas& atlas, ImFont& font, ImFontConfig& source, float ascent, float descent);
void atlas_build_finish(ImFontAtlas& atlas);

}  // namespace platform::toolkit
