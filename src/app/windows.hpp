// The bodies of the auxiliary windows. FIXME: simple stand-ins for the Tags filter, the
// help text and the licence texts, which come with their own work.
#pragma once

#include "app/state.hpp"

namespace app {

void problems_window_body(ViewerApp& app, platform::GuiContext& ctx);
void tags_window_body(ViewerApp& app, platform::GuiContext& ctx);
void about_window_body(ViewerApp& app, platform::GuiContext& ctx, bool& close_requested);

}  // namespace app
