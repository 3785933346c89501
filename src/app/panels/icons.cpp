// The toolbar's icons: their colours in each theme, their shapes, and the icon button.
//
// Index:
// [SECTION] Theme colours
// [SECTION] Icon shapes
// [SECTION] Painting
#include "app/panels/icons.hpp"

#include <cmath>
#include <numbers>
#include <string>

#include <imgui.h>

#include "app/draw_text.hpp"
#include "app/theme.hpp"
#include "platform/toolkit_internals.hpp"

namespace app {

//-----------------------------------------------------------------------------
// [SECTION] Theme colours
//-----------------------------------------------------------------------------

namespace {

// An opaque grey by default: all three channels equal to v.
constexpr Rgba grey(uint8_t v, uint8_t a = 255) { return {v, v, v, a}; }

// The idle role has no outline (std::nullopt), so an idle frame, which is drawn only when the
// button is selected, has no border.
const ThemeRoles kDark{
    .selection_stroke = {192, 222, 255, 255},
    .selection_fill = {0, 92, 128, 255},
    .idle = {grey(215), grey(60), std::nullopt},
    .hovered = {grey(245), grey(70), grey(150)},
    .active = {grey(255), grey(55), grey(255)},
};

const ThemeRoles kLight{
    .selection_stroke = {0, 83, 125, 255},
    .selection_fill = {144, 209, 255, 255},
    .idle = {grey(80), grey(230), std::nullopt},
    .hovered = {grey(0), grey(220), grey(105)},
    .active = {grey(0), grey(165), grey(0)},
};

}  // namespace

// Any theme other than Dark gets the light roles.
const ThemeRoles& theme_roles(platform::Theme theme) { return theme == platform::Theme::Dark ? kDark : kLight; }

platform::Theme current_theme() { return drawing_theme(); }

// Active takes precedence over hovered, and hovered over idle. Selection replaces the icon colour
// and the frame fill, but the outline still follows the interaction state. Example: a selected,
// idle button is framed with selection_fill and drawn without a border, because idle's outline is
// empty.
IconButtonLook icon_button_look(const ThemeRoles& roles, Interaction state, bool selected) {
    const WidgetColours& colours = state == Interaction::Active    ? roles.active
                                   : state == Interaction::Hovered ? roles.hovered
                                                                   : roles.idle;
    IconButtonLook look;
    look.icon = selected ? roles.selection_stroke : colours.foreground;
    look.framed = selected || state != Interaction::Idle;
    look.frame_fill = selected ? roles.selection_fill : colours.fill;
    look.frame_outline = colours.outline;
    return look;
}

Rgba scale_premultiplied(Rgba colour, float factor) {
    const auto channel = [&](float v) { return float(std::lround(v * factor)); };
    const float a = channel(float(colour.a));
    if (a <= 0) return {0, 0, 0, 0};
    const auto unmultiply = [&](uint8_t c) {
        const float premultiplied = channel(float(c) * float(colour.a) / 255.0f);
        return uint8_t(std::lround(std::min(premultiplied * 255.0f / a, 255.0f)));
    };
    return {unmultiply(colour.r), unmultiply(colour.g), unmultiply(colour.b), uint8_t(a)};
}

//-----------------------------------------------------------------------------
// [SECTION] Icon shapes
//-----------------------------------------------------------------------------

namespace {

// The icon box: the button shrunk by 7 on every side.
constexpr float L = 7, T = 7, R = 23, B = 23, W = R - L, h = W / 2, cx = (L + R) / 2, cy = (T + B) / 2;
// The default stroke width. With the box above, W = 16, h = 8 and the centre is (15, 15) in button
// coordinates.
constexpr float S = kIconStroke;
constexpr float kPi = std::numbers::pi_v<float>;

using Kind = IconShape::Kind;

// Lines and stroked outlines default to width S. Fills carry width 0, and only rect_fill can mark
// a shape faint.
IconShape line(Point a, Point b, float width = S) { return {Kind::Line, {a, b}, 0, width, false}; }
IconShape rect_stroke(Point a, Point b, float radius = 0, float width = S) {
    return {Kind::RectStroke, {a, b}, radius, width, false};
}
IconShape rect_fill(Point a, Point b, bool faint = false) { return {Kind::RectFill, {a, b}, 0, 0, faint}; }
IconShape circle_stroke(Point c, float radius) { return {Kind::CircleStroke, {c}, radius, S, false}; }
IconShape circle_fill(Point c, float radius) { return {Kind::CircleFill, {c}, radius, 0, false}; }

// The angle is in radians from +x. Screen y grows downward, so larger angles turn clockwise.
Point polar(Point c, float radius, float angle) { return {c.x + radius * std::cos(angle), c.y + radius * std::sin(angle)}; }

// Two strokes from the tip back along the direction d and out to either side.
void arrowhead(std::vector<IconShape>& out, Point tip, Point d, float back, float side) {
    // n is d turned a quarter turn, and m lies `back` behind the tip. Example: d = (1, 0), back
    // 3.5 and side 2.5 give strokes from the tip to (tip.x − 3.5, tip.y ± 2.5).
    const Point n{-d.y, d.x};
    const Point m{tip.x - back * d.x, tip.y - back * d.y};
    out.push_back(line(tip, {m.x + side * n.x, m.y + side * n.y}));
    out.push_back(line(tip, {m.x - side * n.x, m.y - side * n.y}));
}

}  // namespace

// Returns the shapes in painting order, in button coordinates. An unknown kind yields no shapes,
// so only the frame, if any, is drawn.
std::vector<IconShape> icon_shapes(uint8_t kind) {
    std::vector<IconShape> out;
    switch (kind) {
        case kIconFolder:
            // The folder body starts 0.45h = 3.6 below the box top, at y = 10.6. The polyline is
            // the tab, rising to y = 8 and stepping back down at x = 15.8.
            out.push_back(rect_stroke({L, T + 0.45f * h}, {R, B - 1}, 2));
            out.push_back({Kind::Polyline, {{L, T + 0.45f * h}, {L, T + 1}, {L + 0.8f * h, T + 1}, {L + 1.1f * h, T + 0.45f * h}}});
            break;
        case kIconPatientList:
            out.push_back(rect_stroke({L, T}, {R, B}, 2));
            out.push_back(line({L + 0.38f * W, T}, {L + 0.38f * W, B}));
            // A faint fill of the left column, kept 1 inside the outline.
            out.push_back(rect_fill({L + 1, T + 1}, {L + 0.38f * W, B - 1}, true));
            break;
        case kIconLayout: {
            // s = 7, and squares at offsets 0 and 9 leave a 2-point gap: 7 … 14, then 16 … 23.
            const float s = (W - 2) / 2;
            for (const Point corner : {Point{L, T}, Point{L, T + 9}, Point{L + 9, T}, Point{L + 9, T + 9}})
                out.push_back(rect_stroke(corner, {corner.x + s, corner.y + s}));
            break;
        }
        case kIconOverlays:
            out.push_back(rect_stroke({L, T}, {R, B}, 2));
            // Two text-like marks at the top left and one at the bottom right, thinner than the
            // frame.
            out.push_back(line({L + 3, T + 4}, {L + 8, T + 4}, 1.5f));
            out.push_back(line({L + 3, T + 7}, {L + 6, T + 7}, 1.5f));
            out.push_back(line({R - 3, B - 4}, {R - 8, B - 4}, 1.5f));
            break;
        case kIconSettings:
            out.push_back(circle_stroke({cx, cy}, 0.55f * h));
            // Eight teeth every 45°, running from 0.68h = 5.44 out to h = 8, outside the ring of
            // radius 4.4.
            for (int k = 0; k < 8; ++k) {
                const float a = float(k) * kPi / 4;
                out.push_back(line(polar({cx, cy}, 0.68f * h, a), polar({cx, cy}, h, a), 2.5f));
            }
            out.push_back(circle_fill({cx, cy}, 0.18f * h));
            break;
        case kIconWindowLevel: {
            out.push_back(circle_stroke({cx, cy}, h));
            IconShape half{Kind::PolygonFill, {}, 0, 0, false};
            // Seventeen points from −π/2 to π/2 trace the right half, top through right to bottom,
            // at radius 7, just inside the ring. Repeating the first point closes the polygon
            // along the vertical diameter.
            for (int k = 0; k <= 16; ++k) half.points.push_back(polar({cx, cy}, h - 1, -kPi / 2 + float(k) * kPi / 16));
            half.points.push_back(half.points.front());
            out.push_back(std::move(half));
            break;
        }
        case kIconPan:
            // One shaft from the centre to each edge of the box, each with an arrowhead at its
            // tip.
            for (const Point d : {Point{1, 0}, Point{-1, 0}, Point{0, 1}, Point{0, -1}}) {
                const Point tip{cx + h * d.x, cy + h * d.y};
                out.push_back(line({cx, cy}, tip));
                arrowhead(out, tip, d, 3.5f, 2.5f);
            }
            break;
        case kIconZoom: {
            // The lens sits 1.5 up and left of centre with r = 4.96. The handle runs along the 45°
            // diagonal from the rim out to 1.37h ≈ 10.96 from the lens centre.
            const Point lens{cx - 1.5f, cy - 1.5f};
            const float r = 0.62f * h;
            out.push_back(circle_stroke(lens, r));
            const float diagonal = std::numbers::sqrt2_v<float> / 2;
            out.push_back(line({lens.x + r * diagonal, lens.y + r * diagonal},
                               {lens.x + 1.37f * h * diagonal, lens.y + 1.37f * h * diagonal}, 2.5f));
            out.push_back(line({lens.x - r / 2, lens.y}, {lens.x + r / 2, lens.y}));
            out.push_back(line({lens.x, lens.y - r / 2}, {lens.x, lens.y + r / 2}));
            break;
        }
        case kIconFit: {
            const float arm = 0.6f * h;
            for (const Point corner : {Point{L, T}, Point{R, T}, Point{L, B}, Point{R, B}}) {
                // The signs turn each corner's two arms of length 4.8 inward along the box edges.
                const float sx = corner.x == L ? 1.0f : -1.0f, sy = corner.y == T ? 1.0f : -1.0f;
                out.push_back(line(corner, {corner.x + sx * arm, corner.y}));
                out.push_back(line(corner, {corner.x, corner.y + sy * arm}));
            }
            const float inset = 0.55f * h;
            // The inner frame is inset 4.4, spanning 11.4 … 18.6, with a 1-point stroke.
            out.push_back(rect_stroke({L + inset, T + inset}, {R - inset, B - inset}, 0, 1.0f));
            break;
        }
        case kIconReset: {
            IconShape arc{Kind::Polyline, {}, 0, S, false};
            // The arc runs clockwise from −0.2 rad to 1.6π, which leaves a gap near the top right.
            const float r = 0.85f * h, start = -0.2f, end = 1.6f * kPi;
            for (int k = 0; k <= 24; ++k) arc.points.push_back(polar({cx, cy}, r, start + float(k) * (end - start) / 24));
            const Point e = arc.points.back();
            out.push_back(std::move(arc));
            // The arc ends at 288°, and the clockwise tangent there is 288° + 90° = 18°. The
            // arrowhead, placed 1.5 past the end, therefore points along the arc's direction of
            // travel.
            const float a = 18.0f * kPi / 180.0f;
            const Point d{std::cos(a), std::sin(a)};
            arrowhead(out, {e.x + 1.5f * d.x, e.y + 1.5f * d.y}, d, 3.5f, 2.5f);
            break;
        }
        case kIconInvert:
            out.push_back(rect_stroke({L + 1, T + 1}, {R - 1, B - 1}, 2));
            // Fills the right half, from the centre to the inner frame's right edge.
            out.push_back(rect_fill({cx, T + 1}, {R - 1, B - 1}));
            break;
        case kIconTags:
            for (int i = 0; i < 4; ++i) {
                // The step is (B − T − 4) / 3 = 4, giving rows at y = 9, 13, 17 and 21. Each row
                // is a short thick mark and then a line.
                const float y = T + 2 + float(i) * (B - T - 4) / 3;
                out.push_back(line({L, y}, {L + 3, y}, 2.3f));
                out.push_back(line({L + 6, y}, {R, y}));
            }
            break;
        case kIconMore:
            // Three dots 5 apart, centred on the box.
            for (const float dx : {-5.0f, 0.0f, 5.0f}) out.push_back(circle_fill({cx + dx, cy}, 1.8f));
            break;
        default:
            break;
    }
    return out;
}

//-----------------------------------------------------------------------------
// [SECTION] Painting
//-----------------------------------------------------------------------------

namespace {

ImU32 im_colour(Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }

// Strokes and fills go through the path calls with the coordinates as given: the
// toolkit's shape helpers move lines and outlines by half a pixel, which would shift
// these small icons off their design.
void paint_shape(ImDrawList* draw, const IconShape& shape, ImVec2 origin, ImU32 colour) {
    // Shape points are relative to the button's top-left corner.
    const auto at = [&](Point p) { return ImVec2(origin.x + p.x, origin.y + p.y); };
    const auto circle_path = [&](Point c, float radius) {
        // The 31 segments give 32 points spaced 2π/32 apart, ending one step before the start. The
        // closed stroke or the fill then joins back without doubling the first point.
        constexpr int kPoints = 32;
        draw->PathArcTo(at(c), radius, 0.0f, 2 * kPi * float(kPoints - 1) / kPoints, kPoints - 1);
    };
    switch (shape.kind) {
        case Kind::Line:
        case Kind::Polyline:
            // A Line is a two-point open polyline, so both kinds stroke the same path unclosed.
            for (const Point& p : shape.points) draw->PathLineTo(at(p));
            draw->PathStroke(colour, ImDrawFlags_None, shape.width);
            break;
        case Kind::RectStroke:
            draw->PathRect(at(shape.points[0]), at(shape.points[1]), shape.radius);
            draw->PathStroke(colour, ImDrawFlags_Closed, shape.width);
            break;
        case Kind::RectFill:
            // Fills are not shifted by half a pixel, so the helper is used here.
            draw->AddRectFilled(at(shape.points[0]), at(shape.points[1]), colour, shape.radius);
            break;
        case Kind::CircleStroke:
            circle_path(shape.points[0], shape.radius);
            draw->PathStroke(colour, ImDrawFlags_Closed, shape.width);
            break;
        case Kind::CircleFill:
            circle_path(shape.points[0], shape.radius);
            draw->PathFillConvex(colour);
            break;
        case Kind::PolygonFill:
            for (const Point& p : shape.points) draw->PathLineTo(at(p));
            // Only convex polygons fill correctly this way; the half disc is one.
            draw->PathFillConvex(colour);
            break;
    }
}

}  // namespace

ButtonResponse toolbar_icon_button(uint8_t kind, bool selected, std::string_view hover_text) {
    // The kind is pushed as the ID so that several buttons sharing the "##icon" label stay
    // distinct. Item queries after PopID still refer to this button.
    ImGui::PushID(int(kind));
    ButtonResponse response;
    response.clicked = ImGui::InvisibleButton("##icon", ImVec2(kIconButtonSize, kIconButtonSize));
    ImGui::PopID();
    response.hovered = ImGui::IsItemHovered();
    response.active = ImGui::IsItemActive();
    // A click also moves the toolkit's focus to the button; only keyboard navigation
    // shows it as focused.
    response.focused = ImGui::IsItemFocused() && platform::toolkit::navigation_highlight_shown();
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    response.min = {min.x, min.y};
    response.max = {max.x, max.y};

    // A keyboard-focused button is drawn like a pressed one.
    const Interaction state = response.active || response.focused ? Interaction::Active
                              : response.hovered                    ? Interaction::Hovered
                                                                    : Interaction::Idle;
    const IconButtonLook look = icon_button_look(theme_roles(current_theme()), state, selected);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (look.framed) {
        // The frame is inset 1 from the item rectangle and rounded by 5.
        const ImVec2 a(min.x + 1, min.y + 1), b(max.x - 1, max.y - 1);
        draw->AddRectFilled(a, b, im_colour(look.frame_fill), 5.0f);
        if (look.frame_outline) draw->AddRect(a, b, im_colour(*look.frame_outline), 5.0f, ImDrawFlags_None, 1.0f);
    }
    // Faint shapes use the icon colour at 0.45 of its alpha, the same colour with alpha 115 in the
    // example above.
    const ImU32 icon = im_colour(look.icon), faint = im_colour(scale_premultiplied(look.icon, 0.45f));
    for (const IconShape& shape : icon_shapes(kind)) paint_shape(draw, shape, min, shape.faint ? faint : icon);

    // No tooltip when the hover text is empty.
    if (response.hovered && !hover_text.empty()) tooltip(hover_text);
    return response;
}

}  // namespace app
