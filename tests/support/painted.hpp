// What the toolkit painted in the last frame of the headless shell.
#pragma once

#include <imgui.h>

#include <string_view>
#include <vector>

namespace fixture {

// Vertices of the last frame painted in a colour.
inline std::vector<ImVec2> vertices_in(ImU32 colour) {
    std::vector<ImVec2> found;
    const ImDrawData* data = ImGui::GetDrawData();
    if (!data) return found;
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
            if (v.col == colour) found.push_back(v.pos);
    return found;
}

// The quads of the last frame drawn with a glyph of the atlas: its texture corners, as the
// toolkit writes them (top left first, bottom right third).
inline size_t quads_of(const ImFontGlyph& glyph) {
    size_t count = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    if (!data) return count;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
        for (int i = 0; i + 2 < v.Size; ++i)
            if (v[i].uv.x == glyph.U0 && v[i].uv.y == glyph.V0 && v[i + 2].uv.x == glyph.U1 && v[i + 2].uv.y == glyph.V1)
                ++count;
    }
    return count;
}

// The toolkit's fallback marks in the last frame: characters drawn without a glyph of
// their own, in any font of the atlas.
inline size_t fallback_marks() {
    size_t count = 0;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
        if (font->FallbackGlyph) count += quads_of(*font->FallbackGlyph);
    return count;
}

// Whether the last frame drew the character with a glyph of its own (in some font).
inline bool drawn_with_own_glyph(ImWchar c) {
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
        if (const ImFontGlyph* glyph = font->FindGlyphNoFallback(c); glyph && quads_of(*glyph) > 0) return true;
    return false;
}

// Whether the last frame drew something of a window whose name holds the given text
// ("###tags"); its child windows count as well.
inline bool window_drawn(std::string_view name) {
    const ImDrawData* data = ImGui::GetDrawData();
    if (!data) return false;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        if (list->_OwnerName && std::string_view(list->_OwnerName).find(name) != std::string_view::npos &&
            !list->VtxBuffer.empty())
            return true;
    }
    return false;
}

}  // namespace fixture
