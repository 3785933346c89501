// The drawing of one viewport cell: placeholders, the document box, the decode error,
// the image with fit, zoom, pan, pixel aspect and mirror, presentation-state graphics,
// measurements, the corner overlays, the key-image and cine marks, the position bar and
// the loading line; and the mouse over it: wheel stepping, zoom, pan, window/level and
// the measurement tools.
//
// annot::draw_viewport takes the cell it draws. The decisions (state, rectangles, overlay
// lines, texts) are plain functions that tests call without a frame; the ImGui code only
// paints.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/state.hpp"
#include "viewing/graphics.hpp"
#include "viewing/labels.hpp"
#include "viewing/screen_rect.hpp"

struct ImDrawList;
struct ImFont;

namespace app {

// What a cell shows this frame.
enum class CellState : uint8_t { Empty, Documents, NoImages, OutOfRange, Loading, DecodeError, Image };
CellState cell_state(const ViewerApp& app, const ViewportState& cell);

// Texts of the cell's series, looked up once per frame under the patient its key names.
struct SeriesInfo {
    std::string patient_name;
    std::string study_date;
    std::string study_description;
    std::string series_description;
    std::string modality;
};
std::optional<SeriesInfo> series_info(const StudyModel& model, const std::optional<SeriesKey>& key);
// Whether the fonts hold the characters of the cell's series texts: asked for once per
// series the cell is given, then looked up until they have arrived.
bool overlay_glyphs_arrived(ViewportState& cell, const std::optional<SeriesInfo>& info, const platform::GuiContext& ctx);

// "12 KB" (at least 1) below 1 MiB, else "1.5 MB".
std::string document_size_text(uint64_t bytes);
// "Open PDF  (12 KB)" for a single document; "Open PDF  #2  (12 KB)" in a list, numbered
// by Instance Number, else by position from 1.
std::string document_button_label(std::string_view open_text, size_t documents, size_t position,
                                  std::optional<int64_t> instance_number, uint64_t bytes);

// The image pixel under a screen point (mirror reflects x within the rectangle); none
// outside the rectangle or for an empty one.
std::optional<std::pair<uint32_t, uint32_t>> screen_to_pixel_index(const viewing::ScreenRect& image, bool mirror,
                                                                   uint32_t columns, uint32_t rows, float x,
                                                                   float y);

// The read-out line of one pixel: "(c,r)  value unit" for grey, "(c,r)  R G B" for colour.
std::optional<std::string> pixel_readout(const decode::DecodedFrame& frame, uint32_t column, uint32_t row);

// Size class of a cell, which decides what the overlays hold and their font sizes.
enum class SizeClass : uint8_t { Large, Medium, Small };
SizeClass size_class(float width, float height);
float corner_font_size(SizeClass size);
float mark_font_size(SizeClass size);

struct OverlayLine {
    std::string text;
    uint32_t colour = 0;  // ImU32, opaque
    bool operator==(const OverlayLine&) const = default;
};

struct OverlayBlocks {
    std::vector<OverlayLine> top_left, top_right, bottom_left, bottom_right;
};

// What the corner blocks are built from.
struct OverlayFacts {
    SizeClass size = SizeClass::Large;
    const SeriesInfo* series = nullptr;
    uint64_t shown_index = 0;
    uint64_t count = 0;
    bool lossy = false;
    std::span<const std::string> warnings;             // the frame's decode warnings
    std::optional<std::string> readout;                // large cells, pointer over the image
    std::optional<Window> window;                      // grey frame with a window
    float zoom_percent = 100;
};
OverlayBlocks overlay_blocks(const OverlayFacts& facts);

enum class CornerAlign : uint8_t { LeftTop, RightTop, LeftBottom, RightBottom };

// One corner block: line j at anchor y + j × (size + 3), bottom blocks growing upwards;
// each line elided to max_width, drawn over a black shadow offset by (1, 1).
void draw_corner_text(ImDrawList* painter, float anchor_x, float anchor_y, CornerAlign align,
                      const std::vector<OverlayLine>& lines, ImFont* font, float size, float max_width);
// The box that draw_corner_text paints, its shadow included; empty without lines.
viewing::ScreenRect corner_text_box(float anchor_x, float anchor_y, CornerAlign align,
                                    const std::vector<OverlayLine>& lines, ImFont* font, float size, float max_width);

}  // namespace app

namespace annot {

// Draws a cell into its region and handles the mouse over it; only the active cell takes
// a pending one-to-one request.
void draw_viewport(ViewerApp& app, ViewportState& cell, platform::GuiContext& ctx, const viewing::ScreenRect& region);

// The image point under a screen point of the image rectangle (mirror reflects it),
// not clamped: points outside the image give coordinates outside it.
ImagePoint screen_to_image(const viewing::ScreenRect& image, bool mirror, float columns, float rows, float x, float y);
// The screen point of an image point; the inverse of screen_to_image.
ScreenPoint image_to_screen(const viewing::ScreenRect& image, bool mirror, float columns, float rows, ImagePoint p);

// The draft is on this frame of this file.
bool belongs_to(const MeasurementDraft& draft, const FrameId& shown);

// What the pointer did over a cell that shows a frame, for the measurement tools.
struct MeasureInput {
    bool clicked = false;       // a primary click (press and release, no drag) completed
    bool drag_started = false;  // a primary press on the cell
    bool dragging = false;      // the primary button held since an earlier frame
    bool drag_stopped = false;  // the press ended in this frame
    std::optional<ImagePoint> pointer;  // the pointer's image point, when known
};

// Starts, extends, finishes or discards the draft with the active tool. A finished
// measurement gets its text on the shown frame and joins that frame's list.
void measurement_input(ViewerApp& app, const FrameId& shown, const decode::DecodedFrame& frame,
                       const MeasureInput& input);
// Finishes an angle draft of the shown frame once it has its three points.
void complete_angle(ViewerApp& app, const FrameId& shown, const decode::DecodedFrame& frame);

// Where and how measurements are painted over one cell's image.
struct MeasureCanvas {
    ImDrawList* painter = nullptr;
    viewing::ScreenRect image;
    bool mirror = false;
    float columns = 0, rows = 0;
    ImFont* font = nullptr;
};
// One measurement (or draft): its shape and handles; a live point follows the pointer.
// What its text lines need for their label (nothing when the shape is not drawn or there
// is no text): the cell places the labels of all its measurements together.
std::optional<LabelRequest> draw_measurement(const MeasureCanvas& canvas, ViewportTool kind,
                                             std::span<const ImagePoint> points, const std::vector<std::string>& text,
                                             std::optional<ImagePoint> live);
// The text lines of a measurement's label, from its top-left corner, over a shadow.
void draw_measurement_label(const MeasureCanvas& canvas, ScreenPoint corner, const std::vector<std::string>& text);
// One presentation-state graphic over the image rectangle, as its draw records clipped
// to the painter's clip rectangle; left out when the draw list has no room for it.
void draw_gsps_graphic(ImDrawList* painter, const viewing::ScreenRect& image, bool mirror, float columns, float rows,
                       ImFont* font, const GspsGraphic& graphic);

}  // namespace annot
