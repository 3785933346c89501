// The tests' reach into the toolkit's private parts: window records, the popup stack, the
// hovered item, the id hash and what a frame drew.
#include "support/toolkit_probe.hpp"

#include <imgui_internal.h>

#include <cfloat>

namespace toolkit_probe {

namespace {

// This takes a snapshot of the window's layout. The rect is built from Pos and Size, so the title
// bar is included. A window counts as shown only when it was begun (Active) and not laid out
// unseen (Hidden).
WindowRecord record_of(const ImGuiWindow& w) {
    WindowRecord r;
    r.name = w.Name;
    r.id = w.ID;
    r.rect = viewing::ScreenRect::sized(w.Pos.x, w.Pos.y, w.Size.x, w.Size.y);
    const ImRect bar = w.TitleBarRect();
    r.title_bar = {bar.Min.x, bar.Min.y, bar.Max.x, bar.Max.y};
    r.content_origin = w.DC.CursorStartPos;
    r.content_size = w.ContentSize;
    r.scroll_max_y = w.ScrollMax.y;
    r.scrollbar_y = w.ScrollbarY;
    r.shown = w.Active && !w.Hidden;
    r.draw_list = w.DrawList;
    return r;
}

// The pointer along a line, a frame a step; `at` turns the step's coordinate into the
// pointer's position.
template <typename At>
std::vector<Control> controls_along(platform::HeadlessShell& shell, platform::App& app, float t0, float t1, float step,
                                    At at) {
    std::vector<Control> found;
    // last is the id hovered at the previous step. Consecutive steps over the same control extend
    // one entry, while any gap starts a new entry, even for the same control. For example, ids 0,
    // 7, 7, 9, 7 at t = 0, 2, 4, 6, 8 give {7, 2–4}, {9, 6–6}, {7, 8–8}.
    ImGuiID last = 0;
    for (float t = t0; t < t1; t += step) {
        const ImVec2 p = at(t);
        // The frame must run before hovered() is read, because the hovered id is only updated by a
        // frame that sees the pointer's new position.
        shell.frame(app, {.events = {platform::pointer_moved(p.x, p.y)}});
        const Hovered h = hovered();
        if (h.id != 0 && h.id == last)
            found.back().to = t;
        else if (h.id != 0)
            found.push_back({h.id, t, t, h.disabled});
        last = h.id;
    }
    return found;
}

}  // namespace

std::optional<WindowRecord> window(std::string_view name) {
    // The match is on the whole name. A window the toolkit still holds but did not begin in the
    // last frame (not Active) gives none.
    const ImGuiWindow* w = ImGui::FindWindowByName(std::string(name).c_str());
    if (!w || !w->Active) return std::nullopt;
    return record_of(*w);
}

std::optional<WindowRecord> window_named_with(std::string_view part) {
    // The search goes through the toolkit's window list in order and takes the first active window
    // whose name contains part as a substring.
    for (const ImGuiWindow* w : GImGui->Windows)
        if (w->Active && std::string_view(w->Name).find(part) != std::string_view::npos) return record_of(*w);
    return std::nullopt;
}

std::optional<WindowRecord> hovered_window() {
    if (!GImGui->HoveredWindow) return std::nullopt;
    return record_of(*GImGui->HoveredWindow);
}

std::optional<WindowRecord> open_popup() {
    const auto& stack = GImGui->OpenPopupStack;
    // The back of OpenPopupStack is the topmost popup. An entry whose Window is still null (opened
    // but not yet begun) gives none, though open_popups still counts it.
    if (stack.empty() || !stack.back().Window) return std::nullopt;
    return record_of(*stack.back().Window);
}

size_t open_popups() { return size_t(GImGui->OpenPopupStack.Size); }

Hovered hovered() { return {GImGui->HoveredId, GImGui->HoveredIdDisabled}; }

ImGuiID id_in(ImGuiID seed, std::initializer_list<std::string_view> path) {
    // Each label is hashed with the previous hash as its seed, as the toolkit does when it nests
    // id scopes. Passing the size means the labels need not be null-terminated. For example,
    // {"study_tools", "MPR"} hashes "study_tools" from the window id, then "MPR" from that result.
    for (std::string_view label : path) seed = ImHashStr(label.data(), label.size(), seed);
    return seed;
}

std::vector<Control> controls_across(platform::HeadlessShell& shell, platform::App& app, float y, float x0, float x1,
                                     float step) {
    return controls_along(shell, app, x0, x1, step, [y](float x) { return ImVec2(x, y); });
}

std::vector<Control> controls_down(platform::HeadlessShell& shell, platform::App& app, float x, float y0, float y1,
                                   float step) {
    return controls_along(shell, app, y0, y1, step, [x](float y) { return ImVec2(x, y); });
}

std::optional<viewing::ScreenRect> texture_drawn(ImTextureID texture) {
    const ImDrawData* data = ImGui::GetDrawData();
    std::optional<viewing::ScreenRect> drawn;
    for (int l = 0; data && l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.TextureId != texture) continue;
            // The box starts inverted so that the first vertex added sets both corners.
            ImRect box(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
            for (unsigned i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; ++i)
                box.Add(list->VtxBuffer[list->IdxBuffer[int(i)] + int(cmd.VtxOffset)].pos);
            // Each matching command overwrites drawn, so only the last drawing with this texture
            // counts, not the union of all of them.
            drawn = viewing::ScreenRect{box.Min.x, box.Min.y, box.Max.x, box.Max.y};
        }
    }
    return drawn;
}

std::vector<viewing::ScreenRect> glyphs_drawn(ImU32 colour) {
    std::vector<viewing::ScreenRect> glyphs;
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; ++l) {
        const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
        for (int i = 0; i + 3 < v.Size; ++i) {
            // Vertices whose UV is the atlas's white pixel belong to solid fills, not glyphs, so
            // they are skipped.
            if (v[i].col != colour || (v[i].uv.x == white.x && v[i].uv.y == white.y)) continue;
            ImRect quad(v[i].pos, v[i].pos);
            for (int k = 1; k < 4; ++k) quad.Add(v[i + k].pos);
            glyphs.push_back({quad.Min.x, quad.Min.y, quad.Max.x, quad.Max.y});
            // Together with the loop's ++i, this skips the quad's four vertices. A vertex that
            // does not match moves on by one, so a later match can start at any index.
            i += 3;
        }
    }
    return glyphs;
}

std::vector<ImVec2> vertices_in(ImU32 colour) {
    std::vector<ImVec2> found;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
            if (v.col == colour) found.push_back(v.pos);
    return found;
}

namespace {

// Whether a draw list is one of a window whose name holds `window` (any list for none).
bool drawn_in(const ImDrawList& list, std::string_view window) {
    // An empty window matches every list. A list with no owner name matches only an empty window.
    return window.empty() || (list._OwnerName && std::string_view(list._OwnerName).find(window) != std::string_view::npos);
}

// The quads of the last frame drawn with a glyph of the atlas, found by its texture corners
// as the toolkit writes them (top left first, bottom right third).
size_t quads_of(const ImFontGlyph& glyph, std::string_view window) {
    size_t count = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; ++l) {
        if (!drawn_in(*data->CmdLists[l], window)) continue;
        const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
        // A glyph quad is recognised by vertex i carrying (U0, V0) and vertex i + 2 carrying (U1,
        // V1). Every i is tried, since quads need not start at multiples of four.
        for (int i = 0; i + 2 < v.Size; ++i)
            if (v[i].uv.x == glyph.U0 && v[i].uv.y == glyph.V0 && v[i + 2].uv.x == glyph.U1 && v[i + 2].uv.y == glyph.V1)
                ++count;
    }
    return count;
}

}  // namespace

size_t fallback_marks(std::string_view window) {
    size_t count = 0;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
        if (font->FallbackGlyph) count += quads_of(*font->FallbackGlyph, window);
    return count;
}

bool drawn_with_own_glyph(ImWchar c, std::string_view window) {
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
        if (const ImFontGlyph* glyph = font->FindGlyphNoFallback(c); glyph && quads_of(*glyph, window) > 0) return true;
    return false;
}

bool window_drawn(std::string_view name) {
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        // The match is on a substring, so child windows, whose names include their parent's, count
        // as well. A list with no vertices counts as drawing nothing.
        if (list->_OwnerName && std::string_view(list->_OwnerName).find(name) != std::string_view::npos &&
            !list->VtxBuffer.empty())
            return true;
    }
    return false;
}

}  // namespace toolkit_probe
