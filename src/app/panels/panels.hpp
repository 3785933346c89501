// The three panels around the central area: the toolbar (toolbar.hpp, with its popups in
// toolbar_menus.hpp and its icons in icons.hpp), the status bar (status_bar.hpp) and the
// patient list (series_browser.hpp).
#pragma once

#include "app/panels/series_browser.hpp"
#include "app/panels/status_bar.hpp"
#include "app/panels/toolbar.hpp"
#include "app/panels/toolbar_menus.hpp"
#include "app/state.hpp"
