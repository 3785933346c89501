// Hanging protocols: which viewport grid a study opens in and what each viewport shows,
// chosen from the catalogue records alone. Also the series classifiers they rely on
// (plane, MR sequence class, localizer test) and the similarity score that pairs a
// series with its counterpart in another study of the same patient.
//
// Pure functions of the study model: no GUI, no file access, no failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/model.hpp"

// The acquisition plane of a series.
enum class SeriesPlane : uint8_t {
    Axial = 0,     // slice normal mostly along the patient's z axis
    Coronal = 1,   // mostly along y
    Sagittal = 2,  // mostly along x
    Oblique = 3,   // no normal component reaches 0.75
    Unknown = 4,   // no Image instance, or the first one has no orientation
};

// The class of an MR series; the numeric value is its sort order.
enum class MrSequenceClass : uint8_t { T1 = 0, T2 = 1, FLAIR = 2, DWI = 3, ADC = 4, Unknown = 5 };

// What one viewport of a layout shows.
struct HangingCell {
    enum class Range : uint8_t {
        WholeSeries = 0,  // steps through all images of the series
        FrameRange = 1,   // only `count` images from position `start`
        Empty = 2,        // the viewport stays empty; the other fields carry nothing
    };
    Range range = Range::Empty;
    uint64_t start = 0;  // FrameRange only: first position in the series' frames list
    uint64_t count = 0;  // FrameRange only
    SeriesKey series;
    bool mirror = false;      // show flipped left-right
    bool start_cine = false;  // start cine playback in this viewport
    bool operator==(const HangingCell&) const = default;
};

// The layout a hanging protocol chooses for a study.
struct HangingLayout {
    enum class Kind : uint8_t {
        Cells,       // viewport i gets cells[i]; viewports beyond the list stay empty
        SeriesGrid,  // `series` stacked over the whole grid: viewport i shows image i
    };
    Kind kind = Kind::Cells;
    std::vector<HangingCell> cells;  // Cells only, row-major
    SeriesKey series;                // SeriesGrid only
    std::string title;               // shown as "Layout: {}"
    uint64_t rows = 1;               // 1 … 4
    uint64_t cols = 1;               // 1 … 4
};

namespace hanging {

// --- Series classification ----------------------------------------------------------

// Plane of the first Image instance; later instances are never consulted.
SeriesPlane series_plane(const SeriesRecord& series);
// Class from the description, protocol and sequence names, b-value and timing.
MrSequenceClass mr_sequence_class(const SeriesRecord& series);
// Localizers, scouts, pilots, surveys, topograms, dose reports and protocol pages.
bool is_non_diagnostic_series(const SeriesRecord& series);
// An image meant for further processing rather than for reading: its SOP Class is a For
// Processing one, or its Presentation Intent Type is FOR PROCESSING.
bool is_for_processing(const InstanceRecord& instance);
// True when some occurrence of `word` has no ASCII letter right before or after it
// ("DWI2" contains "DWI", "ADCMAP" does not contain "ADC").
bool contains_word(std::string_view text, std::string_view word);

// --- Study comparison ---------------------------------------------------------------

// What a comparison keeps of the reference series.
struct CompareContext {
    SeriesPlane plane = SeriesPlane::Unknown;
    std::optional<MrSequenceClass> sequence_class;  // MR references only
    std::string description;                        // upper-cased
    uint64_t image_count = 0;
};

CompareContext compare_context(const SeriesRecord& reference);
// Plane 40 + sequence class 30 + description 25 + size 0…20: from 0 to 115.
int64_t compare_score(const CompareContext& reference, const SeriesRecord& candidate);
// The series of `other` that best matches the reference: only series with images, of
// the reference's modality and not non-diagnostic; the highest score wins, the later
// series on a tie. Nothing when no series qualifies.
std::optional<size_t> compare_match(const SeriesRecord& reference, const StudyRecord& other);

// --- Layouts ------------------------------------------------------------------------

// The layout for a study of that patient; nothing when no series has images.
std::optional<HangingLayout> choose_layout(const PatientKey& patient, const StudyRecord& study);

// One whole-series cell for each of the first 16 series; grid from the full count.
HangingLayout series_grid_layout(const StudyKey& study, const std::vector<const SeriesRecord*>& series,
                                 std::string title);
// The series stacked over a grid sized by its image count.
HangingLayout ct_slice_layout(const StudyKey& study, const SeriesRecord& series, std::string title);
// Single images first, then cine loops; one cell per series when there are over 16 runs.
HangingLayout ultrasound_layout(const StudyKey& study, const std::vector<const SeriesRecord*>& series);
// MR order: 3+ images first, then the requested plane order, plane order, sequence
// class, series number (none last). `requested_plane_order` is 0 axial, 1 sagittal,
// 2 coronal, 3 other.
bool series_order_cmp(const SeriesRecord& a, const SeriesRecord& b, uint8_t requested_plane_order);

// One instance run of a projection study with its sort keys.
struct ProjectionCandidate {
    std::string text_key;  // upper-cased body part, else upper-cased description
    uint8_t view_order = 1;  // 0 frontal, 1 unknown, 2 oblique, 3 lateral
    int64_t instance_number = 0;
    HangingCell cell;
};
// Stable sort by text key (byte-wise), view order, then instance number.
void sort_cells(std::vector<ProjectionCandidate>& candidates);

// Grid for n cells: 1 × 1 up to 4 × 4, as {rows, cols}.
struct Grid {
    uint64_t rows = 1;
    uint64_t cols = 1;
};
Grid grid_for(uint64_t n);

}  // namespace hanging
