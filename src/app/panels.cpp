// The toolbar panel (the status bar and the patient list have files of their own).
// Index:
// [SECTION] Toolbar
#include "app/panels.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "app/selection.hpp"
#include "app/startup.hpp"
#include "app/tags.hpp"
#include "text.hpp"
#include "ui_text.hpp"

namespace app {

namespace {

// Shows the text only while the item submitted just before is hovered. The "%.*s" format with an
// explicit length is needed because a string_view need not end in a null byte. It also keeps any
// '%' in the translated text from being read as a format directive.
void tooltip(std::string_view text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%.*s", int(text.size()), text.data());
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Toolbar
//-----------------------------------------------------------------------------

void toolbar_panel(ViewerApp& app, platform::GuiContext& ctx, const PanelRect&) {
    if (ImGui::Button("Open folder…")) {
        // The picker opens at the current scan root. A chosen path starts a scan, and an error
        // goes to the status line flagged as an error. A cancelled dialog carries neither, so
        // nothing changes.
        const platform::DialogOutcome outcome = ctx.pick_folder("Open DICOM folder", app.scan_root);
        if (outcome.path)
            start_scan(app, ctx, *outcome.path);
        else if (outcome.error)
            app.status = StatusMessage{*outcome.error, true};
    }
    tooltip(tr("open_folder_tip"));
    ImGui::SameLine();
    if (ImGui::Button("Patients")) app.show_patient_list = !app.show_patient_list;
    tooltip(tr("sidebar_tip"));
    ImGui::SameLine();
    // The translated label is copied into a std::string so that c_str yields a null-terminated
    // label.
    if (ImGui::Button(std::string(tr("metadata")).c_str())) open_tags(app);
    tooltip(tr("metadata_tip"));
    ImGui::SameLine();
    // The "###settings" suffix keeps the button's ID the same whatever the translated label is.
    // The popup is opened here but drawn by BeginPopup below on every frame while it stays open.
    if (ImGui::Button(fmt::format("{}###settings", tr("settings")).c_str())) ImGui::OpenPopup("##settings_menu");
    if (ImGui::BeginPopup("##settings_menu")) {
        settings_menu(app, ctx);
        ImGui::EndPopup();
    }
    // The layout title is shown greyed next to the buttons, and only when there is one.
    if (!app.layout_title.empty()) {
        ImGui::SameLine();
        ImGui::TextDisabled("%s", app.layout_title.c_str());
    }
}

void settings_menu(ViewerApp& app, platform::GuiContext& ctx) {
    // Checkbox has already flipped dark_theme and returns true only on the frame it changed, so
    // the platform theme is set once per toggle.
    if (ImGui::Checkbox(std::string(tr("dark")).c_str(), &app.dark_theme))
        ctx.set_theme(app.dark_theme ? platform::Theme::Dark : platform::Theme::Light);
    ImGui::Checkbox(std::string(tr("overlays")).c_str(), &app.show_overlays);
    ImGui::Checkbox("Presentation state graphics (GSPS)", &app.show_gsps);
    ImGui::Checkbox(std::string(tr("diagnostics")).c_str(), &app.show_diagnostics);
    ImGui::Separator();
    // Clicking a Selectable inside a popup closes the popup by default, so choosing About also
    // dismisses the settings menu.
    if (ImGui::Selectable(std::string(tr("about")).c_str())) app.show_help = true;
}

}  // namespace app
