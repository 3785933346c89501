// The keyboard: the raw-input hook (Tab) and the single-key shortcuts of the update.
#include <algorithm>
#include <bitset>

#include <imgui.h>

#include "app/selection.hpp"
#include "app/update.hpp"
#include "app/viewing/cell_view.hpp"
#include "platform/toolkit_internals.hpp"
#include "viewing/cell_window.hpp"

namespace app {

void raw_input_hook(ViewerApp& app, platform::GuiContext& ctx, std::vector<platform::InputEvent>& events) {
    if (ctx.wants_text_input()) return;  // Tab reaches the focused text field
    bool toggle = false;
    std::erase_if(events, [&](const platform::InputEvent& event) {
        const platform::KeyEvent* key = event.key();
        if (!key || key->key != platform::Key::Tab || key->modifiers.any()) return false;
        if (key->pressed && !key->repeat) toggle = true;
        return true;
    });
    if (!toggle) return;
    app.show_patient_list = !app.show_patient_list;
    ctx.request_repaint();
}

//-----------------------------------------------------------------------------
// Decisions (no frame needed)
//-----------------------------------------------------------------------------

namespace {

using platform::Key;

// The keys with at least one press in the frame: repeats count, releases do not, and
// the modifiers are ignored. A key acts once however often it was pressed.
class PressedKeys {
public:
    explicit PressedKeys(const std::vector<platform::InputEvent>& events) {
        for (const auto& event : events)
            if (const platform::KeyEvent* key = event.key(); key && key->pressed) keys_.set(size_t(key->key));
    }
    bool operator[](Key key) const { return keys_.test(size_t(key)); }
    bool none() const { return keys_.none(); }

private:
    std::bitset<256> keys_;
};

// A CT window preset: its key and its row of the window preset table.
struct KeyPreset {
    Key key;
    size_t row;
};
// Brain, Soft tissue, Lung, Bone: the rows of the toolbar's window menu.
constexpr KeyPreset kKeyPresets[] = {{Key::Num2, 0}, {Key::Num3, 1}, {Key::Num4, 2}, {Key::Num5, 3}};

}  // namespace

//-----------------------------------------------------------------------------
// The shortcuts
//-----------------------------------------------------------------------------

void close_popup_on_escape(platform::GuiContext& ctx) {
    // Popups open since an earlier frame; nothing has begun one in this frame yet.
    if (!platform::toolkit::popup_open()) return;
    std::vector<platform::InputEvent>& events = ctx.input_events();
    const auto escape = [](const platform::InputEvent& event) {
        const platform::KeyEvent* key = event.key();
        return key && key->pressed && key->key == platform::Key::Escape;
    };
    if (std::none_of(events.begin(), events.end(), escape)) return;
    platform::toolkit::close_topmost_popup();
    std::erase_if(events, escape);
}

void handle_shortcuts(ViewerApp& app, platform::GuiContext& ctx) {
    if (ctx.wants_text_input()) return;  // typing never triggers a shortcut
    const PressedKeys pressed(ctx.input_events());
    if (pressed.none()) return;

    // Group 1: stepping and the view.
    const uint64_t count = active_image_count(app);
    const int64_t page = int64_t(std::max<uint64_t>(count / 10, 1));
    const int64_t all = int64_t(std::min<uint64_t>(count, INT64_MAX));
    const struct {
        Key key;
        int64_t delta;
    } steps[] = {{Key::Down, 1}, {Key::Up, -1}, {Key::PageDown, page}, {Key::PageUp, -page},
                 {Key::Home, -all}, {Key::End, all}};
    ViewportState& cell = active_cell(app);
    for (const auto& step : steps) {
        if (!pressed[step.key] || count == 0) continue;
        cell.image_index = step_image_index(cell.image_index, step.delta, count);
        cell.navigated = true;
        cell.last_direction = step.delta > 0 ? int8_t(1) : int8_t(-1);
    }
    if (pressed[Key::F]) fit_view(cell);
    if (pressed[Key::R]) reset_view(cell);
    if (pressed[Key::I]) cell.invert = !cell.invert;
    if (pressed[Key::F11]) {
        app.fullscreen = !app.fullscreen;
        ctx.set_fullscreen(app.fullscreen);
    }
    if (pressed[Key::Num1]) app.actual_size_request = 1.0f;
    if (pressed[Key::O]) app.show_overlays = !app.show_overlays;
    if (pressed[Key::F1]) app.show_help = !app.show_help;

    // Group 2: not while a volume view is open or being built (they read Escape themselves).
    // The active cell is asked for afresh: a new layout (H) replaces the cells.
    if (app.mpr || app.volume_build || app.view3d) return;
    if (pressed[Key::Escape]) app.measurement_draft.reset();
    if (pressed[Key::Delete]) {
        if (const auto& shown = active_cell(app).shown_frame) app.media.measurements.erase(shown->job.id);
        app.measurement_draft.reset();
    }
    if (pressed[Key::Space] && active_image_count(app) > 1) {
        active_cell(app).cine_playing = !active_cell(app).cine_playing;
        active_cell(app).cine_last_step.reset();
    }
    if (pressed[Key::K]) goto_next_key_image(app);
    if (pressed[Key::H] && app.shown_study) {
        const StudyKey study = *app.shown_study;
        show_study(app, study, true);
    }
    if (shows_hounsfield_grey(active_cell(app)))
        for (const KeyPreset& preset : kKeyPresets)
            if (pressed[preset.key]) active_cell(app).window = viewing::kWindowPresets[preset.row].window;
}

}  // namespace app
