// The second group of the toolbar row: the controls that act on the shown study as a
// whole (hanging, measurements, volume views, key images, comparison, PNG export, cine),
// and the PNG export's dialog, file write and status messages.
//
// The decisions are plain functions over the state (flags, enabled states, menu actions,
// comparison); the ImGui code only draws them and reports the clicks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/panels/toolbar.hpp"
#include "app/state.hpp"
#include "catalogue/model.hpp"
#include "viewing/screen_rect.hpp"

namespace extra {

// The group's controls for the toolbar's row, in their order, each drawing itself in the
// row or in the overflow menu and applying its action in the frame of its click.
std::vector<app::ToolbarControl> study_tools(ViewerApp& app, platform::GuiContext& ctx, const viewing::ScreenRect& row);

// --- Decisions ----------------------------------------------------------------------

// What the volume views show or are about to show.
struct StudyToolFlags {
    bool volume_view_active = false;  // MPR or 3D open, or a volume build running
    bool mpr_selected = false;
    bool view3d_selected = false;
};
StudyToolFlags study_tool_flags(const ViewerApp& app);

// Enabled and selected states of the group's controls for one frame.
struct StudyToolStates {
    bool auto_enabled = false;
    bool measure_enabled = false;
    bool volume_enabled = false;  // "MPR" and "3D"
    bool key_image_enabled = false;
    bool compare_enabled = false;
    bool export_enabled = false;
    bool cine_enabled = false;
    bool mpr_selected = false;
    bool view3d_selected = false;
    bool cine_selected = false;
    std::optional<std::string_view> volume_refusal;  // why "MPR" and "3D" are disabled
};
// Asks mpr_ui::volume_refusal only while no volume view is active.
StudyToolStates study_tool_states(const ViewerApp& app, size_t compare_candidates);

// The hover text of "MPR" or "3D": its description, and while it is disabled the reason,
// in the words of the status line after a build that failed.
std::string volume_hover_text(std::string_view description, std::optional<std::string_view> refusal);

// The Measure combo's text: the tool's label for the four measurement tools, else "Measure".
const char* measure_combo_text(ViewportTool tool);

// What the Measure menu reported in one frame.
struct MeasureChoice {
    std::optional<ViewportTool> tool;
    bool clear_image = false;
    bool clear_all = false;
};
// Applies a Measure menu choice: tool, then this image's measurements, then all of them;
// every action drops the measurement being drawn.
void apply_measure_choice(ViewerApp& app, const MeasureChoice& choice);

// The other studies of the patient whose study the active cell (else the shown study)
// belongs to, in catalogue order.
std::vector<model::OtherStudy> comparison_candidates(const ViewerApp& app);
// The Compare list's label of a candidate: its study's header text in the patient list
// (date and description, or what stands for them when they are missing).
std::string candidate_label(const StudyModel& model, const model::OtherStudy& study);

// Shows the active cell's series next to its best match in the chosen study (1 × 2); says
// in the status line when the other study has no match.
void apply_comparison(ViewerApp& app, const StudyKey& chosen_study);

// The "▶" button: toggles cine in the active cell and restarts its step clock.
void toggle_cine(ViewerApp& app);

// --- Menus (ImGui) ------------------------------------------------------------------

enum class ExportChoice : uint8_t { None, CurrentImage, Montage };

// The entries of the Measure, Compare and PNG lists, each noting what was chosen. The
// Compare list's `labels` are the candidates' labels, in their order.
void measure_menu_items(const ViewerApp& app, MeasureChoice& choice);
void compare_study_list(const std::vector<model::OtherStudy>& candidates, const std::vector<std::string>& labels,
                        std::optional<StudyKey>& chosen);
void export_menu_items(ExportChoice& choice);

// --- PNG export ---------------------------------------------------------------------

// The active cell's decoded frame as a PNG ("image.png"), else "Nothing to export.".
void export_current_image(ViewerApp& app, const platform::GuiContext& ctx);
// Every cell in a montage ("montage.png"), else "Nothing to export.".
void export_montage(ViewerApp& app, const platform::GuiContext& ctx);
// Asks for the path, encodes, writes and reports in the status line; a cancelled dialog
// changes nothing, one that cannot be shown reports why.
void save_png_file(ViewerApp& app, const platform::GuiContext& ctx, const std::vector<uint8_t>& rgb, uint64_t width,
                   uint64_t height, const std::string& default_name);

}  // namespace extra
