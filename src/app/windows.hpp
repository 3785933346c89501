// The auxiliary windows' bodies: Problems, Tags, Help / About and the licence window.
// The per-frame update lays out the window frames and calls the bodies inside them;
// what the bodies show is computed by plain functions (tags.hpp, help_text.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/state.hpp"
#include "viewing/screen_rect.hpp"

namespace app {

// --- Window frames --------------------------------------------------------------------

// Where the toolkit puts a window the first time it is shown.
inline constexpr float kFirstWindowX = 60, kFirstWindowY = 60;

// The status bar's height, along the bottom edge of the program's window (its panel).
float status_bar_height();
// Where floating windows may lie: the display above the status bar, which stays in view.
// At least one pixel each way.
viewing::ScreenRect window_room();

// Keeps the next window in the room above the status bar (window_room), whatever size
// the program's window has: never larger than the room (its contents scroll inside), at
// least `min_width` wide as far as the room allows, and moved back when it would reach
// past an edge, so that its title bar and close control stay in view and the status bar
// is not covered. `name` is the window's name (its "###" identifier is enough). `first`
// is the rectangle it gets the first time it is shown; with `again` it gets it each time
// it appears.
void keep_next_window_on_display(const char* name, const viewing::ScreenRect& first, float min_width = 0,
                                 bool again = false);

// A floating window kept on the display, as keep_next_window_on_display takes it.
struct KeptWindow {
    const char* id;  // its "###" identifier, which stays whatever its title says
    viewing::ScreenRect first;
    float min_width = 0;
    bool again = false;
    ImGuiWindowFlags flags = 0;
};
// Keeps the window on the display and begins it under `title`. True when its body is to
// be drawn; ImGui::End() follows either way.
bool begin_kept_window(const KeptWindow& window, std::string_view title, bool* open);

// --- Problems -------------------------------------------------------------------------

// A scroll area with every problem of the last scan: its path, then its message.
void problems_window_body(ViewerApp& app, platform::GuiContext& ctx);
// The entries; only those in view are laid out.
void problem_list(std::span<const ScanProblem> problems, platform::GuiContext& ctx);

// --- Tags -----------------------------------------------------------------------------

// The file path, then either the reader's error text or the filter row, the count of
// passing rows and the rows themselves.
void tags_window_body(ViewerApp& app, platform::GuiContext& ctx);
// "Search:", the text box bound to the filter text and the button that empties it.
void tags_filter_box(std::string& filter);
// The passing rows (positions into `rows`) in a scroll area that lays out only those in view.
void tags_row_lines(const std::vector<TagRow>& rows, const std::vector<size_t>& shown, platform::GuiContext& ctx);

// --- Help / About ---------------------------------------------------------------------

// The help contents in a scroll area, then the Close button, which stays in view
// below the scroll area however low the window is.
void about_window_body(ViewerApp& app, platform::GuiContext& ctx, bool& close_requested);
void about_close_button(bool& close_requested);
void help_text(const std::optional<platform::Texture>& logo, platform::GuiContext& ctx);
void help_heading(std::string_view text, platform::GuiContext& ctx);
void help_bullets(std::span<const std::string_view> texts);
void about_logo_row(const std::optional<platform::Texture>& logo, platform::GuiContext& ctx);
void about_version_block(platform::GuiContext& ctx);
void about_links(platform::GuiContext& ctx);

// The size at which a picture of width × height is drawn inside a square box, keeping
// its aspect ratio.
struct LogoSize {
    float width = 0;
    float height = 0;
    bool operator==(const LogoSize&) const = default;
};
LogoSize fit_logo(int width, int height, float box);

// --- Licence window -------------------------------------------------------------------

// Which licence text is shown, kept in the shell's temporary per-widget memory under
// one fixed identifier: 0 none, 1 the licence agreement, any other value the report of
// the components (the About window writes 2).
inline constexpr uint8_t kLicenceNone = 0;
inline constexpr uint8_t kLicenceAgreement = 1;
inline constexpr uint8_t kLicenceReport = 2;
uint8_t licence_choice(platform::GuiContext& ctx);
void set_licence_choice(platform::GuiContext& ctx, uint8_t choice);

// The window's title and text for a choice other than 0.
std::string licence_window_title(uint8_t choice);
std::string_view licence_text(uint8_t choice);

// The licence window, while the choice is not 0: one window (one fixed identifier)
// whose title and text follow the choice; closing it sets the choice to 0. The update
// calls it only while the Help / About window is shown, with that window's rectangle:
// each time the licence window appears it opens beside it (licence_window_place).
void show_licence_window(platform::GuiContext& ctx, const viewing::ScreenRect& about);

// Where the licence window appears: beside the About window, level with its top, on
// the side with room for the licence window's default 640 × 560 (the right side
// first); else on the side with more room, narrowed to that room down to 320; only a
// display too small for both puts it against the display's right edge, over the About
// window. Its height keeps it in the room of the given height (above the status bar).
viewing::ScreenRect licence_window_place(const viewing::ScreenRect& about, float display_width, float room_height);
// A scroll area with the text, monospace at size 12, wrapping at blanks: its headings as
// headings, its paragraphs and list items joined and wrapped to the window
// (licence_layout.hpp).
void licence_window_body(std::string_view text, platform::GuiContext& ctx);
void licence_text_label(std::string_view text, platform::GuiContext& ctx);

}  // namespace app
