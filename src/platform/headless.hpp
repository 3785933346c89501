// A shell without a window, for tests: an ImGui context without a renderer (the font
// atlas is built but not uploaded), textures recorded instead of uploaded, repaint
// requests counted, dialogs answered from a script, input given frame by frame.
//
//   platform::HeadlessShell shell;
//   auto app = app::new_viewer_app(shell.context(), options);
//   shell.frame(*app, {.events = {platform::key_press(platform::Key::Tab)}});
//
// One HeadlessShell at a time: it owns the current ImGui context while it lives.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui.hpp"

struct ImGuiContext;

namespace platform {

struct FrameInput {
    std::vector<InputEvent> events;  // applied to the toolkit like the native shell does
    Modifiers held{};                // modifier keys held during the frame
    float delta_seconds = 1.0f / 60.0f;
};

struct TextureRecord {
    std::string name;
    Texture texture;
    TextureFilter filter = TextureFilter::Linear;
    TextureFormat format = TextureFormat::Rgba;
    std::vector<uint8_t> rgba;  // grey pixels as the opaque RGBA they show as
    bool freed = false;
};

class HeadlessShell {
public:
    struct Options {
        float width = 1280;
        float height = 800;
        bool system_fonts = false;  // the built-in font is enough for most tests and builds fast
        int max_texture_side = 8192;  // what the renderer would report
    };
    HeadlessShell();
    explicit HeadlessShell(const Options& options);
    ~HeadlessShell();
    HeadlessShell(const HeadlessShell&) = delete;
    HeadlessShell& operator=(const HeadlessShell&) = delete;

    GuiContext context();

    // One frame: hook with the events, events into the toolkit, NewFrame, update, Render.
    void frame(App& app, const FrameInput& input = {});
    void set_display_size(float width, float height);
    void set_max_texture_side(int side);

    // What the application asked for.
    int repaint_requests() const;
    void reset_repaint_requests();
    std::optional<std::chrono::milliseconds> earliest_delayed_repaint() const;
    void clear_delayed_repaint();
    Theme theme() const;
    bool fullscreen() const;
    Cursor cursor() const;
    const std::vector<TextureRecord>& textures() const;
    const TextureRecord* texture(std::string_view name) const;
    // The events that reached the toolkit in the last frame (after the hook).
    const std::vector<InputEvent>& last_frame_events() const;
    uint64_t frame_count() const;
    // Glyphs that texts asked for are being baked, or wait for the next frame, which puts
    // the atlas together with them first.
    bool glyphs_owed() const;

    // Answers for the next dialogs, first in first out; with none queued, a dialog is cancelled.
    void queue_dialog_answer(DialogOutcome outcome);
    // Titles of the dialogs shown so far.
    const std::vector<std::string>& dialogs_shown() const;

    // From now on the context says the window has been asked to close (GuiContext::closing);
    // the frames go on as the native shell's do while a file write finishes.
    void request_close();

    ImGuiContext* imgui() const { return imgui_; }

    class Impl;

private:
    std::shared_ptr<Impl> impl_;
    ImGuiContext* imgui_ = nullptr;
};

}  // namespace platform
