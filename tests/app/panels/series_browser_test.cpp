// The series browser and the status bar: their texts, colours and rules as tables, then
// clicks, double-clicks and drags on a headless shell, and the glyphs of names in other
// scripts.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>

#include <imgui.h>

#include "app/documents/document_request.hpp"
#include "app/panels/series_browser.hpp"
#include "app/panels/status_bar.hpp"
#include "app/startup.hpp"
#include "app/theme.hpp"
#include "common/text.hpp"
#include "platform/fonts.hpp"
#include "platform/headless.hpp"
#include "support/fixtures.hpp"
#include "support/toolkit_probe.hpp"
#include "support/waiting.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// SOP class UIDs that the badge, count, document and dose rules below tell apart; the tests pass
// them to object() only as opaque values.
constexpr const char* kPdfClass = "1.2.840.10008.5.1.4.1.1.104.1";
constexpr const char* kEcgClass = "1.2.840.10008.5.1.4.1.1.9.1.1";
constexpr const char* kHemodynamicClass = "1.2.840.10008.5.1.4.1.1.9.2.1";
constexpr const char* kSrClass = "1.2.840.10008.5.1.4.1.1.88.22";
constexpr const char* kDoseClass = "1.2.840.10008.5.1.4.1.1.88.67";

// One 4×4 image instance with the given UID; its default frame count must be non-zero, because
// series() adds one FrameRef per frame and the full-colour badge cases need a series with frames.
InstanceRecord image(std::string uid) {
    InstanceRecord i;
    i.sop_instance_uid = std::move(uid);
    i.sop_class_uid = "1.2.840.10008.5.1.4.1.1.2";
    i.rows = i.columns = 4;
    return i;
}

// A non-image instance; an empty file argument leaves file unset, so only objects built with a
// path can be opened as documents.
InstanceRecord object(std::string sop_class, std::string file = {}, std::string transfer_syntax = {}) {
    InstanceRecord i;
    i.sop_class_uid = std::move(sop_class);
    i.transfer_syntax = std::move(transfer_syntax);
    if (!file.empty()) i.file = make_shared_path(file);
    return i;
}

// Builds frames the way the tests need them: one FrameRef per frame of each instance that
// object_kind classes as an image, in instance order. For {PDF, image "i", SR} only instance 1
// contributes, so the count text reads "1".
SeriesRecord series(std::string key, std::string modality, std::optional<int64_t> number, std::string description,
                    std::vector<InstanceRecord> instances) {
    SeriesRecord s;
    s.series_key = std::move(key);
    s.modality = std::move(modality);
    s.series_number = number;
    s.series_description = std::move(description);
    s.instances = std::move(instances);
    for (size_t i = 0; i < s.instances.size(); ++i)
        if (model::object_kind(s.instances[i]) == ObjectKind::Image)
            for (uint32_t f = 0; f < s.instances[i].frames; ++f) s.frames.push_back(FrameRef{i, f});
    // Marked as already ordered, so frames stays in the order built here.
    s.needs_ordering = false;
    return s;
}

StudyRecord study(std::string key, std::vector<SeriesRecord> list, std::string date = {}, std::string description = {}) {
    StudyRecord s;
    s.study_key = std::move(key);
    s.study_date = std::move(date);
    s.study_description = std::move(description);
    s.series = std::move(list);
    return s;
}

PatientRecord patient(std::string name, std::string id, std::vector<StudyRecord> studies) {
    PatientRecord p;
    p.patient_name = std::move(name);
    p.patient_id = std::move(id);
    p.studies = std::move(studies);
    return p;
}

// Gives n image instances with UIDs "uid0" to "uid<n-1>".
std::vector<InstanceRecord> images(int n) {
    std::vector<InstanceRecord> list;
    for (int i = 0; i < n; ++i) list.push_back(image("uid" + std::to_string(i)));
    return list;
}

//-----------------------------------------------------------------------------
// Texts, colours and rules
//-----------------------------------------------------------------------------

TEST(browser, series_texts) {
    // The label reads "#number modality description", leaves out the number when there is none and
    // shows "—" for an empty description; the row label drops the modality and uses two spaces;
    // the count is the number of image frames, or "N obj" when there are none.
    const struct {
        SeriesRecord series;
        const char* label;
        const char* row;
        const char* count;
    } cases[] = {
        {series("s", "CT", 3, "Thorax", images(120)), "#3 CT Thorax", "#3  Thorax", "120"},
        {series("s", "CT", std::nullopt, "", images(1)), "CT —", "—", "1"},
        {series("s", "MR", -2, "", images(2)), "#-2 MR —", "#-2  —", "2"},
        {series("s", "DOC", 1, "Report", {object(kPdfClass), image("i"), object(kSrClass)}), "#1 DOC Report",
         "#1  Report", "1"},
        {series("s", "OT", std::nullopt, "Scans", {object(kPdfClass), object(kPdfClass)}), "OT Scans", "Scans", "2 obj"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::series_label(c.series), c.label);
        EXPECT_EQ(app::series_row_label(c.series), c.row);
        EXPECT_EQ(app::series_count_text(c.series), c.count);
    }
    // The hover text is the label, then a second line with the frame count as "120 images" and the
    // mouse hint.
    EXPECT_EQ(app::series_hover_text(cases[0].series),
              "#3 CT Thorax\n120 images  ·  double-click to load or open, drag into a viewport");

    const PatientRecord someone = patient("Doe Jane", "", {study("T", {cases[0].series})});
    // The drag key is built from patient ID, patient name, study key and series key, and the label
    // is "patient name — series label".
    const SeriesDragPayload payload = app::series_drag_payload(someone, someone.studies[0], cases[0].series);
    // The patient part is {id, name}, with the ID first; the ID is empty here.
    EXPECT_EQ(payload.key, (SeriesKey{{{"", "Doe Jane"}, "T"}, "s"}));
    EXPECT_EQ(payload.label, "Doe Jane — #3 CT Thorax");
    // With an empty patient name the label still keeps its separator and starts with a space.
    EXPECT_EQ(app::series_drag_payload(patient("", "", {}), someone.studies[0], cases[1].series).label, " — CT —");
}

TEST(browser, header_texts) {
    PatientRecord dated = patient("Doe Jane", "12345", {});
    dated.birth_date = "19900102";
    dated.sex = "F";
    // The header is the name, or "(no name)", followed by "  [id]" when there is an ID; the detail
    // shows the birth date as YYYY-MM-DD, then the sex.
    const struct {
        PatientRecord patient;
        const char* header;
        const char* detail;
    } cases[] = {
        {dated, "Doe Jane  [12345]", "1990-01-02 F"},
        {patient("", "", {}), "(no name)", ""},
        {patient("", "77", {}), "(no name)  [77]", ""},
        {patient("김희중", "", {}), "김희중", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::patient_header_text(c.patient), c.header);
        EXPECT_EQ(app::patient_detail_text(c.patient), c.detail);
    }
    // A missing date or description is told by what there is.
    const std::vector<SeriesRecord> mixed = {series("a", "CT", 1, "", images(2)), series("b", "SR", 2, "", {}),
                                             series("c", "CT", 3, "", images(1)), series("d", "", 4, "", {})};
    const struct {
        StudyRecord study;
        const char* header;
    } studies[] = {
        {study("T", {}, "20240305", "Chest"), "2024-03-05  Chest"},
        {study("T", mixed, "", "Chest"), "(no date)  Chest"},
        {study("T", mixed, "20240305"), "2024-03-05  CT/SR · 4 series"},
        {study("T", {series("a", "MR", 1, "", images(1))}), "(no date)  MR · 1 series"},
        {study("T", {}), "(no date)  0 series"},
    };
    for (const auto& c : studies) EXPECT_EQ(app::study_header_text(c.study), c.header);
}

TEST(browser, badges_and_their_colours) {
    using Rgba = std::array<uint8_t, 4>;
    // Series with image frames show their modality, matched case-sensitively, so "ct" falls back
    // to grey, and an empty modality shows "?". Series without frames show the kind of their first
    // non-image object and are dimmed to alpha 115.
    const struct {
        SeriesRecord series;
        const char* badge;
        Rgba colour;
    } cases[] = {
        {series("s", "CT", 1, "", images(1)), "CT", {40, 110, 170, 255}},
        {series("s", "MR", 1, "", images(1)), "MR", {110, 80, 170, 255}},
        {series("s", "US", 1, "", images(1)), "US", {40, 140, 120, 255}},
        {series("s", "MG", 1, "", images(1)), "MG", {160, 100, 40, 255}},
        {series("s", "NM", 1, "", images(1)), "NM", {170, 70, 70, 255}},
        {series("s", "DR", 1, "", images(1)), "DR", {90, 90, 90, 255}},
        {series("s", "ct", 1, "", images(1)), "ct", {90, 90, 90, 255}},
        {series("s", "", 1, "", images(1)), "?", {90, 90, 90, 255}},
        // Without images: the kind of the first object that is not an image, dimmed.
        {series("s", "OT", 1, "", {object(kPdfClass)}), "PDF", {81, 27, 27, 115}},
        {series("s", "OT", 1, "", {object("1.2.3", "", "1.2.840.10008.1.2.4.102")}), "MPEG", {68, 36, 68, 115}},
        {series("s", "SR", 1, "", {object(kSrClass)}), "SR", {23, 59, 36, 115}},
        {series("s", "ECG", 1, "", {object(std::string(kEcgClass) + '\0')}), "ECG", {86, 32, 45, 115}},
        {series("s", "HD", 1, "", {object(kHemodynamicClass)}), "WAVE", {86, 32, 45, 115}},
        {series("s", "RTPLAN", 1, "", {object("1.2.840.10008.5.1.4.1.1.481.5")}), "OBJ", {41, 41, 41, 115}},
        {series("s", "KO", 1, "", {}), "KO", {41, 41, 41, 115}},
        {series("s", "", 1, "", {}), "?", {41, 41, 41, 115}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.badge);
        const std::string badge = app::series_badge_text(c.series);
        EXPECT_EQ(badge, c.badge);
        // The colour depends on both the badge text and whether the series has frames, so "?" is
        // grey at full alpha with images and dimmed without.
        EXPECT_EQ(app::badge_colour(badge, !c.series.frames.empty()), c.colour);
    }
    // The projection modalities share the MG colour.
    for (const char* projection : {"CR", "DX", "XA", "RF"})
        EXPECT_EQ(app::badge_colour(projection, true), (Rgba{160, 100, 40, 255}));

    // White text, except on a dimmed badge over the light theme's pale background.
    EXPECT_EQ(app::badge_text_colour(true, platform::Theme::Dark), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(app::badge_text_colour(false, platform::Theme::Dark), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(app::badge_text_colour(true, platform::Theme::Light), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(app::badge_text_colour(false, platform::Theme::Light), (Rgba{20, 20, 20, 255}));
}

TEST(browser, headers_start_open_below_the_thresholds) {
    const struct {
        size_t index, count;
        bool open;
    } patients[] = {{0, 1, true}, {9, 10, true}, {0, 11, true}, {1, 11, false}, {10, 11, false}, {0, 500, true}};
    for (const auto& c : patients) EXPECT_EQ(app::patient_starts_open(c.index, c.count), c.open) << c.index << c.count;

    const struct {
        size_t patient, study, total;
        bool open;
    } studies[] = {{0, 0, 1, true},   {3, 5, 30, true},  {0, 0, 31, true},
                   {0, 1, 31, false}, {1, 0, 31, false}, {2, 2, 31, false}};
    for (const auto& c : studies)
        EXPECT_EQ(app::study_starts_open(c.patient, c.study, c.total), c.open) << c.patient << c.study << c.total;
}

TEST(browser, row_layout_makes_room_for_the_shown_dot) {
    // With x 10 and width 300, count_left = 310 − count_width − 16, giving 274 for width 20. The
    // label starts at 56, or at 66 when the shown dot needs room, and its width is count_left − 14
    // − label_left. For count width 240 that is 54 − 14 − 56 = −16, which is raised to 10.
    const struct {
        float count_width;
        bool shown;
        float label_left, label_max, count_left;
    } cases[] = {
        {20, false, 56, 274 - 14 - 56, 274},
        {20, true, 66, 274 - 14 - 66, 274},
        {240, false, 56, 10, 54},  // never narrower than 10
    };
    for (const auto& c : cases) {
        const app::SeriesRowLayout l = app::series_row_layout(10, 300, c.count_width, c.shown);
        EXPECT_EQ(l.badge_left, 14);
        EXPECT_EQ(l.badge_right, 50);
        EXPECT_EQ(l.dot_x, 58);
        EXPECT_EQ(l.count_left, c.count_left);
        EXPECT_EQ(l.label_left, c.label_left);
        EXPECT_EQ(l.label_max_width, c.label_max);
    }
}

TEST(browser, elision_keeps_whole_characters) {
    // Every character is 10 wide, the ellipsis too.
    auto measure = [](std::string_view s) { return 10.0f * float(text::count_code_points(s)); };
    const struct {
        const char* text;
        float width;
        const char* expected;
    } cases[] = {
        {"Thorax", 60, "Thorax"},  {"Thorax", 59, "Thor…"},   {"Thorax", 20, "T…"},   {"Thorax", 10, "…"},
        {"Thorax", 0, "…"},        {"", 0, ""},                {"김희중검사", 30, "김희…"}, {"ÄÖÜ", 25, "Ä…"},
    };
    for (const auto& c : cases) EXPECT_EQ(app::elide_text(c.text, c.width, measure), c.expected) << c.text << c.width;
}

TEST(browser, shown_series_and_document_instances) {
    ViewerApp app;
    app.media.model.patients.push_back(patient(
        "P", "1",
        {study("A", {series("docs", "OT", 1, "", {object(kPdfClass, "/d/a.pdf"), image("i"), object(kSrClass)})}),
         study("B", {series("docs", "OT", 1, "", {object(kSrClass, "/d/b.sr")})})}));
    // The same study and series UIDs under another patient.
    app.media.model.patients.push_back(
        patient("Q", "2", {study("A", {series("docs", "OT", 1, "", {object(kPdfClass, "/e/q.pdf")})})}));
    const auto key = [](const char* name, const char* id, const char* study) {
        return SeriesKey{{{id, name}, study}, "docs"};
    };
    app::set_grid(app, 2, 2);
    app::active_cell(app).assigned_series = key("P", "1", "A");
    app.viewports[1].assigned_series = key("Q", "2", "A");
    app.viewports[2].assigned_series = key("P", "1", "B");
    app.viewports[3].assigned_series = key("P", "1", "A");
    // Cells are listed in order, and the repeat in viewport 3 is dropped, so each series key
    // appears once.
    EXPECT_EQ(app::shown_series(app), (std::vector<SeriesKey>{key("P", "1", "A"), key("Q", "2", "A"), key("P", "1", "B")}));

    const auto a = app::document_instances_of_series(app.media.model.patients, key("P", "1", "A"));
    // The image in the middle is skipped; the PDF and SR objects come back in instance order.
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(*a[0].file, "/d/a.pdf");
    EXPECT_EQ(a[1].sop_class_uid, kSrClass);
    const auto b = app::document_instances_of_series(app.media.model.patients, key("P", "1", "B"));
    ASSERT_EQ(b.size(), 1u) << "the study is part of the key";
    EXPECT_EQ(*b[0].file, "/d/b.sr");
    const auto q = app::document_instances_of_series(app.media.model.patients, key("Q", "2", "A"));
    ASSERT_EQ(q.size(), 1u) << "and so is the patient";
    EXPECT_EQ(*q[0].file, "/e/q.pdf");
    // A study key or patient that exists nowhere gives an empty list rather than a near match.
    EXPECT_TRUE(app::document_instances_of_series(app.media.model.patients, key("P", "1", "C")).empty());
    EXPECT_TRUE(app::document_instances_of_series(app.media.model.patients, key("P", "2", "A")).empty());
}

//-----------------------------------------------------------------------------
// Status texts
//-----------------------------------------------------------------------------

TEST(status, scan_texts) {
    ViewerApp app;
    app.media.model.instance_count = 3;
    app.media.model.patients.push_back(patient(
        "P", "", {study("A", {series("1", "CT", 1, "", images(2)), series("2", "SR", 2, "", {object(kSrClass)})})}));
    const StudyModel with_documents = app.media.model;
    // one_study keeps only the CT series, so that model has no non-image objects.
    app.media.model.patients[0].studies[0].series.pop_back();
    const StudyModel one_study = app.media.model;

    // Order of checks implied by the cases: a running scan shows its progress even with a notice;
    // before a scan ends, a notice or nothing is shown; after the end, cancellation, then an
    // instance_count of zero, then the summary, and the summary wins over a notice.
    struct Case {
        const char* name;
        bool running;
        bool ended;
        bool cancelled;
        uint64_t instances;
        const StudyModel* model;
        const char* notice;
        const char* expected;
    } cases[] = {
        {"nothing yet", false, false, false, 0, &one_study, nullptr, ""},
        {"notice", false, false, false, 0, &one_study, "No media", "No media"},
        {"running", true, false, false, 0, &one_study, "No media", "Scanning… 1200 files · 340 DICOM files"},
        {"cancelled", false, true, true, 3, &one_study, nullptr, "Scan cancelled"},
        {"empty", false, true, false, 0, &one_study, nullptr, "No DICOM images found"},
        {"one study", false, true, false, 3, &one_study, nullptr, "1 studies · 2 images"},
        {"documents", false, true, false, 3, &with_documents, "No media", "1 studies · 2 images · 1 documents"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same app is reused, so every scan field that the cases read is reset or set on each
        // pass.
        app.media.model = *c.model;
        app.media.model.instance_count = c.instances;
        app.media.scan.reset();
        // Any present ScanHandle counts as a running scan; its stop flag stays false.
        if (c.running) app.media.scan.emplace(ScanHandle{{}, std::make_shared<std::atomic<bool>>(false)});
        // Only the presence of an elapsed time marks the scan as ended; the 5 ns value itself is
        // not shown.
        app.media.scan_elapsed = c.ended ? std::optional(std::chrono::nanoseconds(5)) : std::nullopt;
        app.media.scan_cancelled = c.cancelled;
        app.media.files_seen = 1200;
        app.media.dicom_found = 340;
        // As the "one study" case shows with instance_count 3 and "2 images", the image count
        // comes from the model's series, not from instance_count.
        app.notice = c.notice ? std::optional<std::string>(c.notice) : std::nullopt;
        EXPECT_EQ(app::scan_state_text(app), c.expected);
    }
    EXPECT_EQ(app::loading_text(12), "Loading images (12)");
    EXPECT_EQ(app::problems_button_text(3), "Problems (3)");
}

TEST(status, diagnostics_name_the_cache_the_decodes_and_the_grid) {
    ViewerApp app;
    // 1024 MiB budget; the diagnostics report both sizes in whole MB.
    app.media.cache.budget_bytes = 1024ull << 20;
    EXPECT_EQ(app::diagnostics_text(app, 0), "Cache 0 / 1024 MB · 0 frames cached · 0 pending · 1×1");
    // 212 MiB plus 1 MiB less one byte still shows as 212, because the count is rounded down.
    app.media.cache.used_bytes = (212ull << 20) + (1 << 20) - 1;  // MiB rounded down
    // One cache entry gives "1 frames cached"; the pending count is the argument passed in, and
    // the grid is shown as rows×columns.
    app.media.cache.entries[DecodeJob{{make_shared_path("/a"), 0}, false}] = {};
    app::set_grid(app, 2, 3);
    EXPECT_EQ(app::diagnostics_text(app, 4), "Cache 212 / 1024 MB · 1 frames cached · 4 pending · 2×3");
}

TEST(status, progress_block_enters_left_and_leaves_right) {
    // Width 100 at x 10: the block is 30 wide and one pass takes 1 / 0.9 s.
    const struct {
        float t;
        std::optional<std::pair<float, float>> block;
    } cases[] = {
        {0.0f, std::nullopt},                      // just outside on the left
        {0.1f / 0.9f, std::pair(10.0f, 23.0f)},    // entering, clipped
        {0.5f / 0.9f, std::pair(45.0f, 75.0f)},    // whole
        {0.95f / 0.9f, std::pair(103.5f, 110.0f)}, // leaving, clipped
        {1.5f / 0.9f, std::pair(45.0f, 75.0f)},    // the next pass
    };
    for (const auto& c : cases) {
        const auto block = app::progress_block(10, 100, c.t);
        ASSERT_EQ(block.has_value(), c.block.has_value()) << c.t;
        if (!block) continue;
        EXPECT_NEAR(block->first, c.block->first, 1e-3) << c.t;
        EXPECT_NEAR(block->second, c.block->second, 1e-3) << c.t;
    }
}

TEST(status, dose_texts_and_reports) {
    InstanceRecord report = object(kDoseClass, "/r/dose1");
    report.has_dose_report = true;
    report.content_date = "20240305";
    report.content_time = "142210.5";
    InstanceRecord undated = object(kDoseClass, "/r/dose2");
    undated.has_dose_report = true;
    undated.content_date = " 2024 ";
    // The content time "142210.5" shows as 14:22:10, with the fraction dropped; the date " 2024 "
    // is trimmed and, not being 8 digits, is shown as given.
    EXPECT_EQ(extra::dose_menu_entry(2, report), "Dose report 2  2024-03-05 14:22:10");
    EXPECT_EQ(extra::dose_menu_entry(1, undated), "Dose report 1  2024");
    // With no date at all the two separating spaces remain.
    EXPECT_EQ(extra::dose_menu_entry(3, object(kDoseClass)), "Dose report 3  ");
    EXPECT_EQ(extra::dose_button_label(1), "Dose");
    EXPECT_EQ(extra::dose_button_label(3), "Dose (3)");

    // The same study key under two patients: only the key's patient's study counts.
    ViewerApp app;
    app.media.model.patients.push_back(
        patient("A", "", {study("S", {series("1", "SR", 1, "", {report, object(kSrClass)})})}));
    app.media.model.patients.push_back(
        patient("B", "",
                {study("S", {series("2", "SR", 1, "", {undated})}), study("T", {series("3", "SR", 1, "", {report})})}));
    const StudyKey a_s{{"", "A"}, "S"}, b_s{{"", "B"}, "S"}, b_t{{"", "B"}, "T"};
    // No shown study and no series in the active cell: no key.
    EXPECT_FALSE(extra::dose_study_key(app));
    app.shown_study = b_t;
    EXPECT_EQ(extra::dose_study_key(app), b_t);
    app::active_cell(app).assigned_series = SeriesKey{a_s, "1"};
    // Once the active cell has a series, its study wins over shown_study.
    ASSERT_EQ(extra::dose_study_key(app), a_s) << "the active cell's study comes first";
    // Only the flagged report in patient A's study S is counted, not the SR object next to it.
    // Patient B's report in study T is not counted for B's study S either.
    const auto reports = extra::collect_dose_reports(app, a_s);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(*reports[0].file, "/r/dose1");
    const auto others = extra::collect_dose_reports(app, b_s);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(*others[0].file, "/r/dose2");
}

TEST(status, trefoil_blades_point_up_and_down_left_and_right) {
    const struct {
        // The y axis points down, so (0, −1) is straight up. Each case puts the blade's middle at
        // base + π/6: for a base of 0 the middle direction is (cos π/6, sin π/6).
        double base;
        float mid_x, mid_y;  // direction of the blade's middle point
    } cases[] = {
        {-2 * std::numbers::pi / 3, 0, -1},
        {0, float(std::cos(std::numbers::pi / 6)), 0.5f},
        {2 * std::numbers::pi / 3, -float(std::cos(std::numbers::pi / 6)), 0.5f},
    };
    for (const auto& c : cases) {
        const auto blade = extra::trefoil_blade(100, 50, c.base);
        // Vertex 0 is the centre; vertices 1 to 9 run along the arc at radius 7.5, so vertex 5 is
        // the middle.
        EXPECT_EQ(blade[0], (std::array<float, 2>{100, 50}));
        EXPECT_NEAR(blade[5][0], 100 + 7.5f * c.mid_x, 1e-4);
        EXPECT_NEAR(blade[5][1], 50 + 7.5f * c.mid_y, 1e-4);
        // The angle from vertex 1 to vertex 9, wrapped into (−π, π], must be 60°.
        const float span = std::atan2(blade[9][1] - 50, blade[9][0] - 100) - std::atan2(blade[1][1] - 50, blade[1][0] - 100);
        EXPECT_NEAR(std::remainder(span, 2 * std::numbers::pi), std::numbers::pi / 3, 1e-4) << "a 60° sector";
    }
}

//-----------------------------------------------------------------------------
// On the headless shell
//-----------------------------------------------------------------------------

using platform::pointer_button;
using platform::pointer_moved;

// Keys of the Browser fixture's patient.
StudyKey study_of(const char* study) { return StudyKey{{"1", "Doe Jane"}, study}; }
// The fixture patient's ID is "1", which comes first in the key.
SeriesKey key_of(const char* study, const char* series) { return SeriesKey{study_of(study), series}; }

class Browser : public ::testing::Test {
protected:
    // Two studies under one patient both hold a series with the same substitute key; a single
    // first frame lays out the sidebar before a test starts.
    void SetUp() override {
        app = app::new_viewer_app(shell.context(), {}, std::nullopt);
        app->notice.reset();
        app->media.model.patients.push_back(
            patient("Doe Jane", "1",
                    {study("S1",
                           {series("(no series uid) /cd", "CT", 1, "Head", images(3)),
                            series("doc", "OT", 2, "Report", {object(kPdfClass, "/cd/report.dcm")})},
                           "20240101", "First"),
                     // The substitute series key repeats in the second study.
                     study("S2", {series("(no series uid) /cd", "MR", 1, "Knee", images(2))}, "20230101", "Second")}));
        app->media.model.instance_count = 6;
        shell.frame(*app);
    }

    void frame(std::vector<platform::InputEvent> events = {}) {
        platform::FrameInput input;
        input.events = std::move(events);
        shell.frame(*app, input);
    }
    // A press is sent in one frame (with the pointer moved there first) and the release in the
    // next, so the toolkit sees a full click; clicks is the click count given to the press and to
    // the release.
    void click(float x, float y, int clicks = 1) {
        frame({pointer_moved(x, y), pointer_button(0, true, x, y, clicks)});
        frame({pointer_button(0, false, x, y, clicks)});
    }
    // A double click is a single click followed by a second press and release with a count of 2.
    void double_click(float x, float y) {
        click(x, y);
        click(x, y, 2);
    }
    // The vertical centres of the series rows, found by the hand cursor a hovered row shows.
    std::vector<float> row_centres() {
        std::vector<float> centres;
        float top = -1;  // of the row under the pointer; -1 between rows
        for (float y = 40; y < 400; y += 1) {
            frame({pointer_moved(100, y)});
            const bool row = ImGui::GetMouseCursor() == ImGuiMouseCursor_Hand;
            if (row && top < 0) top = y;
            if (!row && top >= 0) {
                centres.push_back((top + y - 1) / 2);
                top = -1;
            }
        }
        // Moves the pointer away so that no row stays hovered for the test's next frame.
        frame({pointer_moved(900, 700)});
        return centres;
    }

    platform::HeadlessShell shell;
    std::unique_ptr<ViewerApp> app;
};

TEST_F(Browser, a_click_selects_and_a_double_click_loads_the_series_of_that_study) {
    const std::vector<float> rows = row_centres();
    ASSERT_EQ(rows.size(), 3u) << "two rows in the first study, one in the second; all open";

    // rows[2] is the only row of the second study.
    click(100, rows[2]);
    EXPECT_EQ(app->selected_series, (key_of("S2", "(no series uid) /cd")))
        << "equal series keys in two studies are two rows";
    EXPECT_NE(app->shown_study, study_of("S2")) << "a click only selects";

    double_click(100, rows[0]);
    EXPECT_EQ(app->selected_series, (key_of("S1", "(no series uid) /cd")));
    EXPECT_EQ(app->shown_study, study_of("S1"));
    EXPECT_EQ(app::active_cell(*app).assigned_series, (key_of("S1", "(no series uid) /cd")));
    // A double click loads the series into the active cell and marks the layout as chosen by the
    // user.
    EXPECT_TRUE(app->user_chose_layout);
}

TEST_F(Browser, a_double_click_on_a_document_row_opens_its_document) {
    const std::vector<float> rows = row_centres();
    ASSERT_EQ(rows.size(), 3u);
    click(100, rows[1]);
    // The second press, with a count of 2, opens the document before any release; its status
    // appears at once.
    frame({pointer_button(0, true, 100, rows[1], 2)});
    EXPECT_EQ(app::active_cell(*app).assigned_series, (key_of("S1", "doc")));
    ASSERT_TRUE(app->status);
    EXPECT_EQ(app->status->text, "Opening PDF report.dcm…");
    EXPECT_FALSE(app->status->error);
    // Joining the workers makes sure the answer is ready before the next frame reads it.
    for (worker::Thread& t : app->workers) t.join();  // the request's thread has answered
    frame({pointer_button(0, false, 100, rows[1], 2)});  // the answer arrives
    // Whatever the answer is, the status now names the document and is followed by its outcome.
    EXPECT_TRUE(app->status->text.starts_with("PDF report.dcm: ")) << app->status->text;
}

TEST_F(Browser, a_double_click_on_a_study_header_shows_the_study) {
    const std::vector<float> rows = row_centres();
    ASSERT_EQ(rows.size(), 3u);
    // The second study's header sits just above its only row.
    const float header = rows[2] - 11 - ImGui::GetStyle().ItemSpacing.y - ImGui::GetFontSize() / 2;
    app->user_chose_layout = false;
    app->status = StatusMessage{"No matching series in the other study.", false};
    double_click(100, header);
    EXPECT_EQ(app->shown_study, study_of("S2"));
    EXPECT_TRUE(app->user_chose_layout);
    // Showing another study clears the status that referred to the screen before it.
    EXPECT_EQ(app->status->text, "") << "the screen the message spoke of is gone";
    ASSERT_TRUE(app::active_cell(*app).assigned_series);
    EXPECT_EQ(app::active_cell(*app).assigned_series->study, study_of("S2"));
}

TEST_F(Browser, a_study_without_date_and_description_shows_what_there_is) {
    app->media.model.patients[0].studies[1].study_date.clear();
    app->media.model.patients[0].studies[1].study_description.clear();
    const std::vector<float> rows = row_centres();
    ASSERT_EQ(rows.size(), 3u);
    const float header = rows[2] - 11 - ImGui::GetStyle().ItemSpacing.y - ImGui::GetFontSize() / 2;
    // The header's text, right of its arrow: "(no date)  MR · 1 series".
    const float arrow_right = ImGui::GetStyle().WindowPadding.x + ImGui::GetFontSize() + 4;
    const std::vector<ImVec2> text = toolkit_probe::vertices_in(ImGui::GetColorU32(ImGuiCol_Text));
    const auto in_header = std::count_if(text.begin(), text.end(), [&](const ImVec2& v) {
        return v.x > arrow_right + 8 && v.x < app->sidebar_width && std::abs(v.y - header) < 7;
    });
    // Each glyph is a quad of 4 vertices, so more than 40 text-colour vertices in the band means
    // about ten or more drawn characters.
    EXPECT_GT(in_header, 4 * 10) << "a label of letters, not a bare arrow";
}

TEST_F(Browser, texts_of_the_patient_list_and_the_status_bar_take_the_colours_of_the_theme) {
    const ImU32 dark_accent = IM_COL32(110, 190, 235, 255), dark_status = IM_COL32(190, 190, 190, 255);
    const ImU32 dark_error = IM_COL32(255, 128, 128, 255), dark_disclaimer = IM_COL32(230, 160, 40, 255);
    const app::TextColours& light = app::text_colours(platform::Theme::Light);
    // A problem entry makes the Problems button appear in the error colour, and a status makes the
    // status text visible.
    app->media.problems.push_back({"/cd/broken", "not readable as DICOM: x"});
    app->status = StatusMessage{"Opened PDF report.dcm", false};
    frame();
    for (const ImU32 c : {dark_accent, dark_status, dark_error, dark_disclaimer})
        EXPECT_FALSE(toolkit_probe::vertices_in(c).empty()) << "dark theme: the design's colours, " << std::hex << c;

    // Both the toolkit style and the app's own theme flag are switched, and the test expects none
    // of the dark colours to remain.
    app::apply_theme(shell.context(), platform::Theme::Light);
    app->dark_theme = false;
    frame();
    for (const ImU32 c : {dark_accent, dark_status, dark_error, dark_disclaimer})
        EXPECT_TRUE(toolkit_probe::vertices_in(c).empty()) << "light theme: no dark-theme colour, " << std::hex << c;
    EXPECT_FALSE(toolkit_probe::vertices_in(light.accent).empty()) << "patient header";
    EXPECT_FALSE(toolkit_probe::vertices_in(light.status).empty()) << "status text";
    EXPECT_FALSE(toolkit_probe::vertices_in(light.error).empty()) << "Problems button";
    EXPECT_FALSE(toolkit_probe::vertices_in(light.disclaimer).empty()) << "review-only notice";
    app->status = StatusMessage{"PDF report.dcm: cannot start the default application", true};
    // Counted before the error status is drawn, so any extra error vertices must come from the
    // status line.
    const size_t problems_only = toolkit_probe::vertices_in(light.error).size();
    frame();
    EXPECT_GT(toolkit_probe::vertices_in(light.error).size(), problems_only) << "an error status";
}

TEST_F(Browser, requests_apply_after_the_tree_in_their_order) {
    // The same requests object is applied again each time with one more field set, so each step
    // shows that the newly set field is applied after the ones before it.
    app::BrowserRequests requests;
    requests.select = key_of("S2", "(no series uid) /cd");
    requests.load = key_of("S1", "(no series uid) /cd");
    app::apply_browser_requests(*app, shell.context(), requests);
    EXPECT_EQ(app->selected_series, requests.load) << "loading comes after selecting";

    requests.show_study = study_of("S2");
    app::apply_browser_requests(*app, shell.context(), requests);
    EXPECT_EQ(app->shown_study, study_of("S2")) << "showing the study comes after loading";

    requests.open_document = key_of("S1", "doc");
    app::apply_browser_requests(*app, shell.context(), requests);
    EXPECT_EQ(app->shown_study, study_of("S1")) << "the document comes last";
    EXPECT_EQ(app->status->text, "Opening PDF report.dcm…");
}

TEST_F(Browser, a_row_drags_its_series_onto_the_viewport) {
    const std::vector<float> rows = row_centres();
    ASSERT_EQ(rows.size(), 3u);
    // The press lands on the second study's row; the 30/20-pixel move exceeds the drag threshold,
    // and the last move ends over a viewport.
    frame({pointer_moved(100, rows[2]), pointer_button(0, true, 100, rows[2])});
    frame({pointer_moved(130, rows[2] + 20)});  // past the drag threshold
    frame({pointer_moved(700, 400)});
    ASSERT_TRUE(app->series_drag);
    EXPECT_EQ(app->series_drag->key, (key_of("S2", "(no series uid) /cd")));
    EXPECT_EQ(app->series_drag->label, "Doe Jane — #1 MR Knee");
    const ImGuiPayload* payload = ImGui::GetDragDropPayload();
    ASSERT_NE(payload, nullptr);
    EXPECT_TRUE(payload->IsDataType(kSeriesDragType));
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_ResizeAll) << "the move cursor while dragging";
    // Pressing and dragging does not select the row.
    EXPECT_FALSE(app->selected_series) << "a drag is not a click";

    frame({pointer_button(0, false, 700, 400)});
    // One extra frame after the release lets the drop finish and the payload clear.
    frame();
    EXPECT_FALSE(ImGui::GetDragDropPayload());
    EXPECT_FALSE(app->series_drag) << "nothing is left behind after the drop";
    EXPECT_EQ(app::active_cell(*app).assigned_series, (key_of("S2", "(no series uid) /cd")))
        << "the cell under the pointer took it";
    // The drop also selects the dropped series.
    EXPECT_EQ(app->selected_series, (key_of("S2", "(no series uid) /cd")));
}

TEST_F(Browser, status_bar_shows_problems_and_a_repainting_progress_bar) {
    // Repaints that are already pending are cleared first, so only this test's frames can schedule
    // one.
    shell.clear_delayed_repaint();
    frame();
    EXPECT_FALSE(shell.earliest_delayed_repaint()) << "no bar, no repaint";

    app->media.scan.emplace(ScanHandle{{}, std::make_shared<std::atomic<bool>>(false)});
    frame();
    // A running scan asks for a repaint 40 ms later so that the progress bar keeps moving.
    EXPECT_EQ(shell.earliest_delayed_repaint(), 40ms);
    app->media.scan.reset();

    // The Problems button: found by sweeping the bar with clicks; a second click keeps it open.
    app->media.problems.push_back(ScanProblem{"/cd/x", "broken"});
    const ImGuiStyle& style = ImGui::GetStyle();
    // Vertical centre of the status bar's buttons, measured from the 800-pixel bottom edge of the
    // window.
    const float y = 800 - style.WindowPadding.y - ImGui::GetFrameHeight() / 2;
    std::optional<float> hit;
    // Clicks along the bar in 8-pixel steps until one opens the problems window; clicks that miss
    // leave it closed.
    for (float x = 200; x < 900 && !hit; x += 8) {
        click(x, y);
        if (app->show_problems) hit = x;
    }
    ASSERT_TRUE(hit) << "no Problems button";
    // Clicking the button again leaves the window open instead of closing it.
    click(*hit, y);
    EXPECT_TRUE(app->show_problems);
}

TEST_F(Browser, dose_button_opens_one_report_or_a_menu_of_several) {
    InstanceRecord report = object(kDoseClass, "/cd/dose.dcm");
    report.has_dose_report = true;
    app->media.model.patients[0].studies[0].series.push_back(series("dose", "SR", 9, "Dose", {report}));
    app->shown_study = study_of("S1");
    const ImGuiStyle& style = ImGui::GetStyle();
    // The dose button's centre, 28 pixels in from the right edge of the 1280-wide window, at the
    // status bar's height.
    const float x = 1280 - style.WindowPadding.x - 28, y = 800 - style.WindowPadding.y - ImGui::GetFrameHeight() / 2;

    // With one report the button opens it directly, without a menu.
    click(x, y);
    ASSERT_TRUE(app->status);
    EXPECT_EQ(app->status->text, "Opening SR dose.dcm…");

    auto& reports = app->media.model.patients[0].studies[0].series.back().instances;
    for (const char* file : {"/cd/dose2.dcm", "/cd/dose3.dcm"}) {
        reports.push_back(report);
        reports.back().file = make_shared_path(file);
    }
    // The first request is finished and its answer taken in, so its status cannot overwrite what
    // the second click does.
    for (worker::Thread& t : app->workers) t.join();  // the first request has answered
    frame();  // its answer arrives
    app->status.reset();
    click(x, y);
    EXPECT_FALSE(app->status) << "several reports open a menu first";
    EXPECT_TRUE(ImGui::IsPopupOpen("##dose_menu", ImGuiPopupFlags_AnyPopupId));

    // The menu opens upwards from the button; its last entry is the third report.
    frame();  // the menu is laid out in its first frame and shown from the next
    // The menu opens upwards from the button's top edge; one entry height above that edge hits the
    // last entry, which holds the third report.
    const float button_top = y - 9;
    click(x, button_top - style.WindowPadding.y - ImGui::GetFrameHeight() / 2);
    ASSERT_TRUE(app->status);
    EXPECT_EQ(app->status->text, "Opening SR dose3.dcm…");
    // Choosing an entry opens that report and closes the menu.
    EXPECT_FALSE(ImGui::IsPopupOpen("##dose_menu", ImGuiPopupFlags_AnyPopupId));
}

//-----------------------------------------------------------------------------
// Names in other scripts
//-----------------------------------------------------------------------------

TEST(browser_glyphs, names_of_a_scan_get_their_glyphs_in_the_fonts) {
    REQUIRE_TESTDATA(testdata);
    const fs::path dir = testdata / "charset";
    // Without this CJK font on the system the glyphs cannot appear, so the test is skipped.
    if (!fs::exists("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")) GTEST_SKIP() << "no CJK font";
    platform::HeadlessShell shell({.system_fonts = true});
    ImFont* body = shell.context().font(platform::FontRole::Body);
    // The glyph is not in the font before the scan, so it must be added once the scan finds the
    // names.
    ASSERT_EQ(body->FindGlyphNoFallback(U'김'), nullptr) << "not baked ahead of use";

    auto app = app::new_viewer_app(shell.context(), {dir, 64ull << 20, false}, std::nullopt);
    ASSERT_TRUE(fixture::frames_until(shell, *app, [&] { return !app->media.scan; })) << "the scan did not end";
    // Baked in the background, and put in the atlas between frames.
    ASSERT_TRUE(fixture::frames_until(shell, *app, [&] { return !shell.glyphs_owed(); })) << "the glyphs did not come";
    // Each of the three font roles must have every glyph, looked up without fallback so that a
    // substitute glyph would not pass.
    for (ImFont* font : {shell.context().font(platform::FontRole::Body), shell.context().font(platform::FontRole::Small),
                         shell.context().font(platform::FontRole::ListRow)})
        for (const char32_t c : {U'김', U'や', U'ﾔ', U'ق'}) EXPECT_NE(font->FindGlyphNoFallback(ImWchar(c)), nullptr) << int(c);
}

}  // namespace
