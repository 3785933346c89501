// The toolbar's square icon buttons: the theme colours they are painted with, the colour
// choice for each interaction state, and the vector icons as lists of shapes. The shapes
// and colours are plain values that tests check without a frame; toolbar_icon_button only
// paints them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/gui.hpp"

namespace app {

// An unmultiplied RGBA colour.
struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};

// The colours of one interaction state of a widget.
struct WidgetColours {
    Rgba foreground;              // text and icon strokes
    Rgba fill;                    // background of the frame
    std::optional<Rgba> outline;  // 1-pixel outline of the frame; none when idle
    bool operator==(const WidgetColours&) const = default;
};

// The colour roles the icons and the layout picker take from the theme.
struct ThemeRoles {
    Rgba selection_stroke;
    Rgba selection_fill;
    WidgetColours idle;      // also the background of an inactive widget
    WidgetColours hovered;
    WidgetColours active;    // pressed, or holding the keyboard focus
};

// The roles of the dark or the light theme.
const ThemeRoles& theme_roles(platform::Theme theme);
// The theme the toolkit is drawing with now, told by its window background, so that a
// switch takes effect for everything drawn after it in the same frame.
platform::Theme current_theme();

enum class Interaction : uint8_t { Idle, Hovered, Active };

// What one button looks like: the icon colour, and the frame when it has one.
struct IconButtonLook {
    Rgba icon;
    bool framed = false;
    Rgba frame_fill;
    std::optional<Rgba> frame_outline;
    bool operator==(const IconButtonLook&) const = default;
};

// Selected: selection stroke and fill; otherwise the state's foreground and fill. The
// frame is drawn when selected, hovered or active, outlined with the state's outline.
IconButtonLook icon_button_look(const ThemeRoles& roles, Interaction state, bool selected);

// A premultiplied colour with each of its four channels scaled and rounded, given back
// unmultiplied for drawing.
Rgba scale_premultiplied(Rgba colour, float factor);

//-----------------------------------------------------------------------------
// Icon shapes
//-----------------------------------------------------------------------------

inline constexpr float kIconButtonSize = 30.0f;
inline constexpr float kIconStroke = 1.7f;

struct Point {
    float x = 0, y = 0;
};

// One shape of an icon, in pixels from the button's top-left corner.
struct IconShape {
    enum class Kind : uint8_t {
        Line,          // points[0] to points[1]
        Polyline,      // open path through the points
        RectStroke,    // points[0] top-left, points[1] bottom-right, corner `radius`
        RectFill,
        CircleStroke,  // points[0] centre, `radius`
        CircleFill,
        PolygonFill,   // closed convex polygon through the points
    };
    Kind kind = Kind::Line;
    std::vector<Point> points;
    float radius = 0;
    float width = kIconStroke;  // strokes only
    bool faint = false;         // in the icon colour at 45 %
};

// The icon kinds of the toolbar.
enum IconKind : uint8_t {
    kIconFolder = 0,
    kIconPatientList = 1,
    kIconLayout = 2,
    kIconOverlays = 3,
    kIconSettings = 4,
    kIconWindowLevel = 5,
    kIconPan = 6,
    kIconZoom = 7,
    kIconFit = 8,
    kIconReset = 9,
    kIconInvert = 10,
    kIconTags = 11,
    kIconMore = 12,  // the overflow menu of a row too narrow for all its controls
};

// The shapes of an icon kind, in drawing order; none for an unknown kind.
std::vector<IconShape> icon_shapes(uint8_t kind);

//-----------------------------------------------------------------------------
// The button
//-----------------------------------------------------------------------------

// What the toolkit reported for a button this frame, and where it was laid out.
struct ButtonResponse {
    bool clicked = false;
    bool hovered = false;
    bool active = false;   // held down by the pointer
    bool focused = false;  // holds the keyboard focus
    Point min, max;        // screen rectangle
};

// Allocates a 30 × 30 button at the cursor, paints its frame and icon, attaches the
// hover text and returns the response. The toolkit identity is the kind (each kind
// appears once in the toolbar), so that a hover text that changes keeps the identity.
ButtonResponse toolbar_icon_button(uint8_t kind, bool selected, std::string_view hover_text);

}  // namespace app
