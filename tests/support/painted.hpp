// What the toolkit painted in the last frame of the headless shell.
#pragma once

#include <imgui.h>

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

}  // namespace fixture
