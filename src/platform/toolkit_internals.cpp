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

bool begin_menu_beside_row(const char* label, bool enabled) {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* menu = g.CurrentWindow;
    // Its width is known from the frames it was open in (laid out unseen in the first): the
    // width its contents asked for then, which it takes now.
    const int depth = g.BeginPopupStack.Size;
    const ImGuiID id = menu->GetID(label);
    bool below = false;
    if (depth < g.OpenPopupStack.Size && g.OpenPopupStack[depth].PopupId == id && g.OpenPopupStack[depth].Window) {
        ImGuiWindow* submenu = g.OpenPopupStack[depth].Window;
        const float width = submenu->WasActive ? ImGui::CalcWindowNextAutoFitSize(submenu).x : submenu->Size.x;
        const ImRect outer = ImGui::GetPopupAllowedExtentRect(submenu);
        // The sides as the toolkit measures them (FindBestWindowPosForPopup).
        const float overlap = g.Style.ItemInnerSpacing.x;
        const float right = outer.Max.x - (menu->Pos.x + menu->Size.x - overlap - menu->ScrollbarSizes.x);
        const float left = menu->Pos.x + overlap - outer.Min.x;
        below = width > right && width > left;
    }
    if (!below) return ImGui::BeginMenu(label, enabled);
    // The toolkit keeps a submenu of a menu bar off the bar's height: the row, taken as that
    // bar while the submenu is placed, is kept clear the same way.
    const ImRect clip = menu->ClipRect;
    const float half_gap = IM_FLOOR(g.Style.ItemSpacing.y * 0.5f);
    menu->ClipRect.Min.y = ImMax(clip.Min.y, menu->DC.CursorPos.y - half_gap);
    menu->ClipRect.Max.y = ImMin(clip.Max.y, menu->DC.CursorPos.y + g.FontSize + half_gap);
    menu->DC.MenuBarAppending = true;
    const bool open = ImGui::BeginMenu(label, enabled);
    menu->DC.MenuBarAppending = false;
    menu->ClipRect = clip;
    return open;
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
