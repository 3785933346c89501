// The toolbar, its icon buttons and its three popups: the decisions as plain functions
// (button looks, icon geometry, hover texts, reset and fit, the window list, the layout
// picker and the re-layout of the grid), then scenarios on the headless shell that
// click the real controls and check the state.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "app/panels/icons.hpp"
#include "app/panels/study_tool_controls.hpp"
#include "app/panels/toolbar.hpp"
#include "app/panels/toolbar_menus.hpp"
#include "app/selection.hpp"
#include "app/startup.hpp"
#include "app/theme.hpp"
#include "app/ui_text.hpp"
#include "app/viewing/cell_pipeline.hpp"
#include "app/viewing/cell_view.hpp"
#include "app/volume/mpr_view.hpp"
#include "platform/headless.hpp"
#include "support/fixtures.hpp"
#include "support/toolkit_probe.hpp"
#include "support/waiting.hpp"

namespace {

namespace fs = std::filesystem;
using app::IconShape;
using app::Interaction;
using app::Rgba;

// ---------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------

decode::DecodeResult grey_frame(std::optional<Window> window, std::optional<std::pair<float, float>> range,
                                std::optional<std::string> rescale_type = std::nullopt) {
    // Only the fields that the reset and window-list decisions read are set; the pixels keep their
    // default, which these cases take as a grey frame, unlike colour_frame's RgbPixels.
    auto f = std::make_shared<decode::DecodedFrame>();
    f->window = window;
    f->sample_range = range;
    f->rescale_type = std::move(rescale_type);
    // The frame goes into the success side of DecodeResult; error_result fills the error side, so
    // every case reaches the same three kinds of frame on screen: grey, colour or failed.
    return decode::DecodeResult{decode::DecodedFramePtr(f)};
}

decode::DecodeResult colour_frame() {
    auto f = std::make_shared<decode::DecodedFrame>();
    // RgbPixels is what makes this frame colour: window_preset_inputs gives no inputs for it, so
    // the window list stays disabled.
    f->pixels = decode::RgbPixels{};
    return decode::DecodeResult{decode::DecodedFramePtr(f)};
}

decode::DecodeResult error_result() {
    // The message is not checked; only the fact that the result holds a DecodeError matters to the
    // cases that use it.
    return decode::DecodeResult{
        std::make_shared<const decode::DecodeError>(decode::DecodeError::invalid("cut short"))};
}

ShownFrame shown(decode::DecodeResult result) {
    // Every shown frame claims frame 0 of the same path; the decisions under test read the decode
    // result, not the job.
    return ShownFrame{DecodeJob{{make_shared_path("/x.dcm"), 0}, false}, std::move(result)};
}

ScanItem image_item(const std::string& study, const std::string& series, int64_t number) {
    // The patient fields match kStudy below, so every item lands in the study the Layout tests
    // refer to.
    ScanItem it;
    it.patient_name = "Doe^Jane";
    it.patient_id = "P1";
    it.study_key = study;
    it.series_key = series;
    it.modality = "OT";
    it.instance.instance_number = number;
    // The SOP instance UID is the series name, a dot and the number (e.g. "A.1"), so it is
    // distinct for each image in a catalogue.
    it.instance.sop_instance_uid = series + "." + std::to_string(number);
    it.instance.sop_class_uid = "1.2.840.10008.5.1.4.1.1.7";
    it.instance.frames = 1;
    it.instance.rows = it.instance.columns = 4;
    // The file path follows the same scheme, e.g. "/media/A/1.dcm" for image 1 of series A.
    it.instance.file = make_shared_path("/media/" + series + "/" + std::to_string(number) + ".dcm");
    return it;
}

// The study "T" of the patient that image_item() makes.
const StudyKey kStudy{{"P1", "Doe^Jane"}, "T"};

// A catalogue of one study "T" with the given series (name, image count), in that order.
StudyModel catalogue(const std::vector<std::pair<std::string, int>>& series) {
    // For {{"A", 2}, {"B", 1}} the batch is A.1, A.2, B.1: series in the given order, and images
    // numbered from 1 within each.
    std::vector<ScanItem> items;
    for (const auto& [name, count] : series)
        for (int n = 1; n <= count; ++n) items.push_back(image_item("T", name, n));
    // The merge, the series ordering and the tree sort run in that sequence on a fresh model. The
    // Layout tests rely on the resulting series order (A, B, C, D, E) when they fill empty cells.
    StudyModel model = model::new_study_model();
    model::merge_scan_batch(model, std::move(items));
    model::order_changed_series(model);
    model::sort_tree(model);
    return model;
}

// Euclidean distance, used to check that icon points lie on circles of a given radius.
float distance(app::Point a, app::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// ---------------------------------------------------------------------------------------
// Icon buttons
// ---------------------------------------------------------------------------------------

TEST(toolbar_icons, look_follows_interaction_selection_and_theme) {
    // The selection colours; g builds an opaque grey from one level, e.g. g(60) is {60, 60, 60,
    // 255}.
    constexpr Rgba kSelStroke{192, 222, 255, 255}, kSelFill{0, 92, 128, 255};
    const auto g = [](uint8_t v) { return Rgba{v, v, v, 255}; };
    // Each case gives the expected look in field order: icon colour, whether a frame is drawn,
    // frame fill, then an optional colour that is set only when hovered (150) or active (255). An
    // idle, unselected button still carries a fill of 60, but framed is false, so no frame is
    // drawn.
    const struct {
        const char* name;
        Interaction state;
        bool selected;
        app::IconButtonLook look;
    } cases[] = {
        {"idle", Interaction::Idle, false, {g(215), false, g(60), std::nullopt}},
        {"hovered", Interaction::Hovered, false, {g(245), true, g(70), g(150)}},
        {"pressed or focused", Interaction::Active, false, {g(255), true, g(55), g(255)}},
        {"selected", Interaction::Idle, true, {kSelStroke, true, kSelFill, std::nullopt}},
        {"selected and hovered", Interaction::Hovered, true, {kSelStroke, true, kSelFill, g(150)}},
    };
    // The dark roles are checked against exact colours. The light roles are checked only for a
    // matching framed flag and for icon and fill colours that differ from the dark ones.
    const app::ThemeRoles& dark = app::theme_roles(platform::Theme::Dark);
    const app::ThemeRoles& light = app::theme_roles(platform::Theme::Light);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::icon_button_look(dark, c.state, c.selected), c.look);
        // The light theme has colours of its own for every role.
        const app::IconButtonLook bright = app::icon_button_look(light, c.state, c.selected);
        EXPECT_EQ(bright.framed, c.look.framed);
        EXPECT_NE(bright.icon, c.look.icon);
        EXPECT_NE(bright.frame_fill, c.look.frame_fill);
    }
}

TEST(toolbar_icons, the_toolkit_theme_decides_the_roles_at_once) {
    // A fresh headless shell starts dark. Setting the theme on its context changes current_theme
    // at once, with no frame in between.
    platform::HeadlessShell shell;
    EXPECT_EQ(app::current_theme(), platform::Theme::Dark);
    shell.context().set_theme(platform::Theme::Light);
    EXPECT_EQ(app::current_theme(), platform::Theme::Light);
    shell.context().set_theme(platform::Theme::Dark);
    EXPECT_EQ(app::current_theme(), platform::Theme::Dark);
}

TEST(toolbar_icons, faint_fill_scales_the_premultiplied_channels) {
    // The alpha is scaled and rounded: 255 × 0.45 = 114.75 → 115. The colour channels come back
    // near their input, though rounding can move one by a step (192 → 191). A zero alpha gives all
    // zeros.
    EXPECT_EQ(app::scale_premultiplied({215, 215, 215, 255}, 0.45f), (Rgba{215, 215, 215, 115}));
    EXPECT_EQ(app::scale_premultiplied({192, 222, 255, 255}, 0.45f), (Rgba{191, 222, 255, 115}));
    EXPECT_EQ(app::scale_premultiplied({10, 20, 30, 0}, 0.45f), (Rgba{0, 0, 0, 0}));
}

TEST(toolbar_icons, shapes_sit_where_the_design_puts_them) {
    using K = IconShape::Kind;
    // The coordinates from the button's top-left corner that the design gives.
    const auto folder = app::icon_shapes(app::kIconFolder);
    // The folder is a rounded rectangle outline (radius 2, bottom at y 22) plus a four-point line.
    ASSERT_EQ(folder.size(), 2u);
    EXPECT_EQ(folder[0].kind, K::RectStroke);
    EXPECT_NEAR(folder[0].points[0].y, 10.6f, 1e-4);
    EXPECT_EQ(folder[0].points[1].y, 22.0f);
    EXPECT_EQ(folder[0].radius, 2.0f);
    ASSERT_EQ(folder[1].points.size(), 4u);
    EXPECT_NEAR(folder[1].points[2].x, 13.4f, 1e-4);
    EXPECT_NEAR(folder[1].points[3].x, 15.8f, 1e-4);

    // The patient list icon has three shapes, the last a filled rectangle drawn faint.
    const auto list = app::icon_shapes(app::kIconPatientList);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_NEAR(list[1].points[0].x, 13.08f, 1e-4);
    EXPECT_TRUE(list[2].faint);
    EXPECT_EQ(list[2].kind, K::RectFill);

    const auto layout = app::icon_shapes(app::kIconLayout);
    ASSERT_EQ(layout.size(), 4u);
    // The layout icon is four squares, 7 wide, with top-left corners at 7 and 16 on each axis.
    // That leaves a 2-pixel gap between them (7 + 7 = 14, and the next starts at 16).
    const float corners[4][2] = {{7, 7}, {7, 16}, {16, 7}, {16, 16}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(layout[i].points[0].x, corners[i][0]);
        EXPECT_EQ(layout[i].points[0].y, corners[i][1]);
        EXPECT_EQ(layout[i].points[1].x - layout[i].points[0].x, 7.0f);
    }

    const auto settings = app::icon_shapes(app::kIconSettings);
    // The settings icon has ten shapes. Shape 0 is a ring of radius 4.4 and shape 9 a centre of
    // radius 1.44. Between them are eight 2.5-wide segments, each running from 5.44 to 8 away from
    // the centre (15, 15).
    ASSERT_EQ(settings.size(), 10u);
    EXPECT_NEAR(settings[0].radius, 4.4f, 1e-4);
    for (int k = 0; k < 8; ++k) {
        EXPECT_NEAR(distance(settings[1 + k].points[0], {15, 15}), 5.44f, 1e-4);
        EXPECT_NEAR(distance(settings[1 + k].points[1], {15, 15}), 8.0f, 1e-4);
        EXPECT_EQ(settings[1 + k].width, 2.5f);
    }
    EXPECT_NEAR(settings[9].radius, 1.44f, 1e-4);

    const auto wl = app::icon_shapes(app::kIconWindowLevel);
    ASSERT_EQ(wl.size(), 2u);
    // The second window/level shape is a half circle of radius 7 about (15, 15) in 17 points,
    // 11.25° apart. It runs from the top (15, 8) through the right-most point (22, 15) at index 8
    // to the bottom (15, 22), then closes back at the top.
    ASSERT_EQ(wl[1].points.size(), 18u) << "17 points of the half circle and the top again";
    EXPECT_NEAR(wl[1].points[0].x, 15.0f, 1e-4);
    EXPECT_NEAR(wl[1].points[0].y, 8.0f, 1e-4);
    EXPECT_NEAR(wl[1].points[8].x, 22.0f, 1e-4) << "the right-most point at 0°";
    EXPECT_NEAR(wl[1].points[16].y, 22.0f, 1e-4);
    EXPECT_EQ(wl[1].points[17].y, wl[1].points[0].y);

    const auto pan = app::icon_shapes(app::kIconPan);
    // Shape 0 of the pan icon reaches x 23. Shape 1 ends 3.5 left of that, 2.5 above or below the
    // centre line, which is one side of an arrowhead.
    ASSERT_EQ(pan.size(), 12u);
    EXPECT_EQ(pan[0].points[1].x, 23.0f);
    EXPECT_NEAR(pan[1].points[1].x, 19.5f, 1e-4);
    EXPECT_NEAR(std::abs(pan[1].points[1].y - 15.0f), 2.5f, 1e-4);

    const auto zoom = app::icon_shapes(app::kIconZoom);
    // The zoom lens is centred at (13.5, 13.5) with radius 4.96. Shape 1 ends 10.96 from the
    // centre, and shape 2 is a segment 4.96 long.
    ASSERT_EQ(zoom.size(), 4u);
    EXPECT_EQ(zoom[0].points[0].x, 13.5f);
    EXPECT_NEAR(zoom[0].radius, 4.96f, 1e-4);
    EXPECT_NEAR(distance(zoom[1].points[1], {13.5f, 13.5f}), 10.96f, 1e-4);
    EXPECT_NEAR(distance(zoom[2].points[0], zoom[2].points[1]), 4.96f, 1e-4);

    const auto fit = app::icon_shapes(app::kIconFit);
    ASSERT_EQ(fit.size(), 9u);
    // The ninth fit shape is a 1-wide segment from x 11.4 to 18.6.
    EXPECT_NEAR(fit[8].points[0].x, 11.4f, 1e-4);
    EXPECT_NEAR(fit[8].points[1].x, 18.6f, 1e-4);
    EXPECT_EQ(fit[8].width, 1.0f);

    const auto reset = app::icon_shapes(app::kIconReset);
    ASSERT_EQ(reset.size(), 3u);
    // The reset arc has 25 points on radius 6.8 about (15, 15) and ends at 1.6π radians (288°).
    // The arrow shape starts 1.5 from that end point.
    ASSERT_EQ(reset[0].points.size(), 25u);
    const float end = 1.6f * std::numbers::pi_v<float>;
    EXPECT_NEAR(reset[0].points[24].x, 15 + 6.8f * std::cos(end), 1e-4);
    EXPECT_NEAR(reset[0].points[24].y, 15 + 6.8f * std::sin(end), 1e-4);
    EXPECT_NEAR(distance(reset[1].points[0], reset[0].points[24]), 1.5f, 1e-4) << "the arrow's tip";

    const auto invert = app::icon_shapes(app::kIconInvert);
    ASSERT_EQ(invert.size(), 2u);
    // The invert icon's second shape runs from the centre line x 15 to x 22, across the right
    // half.
    EXPECT_EQ(invert[1].points[0].x, 15.0f);
    EXPECT_EQ(invert[1].points[1].x, 22.0f);

    const auto tags = app::icon_shapes(app::kIconTags);
    ASSERT_EQ(tags.size(), 8u);
    for (int i = 0; i < 4; ++i) {
        // Tags draws four 2.3-wide lines at y 9, 13, 17 and 21. Each is paired with a shape that
        // starts at x 13.
        EXPECT_EQ(tags[2 * i].points[0].y, 9.0f + 4.0f * float(i));
        EXPECT_EQ(tags[2 * i].width, 2.3f);
        EXPECT_EQ(tags[2 * i + 1].points[0].x, 13.0f);
    }
    // An icon id with no design yields no shapes, so nothing is drawn for it.
    EXPECT_TRUE(app::icon_shapes(200).empty());
}

// ---------------------------------------------------------------------------------------
// Decisions of the toolbar
// ---------------------------------------------------------------------------------------

TEST(toolbar, hover_texts_carry_their_shortcuts_and_the_grid) {
    // The layout hover text appends the current grid as "rows×cols" to the fixed text.
    EXPECT_EQ(app::layout_hover_text(1, 1), "Viewport layout (max 4 × 4) (1×1)");
    EXPECT_EQ(app::layout_hover_text(2, 3), "Viewport layout (max 4 × 4) (2×3)");
    const struct {
        const char* key;
        const char* text;
    } texts[] = {
        {"open_folder_tip", "Select a folder containing DICOM files"},
        {"sidebar_tip", "Show/hide patient list (Tab)"},
        {"fit_tip", "Fit image to window (F)"},
        {"actual_tip", "1 image pixel = 1 screen pixel (1)"},
        {"reset_tip", "Reset zoom, pan, window and inversion (R)"},
        {"invert_tip", "Invert grey scale (I)"},
        {"overlay_tip", "Show/hide image overlays (O)"},
        {"metadata_tip", "Show DICOM attributes of the current image"},
        {"settings", "Settings"},
    };
    // The hover texts come from tr() by key; Settings has no shortcut in its text.
    for (const auto& t : texts) EXPECT_EQ(tr(t.key), t.text);
    // The tool buttons run window/level, pan, zoom. The Slot enum below depends on that order.
    EXPECT_EQ(app::kToolButtons[0].tool, ViewportTool::WindowLevel);
    EXPECT_EQ(app::kToolButtons[1].tool, ViewportTool::Pan);
    EXPECT_EQ(app::kToolButtons[2].tool, ViewportTool::Zoom);
}

TEST(toolbar, the_row_shows_what_fits_and_leaves_room_for_the_overflow_button) {
    // Each extent is a control's width plus what follows it (see control_extent below); the five
    // sum to 259.
    const std::vector<float> extents{30, 32, 45, 32, 120};  // 259 in all
    const struct {
        float available;
        size_t shown;
    } cases[] = {
        {259, 5},  // all fit: no overflow button
        {400, 5},
        {258.5f, 4},
        {139, 3},  // 30 + 32 + 45 = 107, then the 2-pixel gap and the 30-pixel button
        {138.9f, 2},
        {62, 1},
        {61.9f, 0},
        {32, 0},  // the overflow button alone
        {0, 0},
    };
    // When all extents fit, every control is shown with no overflow button. Otherwise the row
    // shows the longest prefix whose extents, plus the 2-pixel gap, plus the 30-pixel overflow
    // button, fit. For example, 139 fits 107 + 2 + 30 = 139, so three are shown, while 32 leaves
    // room only for the button.
    for (const auto& c : cases) EXPECT_EQ(app::controls_in_row(extents, c.available, 30), c.shown) << c.available;
    // An empty row shows nothing, whatever the space.
    EXPECT_EQ(app::controls_in_row({}, 10, 30), 0u);

    app::ToolbarControl control;
    control.width = 30;
    // The last control in the row adds no gap after it; any other adds the 2-pixel item gap, so 30
    // becomes 32.
    EXPECT_EQ(app::control_extent(control, true), 30);
    EXPECT_EQ(app::control_extent(control, false), 32) << "the item gap";
    control.separator = app::kSeparatorSpace;
    // A separator adds 13 to the width instead: 6 on each side of the line.
    EXPECT_EQ(app::control_extent(control, false), 43) << "6, the line, 6";
}

TEST(toolbar, reset_and_window_list_inputs_follow_the_frame_on_screen) {
    const struct {
        const char* name;
        std::optional<decode::DecodeResult> result;
        std::optional<Window> reset;
        bool combo;
        std::optional<std::pair<float, float>> range;
        bool hounsfield;
    } cases[] = {
        {"file window", grey_frame(Window{50, 350}, std::pair(-1000.0f, 3000.0f), "HU"), Window{50, 350}, true,
         std::pair(-1000.0f, 3000.0f), true},
        // No CT default from the description: a HU frame without a file window gets its full range.
        {"HU frame, full range", grey_frame(std::nullopt, std::pair(-1024.0f, 3071.0f), "HU"), Window{1023.5, 4095},
         true, std::pair(-1024.0f, 3071.0f), true},
        {"flat frame", grey_frame(std::nullopt, std::pair(7.0f, 7.0f)), Window{7.5, 1}, true, std::pair(7.0f, 7.0f),
         false},
        {"no window, no range", grey_frame(std::nullopt, std::nullopt), std::nullopt, true, std::nullopt, false},
        {"lower-case hu", grey_frame(std::nullopt, std::nullopt, "hu"), std::nullopt, true, std::nullopt, false},
        {"colour", colour_frame(), std::nullopt, false, std::nullopt, false},
        {"decode error", error_result(), std::nullopt, false, std::nullopt, false},
        {"empty cell", std::nullopt, std::nullopt, false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cell starts with a window, zoom, pan and inversion that differ from the reset
        // values, so each field reset_view and fit_view touch shows a change.
        ViewportState cell;
        cell.window = Window{1, 2};
        cell.zoom = 3;
        cell.pan = {4, 5};
        cell.invert = true;
        if (c.result) cell.shown_frame = shown(*c.result);

        // Inputs exist only for a decoded grey frame; colour, a decode error and an empty cell
        // give none.
        const auto inputs = app::window_preset_inputs(cell);
        ASSERT_EQ(inputs.has_value(), c.combo);
        if (inputs) {
            // The default window is the file's window when there is one. Otherwise, with a sample
            // range, it is width = max(high − low, 1) and centre = low + width / 2. So −1024…3071
            // gives {1023.5, 4095}, and the flat 7…7 gives width 1 and centre 7.5.
            EXPECT_EQ(inputs->default_window, c.reset) << "the list's default is the reset window";
            EXPECT_EQ(inputs->sample_range, c.range);
            // Hounsfield is set only for the rescale type "HU" exactly; "hu" does not count.
            EXPECT_EQ(inputs->hounsfield, c.hounsfield);
        }

        // Fitting a copy shows that fit_view resets only zoom and pan: the window and the
        // inversion stay as they were.
        ViewportState fitted = cell;
        app::fit_view(fitted);
        EXPECT_EQ(fitted.zoom, 1.0f);
        EXPECT_EQ(fitted.pan, (std::array<float, 2>{0, 0}));
        EXPECT_EQ(fitted.window, cell.window);
        EXPECT_TRUE(fitted.invert);

        // Reset puts the window back to the list's default, which is empty when the frame gives
        // none, and also clears zoom, pan and inversion.
        app::reset_view(cell);
        EXPECT_EQ(cell.window, c.reset);
        EXPECT_EQ(cell.zoom, 1.0f);
        EXPECT_EQ(cell.pan, (std::array<float, 2>{0, 0}));
        EXPECT_FALSE(cell.invert);
    }
}

TEST(toolbar_menus, window_list_holds_default_full_range_and_ct_presets) {
    using Entry = app::WindowPresetEntry;
    // The "Default" entry comes first in every list. It carries the file's window, or none, in
    // which case choosing it does nothing.
    const Entry kDefault{"Default (from file)", Window{40, 400}, false};
    const Entry kDefaultNone{"Default (from file)", std::nullopt, false};
    // The third field is true only for the first CT preset. The soft tissue preset keeps its place
    // even though it equals the file window 40/400 used below, so equal entries are not merged.
    const std::vector<Entry> ct{{"Brain  40/80", Window{40, 80}, true},
                                {"Soft tissue  40/400", Window{40, 400}, false},
                                {"Lung  −600/1500", Window{-600, 1500}, false},
                                {"Bone  400/1800", Window{400, 1800}, false}};

    EXPECT_EQ(app::window_preset_entries(Window{40, 400}, std::nullopt, false), std::vector<Entry>{kDefault});
    EXPECT_EQ(app::window_preset_entries(std::nullopt, std::nullopt, false), std::vector<Entry>{kDefaultNone})
        << "only an entry that does nothing";

    // "Full range" follows the default only when there is a sample range, using the same width and
    // centre rule as the reset.
    std::vector<Entry> full{kDefaultNone, {"Full range", Window{7.5, 1}, false}};
    EXPECT_EQ(app::window_preset_entries(std::nullopt, std::pair(7.0f, 7.0f), false), full)
        << "a flat frame gets width 1";

    std::vector<Entry> with_ct{kDefault, {"Full range", Window{1023.5, 4095}, false}};
    with_ct.insert(with_ct.end(), ct.begin(), ct.end());
    // The CT presets follow only when the frame is Hounsfield; with no range they follow the
    // default directly.
    EXPECT_EQ(app::window_preset_entries(Window{40, 400}, std::pair(-1024.0f, 3071.0f), true), with_ct);

    std::vector<Entry> ct_only{kDefaultNone};
    ct_only.insert(ct_only.end(), ct.begin(), ct.end());
    EXPECT_EQ(app::window_preset_entries(std::nullopt, std::nullopt, true), ct_only);
}

// ---------------------------------------------------------------------------------------
// Layout picker
// ---------------------------------------------------------------------------------------

TEST(toolbar_menus, picker_counts_gaps_for_the_cell_above_or_left) {
    // The cases fit floor(coordinate / 29) + 1, clamped to 1…4. The x coordinate gives the columns
    // and y gives the rows: (60, 90) → 3 columns, 4 rows. Anything from 26 to just under 29 is the
    // gap and still counts as the cell before it. Negative and NaN coordinates give 1.
    const struct {
        float x, y;
        uint64_t rows, cols;
    } cases[] = {
        {0, 0, 1, 1},        {25.9f, 25.9f, 1, 1}, {27.5f, 28.9f, 1, 1},  // gap: still the first cell
        {29, 0, 1, 2},       {0, 29, 2, 1},        {60, 90, 4, 3},   {112.9f, 112.9f, 4, 4},
        {500, 500, 4, 4},    {-5, -1, 1, 1},       {NAN, 40, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y);
        EXPECT_EQ(app::layout_pick_at(c.x, c.y), std::pair(c.rows, c.cols));
    }
    // The label is "rows × cols", then two spaces and the cell count in brackets.
    EXPECT_EQ(app::layout_picker_label(1, 1), "1 × 1  (1)");
    EXPECT_EQ(app::layout_picker_label(2, 3), "2 × 3  (6)");
}

class Layout : public ::testing::Test {
protected:
    // Each test gets a new app, so grid, series and stack state never carry over between tests.
    void SetUp() override { app = std::make_unique<ViewerApp>(); }

    // A grid whose cell i shows series names[i] (empty: no series) with a zoom of i + 2
    // to tell the cells apart.
    void grid(uint64_t rows, uint64_t cols, uint64_t active, const std::vector<std::string>& names) {
        // set_grid runs before the cells are touched, so cell(i) covers indices 0 to rows × cols −
        // 1.
        app::set_grid(*app, rows, cols);
        for (uint64_t i = 0; i < rows * cols; ++i) {
            ViewportState& c = app::cell(*app, i);
            if (i < names.size() && !names[i].empty()) c.assigned_series = SeriesKey{kStudy, names[i]};
            // The zoom of i + 2 marks where each old cell ends up. A newly made cell has zoom 1,
            // so it never matches a marker.
            c.zoom = float(i + 2);
        }
        // Activation comes last, after the cells are filled.
        app::activate_cell(*app, active);
    }
    std::optional<std::string> series_at(uint64_t i) {
        // A cell with no assigned series gives nullopt rather than an empty name.
        const auto& key = app::cell(*app, i).assigned_series;
        return key ? std::optional(key->series) : std::nullopt;
    }

    std::unique_ptr<ViewerApp> app;
};

TEST_F(Layout, growing_keeps_cells_and_fills_new_ones_with_unshown_series) {
    // Series A to E exist in the shown study; the grid shows A, C and B.
    app->media.model = catalogue({{"A", 2}, {"B", 1}, {"C", 3}, {"D", 1}, {"E", 1}});
    app->shown_study = kStudy;
    // A 2 × 2 grid with active cell 3 at (1, 1); cell (1, 0) has no series.
    grid(2, 2, 3, {"A", "C", "", "B"});
    // Each old cell moves from index r × 2 + c to r × 3 + c. So (1, 1) goes from 3 to 4, and cell
    // 4 keeps zoom 3 + 2 = 5.
    app::apply_layout(*app, 3, 3);

    EXPECT_TRUE(app->user_chose_layout);
    EXPECT_EQ(app->grid_rows, 3u);
    EXPECT_EQ(app->viewports.size(), 9u);
    EXPECT_EQ(app->active_index, 4u) << "(1, 1) stays active";
    EXPECT_EQ(app::active_cell(*app).zoom, 5.0f) << "the old active cell itself";
    // Old cells at their places: (0,0) A, (0,1) C, (1,0) empty, (1,1) B.
    EXPECT_EQ(app::cell(*app, 0).zoom, 2.0f);
    EXPECT_EQ(app::cell(*app, 1).zoom, 3.0f);
    // Empty cells in grid order get D, E (A, B, C are shown already), then run out.
    const std::optional<std::string> expected[] = {"A", "C", "D", "E", "B", std::nullopt, std::nullopt, std::nullopt,
                                                   std::nullopt};
    // Empty cells, old (1, 0) at index 3 and new (0, 2) at index 2 alike, take the unshown series
    // in grid order: D at 2, E at 3. Cells 5 to 8 stay empty because no unshown series are left.
    for (uint64_t i = 0; i < 9; ++i) EXPECT_EQ(series_at(i), expected[i]) << "cell " << i;
    EXPECT_EQ(app::cell(*app, 5).zoom, 1.0f) << "a new cell";
    EXPECT_FALSE(app::cell(*app, 2).stack_offset);
    EXPECT_EQ(app::cell(*app, 3).image_index, 0u);
}

TEST_F(Layout, shrinking_releases_cells_outside_and_moves_an_outside_active_cell_to_the_first) {
    app->media.model = catalogue({{"A", 1}});
    // Active is index 6, i.e. (2, 0), which lies outside the 2 × 2 result.
    grid(3, 3, 6, {"A"});  // active at (2, 0)
    app::active_cell(*app).invert = true;
    app::apply_layout(*app, 2, 2);
    EXPECT_EQ(app->active_index, 0u);
    EXPECT_EQ(app::active_cell(*app).zoom, 2.0f) << "the old top-left cell";
    EXPECT_EQ(app->viewports.size(), 4u);
    EXPECT_EQ(app::cell(*app, 1).zoom, 3.0f);
    // Only rows and columns below 2 survive. Old indices 0, 1, 3 and 4 become 0, 1, 2 and 3, with
    // zooms 2, 3, 5 and 6.
    EXPECT_EQ(app::cell(*app, 2).zoom, 5.0f) << "old (1, 0)";
    EXPECT_EQ(app::cell(*app, 3).zoom, 6.0f) << "old (1, 1)";

    // Down to one cell: the old top-left, active whichever cell was.
    grid(2, 2, 3, {"A"});
    app::apply_layout(*app, 1, 1);
    EXPECT_EQ(app->active_index, 0u);
    EXPECT_EQ(app::active_cell(*app).zoom, 2.0f);
    EXPECT_EQ(series_at(0), "A");
}

TEST_F(Layout, a_stacked_series_is_retiled_from_a_base_that_keeps_its_end_in_view) {
    app->media.model = catalogue({{"S", 10}, {"X", 1}, {"Three", 3}});
    const struct {
        const char* series;
        uint64_t base;
        uint64_t expected_base;
    } cases[] = {{"S", 8, 6}, {"S", 2, 2}, {"Three", 0, 0}, {"Gone", 5, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.series);
        app::set_grid(*app, 1, 3);
        app::stack_series(*app, SeriesKey{kStudy, c.series}, c.base, false);
        app::apply_layout(*app, 2, 2);
        EXPECT_EQ(app->stack_base, c.expected_base);
        for (uint64_t i = 0; i < 4; ++i) {
            EXPECT_EQ(series_at(i), c.series);
            // After the re-layout every cell belongs to the stack: cell i shows image base + i at
            // stack offset i.
            EXPECT_EQ(app::cell(*app, i).image_index, c.expected_base + i) << "cell " << i;
            EXPECT_EQ(app::cell(*app, i).stack_offset, i);
        }
    }
    // A cell that shows another series outside the stack keeps it.
    app::set_grid(*app, 1, 2);
    app::stack_series(*app, SeriesKey{kStudy, "S"}, 0, false);
    // Cell 1 leaves the stack for series X.
    app::assign_series_to_cell(*app, 1, SeriesKey{kStudy, "X"});
    app::apply_layout(*app, 2, 2);
    // The reassigned cell keeps X. New cell 2 joins the stack at image 2, its offset from base 0,
    // so the stack goes on around the cell that left it.
    EXPECT_EQ(series_at(1), "X");
    EXPECT_EQ(series_at(2), "S");
    EXPECT_EQ(app::cell(*app, 2).image_index, 2u);
}

TEST_F(Layout, releases_the_textures_of_the_cells_that_go_and_only_those) {
    platform::HeadlessShell shell;
    // The app's context is the shell's, so uploads and frees are recorded in shell.textures() in
    // order.
    app->ctx = shell.context();
    grid(2, 2, 1, {});
    const uint8_t rgba[4] = {1, 2, 3, 255};
    for (uint64_t i = 0; i < 4; ++i)
        app::cell(*app, i).texture = shell.context().upload_texture("viewport", 1, 1, rgba);
    app::apply_layout(*app, 1, 2);
    ASSERT_EQ(shell.textures().size(), 4u);
    // Going from 2 × 2 to 1 × 2 keeps row 0 (cells 0 and 1) and frees only the textures of cells 2
    // and 3.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(shell.textures()[i].freed, i >= 2) << "cell " << i;
    // Active cell 1 survives at the same index with its own texture.
    EXPECT_EQ(app::active_cell(*app).texture.id, shell.textures()[1].texture.id);
    EXPECT_EQ(app->viewports[0].texture.id, shell.textures()[0].texture.id);
}

TEST_F(Layout, leaves_the_volume_views_open) {
    // Both volume states are set; apply_layout must leave them in place.
    app->mpr = MprState{};
    app->view3d = View3dState{};
    app::apply_layout(*app, 2, 2);
    EXPECT_TRUE(app->mpr && app->view3d);
}

// ---------------------------------------------------------------------------------------
// Scenarios on the headless shell
// ---------------------------------------------------------------------------------------

// The row's vertical centre: the panel's margin, 2 pixels, half a button.
constexpr float kRowY = app::kToolbarPanelMargin + 2 + app::kIconButtonSize / 2;

using toolkit_probe::Control;

void write_ct_image(const fs::path& path) {
    // 32 bytes hold the 16 samples of the 4 × 4 image. Every second byte is i × 7 for even i, so
    // the values run 0, 14, …, 210; the full-range case below relies on that.
    std::vector<uint8_t> pixels(32);
    for (size_t i = 0; i < pixels.size(); i += 2) pixels[i] = uint8_t(i * 7);
    fixture::DicomBuilder()
        .grey_image(4, 4)
        .pixels(pixels, true)
        .set(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.2")
        .set(0x0008, 0x0018, "1.2.3.4.1")
        .set(0x0008, 0x0060, "CT")
        .set(0x0010, 0x0010, "Doe^Jane")
        .set(0x0020, 0x000D, "1.2.3")
        .set(0x0020, 0x000E, "1.2.3.1")
        .set(0x0020, 0x0013, "1")
        .write(path);
}

class Toolbar : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable is cleared before the app is made, so the outcome doesn't depend on the
        // environment the tests run in.
        unsetenv("BREVALT_AUTO_MPR");
        app = app::new_viewer_app(shell.context(), {}, std::nullopt);
        // A first frame lays out the toolbar, so the probes find its controls from the start of
        // each test.
        frame();
    }

    // Each frame advances 1/60 s with the given input events.
    void frame(std::vector<platform::InputEvent> events = {}) { shell.frame(*app, {std::move(events), {}, 1.0f / 60}); }
    void move(float x, float y) { frame({platform::pointer_moved(x, y)}); }
    // A press and release: the toolkit sees the release one frame later (and the control
    // acts then); one more frame shows what the click opened or closed.
    void click(float x, float y) {
        // Press and release arrive in the same frame.
        frame({platform::pointer_button(0, true, x, y), platform::pointer_button(0, false, x, y)});
        frame();
        frame();
    }
    void key(platform::Key k) {
        // The press is followed by one empty frame, in which the result of the key shows.
        frame({platform::key_press(k)});
        frame();
    }
    // A folder of one CT image, scanned, its image decoded in the active cell; false when
    // that never came.
    bool show_ct_image() {
        // The image file is written before the scan starts, so the scan finds exactly this one
        // image.
        write_ct_image(dir / "ct.dcm");
        app::start_scan(*app, shell.context(), dir.path());
        // This waits until the scan has ended and the active cell has a frame on screen. It
        // returns false if frames_until gives up first.
        return fixture::frames_until(shell, *app,
                                     [&] { return !app->media.scan && app::active_cell(*app).shown_frame; });
    }

    // The controls of the row from left to right, found by moving the pointer along it.
    // The study tools group, which has tests of its own, is left out.
    std::vector<Control> row() {
        // The ids of the study tools group are read from the toolbar window so those controls can
        // be dropped from the probe's results.
        const auto group = study_tool_controls::labels_by_id(toolkit_probe::window("##toolbar")->id);
        std::vector<Control> controls;
        // The probe moves the pointer along the row's centre line from x 1 to 1280 in 2-pixel
        // steps. Each hovered control yields its id and horizontal span.
        for (const Control& c : toolkit_probe::controls_across(shell, *app, kRowY, 1, 1280, 2))
            if (!group.count(c.id)) controls.push_back(c);
        // The pointer is moved off the toolbar so no hover look stays on the button probed last.
        move(900, 500);
        return controls;
    }

    // The open popup's items from top to bottom, found the same way at the popup's left.
    std::vector<Control> popup_items() {
        // With no popup open there is nothing to walk, and the list is empty.
        const auto popup = toolkit_probe::open_popup();
        if (!popup) return {};
        return toolkit_probe::controls_down(shell, *app, popup->rect.left + 16, popup->rect.top + 1, popup->rect.bottom,
                                            2);
    }
    static std::optional<toolkit_probe::WindowRecord> open_popup() { return toolkit_probe::open_popup(); }

    platform::HeadlessShell shell;
    std::unique_ptr<ViewerApp> app;
    fixture::TempDir dir;
};

// Folder, patient list, W/L, pan, zoom, fit, 1:1, layout, reset, invert, overlays, the
// window combo box, Tags, Settings.
enum Slot : size_t {
    // These are indices into row(), with the study tools group removed. Settings comes after kTags
    // and is reached through row().back(), which makes 14 controls.
    kFolder, kPatients, kWl, kPan, kZoom, kFit, kActual, kLayoutButton, kReset, kInvert, kOverlays, kWindow, kTags
};

TEST_F(Toolbar, buttons_act_on_the_state_in_the_frame_of_their_click) {
    const std::vector<Control> controls = row();
    // The window list is in the row even while the cell is empty.
    ASSERT_EQ(controls.size(), 14u) << "the window combo keeps its place without a grey frame";
    click(controls[kWindow].centre(), kRowY);
    EXPECT_FALSE(open_popup()) << "but is disabled";
    // Gaps are checked from control 0 up to the overlays. Controls sit about 3 pixels apart, or 12
    // after the patient list and after the 1:1 button, where the separators are.
    for (size_t i = 0; i < kOverlays; ++i)
        EXPECT_NEAR(controls[i + 1].from - controls[i].to, i == kPatients || i == kActual ? 12 : 3, 2.1)
            << "controls " << i << " and " << i + 1 << " sit 2 pixels apart, 12 around a separator";
    EXPECT_NEAR(controls[kActual].to - controls[kActual].from, 36, 2.1) << "the 1:1 button";
    EXPECT_NEAR(controls[kFit].to - controls[kFit].from, 30, 2.1);

    const struct {
        Slot slot;
        ViewportTool tool;
    } tools[] = {{kPan, ViewportTool::Pan}, {kZoom, ViewportTool::Zoom}, {kWl, ViewportTool::WindowLevel}};
    // A measurement draft is set up to check that switching tools does not discard it.
    app->measurement_draft = MeasurementDraft{};
    for (const auto& t : tools) {
        click(controls[t.slot].centre(), kRowY);
        EXPECT_EQ(app->tool, t.tool);
    }
    EXPECT_TRUE(app->measurement_draft) << "choosing a tool leaves the measurement being drawn";

    // The patient list starts shown: the first click hides it and the second shows it again.
    click(controls[kPatients].centre(), kRowY);
    EXPECT_FALSE(app->show_patient_list);
    click(controls[kPatients].centre(), kRowY);
    EXPECT_TRUE(app->show_patient_list);
    click(controls[kOverlays].centre(), kRowY);
    EXPECT_FALSE(app->show_overlays);

    // An empty cell: fit, 1:1, invert and reset act on its view state without error.
    app::active_cell(*app).zoom = 3;
    app::active_cell(*app).pan = {4, 5};
    app::active_cell(*app).window = Window{1, 2};
    click(controls[kFit].centre(), kRowY);
    EXPECT_EQ(app::active_cell(*app).zoom, 1.0f);
    EXPECT_EQ(app::active_cell(*app).pan, (std::array<float, 2>{0, 0}));
    EXPECT_EQ(app::active_cell(*app).window, (Window{1, 2}));
    click(controls[kActual].centre(), kRowY);
    // The 1:1 button doesn't set the zoom directly. It leaves a request for a scale of 1.
    EXPECT_EQ(app->actual_size_request, 1.0f);
    click(controls[kInvert].centre(), kRowY);
    EXPECT_TRUE(app::active_cell(*app).invert);
    app::active_cell(*app).zoom = 2;
    click(controls[kReset].centre(), kRowY);
    EXPECT_FALSE(app::active_cell(*app).invert);
    // With no frame there is no default window, so the reset leaves the window empty.
    EXPECT_FALSE(app::active_cell(*app).window) << "no frame: the window is left to the pipeline";
    EXPECT_EQ(app::active_cell(*app).zoom, 1.0f);
    click(controls[kInvert].centre(), kRowY);
    // The reset cleared inversion, so the invert toggle starts from off again.
    EXPECT_TRUE(app::active_cell(*app).invert) << "the first click after a reset turns inversion on";

    // Tags of an empty cell does nothing.
    click(controls[kTags].centre(), kRowY);
    EXPECT_TRUE(app->tags.is_closed());
}

TEST_F(Toolbar, open_folder_scans_the_chosen_folder_and_a_cancel_changes_nothing) {
    const Control folder = row()[kFolder];
    // With no answer queued, the shell treats the dialog as cancelled: no scan root and no status.
    click(folder.centre(), kRowY);  // no answer queued: cancelled
    ASSERT_EQ(shell.dialogs_shown().size(), 1u);
    EXPECT_EQ(shell.dialogs_shown()[0], "Select a folder containing DICOM files");
    EXPECT_FALSE(app->media.scan_root);
    EXPECT_FALSE(app->status);

    // An answer made of no path and an error text.
    shell.queue_dialog_answer({std::nullopt, std::string("cannot show the dialog (zenity): No such file or directory")});
    click(folder.centre(), kRowY);
    ASSERT_TRUE(app->status);
    // The error text is shown in the status line, after "Open folder: ", and is marked as an
    // error.
    EXPECT_EQ(app->status->text, "Open folder: cannot show the dialog (zenity): No such file or directory");
    EXPECT_TRUE(app->status->error);
    EXPECT_FALSE(app->media.scan_root);

    write_ct_image(dir / "a.dcm");
    // A path answer starts a scan of that folder. Its end is awaited so the model can be checked.
    shell.queue_dialog_answer({dir.path(), std::nullopt});
    click(folder.centre(), kRowY);
    EXPECT_EQ(app->media.scan_root, dir.path());
    ASSERT_TRUE(fixture::frames_until(shell, *app, [&] { return !app->media.scan; })) << "the scan did not end";
    EXPECT_EQ(app->media.model.instance_count, 1u);
}

TEST_F(Toolbar, layout_popup_opens_below_its_button_and_a_pick_applies_the_grid) {
    const Control layout = row()[kLayoutButton];
    click(layout.centre(), kRowY);
    const auto popup = open_popup();
    ASSERT_TRUE(popup);
    // The popup's left edge lines up with the button's left edge, within 2.1 pixels.
    EXPECT_NEAR(popup->rect.left, layout.from, 2.1);
    // Its top is the button's bottom edge: panel margin, 2 pixels, button height.
    EXPECT_NEAR(popup->rect.top, app::kToolbarPanelMargin + 2 + app::kIconButtonSize, 0.1) << "below the button";

    // A second click on the button closes it.
    click(layout.centre(), kRowY);
    EXPECT_FALSE(open_popup());
    click(layout.centre(), kRowY);
    ASSERT_TRUE(open_popup());

    // Row 2, column 3 of the square, in the gap after the cell: 2 × 3.
    const ImVec2 square = open_popup()->content_origin;
    // x lands 27.5 into the third column's pitch (past the cell, in the gap). y lands 10 into the
    // second row. The pick is therefore 2 rows × 3 columns.
    const float x = square.x + 2 * app::kPickerPitch + 27.5f, y = square.y + app::kPickerPitch + 10;
    // The pointer moves first, so the picker has hovered the cell before the click arrives.
    move(x, y);
    click(x, y);
    EXPECT_EQ(app->grid_rows, 2u);
    EXPECT_EQ(app->grid_cols, 3u);
    EXPECT_TRUE(app->user_chose_layout);
    EXPECT_FALSE(open_popup()) << "the pick closes the popup";

    // Escape closes it too.
    click(layout.centre(), kRowY);
    ASSERT_TRUE(open_popup());
    key(platform::Key::Escape);
    EXPECT_FALSE(open_popup());
}

TEST_F(Toolbar, escape_closes_an_open_menu_before_the_volume_view) {
    // A 4 × 4 × 4 volume needs 64 voxels; all are set to 100.
    auto volume = std::make_shared<MprVolume>();
    volume->nx = volume->ny = volume->nz = 4;
    volume->voxels.assign(64, 100);
    mpr_ui::enter_mpr_view(*app, volume, "CT — chest");
    frame();
    const Control layout = row()[kLayoutButton];
    click(layout.centre(), kRowY);
    ASSERT_TRUE(open_popup());

    // The first Escape only closes the popup. The MPR view stays until the second.
    key(platform::Key::Escape);
    EXPECT_FALSE(open_popup()) << "the layout picker is still open";
    EXPECT_TRUE(app->mpr) << "the MPR view closed with the picker";
    key(platform::Key::Escape);
    EXPECT_FALSE(app->mpr);
}

TEST_F(Toolbar, settings_check_boxes_apply_and_close_the_popup) {
    // Settings is the last control in the row.
    const Control settings = row().back();
    click(settings.centre(), kRowY);
    ASSERT_TRUE(open_popup());
    const std::vector<Control> items = popup_items();
    // Five lines: four check boxes and Help / About.
    ASSERT_EQ(items.size(), 5u) << "Dark, overlays, GSPS, diagnostics, Help / About";

    // Each tick reopens the menu and clicks the line at the height the first walk found. Every
    // line must close the menu.
    const auto tick = [&](size_t item) {
        click(settings.centre(), kRowY);
        ASSERT_TRUE(open_popup());
        click(open_popup()->rect.left + 16, items[item].centre());
        EXPECT_FALSE(open_popup()) << "item " << item << " closes the popup";
    };
    // A click far from the menu closes it without changing a setting.
    click(900, 500);  // any click outside closes it
    ASSERT_FALSE(open_popup());

    // The Dark line switches the app flag, the shell's theme and the theme roles together; the
    // second tick switches all three back.
    tick(0);
    EXPECT_FALSE(app->dark_theme);
    EXPECT_EQ(shell.theme(), platform::Theme::Light);
    EXPECT_EQ(app::current_theme(), platform::Theme::Light);
    tick(0);
    EXPECT_TRUE(app->dark_theme);
    EXPECT_EQ(shell.theme(), platform::Theme::Dark);
    tick(1);
    EXPECT_FALSE(app->show_overlays);
    tick(2);
    EXPECT_FALSE(app->show_gsps);
    tick(3);
    EXPECT_TRUE(app->show_diagnostics);
    tick(4);
    EXPECT_TRUE(app->show_help);
}

// Contrast of two colours as the accessibility guidelines define it.
double contrast(ImU32 a, ImU32 b) {
    // Relative luminance of the colour's RGB as the guidelines give it; alpha is ignored.
    const auto luminance = [](ImU32 c) {
        const ImVec4 v = ImGui::ColorConvertU32ToFloat4(c);
        // Each channel is linearised: the straight segment up to 0.04045, then the 2.4 power
        // curve.
        auto linear = [](float s) { return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(v.x) + 0.7152 * linear(v.y) + 0.0722 * linear(v.z);
    };
    const double la = luminance(a), lb = luminance(b);
    // The lighter over the darker, each plus 0.05, gives a ratio from 1 to 21 (white on black:
    // 1.05 / 0.05 = 21).
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(Toolbar, an_unchecked_box_stands_out_from_the_settings_menu_in_the_light_theme) {
    const Control settings = row().back();
    // The theme and the app flag are set together, just as the Dark line would set them.
    app::apply_theme(shell.context(), platform::Theme::Light);
    app->dark_theme = false;
    click(settings.centre(), kRowY);
    const auto popup = open_popup();
    ASSERT_TRUE(popup);
    const std::vector<Control> items = popup_items();
    ASSERT_EQ(items.size(), 5u);
    // The popup background colour is read under the light theme that is now applied.
    const ImU32 menu = ImGui::GetColorU32(ImGuiCol_PopupBg);
    // "Dark" and "Diagnostics in status bar", both unchecked: the square boxes at the
    // left of their lines, drawn in something that stands out from the menu.
    const float left = popup->rect.left + ImGui::GetStyle().WindowPadding.x;
    for (const size_t item : {size_t(0), size_t(3)}) {
        // Starting at 1, the lowest possible ratio, makes a line whose box draws no opaque
        // vertices fail the check.
        double best = 1;
        for (const ImDrawVert& v : popup->draw_list->VtxBuffer)
            if (v.pos.x >= left && v.pos.x <= left + ImGui::GetFrameHeight() && v.pos.y >= items[item].from - 1 &&
                v.pos.y <= items[item].to + 1 && (v.col >> IM_COL32_A_SHIFT) == 255)
                best = std::max(best, contrast(v.col, menu));
        EXPECT_GE(best, 3.0) << "the box of line " << item;
    }
}

TEST_F(Toolbar, window_combo_and_tags_work_on_the_frame_on_screen) {
    ASSERT_TRUE(show_ct_image()) << "the image was not decoded";
    const auto inputs = app::window_preset_inputs(app::active_cell(*app));
    // The CT image gives a Hounsfield frame with a sample range, so the list has its full six
    // entries.
    ASSERT_TRUE(inputs && inputs->hounsfield && inputs->sample_range);

    const std::vector<Control> controls = row();
    ASSERT_EQ(controls.size(), 14u);
    const Control combo = controls[kWindow];
    // With a grey frame on screen the window list is a 110-pixel combo box.
    EXPECT_NEAR(combo.to - combo.from, 110, 2.1);

    // The list: Default, Full range, then the four CT presets; "Lung" sets its window.
    click(combo.centre(), kRowY);
    ASSERT_TRUE(open_popup());
    const std::vector<Control> entries = popup_items();
    ASSERT_EQ(entries.size(), 6u);
    // Entry 4 is Lung: Default 0, Full range 1, Brain 2, Soft tissue 3.
    click(open_popup()->rect.left + 16, entries[4].centre());
    EXPECT_EQ(app::active_cell(*app).window, (Window{-600, 1500}));
    EXPECT_FALSE(open_popup());
    // "Full range": the samples run from 0 to 210, 14 apart.
    click(combo.centre(), kRowY);
    click(open_popup()->rect.left + 16, popup_items()[1].centre());
    // Samples 0 to 210 give width 210 and centre 0 + 105.
    EXPECT_EQ(app::active_cell(*app).window, (Window{105, 210}));

    // Tags reads the file on screen up to its pixel data.
    click(controls[kTags].centre(), kRowY);
    ASSERT_FALSE(app->tags.is_closed());
    // The tags view takes the path of the file that the active cell shows.
    EXPECT_EQ(*app->tags.path, dir.path() / "ct.dcm");
    const auto* rows = std::get_if<std::vector<TagRow>>(&app->tags.content);
    ASSERT_NE(rows, nullptr);
    ASSERT_GT(rows->size(), 4u);
    // Rows start with the file's meta group, and none is listed for the tag at which the reading
    // stops.
    EXPECT_EQ((*rows)[0].tag, "(0002,0002)");
    EXPECT_TRUE(std::none_of(rows->begin(), rows->end(), [](const TagRow& r) { return r.tag == "(7FE0,0010)"; }));
}

TEST_F(Toolbar, controls_keep_their_places_whatever_the_tool_and_the_frame_on_screen) {
    // The whole row, the study tools group included, as the pointer finds it.
    auto places = [&] {
        std::vector<std::pair<float, float>> found;
        for (const Control& c : toolkit_probe::controls_across(shell, *app, kRowY, 1, 1280, 1))
            found.push_back({c.from, c.to});
        move(900, 500);
        return found;
    };
    const auto start = places();
    ASSERT_GE(start.size(), 20u);
    // A measurement tool changes the text in the Measure combo, but no control may move.
    app->tool = ViewportTool::RectangleRoi;  // the Measure combo names it
    EXPECT_EQ(places(), start) << "with a measurement tool";

    ASSERT_TRUE(show_ct_image());
    // The window list changes from disabled to live with the frame; its place must stay the same.
    ASSERT_TRUE(app::window_preset_inputs(app::active_cell(*app))) << "a grey frame on screen";
    app->tool = ViewportTool::WindowLevel;
    const auto shown = places();
    ASSERT_EQ(shown.size(), start.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].first, start[i].first) << "control " << i;
        EXPECT_EQ(shown[i].second, start[i].second) << "control " << i;
    }
}

// At the sizes the program window may take, from its smallest up: every control of the
// row is in view, in the row or in the overflow menu at its right end, whose submenus
// hold the popups and lists of the controls that went there.
TEST_F(Toolbar, every_control_is_in_the_row_or_in_its_overflow_menu_at_every_window_size) {
    ASSERT_TRUE(show_ct_image());
    // Folder, patient list, three tools, fit, 1:1, layout, reset, invert, overlays, the
    // window list, the study tools group (eight), Tags, Settings.
    constexpr size_t kControls = 22;
    const auto walk = [&](float x0, float x1, float y0, float y1, bool across) {
        // "across" walks the row's line along x; otherwise the probe walks down a column x0
        // between y0 and y1. Unused arguments are ignored.
        return across ? toolkit_probe::controls_across(shell, *app, y0, x0, x1, 2)
                      : toolkit_probe::controls_down(shell, *app, x0, y0, y1, 2);
    };
    const struct {
        float width, height;
        bool overflow;
    } sizes[] = {{640, 400, true}, {800, 600, true}, {1000, 700, true}, {1280, 800, false}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.width);
        // Each size is laid out in a frame of its own before the row is probed.
        shell.set_display_size(size.width, size.height);
        frame();
        std::vector<Control> row = walk(1, size.width, kRowY, 0, true);
        ASSERT_FALSE(row.empty());
        // The row keeps at least 4 pixels from the window's right edge.
        EXPECT_LE(row.back().to, size.width - 4) << "the row ends inside the window";
        if (!size.overflow) {
            EXPECT_EQ(row.size(), kControls);
            continue;
        }
        const Control more = row.back();
        row.pop_back();
        // The overflow button's right edge sits 8 pixels from the window's edge.
        EXPECT_NEAR(more.to, size.width - 8, 2.1) << "the overflow button at the right end";
        click(more.centre(), kRowY);
        frame();  // a menu is first laid out unseen, to learn its size
        const auto popup = open_popup();
        ASSERT_TRUE(popup);
        EXPECT_GE(popup->rect.left, 0);
        EXPECT_LE(popup->rect.right, size.width) << "the menu lies inside the window";
        EXPECT_LE(popup->rect.bottom, size.height);
        const float right = popup->rect.right - 12;
        // Entries are walked 12 pixels inside the menu's right edge. Each control that left the
        // row must appear once, so row and menu add up to kControls.
        const std::vector<Control> entries = walk(right, 0, popup->rect.top + 1, popup->rect.bottom, false);
        EXPECT_EQ(row.size() + entries.size(), kControls) << row.size() << " in the row";
        // y 5000 lies outside the window, which closes the menu without hitting a control.
        click(900, 5000);  // away: the menu closes
        EXPECT_FALSE(open_popup());

        // The last two: Tags, one click into the menu; the Dark check box of Settings, one
        // click into its submenu.
        ASSERT_GE(entries.size(), 2u);
        click(more.centre(), kRowY);
        // Tags is the second-to-last entry, and a single click on it acts and closes the menu.
        click(right, entries[entries.size() - 2].centre());
        EXPECT_FALSE(app->tags.is_closed()) << "Tags";
        EXPECT_FALSE(open_popup());
        // The tags view is reset so the next check starts with it closed.
        app->tags = TagsView{};
        frame();  // the Tags window, over the toolbar at the smallest sizes, goes
        click(more.centre(), kRowY);
        frame();
        // Hovering the last entry, Settings, opens its submenu; no click is needed.
        move(right, entries.back().centre());
        frame();
        const auto settings = open_popup();
        ASSERT_TRUE(settings && settings->id != popup->id) << "the Settings submenu opens under the pointer";
        // Beside its row, never over it (the toolkit's menus overlap by a few pixels, which
        // is the menu's margin, not its row); and inside the window.
        const float overlap = ImGui::GetStyle().ItemInnerSpacing.x;
        const bool beside = settings->rect.right <= popup->rect.left + overlap ||
                            settings->rect.left >= popup->rect.right - overlap ||
                            settings->rect.bottom <= entries.back().from || settings->rect.top >= entries.back().to;
        EXPECT_TRUE(beside) << "the submenu covers its row";
        EXPECT_GE(settings->rect.left, 0);
        EXPECT_LE(settings->rect.right, size.width);
        EXPECT_LE(settings->rect.bottom, size.height);
        // The Dark check box is the submenu's first line, centred half a frame height below the
        // top padding.
        const float dark_y = settings->rect.top + ImGui::GetStyle().WindowPadding.y + ImGui::GetFrameHeight() / 2;
        move(settings->rect.left + 16, dark_y);
        click(settings->rect.left + 16, dark_y);
        EXPECT_FALSE(app->dark_theme) << "Dark unticked";
        EXPECT_FALSE(open_popup()) << "the click closes the menus";
        // Dark is restored in the app and the shell, so the next size starts from the same theme.
        app::apply_theme(shell.context(), platform::Theme::Dark);
        app->dark_theme = true;
    }
}

// The overflow menu gains entries when the window narrows; placed by the width it had when
// last shown, it would open half outside the window's right edge. It lies inside the
// window in every frame it is seen, from the first.
TEST_F(Toolbar, the_overflow_menu_opens_inside_the_window_after_the_window_narrows) {
    ASSERT_TRUE(show_ct_image());
    const struct {
        float width, height;
    } sizes[] = {{1010, 700}, {800, 600}, {640, 400}, {1010, 700}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.width);
        shell.set_display_size(size.width, size.height);
        frame();
        // The centre of the overflow button, whose right edge sits 8 pixels from the window's
        // edge.
        const float x = size.width - 8 - app::kIconButtonSize / 2;
        // Press and release come in one frame, so the following frames are the first in which the
        // menu exists.
        frame({platform::pointer_button(0, true, x, kRowY), platform::pointer_button(0, false, x, kRowY)});
        int seen = 0;
        for (int i = 0; i < 4; ++i) {
            frame();
            const auto popup = open_popup();
            // A frame in which the menu exists but is not shown is skipped. Every frame in which
            // it is shown must lie inside the window.
            if (!popup || !popup->shown) continue;
            ++seen;
            EXPECT_GE(popup->rect.left, 0) << "frame " << i;
            EXPECT_LE(popup->rect.right, size.width) << "frame " << i << ": the menu lies inside the window";
        }
        // At least two of the four frames must show the menu, or the check above would prove
        // nothing.
        EXPECT_GE(seen, 2) << "the menu was shown";
        click(size.width / 3, 5000);  // away: the menu closes
        ASSERT_FALSE(open_popup());
    }
}

// The draw list vertices of the last frame in a colour, inside a control of the row.
int vertices_in(const Control& control, ImU32 colour) {
    int n = 0;
    // vertices_in lists the vertices of the last frame drawn in exactly this colour.
    for (const ImVec2& v : toolkit_probe::vertices_in(colour))
        n += v.x >= control.from - 2 && v.x <= control.to + 2 && v.y < 40;
    return n;
}

TEST_F(Toolbar, buttons_show_hover_and_selection_in_their_frame_and_icon_colours) {
    const std::vector<Control> controls = row();
    // These are the dark theme's look colours from the first test, as drawn.
    const ImU32 idle_icon = IM_COL32(215, 215, 215, 255), hover_icon = IM_COL32(245, 245, 245, 255);
    const ImU32 hover_fill = IM_COL32(70, 70, 70, 255), hover_outline = IM_COL32(150, 150, 150, 255);
    const ImU32 sel_fill = IM_COL32(0, 92, 128, 255), sel_stroke = IM_COL32(192, 222, 255, 255);
    const Control fit = controls[kFit], wl = controls[kWl], invert = controls[kInvert];

    // With the pointer away, Fit is idle: icon only, no fill of either the hover or the idle frame
    // colour. Window/level is the tool chosen at start, so it shows the selection colours without
    // the hover outline.
    move(900, 500);
    EXPECT_GT(vertices_in(fit, idle_icon), 0);
    EXPECT_EQ(vertices_in(fit, hover_fill) + vertices_in(fit, IM_COL32(60, 60, 60, 255)), 0) << "no frame";
    EXPECT_GT(vertices_in(wl, sel_fill), 0);
    EXPECT_GT(vertices_in(wl, sel_stroke), 0);
    EXPECT_EQ(vertices_in(wl, hover_outline), 0);

    // Hovering Fit swaps the idle icon colour for the hover colour and adds the frame fill and
    // outline.
    move(fit.centre(), kRowY);
    EXPECT_GT(vertices_in(fit, hover_fill), 0);
    EXPECT_GT(vertices_in(fit, hover_outline), 0);
    EXPECT_GT(vertices_in(fit, hover_icon), 0);
    EXPECT_EQ(vertices_in(fit, idle_icon), 0);

    // Selected and hovered together, window/level keeps the selection fill and stroke and gains
    // the hover outline.
    move(wl.centre(), kRowY);
    EXPECT_GT(vertices_in(wl, sel_fill), 0) << "selected and hovered: the selection fill";
    EXPECT_GT(vertices_in(wl, hover_outline), 0) << "with the hover outline";
    EXPECT_GT(vertices_in(wl, sel_stroke), 0);

    // The invert button is drawn after a reset of the same frame, so it shows the reset
    // state at once.
    app::active_cell(*app).invert = true;
    move(900, 500);
    // With the cell inverted, the invert button is drawn as selected.
    EXPECT_GT(vertices_in(invert, sel_fill), 0);
    const float x = controls[kReset].centre();
    // Press and release in one frame, aimed at Reset.
    frame({platform::pointer_button(0, true, x, kRowY), platform::pointer_button(0, false, x, kRowY)});
    // The reset acts in this frame; the invert button, drawn later in the same frame, already
    // shows no selection fill.
    frame();  // the release: the reset acts
    EXPECT_FALSE(app::active_cell(*app).invert);
    EXPECT_EQ(vertices_in(invert, sel_fill), 0);
}

}  // namespace
