// The three panels around the central area: the toolbar (here), the status bar
// (status.hpp) and the patient list (browser.hpp). FIXME: the toolbar is a stand-in (text
// buttons) until its icons and menus are built.
#pragma once

#include "app/browser.hpp"
#include "app/state.hpp"
#include "app/status.hpp"
#include "app/update.hpp"

namespace app {

// The toolbar row: open folder, patient list, Tags, Settings.
void toolbar_panel(ViewerApp& app, platform::GuiContext& ctx, const PanelRect& rect);
// The Settings popup's contents.
void settings_menu(ViewerApp& app, platform::GuiContext& ctx);

}  // namespace app
