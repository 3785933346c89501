// The texts of the panels: the toolbar and its menus, the study tools, the status bar and
// the patient list. The short texts the whole interface shares stay in the UI text table
// (app/ui_text.hpp); these are the panels' own.
#pragma once

#include <cstdint>

#include "common/text_table.hpp"

namespace extra {

// Maps each panel text identifier to its English string; many are fmt patterns whose "{}"
// placeholders the panels fill in the order the arguments are passed. text_of is constexpr, so the
// static_assert at the end can run it over the whole enumeration at compile time through
// text_table::well_formed, and the build fails if that check rejects the table. Count only closes
// the enumeration: text_of gives the empty string for it and for any value the switch does not
// list.
enum class Text : uint8_t {
    // The toolbar and its menus
    ActualSize,
    // Three placeholders, a name followed by two numbers joined by "×", giving a pattern such as
    // "Name (2×3)".
    LayoutHover,
    OpenFolderAction,
    MoreTools,
    GspsGraphics,
    PickerLabel,

    // Study tools: buttons and their hover texts
    Auto,
    AutoHover,
    Mpr,
    MprHover,
    View3d,
    View3dHover,
    NextKeyImage,
    NextKeyImageHover,
    CineHover,
    // The "\n" puts the refusal reason on its own line, under whatever text fills the first
    // placeholder.
    VolumeRefused,

    // The Measure combo and its menu
    Measure,
    MeasureHover,
    Distance,
    Angle,
    RectangleRoi,
    EllipseRoi,
    ClearImage,
    ClearAll,

    // Comparison
    Compare,
    CompareHover,
    NoMatchingSeries,
    ComparisonTitle,

    // PNG export
    Png,
    PngHover,
    ExportCurrentImage,
    ExportMontage,
    ExportDialogTitle,
    ExportAction,
    NothingToExport,
    CannotSave,
    Saved,

    // Status bar
    CatalogueSummary,
    DocumentsSummary,
    ScanProgress,
    WithCount,
    CacheDiagnostics,
    DoseButton,
    DoseButtonCount,
    DoseMenuEntry,
    DoseHover,
    LayoutLine,

    // The number of real texts; it must stay last for the count to hold, and it has no string.
    Count
};

// A switch over every enumerator, so each new text needs a case here or it falls through to the
// empty string.
constexpr const char* text_of(Text id) {
    switch (id) {
        case Text::ActualSize: return "1:1";
        case Text::LayoutHover: return "{} ({}×{})";
        case Text::OpenFolderAction: return "Open folder";
        case Text::MoreTools: return "More tools";
        case Text::GspsGraphics: return "Presentation state graphics (GSPS)";
        case Text::PickerLabel: return "{} × {}  ({})";

        case Text::Auto: return "Auto";
        case Text::AutoHover: return "Hanging protocol: arrange the study automatically from its DICOM metadata (H)";
        case Text::Mpr: return "MPR";
        case Text::MprHover: return "Multiplanar reconstruction: axial, coronal and sagittal views of a CT / MR volume";
        case Text::View3d: return "3D";
        case Text::View3dHover: return "3D volume rendering of a CT / MR volume";
        case Text::NextKeyImage: return "★";
        case Text::NextKeyImageHover: return "Next key image (DICOM Key Object Selection) in the active series (K)";
        case Text::CineHover: return "Play / stop cine loop of the active viewport (Space)";
        case Text::VolumeRefused: return "{}\nVolume not available: {}";

        case Text::Measure: return "Measure";
        case Text::MeasureHover: return "Measurements: distance (mm), angle, rectangle and ellipse ROI (mean / SD)";
        case Text::Distance: return "Distance";
        case Text::Angle: return "Angle";
        case Text::RectangleRoi: return "Rectangle ROI";
        case Text::EllipseRoi: return "Ellipse ROI";
        case Text::ClearImage: return "Clear this image (Del)";
        case Text::ClearAll: return "Clear all measurements";

        case Text::Compare: return "Compare";
        case Text::CompareHover:
            return "Show the active series next to the matching series of another study of this patient";
        case Text::NoMatchingSeries: return "No matching series in the other study.";
        case Text::ComparisonTitle: return "Comparison of two studies";

        case Text::Png: return "PNG";
        case Text::PngHover: return "Save the image(s) as PNG (pixel data only, no patient overlay)";
        case Text::ExportCurrentImage: return "Export current image…";
        case Text::ExportMontage: return "Export montage of all viewports…";
        case Text::ExportDialogTitle: return "Export PNG";
        case Text::ExportAction: return "PNG export";
        case Text::NothingToExport: return "Nothing to export.";
        case Text::CannotSave: return "Cannot save {}: {}";
        case Text::Saved: return "Saved {}";

        // Filled by catalogue_summary in order: study count, word for studies, image count, word
        // for images.
        case Text::CatalogueSummary: return "{} {} · {} {}";
        // Appended to the summary only when there is at least one document; the leading " · "
        // joins it to the summary.
        case Text::DocumentsSummary: return " · {} {}";
        case Text::ScanProgress: return "{}… {} {} · {} {}";
        case Text::WithCount: return "{} ({})";
        // Nine placeholders, filled by diagnostics_text: cache word, used MB, budget MB, frame
        // entries, word, pending decodes, word, grid rows, grid columns.
        case Text::CacheDiagnostics: return "{} {} / {} MB · {} {} · {} {} · {}×{}";
        case Text::DoseButton: return "Dose";
        case Text::DoseButtonCount: return "Dose ({})";
        case Text::DoseMenuEntry: return "Dose report {}  {}";
        case Text::DoseHover: return "Radiation dose report of this study";
        case Text::LayoutLine: return "Layout: {}";

        case Text::Count: break;
    }
    // Reached for Count and for any value outside the enumeration.
    return "";
}

// Evaluated at compile time, so a table that text_table::well_formed rejects stops the build.
static_assert(text_table::well_formed<Text>(text_of));

}  // namespace extra
