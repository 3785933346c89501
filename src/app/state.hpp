// The application state: one ViewerApp per process, built by app::new_viewer_app and
// owned by the shell as its application object; touched only on the GUI thread. Worker
// threads talk to it through the channels and the shared decode queue it holds.
//
// Index
//   [SECTION] Records of the viewports, measurements, panels and volume views
//   [SECTION] ViewerApp
//   [SECTION] Grid operations
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "app/options.hpp"
#include "catalogue/model.hpp"
#include "catalogue/scan.hpp"
#include "common/chan.hpp"
#include "common/worker.hpp"
#include "decoding/frame.hpp"
#include "decoding/loader.hpp"
#include "documents/documents.hpp"
#include "platform/gui.hpp"
#include "viewing/cell_window.hpp"  // PreviewImage
#include "viewing/measure.hpp"  // ViewportTool, ImagePoint
#include "viewing/window_level.hpp"
#include "volume/mpr.hpp"
#include "volume/render3d.hpp"

//-----------------------------------------------------------------------------
// [SECTION] Records of the viewports, measurements, panels and volume views
//-----------------------------------------------------------------------------

// The decode outcome on screen in a cell, with the job it answers and the image index it
// was taken for.
struct ShownFrame {
    DecodeJob job;
    decode::DecodeResult result;
    uint64_t index = 0;
};

// What a cell's texture was built from; a different key means the texture is stale.
struct TextureKey {
    DecodeJob job;
    std::optional<std::pair<double, double>> window;  // the cell's window (grey frames only)
    bool invert = false;
    uint64_t max_side = 0;  // the renderer's largest texture side used
    bool preview = false;   // built from the reduced copy during a window/level drag
    decode::VoiFunction voi = decode::VoiFunction::Linear;
    bool operator==(const TextureKey&) const = default;
};

// A cell's window, pan, zoom and inversion as they stood when the cell was last
// processed; a difference is a view change that linked cells copy.
struct SavedView {
    std::optional<std::pair<double, double>> window;
    std::array<float, 2> pan{0.0f, 0.0f};
    float zoom = 1.0f;
    bool invert = false;
    bool operator==(const SavedView&) const = default;
};

// The view state of one viewport cell. The default value is what every new cell gets.
struct ViewportState {
    std::optional<std::pair<double, double>> window;  // centre, width; absent: chosen from the frame
    std::array<float, 2> pan{0.0f, 0.0f};
    float zoom = 1.0f;  // 1.0: fitted to the cell
    bool invert = false;
    bool mirror = false;  // horizontal flip
    std::optional<SeriesKey> assigned_series;
    std::optional<std::pair<uint64_t, uint64_t>> frame_range;  // first image, count
    std::optional<uint64_t> stack_offset;  // position within a series stacked over all cells
    uint64_t image_index = 0;
    bool navigated = false;   // stepped through since the series was assigned
    int8_t last_direction = 0;  // +1 forward, -1 backward
    bool cine_playing = false;
    // When the last cine step was due (the steps keep to a schedule); none: step at once.
    std::optional<std::chrono::steady_clock::time_point> cine_last_step;
    std::optional<ShownFrame> shown_frame;
    std::optional<DecodeJob> wanted_frame;
    std::optional<TextureKey> texture_key;
    std::shared_ptr<const PreviewImage> wl_preview;
    platform::Texture texture;  // kept and refilled when the cell changes
    bool wl_dragging = false;       // a window/level drag runs in this cell
    float wheel_accumulator = 0.0f;  // wheel lines not yet turned into image steps
    SavedView saved_view;
};

// One frame of one file: the key of the measurement map.
struct FrameKey {
    SharedPath file;
    uint32_t frame = 0;
    bool operator==(const FrameKey& other) const {
        return frame == other.frame &&
               (file == other.file || (file && other.file && paths::equal(*file, *other.file)));
    }
};

template <>
struct std::hash<FrameKey> {
    size_t operator()(const FrameKey& key) const noexcept {
        return (key.file ? paths::hash(*key.file) : 0) * 31 + key.frame;
    }
};

// One finished measurement on one frame.
struct Measurement {
    ViewportTool kind = ViewportTool::Distance;  // Distance, Angle, RectangleRoi or EllipseRoi
    std::vector<ImagePoint> points;
    std::vector<std::string> lines;  // texts computed when it was finished
};

// The measurement being placed.
struct MeasurementDraft {
    FrameKey frame;
    ViewportTool kind = ViewportTool::Distance;
    std::vector<ImagePoint> points;
};

// The one-line status message.
struct StatusMessage {
    std::string text;
    bool error = false;
};

// One line of the Tags window.
struct TagRow {
    std::string tag;    // "(0010,0010)"; empty on item rows
    std::string vr;     // "PN"; empty on item rows
    std::string name;   // keyword, "(private)", "?" or "Item #n"
    std::string value;  // empty on item rows
    uint64_t depth = 0;
    bool operator==(const TagRow&) const = default;
};

// The Tags window: closed (no path), or the file shown with its rows or an error text.
struct TagsView {
    std::optional<std::filesystem::path> path;
    std::variant<std::vector<TagRow>, std::string> content;
    bool is_closed() const { return !path.has_value(); }
};

// What a dragged series row carries.
struct SeriesDragPayload {
    SeriesKey key;
    std::string label;
};
// The type name of the toolkit's drag-and-drop slot for a series row; the slot holds a
// marker only, the payload itself is ViewerApp::series_drag.
inline constexpr const char* kSeriesDragType = "SERIES_ROW";

// The one message of a volume build: the volume or an error text.
using VolumeBuildResult = mpr::BuildResult;

// A volume build in progress, with the title that the view it opens takes over.
// Releasing it (dropping or overwriting it) sets the cancel flag first; its "mpr-build"
// thread stops at the next frame it would load and is joined by ViewerApp.
struct VolumeBuild {
    chan::Receiver<VolumeBuildResult> result;
    std::shared_ptr<std::atomic<uint64_t>> loaded = std::make_shared<std::atomic<uint64_t>>(0);  // frames loaded
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    uint64_t total = 0;  // frames to load
    std::string title;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

    VolumeBuild() = default;
    VolumeBuild(VolumeBuild&&) noexcept = default;
    VolumeBuild& operator=(VolumeBuild&& other) noexcept {
        if (this != &other) {
            if (cancel) cancel->store(true);
            result = std::move(other.result);
            loaded = std::move(other.loaded);
            cancel = std::move(other.cancel);
            total = other.total;
            title = std::move(other.title);
            started = other.started;
        }
        return *this;
    }
    ~VolumeBuild() {
        if (cancel) cancel->store(true);
    }
};

// What a plane's texture was made from; centre and width are 0 without a window.
struct PlaneTextureKey {
    uint64_t slice = 0;
    double centre = 0;
    double width = 0;
    bool invert = false;
    bool operator==(const PlaneTextureKey&) const = default;
};

// The view state of one plane pane of the MPR view.
struct MprPlaneView {
    std::array<float, 2> pan{0.0f, 0.0f};  // image centre from the pane centre, points
    float zoom = 1.0f;                      // on top of the fit-to-pane scale, 0.05 … 64
    platform::Texture texture;              // "mpr{p}"; id 0 while there is none
    std::optional<std::pair<uint64_t, PlaneImage>> plane_cache;  // slice index and its plane
    std::optional<PlaneTextureKey> texture_key;
    float wheel_accum = 0.0f;  // wheel movement not yet turned into whole slice steps
};

// The MPR view: three planes of one volume with a shared crosshair and window, and a
// small 3D rendering. Textures are released through free_textures before it is dropped.
struct MprState {
    MprVolumePtr volume;
    std::string title;  // handed on when the view becomes a 3D view
    std::array<MprPlane, 3> planes = mpr::fixed_planes();  // Axial, Coronal, Sagittal
    std::array<MprPlaneView, 3> views;
    std::array<uint64_t, 3> slices{0, 0, 0};  // the crosshair: one voxel index per volume axis
    std::optional<std::pair<double, double>> window;  // centre, width; shared by the planes
    bool invert = false;

    // The 3D pane.
    VolumePreset preset = VolumePreset::Bone;
    std::shared_ptr<const TransferLut> lut;
    float lut_lo = 0;  // smallest voxel value plus the value offset
    float lut_hi = 0;  // largest
    std::array<float, 2> pane_pan{0.0f, 0.0f};
    float yaw = 0;
    float pitch = 0;
    float pane_zoom = 1.0f;  // 0.3 … 6
    bool interacting = false;
    platform::Texture pane_texture;  // "mpr3d"
    render3d::RenderRequests pane_render;  // the pane's rendering in flight and the last one received

    void free_textures(const platform::GuiContext& ctx) {
        for (MprPlaneView& view : views) ctx.free_texture(view.texture);
        ctx.free_texture(pane_texture);
    }
};

// A texture released together with its holder (the renderer does not collect textures).
struct OwnedTexture {
    platform::GuiContext ctx;
    platform::Texture texture;

    OwnedTexture() = default;
    OwnedTexture(OwnedTexture&& other) noexcept
        : ctx(std::move(other.ctx)), texture(std::exchange(other.texture, platform::Texture{})) {}
    OwnedTexture& operator=(OwnedTexture&& other) noexcept {
        if (this != &other) {
            release();
            ctx = std::move(other.ctx);
            texture = std::exchange(other.texture, platform::Texture{});
        }
        return *this;
    }
    ~OwnedTexture() { release(); }
    void release() {
        if (texture && ctx) ctx.free_texture(texture);
        texture = {};
    }
};

// The 3D view: one volume rendering over the whole central area.
struct View3dState {
    // The look a picture is laid over the background with.
    struct Look {
        float brightness = 0;
        float contrast = 1;
        render3d::Rgb background;
        render3d::Rgb tint;
        bool operator==(const Look&) const = default;
    };

    OwnedTexture texture;  // "view3d": the composited picture
    render3d::RenderRequests render;  // the rendering in flight and the last one received
    std::string title;
    uint64_t raw_width = 0, raw_height = 0;
    std::optional<std::vector<uint8_t>> raw_image;  // last rendering, premultiplied RGBA
    std::chrono::steady_clock::time_point requested_at;  // of the rendering in flight
    bool requested_full_size = false;  // the rendering in flight is not a smaller one for dragging
    bool full_size_timed = false;      // the first full-size rendering has been reported (--timing)
    MprVolumePtr volume;
    std::shared_ptr<const TransferLut> lut;
    float lo = 0, hi = 0;  // transfer range: smallest and largest voxel value
    std::optional<Look> composite_cache;  // the look the texture was composited with
    float pan_x = 0, pan_y = 0;  // in half the shorter view side
    float yaw = 0, pitch = 0;    // radians
    float zoom = 1;              // 0.2 … 10
    float opacity = 1;           // 0.2 … 4
    float shift = 0;             // threshold shift, −400 … 400
    float brightness = 0;        // −0.5 … 0.5
    float contrast = 1;          // 0.4 … 2.5
    bool hu = false;             // the volume's rescale type is "HU"
    bool interacting = false;    // dragged this frame
    VolumePreset preset = VolumePreset::Bone;
    render3d::Rgb background = render3d::kDefaultBackground;
    render3d::Rgb tint = render3d::kNoTint;
};

// The running scan: the receiving end of its events and the cancel flag it shares with
// the "dicom-scan" thread. Dropping it sets the flag and drops the receiving end; the
// thread itself is one of ViewerApp::workers, which joins it.
struct ScanHandle {
    chan::Receiver<ScanEvent> events;
    std::shared_ptr<std::atomic<bool>> cancel;
};

// Opens a written document (path or web link) with the default program: nothing on
// success, else the error text. Empty means app::open_in_default_application.
using DocumentOpener = std::function<std::optional<std::string>(const std::string&)>;

namespace app {

// Starts the default application on a file path or web address and returns at once.
// Nothing on success; "cannot start the default application: {}" with the system's
// error text when it cannot be started.
std::optional<std::string> open_in_default_application(const std::string& target);

}  // namespace app

//-----------------------------------------------------------------------------
// [SECTION] ViewerApp
//-----------------------------------------------------------------------------

struct ViewerApp final : platform::App {
    ViewerApp() = default;
    ViewerApp(const ViewerApp&) = delete;
    ViewerApp& operator=(const ViewerApp&) = delete;
    // Cancels the scan, stops and joins the decode workers and every scan thread before
    // the queue, the channels and the cache go.
    ~ViewerApp() override;

    void raw_input_hook(platform::GuiContext& ctx, std::vector<platform::InputEvent>& events) override;
    void update(platform::GuiContext& ctx) override;
    void while_window_opens(const std::atomic<bool>& window_open) override;
    void prepare(platform::GuiContext& ctx) override;
    void presented() override;

    // --- Fields that own resources -----------------------------------------------------
    StudyModel model;
    std::optional<ScanHandle> scan;
    std::optional<std::filesystem::path> scan_root;
    std::vector<ScanProblem> problems;
    DecodePool decode;
    FrameCache cache;
    ViewportState active;
    std::vector<ViewportState> viewports{1};
    std::optional<platform::Texture> help_logo;
    std::optional<StudyKey> shown_study;
    // Names merged before the first frame, whose glyphs the fonts are still to be asked for.
    bool catalogue_glyphs_pending = false;
    chan::Sender<DocumentResult> document_tx;
    chan::Receiver<DocumentResult> document_rx;
    std::optional<StatusMessage> status;
    std::optional<SeriesKey> stacked_series;
    std::optional<SeriesKey> selected_series;
    TagsView tags;
    std::optional<std::string> notice;
    std::unordered_map<FrameKey, std::vector<Measurement>> measurements;
    std::optional<MeasurementDraft> measurement_draft;
    std::string layout_title;
    std::optional<StudyKey> compared_study;
    std::optional<VolumeBuild> volume_build;
    std::optional<MprState> mpr;
    std::optional<View3dState> view3d;
    std::string tags_filter;

    // --- Plain values --------------------------------------------------------------------
    std::optional<std::chrono::nanoseconds> scan_elapsed;
    bool scan_cancelled = false;
    uint64_t files_seen = 0;
    uint64_t dicom_found = 0;
    std::optional<float> actual_size_request;
    std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();
    uint64_t active_index = 0;
    uint64_t grid_rows = 1;
    uint64_t grid_cols = 1;
    uint64_t stack_base = 0;
    float sidebar_width = 280.0f;
    bool drawing_active_cell = false;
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
    std::vector<pixel::Picture> picture_buffers;  // per cell, reused by the texture rebuilds
};

//-----------------------------------------------------------------------------
// [SECTION] Grid operations
//-----------------------------------------------------------------------------

namespace app {

// Replaces the grid by rows × cols default cells, the first one active; clears the
// stack, the comparison and the measurement being drawn; drops the volume views and
// any volume build (which cancels it).
void set_grid(ViewerApp& app, uint64_t rows, uint64_t cols);

// The number of images the active cell steps through: 0 without a series (or one not in
// the model); the series' frame count, cut to the cell's frame range.
uint64_t active_image_count(const ViewerApp& app);

// Cell i of the grid: `active` when i is the active index, else viewports[i].
ViewportState& cell(ViewerApp& app, uint64_t index);
uint64_t cell_count(const ViewerApp& app);

// The decoded frame on screen in a cell: null while it shows nothing, or a decode error.
const decode::DecodedFramePtr& shown_decoded(const ViewportState& cell);
// The decode error on screen in a cell; null while it shows nothing, or a decoded frame.
const decode::DecodeError* shown_error(const ViewportState& cell);

// The error status of a dialog that could not be shown: the action it was for, then why
// ("PNG export: cannot show the dialog (zenity): …").
StatusMessage dialog_failure_status(std::string_view action, std::string_view error);

}  // namespace app
