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

#include "app/state.hpp"
#include "app/update.hpp"

struct ImFont;

namespace app {

// What the user asked for while the tree was drawn; a later event of the same frame
// overwrites an earlier one.
struct BrowserRequests {
    std::optional<SeriesKey> select;         // click on a series row
    std::optional<SeriesKey> load;           // double-click on a series with images
    std::optional<std::string> show_study;   // double-click on a study header (study key)
    std::optional<SeriesKey> open_document;  // double-click on a series of documents only
};

// --- Texts ---------------------------------------------------------------------------

// "#3 CT Thorax": number (when present), modality, description or "—".
std::string series_label(const SeriesRecord& series);
// "Doe Jane  [12345]", "(no name)" without a name, no brackets without an ID.
std::string patient_header_text(const PatientRecord& patient);
// "1990-01-02 F"; empty when the patient has neither birth date nor sex (no line then).
std::string patient_detail_text(const PatientRecord& patient);
// "2024-03-05  Chest".
std::string study_header_text(const StudyRecord& study);
// "#3  Thorax", "—" without a description.
std::string series_row_label(const SeriesRecord& series);
// The modality for a series with images, else the kind of its first non-image
// instance ("PDF", "MPEG", "SR", "ECG", "WAVE", "OBJ"), else the modality; "?" when empty.
std::string series_badge_text(const SeriesRecord& series);
// "120" images, or "2 obj" for a series without images.
std::string series_count_text(const SeriesRecord& series);
// The row's hover text: the label, then the image count and the drag hint.
std::string series_hover_text(const SeriesRecord& series);
// "{patient name} — {series label}", what a dragged row shows next to the pointer.
SeriesDragPayload series_drag_payload(const PatientRecord& patient, const StudyRecord& study,
                                      const SeriesRecord& series);

// --- Colours and rules ---------------------------------------------------------------

// Premultiplied RGBA of a badge: by badge text; a series without images is dimmed
// (every channel, alpha included, times 0.45).
std::array<uint8_t, 4> badge_colour(std::string_view badge, bool has_images);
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

// One-line text shortened with "…" to a width: unchanged when it fits, else the longest
// prefix of whole characters that fits with "…" appended (found by binary search), or
// "…" alone. `measure` gives the one-line width of a text.
std::string elide_text(std::string_view text, float max_width, const std::function<float(std::string_view)>& measure);
// The same, measured with a font at a size.
std::string elide_text(ImFont* font, float size, std::string_view text, float max_width);

// Copies of the document instances (PDF, video, report, waveform) of the first series
// that the key names, in instance order; empty when none or no such series.
std::vector<InstanceRecord> document_instances_of_series(const std::vector<PatientRecord>& patients,
                                                         const SeriesKey& key);

// Asks the shell for the glyphs of the catalogue's names and descriptions, so that names
// in every script can be drawn (after each merged batch).
void request_catalogue_glyphs(const StudyModel& model, const platform::GuiContext& ctx);

// --- Panel ---------------------------------------------------------------------------

// The whole browser inside the left panel; applies the requests after drawing.
void series_browser_panel(ViewerApp& app, platform::GuiContext& ctx, const PanelRect& rect);
// Applies the requests in order: select, load, show study, open document.
void apply_browser_requests(ViewerApp& app, const platform::GuiContext& ctx, const BrowserRequests& requests);

}  // namespace app
