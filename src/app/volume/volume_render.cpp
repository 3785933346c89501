// The renderings the volume views ask for: one "render3d" thread per request, at most
// one in flight per view.
#include "app/volume/volume_render.hpp"

#include "app/workers.hpp"

namespace volume_render {

bool request(ViewerApp& app, render3d::RenderRequests& requests, render3d::RenderJob job,
             const platform::GuiContext& ctx) {
    auto [tx, rx] = chan::channel<render3d::RenderResult>();
    const render3d::RenderKey key = job.key;
    job.result = std::move(tx);
    job.repaint = ctx ? ctx.repaint_notifier() : std::function<void()>{};
    if (!app::keep_worker(app, render3d::start_render(std::move(job)))) {
        requests.last_key = key;
        return false;
    }
    requests.pending = std::move(rx);
    return true;
}

}  // namespace volume_render
