// The characters that drawn texts found missing from their fonts.
//
// Every text the toolkit draws, ours and its own (labels, titles, menus, tooltips, the
// contents of text boxes), reaches the draw list through ImDrawList::AddText, and a single
// character through ImFont::RenderChar. The link step routes those calls through this
// file (GNU ld's --wrap, set on brevalt_platform for every program that links it), which
// notes each character the font has no glyph for and then draws as the toolkit would. The
// shells hand the notes to the fonts between frames, so that any text in any script asks
// for its own glyphs, whichever widget shows it. The build checks the linked program
// (cmake/check_text_seam.sh) and fails when any of its text calls goes past these.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// The code points beyond ASCII that texts drawn since the last call met without a glyph
// in their font, each once, in the order met. GUI thread.
std::vector<uint32_t> take_missing_glyphs();

}  // namespace platform
