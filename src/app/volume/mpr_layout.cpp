// Where the MPR view's texts and buttons go in each pane, so that none runs into another
// at any size of the window.
#include "app/volume/mpr_layout.hpp"

#include <algorithm>

#include "app/draw_text.hpp"

namespace mpr_ui {

using viewing::ScreenRect;

bool apart(const ScreenRect& a, const ScreenRect& b) {
    // The test is inclusive. With a.right at 100, a box whose left is 106 is apart, but one at 105
    // that also overlaps vertically is not.
    return a.right + 6 <= b.left || b.right + 6 <= a.left || a.bottom + 2 <= b.top || b.bottom + 2 <= a.top;
}

std::vector<std::string> wrap_at_groups(std::string_view text, float max_width, const Measure& measure) {
    std::vector<std::string_view> groups;
    for (size_t i = 0; i < text.size();) {
        // A run of three or more blanks also splits. Blanks left at either end of a group are
        // trimmed, and the whole run is skipped before the next group.
        size_t end = text.find("  ", i);
        if (end == std::string_view::npos) end = text.size();
        std::string_view group = text.substr(i, end - i);
        while (!group.empty() && group.front() == ' ') group.remove_prefix(1);
        while (!group.empty() && group.back() == ' ') group.remove_suffix(1);
        if (!group.empty()) groups.push_back(group);
        i = end;
        while (i < text.size() && text[i] == ' ') ++i;
    }
    std::vector<std::string> lines;
    std::string line;
    for (const std::string_view group : groups) {
        // Groups are joined greedily with two blanks as long as the measured line still fits.
        std::string joined = line.empty() ? std::string(group) : line + "  " + std::string(group);
        if (measure(joined) <= max_width) {
            line = std::move(joined);
            continue;
        }
        // A group that does not fit ends the current line. If the group is wider than a whole line
        // by itself, wrap_at_blanks splits it.
        if (!line.empty()) lines.push_back(std::move(line));
        line.clear();
        const std::vector<std::string_view> parts = app::wrap_at_blanks(group, max_width, measure);
        // Every part but the last becomes a finished line. The last stays open, so the next group
        // may still join it.
        for (size_t k = 0; k < parts.size(); ++k) {
            if (k + 1 < parts.size())
                lines.emplace_back(parts[k]);
            else
                line = std::string(parts[k]);
        }
    }
    // An empty or all-blank text has no groups and gives no lines.
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

//-----------------------------------------------------------------------------
// Plane panes
//-----------------------------------------------------------------------------

PlaneTextLayout plane_text_layout(const ScreenRect& pane, const PlaneTexts& texts, const Measure& measure,
                                  float line_height) {
    // The 16 is the 8-point margin on each side; the room is never negative.
    const float room = std::max(pane.width() - 16, 0.0f);
    const auto box = [&](float x, float y, float width) { return ScreenRect{x, y, x + width, y + line_height}; };
    const float cx = pane.centre_x(), cy = pane.centre_y();
    PlaneTextLayout layout;
    std::vector<ScreenRect> placed;
    // The letters go first, in fixed places, and never move: 0 at the right edge, 1 left, 2
    // bottom, 3 top. Each box is added to placed, so later texts keep apart from it.
    for (size_t i = 0; i < 4; ++i) {
        std::string text = app::elide_text(texts.letters[i], room, measure);
        const float w = measure(text);
        const std::array<ScreenRect, 4> at{box(pane.right - 8 - w, cy - line_height / 2, w),
                                           box(pane.left + 8, cy - line_height / 2, w),
                                           box(cx - w / 2, pane.bottom - 6 - line_height, w), box(cx - w / 2, pane.top + 6, w)};
        layout.letters[i] = {std::move(text), at[i]};
        placed.push_back(at[i]);
    }

    // Home first, then one and two lines inwards: the first place inside the pane and
    // apart from everything placed so far.
    const float pitch = line_height + 4;
    // The pitch is line_height + 4. With a line height of 14, a top text tries pane.top + 6, then
    // + 24, then + 42.
    const auto place = [&](const std::string& whole, bool at_left, bool at_top) {
        std::string text = app::elide_text(whole, room, measure);
        const float w = measure(text);
        const float x = at_left ? pane.left + 8 : pane.right - 8 - w;
        const auto on_line = [&](int line) {
            return box(x, at_top ? pane.top + 6 + float(line) * pitch : pane.bottom - 6 - line_height - float(line) * pitch, w);
        };
        ScreenRect chosen = on_line(0);
        for (int line = 0; line <= 2; ++line) {
            const ScreenRect b = on_line(line);
            const bool inside = b.top >= pane.top && b.bottom <= pane.bottom;
            if (inside && std::all_of(placed.begin(), placed.end(), [&](const ScreenRect& p) { return apart(b, p); })) {
                chosen = b;
                break;
            }
        }
        // Even a fallback box enters placed, so texts placed later keep apart from it.
        placed.push_back(chosen);
        return PlacedText{std::move(text), chosen};
    };
    // The order label, counter, window decides which text yields: each later one avoids the
    // earlier ones.
    layout.label = place(texts.label, true, true);
    layout.counter = place(texts.counter, true, false);
    if (!texts.window.empty()) layout.window = place(texts.window, false, false);
    return layout;
}

//-----------------------------------------------------------------------------
// The 3D pane
//-----------------------------------------------------------------------------

namespace {

// The buttons in rows from row_left, as many in a row as reach no further than
// row_right, the last row's top at last_top and the rows before it above.
std::array<ScreenRect, 3> button_rows(const PaneContents& c, float row_left, float row_right, float last_top) {
    std::vector<std::vector<size_t>> rows(1);
    float used = 0;
    for (size_t i = 0; i < c.button_widths.size(); ++i) {
        const float w = c.button_widths[i];
        // Take widths 60, 50 and 40, spacing 8, and a row from 100 to 200. The second button would
        // reach 218, so it starts a new row. The third reaches 50 + 8 + 40 = 98, and 198 fits, so
        // it joins that row: [0], [1, 2].
        const float reach = rows.back().empty() ? w : used + c.button_spacing + w;
        // An empty row always takes its button, even one wider than the row, so a very narrow pane
        // gives three rows of one button each.
        if (!rows.back().empty() && row_left + reach > row_right) {
            rows.emplace_back();
            used = w;
        } else {
            used = reach;
        }
        rows.back().push_back(i);
    }
    std::array<ScreenRect, 3> buttons;
    for (size_t r = 0; r < rows.size(); ++r) {
        // The last row sits at last_top, and each earlier row is frame_height + 4 higher. With a
        // frame height of 20 and two rows, row 0 is at last_top − 24.
        const float y = last_top - float(rows.size() - 1 - r) * (c.frame_height + 4);
        float x = row_left;
        for (const size_t i : rows[r]) {
            buttons[i] = {x, y, x + c.button_widths[i], y + c.frame_height};
            x += c.button_widths[i] + c.button_spacing;
        }
    }
    return buttons;
}

// Lines top to bottom at the pane's left, the last one's bottom at last_bottom, 16 apart.
std::vector<PlacedText> stacked(const std::vector<std::string>& lines, float left, float last_bottom,
                                const Measure& measure, float line_height) {
    std::vector<PlacedText> placed;
    for (size_t k = 0; k < lines.size(); ++k) {
        // Lines are 16 apart whatever line_height is.
        const float b = last_bottom - 16 * float(lines.size() - 1 - k);
        placed.push_back({lines[k], ScreenRect{left, b - line_height, left + measure(lines[k]), b}});
    }
    return placed;
}

}  // namespace

PaneLayout pane_layout(const ScreenRect& pane, const PaneContents& c, const Measure& measure, float line_height) {
    PaneLayout layout;
    const float room = std::max(pane.width() - 16, 1.0f);
    layout.combo = {pane.left + 8, pane.top + 6, pane.left + 8 + std::min(c.combo_width, room),
                    pane.top + 6 + c.frame_height};
    float upper = layout.combo.bottom;  // what the texts at the bottom stay below
    if (!c.rendering.empty()) {
        const float w = measure(c.rendering);
        // Tried 8 in from the top right. If it is not apart from the combo, it moves to 4 below
        // the combo.
        ScreenRect b{pane.right - 8 - w, pane.top + 8, pane.right - 8, pane.top + 8 + line_height};
        if (!apart(b, layout.combo)) b = {b.left, layout.combo.bottom + 4, b.right, layout.combo.bottom + 4 + line_height};
        layout.rendering = PlacedText{c.rendering, b};
        upper = std::max(upper, b.bottom);
    }

    // With a frame height of 20 this gives bottom − 26, so the buttons span bottom − 26 to bottom
    // − 6, centred 16 above the bottom.
    const float last_top = pane.bottom - 28 + std::max((24 - c.frame_height) / 2, 0.0f);
    layout.buttons = button_rows(c, std::max(pane.right - 250, pane.left + 8), pane.right - 6, last_top);
    float buttons_top = last_top;
    // buttons_top ends as the top of the highest row.
    for (const ScreenRect& b : layout.buttons) buttons_top = std::min(buttons_top, b.top);

    std::vector<std::string> info = wrap_at_groups(c.info, room, measure);
    std::vector<std::string> hint = wrap_at_groups(c.hint, room, measure);
    // Info lines come first, then the hint, with the last line's bottom at last_bottom.
    const auto lines_at = [&](float last_bottom) {
        std::vector<std::string> all = info;
        all.insert(all.end(), hint.begin(), hint.end());
        return stacked(all, pane.left + 8, last_bottom, measure, line_height);
    };
    const auto fits = [&](const std::vector<PlacedText>& lines) {
        // Width is not checked here, since wrap_at_groups already kept each line within room. Only
        // the top line must be at least 2 below upper, and every line must be apart from every
        // button.
        if (!lines.empty() && lines.front().box.top < upper + 2) return false;
        for (const PlacedText& line : lines)
            for (const ScreenRect& b : layout.buttons)
                if (!apart(line.box, b)) return false;
        return true;
    };
    // Beside the buttons where there is room, else above them; the hint goes first when
    // even that leaves no room, then the info lines from the last.
    std::vector<PlacedText> lines = lines_at(pane.bottom - 16);
    if (!fits(lines)) lines = lines_at(buttons_top - 4);
    if (!fits(lines)) {
        hint.clear();
        lines = lines_at(buttons_top - 4);
    }
    // Info lines are dropped from the end until the rest fits or none remain.
    while (!info.empty() && !fits(lines)) {
        info.pop_back();
        lines = lines_at(buttons_top - 4);
    }
    // The first info.size() placed lines are the info lines and the rest are the hint, which is
    // empty once cleared.
    layout.info.assign(lines.begin(), lines.begin() + ptrdiff_t(info.size()));
    layout.hint.assign(lines.begin() + ptrdiff_t(info.size()), lines.end());
    return layout;
}

}  // namespace mpr_ui
