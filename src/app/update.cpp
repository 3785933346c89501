// The per-frame update. Index:
// [SECTION] Worker channels
// [SECTION] Layout
#include "app/update.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <imgui.h>

#include "app/app_texts.hpp"
#include "app/panels/panels.hpp"
#include "app/selection.hpp"
#include "app/theme.hpp"
#include "app/ui_text.hpp"
#include "app/viewing/cell_pipeline.hpp"
#include "app/viewing/viewport_grid.hpp"
#include "app/volume/volume_views.hpp"
#include "app/windows.hpp"
#include "catalogue/reception.hpp"
#include "common/pending_writes.hpp"
#include "common/text.hpp"
#include "platform/icon.hpp"
#include "platform/toolkit_internals.hpp"

// These ViewerApp members only forward to free functions in namespace app, which take the app by
// reference.
void ViewerApp::raw_input_hook(platform::GuiContext& ctx, std::vector<platform::InputEvent>& events) {
    app::raw_input_hook(*this, ctx, events);
}

void ViewerApp::update(platform::GuiContext& ctx) { app::update(*this, ctx); }

// The platform sets the flag once the window is open; until then this thread drains the scan so
// that a first study can be chosen early.
void ViewerApp::while_window_opens(const std::atomic<bool>& window_open) { app::start_while_window_opens(*this, window_open); }

void ViewerApp::prepare(platform::GuiContext& ctx) { app::prepare_first_frame(*this, ctx); }

// The flag records that a frame has reached the screen; request_grid_frames hands it to
// merge_prefetch_lists.
void ViewerApp::presented() {
    first_frame_presented = true;
    app::print_first_image_timing(*this);
}

namespace app {

namespace {

// Before the first frame the GUI thread may wait this long for the scan's first study and
// its pictures: they then appear in the first frame instead of a frame later, which on a
// software renderer costs more than the scan and the decoding of a few pictures.
constexpr auto kFirstFrameWait = std::chrono::milliseconds(60);

template <class Ready>
void wait_until(std::chrono::steady_clock::time_point deadline, Ready ready) {
    // Each pass checks ready first and then sleeps a millisecond, so ready is polled at least once
    // even when the deadline has already passed.
    while (!ready() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

void start_while_window_opens(ViewerApp& app, const std::atomic<bool>& window_open) {
    // The loop ends and requests the grid's frames as soon as there is no scan (finished or never
    // started) or a study is shown; if the window opens first, the loop just ends and requests
    // nothing.
    while (!window_open.load()) {
        // Glyphs can only be asked for through a GuiContext, which this function lacks, so a model
        // change is only noted here and requested in prepare_first_frame.
        if (app.media.scan && poll_scan_events(app)) app.catalogue_glyphs_pending = true;
        if (!app.media.scan || app.shown_study) {
            request_grid_frames(app);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void prepare_first_frame(ViewerApp& app, platform::GuiContext& ctx) {
    // One deadline covers both waits, so the whole preparation lasts at most kFirstFrameWait; time
    // spent in the first wait is taken from the second.
    const auto deadline = std::chrono::steady_clock::now() + kFirstFrameWait;
    wait_until(deadline, [&] {
        if (app.media.scan && poll_scan_events(app)) app.catalogue_glyphs_pending = true;
        return !app.media.scan || app.shown_study.has_value();
    });
    if (app.catalogue_glyphs_pending) request_catalogue_glyphs(app.media.model, ctx);
    app.catalogue_glyphs_pending = false;
    ask_problem_glyphs(app, ctx);
    // The first job of each cell's prefetch list is the picture that cell shows, and only those
    // jobs are waited for below.
    const std::vector<DecodeJob> shown = request_grid_frames(app);
    wait_until(deadline, [&] {
        // Each poll moves finished decodes into the cache; the wait ends once every shown job has
        // a cache entry, at once if there are no shown jobs, or at the deadline.
        loader::receive_decoded(app.media.decode.results, app.media.cache);
        return std::all_of(shown.begin(), shown.end(),
                           [&](const DecodeJob& job) { return app.media.cache.entries.contains(job); });
    });
}

std::vector<DecodeJob> request_grid_frames(ViewerApp& app) {
    // No 2D frames are requested while a 3D view, an MPR view or a volume build is active, or when
    // there is no decode queue; the result is then empty.
    if (app.view3d || app.mpr || app.volume_build || !app.media.decode.queue) return {};
    const uint64_t count = cell_count(app);
    std::vector<std::vector<DecodeJob>> lists;
    std::vector<DecodeJob> shown;
    for (uint64_t i = 0; i < count; ++i) {
        // Lists are kept in cell order, and each is built knowing the total cell count.
        lists.push_back(cell_prefetch_list(app, cell(app, i), count));
        if (!lists.back().empty()) shown.push_back(lists.back().front());
    }
    // All cells' lists are merged into one request, and the merge is told whether the first frame
    // has been presented.
    loader::request_frames(*app.media.decode.queue, app.media.cache,
                           merge_prefetch_lists(lists, app.first_frame_presented));
    return shown;
}

void show_closing_wait(ViewerApp& app, const platform::GuiContext& ctx) {
    // Only while the platform reports the window closing does a write still in progress get
    // described in the status bar, as a message that is not an error.
    if (!ctx.closing()) return;
    if (const auto what = pending_writes::in_progress())
        app.status = StatusMessage{fmt::format(text_of(Text::WritingBeforeClosing), *what), false};
}

// Runs once per frame: the worker channels are drained first (scan, volume build, decoded frames,
// documents), then keys are handled, then panels and windows are drawn from the state those
// results produced.
void update(ViewerApp& app, platform::GuiContext& ctx) {
    // Names in other scripts need their glyphs in the fonts before they can be drawn.
    if (app.media.scan && poll_scan_events(app)) request_catalogue_glyphs(app.media.model, ctx);
    ask_problem_glyphs(app, ctx);
    if (app.volume_build) poll_volume_build(app);
    run_auto_mpr(app, ctx);
    loader::receive_decoded(app.media.decode.results, app.media.cache);
    poll_document_results(app);
    show_closing_wait(app, ctx);
    close_popup_on_escape(ctx);
    handle_shortcuts(app, ctx);
    keep_style_adjusted();
    show_panels(app, ctx);
    show_windows(app, ctx);
    show_drag_label(app);
}

//-----------------------------------------------------------------------------
// [SECTION] Worker channels
//-----------------------------------------------------------------------------

bool poll_scan_events(ViewerApp& app) {
    if (!app.media.scan) return false;
    // receive_events applies the queued scan events to the model and problem list and sums them up
    // as optional progress, optional completion and a changed flag.
    const scan::Drain drain = scan::receive_events(app.media.scan->events, app.media.model, app.media.problems);
    if (drain.progress) {
        app.media.files_seen = drain.progress->files_seen;
        app.media.dicom_found = drain.progress->instances_found;
    }
    if (drain.done) {
        app.media.scan_elapsed = drain.done->elapsed;
        app.media.scan_cancelled = drain.done->cancelled;
    }
    // Progress and completion figures are stored even when nothing changed; only a change leads to
    // the layout being updated and true being returned.
    if (!drain.changed) return false;
    const bool done = drain.done.has_value();
    if (done && app.timing)
        std::fprintf(stderr, "[timing] scan: %llu files, %llu DICOM, %zu problems in %s\n",
                     static_cast<unsigned long long>(app.media.files_seen),
                     static_cast<unsigned long long>(app.media.dicom_found), app.media.problems.size(),
                     text::format_duration(*app.media.scan_elapsed).c_str());
    apply_model_changes(app, done);
    if (done) {
        // On completion the cancel flag is set and the scan is released; an empty app.media.scan
        // makes later calls return false and lets the first-frame waits finish.
        app.media.scan->cancel->store(true);
        app.media.scan.reset();
    }
    return true;
}

void ask_problem_glyphs(ViewerApp& app, const platform::GuiContext& ctx) {
    const std::vector<ScanProblem>& problems = app.media.problems;
    // problems_asked counts problems already sent for glyphs, so each is asked for only once: with
    // 3 asked and 5 present, problems 3 and 4 are joined into one request and the count becomes 5.
    if (app.problems_asked < problems.size()) {
        std::string texts;
        for (size_t i = app.problems_asked; i < problems.size(); ++i)
            texts.append(text::lossy_utf8(problems[i].path.string())).append(problems[i].message);
        app.problem_glyphs.include(ctx.request_glyphs(texts));
        app.problems_asked = problems.size();
    }
    // problems_ready trails problems_asked until the fonts hold every glyph requested so far, and
    // then catches up.
    if (ctx.glyphs_arrived(app.problem_glyphs)) app.problems_ready = app.problems_asked;
}

void apply_model_changes(ViewerApp& app, bool done) {
    // A study is picked while none is shown, and again when the scan finishes unless the user
    // chose a layout; either way it is the first patient's first study, and nothing changes while
    // the model has none.
    if (!app.shown_study || (done && !app.user_chose_layout)) {
        if (app.media.model.patients.empty() || app.media.model.patients.front().studies.empty()) return;
        const PatientRecord& patient = app.media.model.patients.front();
        show_study(app, model::study_key(patient, patient.studies.front()), false);
        return;
    }
    refresh_layout_title(app);
    ViewportState& cell = active_cell(app);
    // The cell's index is set by the first case that holds: a stack offset counts from stack_base,
    // a frame range keeps its position, an untouched cell goes to 0, and otherwise the wanted file
    // and frame are looked up afresh in the changed series.
    if (cell.stack_offset) {
        cell.image_index = app.stack_base + *cell.stack_offset;
    } else if (cell.frame_range) {
        // keeps its position
    } else if (!cell.navigated) {
        cell.image_index = 0;
    } else if (cell.assigned_series && cell.wanted_frame && cell.wanted_frame->id.file) {
        const SeriesRecord* series = model::find_series(app.media.model, *cell.assigned_series);
        // If the series is gone or the frame is not found, the index is left as it was.
        if (!series) return;
        const FrameId& wanted = cell.wanted_frame->id;
        if (auto position = model::frame_position(*series, *wanted.file, wanted.frame))
            cell.image_index = *position;
    }
}

void poll_volume_build(ViewerApp& app) {
    if (!app.volume_build) return;
    VolumeBuildResult result;
    // try_recv does not block; until a value arrives the build simply stays pending.
    if (app.volume_build->result.try_recv(result) != chan::Status::Value) return;
    // The title and the start time are taken out before reset destroys the build state; with
    // volume_build empty, request_grid_frames no longer skips 2D frames.
    std::string title = std::move(app.volume_build->title);
    const auto elapsed = std::chrono::steady_clock::now() - app.volume_build->started;
    app.volume_build.reset();
    if (app.timing)
        if (const auto* volume = std::get_if<MprVolumePtr>(&result); volume && *volume)
            std::fprintf(stderr, "[timing] volume: %llu slices, %llu×%llu, built in %s\n",
                         static_cast<unsigned long long>((*volume)->nz), static_cast<unsigned long long>((*volume)->nx),
                         static_cast<unsigned long long>((*volume)->ny), text::format_duration(elapsed).c_str());
    // The result holds either an error text, which is shown as an error in the status bar, or a
    // volume, which open_3d_when_built sends to the 3D view or to the MPR view.
    if (auto* error = std::get_if<std::string>(&result)) {
        app.status = StatusMessage{fmt::format(text_of(Text::VolumeNotAvailable), *error), true};
    } else if (app.open_3d_when_built) {
        view3d::enter_view3d(app, std::get<MprVolumePtr>(std::move(result)), std::move(title));
    } else {
        mpr_ui::enter_mpr_view(app, std::get<MprVolumePtr>(std::move(result)), std::move(title));
    }
}

// Only the exact value "3d" selects 3D; an unset variable (null) or any other value selects MPR.
bool auto_mpr_opens_3d(const char* value) { return value && std::string_view(value) == "3d"; }

void run_auto_mpr(ViewerApp& app, platform::GuiContext& ctx) {
    // Waits until a request is pending, the scan is over and the series supports MPR; the flag is
    // cleared before opening, so the open is tried only once.
    if (!app.auto_mpr_pending || app.media.scan || !mpr_ui::series_supports_mpr(app)) return;
    app.auto_mpr_pending = false;
    if (auto_mpr_opens_3d(std::getenv("BREVALT_AUTO_MPR")))
        view3d::open_view3d(app, ctx);
    else
        mpr_ui::open_mpr(app, ctx);
}

void poll_document_results(ViewerApp& app) {
    DocumentResult result;
    // Every waiting result is drained each frame, and each one overwrites the status, so only the
    // last of a frame stays visible.
    while (app.document_rx.try_recv(result) == chan::Status::Value) {
        if (result.ok())
            app.status = StatusMessage{fmt::format("{} {}", tr("opened"), result.label), false};
        else if (result.not_shown)
            app.status = StatusMessage{fmt::format(text_of(Text::CannotOpenDocument), result.label, result.error), true};
        else
            app.status = StatusMessage{fmt::format(text_of(Text::Failure), result.label, result.error), true};
    }
}

//-----------------------------------------------------------------------------
// [SECTION] Layout
//-----------------------------------------------------------------------------

namespace {

// Panels have no title bar, cannot be resized, moved or collapsed, keep no saved settings and are
// not raised on focus, so floating windows stay above them.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

// A fixed window that plays the role of a panel; the body draws inside it.
template <typename Body>
void panel(const char* id, const viewing::ScreenRect& rect, ImGuiWindowFlags extra, Body body) {
    ImGui::SetNextWindowPos(ImVec2(rect.left, rect.top));
    ImGui::SetNextWindowSize(ImVec2(rect.width(), rect.height()));
    // End is called whether or not Begin returned true, as ImGui requires.
    if (ImGui::Begin(id, nullptr, kPanelFlags | extra)) body();
    ImGui::End();
}

}  // namespace

float clamp_sidebar_width(float width, float dx, float content_width) {
    // The width moves by dx and is clamped to at least 180 and at most max(0.6 × content, 180):
    // 300 + 50 with content 1000 gives 350; with content 250 the upper bound is 180, so the result
    // is 180.
    return std::clamp(width + dx, 180.0f, std::max(0.6f * content_width, 180.0f));
}

void show_panels(ViewerApp& app, platform::GuiContext& ctx) {
    const ImGuiIO& io = ImGui::GetIO();
    const float width = io.DisplaySize.x, height = io.DisplaySize.y;
    const float bar = status_bar_height();

    // The toolbar spans the top and the status bar the bottom; the strip between them holds the
    // optional patient list and the central panel.
    const float top_bar = kToolbarPanelHeight;
    const auto top = viewing::ScreenRect::sized(0, 0, width, top_bar);
    panel("##toolbar", top, ImGuiWindowFlags_NoScrollbar, [&] { toolbar_panel(app, ctx, top); });
    const auto bottom = viewing::ScreenRect::sized(0, height - bar, width, bar);
    panel("##statusbar", bottom, ImGuiWindowFlags_NoScrollbar, [&] { status_panel(app, ctx, bottom); });

    // The middle height is clamped at 0, so a window shorter than both bars yields an empty strip
    // rather than a negative size.
    const float middle_y = top_bar, middle_h = std::max(height - top_bar - bar, 0.0f);
    float left = 0;
    const bool list_shown = app.show_patient_list;  // read after the toolbar, which may toggle it
    if (list_shown) {
        const auto side = viewing::ScreenRect::sized(0, middle_y, app.sidebar_width, middle_h);
        panel("##patients", side, 0, [&] { series_browser_panel(app, ctx, side); });
        left = app.sidebar_width;
    }
    const auto centre = viewing::ScreenRect::sized(left, middle_y, std::max(width - left, 0.0f), middle_h);
    // Only the central panel is drawn without window padding, and the style variable is popped
    // straight after it.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    panel("##central", centre, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse,
          [&] { central_panel(app, ctx, centre); });
    ImGui::PopStyleVar();

    if (!list_shown) return;
    // The resize handle along the patient list's right edge.
    const float x = left;
    // The handle is 7 pixels wide, running from x − 3 to x + 4, so it straddles the boundary
    // between the list and the central panel.
    ImGui::SetNextWindowPos(ImVec2(x - 3, middle_y));
    ImGui::SetNextWindowSize(ImVec2(7, middle_h));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // The minimum window size is lowered so that ImGui keeps the handle this narrow.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
    const bool open = ImGui::Begin("##sidebar_handle", nullptr,
                                   kPanelFlags | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
    // ImGui keeps a window with NoBringToFrontOnFocus behind all others, so the handle would
    // lie under the two panels it straddles and never get the pointer. It goes just in
    // front of them instead, and stays behind the floating windows (Tags, Problems, Help).
    platform::toolkit::put_current_window_in_front_of({"##patients", "##central"});
    if (open) {
        // The button fills the handle; its height is at least 1 because ImGui rejects a zero size.
        ImGui::InvisibleButton("##resize", ImVec2(7, std::max(middle_h, 1.0f)));
        if (ImGui::IsItemHovered() || ImGui::IsItemActive()) {
            ctx.set_cursor(platform::Cursor::ResizeEW);
            // The line goes on the foreground draw list, so it is drawn above every window while
            // the handle is hovered or dragged.
            ImGui::GetForegroundDrawList()->AddLine(ImVec2(x + 0.5f, middle_y), ImVec2(x + 0.5f, middle_y + middle_h),
                                                    IM_COL32(70, 140, 220, 255), 2.0f);
        }
        // The pointer's jump to where the button went down is no drag.
        if (ImGui::IsItemActive() && !ImGui::IsItemActivated())
            app.sidebar_width = clamp_sidebar_width(app.sidebar_width, io.MouseDelta.x, width);
    }
    ImGui::End();
    // Both style variables are popped only after End, so they stay in force for the whole handle
    // window.
    ImGui::PopStyleVar(2);
}

void show_windows(ViewerApp& app, platform::GuiContext& ctx) {
    if (app.show_problems) {
        bool open = true;
        // A local flag catches the window's close button, and show_problems takes its value
        // afterwards.
        const KeptWindow window{"###problems", viewing::ScreenRect::sized(kFirstWindowX, kFirstWindowY, 640, 320)};
        if (begin_kept_window(window, tr("problems"), &open)) problems_window_body(app, ctx);
        ImGui::End();
        app.show_problems = open;
    }
    if (app.show_help) {
        // The logo texture is uploaded the first time Help opens and is kept for later openings.
        if (!app.help_logo) {
            const auto icon = platform::window_icon();
            app.help_logo = ctx.upload_texture("help_logo", platform::kIconSize, platform::kIconSize, icon.data());
        }
        bool close_requested = false;
        const KeptWindow window{.id = "###help",
                                .first = viewing::ScreenRect::sized(kFirstWindowX, kFirstWindowY, 640, 700),
                                .min_width = 420,
                                .flags = ImGuiWindowFlags_NoCollapse};
        viewing::ScreenRect about;
        if (begin_kept_window(window, tr("about"), &app.show_help)) about_window_body(app, ctx, close_requested);
        // The window's position and size are read before End and handed to show_licence_window.
        about = viewing::ScreenRect::sized(ImGui::GetWindowPos().x, ImGui::GetWindowPos().y, ImGui::GetWindowWidth(),
                                           ImGui::GetWindowHeight());
        ImGui::End();
        show_licence_window(ctx, about);
        // A close asked for from inside the body takes effect only after both windows were drawn
        // this frame.
        if (close_requested) app.show_help = false;
    }
    // Shown once the fonts hold the characters of its path and rows, a frame or a few
    // after it was opened at most.
    if (!app.tags.is_closed() && ctx.glyphs_arrived(app.tags_glyphs)) {
        bool open = true;
        const KeptWindow window{"###tags", viewing::ScreenRect::sized(kFirstWindowX, kFirstWindowY, 760, 520)};
        if (begin_kept_window(window, tr("metadata"), &open)) tags_window_body(app, ctx);
        ImGui::End();
        // Closing replaces the tags state with a fresh TagsView.
        if (!open) app.tags = TagsView{};
    }
}

void show_drag_label(ViewerApp& app) {
    const ImGuiPayload* payload = ImGui::GetDragDropPayload();
    // The label appears only while a series payload is being dragged and series_drag is set.
    if (!payload || !payload->IsDataType(kSeriesDragType) || !app.series_drag) return;
    if (!ImGui::IsMousePosValid()) return;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // The tooltip sits 14 pixels right of and below the pointer.
    ImGui::SetNextWindowPos(ImVec2(mouse.x + 14, mouse.y + 14));
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(app.series_drag->label.c_str());
    ImGui::EndTooltip();
}

}  // namespace app
