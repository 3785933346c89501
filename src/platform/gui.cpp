// The GUI context the application sees, handing each request to the shell behind it, and
// the input events with their names.
#include "platform/gui.hpp"

#include <algorithm>
#include <cassert>
#include <iterator>

#include <fmt/format.h>
#include <imgui.h>

#include "platform/toolkit_internals.hpp"

namespace platform {

// ---------------------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------------------

InputEvent key_press(Key key, Modifiers modifiers, bool repeat) {
    return InputEvent{KeyEvent{key, true, repeat, modifiers}};
}
InputEvent key_release(Key key, Modifiers modifiers) { return InputEvent{KeyEvent{key, false, false, modifiers}}; }
InputEvent text_input(std::string text) { return InputEvent{TextEvent{std::move(text)}}; }
InputEvent pointer_moved(float x, float y) { return InputEvent{PointerMoved{x, y}}; }
// The event built here carries no modifiers, so describe prints "none" for them whatever keys were
// held.
InputEvent pointer_button(int button, bool pressed, float x, float y, int clicks) {
    return InputEvent{PointerButton{button, pressed, x, y, clicks, {}}};
}
InputEvent wheel(float dx, float dy, Modifiers modifiers) { return InputEvent{Wheel{dx, dy, modifiers}}; }

const char* key_name(Key key) {
    // Indexed by the Key's numeric value, so the entries must stay in the enum's order; some names
    // differ from the enumerators on purpose, such as "ArrowLeft" for Key::Left.
    static constexpr const char* names[] = {
        "Unknown", "Tab", "Escape", "Enter", "Backspace", "Delete", "Insert", "Space",
        "ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End",
        "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U",
        "V", "W", "X", "Y", "Z",
        "Num0", "Num1", "Num2", "Num3", "Num4", "Num5", "Num6", "Num7", "Num8", "Num9",
        "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
        "LeftShift", "RightShift", "LeftCtrl", "RightCtrl", "LeftAlt", "RightAlt", "LeftSuper", "RightSuper",
    };
    // Checks only the count against the last enumerator; a reordered enum still compiles and gives
    // wrong names.
    static_assert(std::size(names) == static_cast<size_t>(Key::RightSuper) + 1);
    const auto i = static_cast<size_t>(key);
    // A value cast from outside the enum's range falls back to "Unknown" instead of reading past
    // the table.
    return i < std::size(names) ? names[i] : "Unknown";
}

namespace {

// Joins the set modifiers with '+' in a fixed order (alt, ctrl, shift, command). For example, ctrl
// and shift held give "ctrl+shift", and nothing held gives "none".
std::string describe_modifiers(const Modifiers& m) {
    std::string out;
    auto add = [&](const char* name) {
        if (!out.empty()) out += '+';
        out += name;
    };
    if (m.alt) add("alt");
    if (m.ctrl) add("ctrl");
    if (m.shift) add("shift");
    if (m.command) add("command");
    return out.empty() ? "none" : out;
}

}  // namespace

std::string describe(const InputEvent& event) {
    struct Visitor {
        std::string operator()(const KeyEvent& e) const {
            return fmt::format("Key {{ key: {}, pressed: {}, repeat: {}, modifiers: {} }}", key_name(e.key), e.pressed,
                               e.repeat, describe_modifiers(e.modifiers));
        }
        // The {:?} spec prints the text quoted and escaped, so control characters and newlines
        // stay on the one diagnostic line.
        std::string operator()(const TextEvent& e) const { return fmt::format("Text({:?})", e.text); }
        std::string operator()(const PointerMoved& e) const { return fmt::format("PointerMoved({}, {})", e.x, e.y); }
        std::string operator()(const PointerButton& e) const {
            return fmt::format("PointerButton {{ button: {}, pressed: {}, pos: ({}, {}), clicks: {}, modifiers: {} }}",
                               e.button, e.pressed, e.x, e.y, e.clicks, describe_modifiers(e.modifiers));
        }
        std::string operator()(const Wheel& e) const {
            return fmt::format("MouseWheel {{ delta: ({}, {}), modifiers: {} }}", e.dx, e.dy,
                               describe_modifiers(e.modifiers));
        }
    };
    // std::visit calls the operator() matching the alternative the variant holds; a new event type
    // added to InputEvent must get an overload here or this fails to compile.
    return std::visit(Visitor{}, event.data);
}

// ---------------------------------------------------------------------------------------
// GuiContext
// ---------------------------------------------------------------------------------------

GuiContext::GuiContext(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}

// A default-constructed context has no backend, and the repaint calls then do nothing.
void GuiContext::request_repaint() const {
    if (backend_) backend_->repaint_signal()->request();
}

void GuiContext::request_repaint_after(std::chrono::milliseconds delay) const {
    if (backend_) backend_->request_repaint_after(delay);
}

// The callable captures the shared repaint signal rather than the backend, so a worker can keep it
// and call it after the backend is gone. Without a backend it does nothing.
std::function<void()> GuiContext::repaint_notifier() const {
    if (!backend_) return [] {};
    return [signal = backend_->repaint_signal()] { signal->request(); };
}

// Unlike the repaint calls and max_texture_side, this and the other forwarding calls below
// dereference backend_ unchecked, so they need a context built with a backend.
void GuiContext::set_theme(Theme theme) const { backend_->set_theme(theme); }

Texture GuiContext::upload_texture(std::string_view name, int width, int height, const uint8_t* pixels,
                                   TextureFilter filter, TextureFormat format) const {
    assert(width > 0 && height > 0 && pixels && "texture needs pixels");
    return backend_->upload_texture(name, width, height, pixels, filter, format);
}

void GuiContext::update_texture(Texture& texture, int width, int height, const uint8_t* pixels,
                                TextureFilter filter, TextureFormat format) const {
    assert(width > 0 && height > 0 && pixels && "texture needs pixels");
    backend_->update_texture(texture, width, height, pixels, filter, format);
}

// The handle is reset even when it was empty, so freeing the same texture twice reaches the
// backend only once.
void GuiContext::free_texture(Texture& texture) const {
    if (texture) backend_->free_texture(texture);
    texture = {};
}

int GuiContext::max_texture_side() const { return backend_ ? backend_->max_texture_side() : 0; }

void GuiContext::set_fullscreen(bool on) const { backend_->set_fullscreen(on); }
void GuiContext::set_cursor(Cursor cursor) const { backend_->set_cursor(cursor); }
std::vector<InputEvent>& GuiContext::input_events() const { return backend_->frame_events(); }
bool GuiContext::wants_text_input() const { return backend_->wants_text_input(); }
ImGuiStorage& GuiContext::temp_storage() const { return backend_->temp_storage(); }
ImFont* GuiContext::font(FontRole role) const { return backend_->font(role); }

// Both lists are sorted, so set_union merges them with each code point kept once. For example,
// {0x4E00, 0x738B} and {0x738B, 0xAC00} give {0x4E00, 0x738B, 0xAC00}, still sorted for the next
// include.
void GlyphWait::include(const GlyphWait& other) {
    std::vector<uint32_t> both;
    both.reserve(owed_.size() + other.owed_.size());
    std::set_union(owed_.begin(), owed_.end(), other.owed_.begin(), other.owed_.end(), std::back_inserter(both));
    owed_ = std::move(both);
}

// The distinct characters of a text beyond ASCII, asked of the fonts.
std::vector<uint32_t> GuiContext::ask_glyphs(std::string_view utf8, GlyphRequest request) const {
    std::vector<uint32_t> code_points;
    if (!backend_ || utf8.empty()) return code_points;
    const char* at = utf8.data();
    const char* const end = at + utf8.size();
    while (at < end) {
        // Lead bytes below 0x80 are single-byte ASCII and are skipped without decoding; anything
        // else is decoded as a whole sequence.
        if (static_cast<unsigned char>(*at) < 0x80) {  // ASCII is always there
            ++at;
            continue;
        }
        unsigned int c = 0;
        const int used = toolkit::decode_utf8(c, at, end);
        // A count of zero or less ends the scan, so characters after that point are not asked for.
        if (used <= 0) break;
        at += used;
        code_points.push_back(c);
    }
    if (code_points.empty()) return code_points;
    // Each once: a long text (the Tags of a file) repeats most of its characters.
    std::sort(code_points.begin(), code_points.end());
    code_points.erase(std::unique(code_points.begin(), code_points.end()), code_points.end());
    // The backend gets the sorted, distinct list, which is also what the caller receives.
    backend_->request_glyphs(code_points, request);
    return code_points;
}

// The characters are asked for as Held, then only those the backend still reports as owed are
// kept. Characters already in the fonts, or owed by a shell whose glyph_owed stays false, leave
// the wait empty, so it has arrived at once.
GlyphWait GuiContext::request_glyphs(std::string_view utf8) const {
    GlyphWait wait;
    wait.owed_ = ask_glyphs(utf8, GlyphRequest::Held);
    std::erase_if(wait.owed_, [&](uint32_t c) { return !backend_->glyph_owed(c); });
    return wait;
}

void GuiContext::request_glyphs_ahead(std::string_view utf8) const { ask_glyphs(utf8, GlyphRequest::Ahead); }

// Without a backend no glyph can come, so the wait is emptied and counts as arrived instead of
// blocking its text forever.
bool GuiContext::glyphs_arrived(GlyphWait& wait) const {
    if (!backend_) {
        wait.owed_.clear();
        return true;
    }
    // erase_if keeps the remaining entries in order, so owed_ stays sorted for include.
    std::erase_if(wait.owed_, [&](uint32_t c) { return !backend_->glyph_owed(c); });
    return wait.arrived();
}

DialogOutcome GuiContext::pick_folder(const std::string& title, const std::optional<std::filesystem::path>& start) const {
    return backend_->pick_folder(title, start);
}

// Without a backend the context never reports closing.
bool GuiContext::closing() const { return backend_ && backend_->closing(); }

namespace {

// One flag shared by every caller, set false and never changed; the function-local static is
// initialised once, even when first reached from several threads.
std::shared_ptr<const std::atomic<bool>> never_closing() {
    static const auto never = std::make_shared<const std::atomic<bool>>(false);
    return never;
}

}  // namespace

// Default for shells that do not track a close request: such a shell never reports closing.
std::shared_ptr<const std::atomic<bool>> Backend::closing_flag() const { return never_closing(); }

std::shared_ptr<const std::atomic<bool>> GuiContext::closing_flag() const {
    return backend_ ? backend_->closing_flag() : never_closing();
}

// Like pick_folder, this needs a backend.
DialogOutcome GuiContext::pick_save_file(const std::string& title, const std::optional<std::filesystem::path>& start,
                                         const FileFilter& filter, const std::string& default_extension,
                                         const std::string& default_name) const {
    return backend_->pick_save_file(title, start, filter, default_extension, default_name);
}

}  // namespace platform
