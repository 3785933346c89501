#include "app/mpr_pane.hpp"

#include <imgui.h>

#include "app/mpr_ui.hpp"

namespace mpr_ui {

// FIXME: only the toolbar, so that the view can be inverted, reset and left; the volume
// rendering, its info line and the preset menu come with the ray caster.
bool draw_mpr_pane(ViewerApp& app, platform::GuiContext& ctx, MprState& state, const app::PanelRect& quarter) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->AddRectFilled(ImVec2(quarter.x, quarter.y), ImVec2(quarter.x + quarter.width, quarter.y + quarter.height),
                           IM_COL32(14, 14, 14, 255));
    bool close = false;
    const float right = quarter.x + quarter.width, bottom = quarter.y + quarter.height;
    ImGui::SetCursorScreenPos(ImVec2(right - 250, bottom - 28));
    if (ImGui::BeginChild("##mpr_toolbar", ImVec2(244, 24), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground)) {
        if (ImGui::Button("Invert")) state.invert = !state.invert;
        ImGui::SameLine();
        if (ImGui::Button("Reset")) reset_planes(state);
        ImGui::SameLine();
        if (ImGui::Button("Exit MPR (Esc)")) close = true;
    }
    ImGui::EndChild();
    return close;
}

}  // namespace mpr_ui
