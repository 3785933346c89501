// The central area: the viewport grid, each cell's pipeline and drawing, the views that
// cells share, activation, the pictures built side by side and the frames asked for.
#include "app/viewing/viewport_grid.hpp"

#include <algorithm>
#include <chrono>

#include <imgui.h>

#include "app/selection.hpp"
#include "app/viewing/cell_pipeline.hpp"
#include "app/volume/volume_views.hpp"
#include "common/parallel.hpp"
#include "platform/toolkit_internals.hpp"

namespace app {

using viewing::ScreenRect;

std::vector<ScreenRect> cell_rects(const ScreenRect& area, uint64_t rows, uint64_t cols, bool patient_list_shown) {
    const float shift = patient_list_shown ? 6.0f : 0.0f;
    const float left = area.left + shift, width = area.width() - shift;
    const float fc = static_cast<float>(cols), fr = static_cast<float>(rows);
    const float cell_width = std::max((width - 2 * (fc - 1)) / fc, 40.0f);
    const float cell_height = std::max((area.height() - 2 * (fr - 1)) / fr, 40.0f);
    std::vector<ScreenRect> rects;
    rects.reserve(rows * cols);
    for (uint64_t i = 0; i < rows * cols; ++i) {
        const float x = left + static_cast<float>(i % cols) * (cell_width + 2);
        const float y = area.top + static_cast<float>(i / cols) * (cell_height + 2);
        rects.push_back({x, y, x + cell_width, y + cell_height});
    }
    return rects;
}

std::optional<uint64_t> moved_stack_base(uint64_t base, std::span<const StackedCell> cells, uint64_t n) {
    const uint64_t upper = n > cells.size() ? n - cells.size() : 0;
    for (const StackedCell& cell : cells) {
        if (cell.image_index == base + cell.offset) continue;
        // index − offset as a signed difference, clamped: below 0 is 0.
        return cell.image_index >= cell.offset ? std::min(cell.image_index - cell.offset, upper) : 0;
    }
    return std::nullopt;
}

namespace {

SavedView current_view(const ViewportState& cell) { return {cell.window, cell.pan, cell.zoom, cell.invert}; }

// The cell whose view change the other cells of its series copy this frame.
struct ViewSource {
    uint64_t index = 0;
    SavedView view;
    bool wl_dragging = false;
    std::optional<SeriesKey> series;
};

void copy_linked_view(ViewerApp& app, const ViewSource& source) {
    for (uint64_t j = 0; j < cell_count(app); ++j) {
        if (j == source.index) continue;
        ViewportState& c = cell(app, j);
        if (c.assigned_series != source.series || c.frame_range) continue;
        c.window = source.view.window;
        c.pan = source.view.pan;
        c.zoom = source.view.zoom;
        c.invert = source.view.invert;
        c.saved_view = source.view;
        c.wl_dragging = source.wl_dragging;
    }
}

// Keeps the cells of a stacked series on consecutive images; true when the base moved.
bool follow_stack(ViewerApp& app) {
    if (!app.stacked_series) return false;
    const SeriesRecord* series = model::find_series(app.media.model, *app.stacked_series);
    const uint64_t n = series ? series->frames.size() : 0;
    std::vector<uint64_t> members;
    std::vector<StackedCell> stacked;
    for (uint64_t j = 0; j < cell_count(app); ++j) {
        const ViewportState& c = cell(app, j);
        if (c.assigned_series != app.stacked_series || !c.stack_offset) continue;
        members.push_back(j);
        stacked.push_back({c.image_index, *c.stack_offset});
    }
    const std::optional<uint64_t> base = moved_stack_base(app.stack_base, stacked, n);
    if (!base) return false;
    const bool changed = *base != app.stack_base;
    app.stack_base = *base;
    for (uint64_t j : members) {
        ViewportState& c = cell(app, j);
        c.image_index = app.stack_base + *c.stack_offset;
        c.navigated = true;
    }
    return changed;
}

// A window/level drag ends when no button is held: the next frame rebuilds the
// full-resolution picture.
void end_released_drag(ViewportState& c, const PointerFacts& pointer, const platform::GuiContext& ctx) {
    if (!c.wl_dragging || pointer.any_down) return;
    c.wl_dragging = false;
    c.wl_preview.reset();
    ctx.request_repaint();
}

// The pictures of the cells whose textures are stale, built together on the shared pool
// before the cells are drawn (the cells' own steps up to the texture, run early: nothing
// in the pass changes another cell before its turn). A linked window drag rebuilds every
// cell in every frame, and one parallel region for all of them costs far less processor
// time than one per cell. Beyond a memory bound the rest are built in the pass.
// Returns the keys of the pictures built into the cells' buffers.
std::vector<std::optional<TextureKey>> prepare_pictures(ViewerApp& app, const platform::GuiContext& ctx,
                                                        const PointerFacts& pointer, uint64_t max_side) {
    constexpr uint64_t kBatchBytes = 64 * 1048576;
    const uint64_t count = cell_count(app);
    std::vector<std::optional<TextureKey>> prepared(count);
    std::vector<PictureTask> tasks;
    std::vector<uint64_t> owners;
    std::vector<pixel::Picture*> buffers;  // the owners' own
    uint64_t bytes = 0;
    for (uint64_t i = 0; i < count; ++i) {
        ViewportState& c = cell(app, i);
        end_released_drag(c, pointer, ctx);
        sync_active_image(app, c);
        if (auto task = texture_task(c, max_side); task && bytes + task->bytes() <= kBatchBytes) {
            bytes += task->bytes();
            tasks.push_back(std::move(*task));
            owners.push_back(i);
            buffers.push_back(&c.picture);
        }
    }
    if (tasks.size() < 2) return prepared;  // nothing to gain: built in the pass
    auto build = [&](size_t k) { build_picture(tasks[k], *buffers[k]); };
    // The first frame builds them on this thread: the pool's first use from here (the
    // thread's registration, the workers' start) takes longer than the pictures.
    if (!app.first_frame_presented)
        for (size_t k = 0; k < tasks.size(); ++k) build(k);
    else
        parallel::for_each_task(tasks.size(), build);
    for (size_t k = 0; k < tasks.size(); ++k) prepared[owners[k]] = tasks[k].key;
    return prepared;
}

// A grey picture of 1024 × 1024 (what a drag rebuilds at most, see kPreviewSide); one of a
// larger image is built once per change and not kept: sixteen cells of 2048² would hold
// 64 MiB of buffers for nothing.
constexpr uint64_t kKeptBufferBytes = kPreviewSide * kPreviewSide;
constexpr ImU32 kOutline = IM_COL32(70, 140, 220, 200);
constexpr ImU32 kDropFill = IM_COL32(70, 140, 220, 40);
constexpr ImU32 kDropStroke = IM_COL32(110, 190, 235, 255);

}  // namespace

bool viewport_grid(ViewerApp& app, platform::GuiContext& ctx, const ScreenRect& area, const PointerFacts& pointer) {
    const uint64_t count = cell_count(app);
    const std::vector<ScreenRect> rects = cell_rects(area, app.grid_rows, app.grid_cols, app.show_patient_list);
    const uint64_t max_side = texture_side_limit(ctx.max_texture_side());

    const std::vector<std::optional<TextureKey>> prepared = prepare_pictures(app, ctx, pointer, max_side);

    std::optional<uint64_t> clicked, drop_target;
    std::optional<SeriesKey> dropped;
    std::optional<ViewSource> source;
    std::vector<std::vector<DecodeJob>> lists;
    lists.reserve(count);
    std::vector<DecodeJob> on_screen;
    for (uint64_t i = 0; i < count && i < rects.size(); ++i) {
        const ScreenRect& r = rects[i];
        const bool inside = pointer.position && r.contains(pointer.position->first, pointer.position->second);
        if (!pointer.dragged && inside && pointer.pressed) clicked = i;
        const bool is_active = i == app.active_index;
        ViewportState& c = cell(app, i);

        end_released_drag(c, pointer, ctx);
        sync_active_image(app, c);
        if (auto task = texture_task(c, max_side)) {
            pixel::Picture& picture = c.picture;
            if (prepared[size_t(i)] != task->key) build_picture(*task, picture);
            upload_picture(c, ctx, task->key, picture);
            // Buffers are kept for the rebuilds of a drag, which windows at most 1024 px on
            // the longest side; the buffer of a larger full picture is not worth keeping.
            if (picture.bytes.capacity() > kKeptBufferBytes) picture = pixel::Picture{};
        }

        ImGui::SetCursorScreenPos(ImVec2(r.left, r.top));
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::BeginChild("##cell", ImVec2(r.width(), r.height()), false,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                  ImGuiWindowFlags_NoBackground)) {
            annot::draw_viewport(app, c, ctx, r);
            // The outline and the drop mark lie inside the cell; the toolkit paints a child
            // over its parent, so they go on the cell's own painter, after the picture.
            ImDrawList* painter = ImGui::GetWindowDrawList();
            if (is_active && count > 1)
                painter->AddRect(ImVec2(r.left + 0.75f, r.top + 0.75f), ImVec2(r.right - 0.75f, r.bottom - 0.75f),
                                 kOutline, 0.0f, 0, 1.5f);
            if (pointer.dragged && inside) {
                painter->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), kDropFill);
                painter->AddRect(ImVec2(r.left + 2, r.top + 2), ImVec2(r.right - 2, r.bottom - 2), kDropStroke, 0.0f, 0,
                                 2.0f);
            }
        }
        ImGui::EndChild();
        ImGui::PopID();

        sync_active_image(app, c);  // the drawing and the mouse may have moved the index
        // The clock is read at the step: the repaint is asked for relative to it, and the
        // time spent building pictures must not delay the next step.
        cine_step(app, c, ctx, std::chrono::steady_clock::now());
        lists.push_back(cell_prefetch_list(app, c, count));
        if (auto job = image_key_at(app, c, c.image_index)) on_screen.push_back(std::move(*job));

        const SavedView view = current_view(c);
        if (!source && !(view == c.saved_view) && !c.frame_range) source = ViewSource{i, view, c.wl_dragging, c.assigned_series};
        c.saved_view = view;
        request_cell_repaints(c, ctx);

        if (pointer.dragged && inside && pointer.released) {
            drop_target = i;
            dropped = pointer.dragged;
        }
    }

    const std::vector<DecodeJob> wanted = merge_prefetch_lists(lists, app.first_frame_presented);
    if (app.media.decode.queue) loader::request_frames(*app.media.decode.queue, app.media.cache, wanted, on_screen);
    if (source && source->series) copy_linked_view(app, *source);
    const bool stack_moved = follow_stack(app);
    if (source || stack_moved) ctx.request_repaint();
    if (clicked) activate_cell(app, *clicked);
    if (!drop_target) return false;
    if ((app.shown_study && dropped->study == *app.shown_study) ||
        (app.compared_study && dropped->study == *app.compared_study))
        assign_series_to_cell(app, *drop_target, *dropped);
    else
        open_series(app, *dropped);
    app.series_drag.reset();
    return true;
}

void central_panel(ViewerApp& app, platform::GuiContext& ctx, const ScreenRect& rect) {
    if (app.view3d) {
        view3d::draw_view3d(app, ctx, rect);
        return;
    }
    if (app.mpr || app.volume_build) {
        mpr_ui::draw_mpr_view(app, ctx, rect);
        return;
    }

    PointerFacts pointer;
    const ImGuiIO& io = ImGui::GetIO();
    if (ImGui::IsMousePosValid()) pointer.position = std::pair(io.MousePos.x, io.MousePos.y);
    // Presses and releases over another window (Tags, Help) floating above the grid are
    // not the grid's.
    const bool over_grid = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows |
                                                  ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    for (int button = 0; button < ImGuiMouseButton_COUNT; ++button) {
        pointer.pressed |= over_grid && ImGui::IsMouseClicked(button);
        pointer.released |= over_grid && ImGui::IsMouseReleased(button);
        pointer.any_down |= ImGui::IsMouseDown(button);
    }
    if (const ImGuiPayload* payload = ImGui::GetDragDropPayload();
        payload && payload->IsDataType(kSeriesDragType) && app.series_drag)
        pointer.dragged = app.series_drag->key;

    if (viewport_grid(app, ctx, rect, pointer)) platform::toolkit::clear_drag_drop();  // the grid took the dropped series
}

}  // namespace app
