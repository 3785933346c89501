// The GUI context that the application sees, shaped like a Dear ImGui backend: the
// application object implements two hooks and reaches the window through one small,
// copyable handle. Two shells implement it: the native one (SDL2 + OpenGL2, shell.cpp)
// and a headless one for tests (headless.hpp). Nothing here includes SDL or OpenGL.
//
// Offered by the handle:
//   - repaint now (any thread; coalesced) and repaint after N ms (earliest deadline kept)
//   - theme preference (dark / light), full-screen command, cursor shape
//   - texture upload from unmultiplied RGBA, update in place, release; the largest side
//     the renderer takes
//   - the frame's raw input events (a list of our own: ImGui 1.86 has no event queue)
//   - whether a widget held the keyboard focus in the previous frame
//   - a temporary per-widget memory (ImGuiStorage) owned by the shell
//   - glyphs for texts in other scripts, added to the fonts between frames
//   - the native folder and save dialogs
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct ImFont;
struct ImGuiStorage;

namespace platform {

// ---------------------------------------------------------------------------------------
// Input events
// ---------------------------------------------------------------------------------------

// Logical keys (after the keyboard layout), the ones the viewer reacts to.
enum class Key : uint8_t {
    Unknown,
    Tab, Escape, Enter, Backspace, Delete, Insert, Space,
    Left, Right, Up, Down, PageUp, PageDown, Home, End,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    LeftShift, RightShift, LeftCtrl, RightCtrl, LeftAlt, RightAlt, LeftSuper, RightSuper,
};

struct Modifiers {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool command = false;  // the Super key
    bool any() const { return alt || ctrl || shift || command; }
    bool operator==(const Modifiers&) const = default;
};

struct KeyEvent {
    Key key = Key::Unknown;
    bool pressed = true;  // false: released
    bool repeat = false;  // an automatic repeat of a held key
    Modifiers modifiers;
};
struct TextEvent {
    std::string text;  // UTF-8
};
struct PointerMoved {
    float x = 0, y = 0;  // logical pixels, window-relative
};
struct PointerButton {
    int button = 0;  // 0 left, 1 right, 2 middle
    bool pressed = true;
    float x = 0, y = 0;
    int clicks = 1;
    Modifiers modifiers;
};
struct Wheel {
    float dx = 0, dy = 0;  // notches; positive dy: away from the user
    Modifiers modifiers;
};

struct InputEvent {
    std::variant<KeyEvent, TextEvent, PointerMoved, PointerButton, Wheel> data;
    // Index of the native event it came from (the native shell forwards only the events
    // that stay in the list to the toolkit); unused by the headless shell.
    uint32_t source = UINT32_MAX;

    const KeyEvent* key() const { return std::get_if<KeyEvent>(&data); }
};

// Short event constructors, mostly for scripted input.
InputEvent key_press(Key key, Modifiers modifiers = {}, bool repeat = false);
InputEvent key_release(Key key, Modifiers modifiers = {});
InputEvent text_input(std::string text);
InputEvent pointer_moved(float x, float y);
InputEvent pointer_button(int button, bool pressed, float x, float y, int clicks = 1);
InputEvent wheel(float dx, float dy, Modifiers modifiers = {});

// One line for the "[input] " diagnostics, e.g. "Key { key: Down, pressed: true, repeat: false, modifiers: ctrl }".
std::string describe(const InputEvent& event);
const char* key_name(Key key);

// ---------------------------------------------------------------------------------------
// Resources and commands
// ---------------------------------------------------------------------------------------

enum class Theme : uint8_t { Dark, Light };

// Pointer shapes (same order as ImGuiMouseCursor_).
enum class Cursor : uint8_t { Arrow, TextInput, ResizeAll, ResizeNS, ResizeEW, ResizeNESW, ResizeNWSE, Hand, NotAllowed };

enum class TextureFilter : uint8_t { Linear, Nearest };
// The pixels handed to a texture: 4 bytes of unmultiplied RGBA each, or 1 byte of grey
// shown as an opaque grey (a quarter of the memory and of the copying for grey pictures).
enum class TextureFormat : uint8_t { Rgba, Grey };

// A texture of the renderer; id doubles as ImTextureID. id 0 is "no texture".
struct Texture {
    uintptr_t id = 0;
    int width = 0;
    int height = 0;
    explicit operator bool() const { return id != 0; }
    void* imgui_id() const { return reinterpret_cast<void*>(id); }
};

// Text styles backed by fonts of the atlas; every role is always present. ListRow is
// the patient list's series rows: the size of their labels, its strokes heavier, so that
// the thin glyphs of their small weak texts keep their contrast as drawn.
enum class FontRole : uint8_t { Body, Small, Heading, Mono, MonoSmall, ListRow };

struct FileFilter {
    std::string name;      // "PNG image"
    std::string pattern;   // "*.png"
};

// A native dialog's answer: a path, nothing (cancelled), or why it could not be shown.
struct DialogOutcome {
    std::optional<std::filesystem::path> path;
    std::optional<std::string> error;
};

// How a text asks for its glyphs: drawn at once, with the fallback mark where a glyph is
// still owed (Ahead: the patient list, a text already drawn), or held until they come
// (Held: the Tags, a Problems line, an overlay), whose glyphs are baked before any other.
enum class GlyphRequest : uint8_t { Ahead, Held };

// What a text asked of the fonts ahead of drawing: the characters it holds that the
// fonts do not have yet, and will (GuiContext::request_glyphs). A text drawn before they
// arrive shows the fallback mark where they go; one that waits for them
// (GuiContext::glyphs_arrived) is drawn with its own characters from its first frame.
class GlyphWait {
public:
    // Nothing is owed any longer.
    bool arrived() const { return owed_.empty(); }
    // What another text owes, added: the two wait together.
    void include(const GlyphWait& other);

private:
    friend class GuiContext;
    std::vector<uint32_t> owed_;  // sorted
};

// The thread-safe part of the context: repaint requests from any thread, coalesced into
// one wake-up of the event loop.
class RepaintSignal {
public:
    virtual ~RepaintSignal() = default;
    virtual void request() = 0;
};

// What a shell implements behind the handle (GUI thread only, except repaint).
class Backend {
public:
    virtual ~Backend() = default;
    virtual std::shared_ptr<RepaintSignal> repaint_signal() = 0;
    virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;
    virtual void set_theme(Theme theme) = 0;
    virtual Texture upload_texture(std::string_view name, int width, int height, const uint8_t* pixels,
                                   TextureFilter filter, TextureFormat format) = 0;
    virtual void update_texture(Texture& texture, int width, int height, const uint8_t* pixels,
                                TextureFilter filter, TextureFormat format) = 0;
    virtual void free_texture(Texture& texture) = 0;
    virtual int max_texture_side() const = 0;
    virtual void set_fullscreen(bool on) = 0;
    virtual void set_cursor(Cursor cursor) = 0;
    virtual std::vector<InputEvent>& frame_events() = 0;
    virtual bool wants_text_input() const = 0;
    virtual ImGuiStorage& temp_storage() = 0;
    virtual ImFont* font(FontRole role) = 0;
    // Code points that texts about to be shown need; a shell without fonts of its own ignores them.
    virtual void request_glyphs(std::span<const uint32_t> code_points, GlyphRequest request) {}
    // Whether a code point asked for is not in the fonts yet (and will be).
    virtual bool glyph_owed(uint32_t code_point) const { return false; }
    virtual DialogOutcome pick_folder(const std::string& title, const std::optional<std::filesystem::path>& start) = 0;
    virtual DialogOutcome pick_save_file(const std::string& title, const std::optional<std::filesystem::path>& start,
                                         const FileFilter& filter, const std::string& default_extension,
                                         const std::string& default_name) = 0;
    // The window has been asked to close; the shell draws on while a file write finishes.
    // The flag may be read on any thread: the shell sets it the moment the close is asked.
    virtual std::shared_ptr<const std::atomic<bool>> closing_flag() const;
    bool closing() const { return closing_flag()->load(); }
};

// A cheap copyable handle to the shell. request_repaint and the notifier may be used on
// any thread; everything else belongs to the GUI thread.
class GuiContext {
public:
    GuiContext() = default;
    explicit GuiContext(std::shared_ptr<Backend> backend);

    void request_repaint() const;
    void request_repaint_after(std::chrono::milliseconds delay) const;
    // A callable for worker threads; it keeps only the thread-safe repaint signal alive.
    std::function<void()> repaint_notifier() const;

    void set_theme(Theme theme) const;
    Texture upload_texture(std::string_view name, int width, int height, const uint8_t* pixels,
                           TextureFilter filter = TextureFilter::Linear,
                           TextureFormat format = TextureFormat::Rgba) const;
    void update_texture(Texture& texture, int width, int height, const uint8_t* pixels,
                        TextureFilter filter = TextureFilter::Linear,
                        TextureFormat format = TextureFormat::Rgba) const;
    void free_texture(Texture& texture) const;
    // The largest texture width or height the renderer accepts.
    int max_texture_side() const;
    void set_fullscreen(bool on) const;
    void set_cursor(Cursor cursor) const;

    // This frame's raw input, in arrival order; the raw-input hook may remove entries.
    std::vector<InputEvent>& input_events() const;
    // A text field had the keyboard focus at the end of the previous frame.
    bool wants_text_input() const;
    ImGuiStorage& temp_storage() const;
    ImFont* font(FontRole role) const;
    // The glyphs of a UTF-8 text, for texts in scripts beyond the ones the fonts are built
    // with (names in Japanese, Korean, Arabic ...), asked for ahead of drawing: every text
    // drawn asks for its own too (drawn_text.hpp), but only once it is drawn. The toolkit
    // bakes glyphs ahead of use: new ones are baked in the background and appear from the
    // frame after they are ready, a frame or a few later; asking again for known ones
    // costs a look-up. Returns the characters still owed, for a text that waits for them
    // (glyphs_arrived), which are baked ahead of every glyph that no text waits for. GUI
    // thread, outside the toolkit's frame or inside it.
    [[nodiscard]] GlyphWait request_glyphs(std::string_view utf8) const;
    // The same for a text that does not wait (the patient list): its glyphs come after
    // those that held texts wait for.
    void request_glyphs_ahead(std::string_view utf8) const;
    // Drops from `wait` the characters that have arrived; true once none is owed.
    bool glyphs_arrived(GlyphWait& wait) const;

    DialogOutcome pick_folder(const std::string& title, const std::optional<std::filesystem::path>& start = {}) const;
    DialogOutcome pick_save_file(const std::string& title, const std::optional<std::filesystem::path>& start,
                                 const FileFilter& filter, const std::string& default_extension,
                                 const std::string& default_name) const;

    // The window has been asked to close: the frames drawn now only wait for a file write
    // to finish, and take no input.
    bool closing() const;
    // The same for worker threads: true from the moment the close is asked, so that work
    // finishing later knows to start nothing new (a default application, say).
    std::shared_ptr<const std::atomic<bool>> closing_flag() const;

    explicit operator bool() const { return backend_ != nullptr; }

private:
    std::vector<uint32_t> ask_glyphs(std::string_view utf8, GlyphRequest request) const;

    std::shared_ptr<Backend> backend_;
};

// The application object. Once per frame, on the GUI thread, the shell calls
// raw_input_hook with the frame's events before they reach the toolkit (before NewFrame),
// then update between the toolkit's NewFrame and Render, and presented once the frame is
// on screen. Once, before the first frame,
// the shell calls prepare; before that, while_window_opens.
class App {
public:
    virtual ~App() = default;
    // Runs on a thread of its own while the shell opens the window and its OpenGL context,
    // with the application to itself: work that the first frame will show can start here.
    // It returns soon after `window_open` turns true. No toolkit or context calls.
    virtual void while_window_opens(const std::atomic<bool>& window_open) {}
    // The window is open and the toolkit is about to start: work that the first frame will
    // show can begin now and run while the toolkit starts. No drawing, no toolkit calls.
    virtual void prepare(GuiContext& ctx) {}
    virtual void raw_input_hook(GuiContext& ctx, std::vector<InputEvent>& events) = 0;
    virtual void update(GuiContext& ctx) = 0;
    // The frame drawn by the last update is on screen (its buffers swapped).
    virtual void presented() {}
};

}  // namespace platform
