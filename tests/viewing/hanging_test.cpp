#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/catalogue_scan.hpp"
#include "support/fixtures.hpp"
#include "viewing/hanging.hpp"

namespace {

// --- In-memory studies ----------------------------------------------------------------

using Orientation = std::array<double, 6>;
constexpr Orientation kAxial{1, 0, 0, 0, 1, 0};
constexpr Orientation kCoronal{1, 0, 0, 0, 0, -1};
constexpr Orientation kSagittal{0, 1, 0, 0, 0, -1};
constexpr const char* kMammography = "Mammography RCC\xC2\xB7LCC / RMLO\xC2\xB7LMLO";

InstanceRecord image(uint32_t frames = 1) {
    InstanceRecord r;
    r.sop_class_uid = "1.2.840.10008.5.1.4.1.1.2";
    r.rows = 8;
    r.columns = 8;
    r.frames = frames;
    return r;
}

InstanceRecord report() {
    InstanceRecord r;
    r.sop_class_uid = "1.2.840.10008.5.1.4.1.1.88.22";
    return r;
}

// A series under construction; frames are listed as the model would list them.
struct S {
    SeriesRecord rec;
    explicit S(std::string modality, std::string description = "") {
        rec.modality = std::move(modality);
        rec.series_description = std::move(description);
    }
    // Appends an instance; an image adds its frames to the frame list.
    S& add(InstanceRecord r) {
        const size_t index = rec.instances.size();
        if (r.rows && r.columns) {
            for (uint32_t f = 0; f < r.frames; ++f) rec.frames.push_back({index, f});
        }
        rec.instances.push_back(std::move(r));
        return *this;
    }
    // n single-frame images with the given orientation (none when absent).
    S& images(size_t n, std::optional<Orientation> orientation = std::nullopt) {
        for (size_t i = 0; i < n; ++i) {
            InstanceRecord r = image();
            r.orientation = orientation;
            add(std::move(r));
        }
        return *this;
    }
    S& number(int64_t n) {
        rec.series_number = n;
        return *this;
    }
    S& key(std::string k) {
        rec.series_key = std::move(k);
        return *this;
    }
    S& each(const std::function<void(InstanceRecord&)>& change) {
        for (auto& r : rec.instances) change(r);
        return *this;
    }
};

// The patient of the studies built here: every key a layout makes names it.
const PatientKey kPatient{"P-1", "Doe Jane"};

// Series without a key get "s0", "s1" … by catalogue position.
StudyRecord study(std::vector<S> series) {
    StudyRecord st;
    st.study_key = "1.2.3";
    for (size_t i = 0; i < series.size(); ++i) {
        SeriesRecord r = std::move(series[i].rec);
        if (r.series_key.empty()) r.series_key = "s" + std::to_string(i);
        st.series.push_back(std::move(r));
    }
    return st;
}

// "2x2 s0 s1[0+1]m - s2[3+10]c": grid, then each cell (whole series, range, flags, empty);
// a stacked series is "2x2 stack s0". Series are named by `name`, else by their key.
std::string describe(const std::optional<HangingLayout>& layout, const StudyKey& study_key = {kPatient, "1.2.3"},
                     const std::function<std::string(const std::string&)>& name = nullptr) {
    if (!layout) return "none";
    auto series_name = [&](const SeriesKey& key) {
        EXPECT_EQ(key.study, study_key);
        return name ? name(key.series) : key.series;
    };
    std::string out = std::to_string(layout->rows) + "x" + std::to_string(layout->cols);
    if (layout->kind == HangingLayout::Kind::SeriesGrid) return out + " stack " + series_name(layout->series);
    for (const HangingCell& c : layout->cells) {
        out += ' ';
        if (c.range == HangingCell::Range::Empty) {
            out += '-';
            continue;
        }
        out += series_name(c.series);
        if (c.range == HangingCell::Range::FrameRange) {
            out += "[" + std::to_string(c.start) + "+" + std::to_string(c.count) + "]";
        }
        if (c.mirror) out += 'm';
        if (c.start_cine) out += 'c';
    }
    return out;
}

std::string title(const std::optional<HangingLayout>& layout) { return layout ? layout->title : "none"; }

// --- Classification -------------------------------------------------------------------

TEST(hanging, grid_grows_with_the_number_of_cells) {
    const char* expected[] = {"1x1", "1x1", "1x2", "1x3", "2x2", "2x3", "2x3", "2x4", "2x4",
                              "3x3", "3x4", "3x4", "3x4", "4x4", "4x4", "4x4", "4x4", "4x4"};
    for (uint64_t n = 0; n < std::size(expected); ++n) {
        const auto g = hanging::grid_for(n);
        EXPECT_EQ(std::to_string(g.rows) + "x" + std::to_string(g.cols), expected[n]) << n;
    }
    EXPECT_EQ(hanging::grid_for(UINT64_MAX).rows, 4u);
}

TEST(hanging, plane_follows_the_dominant_normal_component) {
    const double h = 0.7071067811865476;  // 45°: every component below 0.75
    struct Case {
        Orientation o;
        SeriesPlane plane;
    } cases[] = {
        {kAxial, SeriesPlane::Axial},
        {kCoronal, SeriesPlane::Coronal},
        {kSagittal, SeriesPlane::Sagittal},
        {{1, 0, 0, 0, h, h}, SeriesPlane::Oblique},
        {{1, 0, 0, 0, 0.25, 0.9682458365518543}, SeriesPlane::Coronal},  // normal y ≈ 0.968
        {{0, 0, 1, 1, 1, 0}, SeriesPlane::Sagittal},  // x and y tie
        {{1, 0, 0, 0, 1, 1}, SeriesPlane::Coronal},   // y and z tie: never axial
        {{0, 1, 0, 1, 0, 1}, SeriesPlane::Sagittal},  // x and z tie
        {{1, 0, 0, 0, 0.75, 0}, SeriesPlane::Axial},  // exactly 0.75 is not oblique
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hanging::series_plane(S("CT").images(1, c.o).rec), c.plane) << c.o[3] << "," << c.o[4] << "," << c.o[5];
    }
}

TEST(hanging, plane_comes_from_the_first_image_instance_only) {
    // A report before the image is skipped.
    EXPECT_EQ(hanging::series_plane(S("MR").add(report()).images(1, kSagittal).rec), SeriesPlane::Sagittal);
    // The first image has no orientation: a later one is not consulted.
    EXPECT_EQ(hanging::series_plane(S("MR").add(report()).images(1).images(1, kAxial).rec), SeriesPlane::Unknown);
    EXPECT_EQ(hanging::series_plane(S("SR").add(report()).rec), SeriesPlane::Unknown);
    EXPECT_EQ(hanging::series_plane(S("CT").rec), SeriesPlane::Unknown);
}

TEST(hanging, words_need_non_letters_on_both_sides) {
    struct Case {
        const char* text;
        const char* word;
        bool found;
    } cases[] = {
        {"DWI2", "DWI", true},          {"ADCMAP", "ADC", false},     {"ADC MAP", "ADC", true},
        {"XADC ADC", "ADC", true},      {"MADC", "ADC", false},       {"ADC", "ADC", true},
        {"", "ADC", false},             {"1ADC_", "ADC", true},       {"\xC3\x89" "ADC", "ADC", true},
        {"TRACEW", "TRACE", false},     {"ep2d PA", "PA", true},      {"SPAIN", "PA", false},
    };
    for (const auto& c : cases) EXPECT_EQ(hanging::contains_word(c.text, c.word), c.found) << c.text;
}

TEST(hanging, mr_class_from_names_in_test_order_then_timing) {
    using C = MrSequenceClass;
    struct Case {
        const char* description;
        std::function<void(InstanceRecord&)> set;  // on the first instance; null: no instance
        C expected;
    } cases[] = {
        {"T2 FLAIR AX", nullptr, C::FLAIR},
        {"t2 \xEF\xAC\x82" "air", nullptr, C::FLAIR},  // the "fl" ligature upper-cases to FL
        {"Dark-Fluid", nullptr, C::FLAIR},
        {"EP2D_DIFF_TRACE", nullptr, C::DWI},
        {"T1_MPRAGE", nullptr, C::T1},
        {"ADC_MAP", nullptr, C::ADC},
        {"ADCMAP", nullptr, C::Unknown},  // not a word: falls through every test
        {"Apparent Diffusion Coefficient", nullptr, C::ADC},
        {"T2 AX", [](InstanceRecord& r) { r.b_value = 1000; }, C::DWI},
        {"T2 AX", [](InstanceRecord& r) { r.b_value = 0; }, C::T2},
        {"", [](InstanceRecord& r) { r.protocol_name = "t1_vibe_tra"; }, C::T1},
        {"", [](InstanceRecord& r) { r.image_type = "DERIVED\\PRIMARY\\DIFFUSION\\ADC"; }, C::ADC},
        {"AX B 1000", nullptr, C::DWI},
        {"FSPGR 3D", nullptr, C::Unknown},  // SPGR only as a word
        {"SPGR 3D", nullptr, C::T1},
        {"SE", [](InstanceRecord& r) { r.echo_time = 80, r.repetition_time = 3000; }, C::T2},
        {"SE", [](InstanceRecord& r) { r.echo_time = 15, r.repetition_time = 500; }, C::T1},
        {"SE", [](InstanceRecord& r) { r.echo_time = 100, r.inversion_time = 2500; }, C::FLAIR},
        {"SE", [](InstanceRecord& r) { r.echo_time = 40, r.repetition_time = 1500; }, C::Unknown},
        {"SE", [](InstanceRecord& r) { r.echo_time = 80; }, C::Unknown},
        {"SE", nullptr, C::Unknown},
    };
    for (const auto& c : cases) {
        S s("MR", c.description);
        if (c.set) s.images(1).each(c.set);
        EXPECT_EQ(hanging::mr_sequence_class(s.rec), c.expected) << c.description;
    }
}

TEST(hanging, auxiliary_series_are_recognised) {
    struct Case {
        const char* description;
        const char* first_image_type;  // null: no instances
        const char* second_image_type;
        bool non_diagnostic;
    } cases[] = {
        {"Topogram 0.6 T20f", "ORIGINAL\\PRIMARY\\AXIAL", "", true},
        {"Thorax", "ORIGINAL\\PRIMARY\\LOCALIZER", "", true},
        {"Thorax", "ORIGINAL\\PRIMARY\\AXIAL", "ORIGINAL\\PRIMARY\\LOCALIZER", false},
        {"surview", nullptr, nullptr, true},
        {"Dose Report", nullptr, nullptr, true},
        {"PATIENT PROTOCOL", nullptr, nullptr, true},
        {"3-plane localiser", nullptr, nullptr, true},
        {"T/S/C RF FAST PILOT", nullptr, nullptr, true},
        {"Pilot-T1", nullptr, nullptr, true},
        {"Survey SAG", nullptr, nullptr, true},
        {"3 Plane FGRE", nullptr, nullptr, true},
        {"3-PLANE T2", nullptr, nullptr, true},
        {"Dose Info", nullptr, nullptr, true},
        {"T2 TSE autopilot", nullptr, nullptr, false},  // whole words only
        {"Thorax 1.0 B31f", nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        S s("CT", c.description);
        if (c.first_image_type) {
            InstanceRecord a = report();  // the first instance counts whatever its kind
            a.image_type = c.first_image_type;
            InstanceRecord b = image();
            b.image_type = c.second_image_type;
            s.add(a).add(b);
        }
        EXPECT_EQ(hanging::is_non_diagnostic_series(s.rec), c.non_diagnostic) << c.description;
    }
}

// --- Comparison score -----------------------------------------------------------------

TEST(hanging, compare_score_adds_plane_sequence_description_and_size) {
    struct Case {
        S reference;
        S candidate;
        int64_t score;
    } cases[] = {
        {S("CT", "THORAX 1.0 B31F").images(300, kAxial), S("CT", "Thorax 1.0 B31f").images(280, kAxial), 84},
        {S("CT", "THORAX 1.0 B31F").images(300, kAxial), S("CT", "Abdomen").images(300, kAxial), 60},
        {S("CT", "THORAX 1.0 B31F").images(300, kAxial), S("CT", "THORAX 1.0 B31F").images(300, kCoronal), 45},
        {S("MR", "AX").images(20, kAxial).each([](auto& r) { r.echo_time = 90, r.repetition_time = 4000; }),
         S("MR", "AX").images(20, kAxial).each([](auto& r) { r.echo_time = 10, r.repetition_time = 400; }), 85},
        {S("MR", "AX").images(20, kAxial).each([](auto& r) { r.echo_time = 90, r.repetition_time = 4000; }),
         S("MR", "AX").images(20, kSagittal).each([](auto& r) { r.echo_time = 90, r.repetition_time = 4000; }), 75},
        {S("MR", "T1").images(10, kAxial), S("MR", "T1").images(10, kAxial), 115},
        // A CT reference has no sequence class, whatever the candidate's description says.
        {S("CT", "T1").images(10, kAxial), S("CT", "T1").images(10, kAxial), 85},
        // Unknown planes match; sizes: half is 10, none is 0, two empty series 20.
        {S("CT", "A").images(10), S("CT", "B").images(5), 50},
        {S("CT", "A").images(10), S("CT", "B"), 40},
        {S("CT", ""), S("CT", ""), 85},
        {S("CT", "A").images(3, kAxial), S("CT", "B").images(2, kAxial), 54},  // 40 + 20 − ⌊20/3⌋
    };
    for (const auto& c : cases) {
        const auto context = hanging::compare_context(c.reference.rec);
        EXPECT_EQ(hanging::compare_score(context, c.candidate.rec), c.score)
            << c.reference.rec.series_description << " / " << c.candidate.rec.series_description;
    }
}

TEST(hanging, compare_match_filters_candidates_and_prefers_the_later_on_ties) {
    const SeriesRecord reference = S("CT", "THORAX").images(300, kAxial).rec;
    const StudyRecord prior = study({
        S("CT", "Topogram").images(300, kAxial),  // would score highest, but is a localizer
        S("PT", "THORAX").images(300, kAxial),    // another modality
        S("CT", "THORAX").add(report()),          // no images
        S("CT", "Lung").images(300, kAxial),      // 60
        S("CT", "Soft").images(300, kAxial),      // 60, later: wins
        S("CT", "THORAX").images(300, kCoronal),  // 45
    });
    EXPECT_EQ(hanging::compare_match(reference, prior), 4u);
    EXPECT_EQ(hanging::compare_match(S("MR").images(3).rec, prior), std::nullopt);
}

// --- Protocol choice ------------------------------------------------------------------

TEST(hanging, protocol_follows_the_modality_with_most_images) {
    struct Case {
        std::vector<S> series;
        const char* title;
    } cases[] = {
        {{S("MG").images(1), S("CT").images(300, kAxial)}, kMammography},
        {{S("CT").images(300, kAxial), S("MR").images(300, kAxial)}, "MR"},   // tie: the later modality
        {{S("MR").images(300, kAxial), S("CT").images(300, kAxial)}, "CT AX 300 slices"},
        {{S("CT").images(10, kAxial), S("MR").images(5), S("MR").images(6)}, "MR"},  // totals per modality
        {{S("CT").images(10, kAxial), S("MR").add(report()).add(report())}, "CT AX 10 slices"},
        {{S("NM").images(3)}, "Series"},
        {{S("OT").images(2)}, "Series"},
        {{S("SR").add(report())}, "none"},
        {{}, "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(title(hanging::choose_layout(kPatient, study(c.series))), c.title);
}

TEST(hanging, ct_stacks_the_best_diagnostic_series) {
    struct Case {
        std::vector<S> series;
        const char* title;
        const char* layout;
    } cases[] = {
        {{S("CT", "Topogram").images(2, kSagittal), S("CT", "Thorax").images(300, kAxial)},
         "CT AX 300 slices", "4x4 stack s1"},
        // 0.6 × 400 = 240 against 300: the axial acquisition wins over the reformat.
        {{S("CT").images(300, kAxial), S("CT").images(400, kCoronal)}, "CT AX 300 slices", "4x4 stack s0"},
        {{S("CT").images(100, kAxial), S("CT").images(180, kCoronal)}, "CT COR 180 slices", "4x4 stack s1"},
        {{S("CT").images(10, kAxial), S("CT").images(10, kAxial)}, "CT AX 10 slices", "3x4 stack s1"},  // tie: later
        {{S("CT").images(28)}, "CT  28 slices", "4x4 stack s0"},
        // Only localizers: used anyway.
        {{S("CT", "Scout").images(2, kSagittal), S("CT", "Scout").images(1, kCoronal)}, "CT series", "1x2 s0 s1"},
        {{S("CT", "Scout").images(1), S("CT").images(6, kAxial), S("CT").images(2)}, "CT series", "1x2 s1 s2"},
        {{S("CT").images(9, kAxial)}, "CT AX 9 slices", "3x3 stack s0"},
        {{S("CT").images(3, kAxial)}, "CT series", "1x1 s0"},
    };
    for (const auto& c : cases) {
        const auto layout = hanging::choose_layout(kPatient, study(c.series));
        EXPECT_EQ(title(layout), c.title);
        EXPECT_EQ(describe(layout), c.layout) << c.title;
    }
}

TEST(hanging, mr_orders_series_by_size_plane_sequence_and_number) {
    auto t1 = [](InstanceRecord& r) { r.echo_time = 10, r.repetition_time = 400; };
    struct Case {
        std::vector<S> series;
        const char* layout;
    } cases[] = {
        // Requested order axial; the 2-image axial T1 goes last.
        {{S("MR", "AX T2").images(20, kAxial), S("MR", "AX T1").images(2, kAxial), S("MR", "SAG T1").images(20, kSagittal),
          S("MR", "COR FLAIR").images(20, kCoronal)},
         "2x2 s0 s2 s3 s1"},
        // Two coronal series: coronal requested first, then sagittal before axial.
        {{S("MR", "AX").images(5, kAxial), S("MR", "COR T2").images(5, kCoronal), S("MR", "SAG").images(5, kSagittal),
          S("MR", "COR T1").images(5, kCoronal)},
         "2x2 s3 s1 s0 s2"},
        // Sagittal outnumbers axial.
        {{S("MR").images(5, kAxial), S("MR").images(5, kSagittal), S("MR").images(5, kSagittal)}, "1x3 s1 s2 s0"},
        // Oblique and unknown together outnumber every plane.
        {{S("MR").images(5, kAxial), S("MR").images(5), S("MR").images(5, Orientation{1, 0, 0, 0, 0.7, 0.7})},
         "1x3 s1 s2 s0"},
        // Same plane and class: series number, none last, then catalogue order.
        {{S("MR", "T2").images(5, kAxial), S("MR", "T2").images(5, kAxial).number(7),
          S("MR", "T2").images(5, kAxial).number(3), S("MR", "T2").images(5, kAxial)},
         "2x2 s2 s1 s0 s3"},
        // Sequence class order: T1 before T2 before FLAIR before DWI before ADC before unknown.
        {{S("MR", "ADC").images(5, kAxial), S("MR", "").images(5, kAxial), S("MR", "DWI").images(5, kAxial),
          S("MR", "X").images(5, kAxial).each(t1), S("MR", "T2").images(5, kAxial)},
         "2x3 s3 s4 s2 s0 s1"},
        {{S("MR", "Localizer").images(3, kSagittal), S("MR", "T2").images(40, kAxial)}, "4x4 stack s1"},
        // A three-plane pilot never hangs ahead of the diagnostic series.
        {{S("MR", "T/S/C RF FAST PILOT").images(9, kSagittal), S("MR", "SAG T1").images(20, kSagittal),
          S("MR", "AX T2").images(20, kAxial)},
         "1x2 s2 s1"},
    };
    for (const auto& c : cases) {
        const auto layout = hanging::choose_layout(kPatient, study(c.series));
        EXPECT_EQ(title(layout), "MR");
        EXPECT_EQ(describe(layout), c.layout);
    }
}

TEST(hanging, mr_comparison_puts_the_requested_plane_first) {
    const SeriesRecord axial = S("MR", "T2").images(5, kAxial).rec;
    const SeriesRecord coronal = S("MR", "T1").images(5, kCoronal).rec;
    const SeriesRecord small = S("MR", "T1").images(2, kCoronal).rec;
    EXPECT_TRUE(hanging::series_order_cmp(axial, coronal, 0));
    EXPECT_TRUE(hanging::series_order_cmp(coronal, axial, 2));
    EXPECT_TRUE(hanging::series_order_cmp(axial, small, 2));  // size before the requested plane
    EXPECT_FALSE(hanging::series_order_cmp(axial, axial, 0));
}

// --- Mammography ----------------------------------------------------------------------

// One single-image series of a mammogram view.
S mammo(const char* laterality, const char* view, const char* orientation = "", const char* description = "") {
    InstanceRecord r = image();
    r.laterality = laterality;
    r.view_position = view;
    r.patient_orientation = orientation;
    return std::move(S("MG", description).add(std::move(r)));
}

TEST(hanging, mammography_hangs_views_in_fixed_slots) {
    std::vector<S> twelve_extras = {mammo("R", "CC"), mammo("L", "CC"), mammo("R", "MLO"), mammo("L", "MLO")};
    for (int i = 0; i < 12; ++i) twelve_extras.push_back(mammo("", "", "", "SPOT"));
    struct Case {
        std::vector<S> series;
        const char* layout;
    } cases[] = {
        {{mammo("L", "MLO"), mammo("R", "MLO"), mammo("L", "CC"), mammo("R", "CC")},
         "2x2 s3[0+1] s2[0+1] s1[0+1] s0[0+1]"},
        {{mammo("R", "CC"), mammo("R", "MLO")}, "2x1 s0[0+1] s1[0+1]"},
        {{mammo("L", "XCCL"), mammo("L", "ML")}, "2x1 s0[0+1] s1[0+1]"},
        {{mammo("R", "MLO")}, "2x1 - s0[0+1]"},
        // A second RCC becomes an extra cell: 5 cells in 3 rows of 2.
        {{mammo("R", "CC"), mammo("L", "CC"), mammo("R", "MLO"), mammo("L", "MLO"), mammo("R", "CC")},
         "3x2 s0[0+1] s1[0+1] s2[0+1] s3[0+1] s4[0+1]"},
        // Twelve extras: 8 are kept, then rows stop at 4.
        {std::move(twelve_extras), "4x2 s0[0+1] s1[0+1] s2[0+1] s3[0+1] s4[0+1] s5[0+1] s6[0+1] s7[0+1]"},
        // Side and view from the description when the attributes say nothing.
        {{mammo("", "", "", "l-cc"), mammo("", "", "", "R MLO"), mammo("", "", "", "Lmlo"), mammo("", "", "", "r.c_c")},
         "2x2 s3[0+1] s0[0+1] s1[0+1] s2[0+1]"},
        // Neither side nor view known: no slot is filled, the extras follow four empty cells.
        {{mammo("", "SPOT")}, "3x2 - - - - s0[0+1]"},
        {{mammo("B", "CC")}, "3x2 - - - - s0[0+1]"},
    };
    for (auto& c : cases) {
        const auto layout = hanging::choose_layout(kPatient, study(std::move(c.series)));
        EXPECT_EQ(title(layout), kMammography);
        EXPECT_EQ(describe(layout), c.layout);
    }
}

// A mammogram of one side and view, for presentation or for processing by its SOP Class
// or, with another class, by its Presentation Intent Type.
S mammo_for(const char* laterality, const char* view, std::string_view intent) {
    S s = mammo(laterality, view);
    InstanceRecord& r = s.rec.instances.front();
    if (intent == "processing class") r.sop_class_uid = "1.2.840.10008.5.1.4.1.1.1.2.1";
    if (intent == "presentation class") r.sop_class_uid = "1.2.840.10008.5.1.4.1.1.1.2";
    if (intent == "processing intent") r.presentation_intent = "FOR PROCESSING";
    if (intent == "presentation intent") r.presentation_intent = "FOR PRESENTATION";
    return s;
}

TEST(hanging, mammography_hangs_images_for_presentation_before_those_for_processing) {
    struct Case {
        const char* name;
        std::vector<S> series;
        const char* layout;
    } cases[] = {
        {"a raw LCC before the LCC to read goes to the extra cells",
         {mammo_for("L", "CC", "processing class"), mammo_for("L", "CC", "presentation class")},
         "3x1 s1[0+1] - s0[0+1]"},
        {"the intent alone marks it",
         {mammo_for("L", "CC", "processing intent"), mammo_for("L", "CC", "presentation intent")},
         "3x1 s1[0+1] - s0[0+1]"},
        {"an image without either counts as for presentation",
         {mammo_for("R", "MLO", "processing intent"), mammo("R", "MLO")}, "3x1 - s1[0+1] s0[0+1]"},
        {"a raw image alone takes its slot", {mammo_for("L", "CC", "processing class")}, "2x1 s0[0+1] -"},
        {"only the slot of its own side and view is kept from it",
         {mammo_for("R", "CC", "processing class"), mammo_for("L", "CC", "presentation class")},
         "2x2 s0[0+1] s1[0+1] - -"},
        {"after the image to read, as before",
         {mammo_for("L", "CC", "presentation class"), mammo_for("L", "CC", "processing class")},
         "3x1 s0[0+1] - s1[0+1]"},
    };
    for (auto& c : cases) {
        const auto layout = hanging::choose_layout(kPatient, study(std::move(c.series)));
        EXPECT_EQ(title(layout), kMammography) << c.name;
        EXPECT_EQ(describe(layout), c.layout) << c.name;
    }

    using namespace std::string_literals;
    const struct {
        std::string sop_class;
        const char* intent;
        bool for_processing;
    } images[] = {
        {"1.2.840.10008.5.1.4.1.1.1.1.1", "", true},
        {"1.2.840.10008.5.1.4.1.1.1.2.1", "", true},
        {"1.2.840.10008.5.1.4.1.1.1.3.1", "", true},
        {"1.2.840.10008.5.1.4.1.1.13.1.5", "", true},
        {"1.2.840.10008.5.1.4.1.1.1.2.1\0"s, "", true},  // as read, padded to an even length
        {"1.2.840.10008.5.1.4.1.1.1.2", "", false},
        {"1.2.840.10008.5.1.4.1.1.1.1", "", false},
        {"1.2.840.10008.5.1.4.1.1.13.1.4", "", false},
        {"1.2.840.10008.5.1.4.1.1.7", "FOR PROCESSING", true},
        {"1.2.840.10008.5.1.4.1.1.7", "FOR PRESENTATION", false},
    };
    for (const auto& i : images) {
        InstanceRecord r = image();
        r.sop_class_uid = i.sop_class;
        r.presentation_intent = i.intent;
        EXPECT_EQ(hanging::is_for_processing(r), i.for_processing) << i.sop_class << " " << i.intent;
    }
}

TEST(hanging, mammography_mirrors_images_facing_the_wrong_way) {
    struct Case {
        const char* laterality;
        const char* orientation;
        bool mirror;
    } cases[] = {
        {"R", "A\\FR", true}, {"R", "P\\FL", false}, {"L", "P\\FL", true}, {"L", "A\\FR", false},
        {"L", " P \\F", true}, {"R", "", false},     {"", "A\\F", false},   {"L", "\\P", false},
    };
    for (const auto& c : cases) {
        const auto layout = hanging::choose_layout(kPatient, study({mammo(c.laterality, "MLO", c.orientation)}));
        ASSERT_TRUE(layout);
        bool mirrored = false;
        for (const auto& cell : layout->cells) mirrored |= cell.mirror;
        EXPECT_EQ(mirrored, c.mirror) << c.laterality << " " << c.orientation;
    }
}

TEST(hanging, mammography_cells_cover_one_instance_run_each) {
    // A series holding a 3-frame right CC and a single-frame right MLO, plus a report.
    InstanceRecord cc = image(3);
    cc.laterality = "R";
    cc.view_position = "CC";
    InstanceRecord mlo = image();
    mlo.laterality = "R";
    mlo.view_position = "MLO";
    const auto layout = hanging::choose_layout(kPatient, study({S("MG").add(cc).add(report()).add(mlo)}));
    EXPECT_EQ(describe(layout), "2x1 s0[0+3] s0[3+1]");
}

// --- Projection radiography -----------------------------------------------------------

S xray(const char* modality, const char* body_part, const char* view, std::optional<int64_t> number = std::nullopt,
       const char* description = "") {
    InstanceRecord r = image();
    r.body_part = body_part;
    r.view_position = view;
    r.instance_number = number;
    return std::move(S(modality, description).add(std::move(r)));
}

TEST(hanging, projection_sorts_by_body_part_view_and_instance) {
    std::vector<S> many;
    for (int i = 0; i < 18; ++i) many.push_back(xray("CR", "CHEST", "PA", 18 - i));
    struct Case {
        std::vector<S> series;
        const char* layout;
    } cases[] = {
        {{xray("CR", "CHEST", "LATERAL"), xray("CR", "CHEST", "PA")}, "1x2 s1[0+1] s0[0+1]"},
        {{xray("DX", "KNEE", "AP"), xray("DX", "HAND", "PA"), xray("DX", "HANDS", "PA")}, "1x3 s1[0+1] s2[0+1] s0[0+1]"},
        // Oblique between frontal and lateral; unknown views before oblique.
        {{xray("CR", "CHEST", "RL"), xray("CR", "CHEST", "RAO"), xray("CR", "CHEST", "XYZ"), xray("CR", "CHEST", "AP")},
         "2x2 s3[0+1] s2[0+1] s1[0+1] s0[0+1]"},
        // Instance number last, signed, absent counting as 0.
        {{xray("CR", "CHEST", "PA", 2), xray("CR", "CHEST", "PA", -1), xray("CR", "CHEST", "PA")},
         "1x3 s1[0+1] s2[0+1] s0[0+1]"},
        // Without a view position the description names the view.
        {{xray("CR", "CHEST", "", {}, "Chest lat"), xray("CR", "CHEST", "", {}, "chest pa"),
          xray("CR", "CHEST", "", {}, "CHEST OBL"), xray("CR", "CHEST", "", {}, "Chest frontal"),
          xray("CR", "CHEST", "", {}, "CHEST SPAIN")},
         "2x3 s1[0+1] s3[0+1] s4[0+1] s2[0+1] s0[0+1]"},
        // Without a body part the upper-cased description is the key.
        {{xray("CR", "", "PA", {}, "knee"), xray("CR", "HAND", "PA"), xray("CR", "", "PA", {}, "Ankle")},
         "1x3 s2[0+1] s1[0+1] s0[0+1]"},
        {std::move(many), "4x4 s17[0+1] s16[0+1] s15[0+1] s14[0+1] s13[0+1] s12[0+1] s11[0+1] s10[0+1] s9[0+1] "
                          "s8[0+1] s7[0+1] s6[0+1] s5[0+1] s4[0+1] s3[0+1] s2[0+1]"},
    };
    for (auto& c : cases) {
        const auto layout = hanging::choose_layout(kPatient, study(std::move(c.series)));
        EXPECT_EQ(title(layout), "Projection images (PA / lateral)");
        EXPECT_EQ(describe(layout), c.layout);
    }
}

// --- Ultrasound -----------------------------------------------------------------------

TEST(hanging, ultrasound_shows_single_images_before_cine_loops) {
    // Five instances in one series: 3 single frames and 2 loops, interleaved.
    S exam("US");
    exam.add(image(1)).add(image(30)).add(image(1)).add(image(12)).add(image(1));
    EXPECT_EQ(describe(hanging::choose_layout(kPatient, study({exam}))), "2x3 s0[0+1] s0[31+1] s0[44+1] s0[1+30]c s0[32+12]c");

    // 20 instances: one cell per series. A series of one loop starts cine; a series with
    // two loops is a cine series that does not; single-image series come first.
    S loops("US");
    loops.add(image(10)).add(image(10));
    S loop("US");
    loop.add(image(10));
    S stills("US");
    for (int i = 0; i < 17; ++i) stills.add(image(1));
    EXPECT_EQ(describe(hanging::choose_layout(kPatient, study({loops, loop, stills}))), "1x3 s2 s0 s1c");

    // 16 runs stay in instance mode.
    S sixteen("US");
    for (int i = 0; i < 16; ++i) sixteen.add(image(1));
    EXPECT_EQ(hanging::choose_layout(kPatient, study({sixteen}))->cells.size(), 16u);
    EXPECT_EQ(hanging::choose_layout(kPatient, study({sixteen}))->title, "Ultrasound images and cine loops");
}

// --- Generic --------------------------------------------------------------------------

TEST(hanging, generic_stacks_a_dominant_series_else_shows_one_per_series) {
    struct Case {
        std::vector<S> series;
        const char* layout;
    } cases[] = {
        {{S("NM").images(1)}, "1x1 stack s0"},
        // 100 of 112 images: 500 ≥ 448, the big series is stacked.
        {{S("NM").images(4), S("NM").images(100), S("NM").images(4), S("NM").images(4)}, "4x4 stack s1"},
        // Exactly 80 % is still stacked; just below is not.
        {{S("NM").images(8), S("NM").images(2)}, "2x4 stack s0"},
        {{S("NM").images(1).number(2), S("NM").images(15).number(1), S("NM").images(4)}, "1x3 s1 s0 s2"},
        // No dominant series: sorted by number, without a number last.
        {{S("NM").images(10), S("NM").images(10).number(4), S("NM").images(10).number(-1), S("NM").images(10).number(2)},
         "2x2 s2 s3 s1 s0"},
        {{S("NM").images(7), S("NM").images(1)}, "1x2 s0 s1"},  // largest below 8
    };
    for (auto& c : cases) {
        const auto layout = hanging::choose_layout(kPatient, study(std::move(c.series)));
        EXPECT_EQ(title(layout), "Series");
        EXPECT_EQ(describe(layout), c.layout);
    }
}

// --- Real studies ---------------------------------------------------------------------

// A folder scanned and catalogued as the viewer has it once the scan has ended.
TEST(hanging, real_studies_get_the_layout_their_modality_calls_for) {
    REQUIRE_TESTDATA(data);
    // Series are named "n" and their series number.
    struct Case {
        const char* folder;
        const char* study_uid;
        const char* title;
        const char* layout;
    } cases[] = {
        {"series/ct_philips_s2010", "1.3.46.670589.33.1.27492712521914879309.27169771283235650014", "CT AX 28 slices",
         "4x4 stack n201"},
        {"series/ct_enhanced", "1.3.6.1.4.1.5962.1.2.10.1166562673.14401", "CT series", "1x1 n3"},
        {"series/mr_coronal_dcm4che", "1.113654.3.13.1026", "MR", "4x4 stack n107"},
        {"series/mr_adc_dcmqi", "1.3.6.1.4.1.14519.5.2.1.3671.7001.133687106572018334063091507027", "MR",
         "4x4 stack n701"},
        {"series/mr_enhanced", "1.2.826.0.1.3680043.2.1143.3365540476747857567072393009509418480", "MR",
         "3x4 stack n301"},  // one instance of 10 frames
        {"series/mr_enhanced", "1.3.12.2.1107.5.2.50.175689.30000018101921014779100000133", "MR",
         "4x4 stack n6"},  // four instances of 6 frames
        // Three abdomen views of one series, in instance-number order.
        {"studies/cr_dx", "1.3.6.1.4.1.5962.99.1.2282339064.1266597797.1479751121656.24.0",
         "Projection images (PA / lateral)", "1x3 n17[0+1] n17[1+1] n17[2+1]"},
        {"studies/cr_dx", "1.3.6.1.4.1.5962.1.2.9.20040826185059.5457", "Projection images (PA / lateral)",
         "1x1 n1[0+1]"},
        {"studies/cr_dx", "1.2.276.0.7230010.3.1.2.8323329.11564.1483691867.34530", "Projection images (PA / lateral)",
         "1x1 n1[0+1]"},
        // The same echo loop in two encodings is one instance: one cell, playing.
        {"studies/us", "999.999.3859744", "Ultrasound images and cine loops", "1x1 n5829[0+10]c"},
        {"studies/us", "1.2.840.114340.3.8251017118051.1.20160503.120850.2171", "Ultrasound images and cine loops",
         "1x1 n1[0+30]c"},
        // A single left CC: the left column with an empty MLO slot below.
        {"studies/mg", "1.3.6.1.4.1.5962.99.1.693088767.1633245212.1473866904063.3.0",
         kMammography, "2x1 n53916[0+1] -"},
        // Three left CC images: the first for presentation takes the slot, and the one for
        // processing, though first by series number, follows with the rest.
        {"studies/mg", "1.3.6.1.4.1.5962.99.1.1270844358.1571783457.1525984267206.3.0",
         kMammography, "4x1 n53919[0+1] - n53918[0+1] n53923[0+1]"},
        // The mammogram stored as a secondary capture with modality RG: the generic protocol.
        {"studies/mg", "1.3.6.1.4.1.5962.1.2.3.20040826185059.5457", "Series", "1x2 stack n1"},
        {"studies/nm_pt", "2.16.840.1.113662.5.8796818449476.121423489.1", "Series", "4x4 stack n1"},  // 13 frames
    };
    std::map<std::string, StudyModel> scanned;
    for (const auto& c : cases) {
        auto [entry, added] = scanned.try_emplace(c.folder);
        if (added) entry->second = fixture::scan_catalogue(data / c.folder).model;
        const StudyRecord* found = nullptr;
        PatientKey patient_key;
        for (const auto& patient : entry->second.patients) {
            for (const auto& st : patient.studies) {
                if (st.study_key == c.study_uid) {
                    found = &st;
                    patient_key = model::patient_key(patient);
                }
            }
        }
        ASSERT_NE(found, nullptr) << c.study_uid;
        auto name = [&](const std::string& key) {
            for (const auto& s : found->series) {
                if (s.series_key == key) return "n" + (s.series_number ? std::to_string(*s.series_number) : "?");
            }
            return std::string("unknown");
        };
        const auto layout = hanging::choose_layout(patient_key, *found);
        EXPECT_EQ(title(layout), c.title) << c.folder;
        EXPECT_EQ(describe(layout, {patient_key, c.study_uid}, name), c.layout) << c.folder << " " << c.study_uid;
    }
}

TEST(hanging, real_series_are_classified_by_plane_and_sequence) {
    REQUIRE_TESTDATA(data);
    struct Case {
        const char* folder;
        SeriesPlane plane;
        MrSequenceClass sequence;
    } cases[] = {
        {"series/ct_philips_s2010", SeriesPlane::Axial, MrSequenceClass::Unknown},
        {"series/mr_coronal_dcm4che", SeriesPlane::Coronal, MrSequenceClass::T1},  // TE 11, TR 235
        {"series/mr_adc_dcmqi", SeriesPlane::Axial, MrSequenceClass::ADC},        // tilted 10° off axial
    };
    for (const auto& c : cases) {
        const StudyModel m = fixture::scan_catalogue(data / c.folder).model;
        ASSERT_EQ(m.patients.size(), 1u);
        const SeriesRecord& series = m.patients[0].studies.at(0).series.at(0);
        EXPECT_EQ(hanging::series_plane(series), c.plane) << c.folder;
        EXPECT_EQ(hanging::mr_sequence_class(series), c.sequence) << c.folder;
        EXPECT_FALSE(hanging::is_non_diagnostic_series(series)) << c.folder;
    }
}

}  // namespace
