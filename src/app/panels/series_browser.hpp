// The series browser: the body of the left panel (the patient list). One collapsible
// header per patient, one per study, one compact row per series with its kind badge,
// label, image count and a dot for series on screen. A click selects a series, a
// double-click loads it (or opens its document), a double-click on a study header shows
// the study, and a row drags into a viewport.
//
// The texts, colours and rules are plain functions (tested without a frame); the panel
// draws first and applies what the user asked for after the whole tree is drawn, so the
// catalogue is never changed while it is walked.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/catalogue_texts.hpp"
#include "app/draw_text.hpp"
#include "app/state.hpp"
#include "viewing/screen_rect.hpp"

struct ImFont;

namespace app {

// What the user asked for while the tree was drawn; a later event of the same frame
// overwrites an earlier one.
struct BrowserRequests {
    std::optional<SeriesKey> select;         // click on a series row
    std::optional<SeriesKey> load;           // double-click on a series with images
    std::optional<StudyKey> show_study;      // double-click on a study header
    std::optional<SeriesKey> open_document;  // double-click on a series of documents only
};

// --- Colours and rules ---------------------------------------------------------------

// Premultiplied RGBA of a badge: by badge text; a series without images is dimmed
// (every channel, alpha included, times 0.45).
std::array<uint8_t, 4> badge_colour(std::string_view badge, bool has_images);
// The badge's text: white; on the dimmed badge of a series without images in the light
// theme, where the badge turns pale, near-black.
std::array<uint8_t, 4> badge_text_colour(bool has_images, platform::Theme theme);
// A patient header starts open when it is the first or the catalogue has fewer than 11.
bool patient_starts_open(size_t patient_index, size_t patient_count);
// A study header starts open when the catalogue has fewer than 31 studies in all, or for
// the first study of the first patient.
bool study_starts_open(size_t patient_index, size_t study_index, size_t total_studies);
// The series assigned to any cell (the active one included), each once.
std::vector<SeriesKey> shown_series(const ViewerApp& app);

// Horizontal layout of one series row, from its left and right edges and the widths of
// the count text; x coordinates.
struct SeriesRowLayout {
    float badge_left = 0, badge_right = 0;
    float count_left = 0;
    float label_left = 0;
    float label_max_width = 0;
    float dot_x = 0;
};
SeriesRowLayout series_row_layout(float row_left, float row_right, float count_width, bool shown);

// Asks the shell ahead for the glyphs of the catalogue's names and descriptions (after
// each merged batch): every text asks for its own glyphs as it is drawn, and these are
// then baked already for the rows unfolded or scrolled into view later.
void request_catalogue_glyphs(const StudyModel& model, const platform::GuiContext& ctx);

// --- Panel ---------------------------------------------------------------------------

// The whole browser inside the left panel; applies the requests after drawing.
void series_browser_panel(ViewerApp& app, platform::GuiContext& ctx, const viewing::ScreenRect& rect);
// Applies the requests in order: select, load, show study, open document.
void apply_browser_requests(ViewerApp& app, const platform::GuiContext& ctx, const BrowserRequests& requests);

}  // namespace app
