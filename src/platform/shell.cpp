// The native shell (see shell.hpp). Index:
// [SECTION] Repaint signal
// [SECTION] Backend
// [SECTION] Event loop
#include "platform/shell.hpp"

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <variant>

#include <imgui.h>
#include <backends/imgui_impl_opengl2.h>
#include <backends/imgui_impl_sdl.h>

#include "common/pending_writes.hpp"
#include "common/worker.hpp"
#include "platform/drawn_text.hpp"
#include "platform/fonts.hpp"
#include "platform/keymap.hpp"
#include "platform/platform_texts.hpp"
#include "platform/process.hpp"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Fills a texture with tightly packed pixels (bytes per pixel by `layout`), edges clamped,
// no mipmaps; restores the GL state it changes.
void fill_texture(GLuint id, int width, int height, const uint8_t* pixels, GLenum layout, GLint filter) {
    GLint last_texture = 0, last_alignment = 0, last_row_length = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &last_texture);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &last_alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &last_row_length);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(layout), width, height, 0, layout, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, last_alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, last_row_length);
    glBindTexture(GL_TEXTURE_2D, GLuint(last_texture));
}

// Refills rows [first_row, end_row) of a texture `width` texels wide from tightly packed
// pixels of one byte, the whole texture's; restores the GL state it changes.
void fill_texture_rows(GLuint id, int width, int first_row, int end_row, const uint8_t* pixels, GLenum layout) {
    GLint last_texture = 0, last_alignment = 0, last_row_length = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &last_texture);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &last_alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &last_row_length);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first_row, width, end_row - first_row, layout, GL_UNSIGNED_BYTE,
                    pixels + size_t(first_row) * size_t(width));
    glPixelStorei(GL_UNPACK_ALIGNMENT, last_alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, last_row_length);
    glBindTexture(GL_TEXTURE_2D, GLuint(last_texture));
}

//-----------------------------------------------------------------------------
// [SECTION] Repaint signal
//-----------------------------------------------------------------------------

// Wakes the loop with one SDL user event however many requests arrive before it runs.
class SdlRepaintSignal final : public RepaintSignal {
public:
    explicit SdlRepaintSignal(uint32_t event_type) : event_type_(event_type) {}

    void request() override {
        if (pending_.exchange(true)) return;
        std::lock_guard lock(mutex_);
        if (!alive_) return;
        SDL_Event event{};
        event.type = event_type_;
        if (SDL_PushEvent(&event) != 1) pending_ = false;  // queue full: let the next request try again
    }
    // The loop took the event.
    void taken() { pending_ = false; }
    // No more events once SDL is about to shut down (workers may still call request()).
    void close() {
        std::lock_guard lock(mutex_);
        alive_ = false;
    }
    uint32_t event_type() const { return event_type_; }

private:
    const uint32_t event_type_;
    std::atomic<bool> pending_{false};
    std::mutex mutex_;
    bool alive_ = true;
};

//-----------------------------------------------------------------------------
// [SECTION] Backend
//-----------------------------------------------------------------------------

class SdlBackend final : public Backend {
public:
    SdlBackend(std::shared_ptr<SdlRepaintSignal> signal, FontLibrary* fonts)
        : signal_(std::move(signal)), fonts_(fonts) {}

    // The application is made before the window opens (see run_native).
    void attach_window(SDL_Window* window) { window_ = window; }
    // The theme asked for before the toolkit existed, now that it does.
    void apply_theme() { set_theme(theme_); }

    std::shared_ptr<RepaintSignal> repaint_signal() override { return signal_; }

    void request_repaint_after(std::chrono::milliseconds delay) override {
        const auto when = Clock::now() + std::max(delay, std::chrono::milliseconds(0));
        if (!deadline_ || when < *deadline_) deadline_ = when;
    }

    void set_theme(Theme theme) override {
        theme_ = theme;
        if (!ImGui::GetCurrentContext()) return;
        if (theme == Theme::Dark)
            ImGui::StyleColorsDark();
        else
            ImGui::StyleColorsLight();
    }

    Texture upload_texture(std::string_view, int width, int height, const uint8_t* pixels, TextureFilter filter,
                           TextureFormat format) override {
        GLuint id = 0;
        glGenTextures(1, &id);
        Texture texture{id, width, height};
        fill(texture, width, height, pixels, filter, format);
        return texture;
    }

    void update_texture(Texture& texture, int width, int height, const uint8_t* pixels, TextureFilter filter,
                        TextureFormat format) override {
        if (!texture) {
            texture = upload_texture("", width, height, pixels, filter, format);
            return;
        }
        fill(texture, width, height, pixels, filter, format);
    }

    void free_texture(Texture& texture) override {
        const GLuint id = GLuint(texture.id);
        glDeleteTextures(1, &id);
        texture = {};
    }

    int max_texture_side() const override {
        if (max_texture_side_ == 0) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_side_);
        return max_texture_side_;
    }

    void set_fullscreen(bool on) override {
        if (window_) SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    }
    void set_cursor(Cursor cursor) override { ImGui::SetMouseCursor(ImGuiMouseCursor(cursor)); }
    std::vector<InputEvent>& frame_events() override { return events_; }
    bool wants_text_input() const override { return wants_text_input_; }
    ImGuiStorage& temp_storage() override { return storage_; }
    ImFont* font(FontRole role) override {
        ImFont* f = fonts_ ? fonts_->font(role) : nullptr;
        return f ? f : ImGui::GetFont();
    }
    void request_glyphs(std::span<const uint32_t> code_points, GlyphRequest request) override {
        // Baked on the font library's worker, which asks for the frame that shows them.
        if (fonts_) fonts_->request(code_points, request);
    }
    bool glyph_owed(uint32_t code_point) const override { return fonts_ && fonts_->owed(code_point); }
    DialogOutcome pick_folder(const std::string& title, const std::optional<std::filesystem::path>& start) override {
        return zenity_pick_folder(title, start);
    }
    DialogOutcome pick_save_file(const std::string& title, const std::optional<std::filesystem::path>& start,
                                 const FileFilter& filter, const std::string& default_extension,
                                 const std::string& default_name) override {
        return zenity_pick_save_file(title, start, filter, default_extension, default_name);
    }
    std::shared_ptr<const std::atomic<bool>> closing_flag() const override { return closing_; }

    // Loop-side state.
    std::optional<Clock::time_point> deadline_;
    std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
    std::vector<InputEvent> events_;
    bool wants_text_input_ = false;

private:
    void fill(Texture& texture, int width, int height, const uint8_t* pixels, TextureFilter filter,
              TextureFormat format) {
        // A luminance texture samples as (g, g, g, 1): the same colours as RGBA grey.
        fill_texture(GLuint(texture.id), width, height, pixels, format == TextureFormat::Grey ? GL_LUMINANCE : GL_RGBA,
                     filter == TextureFilter::Nearest ? GL_NEAREST : GL_LINEAR);
        texture.width = width;
        texture.height = height;
    }

    SDL_Window* window_ = nullptr;
    Theme theme_ = Theme::Dark;
    mutable GLint max_texture_side_ = 0;  // asked once, with the context current
    std::shared_ptr<SdlRepaintSignal> signal_;
    FontLibrary* fonts_;
    ImGuiStorage storage_;
};

//-----------------------------------------------------------------------------
// [SECTION] Event loop
//-----------------------------------------------------------------------------

// The input event of an SDL event, when it is one.
std::optional<InputEvent> translate(const SDL_Event& e) {
    switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            return InputEvent{KeyEvent{key_from_sdl(e.key.keysym.sym, e.key.keysym.mod), e.type == SDL_KEYDOWN,
                                       e.key.repeat != 0, modifiers_from_sdl(e.key.keysym.mod)}};
        case SDL_TEXTINPUT: return InputEvent{TextEvent{e.text.text}};
        case SDL_MOUSEMOTION: return InputEvent{PointerMoved{float(e.motion.x), float(e.motion.y)}};
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            const int button = e.button.button == SDL_BUTTON_LEFT    ? 0
                               : e.button.button == SDL_BUTTON_RIGHT ? 1
                               : e.button.button == SDL_BUTTON_MIDDLE ? 2
                                                                      : int(e.button.button) - 1;
            return InputEvent{PointerButton{button, e.type == SDL_MOUSEBUTTONDOWN, float(e.button.x),
                                            float(e.button.y), int(e.button.clicks),
                                            modifiers_from_sdl(uint16_t(SDL_GetModState()))}};
        }
        case SDL_MOUSEWHEEL: {
            const float flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
            return InputEvent{Wheel{float(e.wheel.x) * flip, float(e.wheel.y) * flip,
                                    modifiers_from_sdl(uint16_t(SDL_GetModState()))}};
        }
        default: return std::nullopt;
    }
}

// The fonts, read and baked off the window's path. The first atlas (the primary faces
// over the first ranges, a few milliseconds) is baked on a thread while SDL starts and
// the window opens; the toolkit's context is made only after that thread has ended,
// because the toolkit's allocator reads its context pointer. The fallback faces are
// read on another thread after the first frame (reading them touches nothing of the
// toolkit) and handed over between frames; the glyphs of the full atlas (base ranges,
// fallbacks) are then baked on the font library's worker, and the atlas is put together
// between the frames after (FontLibrary::take_baked).
// Without a thread to spare, either is done on the GUI thread at once.
struct FontLoading {
    worker::Thread first_atlas;
    bool first_atlas_built = false;  // written by first_atlas, read after its join

    worker::Thread fallbacks;
    bool fallbacks_started = false;
    std::vector<LoadedFont> fallback_fonts;  // written by fallbacks before ready is set
    std::atomic<bool> fallbacks_ready{false};
    bool fallbacks_taken = false;

    void join() {
        first_atlas.join();
        fallbacks.join();
    }
};

// A thread of the shell that does on the GUI thread what it cannot do on its own.
template <typename Body>
worker::Thread start_or_run_here(const char* name, Body body) {
    worker::Started started = worker::start(name, {}, std::move(body), {}, worker::IfRefused::run_here());
    return std::move(std::get<worker::Thread>(started));
}

struct NativeShell {
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    bool sdl_started = false;
    bool imgui_started = false;
    bool imgui_sdl = false;
    bool imgui_gl = false;
    std::shared_ptr<SdlRepaintSignal> signal;
    FontLibrary fonts;
    std::unique_ptr<ImFontAtlas> atlas;  // the toolkit's, which does not own it
    GLuint font_texture = 0;
    FontLoading font_loading;

    ~NativeShell() {
        fonts.stop_baking();
        font_loading.join();
        if (signal) signal->close();
        drop_font_texture();
        if (imgui_gl) ImGui_ImplOpenGL2_Shutdown();
        if (imgui_sdl) ImGui_ImplSDL2_Shutdown();
        if (imgui_started) ImGui::DestroyContext();
        atlas.reset();
        if (gl) SDL_GL_DeleteContext(gl);
        if (window) SDL_DestroyWindow(window);
        if (sdl_started) SDL_Quit();
    }

    // Bakes the first atlas on a thread of its own; fonts and atlas are its until the join.
    void start_first_atlas() {
        atlas = std::make_unique<ImFontAtlas>();
        // Should it throw, the GUI thread builds the toolkit's own font instead.
        font_loading.first_atlas = start_or_run_here("fonts", [this] {
            fonts.load_primaries();
            fonts.fallbacks_pending = true;
            if (fonts.build_first(*atlas)) font_loading.first_atlas_built = true;
        });
    }

    // The atlas as a texture of coverage alone (the toolkit's backend would expand it to RGBA,
    // four times the memory and the copying, for the same pixels: text is drawn as its
    // vertex colour times the coverage either way). Replaces the previous one.
    void upload_font_texture() {
        drop_font_texture();
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        atlas->GetTexDataAsAlpha8(&pixels, &width, &height);
        glGenTextures(1, &font_texture);
        fill_texture(font_texture, width, height, pixels, GL_ALPHA, GL_LINEAR);
        atlas->SetTexID(reinterpret_cast<ImTextureID>(uintptr_t(font_texture)));
    }

    // The rows of the atlas's texture that changed, where it kept its size.
    void update_font_texture_rows(int first_row, int end_row) {
        if (first_row < end_row)
            fill_texture_rows(font_texture, atlas->TexWidth, first_row, end_row, atlas->TexPixelsAlpha8, GL_ALPHA);
        atlas->SetTexID(reinterpret_cast<ImTextureID>(uintptr_t(font_texture)));
    }

    void drop_font_texture() {
        if (font_texture == 0) return;
        glDeleteTextures(1, &font_texture);
        font_texture = 0;
        if (atlas) atlas->SetTexID(nullptr);
    }

    // Waits for the first atlas; without one, the toolkit's built-in font.
    void finish_first_atlas() {
        font_loading.first_atlas.join();
        if (!font_loading.first_atlas_built) {
            fonts = FontLibrary{};
            fonts.fallbacks_pending = true;
            fonts.build_first(*atlas);
        }
    }

    // Reads the fallback faces on a thread of its own; wakes the loop when they are there.
    void start_fallbacks() {
        font_loading.fallbacks_started = true;
        font_loading.fallbacks = start_or_run_here("fonts", [this, signal = signal] {
            try {
                font_loading.fallback_fonts = FontLibrary::load_fallbacks();
            } catch (...) {
                font_loading.fallback_fonts.clear();
            }
            font_loading.fallbacks_ready.store(true, std::memory_order_release);
            signal->request();
        });
    }

    // Between frames: the fallbacks, once read, join the library, which starts baking
    // the full atlas. True when they were taken now.
    bool take_fallbacks() {
        if (font_loading.fallbacks_taken || !font_loading.fallbacks_ready.load(std::memory_order_acquire))
            return false;
        font_loading.fallbacks.join();
        font_loading.fallbacks_taken = true;
        fonts.adopt_fallbacks(std::move(font_loading.fallback_fonts));
        fonts.bake_in_background();
        return true;
    }
};

std::string sdl_error(const char* what) { return std::string(what) + ": " + SDL_GetError(); }

// Whether request_close may push its event: from the start of the video system to the
// end of the run, before SDL shuts down.
std::mutex close_lock;
bool accepting_close = false;
// The running window's closing flag, which request_close sets at once: a close asked from
// outside (SIGTERM) holds from that moment, not from the frame that takes its event, so
// that nothing finished in between (a document written) is launched any more.
std::shared_ptr<std::atomic<bool>> closing_on_request;

struct ClosingOnRequest {
    explicit ClosingOnRequest(std::shared_ptr<std::atomic<bool>> flag) {
        std::lock_guard guard(close_lock);
        closing_on_request = std::move(flag);
    }
    ~ClosingOnRequest() {
        std::lock_guard guard(close_lock);
        closing_on_request.reset();
    }
};

struct AcceptingClose {
    AcceptingClose() {
        std::lock_guard guard(close_lock);
        accepting_close = true;
    }
    ~AcceptingClose() {
        std::lock_guard guard(close_lock);
        accepting_close = false;
    }
};

// The application is made on a thread of its own, which then starts its scan and
// decoding, while the window and its OpenGL context are made (the longest step of the
// start). Until the loop runs it may start threads, ask for repaints and choose the
// theme, nothing else. The thread is joined before the application is touched on the
// window's thread, on every way out.
struct EarlyStart {
    std::atomic<bool> window_open{false};
    worker::Thread thread;
    bool started = false;        // else the application is made once the window is open
    std::exception_ptr failure;  // the factory's, thrown again on the window's thread
    void finish() {
        window_open = true;
        thread.join();
    }
    ~EarlyStart() { finish(); }
};

void start_app_early(EarlyStart& early, std::unique_ptr<App>& app, const AppFactory& factory, GuiContext& ctx) {
    worker::Started started = worker::start("app-start", {}, [&early, &app, &factory, &ctx] {
        try {
            app = factory(ctx);
        } catch (...) {
            early.failure = std::current_exception();
            return;
        }
        try {
            app->while_window_opens(early.window_open);
        } catch (...) {
            // What it did not finish, prepare and the first frames do.
        }
    });
    if (auto* thread = std::get_if<worker::Thread>(&started)) {
        early.thread = std::move(*thread);
        early.started = true;
    }
}

void set_window_icon(SDL_Window* window, const WindowOptions& options) {
    if (options.icon_rgba.empty() ||
        options.icon_rgba.size() < size_t(options.icon_width) * size_t(options.icon_height) * 4)
        return;
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(options.icon_rgba.data()),
                                                           options.icon_width, options.icon_height, 32,
                                                           options.icon_width * 4, SDL_PIXELFORMAT_RGBA32);
    if (!icon) return;
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
}

// The window and its OpenGL context, current on this thread; the error text when either
// cannot be made.
std::optional<std::string> open_window(NativeShell& shell, const WindowOptions& options) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    shell.window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, options.width,
                                    options.height, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!shell.window) return sdl_error(text_of(Text::NoWindow));
    SDL_SetWindowMinimumSize(shell.window, options.min_width, options.min_height);
    set_window_icon(shell.window, options);
    shell.gl = SDL_GL_CreateContext(shell.window);
    if (!shell.gl) return sdl_error(text_of(Text::NoOpenGlContext));
    SDL_GL_MakeCurrent(shell.window, shell.gl);
    SDL_GL_SetSwapInterval(1);
    return std::nullopt;
}

// The toolkit's context over the shell's atlas, nothing stored between runs, its OpenGL
// renderer and the theme asked for; the error text when the renderer cannot start.
std::optional<std::string> start_toolkit(NativeShell& shell, SdlBackend& backend) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext(shell.atlas.get());
    shell.imgui_started = true;
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    shell.imgui_gl = ImGui_ImplOpenGL2_Init();
    if (!shell.imgui_gl) return std::string(text_of(Text::NoRenderer));
    backend.apply_theme();
    return std::nullopt;
}

// The loop of the open window: it draws when something asks for a frame and otherwise
// sleeps in SDL until an event comes or the earliest repaint deadline passes.
struct EventLoop {
    NativeShell& shell;
    SdlBackend& backend;
    GuiContext& ctx;
    App& app;
    const uint32_t repaint_event;
    const std::function<void()>& on_close;

    std::vector<SDL_Event> natives{};
    // The first frames lay out and settle the toolkit's windows: the one drawn before the
    // loop, and the first that the loop draws.
    int frames_to_draw = 1;
    const uint32_t window_id = SDL_GetWindowID(shell.window);
    // Once the window is asked to close, a file write that has begun may finish
    // (common/pending_writes), for as long as the closing waits for writes: the loop
    // draws on without input, so that the status line can say so.
    std::optional<Clock::time_point> closing_since{};
    static constexpr auto kClosingLook = std::chrono::milliseconds(100);

    // The first frame before any event is read, and only then the toolkit's SDL side,
    // which makes its mouse cursors (5 ms of X round trips) and handles the events: those
    // wait in SDL's queue meanwhile. Then frames until the closing is done. The error
    // text when the toolkit's SDL side cannot start.
    std::optional<std::string> run() {
        draw_frame();
        shell.imgui_sdl = ImGui_ImplSDL2_InitForOpenGL(shell.window, shell.gl);
        if (!shell.imgui_sdl) return std::string(text_of(Text::NoRenderer));
        for (;;) {
            natives.clear();
            backend.events_.clear();
            const bool was_closing = closing_since.has_value();
            if (frames_to_draw == 0) wait_for_event();
            SDL_Event e;
            while (!closing_done() && SDL_PollEvent(&e)) handle(e);
            if (closing_done()) return std::nullopt;
            if (closing_since) {
                // Waiting for a write: the status line in the first frame, and a look now and then.
                if (!was_closing) frames_to_draw = std::max(frames_to_draw, 1);
                backend.request_repaint_after(kClosingLook);
            }
            if (backend.deadline_ && Clock::now() >= *backend.deadline_) {
                backend.deadline_.reset();
                frames_to_draw = std::max(frames_to_draw, 1);
            }
            if (frames_to_draw == 0) continue;
            --frames_to_draw;
            draw_frame();
        }
    }

    // Sleeps until an event comes, or the earliest repaint deadline passes, and handles it.
    void wait_for_event() {
        int timeout = -1;
        if (backend.deadline_) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*backend.deadline_ - Clock::now());
            timeout = int(std::clamp<int64_t>(left.count(), 0, 1 << 30));
        }
        SDL_Event e;
        const int got = timeout < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, timeout);
        if (got) handle(e);
    }

    void handle(const SDL_Event& e) {
        if (e.type == SDL_QUIT) {
            begin_closing();
        } else if (e.type == repaint_event) {
            shell.signal->taken();
            frames_to_draw = std::max(frames_to_draw, 1);
            shell.take_fallbacks();
        } else if (e.type == SDL_WINDOWEVENT) {
            if (e.window.event == SDL_WINDOWEVENT_CLOSE && e.window.windowID == window_id) begin_closing();
            ImGui_ImplSDL2_ProcessEvent(&e);  // focus, leave, resize
            frames_to_draw = std::max(frames_to_draw, 2);
        } else if (closing_since) {
            // Input no longer reaches a closing program.
        } else if (auto input = translate(e)) {
            input->source = uint32_t(natives.size());
            natives.push_back(e);
            backend.events_.push_back(std::move(*input));
            // Three frames: ImGui reacts to a press in the frame after it sees it, and a
            // popup or window it opens stays hidden for one more frame while it is sized.
            frames_to_draw = std::max(frames_to_draw, 3);
        }
    }

    void begin_closing() {
        if (closing_since) return;
        closing_since = Clock::now();
        backend.closing_->store(true);
        if (on_close) on_close();
    }

    bool closing_done() const {
        return closing_since &&
               (!pending_writes::in_progress() || Clock::now() - *closing_since >= pending_writes::kClosingWait);
    }

    void draw_frame() {
        rebuild_fonts();
        app.raw_input_hook(ctx, backend.events_);
        for (const InputEvent& event : backend.events_)
            if (event.source < natives.size()) ImGui_ImplSDL2_ProcessEvent(&natives[event.source]);
        // The backend's NewFrame would only make its own RGBA font texture.
        if (shell.font_texture == 0) shell.upload_font_texture();
        new_toolkit_frame();
        ImGui::NewFrame();
        app.update(ctx);
        ImGui::Render();
        // The characters this frame drew without a glyph: the next frame, which that asks
        // for, has them (rebuild_fonts).
        backend.request_glyphs(take_missing_glyphs(), GlyphRequest::Ahead);
        present();
        app.presented();
        backend.wants_text_input_ = ImGui::GetIO().WantTextInput;
        // Only now, so that they do not take processor time from the first pictures.
        if (!shell.font_loading.fallbacks_started) shell.start_fallbacks();
    }

    // Between frames: the atlas put together anew once glyphs baked in the background are
    // ready, and its texture: the rows the new glyphs went to, where the texture kept its
    // size, else the whole. The frames before keep the atlas they had.
    void rebuild_fonts() {
        if (!shell.fonts.take_baked(*ImGui::GetIO().Fonts)) return;
        const FontLibrary::TextureChange change = shell.fonts.texture_change();
        if (change.whole || shell.font_texture == 0)
            shell.upload_font_texture();
        else
            shell.update_font_texture_rows(change.first_row, change.end_row);
    }

    void new_toolkit_frame() {
        if (shell.imgui_sdl) {
            ImGui_ImplSDL2_NewFrame();
            return;
        }
        // What the toolkit's SDL side would set, without a pointer yet.
        ImGuiIO& io = ImGui::GetIO();
        int width = 0, height = 0, drawable_width = 0, drawable_height = 0;
        SDL_GetWindowSize(shell.window, &width, &height);
        SDL_GL_GetDrawableSize(shell.window, &drawable_width, &drawable_height);
        io.DisplaySize = ImVec2(float(width), float(height));
        if (width > 0 && height > 0)
            io.DisplayFramebufferScale =
                ImVec2(float(drawable_width) / float(width), float(drawable_height) / float(height));
        io.DeltaTime = 1.0f / 60.0f;
    }

    void present() {
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(shell.window, &w, &h);
        glViewport(0, 0, w, h);
        glClearColor(0.106f, 0.106f, 0.106f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
        SDL_GL_SwapWindow(shell.window);
    }
};

}  // namespace

void request_close() {
    // A dialog holds the loop: it goes first, as if cancelled.
    end_dialogs();
    std::lock_guard guard(close_lock);
    if (!accepting_close) return;
    if (closing_on_request) closing_on_request->store(true);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
}

void show_error_box(const std::string& caption, const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption.c_str(), text.c_str(), nullptr);
}

std::optional<std::string> start_video(const std::string& app_name) {
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) return std::nullopt;
    SDL_SetHint(SDL_HINT_APP_NAME, app_name.c_str());
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // Only drivers that show a window: left to itself SDL falls back to its off-screen
    // driver where there is no display, and the program would run unseen.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return sdl_error(text_of(Text::NoVideoSystem));
    return std::nullopt;
}

std::optional<std::string> run_native(const std::string& app_name, const WindowOptions& options,
                                      const AppFactory& factory, const std::function<void()>& on_close) {
    NativeShell shell;
    if (auto error = start_video(app_name)) return error;
    shell.sdl_started = true;
    const AcceptingClose accepting;  // ends before the shell shuts SDL down
    shell.start_first_atlas();

    const uint32_t repaint_event = SDL_RegisterEvents(1);
    if (repaint_event == uint32_t(-1)) return sdl_error(text_of(Text::NoRepaintEvent));
    shell.signal = std::make_shared<SdlRepaintSignal>(repaint_event);
    auto backend = std::make_shared<SdlBackend>(shell.signal, &shell.fonts);
    GuiContext ctx(backend);
    const ClosingOnRequest closing_on_request_guard(backend->closing_);
    std::unique_ptr<App> app;
    // On the way out the application (and the threads it joins) goes before the toolkit,
    // and after the thread that makes it has ended.
    struct AppGuard {
        std::unique_ptr<App>& app;
        ~AppGuard() { app.reset(); }
    } app_guard{app};
    EarlyStart early;
    start_app_early(early, app, factory, ctx);

    if (auto error = open_window(shell, options)) return error;
    backend->attach_window(shell.window);

    early.finish();
    if (early.failure) std::rethrow_exception(early.failure);
    if (!early.started) app = factory(ctx);
    shell.finish_first_atlas();
    // Glyphs baked in the background ask for the frame that shows them.
    shell.fonts.bake_in_background([signal = shell.signal] { signal->request(); });
    app->prepare(ctx);
    if (auto error = start_toolkit(shell, *backend)) return error;

    EventLoop loop{shell, *backend, ctx, *app, repaint_event, on_close};
    if (auto error = loop.run()) return error;
    // The application (and the worker threads it joins) goes first, while the GL context
    // still exists for its textures.
    app.reset();
    stop_launcher();
    return std::nullopt;
}

}  // namespace platform
