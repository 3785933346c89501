// The three panels around the central area. FIXME: stand-ins (text buttons, a plain
// patient list) until the toolbar icons, menus and the series browser are built.
#pragma once

#include "app/state.hpp"
#include "app/update.hpp"

namespace app {

// The toolbar row: open folder, patient list, Tags, Settings.
void toolbar_panel(ViewerApp& app, platform::GuiContext& ctx, const PanelRect& rect);
// The Settings popup's contents.
void settings_menu(ViewerApp& app, platform::GuiContext& ctx);
// The status bar: scan progress, notice or status, problems, disclaimer.
void status_panel(ViewerApp& app, platform::GuiContext& ctx, const PanelRect& rect);
// The patient list: patients, their studies and series.
void series_browser_panel(ViewerApp& app, platform::GuiContext& ctx, const PanelRect& rect);

// The status bar's scan text: "Scanning  12 files · 3 DICOM files" while a scan runs,
// the catalogue's figures afterwards.
std::string scan_status_text(const ViewerApp& app);

}  // namespace app
