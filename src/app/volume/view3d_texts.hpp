// The texts of the 3D view: its hint line, toolbar labels and hover texts.
#pragma once

#include <cstdint>

#include "common/text_table.hpp"

namespace view3d {

// Identifiers of the 3D view's texts; text_of maps each one before Count to its English string.
enum class Text : uint8_t {
    // The hint after the title
    DragRotates,
    DragPans,
    WheelZooms,
    DoubleClickFits,

    // Toolbar labels
    Opacity,
    Threshold,
    Brightness,
    Contrast,
    Background,
    Tint,
    FitToVolume,
    ResetView,
    Exit,

    // Hover texts
    PresetHover,
    OpacityHover,
    ThresholdHover,
    TintHover,

    // While the first image renders
    Rendering,

    // Count is no text: it marks the number of identifiers above, and text_of gives it no string
    // of its own.
    Count
};

// Declared constexpr so that the static_assert below can evaluate it for every identifier while
// compiling.
constexpr const char* text_of(Text id) {
    switch (id) {
        // These four are the mouse actions of the hint line after the title; a long hint may wrap
        // between any two of them.
        case Text::DragRotates: return "drag: rotate";
        case Text::DragPans: return "right-drag / Shift+drag: pan";
        case Text::WheelZooms: return "wheel: zoom";
        case Text::DoubleClickFits: return "double-click: fit";

        case Text::Opacity: return "Opacity";
        case Text::Threshold: return "Threshold";
        case Text::Brightness: return "Brightness";
        case Text::Contrast: return "Contrast";
        case Text::Background: return "Background";
        case Text::Tint: return "Tint";
        case Text::FitToVolume: return "Fit to volume";
        case Text::ResetView: return "Reset view";
        case Text::Exit: return "Exit 3D (Esc)";

        case Text::PresetHover: return "Colour preset / projection";
        case Text::OpacityHover: return "Opacity of the transfer function";
        case Text::ThresholdHover: return "Shift the transfer function along the HU axis";
        case Text::TintHover: return "Colour filter applied to the volume";

        case Text::Rendering: return "rendering…";

        case Text::Count: break;
    }
    // Reached for Count or for a value outside the listed identifiers, which all get the empty
    // string.
    return "";
}

// The build fails when text_of does not pass text_table::well_formed for Text.
static_assert(text_table::well_formed<Text>(text_of));

}  // namespace view3d
