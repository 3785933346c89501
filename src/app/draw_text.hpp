// Text on a painter, shared by the screens: one-line texts shortened to a width, and
// texts anchored at a point, plain or with a shadow.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct ImDrawList;
struct ImFont;

namespace app {

// One-line text shortened with "…" to a width: unchanged when it fits, else the longest
// prefix of whole characters that fits with "…" appended (found by binary search), or
// "…" alone. `measure` gives the one-line width of a text.
std::string elide_text(std::string_view text, float max_width, const std::function<float(std::string_view)>& measure);
// The same, measured with a font at a size.
std::string elide_text(ImFont* font, float size, std::string_view text, float max_width);

// A text broken into lines no wider than max_width, at runs of blanks only (the blanks
// at a break are dropped, those inside a line kept); a word wider than a line is cut
// between characters, at least one per line. `measure` gives the one-line width of a
// text, which must be the sum of its parts' widths (no kerning). No lines for a text of
// blanks only.
std::vector<std::string_view> wrap_at_blanks(std::string_view text, float max_width,
                                             const std::function<float(std::string_view)>& measure);
// The same, measured with a font at a size.
std::vector<std::string_view> wrap_at_blanks(ImFont* font, float size, std::string_view text, float max_width);

// A hover text in a tooltip at the pointer, in this frame.
void tooltip(std::string_view text);
// The same while the pointer rests on the last item, also when that item is disabled.
void item_tooltip(std::string_view text);

// The whole of a text that is shown shortened, in a tooltip at the pointer, broken into
// lines no wider than the window. Inside a frame of the toolkit.
void whole_text_tooltip(std::string_view text);

// The width of a one-line text in a font at a size.
float text_width(ImFont* font, float size, std::string_view text);

// Which point of the text's box lies at the given position.
enum class Anchor : uint8_t { LeftTop, CentreTop, RightTop, LeftCentre, Centre, RightCentre, LeftBottom, CentreBottom, RightBottom };

// A text without shadow, anchored at (x, y).
void draw_plain_text(ImDrawList* painter, ImFont* font, float size, float x, float y, Anchor anchor, uint32_t colour,
                     std::string_view text);
// The text in opaque black at position + (1, 1), then in the colour at the position.
void draw_shadowed_text(ImDrawList* painter, ImFont* font, float size, std::array<float, 2> position, Anchor anchor,
                        std::string text, uint32_t colour);

}  // namespace app
