// The program's own text colours of each theme, and the toolkit's style in each.
#include "app/theme.hpp"

#include <imgui.h>

namespace app {

namespace {

const TextColours kDark{
    .accent = IM_COL32(110, 190, 235, 255),
    .status = IM_COL32(190, 190, 190, 255),
    .error = IM_COL32(255, 128, 128, 255),
    .disclaimer = IM_COL32(230, 160, 40, 255),
    .heading = IM_COL32(40, 190, 170, 255),
    .link = IM_COL32(90, 170, 250, 255),
};

// Against the light window background (240) these reach 5 : 1 to 11 : 1, and the accent
// and the error colour keep 4.5 : 1 on the header and button backgrounds they sit on.
const TextColours kLight{
    .accent = IM_COL32(0, 50, 100, 255),
    .status = IM_COL32(80, 80, 80, 255),
    .error = IM_COL32(160, 0, 0, 255),
    .disclaimer = IM_COL32(130, 75, 0, 255),
    .heading = IM_COL32(0, 105, 90, 255),
    .link = IM_COL32(0, 80, 170, 255),
};

// The light theme's weak text (0.6 grey) reads at 2.6 : 1 on its window background. Ours
// is dark enough that thin glyphs at small sizes, which never cover a whole pixel, still
// read at 4.5 : 1 as drawn, on the window and on a selected row of the patient list.
const ImVec4 kLightWeakText(0.27f, 0.27f, 0.27f, 1.00f);

// The light theme fills check boxes and text boxes in white, the colour of its menus and
// nearly that of its windows: an unchecked box would read as plain text. Frames get an
// outline of their own there, a grey of 3.9 : 1 on white and 3.5 : 1 on the window.
const ImVec4 kLightFrameOutline(0.50f, 0.50f, 0.50f, 1.00f);

}  // namespace

const TextColours& text_colours(platform::Theme theme) { return theme == platform::Theme::Dark ? kDark : kLight; }

platform::Theme drawing_theme() {
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    const float luminance = 0.2126f * bg.x + 0.7152f * bg.y + 0.0722f * bg.z;
    return luminance < 0.5f ? platform::Theme::Dark : platform::Theme::Light;
}

const TextColours& text_colours() { return text_colours(drawing_theme()); }

void apply_theme(const platform::GuiContext& ctx, platform::Theme theme) {
    ctx.set_theme(theme);
    // The application is built before the toolkit starts, and the shell applies the
    // toolkit's own colours then: the per-frame update keeps the adjustments too.
    if (ImGui::GetCurrentContext()) adjust_style(theme, ImGui::GetStyle());
}

void adjust_style(platform::Theme theme, ImGuiStyle& style) {
    // Windows, menus and hover texts over the patient list or an image: the toolkit's
    // backgrounds let them show through.
    style.Colors[ImGuiCol_WindowBg].w = 1.0f;
    style.Colors[ImGuiCol_PopupBg].w = 1.0f;
    const bool light = theme == platform::Theme::Light;
    if (light) {
        style.Colors[ImGuiCol_TextDisabled] = kLightWeakText;
        style.Colors[ImGuiCol_Border] = kLightFrameOutline;
    }
    style.FrameBorderSize = light ? 1.0f : 0.0f;
}

void keep_style_adjusted() { adjust_style(drawing_theme(), ImGui::GetStyle()); }

}  // namespace app
