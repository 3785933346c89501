// The application state: one ViewerApp per process, built by app::new_viewer_app and
// owned by the shell as its application object; touched only on the GUI thread. Worker
// threads talk to it through the channels and the shared decode queue it holds.
//
// It holds the loaded media (LoadedMedia: the catalogue, the scan, the decode pool and
// cache, the measurements) apart from the screen's state. The records it holds live
// beside the code that works on them and are included here.
//
// Index
//   [SECTION] ViewerApp
//   [SECTION] Grid operations
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/document_opener.hpp"
#include "app/loaded_media.hpp"
#include "app/measurements.hpp"
#include "app/options.hpp"
#include "app/series_drag.hpp"
#include "app/status_message.hpp"
#include "app/tags_view.hpp"
#include "app/viewing/viewport_state.hpp"
#include "app/volume/mpr_state.hpp"
#include "app/volume/view3d_state.hpp"
#include "catalogue/model.hpp"
#include "common/chan.hpp"
#include "common/worker.hpp"
#include "documents/documents.hpp"
#include "platform/gui.hpp"
#include "viewing/measure.hpp"  // ViewportTool

//-----------------------------------------------------------------------------
// [SECTION] ViewerApp
//-----------------------------------------------------------------------------

struct ViewerApp final : platform::App {
    ViewerApp() = default;
    ViewerApp(const ViewerApp&) = delete;
    ViewerApp& operator=(const ViewerApp&) = delete;
    // Cancels the scan, stops and joins the decode workers and every worker thread (the
    // scan's among them) before any field goes: the queue, the channels and the cache.
    ~ViewerApp() override;

    void raw_input_hook(platform::GuiContext& ctx, std::vector<platform::InputEvent>& events) override;
    void update(platform::GuiContext& ctx) override;
    void while_window_opens(const std::atomic<bool>& window_open) override;
    void prepare(platform::GuiContext& ctx) override;
    void presented() override;

    // --- The loaded media --------------------------------------------------------------
    // First, so that it goes last; every thread that reads it is joined before (see the
    // destructor).
    LoadedMedia media;

    // --- The screen: fields that own resources ------------------------------------------
    // The grid's cells, row-major; the active one is viewports[active_index]. Functions
    // that work on a cell take it (ViewportState&); none is moved to make it active.
    std::vector<ViewportState> viewports{1};
    std::optional<platform::Texture> help_logo;
    // The study on screen, and the one compared with it.
    std::optional<StudyKey> shown_study;
    std::optional<StudyKey> compared_study;
    // Names merged before the first frame, whose glyphs the fonts are still to be asked for.
    bool catalogue_glyphs_pending = false;
    chan::Sender<DocumentResult> document_tx;
    chan::Receiver<DocumentResult> document_rx;
    std::optional<StatusMessage> status;
    std::optional<SeriesKey> stacked_series;
    std::optional<SeriesKey> selected_series;
    TagsView tags;
    // Texts that wait for the fonts to hold their characters before they are shown: the
    // Tags window's, asked for when it opens; the Problems window's lines, each asked for
    // when it arrives, shown up to problems_ready.
    platform::GlyphWait tags_glyphs;
    platform::GlyphWait problem_glyphs;
    size_t problems_asked = 0;
    size_t problems_ready = 0;
    std::optional<std::string> notice;
    std::optional<MeasurementDraft> measurement_draft;
    std::string layout_title;
    std::optional<VolumeBuild> volume_build;
    std::optional<MprState> mpr;
    std::optional<View3dState> view3d;
    std::string tags_filter;

    // --- The screen: plain values ---------------------------------------------------------
    std::optional<float> actual_size_request;
    std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();
    uint64_t active_index = 0;
    uint64_t grid_rows = 1;
    uint64_t grid_cols = 1;
    uint64_t stack_base = 0;
    float sidebar_width = 280.0f;
    bool show_patient_list = true;
    bool user_chose_layout = false;
    bool show_overlays = true;
    bool show_diagnostics = false;
    bool show_problems = false;
    bool show_help = false;
    bool dark_theme = true;
    bool fullscreen = false;
    bool show_gsps = true;
    bool open_3d_when_built = false;
    bool auto_mpr_pending = false;
    bool timing = false;
    bool first_image_timed = false;
    // Until the first frame is on screen the cells ask only for the frames they show: the
    // frames around them would be decoded beside the window's start and the first frame.
    bool first_frame_presented = false;
    // The first image's timing line, written once the frame that draws it is on screen.
    std::optional<std::string> first_image_line;
    bool debug_input = false;
    ViewportTool tool = ViewportTool::WindowLevel;

    // --- Shell plumbing ------------------------------------------------------------------
    platform::GuiContext ctx;                 // for repaint notifiers of later threads
    std::optional<SeriesDragPayload> series_drag;  // the series row being dragged
    std::vector<worker::Thread> workers;      // every worker thread not yet joined (app/workers.hpp)
    DocumentOpener document_opener;           // replaced by tests
};

//-----------------------------------------------------------------------------
// [SECTION] Grid operations
//-----------------------------------------------------------------------------

namespace app {

// Replaces the grid by rows × cols default cells, the first one active; clears the
// stack, the comparison and the measurement being drawn; drops the volume views and
// any volume build (which cancels it).
void set_grid(ViewerApp& app, uint64_t rows, uint64_t cols);

// The number of images a cell steps through: 0 without a series (or one not in the
// model); the series' frame count, cut to the cell's frame range.
uint64_t image_count(const ViewerApp& app, const ViewportState& cell);
// The same for the active cell.
uint64_t active_image_count(const ViewerApp& app);

// Cell i of the grid; the active cell for an index beyond the grid.
ViewportState& cell(ViewerApp& app, uint64_t index);
const ViewportState& cell(const ViewerApp& app, uint64_t index);
// The active cell: viewports[active_index].
ViewportState& active_cell(ViewerApp& app);
const ViewportState& active_cell(const ViewerApp& app);
uint64_t cell_count(const ViewerApp& app);

// The error status of a dialog that could not be shown: the action it was for, then why
// ("PNG export: cannot show the dialog (zenity): …").
StatusMessage dialog_failure_status(std::string_view action, std::string_view error);

}  // namespace app
