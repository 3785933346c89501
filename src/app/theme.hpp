// The program's own text colours, which follow the theme. The toolkit's roles (text,
// weak text, widget backgrounds) follow the theme by themselves; the colours that the
// panels and windows set for their own texts come from here, one table per theme, each
// readable (a contrast of at least 4.5 : 1) on the backgrounds it is drawn on.
#pragma once

#include <cstdint>

#include "platform/gui.hpp"

struct ImGuiStyle;

namespace app {

// Straight-alpha colours packed as the toolkit packs them (IM_COL32).
struct TextColours {
    uint32_t accent;      // patient headers of the patient list, the shown-series dot
    uint32_t status;      // the status line
    uint32_t error;       // error texts, the Problems button
    uint32_t disclaimer;  // the review-only notice
    uint32_t heading;     // section headings of the help
    uint32_t link;        // the maker's web link
};

// Weak text on the viewport, which is black in both themes: light enough that even the
// thinnest glyph (a full stop) reads at 4.5 : 1 as drawn.
inline constexpr uint32_t kViewportWeakText = 0xFFAAAAAA;  // (170, 170, 170)
// Button labels on the viewport: the light theme's dark text would stand on a dark button.
inline constexpr uint32_t kViewportButtonText = 0xFFFFFFFF;

// Dark: the colours the design gives; light: darker ones of the same hues.
const TextColours& text_colours(platform::Theme theme);
// The colours of the theme the toolkit draws with now, told by its window background,
// so that a switch takes effect for everything drawn after it in the same frame.
const TextColours& text_colours();
platform::Theme drawing_theme();

// Switches the toolkit to a theme and puts our adjustments over it (adjust_style).
void apply_theme(const platform::GuiContext& ctx, platform::Theme theme);
// Our adjustments to the toolkit's colours of a theme: opaque windows and menus, and in
// the light theme a weak text dark enough to stay readable on its pale backgrounds and an
// outline round check boxes, text boxes and buttons, which it fills in white.
void adjust_style(platform::Theme theme, ImGuiStyle& style);
// adjust_style for the theme the toolkit draws with now (idempotent; once per frame).
void keep_style_adjusted();

}  // namespace app
