// The program's one reach into the toolkit's private parts (imgui_internal.h).
#include "platform/toolkit_internals.hpp"

#include <imgui_internal.h>

namespace platform::toolkit {

std::optional<WindowFrame> window_frame(const char* name) {
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    if (!window) return std::nullopt;
    return WindowFrame{window->Pos, window->Collapsed ? window->Size : window->SizeFull, window->WasActive};
}

std::optional<float> popup_width(const char* id) {
    char name[32];
    ImFormatString(name, sizeof name, "##Popup_%08x", ImGui::GetID(id));  // the toolkit's name of the popup
    ImGuiWindow* popup = ImGui::FindWindowByName(name);
    if (!popup) return std::nullopt;
    return popup->WasActive ? ImGui::CalcWindowNextAutoFitSize(popup).x : popup->Size.x;
}

void put_current_window_in_front_of(std::initializer_list<const char*> names) {
    ImGuiWindow* current = ImGui::GetCurrentWindow();
    for (const char* name : names) {
        ImGuiWindow* other = ImGui::FindWindowByName(name);
        if (other && ImGui::FindWindowDisplayIndex(other) > ImGui::FindWindowDisplayIndex(current))
            ImGui::BringWindowToDisplayBehind(other, current);
    }
}

bool navigation_highlight_shown() { return !GImGui->NavDisableHighlight; }

bool popup_open() { return !GImGui->OpenPopupStack.empty(); }

void close_topmost_popup() {
    const ImGuiContext& g = *GImGui;
    if (!g.OpenPopupStack.empty()) ImGui::ClosePopupToLevel(g.OpenPopupStack.Size - 1, true);
}

void clear_drag_drop() { ImGui::ClearDragDrop(); }

void vertical_separator() { ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical); }

int decode_utf8(unsigned int& code_point, const char* at, const char* end) {
    return ImTextCharFromUtf8(&code_point, at, end);
}

void atlas_build_init(ImFontAtlas& atlas) { ImFontAtlasBuildInit(&atlas); }

void atlas_setup_font(ImFontAtlas& atlas, ImFont& font, ImFontConfig& source, float ascent, float descent) {
    ImFontAtlasBuildSetupFont(&atlas, &font, &source, ascent, descent);
}

void atlas_build_finish(ImFontAtlas& atlas) { ImFontAtlasBuildFinish(&atlas); }

}  // namespace platform::toolkit
