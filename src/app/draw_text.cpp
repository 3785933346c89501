// Text on a painter and in tooltips, shared by the screens: shortening, wrapping,
// anchoring, shadows and hover texts.
#include "app/draw_text.hpp"

#include <algorithm>
#include <cfloat>

#include <imgui.h>

#include "common/text.hpp"

namespace app {

// Binary search on the number of code points kept, with "…" appended to each candidate; it assumes
// the width never shrinks as the prefix grows.
std::string elide_text(std::string_view text, float max_width, const std::function<float(std::string_view)>& measure) {
    // A text that fits comes back unchanged, without "…".
    if (measure(text) <= max_width) return std::string(text);
    // Cuts at whole code points, so a multi-byte character is never split.
    auto candidate = [&](size_t characters) { return std::string(text::first_code_points(text, characters)) + "…"; };
    // lo = 0 is the fallback: "…" alone, returned even when "…" itself is wider than max_width.
    size_t lo = 0, hi = text::count_code_points(text);
    while (lo < hi) {
        // The upper midpoint makes progress when lo = mid; with lo = 2 and hi = 3, mid is 3, where
        // the lower midpoint 2 would repeat forever.
        const size_t mid = lo + (hi - lo + 1) / 2;
        if (measure(candidate(mid)) <= max_width)
            lo = mid;
        else
            hi = mid - 1;
    }
    return candidate(lo);
}

float text_width(ImFont* font, float size, std::string_view text) {
    // A wrap width of FLT_MAX means no wrapping, so this is the one-line width.
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

std::string elide_text(ImFont* font, float size, std::string_view text, float max_width) {
    return elide_text(text, max_width, [&](std::string_view s) { return text_width(font, size, s); });
}

// "%.*s" prints a text that need not end in a NUL, and prints any '%' in it as it stands.
void tooltip(std::string_view text) { ImGui::SetTooltip("%.*s", int(text.size()), text.data()); }

void item_tooltip(std::string_view text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) tooltip(text);
}

void whole_text_tooltip(std::string_view text) {
    // Unformatted: the formatted calls cut long texts at their buffer.
    ImGui::BeginTooltip();
    // Wraps at the display width less four window paddings, but never narrower than 40 pixels.
    ImGui::PushTextWrapPos(std::max(ImGui::GetIO().DisplaySize.x - 4 * ImGui::GetStyle().WindowPadding.x, 40.0f));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

namespace {

// The longest run of whole characters at the start of text that fits, at least one.
size_t fitting_prefix(std::string_view text, float max_width, const std::function<float(std::string_view)>& measure) {
    // Starting at 1 keeps at least one character even when that character alone is wider than
    // max_width; the caller's loop needs this to move on.
    size_t lo = 1, hi = text::count_code_points(text);
    while (lo < hi) {
        const size_t mid = lo + (hi - lo + 1) / 2;
        if (measure(text::first_code_points(text, mid)) <= max_width)
            lo = mid;
        else
            hi = mid - 1;
    }
    // Returns a length in bytes, not code points, so the caller can use substr and remove_prefix
    // with it.
    return text::first_code_points(text, lo).size();
}

}  // namespace

std::vector<std::string_view> wrap_at_blanks(std::string_view text, float max_width,
                                             const std::function<float(std::string_view)>& measure) {
    std::vector<std::string_view> lines;
    size_t start = 0, end = 0;  // the line being filled: [start, end), end after its last word
    // Measured width of the current line [start, end), including the blanks kept inside it.
    float width = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t word = i;
        while (word < text.size() && text[word] == ' ') ++word;
        size_t word_end = word;
        while (word_end < text.size() && text[word_end] != ' ') ++word_end;
        if (word == word_end) break;  // blanks at the end
        // Blanks count only between words on the same line; leading blanks, and blanks before a
        // line's first word, are never measured or kept.
        const float blanks = end > start ? measure(text.substr(i, word - i)) : 0;
        const float w = measure(text.substr(word, word_end - word));
        // A word that would overflow ends the line before it; start moves to the word, so the
        // blanks at the break are dropped.
        if (end > start && width + blanks + w > max_width) {
            lines.push_back(text.substr(start, end - start));
            end = start = word;
            width = 0;
        } else if (end == start) {
            start = word;
        }
        if (end == start && w > max_width) {
            // Too wide for a line of its own: as many characters as fit, line by line.
            std::string_view rest = text.substr(word, word_end - word);
            // With characters of width 1, max_width 10 and a 23-character word, this emits two
            // lines of 10 characters; the last 3 characters begin the next line with width 3.
            while (measure(rest) > max_width) {
                const size_t cut = fitting_prefix(rest, max_width, measure);
                lines.push_back(rest.substr(0, cut));
                rest.remove_prefix(cut);
            }
            // The fitting remainder starts the current line, so later words may join it.
            start = word_end - rest.size();
            width = measure(rest);
        } else {
            // When the line was empty, its width is the word alone; blanks before a first word are
            // not added.
            width += (end > start ? blanks : 0) + w;
        }
        end = word_end;
        i = word_end;
    }
    // Pushes the last line; nothing is pushed when only blanks were seen.
    if (end > start) lines.push_back(text.substr(start, end - start));
    return lines;
}

std::vector<std::string_view> wrap_at_blanks(ImFont* font, float size, std::string_view text, float max_width) {
    return wrap_at_blanks(text, max_width, [&](std::string_view s) { return text_width(font, size, s); });
}

void draw_plain_text(ImDrawList* painter, ImFont* font, float size, float x, float y, Anchor anchor,
                     uint32_t colour, std::string_view text) {
    // The box is measured without wrapping; the anchor then shifts x, then y. For example, Centre
    // with a 40×12 box at (100, 50) draws at (80, 44).
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    switch (anchor) {
        case Anchor::CentreTop:
        case Anchor::Centre:
        case Anchor::CentreBottom: x -= extent.x / 2; break;
        case Anchor::RightTop:
        case Anchor::RightCentre:
        case Anchor::RightBottom: x -= extent.x; break;
        // The Left anchors keep x unchanged, as the Top anchors keep y below.
        default: break;
    }
    switch (anchor) {
        case Anchor::LeftCentre:
        case Anchor::Centre:
        case Anchor::RightCentre: y -= extent.y / 2; break;
        case Anchor::LeftBottom:
        case Anchor::CentreBottom:
        case Anchor::RightBottom: y -= extent.y; break;
        default: break;
    }
    painter->AddText(font, size, ImVec2(x, y), colour, text.data(), text.data() + text.size());
}

void draw_shadowed_text(ImDrawList* painter, ImFont* font, float size, std::array<float, 2> position, Anchor anchor,
                        std::string text, uint32_t colour) {
    // The shadow is drawn first, so the coloured text lies on top of it.
    draw_plain_text(painter, font, size, position[0] + 1, position[1] + 1, anchor, IM_COL32(0, 0, 0, 255), text);
    draw_plain_text(painter, font, size, position[0], position[1], anchor, colour, text);
}

}  // namespace app
