// Start-up and the scan start.
#include "app/startup.hpp"

#include <cstdlib>
#include <system_error>

#include "app/theme.hpp"
#include "app/ui_text.hpp"
#include "app/workers.hpp"
#include "catalogue/media.hpp"
#include "common/process_clock.hpp"
#include "decoding/decode.hpp"

namespace app {

namespace {

namespace fs = std::filesystem;

}  // namespace

std::optional<fs::path> program_path() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    fs::path canonical = fs::canonical(exe, ec);
    return ec ? exe : canonical;
}

void start_scan(ViewerApp& app, const platform::GuiContext& ctx, const fs::path& root) {
    // Stopping the old scan: it stops at its next test of the flag; what it still sends goes nowhere.
    if (app.media.scan) {
        app.media.scan->cancel->store(true);
        app.media.scan.reset();
    }
    // Forgetting the previous folder: its catalogue, pending decodes, cached frames and problems.
    app.media.model = model::new_study_model();
    if (app.media.decode.queue) loader::clear_pending(*app.media.decode.queue);
    loader::cache_clear(app.media.cache);
    app.media.problems.clear();
    app.problems_asked = app.problems_ready = 0;
    app.problem_glyphs = {};
    // An empty view: one cell, no study shown, no layout choice, no notice, zero counts.
    set_grid(app, 1, 1);
    app.shown_study.reset();
    app.layout_title.clear();
    app.user_chose_layout = false;
    app.selected_series.reset();
    app.notice.reset();
    app.media.scan_root = root;
    app.media.scan_elapsed.reset();
    app.media.files_seen = 0;
    app.media.dicom_found = 0;
    // Starting the new scan: a fresh channel and flag, so nothing of an old scan reaches the new catalogue.
    auto [sender, receiver] = chan::channel<ScanEvent>();
    worker::CancelFlag cancel = worker::new_cancel_flag();
    RepaintNotifier repaint = ctx.repaint_notifier();
    // scan_folder ends with Done on its own; should it throw, Done still ends the scan.
    worker::Fallback done = [sender, cancel, repaint](std::string_view) {
        sender.send(scan_event::Done{std::chrono::nanoseconds(0), cancel->load()});
        if (repaint) repaint();
    };
    worker::Started started =
        worker::start("dicom-scan", cancel,
                      [root, sender = std::move(sender), cancel, repaint = std::move(repaint)] {
                          scan::scan_folder(root, sender, cancel, repaint);
                      },
                      std::move(done));
    // No thread: no scan is shown as running.
    if (!keep_worker(app, std::move(started))) return;
    app.media.scan = ScanHandle{std::move(receiver), std::move(cancel)};
    clear_status_text(app.status);  // it spoke of the folder before
}

std::unique_ptr<ViewerApp> new_viewer_app(const platform::GuiContext& ctx, const StartupOptions& options) {
    return new_viewer_app(ctx, options, options.path ? std::nullopt : program_path());
}

std::unique_ptr<ViewerApp> new_viewer_app(const platform::GuiContext& ctx, const StartupOptions& options,
                                          const std::optional<fs::path>& program) {
    auto app = std::make_unique<ViewerApp>();
    app->ctx = ctx;
    // Theme. Fonts: the shell builds the atlas with the system fallbacks before the
    // first frame (platform/fonts.cpp), so nothing is left to do here.
    apply_theme(ctx, platform::Theme::Dark);
    // Decode workers and an empty cache.
    app->media.decode = loader::start_pool(ctx.repaint_notifier());
    app->media.cache.budget_bytes = options.cache_bytes;
    // Old documents: those of earlier runs, once a day old.
    documents::remove_old_documents();
    // Document channel.
    auto [tx, rx] = chan::channel<DocumentResult>();
    app->document_tx = std::move(tx);
    app->document_rx = std::move(rx);
    // Catalogue and the other fields (their initial values are the members' own).
    app->media.model = model::new_study_model();
    // Switches from the environment.
    app->auto_mpr_pending = std::getenv("BREVALT_AUTO_MPR") != nullptr;
    // The first-image timing counts from the start of the process (main asks first).
    app->started_at = process_clock::started_at();
    app->timing = options.timing;
    app->debug_input = std::getenv("BREVALT_DEBUG_INPUT") != nullptr;
    // Folder: the one given, else media found beside the program, else a notice.
    if (options.path) {
        start_scan(*app, ctx, *options.path);
    } else {
        std::optional<fs::path> media;
        if (program) media = loader::discover_media(*program);
        if (media)
            start_scan(*app, ctx, *media);
        else
            app->notice = std::string(tr("not_found_media"));
    }
    return app;
}

}  // namespace app
