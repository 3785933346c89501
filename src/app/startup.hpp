// Building the application state, and starting a scan.
#pragma once

#include <filesystem>
#include <memory>

#include "app/state.hpp"

namespace app {

// Builds the state once the window exists: dark theme, decode workers, old documents
// removed, every field at its initial value, the two environment switches, and a scan
// of the given folder or of media found next to the program (else the not-found notice).
std::unique_ptr<ViewerApp> new_viewer_app(const platform::GuiContext& ctx, const StartupOptions& options);
// The same with the program's path given (media discovery looks next to it; nothing:
// no media).
std::unique_ptr<ViewerApp> new_viewer_app(const platform::GuiContext& ctx, const StartupOptions& options,
                                          const std::optional<std::filesystem::path>& program);

// The running program's path, made canonical when possible.
std::optional<std::filesystem::path> program_path();

// The one way a scan begins: stops the running scan, empties everything of the previous
// folder (catalogue, pending decodes, cached frames, problems, layout, per-scan fields)
// and starts a "dicom-scan" thread on the new root. When that thread cannot start, the
// status line says so and no scan runs.
void start_scan(ViewerApp& app, const platform::GuiContext& ctx, const std::filesystem::path& root);

}  // namespace app
