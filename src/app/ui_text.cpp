// The UI text table and its lookup by key.
#include "app/ui_text.hpp"

#include <string_view>
#include <unordered_map>

namespace {

// The table pairs each key with its English text in a fixed order; ui_text_table hands this array
// out as it is, and text_map indexes the same rows for tr, matching keys byte for byte.
constexpr UiTextRow kRows[] = {
    {"disclaimer", "For image review only — not a certified diagnostic workstation."},
    {"open_folder_tip", "Select a folder containing DICOM files"},
    {"scanning", "Scanning"},
    {"files", "files"},
    {"images_found", "DICOM files"},
    {"scan_cancelled", "Scan cancelled"},
    {"problems", "Problems"},
    {"no_series", "No series loaded. Use “Open folder…” to select DICOM media."},
    {"no_images_in_series", "This series contains no displayable images (e.g. reports, PDF or video). Support is planned."},
    {"loading", "Loading…"},
    {"study_hint", "Double-click: show this study with the best layout"},
    {"doc_pdf", "PDF document"},
    {"doc_video", "Video"},
    {"doc_sr", "Structured Report"},
    {"doc_wave", "ECG / waveform"},
    {"doc_wave_open", "Open waveform"},
    {"doc_pdf_open", "Open PDF"},
    {"doc_video_open", "Play video"},
    {"doc_sr_open", "Open report"},
    {"doc_hint", "Opens in the default application of this computer."},
    {"opening", "Opening"},
    {"opened", "Opened"},
    {"loading_media", "Loading DICOM media…"},
    {"loading_images", "Loading images"},
    {"sidebar_tip", "Show/hide patient list (Tab)"},
    {"actual_tip", "1 image pixel = 1 screen pixel (1)"},
    {"overlay_tip", "Show/hide image overlays (O)"},
    {"settings", "Settings"},
    {"overlays", "Image overlays"},
    {"diagnostics", "Diagnostics in status bar"},
    {"studies", "studies"},
    {"images", "images"},
    {"documents", "documents"},
    {"frames", "frames cached"},
    {"pending", "pending"},
    {"no_dicom", "No DICOM images found"},
    {"empty_viewport", "Empty viewport — drag a series here"},
    {"drag_hint", "double-click to load or open, drag into a viewport"},
    {"layout_tip", "Viewport layout (max 4 × 4)"},
    {"fit_tip", "Fit image to window (F)"},
    {"reset_tip", "Reset zoom, pan, window and inversion (R)"},
    {"invert_tip", "Invert grey scale (I)"},
    {"tool_wl", "Window/Level"},
    {"tool_pan", "Pan"},
    {"tool_zoom", "Zoom"},
    {"window_preset", "Window"},
    {"preset_default", "Default (from file)"},
    {"preset_full", "Full range"},
    {"metadata", "Tags"},
    {"metadata_tip", "Show DICOM attributes of the current image"},
    {"about", "Help / About"},
    {"dark", "Dark"},
    {"cache", "Cache"},
    {"decode_error", "This image cannot be displayed"},
    {"lossy", "LOSSY COMPRESSED"},
    {"close", "Close"},
    {"not_found_media", "No DICOM media found automatically. Use “Open folder…”."},
};
// The row count is checked at compile time, so adding or removing a row fails the build until this
// number, and the count stated in the header, are brought along with it.
static_assert(std::size(kRows) == 57);

// Built once, on first use (thread-safe static initialisation); read-only afterwards.
const std::unordered_map<std::string_view, std::string_view>& text_map() {
    // The lambda runs once to initialise the function-local static, and every later call returns
    // that same map.
    static const auto map = [] {
        std::unordered_map<std::string_view, std::string_view> m;
        // Reserving for all rows up front means the map is never rehashed while it is filled.
        m.reserve(std::size(kRows));
        // With insert_or_assign, a key that appeared twice would look up the later row's text,
        // while ui_text_table would still list both rows.
        for (const auto& [key, text] : kRows) m.insert_or_assign(key, text);
        return m;
    }();
    return map;
}

}  // namespace

// The span views the static array itself, so it stays valid for the whole run.
std::span<const UiTextRow> ui_text_table() { return kRows; }

std::string_view tr(std::string_view key) {
    const auto& map = text_map();
    const auto it = map.find(key);
    // On a miss the caller's own view comes back, so a key without an entry shows as itself:
    // tr("no_such_key") yields "no_such_key".
    return it == map.end() ? key : it->second;
}
