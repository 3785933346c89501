// How the two volume renderings on screen (the 3D view and the MPR view's 3D pane) ask
// for a picture: one "render3d" thread per request, at most one in flight per view.
#pragma once

#include "app/state.hpp"

namespace volume_render {

// Starts the job (key, volume, table, range, background) for the view whose requests
// these are: a new channel, the toolkit's repaint handle, the thread kept among the
// application's workers, the receiving end as the pending rendering. True when it runs.
// A thread that cannot start is reported in the status line, and its key counts as
// received without a picture: the view waits for nothing and asks again only for
// another key.
bool request(ViewerApp& app, render3d::RenderRequests& requests, render3d::RenderJob job,
             const platform::GuiContext& ctx);

}  // namespace volume_render
