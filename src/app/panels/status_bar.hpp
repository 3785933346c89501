// The status bar: one row along the bottom of the window with the review-only
// disclaimer, the scan's progress or its summary, the number of frames still decoding,
// the Problems button, the status message and, right-aligned, the radiation-dose button
// of the current study, the layout title and the cache diagnostics.
//
// The texts and the progress block are plain functions; the drawing only places them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/state.hpp"
#include "viewing/screen_rect.hpp"

namespace app {

// The scan's label: "Scanning… 12 files · 3 DICOM files" while it runs; "Scan
// cancelled", "No DICOM images found" or the catalogue summary once it has ended; the
// notice when no scan has run; else empty.
std::string scan_state_text(const ViewerApp& app);
// "2 studies · 340 images", with " · 1 documents" when there are documents.
std::string catalogue_summary(const StudyModel& model);
// "Loading images (12)".
std::string loading_text(uint64_t pending);
// "Problems (3)".
std::string problems_button_text(size_t problems);
// "Cache 212 / 1024 MB · 57 frames cached · 4 pending · 2×2" (the last pair is the grid).
std::string diagnostics_text(const ViewerApp& app, uint64_t pending);
// Queued plus in-flight decode jobs; 0 without workers.
uint64_t pending_decodes(const ViewerApp& app);

// The moving block of a progress bar starting at x0 and `width` wide at input time t
// (seconds): its left and right edges, clipped to the bar; nothing while it is outside.
std::optional<std::pair<float, float>> progress_block(float x0, float width, float t);

// The widths of the texts of a row too narrow for them all, given as wide as they ask,
// the most important first (0: not shown): each keeps its width while the room holds them
// all; else each in turn gets the room left less `least` (a "…") for each one after it,
// but no more than it asks and at least `least`.
std::vector<float> shared_widths(float room, const std::vector<float>& wanted, float least);

// Content of the bottom panel: the row below, the interaction height tall.
void status_panel(ViewerApp& app, platform::GuiContext& ctx, const viewing::ScreenRect& rect);
// The row, left to right; where it is too narrow its texts end in "…" (shared_widths)
// and show whole under the pointer.
void status_bar(ViewerApp& app, platform::GuiContext& ctx);
// An animated bar `width` × 8 in the row; asks for a repaint 40 ms later.
void progress_bar(platform::GuiContext& ctx, float width);

}  // namespace app

namespace extra {

// The study of the dose button: that of the active cell's series, else the shown study.
std::optional<StudyKey> dose_study_key(const ViewerApp& app);
// Copies of the dose reports of that study (of its own patient), in catalogue order.
std::vector<InstanceRecord> collect_dose_reports(const ViewerApp& app, const StudyKey& study_key);
// "Dose" for one report, "Dose (3)" for more.
std::string dose_button_label(size_t reports);
// "Dose report 2  2024-03-05 14:22:10": the number (from 1) and the content date and time.
std::string dose_menu_entry(size_t number, const InstanceRecord& report);
// One blade of the trefoil: the centre, then 9 points on a 60° arc of radius 7.5 from
// angle `base` (radians, y pointing down).
std::array<std::array<float, 2>, 10> trefoil_blade(float cx, float cy, double base);

// What the right-aligned group of the status bar holds this frame, and how wide it is.
struct StatusRightGroup {
    std::vector<InstanceRecord> reports;  // of the dose button; none: no button
    std::string layout, diagnostics;      // "Layout: {}" and the cache line; empty: not shown
    float dose_width = 0, layout_width = 0, diagnostics_width = 0;
    float width = 0;  // all of it, with the spaces between
};
StatusRightGroup status_right_group(const ViewerApp& app, platform::GuiContext& ctx);

// Draws the group; `right` is the row's right edge (window coordinates) and `left` where
// the left part of the row ended. Where the two would meet, the group's texts are
// shortened with "…".
void dose_button_and_status(ViewerApp& app, platform::GuiContext& ctx, StatusRightGroup group, float left, float right);
// The dose popup's content: one button per report; the chosen one, copied.
std::optional<InstanceRecord> dose_report_menu(const std::vector<InstanceRecord>& reports);

}  // namespace extra
