// The program's own text colours in both themes: readable on the backgrounds they are
// drawn on, and switched with the toolkit's theme.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cmath>

#include "app/theme.hpp"
#include "platform/headless.hpp"

namespace {

using platform::Theme;

// Relative luminance and contrast ratio as the accessibility guidelines define them.
double luminance(const ImVec4& c) {
    // Converts one sRGB channel in 0–1 to linear light: values up to 0.04045 scale by 1/12.92,
    // higher ones follow the 2.4 power curve, so 0.5 gives ((0.5 + 0.055) / 1.055)^2.4 ≈ 0.214.
    auto linear = [](float v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    // The three weights sum to 1, so opaque white gives 1 and black gives 0; alpha is ignored,
    // which is why callers compose translucent colours with over() first.
    return 0.2126 * linear(c.x) + 0.7152 * linear(c.y) + 0.0722 * linear(c.z);
}
double contrast(const ImVec4& a, const ImVec4& b) {
    const double la = luminance(a), lb = luminance(b);
    // The 0.05 added to both sides bounds the ratio between 1 for equal colours and 21 for white
    // on black (1.05 / 0.05).
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
// A colour with alpha laid over an opaque one.
ImVec4 over(const ImVec4& top, const ImVec4& under) {
    // Each channel is weighted by the top colour's alpha, so a top at alpha 0.25 keeps a quarter
    // of itself and three quarters of what lies under it.
    auto mix = [&](float t, float u) { return t * top.w + u * (1 - top.w); };
    // The result is opaque so it can serve as the backdrop of a further over() call, as the header
    // and menu colours do.
    return ImVec4(mix(top.x, under.x), mix(top.y, under.y), mix(top.z, under.z), 1);
}
ImVec4 colour(uint32_t packed) { return ImGui::ColorConvertU32ToFloat4(packed); }

TEST(theme, own_text_colours_are_readable_on_the_backgrounds_of_their_theme) {
    for (const Theme theme : {Theme::Dark, Theme::Light}) {
        SCOPED_TRACE(theme == Theme::Dark ? "dark" : "light");
        // A fresh style is filled with the toolkit's preset and then passed through adjust_style,
        // so the checks see the colours the program actually draws with, without touching the
        // global context.
        ImGuiStyle style;
        if (theme == Theme::Dark)
            ImGui::StyleColorsDark(&style);
        else
            ImGui::StyleColorsLight(&style);
        app::adjust_style(theme, style);
        // The window background is laid over black; headers, buttons and menus are then laid over
        // that composed window colour, because that is what they are drawn on.
        const ImVec4 window = over(style.Colors[ImGuiCol_WindowBg], ImVec4(0, 0, 0, 1));
        const ImVec4 header = over(style.Colors[ImGuiCol_Header], window);
        const ImVec4 button = over(style.Colors[ImGuiCol_Button], window);
        const app::TextColours& c = app::text_colours(theme);
        const struct {
            const char* name;
            uint32_t text;
        } texts[] = {{"accent", c.accent},         {"status", c.status},   {"error", c.error},
                     {"disclaimer", c.disclaimer}, {"heading", c.heading}, {"link", c.link}};
        // 4.5:1 is the guidelines' level for normal text; the error colour on a button is held to
        // 4.0 instead.
        for (const auto& t : texts) EXPECT_GE(contrast(colour(t.text), window), 4.5) << t.name;
        EXPECT_GE(contrast(colour(c.accent), header), 4.5) << "patient headers";
        EXPECT_GE(contrast(colour(c.error), button), 4.0) << "the Problems button";
        EXPECT_GE(contrast(style.Colors[ImGuiCol_TextDisabled], window), 4.5) << "weak text";
        EXPECT_GE(contrast(style.Colors[ImGuiCol_Text], window), 4.5) << "text";
        if (theme == Theme::Dark) continue;
        // An unchecked check box in a menu: its fill, or its outline, stands out from
        // the menu's white.
        const ImVec4 menu = over(style.Colors[ImGuiCol_PopupBg], window);
        const ImVec4 fill = over(style.Colors[ImGuiCol_FrameBg], menu);
        const ImVec4 outline = over(style.Colors[ImGuiCol_Border], menu);
        // The outline only counts when frames draw a border of at least one pixel; otherwise it
        // contributes 1.0, which can never reach 3.0, so the fill alone must stand out.
        EXPECT_GE(std::max(contrast(fill, menu), style.FrameBorderSize >= 1 ? contrast(outline, menu) : 1.0), 3.0)
            << "check box on a menu";
    }
}

TEST(theme, switching_the_theme_switches_the_colours_in_the_same_frame) {
    platform::HeadlessShell shell;
    const platform::GuiContext ctx = shell.context();
    // One call is expected to switch the shell, the drawing theme, the text colours and the
    // toolkit style together, checked at once without a frame in between.
    app::apply_theme(ctx, Theme::Light);
    EXPECT_EQ(shell.theme(), Theme::Light);
    EXPECT_EQ(app::drawing_theme(), Theme::Light);
    EXPECT_EQ(app::text_colours().status, app::text_colours(Theme::Light).status);
    // The light theme darkens the weak text: its red channel below 0.5.
    EXPECT_LT(ImGui::GetStyle().Colors[ImGuiCol_TextDisabled].x, 0.5f) << "the darker weak text";
    app::apply_theme(ctx, Theme::Dark);
    EXPECT_EQ(app::drawing_theme(), Theme::Dark);
    EXPECT_EQ(app::text_colours().status, IM_COL32(190, 190, 190, 255));
    // In the dark theme the weak text is left at the toolkit's 0.5 grey.
    EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_TextDisabled].x, 0.5f) << "the toolkit's own";
}

}  // namespace
