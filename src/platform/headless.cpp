// The shell without a window, for tests: a toolkit context without a renderer, textures
// recorded, repaints counted, dialogs answered from a script.
#include "platform/headless.hpp"

#include <algorithm>
#include <cassert>

#include <imgui.h>

#include "platform/drawn_text.hpp"
#include "platform/fonts.hpp"
#include "platform/keymap.hpp"

namespace platform {

namespace {

// Every repaint request from the app or from the font baker's callback lands in this one counter;
// the shell reads it with repaint_requests and zeroes it with reset_repaint_requests, and it is
// atomic so the background baker's callback can add to it too.
class CountingSignal final : public RepaintSignal {
public:
    void request() override { count.fetch_add(1); }
    std::atomic<int> count{0};
};

// The key map of the SDL backend, so that ImGui sees the same key indices in tests.
void map_keys(ImGuiIO& io) {
    // frame writes io.KeysDown at the scancode that scancode_of gives, and ImGui finds its named
    // keys through this table, so each entry must be that same scancode: a Tab press sets
    // KeysDown[SDL_SCANCODE_TAB], which ImGui reads through KeyMap[ImGuiKey_Tab].
    io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
    io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = SDL_SCANCODE_PAGEUP;
    io.KeyMap[ImGuiKey_PageDown] = SDL_SCANCODE_PAGEDOWN;
    io.KeyMap[ImGuiKey_Home] = SDL_SCANCODE_HOME;
    io.KeyMap[ImGuiKey_End] = SDL_SCANCODE_END;
    io.KeyMap[ImGuiKey_Insert] = SDL_SCANCODE_INSERT;
    io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
    io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
    io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
    io.KeyMap[ImGuiKey_C] = SDL_SCANCODE_C;
    io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
    io.KeyMap[ImGuiKey_X] = SDL_SCANCODE_X;
    io.KeyMap[ImGuiKey_Y] = SDL_SCANCODE_Y;
    io.KeyMap[ImGuiKey_Z] = SDL_SCANCODE_Z;
}

}  // namespace

// Both the Backend that app code reaches through GuiContext and the store that the shell's query
// methods read; each backend call records what was asked instead of acting on a window.
class HeadlessShell::Impl final : public Backend {
public:
    // The same CountingSignal every time, so requests from every holder add to one count.
    std::shared_ptr<RepaintSignal> repaint_signal() override { return signal; }
    void request_repaint_after(std::chrono::milliseconds delay) override {
        // Negative delays become zero, and only the smallest delay since the last clear is kept:
        // 500 ms, then 200 ms, then 300 ms leaves 200 ms.
        delay = std::max(delay, std::chrono::milliseconds(0));
        if (!delayed || delay < *delayed) delayed = delay;
    }
    // Besides recording the theme this restyles the current ImGui context, which is the shell's
    // own.
    void set_theme(Theme t) override {
        theme = t;
        if (t == Theme::Dark)
            ImGui::StyleColorsDark();
        else
            ImGui::StyleColorsLight();
    }
    // Rgba input is copied as width × height × 4 bytes; any other format is read as one grey byte
    // per pixel and spread to r = g = b with alpha 255, so a 2 × 1 grey {10, 200} becomes
    // {10,10,10,255, 200,200,200,255}.
    static std::vector<uint8_t> as_rgba(int width, int height, const uint8_t* pixels, TextureFormat format) {
        const size_t count = size_t(width) * size_t(height);
        if (format == TextureFormat::Rgba) return std::vector<uint8_t>(pixels, pixels + count * 4);
        std::vector<uint8_t> rgba(count * 4, 255);
        for (size_t i = 0; i < count; ++i) rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = pixels[i];
        return rgba;
    }
    Texture upload_texture(std::string_view name, int width, int height, const uint8_t* pixels, TextureFilter filter,
                           TextureFormat format) override {
        // Ids count up from 2 and are never reused, even after a free; a repeated name adds a
        // second record, and texture(name) finds the first.
        Texture t{next_texture++, width, height};
        textures.push_back({std::string(name), t, filter, format, as_rgba(width, height, pixels, format), false});
        return t;
    }
    void update_texture(Texture& texture, int width, int height, const uint8_t* pixels, TextureFilter filter,
                        TextureFormat format) override {
        // An empty handle becomes a fresh upload with an empty name, and the caller's handle is
        // replaced by the new one.
        if (!texture) {
            texture = upload_texture("", width, height, pixels, filter, format);
            return;
        }
        // The caller's handle takes the new size, then every record with its id takes the handle,
        // filter, format and pixels; the freed flag is left as it was.
        texture.width = width;
        texture.height = height;
        for (auto& record : textures) {
            if (record.texture.id != texture.id) continue;
            record.texture = texture;
            record.filter = filter;
            record.format = format;
            record.rgba = as_rgba(width, height, pixels, format);
        }
    }
    // Records stay in the list, only marked freed, so tests can still inspect them; the caller's
    // handle is emptied, which update_texture would treat as a new upload.
    void free_texture(Texture& texture) override {
        for (auto& record : textures)
            if (record.texture.id == texture.id) record.freed = true;
        texture = {};
    }
    int max_texture_side() const override { return max_side; }
    void set_fullscreen(bool on) override { fullscreen = on; }
    void set_cursor(Cursor c) override {
        cursor = c;
        // The cast needs Cursor's values to line up one for one with ImGui's mouse cursor list.
        ImGui::SetMouseCursor(ImGuiMouseCursor(c));
    }
    // frame fills this vector from the input before the hook runs, so the hook may edit what gets
    // applied.
    std::vector<InputEvent>& frame_events() override { return events; }
    // Copied from io.WantTextInput after Render, so during update it holds the previous frame's
    // value.
    bool wants_text_input() const override { return wants_text; }
    ImGuiStorage& temp_storage() override { return storage; }
    // Without a font for the role, for example when system fonts were not loaded, ImGui's current
    // font is used.
    ImFont* font(FontRole role) override {
        ImFont* f = fonts.font(role);
        return f ? f : ImGui::GetFont();
    }
    // As the native shell: new glyphs are baked in the background, which then asks for the
    // frame that shows them.
    void request_glyphs(std::span<const uint32_t> code_points, GlyphRequest request) override {
        fonts.request(code_points, request);
    }
    bool glyph_owed(uint32_t code_point) const override { return fonts.owed(code_point); }
    DialogOutcome pick_folder(const std::string& title, const std::optional<std::filesystem::path>&) override {
        return answer(title);
    }
    DialogOutcome pick_save_file(const std::string& title, const std::optional<std::filesystem::path>&,
                                 const FileFilter&, const std::string&, const std::string&) override {
        return answer(title);
    }

    std::shared_ptr<const std::atomic<bool>> closing_flag() const override { return closing_requested; }

    // The title is recorded before the queue is read, so dialogs_shown lists cancelled dialogs
    // too; an empty queue gives a default DialogOutcome.
    DialogOutcome answer(const std::string& title) {
        dialogs.push_back(title);
        if (answers.empty()) return {};
        DialogOutcome a = std::move(answers.front());
        answers.pop_front();
        return a;
    }

    std::shared_ptr<CountingSignal> signal = std::make_shared<CountingSignal>();
    // Empty until a delayed repaint is asked for; clear_delayed_repaint empties it again.
    std::optional<std::chrono::milliseconds> delayed;
    Theme theme = Theme::Dark;
    bool fullscreen = false;
    Cursor cursor = Cursor::Arrow;
    std::vector<TextureRecord> textures;
    uintptr_t next_texture = 2;  // 1 is the font atlas
    std::vector<InputEvent> events;
    bool wants_text = false;
    ImGuiStorage storage;
    FontLibrary fonts;
    std::deque<DialogOutcome> answers;
    std::vector<std::string> dialogs;
    // Counts finished frames, raised after Render.
    uint64_t frames = 0;
    std::shared_ptr<std::atomic<bool>> closing_requested = std::make_shared<std::atomic<bool>>(false);
    // The constructor overwrites this with Options::max_texture_side.
    int max_side = 8192;
    // A button pressed and released within one frame stays down for that frame; the
    // release is applied in the next one (as the SDL backend does).
    bool release_next[5] = {};
};

HeadlessShell::HeadlessShell() : HeadlessShell(Options{}) {}

HeadlessShell::HeadlessShell(const Options& options) : impl_(std::make_shared<Impl>()) {
    // The context made here is destroyed in the destructor, which lets the next shell start.
    assert(ImGui::GetCurrentContext() == nullptr && "one HeadlessShell at a time");
    imgui_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Null file names keep ImGui from reading or writing settings and log files.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(options.width, options.height);
    io.BackendPlatformName = "headless";
    impl_->max_side = options.max_texture_side;
    map_keys(io);
    ImGui::StyleColorsDark();
    if (options.system_fonts) {
        impl_->fonts = FontLibrary::load_system();
        impl_->fonts.build(*io.Fonts);
        // Finished baking counts as a repaint request, as it does in the native shell.
        impl_->fonts.bake_in_background([signal = impl_->signal] { signal->request(); });
    } else {
        io.Fonts->AddFontDefault();
        io.Fonts->Build();
    }
    // Without a renderer the atlas is never uploaded; ImGui only needs a non-null id.
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Asking for the pixels makes sure the atlas is built; the pixels themselves stay unused.
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    // Id 1 is the font atlas, which is why texture ids start at 2.
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(uintptr_t(1)));
    take_missing_glyphs();  // what texts drawn before this shell noted
}

HeadlessShell::~HeadlessShell() { ImGui::DestroyContext(imgui_); }

// Each context shares this shell's Impl.
GuiContext HeadlessShell::context() { return GuiContext(impl_); }

void HeadlessShell::set_display_size(float width, float height) { ImGui::GetIO().DisplaySize = ImVec2(width, height); }
void HeadlessShell::set_max_texture_side(int side) { impl_->max_side = side; }

void HeadlessShell::frame(App& app, const FrameInput& input) {
    ImGuiIO& io = ImGui::GetIO();
    auto& events = impl_->events;
    // The input events are copied into Impl's vector before the hook, so the hook's edits decide
    // both what is applied and what last_frame_events returns.
    events = input.events;
    GuiContext ctx(impl_);
    app.raw_input_hook(ctx, events);

    // Releases deferred last frame apply first: a press and a release of button 0 in frame N keep
    // MouseDown[0] true through N's update, and this loop clears it at the start of N + 1.
    for (int b = 0; b < 5; ++b) {
        if (impl_->release_next[b]) io.MouseDown[b] = false;
        impl_->release_next[b] = false;
    }
    bool pressed_this_frame[5] = {};
    // Modifiers start from the held set and add those of each key event, so one key event with
    // Ctrl makes Ctrl held for the whole frame.
    Modifiers mods = input.held;
    for (const InputEvent& event : events) {
        if (const auto* k = std::get_if<KeyEvent>(&event.data)) {
            const SDL_Scancode code = scancode_of(k->key);
            // A key without a scancode changes no key state but still adds its modifiers.
            if (code != SDL_SCANCODE_UNKNOWN) io.KeysDown[code] = k->pressed;
            mods.alt |= k->modifiers.alt;
            mods.ctrl |= k->modifiers.ctrl;
            mods.shift |= k->modifiers.shift;
            mods.command |= k->modifiers.command;
        } else if (const auto* t = std::get_if<TextEvent>(&event.data)) {
            io.AddInputCharactersUTF8(t->text.c_str());
        } else if (const auto* m = std::get_if<PointerMoved>(&event.data)) {
            io.MousePos = ImVec2(m->x, m->y);
        } else if (const auto* b = std::get_if<PointerButton>(&event.data)) {
            // A button event also moves the pointer; buttons outside 0 to 4 are then ignored.
            io.MousePos = ImVec2(b->x, b->y);
            if (b->button < 0 || b->button >= 5) continue;
            if (b->pressed) {
                io.MouseDown[b->button] = true;
                pressed_this_frame[b->button] = true;
            } else if (pressed_this_frame[b->button]) {
                impl_->release_next[b->button] = true;
            } else {
                // A release of a button pressed in an earlier frame takes effect at once.
                io.MouseDown[b->button] = false;
            }
        } else if (const auto* w = std::get_if<Wheel>(&event.data)) {
            // Wheel deltas of all the frame's events are summed.
            io.MouseWheel += w->dy;
            io.MouseWheelH += w->dx;
        }
    }
    io.KeyAlt = mods.alt;
    io.KeyCtrl = mods.ctrl;
    io.KeyShift = mods.shift;
    io.KeySuper = mods.command;
    // A zero or negative step falls back to 1/60 s.
    io.DeltaTime = input.delta_seconds > 0 ? input.delta_seconds : 1.0f / 60.0f;

    // Glyphs asked for in earlier frames, once baked; there is no texture to upload again.
    if (impl_->fonts.take_baked(*io.Fonts)) io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(uintptr_t(1)));
    ImGui::NewFrame();
    // The update runs between NewFrame and Render, with ctx sharing Impl with the backend.
    app.update(ctx);
    ImGui::Render();
    // Glyphs that texts missed during this frame are asked for ahead, and frame takes them into
    // the atlas once baked.
    impl_->request_glyphs(take_missing_glyphs(), GlyphRequest::Ahead);
    app.presented();
    impl_->wants_text = io.WantTextInput;
    ++impl_->frames;
    // Keys are events here: a press of this frame does not stay held into the next.
    for (const InputEvent& event : events)
        if (const auto* k = std::get_if<KeyEvent>(&event.data)) {
            const SDL_Scancode code = scancode_of(k->key);
            if (code != SDL_SCANCODE_UNKNOWN && k->pressed) io.KeysDown[code] = false;
        }
}

int HeadlessShell::repaint_requests() const { return impl_->signal->count.load(); }
void HeadlessShell::reset_repaint_requests() { impl_->signal->count = 0; }
std::optional<std::chrono::milliseconds> HeadlessShell::earliest_delayed_repaint() const { return impl_->delayed; }
void HeadlessShell::clear_delayed_repaint() { impl_->delayed.reset(); }
Theme HeadlessShell::theme() const { return impl_->theme; }
bool HeadlessShell::fullscreen() const { return impl_->fullscreen; }
Cursor HeadlessShell::cursor() const { return impl_->cursor; }
const std::vector<TextureRecord>& HeadlessShell::textures() const { return impl_->textures; }
// Freed records are found too; the pointer is only good until another upload grows the vector.
const TextureRecord* HeadlessShell::texture(std::string_view name) const {
    for (const auto& record : impl_->textures)
        if (record.name == name) return &record;
    return nullptr;
}
const std::vector<InputEvent>& HeadlessShell::last_frame_events() const { return impl_->events; }
uint64_t HeadlessShell::frame_count() const { return impl_->frames; }
bool HeadlessShell::glyphs_owed() const { return impl_->fonts.glyphs_owed(); }
// Answers are used in the order queued, one per dialog.
void HeadlessShell::queue_dialog_answer(DialogOutcome outcome) { impl_->answers.push_back(std::move(outcome)); }
const std::vector<std::string>& HeadlessShell::dialogs_shown() const { return impl_->dialogs; }
// Sets the flag shared through closing_flag, so contexts see closing from now on.
void HeadlessShell::request_close() { impl_->closing_requested->store(true); }

}  // namespace platform
