#include "app/volume_views.hpp"

namespace mpr_ui {

bool series_supports_mpr(const ViewerApp&) { return false; }

void open_mpr(ViewerApp& app, const platform::GuiContext&) {
    app.open_3d_when_built = false;
    if (app.view3d) {
        auto view = std::move(*app.view3d);
        app.view3d.reset();
        enter_mpr_view(app, std::move(view.volume), std::move(view.title));
        return;
    }
    if (!series_supports_mpr(app)) {
        app.status = StatusMessage{"MPR needs a CT or MR series with at least 3 images.", true};
        return;
    }
}

void enter_mpr_view(ViewerApp& app, MprVolumePtr volume, std::string title) {
    app.view3d.reset();
    app.mpr = MprState{std::move(volume), std::move(title)};
}

}  // namespace mpr_ui
