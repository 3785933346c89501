// The wrappers the link step puts around the toolkit's text calls: each notes the characters
// its font lacks, then draws as the toolkit would.
#include "platform/drawn_text.hpp"

#include <bitset>
#include <cstring>
#include <utility>

#include <imgui.h>

#include "platform/toolkit_internals.hpp"

// The toolkit's own symbols, as the link step routes them: a call to X reaches __wrap_X,
// and __real_X is the toolkit's X. The build names them (BREVALT_ADD_TEXT ..., from the
// one list in CMakeLists.txt, which also checks the linked program). Each member function
// is declared as the free function it is at the machine level, the object first, and held
// to the member's signature below.
static_assert(sizeof(ImWchar) == 4, "the toolkit is built with 32-bit characters (cmake/toolkit.cmake)");

extern "C" {
void add_text_noted(ImDrawList* list, const ImFont* font, float size, const ImVec2& pos, ImU32 col,
                    const char* begin, const char* end, float wrap_width, const ImVec4* clip)
    __asm__("__wrap_" BREVALT_ADD_TEXT);
void add_text_short_noted(ImDrawList* list, const ImVec2& pos, ImU32 col, const char* begin, const char* end)
    __asm__("__wrap_" BREVALT_ADD_TEXT_SHORT);
void render_char_noted(const ImFont* font, ImDrawList* list, float size, ImVec2 pos, ImU32 col, ImWchar c)
    __asm__("__wrap_" BREVALT_RENDER_CHAR);

decltype(add_text_noted) toolkit_add_text __asm__("__real_" BREVALT_ADD_TEXT);
decltype(add_text_short_noted) toolkit_add_text_short __asm__("__real_" BREVALT_ADD_TEXT_SHORT);
decltype(render_char_noted) toolkit_render_char __asm__("__real_" BREVALT_RENDER_CHAR);
}

// The members' signatures, as declared above: these stop the build should the toolkit's change.
[[maybe_unused]] constexpr void (ImDrawList::*kAddText)(const ImFont*, float, const ImVec2&, ImU32, const char*,
                                                        const char*, float, const ImVec4*) = &ImDrawList::AddText;
[[maybe_unused]] constexpr void (ImDrawList::*kAddTextShort)(const ImVec2&, ImU32, const char*, const char*) =
    &ImDrawList::AddText;
[[maybe_unused]] constexpr void (ImFont::*kRenderChar)(ImDrawList*, float, ImVec2, ImU32, ImWchar) const =
    &ImFont::RenderChar;

namespace platform {

namespace {

// The notes of one frame: each character once, however often it is drawn.
class MissingGlyphs {
public:
    void note_text(const ImFont* font, ImU32 col, const char* begin, const char* end) {
        // What the toolkit would not draw needs no glyph.
        if (!font || !begin || (col & IM_COL32_A_MASK) == 0) return;
        if (!end) end = begin + std::strlen(begin);
        for (const char* at = begin; at < end;) {
            if (static_cast<unsigned char>(*at) < 0x80) {  // ASCII: in every font
                ++at;
                continue;
            }
            unsigned int c = 0;
            const int used = toolkit::decode_utf8(c, at, end);
            if (used <= 0 || c == 0) break;
            at += used;
            note(font, c);
        }
    }

    void note(const ImFont* font, unsigned int c) {
        if (!font || c < 0x80 || c >= seen_.size() || seen_[c]) return;
        if (font->FindGlyphNoFallback(ImWchar(c))) return;
        seen_.set(c);
        list_.push_back(c);
    }

    std::vector<uint32_t> take() {
        for (const uint32_t c : list_) seen_.reset(c);
        return std::exchange(list_, {});
    }

private:
    std::bitset<IM_UNICODE_CODEPOINT_MAX + 1> seen_;  // every code point, planes above U+FFFF too
    std::vector<uint32_t> list_;
};

MissingGlyphs& missing() {
    static MissingGlyphs notes;
    return notes;
}

// The font a call without one draws with: the current font of the frame.
const ImFont* current_font() { return ImGui::GetCurrentContext() ? ImGui::GetFont() : nullptr; }

}  // namespace

std::vector<uint32_t> take_missing_glyphs() { return missing().take(); }

}  // namespace platform

void add_text_noted(ImDrawList* list, const ImFont* font, float size, const ImVec2& pos, ImU32 col, const char* begin,
                    const char* end, float wrap_width, const ImVec4* clip) {
    platform::missing().note_text(font ? font : platform::current_font(), col, begin, end);
    toolkit_add_text(list, font, size, pos, col, begin, end, wrap_width, clip);
}

void add_text_short_noted(ImDrawList* list, const ImVec2& pos, ImU32 col, const char* begin, const char* end) {
    platform::missing().note_text(platform::current_font(), col, begin, end);
    toolkit_add_text_short(list, pos, col, begin, end);
}

void render_char_noted(const ImFont* font, ImDrawList* list, float size, ImVec2 pos, ImU32 col, ImWchar c) {
    if ((col & IM_COL32_A_MASK) != 0) platform::missing().note(font, c);
    toolkit_render_char(font, list, size, pos, col, c);
}
