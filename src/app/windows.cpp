#include "app/windows.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "text.hpp"
#include "ui_text.hpp"

namespace app {

void problems_window_body(ViewerApp& app, platform::GuiContext& ctx) {
    ImGui::BeginChild("##problem_list");
    for (const ScanProblem& problem : app.problems) {
        ImGui::PushFont(ctx.font(platform::FontRole::Small));
        ImGui::TextUnformatted(text::lossy_utf8(problem.path.string()).c_str());
        ImGui::PopFont();
        ImGui::TextDisabled("   %s", problem.message.c_str());
    }
    ImGui::EndChild();
}

void tags_window_body(ViewerApp& app, platform::GuiContext& ctx) {
    if (!app.tags.path) return;
    ImGui::PushFont(ctx.font(platform::FontRole::Small));
    ImGui::TextDisabled("%s", text::lossy_utf8(app.tags.path->string()).c_str());
    ImGui::PopFont();
    if (const auto* error = std::get_if<std::string>(&app.tags.content)) {
        ImGui::TextColored(ImVec4(1.0f, 128 / 255.0f, 128 / 255.0f, 1.0f), "%s", error->c_str());
        return;
    }
    const auto& rows = std::get<std::vector<TagRow>>(app.tags.content);
    ImGui::BeginChild("##tag_rows");
    ImGui::PushFont(ctx.font(platform::FontRole::Mono));
    ImGuiListClipper clipper;
    clipper.Begin(int(rows.size()));
    while (clipper.Step())
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const TagRow& row = rows[size_t(i)];
            const std::string line = fmt::format("{}{:<11} {:<2} {:<34} {}", std::string(row.depth * 2, ' '), row.tag,
                                                 row.vr, row.name, row.value);
            ImGui::TextUnformatted(line.c_str());
        }
    ImGui::PopFont();
    ImGui::EndChild();
}

void about_window_body(ViewerApp& app, platform::GuiContext&, bool& close_requested) {
    if (app.help_logo) ImGui::Image(app.help_logo->imgui_id(), ImVec2(64, 64));
    ImGui::TextUnformatted("Brevalt Orvisca");
    ImGui::TextColored(ImVec4(230 / 255.0f, 160 / 255.0f, 40 / 255.0f, 1.0f), "%s",
                       std::string(tr("disclaimer")).c_str());
    if (ImGui::Button(std::string(tr("close")).c_str())) close_requested = true;
}

}  // namespace app
