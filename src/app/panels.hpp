// The three panels around the central area: the toolbar (toolbar.hpp, with its popups in
// toolbar_menus.hpp and its icons in icons.hpp), the status bar (status.hpp) and the
// patient list (browser.hpp).
#pragma once

#include "app/browser.hpp"
#include "app/state.hpp"
#include "app/status.hpp"
#include "app/toolbar.hpp"
#include "app/toolbar_menus.hpp"
#include "app/update.hpp"
