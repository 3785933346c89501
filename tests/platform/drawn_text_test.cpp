// The notes of the characters drawn without a glyph: every way a text reaches the toolkit,
// through its widgets or our draw lists, notes what its font lacks, each once a frame.
#include <gtest/gtest.h>

#include <imgui.h>

#include <functional>

#include "platform/drawn_text.hpp"
#include "platform/headless.hpp"

namespace {

// One window of texts a frame; the notes are taken as the frame ends.
struct Texts final : platform::App {
    std::function<void()> draw;
    std::vector<uint32_t> noted;
    void raw_input_hook(platform::GuiContext&, std::vector<platform::InputEvent>&) override {}
    void update(platform::GuiContext&) override {
        ImGui::Begin("texts");
        draw();
        ImGui::End();
        noted = platform::take_missing_glyphs();
    }
};

TEST(drawn_text, every_way_a_text_is_drawn_notes_the_characters_its_font_lacks) {
    platform::HeadlessShell shell;  // the built-in font: Basic Latin and Latin-1 alone
    Texts texts;
    char box[16] = "小x";
    const ImU32 ink = IM_COL32(255, 255, 255, 255);
    const struct {
        const char* name;
        std::function<void()> draw;
        std::vector<uint32_t> noted;
    } cases[] = {
        {"a label, beside characters the font has", [] { ImGui::Text("Åb 王 é"); }, {0x738B}},
        {"each once, in the order met", [] { ImGui::Text("郎王郎"); }, {0x90CE, 0x738B}},
        {"beyond U+FFFF", [] { ImGui::Text("𠮷田 😀"); }, {0x20BB7, 0x7530, 0x1F600}},
        {"a button, not its hidden identifier", [] { ImGui::Button("東##山"); }, {0x6771}},
        {"a window title", [] { ImGui::Begin("題###other"); ImGui::End(); }, {0x984C}},
        {"a text box's contents", [&] { ImGui::InputText("##box", box, sizeof box); }, {0x5C0F}},
        {"our draw list with a font",
         [&] { ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), 13, ImVec2(10, 10), ink, "山"); }, {0x5C71}},
        {"our draw list with the frame's font",
         [&] { ImGui::GetWindowDrawList()->AddText(ImVec2(10, 10), ink, "田"); }, {0x7530}},
        {"a text drawn transparent", [] { ImGui::GetWindowDrawList()->AddText(ImVec2(10, 10), 0, "太"); }, {}},
        {"text the font has", [] { ImGui::Text("plain ASCII, ×µ°"); }, {}},
    };
    for (const auto& c : cases) {
        texts.draw = c.draw;
        shell.frame(texts);
        EXPECT_EQ(texts.noted, c.noted) << c.name;
    }
    // Each frame anew: a character still missing is noted again.
    texts.draw = [] { ImGui::Text("王"); };
    shell.frame(texts);
    shell.frame(texts);
    EXPECT_EQ(texts.noted, (std::vector<uint32_t>{0x738B}));
}

}  // namespace
