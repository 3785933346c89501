// Hanging protocols: series classification, study comparison and the layout each kind
// of study gets.
//
// Index of this file
// [SECTION] Helpers (instance runs, grids, text)
// [SECTION] Series classification
// [SECTION] Study comparison
// [SECTION] Generic layouts
// [SECTION] CT and MR
// [SECTION] Mammography
// [SECTION] Projection radiography
// [SECTION] Ultrasound
// [SECTION] Protocol choice

#include "viewing/hanging.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <utility>

#include "common/text.hpp"
#include "dicom/sop_class.hpp"
#include "dicom/uid.hpp"
#include "viewing/viewing_texts.hpp"

namespace hanging {

using viewing::Text;
using viewing::text_of;

namespace {

// ---------------------------------------------------------------------------------------
// [SECTION] Helpers (instance runs, grids, text)
// ---------------------------------------------------------------------------------------

// Consecutive entries of a series' frames list that belong to one instance.
struct InstanceRun {
    // start is the index in series.frames of the run's first entry, length is how many consecutive
    // entries it spans, and instance is an index into series.instances.
    uint64_t start = 0;
    uint64_t length = 0;
    size_t instance = 0;
};

// Only adjacent entries merge. Example: frame instances [0, 0, 1, 0] give runs {0, 2, 0}, {2, 1,
// 1}, {3, 1, 0}, so instance 0 appears twice. No frames gives no runs.
std::vector<InstanceRun> instance_runs(const SeriesRecord& series) {
    std::vector<InstanceRun> runs;
    for (size_t i = 0; i < series.frames.size(); ++i) {
        if (!runs.empty() && runs.back().instance == series.frames[i].instance) {
            ++runs.back().length;
        } else {
            runs.push_back({i, 1, series.frames[i].instance});
        }
    }
    return runs;
}

// The run's instance; frame references always point into the instance list, but a
// malformed record must not read out of bounds.
const InstanceRecord* run_instance(const SeriesRecord& series, const InstanceRun& run) {
    // Callers skip a run whose instance index is out of range.
    return run.instance < series.instances.size() ? &series.instances[run.instance] : nullptr;
}

SeriesKey key_of(const StudyKey& study, const SeriesRecord& series) {
    return SeriesKey{study, series.series_key};
}

HangingCell whole_series_cell(const StudyKey& study, const SeriesRecord& series) {
    HangingCell cell;
    cell.range = HangingCell::Range::WholeSeries;
    cell.series = key_of(study, series);
    return cell;
}

// Covers frames start … start + count − 1 of the series' frame list, that is, one instance's
// frames.
HangingCell run_cell(const StudyKey& study, const SeriesRecord& series, const InstanceRun& run) {
    HangingCell cell;
    cell.range = HangingCell::Range::FrameRange;
    cell.start = run.start;
    cell.count = run.length;
    cell.series = key_of(study, series);
    return cell;
}

// rows and cols come from the grid, and there may be fewer cells than rows × cols.
HangingLayout cells_layout(std::vector<HangingCell> cells, std::string title, Grid grid) {
    HangingLayout layout;
    layout.kind = HangingLayout::Kind::Cells;
    layout.cells = std::move(cells);
    layout.title = std::move(title);
    layout.rows = grid.rows;
    layout.cols = grid.cols;
    return layout;
}

// ASCII only: any other byte, including those of UTF-8 sequences, counts as a word boundary in
// contains_word.
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The series' first instance, whatever its kind.
const InstanceRecord* first_instance(const SeriesRecord& series) {
    return series.instances.empty() ? nullptr : &series.instances.front();
}

// FLAIR needs only TE and TI, so it is tested before TR is required. Examples: TE 90, TI 2500
// gives FLAIR. TR 3000, TE 100 gives T2. TR 500, TE 15 gives T1. TR 1500, TE 50 matches nothing
// and gives Unknown.
MrSequenceClass class_from_timing(const InstanceRecord& first) {
    const auto& te = first.echo_time;
    const auto& tr = first.repetition_time;
    const auto& ti = first.inversion_time;
    if (te && ti && *te >= 60 && *ti >= 1500) return MrSequenceClass::FLAIR;
    if (!te || !tr) return MrSequenceClass::Unknown;
    if (*tr >= 2000 && *te >= 70) return MrSequenceClass::T2;
    if (*tr <= 1000 && *te <= 30) return MrSequenceClass::T1;
    return MrSequenceClass::Unknown;
}

// MR plane order: axial 0, sagittal 1, coronal 2, anything else 3.
uint8_t mr_plane_order(SeriesPlane plane) {
    // Oblique and Unknown share order 3, the last.
    switch (plane) {
        case SeriesPlane::Axial: return 0;
        case SeriesPlane::Sagittal: return 1;
        case SeriesPlane::Coronal: return 2;
        case SeriesPlane::Oblique:
        case SeriesPlane::Unknown: break;
    }
    return 3;
}

// The MR sort key of one series, computed once per series rather than per comparison.
struct MrOrderKey {
    // True for series of fewer than 3 frames, which sort after all others.
    bool few_images = false;
    uint8_t plane_order = 3;
    MrSequenceClass sequence = MrSequenceClass::Unknown;
    // A missing series number sorts after every real one.
    int64_t number = std::numeric_limits<int64_t>::max();
};

// Computing this calls series_plane and mr_sequence_class, which scan instances and build strings.
// This is why sorting works on stored keys.
MrOrderKey mr_order_key(const SeriesRecord& series) {
    return {series.frames.size() < 3, mr_plane_order(series_plane(series)), mr_sequence_class(series),
            series.series_number.value_or(std::numeric_limits<int64_t>::max())};
}

// Order of keys: series with at least 3 frames first, then the requested plane, then the other
// planes by order, then sequence class by enum order, then series number. Equal keys compare
// false, so stable sorts keep study order.
bool mr_key_less(const MrOrderKey& a, const MrOrderKey& b, uint8_t requested) {
    if (a.few_images != b.few_images) return !a.few_images;
    const bool a_requested = a.plane_order == requested;
    const bool b_requested = b.plane_order == requested;
    if (a_requested != b_requested) return a_requested;
    if (a.plane_order != b.plane_order) return a.plane_order < b.plane_order;
    if (a.sequence != b.sequence) return a.sequence < b.sequence;
    return a.number < b.number;
}

}  // namespace

// Examples: n = 0 or 1 gives 1 × 1, 5 gives 2 × 3, 11 gives 3 × 4, and anything above 12 gives 4 ×
// 4. Callers cap cells at 16, so 4 × 4 always holds them.
Grid grid_for(uint64_t n) {
    static constexpr std::array<Grid, 10> small = {{{1, 1}, {1, 1}, {1, 2}, {1, 3}, {2, 2}, {2, 3}, {2, 3}, {2, 4},
                                                     {2, 4}, {3, 3}}};
    if (n < small.size()) return small[n];
    if (n <= 12) return {3, 4};
    return {4, 4};
}

// ---------------------------------------------------------------------------------------
// [SECTION] Series classification
// ---------------------------------------------------------------------------------------

SeriesPlane series_plane(const SeriesRecord& series) {
    // Non-image objects in the series are passed over, and only the first image's orientation is
    // used.
    const auto image = std::find_if(series.instances.begin(), series.instances.end(), [](const InstanceRecord& r) {
        return model::object_kind(r) == ObjectKind::Image;
    });
    if (image == series.instances.end() || !image->orientation) return SeriesPlane::Unknown;
    const auto& o = *image->orientation;
    // The six values are the row and column direction cosines. ax, ay and az are the absolute
    // components of their cross product, the slice normal.
    const double rx = o[0], ry = o[1], rz = o[2], cx = o[3], cy = o[4], cz = o[5];
    const double ax = std::fabs(ry * cz - rz * cy);
    const double ay = std::fabs(rz * cx - rx * cz);
    const double az = std::fabs(rx * cy - ry * cx);
    // NaN compares false everywhere and so lands on Oblique rather than a real plane.
    if (!(std::max({ax, ay, az}) >= 0.75)) return SeriesPlane::Oblique;
    // Axial needs az strictly largest and coronal needs ay > ax. Every other case, ties included,
    // falls to Sagittal.
    if (az > ax && az > ay) return SeriesPlane::Axial;
    if (ay > ax) return SeriesPlane::Coronal;
    return SeriesPlane::Sagittal;
}

bool contains_word(std::string_view text, std::string_view word) {
    // Each occurrence is tested, restarting one byte later. Example: for "ADC" in "BADC ADC",
    // position 1 fails (preceded by B) and position 5 succeeds.
    for (size_t pos = text.find(word); pos != std::string_view::npos; pos = text.find(word, pos + 1)) {
        const size_t end = pos + word.size();
        const bool open_before = pos == 0 || !is_ascii_letter(text[pos - 1]);
        const bool open_after = end >= text.size() || !is_ascii_letter(text[end]);
        if (open_before && open_after) return true;
    }
    return false;
}

MrSequenceClass mr_sequence_class(const SeriesRecord& series) {
    const InstanceRecord* first = first_instance(series);
    // Description, protocol name and sequence name are upper-cased. The image type is appended as
    // stored.
    std::string search = text::to_upper(series.series_description);
    if (first) {
        search += ' ';
        search += text::to_upper(first->protocol_name);
        search += ' ';
        search += text::to_upper(first->sequence_name);
        search += ' ';
        search += first->image_type;
    }
    // Punctuation becomes spaces so that multi-word phrases still match. Example: "DARK-FLUID" and
    // "B_1000" become "DARK FLUID" and "B 1000".
    for (char& c : search) {
        if (c == '(' || c == ')' || c == '-' || c == '.' || c == '/' || c == '\\' || c == '_') c = ' ';
    }
    const std::string_view s = search;

    // ADC is tested first because "APPARENT DIFF" also contains "DIFF", which would otherwise
    // classify the series as DWI.
    if (contains_word(s, "ADC") || has(s, "APPARENT DIFF")) return MrSequenceClass::ADC;
    if (has(s, "FLAIR") || has(s, "DARK FLUID")) return MrSequenceClass::FLAIR;
    // A positive b-value marks diffusion even without a keyword, but only after ADC and FLAIR have
    // been ruled out.
    if (first && first->b_value && *first->b_value > 0) return MrSequenceClass::DWI;
    if (contains_word(s, "DWI") || has(s, "DIFF") || contains_word(s, "TRACE") || contains_word(s, "TRACEW") ||
        has(s, "B1000") || has(s, "B 1000")) {
        return MrSequenceClass::DWI;
    }
    // These are plain substrings, and T2 is tested before T1, so a text naming both gives T2.
    if (has(s, "T2")) return MrSequenceClass::T2;
    if (has(s, "T1") || has(s, "MPRAGE") || contains_word(s, "SPGR") || has(s, "VIBE")) return MrSequenceClass::T1;
    // Echo, repetition and inversion times decide only when no keyword matched and an instance
    // exists.
    return first ? class_from_timing(*first) : MrSequenceClass::Unknown;
}

bool is_non_diagnostic_series(const SeriesRecord& series) {
    // The first instance's image type is searched as stored, by substring.
    if (const InstanceRecord* first = first_instance(series); first && has(first->image_type, "LOCALIZER")) {
        return true;
    }
    const std::string description = text::to_upper(series.series_description);
    static constexpr std::string_view markers[] = {"SCOUT",       "LOCALIZER",        "LOCALISER", "TOPOGRAM", "SURVIEW",
                                                   "DOSE REPORT", "PATIENT PROTOCOL", "DOSE INFO"};
    // Whole words only: "PILOT" and "SURVEY" as parts of longer words name something else.
    static constexpr std::string_view words[] = {"PILOT", "SURVEY", "3-PLANE", "3 PLANE"};
    // Markers match anywhere in the upper-cased description; the words list matches only whole
    // words.
    return std::any_of(std::begin(markers), std::end(markers), [&](std::string_view m) { return has(description, m); }) ||
           std::any_of(std::begin(words), std::end(words),
                       [&](std::string_view w) { return contains_word(description, w); });
}

bool is_for_processing(const InstanceRecord& instance) {
    // A SOP class marked for processing, or a presentation intent that trims to "FOR PROCESSING",
    // counts.
    const auto sop_class = dicom::find_sop_class(dicom::normalise_uid(instance.sop_class_uid));
    return (sop_class && sop_class->for_processing) ||
           text::trim_white(instance.presentation_intent) == "FOR PROCESSING";
}

// ---------------------------------------------------------------------------------------
// [SECTION] Study comparison
// ---------------------------------------------------------------------------------------

CompareContext compare_context(const SeriesRecord& reference) {
    // The reference context is built once for scoring every candidate. Only MR sets a sequence
    // class, so the 30 sequence points apply only to MR.
    CompareContext context;
    context.plane = series_plane(reference);
    if (reference.modality == "MR") context.sequence_class = mr_sequence_class(reference);
    context.description = text::to_upper(reference.series_description);
    context.image_count = reference.frames.size();
    return context;
}

// Plane match adds 40, sequence class 30, identical upper-cased description 25, and closeness of
// frame count 0 to 20. The highest score is 115.
int64_t compare_score(const CompareContext& reference, const SeriesRecord& candidate) {
    int64_t score = 0;
    if (series_plane(candidate) == reference.plane) score += 40;
    if (reference.sequence_class && mr_sequence_class(candidate) == *reference.sequence_class) score += 30;
    if (text::to_upper(candidate.series_description) == reference.description) score += 25;
    const uint64_t r = reference.image_count;
    const uint64_t c = candidate.frames.size();
    const uint64_t d = r > c ? r - c : c - r;
    // Example: 100 reference frames and 80 candidate frames give d = 20 and m = 100. The quotient
    // 400 / 100 = 4 yields 16 points. Two empty counts give m = 1, d = 0 and a full 20.
    const uint64_t m = std::max<uint64_t>(std::max(r, c), 1);
    // d ≤ m, so the quotient is 0 … 20; the product stays far below 2^64 for any real count.
    score += 20 - static_cast<int64_t>(20 * d / m);
    return score;
}

std::optional<size_t> compare_match(const SeriesRecord& reference, const StudyRecord& other) {
    const CompareContext context = compare_context(reference);
    std::optional<size_t> best;
    int64_t best_score = 0;
    for (size_t i = 0; i < other.series.size(); ++i) {
        const SeriesRecord& candidate = other.series[i];
        // Empty series, other modalities and localizer-like series are never matched. If none is
        // left, the result is none.
        if (candidate.frames.empty() || candidate.modality != reference.modality ||
            is_non_diagnostic_series(candidate)) {
            continue;
        }
        const int64_t score = compare_score(context, candidate);
        // With ">=", the last of equally scored candidates wins. The first eligible one is always
        // taken, even with score 0.
        if (!best || score >= best_score) {
            best = i;
            best_score = score;
        }
    }
    return best;
}

// ---------------------------------------------------------------------------------------
// [SECTION] Generic layouts
// ---------------------------------------------------------------------------------------

HangingLayout series_grid_layout(const StudyKey& study, const std::vector<const SeriesRecord*>& series,
                                 std::string title) {
    std::vector<HangingCell> cells;
    // At most 16 cells are shown, while the grid is sized from the full count. Above 12 series
    // that grid is 4 × 4 either way.
    const size_t shown = std::min<size_t>(series.size(), 16);
    cells.reserve(shown);
    for (size_t i = 0; i < shown; ++i) cells.push_back(whole_series_cell(study, *series[i]));
    return cells_layout(std::move(cells), std::move(title), grid_for(series.size()));
}

HangingLayout ct_slice_layout(const StudyKey& study, const SeriesRecord& series, std::string title) {
    // A SeriesGrid layout names one series to spread over the grid; it builds no cell list.
    HangingLayout layout;
    layout.kind = HangingLayout::Kind::SeriesGrid;
    layout.series = key_of(study, series);
    layout.title = std::move(title);
    const Grid grid = grid_for(series.frames.size());
    layout.rows = grid.rows;
    layout.cols = grid.cols;
    return layout;
}

namespace {

// Candidates without localizers and the like; all of them when nothing else is left.
std::vector<const SeriesRecord*> diagnostic_series(const std::vector<const SeriesRecord*>& candidates) {
    std::vector<const SeriesRecord*> list;
    for (const SeriesRecord* s : candidates) {
        if (!is_non_diagnostic_series(*s)) list.push_back(s);
    }
    // Never empty when candidates is not: if every series looks non-diagnostic, all are kept.
    return list.empty() ? candidates : list;
}

// Needs at least one candidate. choose_layout passes only non-empty series of a modality taken
// from those series, so the list is never empty.
HangingLayout generic_layout(const StudyKey& study, std::vector<const SeriesRecord*> candidates) {
    if (candidates.size() == 1) return ct_slice_layout(study, *candidates.front(), text_of(Text::Series));
    uint64_t total = 0;
    const SeriesRecord* largest = candidates.front();
    for (const SeriesRecord* s : candidates) {
        total += s->frames.size();
        // With ">=", the last of equally sized series counts as largest.
        if (s->frames.size() >= largest->frames.size()) largest = s;
    }
    const uint64_t most = largest->frames.size();
    // A grid of all series is used when the largest has fewer than 8 frames or holds under 80% of
    // all frames. Example: 100 of 110 gives 500 ≥ 440, so the largest series is shown as slices.
    // 60 of 100 gives 300 < 400, so a grid is used.
    if (most < 8 || 5 * most < 4 * total) {
        // Missing series numbers sort last. Stable, so equal numbers keep study order.
        std::stable_sort(candidates.begin(), candidates.end(), [](const SeriesRecord* a, const SeriesRecord* b) {
            const int64_t none = std::numeric_limits<int64_t>::max();
            return a->series_number.value_or(none) < b->series_number.value_or(none);
        });
        return series_grid_layout(study, candidates, text_of(Text::Series));
    }
    return ct_slice_layout(study, *largest, text_of(Text::Series));
}

// ---------------------------------------------------------------------------------------
// [SECTION] CT and MR
// ---------------------------------------------------------------------------------------

double ct_weight(SeriesPlane plane) {
    switch (plane) {
        case SeriesPlane::Axial: return 1.0;
        case SeriesPlane::Unknown: return 0.8;
        case SeriesPlane::Coronal:
        case SeriesPlane::Sagittal:
        case SeriesPlane::Oblique: break;
    }
    return 0.6;
}

std::string_view ct_label(SeriesPlane plane) {
    switch (plane) {
        case SeriesPlane::Axial: return text_of(Text::Axial);
        case SeriesPlane::Coronal: return text_of(Text::Coronal);
        case SeriesPlane::Sagittal: return text_of(Text::Sagittal);
        case SeriesPlane::Oblique: return text_of(Text::Oblique);
        case SeriesPlane::Unknown: break;
    }
    // An unknown plane leaves the plane part of the title empty.
    return "";
}

HangingLayout ct_layout(const StudyKey& study, const std::vector<const SeriesRecord*>& candidates) {
    // Not empty, because diagnostic_series falls back to all candidates.
    const std::vector<const SeriesRecord*> list = diagnostic_series(candidates);
    const SeriesRecord* chosen = list.front();
    if (list.size() > 1) {
        uint64_t best = 0;
        for (const SeriesRecord* s : list) {
            // Reformats and unknown planes weigh less than the axial acquisition.
            const auto score = static_cast<uint64_t>(ct_weight(series_plane(*s)) * static_cast<double>(s->frames.size()));
            if (score >= best) {
                best = score;
                chosen = s;
            }
        }
    }
    const size_t images = chosen->frames.size();
    // When even the chosen series is short, every series in the filtered list is shown as its own
    // cell.
    if (images < 8) return series_grid_layout(study, list, text_of(Text::CtSeries));
    std::string title = fmt::format(text_of(Text::CtSlices), ct_label(series_plane(*chosen)), images);
    return ct_slice_layout(study, *chosen, std::move(title));
}

HangingLayout mr_layout(const StudyKey& study, const std::vector<const SeriesRecord*>& candidates) {
    const std::vector<const SeriesRecord*> list = diagnostic_series(candidates);
    if (list.size() == 1) return ct_slice_layout(study, *list.front(), text_of(Text::Mr));

    struct Keyed {
        const SeriesRecord* series;
        MrOrderKey key;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(list.size());
    // plane_order is always 0 to 3, so it indexes this array directly. Counts include series with
    // few images.
    std::array<uint64_t, 4> count{};  // axial, sagittal, coronal, other
    for (const SeriesRecord* s : list) {
        keyed.push_back({s, mr_order_key(*s)});
        ++count[keyed.back().key.plane_order];
    }
    uint8_t requested = 0;
    // The requested plane is the one with strictly the most series. Ties go to the earlier of
    // axial, sagittal, coronal, other. Example: axial 2, sagittal 2, coronal 1 gives axial.
    if (count[3] > count[0] && count[3] > count[1] && count[3] > count[2]) {
        requested = 3;
    } else if (count[2] > count[0] && count[2] > count[1]) {
        requested = 2;
    } else if (count[1] > count[0]) {
        requested = 1;
    }
    // The keys were computed once above, so comparisons do not re-scan instances.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [&](const Keyed& a, const Keyed& b) { return mr_key_less(a.key, b.key, requested); });
    std::vector<const SeriesRecord*> sorted;
    sorted.reserve(keyed.size());
    for (const Keyed& k : keyed) sorted.push_back(k.series);
    return series_grid_layout(study, sorted, text_of(Text::Mr));
}

// ---------------------------------------------------------------------------------------
// [SECTION] Mammography
// ---------------------------------------------------------------------------------------

enum class Side : uint8_t { Right, Left, Unknown };
enum class View : uint8_t { CC, MLO, Unknown };

// Upper-cases the text and drops spaces, hyphens, dots and underscores. Example: "r-cc" and "R CC"
// both become "RCC".
std::string compact_description(std::string_view description) {
    std::string compact = text::to_upper(description);
    std::erase_if(compact, [](char c) { return c == ' ' || c == '-' || c == '.' || c == '_'; });
    return compact;
}

Side mammo_side(const InstanceRecord& instance, std::string_view compact) {
    // The laterality attribute decides by its first letter. Only without one is the description
    // used, where any compact description starting with R or L counts for that side.
    if (instance.laterality.starts_with('L')) return Side::Left;
    if (instance.laterality.starts_with('R')) return Side::Right;
    if (compact.starts_with('R') || has(compact, "RCC") || has(compact, "RMLO")) return Side::Right;
    if (compact.starts_with('L') || has(compact, "LCC") || has(compact, "LMLO")) return Side::Left;
    return Side::Unknown;
}

// The view position must equal a listed code exactly. Otherwise the description is searched, MLO
// before CC.
View mammo_view(const InstanceRecord& instance, std::string_view compact) {
    static constexpr std::string_view cc_views[] = {"CC", "FB", "XCC", "XCCL", "XCCM"};
    static constexpr std::string_view mlo_views[] = {"MLO", "ML", "LM"};
    const std::string_view vp = instance.view_position;
    if (std::find(std::begin(cc_views), std::end(cc_views), vp) != std::end(cc_views)) return View::CC;
    if (std::find(std::begin(mlo_views), std::end(mlo_views), vp) != std::end(mlo_views)) return View::MLO;
    if (has(compact, "MLO")) return View::MLO;
    if (has(compact, "CC")) return View::CC;
    return View::Unknown;
}

// Breasts are hung chest wall to chest wall: an image whose rows run the "wrong" way
// for its side is flipped.
bool mammo_mirror(const InstanceRecord& instance, Side side) {
    // Only the first component of the patient orientation (before the backslash, trimmed) is used.
    // A left breast is mirrored when it starts with P, a right one when it starts with A. An
    // unknown side is never mirrored.
    const std::string_view all = instance.patient_orientation;
    const std::string_view row = text::trim_white(all.substr(0, all.find('\\')));
    if (side == Side::Left) return row.starts_with('P');
    if (side == Side::Right) return row.starts_with('A');
    return false;
}

HangingLayout mammography_layout(const StudyKey& study, const std::vector<const SeriesRecord*>& candidates) {
    // Unscoped so that the slot values index the four-element arrays below.
    enum Slot { RCC, LCC, RMLO, LMLO };
    struct Image {
        HangingCell cell;
        std::optional<Slot> slot;  // by side and view, when both are known
        bool for_processing = false;
    };
    std::vector<Image> found;
    // One image per instance run of each series, in series order and then run order.
    for (const SeriesRecord* series : candidates) {
        const std::string compact = compact_description(series->series_description);
        for (const InstanceRun& run : instance_runs(*series)) {
            const InstanceRecord* instance = run_instance(*series, run);
            if (!instance) continue;
            const Side side = mammo_side(*instance, compact);
            const View view = mammo_view(*instance, compact);
            Image image{run_cell(study, *series, run), std::nullopt, is_for_processing(*instance)};
            image.cell.mirror = mammo_mirror(*instance, side);
            if (side != Side::Unknown && view != View::Unknown) {
                const bool right = side == Side::Right;
                image.slot = view == View::CC ? (right ? RCC : LCC) : (right ? RMLO : LMLO);
            }
            found.push_back(std::move(image));
        }
    }

    // The images to read come first: a raw image meant for processing takes a slot only
    // when no image for presentation of that side and view exists.
    std::array<bool, 4> presentable{};
    // A slot is presentable when at least one image for it is not for processing.
    for (const Image& image : found)
        if (image.slot && !image.for_processing) presentable[*image.slot] = true;
    std::array<std::optional<HangingCell>, 4> slots;
    std::vector<HangingCell> extras;
    for (Image& image : found) {
        std::optional<HangingCell>* slot = image.slot ? &slots[*image.slot] : nullptr;
        // Each slot takes the first eligible image in order. Later images for a filled slot,
        // images without a slot, and for-processing images whose slot has a presentation image all
        // become extras. Example: a raw RCC seen before a processed RCC goes to extras, and the
        // processed one takes the slot.
        if (slot && !*slot && !(image.for_processing && presentable[*image.slot])) {
            *slot = std::move(image.cell);
        } else {
            extras.push_back(std::move(image.cell));
        }
    }

    const bool any_right = slots[RCC] || slots[RMLO];
    const bool any_left = slots[LCC] || slots[LMLO];
    // An empty slot yields a default cell as a placeholder, keeping the grid positions fixed.
    auto take = [&](Slot s) { return slots[s].value_or(HangingCell{}); };
    std::vector<HangingCell> cells;
    uint64_t cols = 2;
    // With one side only, CC sits above MLO in a single column. Otherwise the order is RCC, LCC
    // over RMLO, LMLO, including four placeholders when no side was found.
    if (any_right && !any_left) {
        cells = {take(RCC), take(RMLO)};
        cols = 1;
    } else if (any_left && !any_right) {
        cells = {take(LCC), take(LMLO)};
        cols = 1;
    } else {
        cells = {take(RCC), take(LCC), take(RMLO), take(LMLO)};
    }
    // At most 8 extras are appended after the slots.
    const size_t extra_count = std::min<size_t>(extras.size(), 8);
    cells.insert(cells.end(), extras.begin(), extras.begin() + static_cast<std::ptrdiff_t>(extra_count));
    // Rows are ceil(cells / cols), clamped to 1 … 4, and surplus cells are dropped. Example: 4
    // slots plus 8 extras in 2 columns gives 6 rows, clamped to 4, so 8 cells are kept. One side
    // with 8 extras gives 10 rows, clamped to 4, so 4 cells are kept in one column.
    const uint64_t rows = std::clamp<uint64_t>((cells.size() + cols - 1) / cols, 1, 4);
    if (cells.size() > rows * cols) cells.resize(rows * cols);
    return cells_layout(std::move(cells), text_of(Text::Mammography), {rows, cols});
}

// ---------------------------------------------------------------------------------------
// [SECTION] Projection radiography
// ---------------------------------------------------------------------------------------

uint8_t projection_view_order(std::string_view view_position, std::string_view description) {
    // Order: frontal 0, unrecognised 1, oblique 2, lateral 3.
    static constexpr std::string_view frontal[] = {"PA", "AP"};
    static constexpr std::string_view lateral[] = {"LATERAL", "LAT", "LL", "RL"};
    static constexpr std::string_view oblique[] = {"LAO", "RAO", "LPO", "RPO", "OBL"};
    // The view position must equal a listed code exactly.
    auto in = [&](const auto& list) { return std::find(std::begin(list), std::end(list), view_position) != std::end(list); };
    if (in(frontal)) return 0;
    if (in(lateral)) return 3;
    if (in(oblique)) return 2;
    // The description arrives upper-cased. PA and AP must be whole words, while FRONT, LAT and OBL
    // match as substrings.
    if (contains_word(description, "PA") || contains_word(description, "AP") || has(description, "FRONT")) return 0;
    if (has(description, "LAT")) return 3;
    if (has(description, "OBL")) return 2;
    return 1;
}

HangingLayout projection_layout(const StudyKey& study, const std::vector<const SeriesRecord*>& candidates) {
    // One candidate per instance run, so a multi-image series gives several cells.
    std::vector<ProjectionCandidate> list;
    for (const SeriesRecord* series : candidates) {
        const std::string description = text::to_upper(series->series_description);
        for (const InstanceRun& run : instance_runs(*series)) {
            const InstanceRecord* instance = run_instance(*series, run);
            if (!instance) continue;
            ProjectionCandidate c;
            // Images group by upper-cased body part, or by series description when the body part
            // is empty.
            c.text_key = instance->body_part.empty() ? description : text::to_upper(instance->body_part);
            c.view_order = projection_view_order(instance->view_position, description);
            // A missing instance number counts as 0 and sorts first within its group.
            c.instance_number = instance->instance_number.value_or(0);
            c.cell = run_cell(study, *series, run);
            list.push_back(std::move(c));
        }
    }
    // Sorted before the cut, so the first 16 in reading order are kept.
    sort_cells(list);
    if (list.size() > 16) list.resize(16);
    std::vector<HangingCell> cells;
    cells.reserve(list.size());
    for (ProjectionCandidate& c : list) cells.push_back(std::move(c.cell));
    const Grid grid = grid_for(cells.size());
    return cells_layout(std::move(cells), text_of(Text::Projection), grid);
}

}  // namespace

// Stable, so candidates with equal keys keep their series and run order.
void sort_cells(std::vector<ProjectionCandidate>& candidates) {
    std::stable_sort(candidates.begin(), candidates.end(), [](const ProjectionCandidate& a, const ProjectionCandidate& b) {
        // std::string compares as unsigned bytes, a prefix before the longer text.
        if (int c = a.text_key.compare(b.text_key); c != 0) return c < 0;
        if (a.view_order != b.view_order) return a.view_order < b.view_order;
        return a.instance_number < b.instance_number;
    });
}

// Builds both keys on every call, unlike mr_layout, which precomputes them.
bool series_order_cmp(const SeriesRecord& a, const SeriesRecord& b, uint8_t requested_plane_order) {
    return mr_key_less(mr_order_key(a), mr_order_key(b), requested_plane_order);
}

// ---------------------------------------------------------------------------------------
// [SECTION] Ultrasound
// ---------------------------------------------------------------------------------------

HangingLayout ultrasound_layout(const StudyKey& study, const std::vector<const SeriesRecord*>& series) {
    // runs[i] holds the runs of series[i], and both are indexed together below.
    std::vector<std::vector<InstanceRun>> runs;
    runs.reserve(series.size());
    size_t run_count = 0;
    for (const SeriesRecord* s : series) {
        runs.push_back(instance_runs(*s));
        run_count += runs.back().size();
    }

    std::vector<HangingCell> singles;
    std::vector<HangingCell> loops;
    // Above 16 runs, each series gets one cell. It counts as a loop when any run has at least 2
    // frames, but playback starts only when the series is a single instance.
    if (run_count > 16) {
        // Too many instances for one cell each: one cell per series.
        for (size_t i = 0; i < series.size(); ++i) {
            const auto& series_runs = runs[i];
            const bool cine = std::any_of(series_runs.begin(), series_runs.end(),
                                          [](const InstanceRun& r) { return r.length >= 2; });
            HangingCell cell = whole_series_cell(study, *series[i]);
            cell.start_cine = cine && series_runs.size() == 1;
            (cine ? loops : singles).push_back(std::move(cell));
        }
    } else {
        // Otherwise each run gets its own cell, and multi-frame runs start playing.
        for (size_t i = 0; i < series.size(); ++i) {
            for (const InstanceRun& run : runs[i]) {
                HangingCell cell = run_cell(study, *series[i], run);
                cell.start_cine = run.length >= 2;
                (cell.start_cine ? loops : singles).push_back(std::move(cell));
            }
        }
    }
    // Still images come first, then loops, each in series order. The combined list is capped at
    // 16.
    std::vector<HangingCell> cells = std::move(singles);
    cells.insert(cells.end(), std::make_move_iterator(loops.begin()), std::make_move_iterator(loops.end()));
    if (cells.size() > 16) cells.resize(16);
    const Grid grid = grid_for(cells.size());
    return cells_layout(std::move(cells), text_of(Text::Ultrasound), grid);
}

// ---------------------------------------------------------------------------------------
// [SECTION] Protocol choice
// ---------------------------------------------------------------------------------------

std::optional<HangingLayout> choose_layout(const PatientKey& patient, const StudyRecord& study) {
    // Image count per modality, in order of first appearance.
    std::vector<std::pair<std::string_view, uint64_t>> tally;
    // Series without frames are not counted, so they never decide the modality.
    for (const SeriesRecord& s : study.series) {
        if (s.frames.empty()) continue;
        auto entry = std::find_if(tally.begin(), tally.end(), [&](const auto& e) { return e.first == s.modality; });
        if (entry == tally.end()) {
            tally.emplace_back(s.modality, s.frames.size());
        } else {
            entry->second += s.frames.size();
        }
    }
    if (tally.empty()) return std::nullopt;

    std::string_view modality;
    // Mammography wins whenever present, whatever its count.
    if (std::any_of(tally.begin(), tally.end(), [](const auto& e) { return e.first == "MG"; })) {
        modality = "MG";
    } else {
        uint64_t most = 0;
        for (const auto& [name, total] : tally) {
            // With ">=", a later modality with an equal frame count wins. Example: CT 100 then PT
            // 100 gives PT.
            if (total >= most) {
                most = total;
                modality = name;
            }
        }
    }

    // Every non-empty series of the chosen modality is a candidate. The list always holds at least
    // the series that put the modality into the tally.
    std::vector<const SeriesRecord*> candidates;
    for (const SeriesRecord& s : study.series) {
        if (!s.frames.empty() && s.modality == modality) candidates.push_back(&s);
    }
    const StudyKey key{patient, study.study_key};
    if (modality == "CT") return ct_layout(key, candidates);
    if (modality == "MR") return mr_layout(key, candidates);
    if (modality == "MG") return mammography_layout(key, candidates);
    static constexpr std::string_view projection[] = {"CR", "DX", "DR", "XA", "RF", "IO", "PX"};
    if (std::find(std::begin(projection), std::end(projection), modality) != std::end(projection)) {
        return projection_layout(key, candidates);
    }
    if (modality == "US") return ultrasound_layout(key, candidates);
    // Any other modality gets the generic layout.
    return generic_layout(key, std::move(candidates));
}

}  // namespace hanging
