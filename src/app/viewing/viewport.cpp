// Viewport drawing. Index:
// [SECTION] Decisions (state, series texts, documents, geometry, overlay lines)
// [SECTION] Painting helpers
// [SECTION] Image mapping, measurement input, measurement and GSPS drawing
// [SECTION] View interaction (wheel, zoom gesture, drags, double click)
// [SECTION] The cell
#include "app/viewing/viewport.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>
#include <imgui.h>

#include "app/app_texts.hpp"
#include "app/documents/document_request.hpp"
#include "app/draw_text.hpp"
#include "app/key_images.hpp"
#include "app/theme.hpp"
#include "app/ui_text.hpp"
#include "app/viewing/cell_pipeline.hpp"
#include "catalogue/scan_texts.hpp"
#include "dicom/attrs.hpp"
#include "viewing/cell_window.hpp"
#include "viewing/measure.hpp"
#include "viewing/pan_zoom.hpp"
#include "viewing/window_level.hpp"

namespace app {

using viewing::ScreenRect;

//-----------------------------------------------------------------------------
// [SECTION] Decisions (state, series texts, documents, geometry, overlay lines)
//-----------------------------------------------------------------------------

namespace {

constexpr uint32_t kOverlayColour = IM_COL32(215, 215, 215, 255);
// This colour marks the lossy line and the frame warnings in the bottom-left block.
constexpr uint32_t kLossyColour = IM_COL32(255, 170, 60, 255);

// Saturating conversion of a non-negative float to a 32-bit index; NaN and negatives give 0.
uint32_t to_index(float v) {
    // The negated comparison sends NaN to 0 along with zero and negative values.
    if (!(v > 0.0f)) return 0;
    // In float this bound equals 2^32. Values from there upward saturate, so the cast below only
    // ever sees values that fit in uint32.
    if (v >= 4294967295.0f) return UINT32_MAX;
    return static_cast<uint32_t>(v);
}

}  // namespace

// The checks run in order: no images (then empty, images-less or documents), index past the end,
// decode error, decoded image, and otherwise still loading.
CellState cell_state(const ViewerApp& app, const ViewportState& cell) {
    const uint64_t n = image_count(app, cell);
    if (n == 0) {
        if (!cell.assigned_series) return CellState::Empty;
        // An assigned series without images shows its document instances when it has any.
        return document_instances_of_series(app.media.model.patients, *cell.assigned_series).empty()
                   ? CellState::NoImages
                   : CellState::Documents;
    }
    // A stacked cell can keep an index past the last image; it is reported as out of range before
    // any decode state.
    if (cell.image_index >= n) return CellState::OutOfRange;
    if (app::shown_error(cell)) return CellState::DecodeError;
    return app::shown_decoded(cell) ? CellState::Image : CellState::Loading;
}

// Both the study and the series must still be in the model, or no info is given.
std::optional<SeriesInfo> series_info(const StudyModel& model, const std::optional<SeriesKey>& key) {
    if (!key) return std::nullopt;
    const StudyRecord* study = model::find_study(model, key->study);
    const SeriesRecord* series = model::find_series(model, *key);
    if (!study || !series) return std::nullopt;
    // The key names the patient the series is filed under.
    return SeriesInfo{key->study.patient.patient_name, study->study_date, study->study_description,
                      series->series_description, series->modality};
}

// Glyphs are asked for once per assigned series, and overlay_glyphs_of records which series that
// was. Switching series asks again. With no info there is nothing to wait for, so the answer is
// true.
bool overlay_glyphs_arrived(ViewportState& cell, const std::optional<SeriesInfo>& info, const platform::GuiContext& ctx) {
    if (!info) return true;
    if (cell.overlay_glyphs_of != cell.assigned_series) {
        cell.overlay_glyphs_of = cell.assigned_series;
        // One request covers every text the overlay draws from the series info.
        cell.overlay_glyphs =
            ctx.request_glyphs(info->patient_name + info->study_description + info->series_description + info->modality);
    }
    return ctx.glyphs_arrived(cell.overlay_glyphs);
}

std::string document_size_text(uint64_t bytes) {
    // Below 1 MiB the size is shown in whole KiB, and at least 1. For example, 300 bytes gives 1
    // and 5000 gives 4. From 1048576 bytes up it is shown in MB as a fraction, so 3145728 gives 3.
    if (bytes < 1048576) return fmt::format(text_of(Text::KiloBytes), std::max<uint64_t>(bytes / 1024, 1));
    return fmt::format(text_of(Text::MegaBytes), static_cast<double>(bytes) / 1048576.0);
}

std::string document_button_label(std::string_view open_text, size_t documents, size_t position,
                                  std::optional<int64_t> instance_number, uint64_t bytes) {
    // A lone document carries no number. Otherwise the number is its instance number, or its
    // 1-based position when it has none.
    if (documents == 1) return fmt::format(text_of(Text::OneDocument), open_text, document_size_text(bytes));
    const std::string number = instance_number ? std::to_string(*instance_number) : std::to_string(position + 1);
    return fmt::format(text_of(Text::NumberedDocument), open_text, number, document_size_text(bytes));
}

// Take a rect from 100 to 300 and 512 columns. x = 200 maps to column 256. Mirrored, x = 150 is
// reflected to 250 and maps to column 384.
std::optional<std::pair<uint32_t, uint32_t>> screen_to_pixel_index(const ScreenRect& image, bool mirror,
                                                                   uint32_t columns, uint32_t rows, float x,
                                                                   float y) {
    const float width = image.width(), height = image.height();
    // A zero, negative or NaN size gives no pixel, which also avoids dividing by zero below.
    if (!(width > 0 && height > 0)) return std::nullopt;
    if (mirror) x = image.left + image.right - x;
    if (!image.contains(x, y)) return std::nullopt;
    // The min keeps a point on the right edge, which maps to column == columns, on the last
    // column. Zero columns give 0.
    const uint32_t column = std::min(to_index(static_cast<float>(columns) * (x - image.left) / width),
                                     columns == 0 ? 0u : columns - 1);
    const uint32_t row = std::min(to_index(static_cast<float>(rows) * (y - image.top) / height), rows == 0 ? 0u : rows - 1);
    return std::pair(column, row);
}

std::optional<std::string> pixel_readout(const decode::DecodedFrame& frame, uint32_t column, uint32_t row) {
    if (const auto* grey = frame.grey()) {
        // The index is built in 64 bits. The column test is needed because an out-of-range column
        // would otherwise land in the next row's samples.
        const uint64_t index = static_cast<uint64_t>(row) * frame.columns + column;
        if (column >= frame.columns || index >= grey->samples.size()) return std::nullopt;
        return fmt::format(text_of(Text::GreyReadout), column, row, static_cast<double>(grey->samples[index]),
                           frame.rescale_type.value_or(""));
    }
    // Colour frames read through rgb_pixel_at, which gives none outside the frame.
    const auto rgb = pixel::rgb_pixel_at(frame, column, row);
    if (!rgb) return std::nullopt;
    return fmt::format(text_of(Text::ColourReadout), column, row, (*rgb)[0], (*rgb)[1], (*rgb)[2]);
}

// For example, 400×300 is Medium because its width is below 420, and 200×119 is Small.
SizeClass size_class(float width, float height) {
    if (width >= 420 && height >= 300) return SizeClass::Large;
    if (width >= 200 && height >= 120) return SizeClass::Medium;
    return SizeClass::Small;
}

float corner_font_size(SizeClass size) { return size == SizeClass::Small ? 10.0f : 11.5f; }
float mark_font_size(SizeClass size) { return size == SizeClass::Small ? 10.0f : 12.0f; }

// Small cells get only the counter, the short lossy mark, the first warning and either the window
// or the zoom. Medium cells add the name and modality. Large cells add the description, date,
// readout and every warning.
OverlayBlocks overlay_blocks(const OverlayFacts& facts) {
    OverlayBlocks blocks;
    const bool patient_lines = facts.size != SizeClass::Small;
    const bool detail_lines = facts.size == SizeClass::Large;
    if (facts.series && patient_lines) {
        const SeriesInfo& s = *facts.series;
        blocks.top_left.push_back(
            {s.patient_name.empty() ? scan::text_of(scan::Text::NoName) : s.patient_name, kOverlayColour});
        if (detail_lines) {
            // The series description is preferred and the study description is the fallback. The
            // line is left out when both are empty.
            const std::string& description = s.series_description.empty() ? s.study_description : s.series_description;
            if (!description.empty()) blocks.top_left.push_back({description, kOverlayColour});
            blocks.top_right.push_back({attrs::format_date(s.study_date), kOverlayColour});
        }
        blocks.top_right.push_back({s.modality, kOverlayColour});
    }
    blocks.bottom_left.push_back(
        {fmt::format(text_of(Text::OfTotal), facts.shown_index + 1, facts.count), kOverlayColour});
    if (facts.lossy)
        blocks.bottom_left.push_back(
            {detail_lines ? std::string(tr("lossy")) : std::string(text_of(Text::LossyShort)), kLossyColour});
    // A frame decoded around damage or with something left unapplied says so: every
    // warning in a large cell, the first in the others.
    for (size_t i = 0; i < facts.warnings.size() && (detail_lines || i == 0); ++i)
        blocks.bottom_left.push_back({facts.warnings[i], kLossyColour});
    if (facts.readout && detail_lines) blocks.bottom_right.push_back({*facts.readout, kOverlayColour});
    if (facts.window)
        blocks.bottom_right.push_back(
            {fmt::format(text_of(Text::WindowLevel), facts.window->width, facts.window->centre), kOverlayColour});
    // The zoom line always appears in Medium and Large cells. A Small cell shows it only in place
    // of a missing window line, so it keeps a single line at the bottom right.
    if (patient_lines || !facts.window)
        blocks.bottom_right.push_back({fmt::format(text_of(Text::ZoomPercent), facts.zoom_percent), kOverlayColour});
    return blocks;
}

//-----------------------------------------------------------------------------
// [SECTION] Painting helpers
//-----------------------------------------------------------------------------

namespace {

// Where draw_corner_text puts line j of `count`: its y and how it is anchored there.
struct CornerLine {
    float y;
    Anchor anchor;
};
CornerLine corner_line(float anchor_y, CornerAlign align, float size, size_t j, size_t count) {
    // Lines are spaced by the font size plus 3 pixels.
    const float step = size + 3;
    const bool bottom = align == CornerAlign::LeftBottom || align == CornerAlign::RightBottom;
    const bool right = align == CornerAlign::RightTop || align == CornerAlign::RightBottom;
    const Anchor anchor = bottom ? (right ? Anchor::RightBottom : Anchor::LeftBottom)
                                 : (right ? Anchor::RightTop : Anchor::LeftTop);
    // Top-aligned lines run down from the anchor. Bottom-aligned lines end at it, with line j
    // placed count − 1 − j steps above it. For example, three lines of size 11.5 at anchor 500 sit
    // at 471, 485.5 and 500.
    return {bottom ? anchor_y - static_cast<float>(count - 1 - j) * step : anchor_y + static_cast<float>(j) * step,
            anchor};
}

}  // namespace

void draw_corner_text(ImDrawList* painter, float anchor_x, float anchor_y, CornerAlign align,
                      const std::vector<OverlayLine>& lines, ImFont* font, float size, float max_width) {
    for (size_t j = 0; j < lines.size(); ++j) {
        const CornerLine line = corner_line(anchor_y, align, size, j, lines.size());
        // Each line is shortened to max_width before drawing, the same way corner_text_box
        // measures it.
        const std::string text = elide_text(font, size, lines[j].text, max_width);
        // A dark copy one pixel down and right is drawn first as the shadow, then the text in its
        // own colour.
        draw_plain_text(painter, font, size, anchor_x + 1, line.y + 1, line.anchor, IM_COL32(0, 0, 0, 220), text);
        draw_plain_text(painter, font, size, anchor_x, line.y, line.anchor, lines[j].colour, text);
    }
}

ScreenRect corner_text_box(float anchor_x, float anchor_y, CornerAlign align, const std::vector<OverlayLine>& lines,
                           ImFont* font, float size, float max_width) {
    // No lines gives a zero-size box at the anchor, so it cannot block any label.
    if (lines.empty()) return {anchor_x, anchor_y, anchor_x, anchor_y};
    // The box starts inverted, so the first line sets every edge.
    ScreenRect box{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (size_t j = 0; j < lines.size(); ++j) {
        const CornerLine line = corner_line(anchor_y, align, size, j, lines.size());
        const float width = text_width(font, size, elide_text(font, size, lines[j].text, max_width));
        const bool right = line.anchor == Anchor::RightTop || line.anchor == Anchor::RightBottom;
        const bool bottom = line.anchor == Anchor::LeftBottom || line.anchor == Anchor::RightBottom;
        // Right-anchored lines extend left of the anchor, and bottom-anchored lines extend up by
        // one font size.
        const float left = right ? anchor_x - width : anchor_x, top = bottom ? line.y - size : line.y;
        // The extra pixel on the right and bottom covers the shadow's offset.
        box.left = std::min(box.left, left), box.right = std::max(box.right, left + width + 1);
        box.top = std::min(box.top, top), box.bottom = std::max(box.bottom, top + size + 1);
    }
    return box;
}

}  // namespace app

namespace annot {

using app::Anchor;
using viewing::ScreenRect;

//-----------------------------------------------------------------------------
// [SECTION] Image mapping, measurement input, measurement and GSPS drawing
//-----------------------------------------------------------------------------

namespace {

constexpr uint32_t kMeasurementColour = IM_COL32(255, 224, 70, 255);
constexpr uint32_t kGspsColour = IM_COL32(90, 220, 235, 255);
constexpr float kMeasurementStroke = 1.6f;
constexpr float kGspsStroke = 1.5f;
constexpr float kAnnotationFontSize = 12.0f;
constexpr float kLabelLineStep = kAnnotationFontSize + 3;  // from one line of a label to the next
constexpr float kLabelInset = 3;         // keeps labels clear of the active cell's frame
constexpr float kPositionBarWidth = 12;  // the position bar and its ticks, at the cell's right edge

// One draw list indexes at most 65,536 vertices (16-bit indices), and going past that
// aborts the program. The cells, their graphics, measurements and overlays share the
// central area's list: presentation-state graphics stop well short of the limit, so that
// a file with a great many of them still leaves room for everything drawn after them.
constexpr size_t kGraphicsVertexCeiling = 40000;

// Vertices the toolkit makes for a record: four per point of a thick antialiased line,
// at most four per byte of a text.
size_t record_vertices(const DrawRecord& r) {
    // For example, a 100-byte text counts as 400 vertices, as does a 100-point line.
    return 4 * (r.kind == DrawRecord::Kind::Text ? r.text.size() : r.points.size());
}

void polyline(ImDrawList* painter, const std::vector<ScreenPoint>& points, uint32_t colour, float stroke, bool closed) {
    std::vector<ImVec2> vertices;
    vertices.reserve(points.size());
    for (const ScreenPoint& p : points) vertices.emplace_back(p.x, p.y);
    // A closed polyline joins the last point back to the first.
    painter->AddPolyline(vertices.data(), int(vertices.size()), colour, closed ? ImDrawFlags_Closed : ImDrawFlags_None,
                         stroke);
}

// The text is computed from the draft's points before those points are moved into the measurement.
void finish(ViewerApp& app, const FrameId& shown, const decode::DecodedFrame& frame, MeasurementDraft draft) {
    Measurement m;
    m.kind = draft.kind;
    m.lines = measure::measurement_text(draft.kind, draft.points, frame);
    m.points = std::move(draft.points);
    // Measurements are filed by frame id, and the frame's list is created on its first
    // measurement.
    app.media.measurements[shown].push_back(std::move(m));
}

}  // namespace

ImagePoint screen_to_image(const ScreenRect& image, bool mirror, float columns, float rows, float x, float y) {
    // The 0.001 floor keeps a zero-size rect from dividing by zero.
    float u = (x - image.left) / std::max(image.width(), 0.001f);
    const float v = (y - image.top) / std::max(image.height(), 0.001f);
    // Mirroring flips the normalised horizontal position. For example, with a rect from 100 to 300
    // and 512 columns, x = 150 gives 128, or 384 when mirrored.
    if (mirror) u = 1 - u;
    return {u * columns, v * rows};
}

// This is the inverse of screen_to_image. Image points are placed back on the rect with the same
// mirroring.
ScreenPoint image_to_screen(const ScreenRect& image, bool mirror, float columns, float rows, ImagePoint p) {
    const float u = p.x / columns;
    return {image.left + (mirror ? 1 - u : u) * image.width(), image.top + (p.y / rows) * image.height()};
}

bool belongs_to(const MeasurementDraft& draft, const FrameId& shown) { return draft.frame == shown; }

void measurement_input(ViewerApp& app, const FrameId& shown, const decode::DecodedFrame& frame,
                       const MeasureInput& in) {
    std::optional<MeasurementDraft>& draft = app.measurement_draft;
    // The angle tool works by clicks, not drags. Each click adds a point to an angle draft on this
    // frame, and any other draft is replaced by a new one holding this point.
    if (app.tool == ViewportTool::Angle) {
        if (!in.clicked || !in.pointer) return;
        if (draft && draft->kind == ViewportTool::Angle && belongs_to(*draft, shown))
            draft->points.push_back(*in.pointer);
        else
            draft = MeasurementDraft{shown, ViewportTool::Angle, {*in.pointer}};
        return;
    }
    // Tools that do not measure leave the draft alone.
    if (!is_measurement_tool(app.tool)) return;
    // A drag start begins a two-point draft with both points at the pointer. Any earlier draft is
    // dropped.
    if (in.drag_started && in.pointer) draft = MeasurementDraft{shown, app.tool, {*in.pointer, *in.pointer}};
    // Only a two-point draft on this frame follows the pointer.
    if (in.dragging && in.pointer && draft && belongs_to(*draft, shown) && draft->points.size() == 2)
        draft->points[1] = *in.pointer;
    if (in.drag_stopped && draft) {
        // The release ends the drag where it happens: a last move that arrives in the same
        // frame as the release is seen only here.
        if (in.pointer && belongs_to(*draft, shown) && draft->points.size() == 2) draft->points[1] = *in.pointer;
        // The draft is taken and cleared before the checks, so every release ends it, even one
        // that is then thrown away.
        MeasurementDraft taken = std::move(*draft);
        draft.reset();
        // A draft from another frame, or one short of two points, is discarded here.
        if (taken.points.size() < 2 || !belongs_to(taken, shown)) return;
        const double dx = double(taken.points[1].x) - double(taken.points[0].x);
        const double dy = double(taken.points[1].y) - double(taken.points[0].y);
        // A short drag is a slip of the hand, not a measurement.
        if (std::sqrt(dx * dx + dy * dy) > 1.5) finish(app, shown, frame, std::move(taken));
    }
}

// This runs every frame after the input, so an angle is finished as soon as its third point
// arrives.
void complete_angle(ViewerApp& app, const FrameId& shown, const decode::DecodedFrame& frame) {
    std::optional<MeasurementDraft>& draft = app.measurement_draft;
    // Only an angle draft on the shown frame with at least three points completes.
    if (!draft || draft->kind != ViewportTool::Angle || !belongs_to(*draft, shown) || draft->points.size() < 3) return;
    MeasurementDraft taken = std::move(*draft);
    draft.reset();
    finish(app, shown, frame, std::move(taken));
}

std::optional<LabelRequest> draw_measurement(const MeasureCanvas& canvas, ViewportTool kind,
                                             std::span<const ImagePoint> own, const std::vector<std::string>& text,
                                             std::optional<ImagePoint> live) {
    std::vector<ScreenPoint> p;
    p.reserve(own.size() + 1);
    for (const ImagePoint& q : own)
        p.push_back(image_to_screen(canvas.image, canvas.mirror, canvas.columns, canvas.rows, q));
    // The live point is the pointer's position, which lets an unfinished angle draw its next arm.
    if (live) p.push_back(image_to_screen(canvas.image, canvas.mirror, canvas.columns, canvas.rows, *live));
    ImDrawList* painter = canvas.painter;
    ScreenPoint anchor;
    switch (kind) {
        case ViewportTool::Distance:
            // A distance needs two points; its label anchors at the midpoint.
            if (p.size() < 2) return std::nullopt;
            painter->AddLine(ImVec2(p[0].x, p[0].y), ImVec2(p[1].x, p[1].y), kMeasurementColour, kMeasurementStroke);
            anchor = {(p[0].x + p[1].x) / 2, (p[0].y + p[1].y) / 2};
            break;
        case ViewportTool::Angle:
            // An angle draws its first arm from two points and its second from three. The label
            // anchors at the vertex p[1], or at the lone point.
            if (p.empty()) return std::nullopt;
            if (p.size() >= 2)
                painter->AddLine(ImVec2(p[0].x, p[0].y), ImVec2(p[1].x, p[1].y), kMeasurementColour, kMeasurementStroke);
            if (p.size() >= 3)
                painter->AddLine(ImVec2(p[1].x, p[1].y), ImVec2(p[2].x, p[2].y), kMeasurementColour, kMeasurementStroke);
            anchor = p.size() >= 2 ? p[1] : p[0];
            break;
        case ViewportTool::RectangleRoi:
        case ViewportTool::EllipseRoi: {
            if (p.size() < 2) return std::nullopt;
            // The corners are normalised, so a drag in any direction gives the same box. Labels
            // anchor at its bottom-right corner.
            const float x0 = std::min(p[0].x, p[1].x), x1 = std::max(p[0].x, p[1].x);
            const float y0 = std::min(p[0].y, p[1].y), y1 = std::max(p[0].y, p[1].y);
            if (kind == ViewportTool::RectangleRoi) {
                // A closed polyline keeps the stroke centred on the outline.
                polyline(painter, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, kMeasurementColour, kMeasurementStroke, true);
            } else {
                const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, rx = (x1 - x0) / 2, ry = (y1 - y0) / 2;
                std::vector<ScreenPoint> outline;
                // The 65 points run from angle 0 to 2π, with the last on the first, so the open
                // polyline closes the ellipse.
                for (int i = 0; i <= 64; ++i) {
                    const double t = 2 * M_PI * i / 64;
                    outline.push_back({cx + rx * float(std::cos(t)), cy + ry * float(std::sin(t))});
                }
                polyline(painter, outline, kMeasurementColour, kMeasurementStroke, false);
            }
            anchor = {x1, y1};
            break;
        }
        // Tools that are not measurements draw nothing and ask for no label.
        default: return std::nullopt;
    }
    // A dot marks every point, including the live one.
    for (const ScreenPoint& q : p) painter->AddCircleFilled(ImVec2(q.x, q.y), 2.5f, kMeasurementColour);
    // Empty text asks for no label, as with an angle draft.
    if (text.empty()) return std::nullopt;
    LabelRequest label;
    label.anchor = anchor;
    // The shape's screen bounding box is what place_labels keeps the label clear of.
    label.shape = {p[0].x, p[0].y, p[0].x, p[0].y};
    for (const ScreenPoint& q : p) {
        label.shape.left = std::min(label.shape.left, q.x), label.shape.right = std::max(label.shape.right, q.x);
        label.shape.top = std::min(label.shape.top, q.y), label.shape.bottom = std::max(label.shape.bottom, q.y);
    }
    for (const std::string& line : text)
        label.width = std::max(label.width, app::text_width(canvas.font, kAnnotationFontSize, line));
    label.width += 1;  // the shadow
    // For example, two lines give 15 + 12 + 1 = 28 pixels. Text is non-empty here, so the size − 1
    // does not wrap.
    label.height = float(text.size() - 1) * kLabelLineStep + kAnnotationFontSize + 1;
    return label;
}

// Lines stack down from the placed corner, one label line step apart.
void draw_measurement_label(const MeasureCanvas& canvas, ScreenPoint corner, const std::vector<std::string>& text) {
    for (size_t i = 0; i < text.size(); ++i)
        app::draw_shadowed_text(canvas.painter, canvas.font, kAnnotationFontSize,
                                {corner.x, corner.y + float(i) * kLabelLineStep}, Anchor::LeftTop, text[i],
                                kMeasurementColour);
}

void draw_gsps_graphic(ImDrawList* painter, const ScreenRect& image, bool mirror, float columns, float rows, ImFont* font,
                       const GspsGraphic& graphic) {
    // A draw list already at the ceiling takes no more graphics.
    if (size_t(painter->VtxBuffer.Size) >= kGraphicsVertexCeiling) return;
    const ImVec2 clip_min = painter->GetClipRectMin(), clip_max = painter->GetClipRectMax();
    // Records are built against the painter's current clip rect, the visible part of the cell.
    const std::vector<DrawRecord> records =
        gsps_draw_records(graphic, {image, mirror, columns, rows}, {clip_min.x, clip_min.y, clip_max.x, clip_max.y});
    size_t vertices = 0;
    for (const DrawRecord& r : records) vertices += record_vertices(r);
    // The whole graphic is estimated first and left out if it would pass the ceiling. A graphic is
    // therefore drawn completely or not at all.
    if (size_t(painter->VtxBuffer.Size) + vertices > kGraphicsVertexCeiling) return;
    for (const DrawRecord& r : records) {
        switch (r.kind) {
            case DrawRecord::Kind::Line:
            case DrawRecord::Kind::ClosedLine:
                polyline(painter, r.points, kGspsColour, kGspsStroke, r.kind == DrawRecord::Kind::ClosedLine);
                break;
            case DrawRecord::Kind::Text:
                // Screen-sized text: the same at every zoom.
                app::draw_plain_text(painter, font, kAnnotationFontSize, r.points[0].x, r.points[0].y, Anchor::LeftCentre,
                                     kGspsColour, r.text);
                break;
        }
    }
}

namespace {

//-----------------------------------------------------------------------------
// [SECTION] View interaction (wheel, zoom gesture, drags, double click)
//-----------------------------------------------------------------------------

// The pointer facts of the cell's button for this frame.
struct CellPointer {
    bool hovered = false;
    bool clicked = false;        // some button pressed and released on the cell
    bool primary_click = false;  // ... the primary one, without moving past the drag threshold
    bool drag_started = false;  // a press on the cell in this frame
    bool dragged = false;       // held since an earlier frame
    bool drag_stopped = false;  // released (or lost) in this frame
    std::optional<ImVec2> position;
};

// Zoom by one wheel line with Ctrl (or Super) held: the toolkit's zoom gesture.
constexpr float kZoomPerLine = 0.2f;

void step_by_wheel(const ViewerApp& app, ViewportState& cell, const platform::GuiContext& ctx) {
    for (const platform::InputEvent& event : ctx.input_events()) {
        const auto* wheel = std::get_if<platform::Wheel>(&event.data);
        // Wheel lines with Ctrl or Command held are zoom, not stepping.
        if (!wheel || wheel->modifiers.ctrl || wheel->modifiers.command) continue;
        // Fractional lines accumulate across frames. For example, 0.4 then 0.8 gives one step and
        // leaves 0.2.
        cell.wheel_accumulator += wheel->dy;  // the shell reports lines (notches)
    }
    const uint64_t n = app::image_count(app, cell);
    // Each whole positive line steps one image back, toward index 0.
    while (cell.wheel_accumulator >= 1.0f) {
        cell.wheel_accumulator -= 1.0f;
        // With no images the accumulator still drains, so old lines do not step a later series.
        if (n == 0) continue;
        // Index 0 stays at 0, and an index left past the end is clamped to the last image.
        cell.image_index = cell.image_index == 0 ? 0 : std::min(cell.image_index - 1, n - 1);
        cell.navigated = true;
        cell.last_direction = -1;
    }
    // Each whole negative line steps one image forward.
    while (cell.wheel_accumulator <= -1.0f) {
        cell.wheel_accumulator += 1.0f;
        if (n == 0) continue;
        cell.image_index = std::min(cell.image_index + 1, n - 1);
        cell.navigated = true;
        cell.last_direction = 1;
    }
}

float gesture_zoom_factor(const platform::GuiContext& ctx) {
    float lines = 0;
    for (const platform::InputEvent& event : ctx.input_events())
        if (const auto* wheel = std::get_if<platform::Wheel>(&event.data))
            if (wheel->modifiers.ctrl || wheel->modifiers.command) lines += wheel->dy;
    // The factor is exponential in the lines, so opposite lines cancel exactly. One line zooms by
    // about 1.22 and minus one by about 0.82.
    return std::exp(kZoomPerLine * lines);
}

void window_level_drag(ViewportState& cell, ImVec2 delta) {
    // The drag flag is set even for colour frames. wants_preview still requires grey before it
    // uses a reduced copy.
    cell.wl_dragging = true;
    const decode::DecodedFrame* frame = app::shown_decoded(cell).get();
    if (!frame || !frame->is_grey()) return;
    // A drag that gives no window leaves the current one in place.
    if (auto window = viewing::dragged_window(*frame, cell.window, delta.x, delta.y)) cell.window = window;
}

void zoom_about(ViewportState& cell, const ScreenRect& r, float factor, ImVec2 anchor) {
    // The cell's pan and zoom are handed to viewing::zoom_about, with the anchor and the cell's
    // centre in screen coordinates.
    viewing::zoom_about(cell.pan, cell.zoom, factor, {anchor.x, anchor.y}, {r.centre_x(), r.centre_y()});
}

void view_interaction(const ViewerApp& app, ViewportState& cell, const platform::GuiContext& ctx, const ScreenRect& r,
                      const CellPointer& pointer) {
    step_by_wheel(app, cell, ctx);
    const ImVec2 centre(r.centre_x(), r.centre_y());
    const float z = gesture_zoom_factor(ctx);
    // A factor within 0.0001 of 1 means no zoom lines were seen, and pan and zoom are left
    // untouched.
    if (std::fabs(z - 1.0f) > 0.0001f) zoom_about(cell, r, z, pointer.position.value_or(centre));

    const ImGuiIO& io = ImGui::GetIO();
    // Only the frames after the press with actual pointer movement count as a drag.
    if (pointer.dragged && (io.MouseDelta.x != 0 || io.MouseDelta.y != 0)) {
        const ImVec2 delta = io.MouseDelta;
        // Right and middle drags pan with any tool. They are tested first, so they win over a left
        // button held at the same time.
        if (ImGui::IsMouseDown(ImGuiMouseButton_Right) || ImGui::IsMouseDown(ImGuiMouseButton_Middle)) {
            cell.pan[0] += delta.x;
            cell.pan[1] += delta.y;
        } else if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            switch (app.tool) {
                case ViewportTool::WindowLevel: window_level_drag(cell, delta); break;
                case ViewportTool::Pan:
                    cell.pan[0] += delta.x;
                    cell.pan[1] += delta.y;
                    break;
                case ViewportTool::Zoom:
                    // Dragging up zooms in. For example, dy = −100 gives a factor of about 2.72,
                    // and dy ≈ 69 down halves the zoom.
                    zoom_about(cell, r, std::exp(-0.01f * delta.y), pointer.position.value_or(centre));
                    break;
                default: break;  // measurement tools act after the image is laid out
            }
        }
    }
    // A primary double click without dragging returns zoom and pan to the same values as fit_view.
    if (pointer.primary_click && io.MouseClickedLastCount[ImGuiMouseButton_Left] == 2) {
        cell.zoom = 1.0f;
        cell.pan = {0.0f, 0.0f};
    }
}

// Presentation-state graphics of the shown image, in list order.
void draw_presentation_states(const ViewerApp& app, const ViewportState& cell, ImDrawList* painter, ImFont* font,
                              const ScreenRect& image, const decode::DecodedFrame& frame, const std::string* uid) {
    // Graphics are drawn only when they are switched on, the shown instance has a UID, and the
    // cell has a series that names the patient.
    if (!app.show_gsps || !uid || uid->empty() || !cell.assigned_series) return;
    const auto* lists = model::gsps_graphics_of(app.media.model, cell.assigned_series->study.patient, *uid);
    if (!lists) return;
    for (const GspsGraphicList& list : *lists) {
        // Null graphic lists are skipped.
        if (!list) continue;
        for (const GspsGraphic& graphic : *list)
            draw_gsps_graphic(painter, image, cell.mirror, float(frame.columns), float(frame.rows), font, graphic);
    }
}

void measurements_of_cell(ViewerApp& app, const ViewportState& cell, ImDrawList* painter, ImFont* font,
                          const ScreenRect& image, const decode::DecodedFrame& frame, const CellPointer& pointer,
                          std::span<const ScreenRect> cell_texts) {
    // This is only reached from image_state, where a decoded shown frame exists.
    const FrameId& shown = cell.shown_frame->job.id;
    const float columns = float(frame.columns), rows = float(frame.rows);
    std::optional<ImagePoint> at;
    if (pointer.position)
        at = screen_to_image(image, cell.mirror, columns, rows, pointer.position->x, pointer.position->y);

    // Input reaches the measurement tools only while the cell is hovered or a press or release of
    // its button is under way.
    if (pointer.hovered || pointer.dragged || pointer.drag_started || pointer.drag_stopped) {
        const bool primary = ImGui::IsMouseDown(ImGuiMouseButton_Left);
        MeasureInput in;
        in.clicked = pointer.primary_click;
        // The start and movement of a measurement need the primary button. Any release ends a
        // draft.
        in.drag_started = pointer.drag_started && primary;
        in.dragging = pointer.dragged && primary;
        in.drag_stopped = pointer.drag_stopped;
        in.pointer = at;
        measurement_input(app, shown, frame, in);
    }
    complete_angle(app, shown, frame);

    // The shapes first, then their labels, placed together: inside the cell, clear of its
    // corner texts and of each other, the finished measurements' in their order, the
    // draft's last.
    const MeasureCanvas canvas{painter, image, cell.mirror, columns, rows, font};
    std::vector<LabelRequest> labels;
    std::vector<const std::vector<std::string>*> texts;
    // Labels and their texts are collected in step, so texts[i] belongs to labels[i]. The texts
    // are kept by address, which is why no_text and draft_text live until the labels are drawn.
    const auto shape = [&](ViewportTool kind, std::span<const ImagePoint> points, const std::vector<std::string>& text,
                           std::optional<ImagePoint> live) {
        if (const auto label = draw_measurement(canvas, kind, points, text, live)) {
            labels.push_back(*label);
            texts.push_back(&text);
        }
    };
    if (const auto found = app.media.measurements.find(shown); found != app.media.measurements.end())
        for (const Measurement& m : found->second) shape(m.kind, m.points, m.lines, std::nullopt);
    const std::optional<MeasurementDraft>& draft = app.measurement_draft;
    const std::vector<std::string> no_text;
    std::vector<std::string> draft_text;
    if (draft && belongs_to(*draft, shown)) {
        if (draft->kind == ViewportTool::Angle) {
            // An angle draft has no text yet. It shows its next arm to the pointer only while the
            // cell is hovered.
            shape(draft->kind, draft->points, no_text, pointer.hovered ? at : std::nullopt);
        } else {
            // The text of a dragged draft is recomputed every frame from its current points.
            draft_text = measure::measurement_text(draft->kind, draft->points, frame);
            shape(draft->kind, draft->points, draft_text, std::nullopt);
        }
    }
    // Without any label there is nothing left to place.
    if (labels.empty()) return;
    // The cell as far as it can be seen, less the active cell's frame and the position bar
    // along its right edge, which are painted over the labels.
    const ImVec2 clip_min = painter->GetClipRectMin(), clip_max = painter->GetClipRectMax();
    // The room is inset 3 pixels on the left, top and bottom, and 12 on the right for the position
    // bar.
    const ScreenRect room{clip_min.x + kLabelInset, clip_min.y + kLabelInset, clip_max.x - kPositionBarWidth,
                          clip_max.y - kLabelInset};
    // place_labels gives one corner per label, in the same order.
    const std::vector<ScreenPoint> corners = place_labels(labels, room, cell_texts);
    for (size_t i = 0; i < corners.size(); ++i) draw_measurement_label(canvas, corners[i], *texts[i]);
}

void open_document(ViewerApp& app, const platform::GuiContext& ctx, const InstanceRecord& instance) {
    // The instance record is cloned before it is handed to open_document_externally.
    app::open_document_externally(app, ctx, model::clone_instance_record(instance));
}

void debug_input_lines(const ViewerApp& app, const platform::GuiContext& ctx) {
    // With input debugging on, each key and wheel event of the frame is printed to stderr.
    if (!app.debug_input) return;
    for (const platform::InputEvent& event : ctx.input_events())
        if (std::holds_alternative<platform::KeyEvent>(event.data) || std::holds_alternative<platform::Wheel>(event.data))
            std::fprintf(stderr, "[input] %s\n", platform::describe(event).c_str());
}

//-----------------------------------------------------------------------------
// [SECTION] The cell
//-----------------------------------------------------------------------------

void placeholder(ImDrawList* painter, ImFont* font, const ScreenRect& r, std::string_view text, uint32_t colour) {
    // Cells no larger than 90×40 get no placeholder text.
    if (!(r.width() > 90 && r.height() > 40)) return;
    const float wrap = r.width() - 24;
    // The text is measured with the same wrap width used to draw it, so the block can be centred
    // in the cell.
    const ImVec2 extent = font->CalcTextSizeA(12.0f, FLT_MAX, wrap, text.data(), text.data() + text.size());
    painter->AddText(font, 12.0f, ImVec2(r.centre_x() - extent.x / 2, r.centre_y() - extent.y / 2), colour,
                     text.data(), text.data() + text.size(), wrap);
}

std::pair<std::string_view, std::string_view> document_texts(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::Pdf: return {tr("doc_pdf"), tr("doc_pdf_open")};
        case ObjectKind::Video: return {tr("doc_video"), tr("doc_video_open")};
        case ObjectKind::Waveform: return {tr("doc_wave"), tr("doc_wave_open")};
        // Kinds other than PDF, video and waveform use the structured report texts.
        default: return {tr("doc_sr"), tr("doc_sr_open")};
    }
}

// Centres the next item of the given width in the current column.
void centre_next(float item_width) {
    const float avail = ImGui::GetContentRegionAvail().x;
    // The offset is floored at zero, so an item wider than the column starts at its left edge.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max((avail - item_width) / 2, 0.0f));
}

// Dimmed text on the viewport, which is black in both themes: a colour of its own, not
// the theme's weak text (the light theme's is dark).
void centred_dimmed(std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, app::kViewportWeakText);
    const float width = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    // Text wider than the column wraps instead of being centred.
    if (width > ImGui::GetContentRegionAvail().x) {
        ImGui::TextWrapped("%.*s", int(text.size()), text.data());
    } else {
        centre_next(width);
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
    }
    ImGui::PopStyleColor();
}

void document_box(ViewerApp& app, const platform::GuiContext& ctx, ImFont* font, const ScreenRect& r,
                  const std::vector<InstanceRecord>& documents, const std::optional<app::SeriesInfo>& info) {
    // The box is clamped to 80 to 420 wide and 40 to 340 high. For example, a 300×200 cell gives
    // 276×184.
    const float width = std::clamp(r.width() - 24, 80.0f, 420.0f);
    const float height = std::clamp(r.height() - 16, 40.0f, 340.0f);
    ImGui::SetCursorScreenPos(ImVec2(r.centre_x() - width / 2, r.centre_y() - height / 2));
    // The chosen document is opened after both child windows end, not inside them.
    const InstanceRecord* chosen = nullptr;
    if (ImGui::BeginChild("##documents", ImVec2(width, height), false, ImGuiWindowFlags_NoScrollbar)) {
        // The first document's kind titles the box for the whole list.
        const auto [kind_text, open_text] = document_texts(model::object_kind(documents.front()));
        const ImVec2 extent = font->CalcTextSizeA(16.0f, FLT_MAX, 0.0f, kind_text.data(), kind_text.data() + kind_text.size());
        const float avail = ImGui::GetContentRegionAvail().x;
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddText(font, 16.0f, ImVec2(at.x + std::max((avail - extent.x) / 2, 0.0f), at.y),
                                            IM_COL32(110, 190, 235, 255), kind_text.data(),
                                            kind_text.data() + kind_text.size());
        // The title was drawn straight onto the draw list, so a dummy reserves its height in the
        // layout.
        ImGui::Dummy(ImVec2(avail, extent.y));
        if (info) centred_dimmed(info->patient_name);
        ImGui::Dummy(ImVec2(0, 6));
        const ImGuiStyle& style = ImGui::GetStyle();
        // The list height is the row count times a button row, capped at the box height minus 70
        // and floored at 30. For example, three rows of 20 + 4 give 72.
        const float content = float(documents.size()) * (ImGui::GetFrameHeight() + style.ItemSpacing.y);
        const float list_height = std::min(content, std::max(height - 70, 30.0f));
        ImGui::PushStyleColor(ImGuiCol_Text, app::kViewportButtonText);
        if (ImGui::BeginChild("##document_list", ImVec2(avail, list_height))) {
            for (size_t i = 0; i < documents.size(); ++i) {
                const InstanceRecord& document = documents[i];
                std::error_code error;
                // A missing file or a failed size query shows 0 bytes, which document_size_text
                // prints as 1 KiB.
                const uint64_t bytes = document.file ? std::filesystem::file_size(*document.file, error) : 0;
                const std::string label = app::document_button_label(open_text, documents.size(), i,
                                                                     document.instance_number, error ? 0 : bytes);
                centre_next(ImGui::CalcTextSize(label.c_str()).x + 2 * style.FramePadding.x);
                // The index ID keeps identically labelled buttons apart.
                ImGui::PushID(int(i));
                if (ImGui::Button(label.c_str())) chosen = &document;
                ImGui::PopID();
            }
        }
        // Dear ImGui requires EndChild whatever BeginChild returned.
        ImGui::EndChild();
        ImGui::PopStyleColor();
        ImGui::Dummy(ImVec2(0, 4));
        centred_dimmed(tr("doc_hint"));
    }
    ImGui::EndChild();
    if (chosen) open_document(app, ctx, *chosen);
}

void error_state(const ViewerApp& app, const ViewportState& cell, ImDrawList* painter, ImFont* font,
                 const ScreenRect& r, const decode::DecodeError& error, uint64_t n) {
    const float room = r.width() - 24;
    // The title sits just above the centre, and the formatted error just below it. Both are
    // shortened to the cell width less 24.
    app::draw_plain_text(painter, font, 12.0f, r.centre_x(), r.centre_y() - 10, Anchor::Centre, IM_COL32(255, 128, 128, 255),
                   app::elide_text(font, 12.0f, tr("decode_error"), room));
    app::draw_plain_text(painter, font, 12.0f, r.centre_x(), r.centre_y() + 8, Anchor::Centre, IM_COL32(220, 220, 220, 255),
                   app::elide_text(font, 12.0f, decode::format_decode_error(error), room));
    if (!app.show_overlays) return;
    // The counter uses the shown frame's index, 1-based, and is elided to half the room.
    const std::vector<app::OverlayLine> counter{
        {fmt::format(app::text_of(app::Text::OfTotal), cell.shown_frame->index + 1, n), app::kOverlayColour}};
    app::draw_corner_text(painter, r.left + 6, r.bottom - 5, app::CornerAlign::LeftBottom, counter, font, 12.0f,
                          room / 2);
}

void position_bar(ImDrawList* painter, const ScreenRect& r, const std::vector<uint64_t>& key_positions,
                  uint64_t shown_index, uint64_t n) {
    // The bar leaves 22% of the height at each end, at most 70 pixels. For example, a 200-pixel
    // cell keeps 44 and a 400-pixel cell keeps 70.
    const float margin = std::min(0.22f * r.height(), 70.0f);
    const float top = r.top + margin, bottom = r.bottom - margin, height = bottom - top;
    painter->AddRectFilled(ImVec2(r.right - 6, top), ImVec2(r.right - 3, bottom), IM_COL32(55, 55, 55, 255), 1.0f);
    // This is only called with n >= 2, so the divisor is at least 1.
    const float last = static_cast<float>(n - 1);
    // Key positions that fall on one pixel row share its tick: a series of thousands of
    // key frames draws no more lines than the bar has rows.
    float tick_row = -FLT_MAX;
    for (uint64_t k : key_positions) {
        // Positions map linearly, from the top of the bar for 0 to its bottom for n − 1.
        const float y = top + height * static_cast<float>(k) / last;
        // Each tick is compared only with the row of the tick drawn just before it.
        if (std::floor(y) == tick_row) continue;
        tick_row = std::floor(y);
        painter->AddLine(ImVec2(r.right - 10, y), ImVec2(r.right - 1, y), IM_COL32(255, 210, 70, 255), 1.5f);
    }
    const float y = top + height * static_cast<float>(shown_index) / last;
    // The shown position is drawn last, over the key ticks, in a thicker blue line.
    painter->AddLine(ImVec2(r.right - 9, y), ImVec2(r.right - 2, y), IM_COL32(70, 150, 230, 255), 2.5f);
}

// Physical pixels per logical pixel.
float display_scale() {
    const float s = ImGui::GetIO().DisplayFramebufferScale.x;
    // A zero or negative scale is treated as 1.
    return s > 0 ? s : 1.0f;
}

void image_state(ViewerApp& app, ViewportState& cell, ImDrawList* painter, ImFont* font, const ScreenRect& r,
                 const CellPointer& pointer, const std::optional<app::SeriesInfo>& info, uint64_t n) {
    // image_state is only called once shown_decoded is non-null.
    const decode::DecodedFrame& frame = *app::shown_decoded(cell);
    const uint64_t shown_index = cell.shown_frame->index;

    // The image rectangle, after a pending one-to-one request of the active cell. The
    // picture is laid out as columns × (rows × pixel aspect).
    const float layout_width = float(frame.columns);
    // The picture's height is scaled by the pixel aspect, so non-square pixels keep their true
    // proportions.
    const float layout_height = float(frame.rows) * viewing::pixel_aspect(frame.spacing);
    if (&cell == &app::active_cell(app)) {
        // The exchange consumes the request, so it applies once and only in the active cell. It is
        // used up even when the fit scale is zero.
        const std::optional<float> request = std::exchange(app.actual_size_request, std::nullopt);
        const float fit = viewing::fit_scale(r.width(), r.height(), layout_width, layout_height);
        if (request && fit > 0) {
            // The zoom is the request divided by the display scale and the fit. For example, 1 / 2
            // / 0.25 gives 2, with the pan centred.
            cell.zoom = viewing::clamp_zoom(*request / display_scale() / fit);
            cell.pan = {0.0f, 0.0f};
        }
    }
    const ScreenRect image = viewing::image_rect(r, layout_width, layout_height, cell.zoom, cell.pan);
    if (cell.texture)
        painter->AddImage(cell.texture.imgui_id(), ImVec2(image.left, image.top), ImVec2(image.right, image.bottom),
                          ImVec2(cell.mirror ? 1.0f : 0.0f, 0.0f), ImVec2(cell.mirror ? 0.0f : 1.0f, 1.0f));

    // The current instance, its key-image flag and the key positions of the cell.
    const SeriesRecord* series =
        cell.assigned_series ? model::find_series(app.media.model, *cell.assigned_series) : nullptr;
    const uint64_t start = cell.frame_range ? cell.frame_range->first : 0;
    const std::string* uid = nullptr;
    // The UID is taken only when the shown position and its instance are both in range, and stays
    // null otherwise.
    if (series && start + shown_index < series->frames.size()) {
        const FrameRef& ref = series->frames[size_t(start + shown_index)];
        if (ref.instance < series->instances.size()) uid = &series->instances[ref.instance].sop_instance_uid;
    }
    // The static empty set gives the reference something to bind to when there is no series.
    static const std::unordered_set<std::string> no_key_images;
    const auto& key_images =
        series ? model::key_images_of(app.media.model, cell.assigned_series->study.patient) : no_key_images;
    const bool key_image = uid && key_images.contains(*uid);
    std::vector<uint64_t> key_positions;
    // Key positions are gathered only when there are key images and at least two images to place
    // them along.
    if (!key_images.empty() && n >= 2 && series)
        key_positions = app::key_image_positions(*series, key_images, cell.frame_range
                                                     ? std::optional<uint64_t>(cell.frame_range->first) : std::nullopt, n);

    // Presentation-state graphics go over the picture and under the measurements and corner texts.
    draw_presentation_states(app, cell, painter, font, image, frame, uid);

    // The corner texts are worked out first: the measurement labels keep clear of them.
    const app::SizeClass size = app::size_class(r.width(), r.height());
    const float corner = app::corner_font_size(size), mark = app::mark_font_size(size);
    // Each corner text may use up to half the cell width less 10, and at least 16 pixels.
    const float room = std::max(r.width() / 2 - 10, 16.0f);
    struct Corner {
        float x, y;
        app::CornerAlign align;
        const std::vector<app::OverlayLine>* lines;
    };
    app::OverlayBlocks blocks;
    std::vector<Corner> corners;
    std::vector<ScreenRect> cell_texts;
    if (app.show_overlays) {
        app::OverlayFacts facts;
        facts.size = size;
        facts.series = info ? &*info : nullptr;
        facts.shown_index = shown_index;
        facts.count = n;
        facts.lossy = frame.lossy;
        facts.warnings = frame.warnings;
        // The pixel readout is worked out only for a large, hovered cell with a valid pointer.
        if (size == app::SizeClass::Large && pointer.hovered && ImGui::IsMousePosValid()) {
            const ImVec2 pointer = ImGui::GetIO().MousePos;
            if (auto index = app::screen_to_pixel_index(image, cell.mirror, frame.columns, frame.rows, pointer.x, pointer.y))
                facts.readout = app::pixel_readout(frame, index->first, index->second);
        }
        if (frame.is_grey()) facts.window = cell.window;
        // For example, 512 columns drawn 256 wide at display scale 2 read as 100%.
        facts.zoom_percent = frame.columns > 0 ? image.width() / float(frame.columns) * display_scale() * 100.0f : 0.0f;
        blocks = app::overlay_blocks(facts);
        // The right-hand corners sit 14 pixels in, clear of the position bar.
        corners = {{r.left + 6, r.top + 5, app::CornerAlign::LeftTop, &blocks.top_left},
                   {r.right - 14, r.top + 5, app::CornerAlign::RightTop, &blocks.top_right},
                   {r.left + 6, r.bottom - 5, app::CornerAlign::LeftBottom, &blocks.bottom_left},
                   {r.right - 14, r.bottom - 5, app::CornerAlign::RightBottom, &blocks.bottom_right}};
        // The corner boxes are measured the same way draw_corner_text lays them out, and the
        // labels keep clear of them.
        for (const Corner& c : corners)
            cell_texts.push_back(app::corner_text_box(c.x, c.y, c.align, *c.lines, font, corner, room));
    }
    // Measurements are drawn before the corner texts, so the texts are painted over them.
    measurements_of_cell(app, cell, painter, font, image, frame, pointer, cell_texts);

    if (app.show_overlays) {
        for (const Corner& c : corners) app::draw_corner_text(painter, c.x, c.y, c.align, *c.lines, font, corner, room);
        if (key_image)
            app::draw_plain_text(painter, font, mark, r.centre_x(), r.top + 5, Anchor::CentreTop, IM_COL32(255, 210, 70, 255),
                           app::text_of(app::Text::KeyImageMark));
        if (cell.cine_playing)
            app::draw_plain_text(painter, font, corner, r.left + 6, r.bottom - 39, Anchor::LeftBottom,
                           IM_COL32(120, 220, 140, 255), app::text_of(app::Text::CineMark));
        // The position bar appears only with at least two images.
        if (n >= 2) position_bar(painter, r, key_positions, shown_index, n);
    }
    // While the wanted image decodes, the old one stays on screen, marked with the 1-based index
    // being loaded.
    if (shown_index != cell.image_index)
        app::draw_plain_text(painter, font, 11.0f, r.centre_x(), r.bottom - 28, Anchor::CentreBottom,
                       IM_COL32(255, 255, 0, 255), fmt::format("{} {}", tr("loading"), cell.image_index + 1));
}

}  // namespace

void draw_viewport(ViewerApp& app, ViewportState& cell, platform::GuiContext& ctx, const ScreenRect& r) {
    ImGui::SetCursorScreenPos(ImVec2(r.left, r.top));
    CellPointer pointer;
    // One invisible button covers the cell for all three mouse buttons. Its size is held to at
    // least 1, since the button needs a non-zero size.
    pointer.clicked =
        ImGui::InvisibleButton("##viewport", ImVec2(std::max(r.width(), 1.0f), std::max(r.height(), 1.0f)),
                               ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                                   ImGuiButtonFlags_MouseButtonMiddle);
    pointer.hovered = ImGui::IsItemHovered();
    {
        // A drag that ends where it began is no click (nor half of a double click).
        const ImGuiIO& io = ImGui::GetIO();
        // A click counts as primary only if the left button is released and the pointer never
        // moved past the drag threshold.
        pointer.primary_click = pointer.clicked && ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
                                io.MouseDragMaxDistanceSqr[ImGuiMouseButton_Left] <
                                    io.MouseDragThreshold * io.MouseDragThreshold;
    }
    // Activation falls in the frame of the press.
    pointer.drag_started = ImGui::IsItemActivated();
    // A drag moves from the frame after the press: the pointer's jump to the press point is
    // no drag.
    pointer.dragged = ImGui::IsItemActive() && !pointer.drag_started;
    pointer.drag_stopped = ImGui::IsItemDeactivated();
    if (ImGui::IsMousePosValid()) pointer.position = ImGui::GetIO().MousePos;
    ImDrawList* painter = ImGui::GetWindowDrawList();
    // Everything drawn for the cell is clipped to it, and the clip is popped on both return paths.
    painter->PushClipRect(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), true);
    painter->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), IM_COL32_BLACK);
    ImFont* font = ctx.font(platform::FontRole::Body);

    const uint64_t n = app::image_count(app, cell);
    // The series' texts wait for their characters (asked for in the frame that lays the
    // series out, long before its picture is decoded, as a rule): a name never shows its
    // fallback marks first.
    std::optional<app::SeriesInfo> info = app::series_info(app.media.model, cell.assigned_series);
    // Without the glyphs, info is dropped, so this frame draws no series texts.
    if (!app::overlay_glyphs_arrived(cell, info, ctx)) info.reset();
    if (n == 0) {
        if (!cell.assigned_series) {
            // While a scan runs, an unassigned cell says media is loading; otherwise it says the
            // cell is empty.
            if (app.media.scan)
                placeholder(painter, font, r, tr("loading_media"), IM_COL32(110, 110, 110, 255));
            else
                placeholder(painter, font, r, tr("empty_viewport"), IM_COL32(70, 70, 70, 255));
        } else {
            const auto documents = app::document_instances_of_series(app.media.model.patients, *cell.assigned_series);
            if (documents.empty())
                placeholder(painter, font, r, tr("no_images_in_series"), IM_COL32(130, 130, 130, 255));
            else
                document_box(app, ctx, font, r, documents, info);
        }
        painter->PopClipRect();
        return;
    }
    // Interaction runs while the cell is hovered, or while one of its drags continues outside it.
    if (pointer.hovered || pointer.dragged) {
        debug_input_lines(app, ctx);
        view_interaction(app, cell, ctx, r, pointer);
    }
    // An out-of-range index draws only the black background.
    if (cell.image_index >= n) {
        // Out of range (a stacked cell past the end): the black background only.
    } else if (const decode::DecodeError* error = app::shown_error(cell)) {
        // A decode error is shown before any picture state.
        error_state(app, cell, painter, font, r, *error, n);
    } else if (app::shown_decoded(cell)) {
        image_state(app, cell, painter, font, r, pointer, info, n);
    } else {
        // With neither an error nor a frame, the cell is still loading.
        app::draw_plain_text(painter, font, 13.0f, r.centre_x(), r.centre_y(), Anchor::Centre, IM_COL32(160, 160, 160, 255),
                       tr("loading"));
    }
    painter->PopClipRect();
}

}  // namespace annot
