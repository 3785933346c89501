// The texts of the MPR view: its opening, the build's progress, the plane panes and the
// 3D pane with its toolbar. The plane labels and why a series gives no volume are the
// volume folder's (volume/volume_texts.hpp); "rendering…" is the 3D view's, and the
// window's line the one the cells show (app/app_texts.hpp).
#pragma once

#include <cstdint>

#include "common/text_table.hpp"

namespace mpr_ui {

enum class Text : uint8_t {
    // Opening
    NoSeries,
    NeedsCtOrMr,
    BuildTitle,

    // While the volume builds
    Building,
    Assembling,

    // The plane panes
    SliceCounter,

    // The 3D pane and its toolbar
    InfoLine,
    PaneHint,
    PresetFace,
    Invert,
    Reset,
    Exit,

    Count
};

constexpr const char* text_of(Text id) {
    switch (id) {
        case Text::NoSeries: return "no series in the active viewport";
        case Text::NeedsCtOrMr: return "MPR needs a CT or MR series with at least 3 images.";
        case Text::BuildTitle: return "{} — {}";

        case Text::Building: return "Building volume… {} / {}\n{}";
        case Text::Assembling: return "Assembling volume… {} / {}\n{}";

        case Text::SliceCounter: return "{} / {}";

        case Text::InfoLine: return "{}×{}×{}  {:.2f}×{:.2f}×{:.2f} mm  voxel ({},{},{}) = {:.0f} {}";
        case Text::PaneHint: return "drag: rotate · wheel: zoom";
        case Text::PresetFace: return "3D: {}";
        case Text::Invert: return "Invert";
        case Text::Reset: return "Reset";
        case Text::Exit: return "Exit MPR (Esc)";

        case Text::Count: break;
    }
    return "";
}

static_assert(text_table::well_formed<Text>(text_of));

}  // namespace mpr_ui
