/*
 * Opens the 3D view, either directly on the open MPR view's volume or by opening the MPR view and,
 * if a volume build is then running, marking the 3D view to follow it.
 */
#include "app/volume_views.hpp"

#include "app/mpr_ui.hpp"

namespace view3d {

void open_view3d(ViewerApp& app, const platform::GuiContext& ctx) {
    if (app.mpr) {
        // Volume and title are copied out before the MPR state is dropped below.
        MprVolumePtr volume = app.mpr->volume;
        std::string title = app.mpr->title;
        mpr_ui::drop_mpr_state(app);
        enter_view3d(app, std::move(volume), std::move(title));
        return;
    }
    mpr_ui::open_mpr(app, ctx);
    // No flag without a build in progress.
    if (app.volume_build) app.open_3d_when_built = true;
}

void enter_view3d(ViewerApp& app, MprVolumePtr volume, std::string title) {
    mpr_ui::drop_mpr_state(app);
    app.view3d = View3dState{std::move(volume), std::move(title)};
}

}  // namespace view3d
