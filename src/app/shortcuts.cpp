// The keyboard: the raw-input hook (Tab) and the shortcuts of the update.
#include "app/update.hpp"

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

// FIXME: the single-key shortcuts (stepping, fit, reset, invert, presets, ...) come
// with the keyboard work; until then only the toolbar and the patient list act.
void handle_shortcuts(ViewerApp&, platform::GuiContext&) {}

}  // namespace app
