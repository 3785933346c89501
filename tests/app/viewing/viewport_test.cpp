// The viewport grid, the cell image pipeline and the viewport drawing: the decisions as
// plain functions, then the grid run frame by frame in the headless shell over a
// catalogue and a frame cache filled in memory (no files, no decode workers), and the
// mouse over a cell: the window/level drag, the wheel, zoom and pan.
#include <gtest/gtest.h>

#include <imgui.h>

#include <chrono>
#include <cmath>
#include <numeric>

#include "app/selection.hpp"
#include "app/startup.hpp"
#include "app/ui_text.hpp"
#include "app/viewing/cell_pipeline.hpp"
#include "app/viewing/viewport.hpp"
#include "app/viewing/viewport_grid.hpp"
#include "mouse_over_cell.hpp"
#include "platform/headless.hpp"
#include "support/fixtures.hpp"
#include "support/frames.hpp"
#include "support/records.hpp"
#include "support/toolkit_probe.hpp"
#include "support/waiting.hpp"
#include "viewing/pan_zoom.hpp"

namespace {

using namespace std::chrono_literals;
using annot::ScreenPoint;
using app::CellState;
using viewing::ScreenRect;

//-----------------------------------------------------------------------------
// Catalogue and frames in memory
//-----------------------------------------------------------------------------

InstanceRecord image_instance(const std::string& name, uint32_t frames = 1) {
    // The path is only a cache key. Fixtures that use it fill the frame cache by hand and shut the
    // decode pool down, so no file is ever read.
    InstanceRecord r;
    r.file = make_shared_path("/virtual/" + name);
    r.frames = frames;
    // A 4 × 4 single-frame size is nonzero, so the cell-state test treats an instance like this as
    // an image. It zeroes rows or columns when it needs a non-image instance.
    r.rows = r.columns = 4;
    r.sop_class_uid = "1.2.840.10008.5.1.4.1.1.2";
    // The instance UID reuses the name, so every instance in a series is distinct.
    r.sop_instance_uid = name;
    return r;
}

// Builds one single-frame instance per image, with the display order the same as the instance
// order. For example, image_series("I", 3) gives instances I-0, I-1 and I-2 and frames {0,0},
// {1,0} and {2,0}. With images = 0 the series has no instances and no frames, and callers then
// push their own non-image instances. needs_ordering is false, so nothing re-sorts the frames
// behind a test's back.
SeriesRecord image_series(const std::string& key, size_t images, const std::string& description = "") {
    SeriesRecord s;
    s.series_key = key;
    s.series_description = description;
    s.modality = "CT";
    s.needs_ordering = false;
    for (size_t i = 0; i < images; ++i) {
        s.instances.push_back(image_instance(key + "-" + std::to_string(i)));
        s.frames.push_back({i, 0});
    }
    return s;
}

// The one patient of these tests, and keys of its studies and series.
const PatientKey kPatient{"P1", "Doe Jane"};
// Every study and series key here hangs off the single kPatient, so keys built with these helpers
// match what add_study creates.
StudyKey study_of(const std::string& study) { return StudyKey{kPatient, study}; }
SeriesKey key_of(const std::string& study, const std::string& series) { return SeriesKey{study_of(study), series}; }

// Creates the patient only on the first call. Later studies are appended to patients[0], so one
// StudyModel can hold the shown study beside a compared or foreign one. The fixed date and
// description are the values the overlay test expects to see formatted.
void add_study(ViewerApp& app, const std::string& study, std::vector<SeriesRecord> series) {
    if (app.media.model.patients.empty())
        app.media.model.patients.push_back(fixture::patient_record("P1", "Doe Jane", "F"));
    app.media.model.patients[0].studies.push_back(
        StudyRecord{study, "20240102", "120000", "Study text", "", std::move(series)});
}

// Maps a display position to the decode job the cell pipeline asks for. frames[position] names the
// instance and its frame, and the flag is set only for instances with two or more frames. The
// series must exist and position must be below frames.size(). Neither is checked.
DecodeJob job_at(const ViewerApp& app, const SeriesKey& key, size_t position) {
    const SeriesRecord& s = *model::find_series(app.media.model, key);
    const InstanceRecord& instance = s.instances[s.frames[position].instance];
    return {{instance.file, s.frames[position].frame}, instance.frames >= 2};
}

// Position of a job in a series, for reading prefetch lists.
size_t position_of(const ViewerApp& app, const SeriesKey& key, const DecodeJob& job) {
    // A linear search through every position's job. SIZE_MAX for a job of another series shows up
    // as an odd value in the compared vector rather than failing here.
    const SeriesRecord& s = *model::find_series(app.media.model, key);
    for (size_t p = 0; p < s.frames.size(); ++p)
        if (job_at(app, key, p) == job) return p;
    return SIZE_MAX;
}

// Fills samples row by row as first + step·i. For example, grey_frame(4, 4) holds 0 … 15, and
// grey_frame(3, 2, −2, 1.5) holds −2, −0.5, 1, 2.5, 4 and 5.5. The range takes min and max of the
// two ends, so a negative step still yields a well-ordered pair. The frame must have at least one
// sample.
std::shared_ptr<decode::DecodedFrame> grey_frame(uint32_t columns, uint32_t rows, float first = 0, float step = 1) {
    auto frame = std::make_shared<decode::DecodedFrame>();
    frame->columns = columns;
    frame->rows = rows;
    std::vector<float> samples(size_t(columns) * rows);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = first + step * float(i);
    frame->sample_range = std::pair(std::min(samples.front(), samples.back()), std::max(samples.front(), samples.back()));
    frame->pixels = decode::GreyPixels{std::move(samples)};
    frame->photometric = "MONOCHROME2";
    frame->transfer_syntax = "Explicit VR Little Endian";
    return frame;
}

// Overwrites any earlier entry for the same job. Tests can therefore switch a position between an
// error and a frame between cases.
void put_in_cache(ViewerApp& app, const DecodeJob& job, decode::DecodeResult result) {
    app.media.cache.entries[job] = FrameCacheEntry{std::move(result), 256, 0};
}

// A result that holds an error in place of a frame. A cell whose wanted job maps to it reports
// CellState::DecodeError.
decode::DecodeResult decode_error(std::string text) {
    return std::make_shared<const decode::DecodeError>(decode::DecodeError::invalid(std::move(text)));
}

using toolkit_probe::vertices_in;

// The 0.01 slack absorbs float rounding at the rectangle's edges. An empty vertex list counts as
// false, so a check cannot pass when nothing was drawn in that colour.
bool all_inside(const std::vector<ImVec2>& points, const ScreenRect& r) {
    return !points.empty() && std::all_of(points.begin(), points.end(), [&](ImVec2 p) {
        return p.x >= r.left - 0.01f && p.x <= r.right + 0.01f && p.y >= r.top - 0.01f && p.y <= r.bottom + 0.01f;
    });
}

// One frame's input carrying just these events, with no modifiers held and the default frame time.
platform::FrameInput input(std::vector<platform::InputEvent> events) {
    platform::FrameInput in;
    in.events = std::move(events);
    return in;
}

// The cell texture in use (textures of dropped grids stay listed as freed).
const platform::TextureRecord* live_texture(const platform::HeadlessShell& shell) {
    // The loop runs to the end, so the last live "viewport" record wins. A grid rebuild leaves the
    // earlier records marked as freed.
    const platform::TextureRecord* found = nullptr;
    for (const auto& record : shell.textures())
        if (record.name == "viewport" && !record.freed) found = &record;
    return found;
}

// Tests find drawing by colour through vertices_in. These two are the active-cell outline and the
// loading text, and nothing else on screen uses them.
constexpr ImU32 kOutline = IM_COL32(70, 140, 220, 200);
constexpr ImU32 kLoadingLine = IM_COL32(255, 255, 0, 255);

//-----------------------------------------------------------------------------
// Decisions
//-----------------------------------------------------------------------------

TEST(viewport_pipeline, prefetch_reach_shrinks_with_the_number_of_cells) {
    // Entry k is the pair for k + 1 cells. From five cells on it stays {4, 2}. The prefetch-list
    // test below shows one cell reading 20 positions in the direction of travel, and sixteen cells
    // reading two positions behind.
    const std::pair<uint64_t, uint64_t> expected[] = {{20, 6}, {10, 3}, {6, 2}, {4, 2}, {4, 2}, {4, 2}, {4, 2},
                                                      {4, 2},  {4, 2},  {4, 2}, {4, 2}, {4, 2}, {4, 2}, {4, 2},
                                                      {4, 2},  {4, 2}};
    // Streaming the count names the failing cell count.
    for (uint64_t cells = 1; cells <= 16; ++cells) EXPECT_EQ(app::prefetch_reach(cells), expected[cells - 1]) << cells;
}

// The lists are taken in turn, one entry each, and repeats are dropped. Tracing it: 5 from list 0,
// then 6 from list 1. List 0's 6 repeats, so it is skipped, then 7 comes from list 1 and 4 from
// list 0. After that, 5 and 7 repeat. The empty third list adds nothing.
TEST(viewport_pipeline, merge_takes_every_cells_entries_in_turn_each_job_once) {
    auto job = [](int n) { return DecodeJob{{make_shared_path("/virtual/" + std::to_string(n)), 0}, false}; };
    const std::vector<std::vector<DecodeJob>> lists{{job(5), job(6), job(4), job(7)}, {job(6), job(7), job(5)}, {}};
    EXPECT_EQ(app::merge_prefetch_lists(lists), (std::vector<DecodeJob>{job(5), job(6), job(7), job(4)}));
    EXPECT_TRUE(app::merge_prefetch_lists({}).empty());
    // With the second argument false, the expected result keeps only the first job of each
    // non-empty list.
    EXPECT_EQ(app::merge_prefetch_lists(lists, false), (std::vector<DecodeJob>{job(5), job(6)}));
}

// The first cell whose index differs from base + offset decides the new base, as index − offset.
// The base is floored at 0 and capped at n − 4 for four cells. So {9,3} gives 6, and {12,3} is
// capped at 6. {1,3} would go below zero and gives 0. With n = 3 the cap is also 0. nullopt means
// no cell moved.
TEST(viewport_grid, stack_base_follows_the_first_moved_cell_without_unsigned_wrap) {
    using Cells = std::vector<app::StackedCell>;
    const struct {
        const char* name;
        uint64_t base;
        Cells cells;
        uint64_t n;
        std::optional<uint64_t> expected;
    } cases[] = {
        {"in place", 0, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 10, std::nullopt},
        {"last cell scrolled to the end", 0, {{0, 0}, {1, 1}, {2, 2}, {9, 3}}, 10, 6},
        {"first cell scrolled back", 6, {{2, 0}, {7, 1}, {8, 2}, {9, 3}}, 10, 2},
        {"clamped to the last full stack", 0, {{0, 0}, {1, 1}, {2, 2}, {12, 3}}, 10, 6},
        {"index below its offset", 3, {{3, 0}, {4, 1}, {5, 2}, {1, 3}}, 10, 0},
        {"fewer images than cells", 0, {{0, 0}, {2, 1}, {2, 2}, {3, 3}}, 3, 0},
        {"3 images in 4 cells stay", 0, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 3, std::nullopt},
        {"no stacked cell", 4, {}, 10, std::nullopt},
    };
    // SCOPED_TRACE tags each failure with the case name, since all cases share one loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::moved_stack_base(c.base, c.cells, c.n), c.expected);
    }
}

TEST(viewport_grid, cells_are_laid_out_row_by_row_with_gaps_and_a_minimum_size) {
    // The area is 806 × 402 at (100, 50). With the last argument true, the cells start 6 px in,
    // and a 2 px gap lies between columns and rows. So cell 3 begins at 106 + 399 + 2 = 507 and 50
    // + 200 + 2 = 252.
    const auto two_by_two = app::cell_rects(ScreenRect::sized(100, 50, 806, 402), 2, 2, true);
    ASSERT_EQ(two_by_two.size(), 4u);
    EXPECT_EQ(two_by_two[0], (ScreenRect{106, 50, 505, 250}));  // (800 − 2) / 2 wide, (402 − 2) / 2 tall
    EXPECT_EQ(two_by_two[3], (ScreenRect{507, 252, 906, 452}));
    EXPECT_TRUE(two_by_two[0].contains(505, 250)) << "the border is inside";
    // x = 506 falls in the gap between the first cell's right edge, 505, and the second cell's
    // left edge, 507.
    EXPECT_FALSE(two_by_two[0].contains(506, 100) || two_by_two[1].contains(506, 100)) << "the gap is in no cell";

    // Sixteen cells of at least 40 px cannot fit in 100 px, so they keep their minimum size and
    // overflow. The second cell starts at 6 + 40 + 2 = 48.
    const auto narrow = app::cell_rects({0, 0, 100, 100}, 4, 4, true);
    EXPECT_EQ(narrow[1], (ScreenRect{48, 0, 88, 40})) << "40 px cells overflowing the area";
    EXPECT_EQ(app::cell_rects({0, 0, 100, 100}, 1, 1, false)[0], (ScreenRect{0, 0, 100, 100}));
}

TEST(viewport_drawing, pixel_index_follows_the_image_rectangle_and_the_mirror) {
    using Index = std::optional<std::pair<uint32_t, uint32_t>>;
    // A 200 × 200 screen rectangle over a 512 × 512 image, so each pixel is 200/512 of a screen
    // unit. The centre (200, 100) lands at (100/200)·512 = 256. The far edge would give 512, which
    // is clamped to 511. Mirroring counts columns from the right edge, so the mirrored left edge
    // is column 511.
    const ScreenRect image{100, 0, 300, 200};
    const struct {
        bool mirror;
        float x, y;
        Index expected;
    } points[] = {
        {false, 100, 0, std::pair(0u, 0u)},       {false, 300, 200, std::pair(511u, 511u)},
        {false, 200, 100, std::pair(256u, 256u)}, {true, 100, 100, std::pair(511u, 256u)},  // mirrored left edge
        {true, 299.9f, 0, std::pair(0u, 0u)},     {false, 99.9f, 50, std::nullopt},
        {false, 150, 200.1f, std::nullopt},
    };
    for (const auto& p : points)
        EXPECT_EQ(app::screen_to_pixel_index(image, p.mirror, 512, 512, p.x, p.y), p.expected) << p.x << "," << p.y;
    // A zero-width rectangle yields no pixel. A zero-sized image still maps a point inside the
    // rectangle to (0, 0).
    EXPECT_EQ(app::screen_to_pixel_index({0, 0, 0, 10}, false, 4, 4, 0, 5), Index{}) << "no width";
    EXPECT_EQ(app::screen_to_pixel_index({0, 0, 10, 10}, false, 0, 0, 5, 5), Index(std::pair(0u, 0u))) << "no pixels";
}

TEST(viewport_drawing, corner_blocks_follow_the_size_class) {
    // Passed as info, its fields feed the corner texts below: the name, the date shown as
    // "2024-01-02", the description and the modality.
    const app::SeriesInfo info{"Doe Jane", "20240102", "Study text", "", "CT"};
    using Lines = std::vector<std::string>;
    auto texts = [](const std::vector<app::OverlayLine>& lines) {
        Lines out;
        for (const auto& l : lines) out.push_back(l.text);
        return out;
    };
    // Window is {centre, width}, shown as "W 400  L 40".
    const Window window{40, 400};
    const struct {
        const char* name;
        float width, height;
        std::optional<Window> window;
        bool lossy;
        Lines top_left, top_right, bottom_left, bottom_right;
    } cases[] = {
        {"large", 420, 300, window, true, {"Doe Jane", "Study text"}, {"2024-01-02", "CT"},
         {"3 / 10", "LOSSY COMPRESSED"}, {"(1,2)  5.0 HU", "W 400  L 40", "150%"}},
        {"medium", 419, 300, window, true, {"Doe Jane"}, {"CT"}, {"3 / 10", "LOSSY"}, {"W 400  L 40", "150%"}},
        {"small grey", 199, 300, window, false, {}, {}, {"3 / 10"}, {"W 400  L 40"}},
        {"small colour", 199, 300, {}, false, {}, {}, {"3 / 10"}, {"150%"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app::OverlayFacts facts;
        facts.size = app::size_class(c.width, c.height);
        facts.series = &info;
        // shown_index is zero-based, and the overlay counts from one, so 2 of 10 reads "3 / 10".
        facts.shown_index = 2;
        facts.count = 10;
        facts.lossy = c.lossy;
        facts.readout = "(1,2)  5.0 HU";
        facts.window = c.window;
        // 150.4 is printed rounded to a whole percent, "150%".
        facts.zoom_percent = 150.4f;
        const app::OverlayBlocks blocks = app::overlay_blocks(facts);
        EXPECT_EQ(texts(blocks.top_left), c.top_left);
        EXPECT_EQ(texts(blocks.top_right), c.top_right);
        EXPECT_EQ(texts(blocks.bottom_left), c.bottom_left);
        EXPECT_EQ(texts(blocks.bottom_right), c.bottom_right);
        if (c.lossy) {
            // The lossy line is the last bottom-left line in every lossy case, and it takes the
            // warning orange.
            EXPECT_EQ(blocks.bottom_left.back().colour, IM_COL32(255, 170, 60, 255));
        }
    }
    // Decode warnings follow the lossy line: all of them in a large cell, the first elsewhere.
    const std::vector<std::string> warnings{"JPEG: Corrupt JPEG data: bad Huffman code",
                                            "JPEG: Premature end of JPEG file"};
    // A large cell lists every warning after the position line, and a small cell lists only the
    // first. lines[0] is the position line, and warnings start at index 1.
    for (const auto& [width, shown] : {std::pair{420.0f, warnings.size()}, std::pair{199.0f, size_t{1}}}) {
        app::OverlayFacts facts;
        facts.size = app::size_class(width, 300);
        facts.count = 1;
        facts.warnings = warnings;
        const auto lines = app::overlay_blocks(facts).bottom_left;
        ASSERT_EQ(lines.size(), 1 + shown) << width;
        for (size_t i = 0; i < shown; ++i) {
            EXPECT_EQ(lines[1 + i].text, warnings[i]);
            EXPECT_EQ(lines[1 + i].colour, IM_COL32(255, 170, 60, 255));
        }
    }
    // Default facts, apart from a series whose name and description are both empty.
    app::OverlayFacts unnamed;
    const app::SeriesInfo nameless{"", "", "", "", "MR"};
    unnamed.series = &nameless;
    EXPECT_EQ(app::overlay_blocks(unnamed).top_left.front().text, "(no name)");
    EXPECT_EQ(app::overlay_blocks(unnamed).top_left.size(), 1u) << "no description line when both are empty";
}

TEST(viewport_drawing, pixel_readout_names_the_value_and_its_unit) {
    // In a 3 × 2 frame, sample (2, 1) is index 1·3 + 2 = 5, so its value is −2 + 1.5·5 = 5.5. With
    // no rescale type, the unit is empty and the text ends in a bare space.
    auto grey = grey_frame(3, 2, -2.0f, 1.5f);
    EXPECT_EQ(app::pixel_readout(*grey, 2, 1), "(2,1)  5.5 ");
    grey->rescale_type = "HU";
    EXPECT_EQ(app::pixel_readout(*grey, 0, 0), "(0,0)  -2.0 HU");
    // Column 3 lies past the last of the three columns, so there is no readout.
    EXPECT_EQ(app::pixel_readout(*grey, 3, 0), std::nullopt);
    decode::DecodedFrame colour;
    colour.columns = 1;
    colour.rows = 1;
    colour.pixels = decode::RgbPixels{{10, 20, 30}};
    EXPECT_EQ(app::pixel_readout(colour, 0, 0), "(0,0)  10 20 30");
}

TEST(viewport_drawing, documents_are_labelled_with_their_size) {
    // Sizes are whole kibibytes rounded down, with at least 1 KB. So 0 and 2047 both read "1 KB".
    // 1,572,864 bytes is 1.5 × 1024², shown as "1.5 MB".
    const std::pair<uint64_t, const char*> sizes[] = {
        {0, "1 KB"}, {1023, "1 KB"}, {2047, "1 KB"}, {2048, "2 KB"}, {1'572'864, "1.5 MB"}};
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(app::document_size_text(bytes), text) << bytes;
    // With a second argument of 1, the label carries no number. With 3 it does: the fourth
    // argument when given, otherwise the third plus one, so index 1 reads "#2".
    EXPECT_EQ(app::document_button_label("Open PDF", 1, 0, 7, 2048), "Open PDF  (2 KB)");
    EXPECT_EQ(app::document_button_label("Open PDF", 3, 1, std::nullopt, 2048), "Open PDF  #2  (2 KB)");
    EXPECT_EQ(app::document_button_label("Open PDF", 3, 1, 12, 2048), "Open PDF  #12  (2 KB)");
}

//-----------------------------------------------------------------------------
// The grid in the headless shell
//-----------------------------------------------------------------------------

class Viewport : public ::testing::Test {
protected:
    void SetUp() override {
        // The middle field is the frame cache budget, as the cache test below shows by passing
        // kBudget there.
        app = app::new_viewer_app(shell.context(), {std::nullopt, 256 * app::kMiB, false}, std::nullopt);
        loader::shutdown_pool(app->media.decode);  // requested jobs stay in the queue, where tests read them
    }

    // One study "S" with the given series; the grid rows × cols, every cell showing `shown`.
    SeriesKey show(std::vector<SeriesRecord> series, uint64_t rows = 1, uint64_t cols = 1) {
        // The key is taken before the vector is moved into the study. series must not be empty.
        // Unlike the mouse fixture's show, no frame is run here, so callers run their own.
        const SeriesKey key = key_of("S", series.front().series_key);
        add_study(*app, "S", std::move(series));
        app::set_grid(*app, rows, cols);
        app->shown_study = study_of("S");
        for (uint64_t i = 0; i < rows * cols; ++i) app::cell(*app, i).assigned_series = key;
        return key;
    }

    // The central panel's rectangle as laid out in the last frame.
    ScreenRect central_area() const {
        // Valid only once a frame has laid out the central window, because it reads the rectangle
        // the toolkit recorded in that frame.
        return toolkit_probe::window("##central")->rect;
    }

    platform::HeadlessShell shell;
    std::unique_ptr<ViewerApp> app;
};

TEST_F(Viewport, each_cell_state_follows_the_series_the_index_and_the_decode_result) {
    const struct {
        const char* name;
        int setup;
        CellState expected;
        ImU32 painted;  // a colour only that state paints
    } cases[] = {
        {"empty", 0, CellState::Empty, IM_COL32(70, 70, 70, 255)},
        {"documents", 1, CellState::Documents, IM_COL32(110, 190, 235, 255)},
        {"no images", 2, CellState::NoImages, IM_COL32(130, 130, 130, 255)},
        {"out of range", 3, CellState::OutOfRange, 0},
        {"loading", 4, CellState::Loading, IM_COL32(160, 160, 160, 255)},
        {"decode error", 5, CellState::DecodeError, IM_COL32(255, 128, 128, 255)},
        {"image", 6, CellState::Image, IM_COL32(215, 215, 215, 255)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The model, cache and grid are reset at the start of each case, so the entries of one
        // case cannot decide the state of the next.
        app->media.model = StudyModel{};
        app->media.cache.entries.clear();
        app::set_grid(*app, 1, 1);
        // The "D" series holds one instance with a second UID and zero size. The "documents" case
        // expects CellState::Documents for it.
        SeriesRecord documents = image_series("D", 0);
        InstanceRecord pdf = image_instance("pdf");
        pdf.sop_class_uid = "1.2.840.10008.5.1.4.1.1.104.1";
        pdf.rows = pdf.columns = 0;
        documents.instances.push_back(pdf);
        // The "O" series holds one instance with no rows, which the "no images" case expects to
        // read as NoImages.
        SeriesRecord other = image_series("O", 0);
        InstanceRecord thing = image_instance("thing");
        thing.rows = 0;
        other.instances.push_back(thing);
        add_study(*app, "S", {image_series("I", 3), documents, other});
        ViewportState& cell = app::active_cell(*app);
        const SeriesKey images = key_of("S", "I");
        if (c.setup == 1) cell.assigned_series = key_of("S", "D");
        if (c.setup == 2) cell.assigned_series = key_of("S", "O");
        if (c.setup >= 3) cell.assigned_series = images;
        // With three images, position 3 is one past the last. OutOfRange draws no colour of its
        // own, so its painted value of 0 skips the vertex check.
        if (c.setup == 3) {
            cell.stack_offset = 3;
            cell.image_index = 3;
        }
        if (c.setup == 5) put_in_cache(*app, job_at(*app, images, 0), decode_error("cut short"));
        // Setup 4 assigns the series but caches nothing, which gives Loading. Setup 5 caches an
        // error for position 0, and setup 6 caches a real frame.
        if (c.setup == 6) put_in_cache(*app, job_at(*app, images, 0), grey_frame(4, 4));
        shell.frame(*app);
        EXPECT_EQ(app::cell_state(*app, app::active_cell(*app)), c.expected);
        if (c.painted) {
            EXPECT_FALSE(vertices_in(c.painted).empty());
        }
        // Only a cell that shows a decoded image creates the viewport texture.
        EXPECT_EQ(shell.texture("viewport") != nullptr, c.setup == 6);
    }
}

TEST_F(Viewport, outlines_the_active_cell_and_a_press_activates_the_cell_under_it) {
    // show runs no frame, so this frame is the first layout of the single cell.
    show({image_series("I", 4)});
    shell.frame(*app);
    EXPECT_TRUE(vertices_in(kOutline).empty()) << "a single cell has no outline";

    // Changing the grid keeps cell 0 active. So before any press, the outline lies on cell 0's
    // rectangle.
    app::set_grid(*app, 2, 2);
    for (uint64_t i = 0; i < 4; ++i) app::cell(*app, i).assigned_series = key_of("S", "I");
    shell.frame(*app);
    const auto rects = app::cell_rects(central_area(), 2, 2, app->show_patient_list);
    EXPECT_TRUE(all_inside(vertices_in(kOutline), rects[0]));

    // Press and release go in separate frames, as a real pointer would deliver them.
    const auto press = [&](float x, float y) {
        shell.frame(*app, input({platform::pointer_button(0, true, x, y)}));
        shell.frame(*app, input({platform::pointer_button(0, false, x, y)}));
    };
    // On the border line (the toolkit floors the pointer position, so a border that falls
    // between two pixels is taken at the next one).
    press(std::ceil(rects[3].left), std::ceil(rects[3].top));
    EXPECT_EQ(app->active_index, 3u);
    EXPECT_EQ(app::active_cell(*app).assigned_series, (key_of("S", "I")));
    shell.frame(*app);
    EXPECT_TRUE(all_inside(vertices_in(kOutline), rects[3]));

    // One pixel right of cell 0 is the 2 px gap. A press there hits no cell and leaves cell 3
    // active.
    press(rects[0].right + 1, rects[0].centre_y());  // in the gap
    EXPECT_EQ(app->active_index, 3u);
}

// Runs the grid alone in a window covering the display, with the pointer facts given.
struct GridHarness final : platform::App {
    explicit GridHarness(ViewerApp& a) : viewer(a) {}
    // Empty, so events reach the toolkit unchanged.
    void raw_input_hook(platform::GuiContext&, std::vector<platform::InputEvent>&) override {}
    void update(platform::GuiContext& ctx) override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(area.width(), area.height()));
        ImGui::Begin("##grid", nullptr, ImGuiWindowFlags_NoDecoration);
        // dropped keeps this frame's return value, so a test can read whether the grid took the
        // drop.
        dropped = app::viewport_grid(viewer, ctx, area, pointer);
        ImGui::End();
    }
    ViewerApp& viewer;
    ScreenRect area{0, 0, 800, 600};
    app::PointerFacts pointer;
    bool dropped = false;
};

// With the patient list hidden, the 800 × 600 area splits into cells 399 px wide. Cell 0 spans x 0
// to 399 and cell 1 starts at 401, so x = 400 is the gap. (600, 450) is in cell 3 and (100, 450)
// in cell 2.
TEST_F(Viewport, a_dropped_series_lands_in_the_cell_of_the_shown_study_or_opens_its_own_grid) {
    GridHarness grid(*app);
    const struct {
        const char* name;
        const char* study;
        float x, y;
        bool pressed;
        bool dropped;
        uint64_t active;
    } cases[] = {
        {"onto cell 3 of the shown study", "S", 600, 450, false, true, 3},
        {"onto cell 2 of the compared study", "C", 100, 450, false, true, 2},
        {"into the gap", "S", 400, 450, false, false, 0},
        {"a press while dragging activates nothing", "S", 600, 100, true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilt in each case: "C" is added first and "S" second, under the same patient.
        app->media.model = StudyModel{};
        add_study(*app, "C", {image_series("J", 2)});
        show({image_series("I", 3), image_series("I2", 2)}, 2, 2);
        app->show_patient_list = false;
        app->compared_study = study_of("C");
        // The shown study drags its second series, "I2", so a drop shows as a changed assignment.
        // The compared study drags "J".
        const SeriesKey dragged = key_of(c.study, c.study == std::string("S") ? "I2" : "J");
        app->series_drag = SeriesDragPayload{dragged, "label"};
        // The three flags follow the case's pressed field: set, inverted and set again. The
        // dragged key comes last.
        grid.pointer = {std::pair(c.x, c.y), c.pressed, !c.pressed, c.pressed, dragged};
        shell.frame(grid);
        EXPECT_EQ(grid.dropped, c.dropped);
        EXPECT_EQ(app->active_index, c.active);
        EXPECT_EQ(app::active_cell(*app).assigned_series == dragged, c.dropped);
        // A drop clears the drag payload. When the drop is refused, the payload stays for a later
        // frame.
        EXPECT_EQ(app->series_drag.has_value(), !c.dropped);
        if (c.dropped) {
            // A dropped series starts at its first image.
            EXPECT_EQ(app::active_cell(*app).image_index, 0u);
        }
    }

    // A series of another study replaces the grid.
    app->media.model = StudyModel{};
    // "X" is neither shown nor compared, so dropping one of its series switches the shown study to
    // X and puts the series in the active cell.
    add_study(*app, "X", {image_series("K", 3)});
    show({image_series("I", 3)}, 2, 2);
    app->compared_study.reset();
    grid.pointer = {std::pair(600.0f, 450.0f), false, true, false, key_of("X", "K")};
    shell.frame(grid);
    EXPECT_TRUE(grid.dropped);
    EXPECT_EQ(app->shown_study, study_of("X"));
    EXPECT_EQ(app::active_cell(*app).assigned_series, (key_of("X", "K")));
}

TEST_F(Viewport, linked_cells_copy_a_view_change_and_a_stacked_series_scrolls_as_one) {
    const SeriesKey key = show({image_series("I", 10)}, 2, 2);
    // A frame range takes cell 3 out of the linking, both as follower and as leader.
    app->viewports[3].frame_range = std::pair(0ull, 5ull);
    shell.frame(*app);
    // The counter is cleared so that only the repaints from linking are counted.
    shell.reset_repaint_requests();

    // Cell 1 is changed while cell 0 stays active. The next frame copies zoom, pan, invert and
    // window to cells 0 and 2.
    ViewportState& changed = app->viewports[1];
    changed.zoom = 2;
    changed.pan = {5, 6};
    changed.invert = true;
    changed.window = Window{10, 20};
    shell.frame(*app);
    for (uint64_t i : {0, 2}) {
        const ViewportState& c = app::cell(*app, i);
        EXPECT_EQ(c.zoom, 2.0f) << i;
        EXPECT_EQ(c.pan, (std::array<float, 2>{5, 6}));
        EXPECT_TRUE(c.invert);
        EXPECT_EQ(c.window, std::optional(Window{10, 20}));
    }
    EXPECT_EQ(app->viewports[3].zoom, 1.0f) << "a cell with a frame range does not follow";
    EXPECT_GT(shell.repaint_requests(), 0);
    // Cell 3's own zoom must not spread to the active cell.
    app->viewports[3].zoom = 3;
    shell.frame(*app);
    EXPECT_EQ(app::active_cell(*app).zoom, 2.0f) << "nor does it lead";

    // Stacked 2 × 2 over 10 images.
    app->viewports[3].frame_range.reset();
    // Cell i shows image i, offset i, over base 0. Moving cell 3 to image 9 makes 9 − 3 = 6 the
    // base, the largest base that still fits all four cells.
    for (uint64_t i = 0; i < 4; ++i) {
        app::cell(*app, i).stack_offset = i;
        app::cell(*app, i).image_index = i;
    }
    app->stacked_series = key;
    app->viewports[3].image_index = 9;
    shell.frame(*app);
    EXPECT_EQ(app->stack_base, 6u);
    for (uint64_t i = 0; i < 4; ++i) EXPECT_EQ(app::cell(*app, i).image_index, 6 + i);
    // Moving the active cell 0 back to image 2 gives base 2, and cell 3 follows to 2 + 3 = 5. Its
    // navigated flag records a move made for it by the stack.
    app::active_cell(*app).image_index = 2;
    shell.frame(*app);
    EXPECT_EQ(app->stack_base, 2u);
    EXPECT_EQ(app->viewports[3].image_index, 5u);
    EXPECT_TRUE(app->viewports[3].navigated);
}

TEST_F(Viewport, texture_is_rebuilt_only_when_what_it_shows_changes) {
    const SeriesKey key = show({image_series("I", 1)});
    // The window comes from the sample range 0 … 15: centre 7.5 and width 15. Sample 0 maps to
    // byte 0, and sample 15, at offset 4·15 since each pixel takes four bytes, maps to 255.
    const auto frame = grey_frame(4, 4);  // samples 0 … 15, window from the range
    put_in_cache(*app, job_at(*app, key, 0), frame);
    shell.frame(*app);
    const platform::TextureRecord* texture = shell.texture("viewport");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(app::active_cell(*app).window, std::optional(Window{7.5, 15}));
    EXPECT_EQ(texture->format, platform::TextureFormat::Grey);
    const std::vector<uint8_t> first = texture->rgba;
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[4 * 15], 255);

    // Samples changed behind the key's back show only once the key changes.
    auto& samples = std::get<decode::GreyPixels>(frame->pixels).samples;
    // The frame is edited in place without touching the cell's texture key. The three frames below
    // must reuse the old texture.
    std::fill(samples.begin(), samples.end(), 7.5f);
    for (int i = 0; i < 3; ++i) shell.frame(*app);
    EXPECT_EQ(shell.texture("viewport")->rgba, first);
    // Invert changes the key, so the refill now reads the edited samples. Every sample is 7.5, so
    // the byte is the inverted voi_byte of 7.5.
    app::active_cell(*app).invert = true;
    shell.frame(*app);
    EXPECT_EQ(shell.texture("viewport")->rgba[4 * 15],
              255 - pixel::voi_byte(7.5, Window{7.5, 15}, decode::VoiFunction::Linear, false));
    EXPECT_EQ(shell.textures().size(), 1u) << "refilled, not created again";
}

TEST_F(Viewport, a_cell_waiting_for_its_frame_keeps_its_picture_and_asks_again_in_30_ms) {
    const SeriesKey key = show({image_series("I", 3)});
    const DecodeJob first = job_at(*app, key, 0);
    put_in_cache(*app, first, grey_frame(4, 4));
    shell.frame(*app);
    // Image 1 has no cache entry. The cell keeps drawing image 0, writes the loading line and
    // schedules a repaint.
    app::active_cell(*app).image_index = 1;
    // Cleared first, so the 30 ms found below comes from this frame alone.
    shell.clear_delayed_repaint();
    shell.frame(*app);
    ASSERT_TRUE(app::active_cell(*app).shown_frame);
    EXPECT_EQ(app::active_cell(*app).shown_frame->job, first);
    EXPECT_EQ(shell.earliest_delayed_repaint(), std::optional(30ms));
    EXPECT_FALSE(vertices_in(kLoadingLine).empty()) << "Loading… 2";
    ASSERT_FALSE(app->media.decode.queue->jobs.empty());
    EXPECT_EQ(app->media.decode.queue->jobs.front(), job_at(*app, key, 1)) << "the wanted image comes first";

    // A scan re-orders the series: the shown frame is now image 2, and the cell is there.
    SeriesRecord& series = *model::find_series(app->media.model, key);
    // After the swap, position 2 maps to the job already on screen. The cell showing image 2 then
    // has its frame, and nothing is waited for.
    std::swap(series.frames[0], series.frames[2]);
    app::active_cell(*app).image_index = 2;
    shell.clear_delayed_repaint();
    shell.frame(*app);
    EXPECT_EQ(app::active_cell(*app).shown_frame->index, 2u);
    EXPECT_FALSE(shell.earliest_delayed_repaint());
    EXPECT_TRUE(vertices_in(kLoadingLine).empty());
}

TEST_F(Viewport, stale_textures_ask_for_a_repaint_at_once) {
    const SeriesKey key = show({image_series("I", 1)});
    put_in_cache(*app, job_at(*app, key, 0), grey_frame(4, 4));
    shell.frame(*app);
    const struct {
        const char* name;
        void (*change)(ViewportState&);
        bool repaint;
    } cases[] = {
        {"unchanged", [](ViewportState&) {}, false},
        {"window", [](ViewportState& c) { c.window = Window{1, 2}; }, true},
        {"invert", [](ViewportState& c) { c.invert = !c.invert; }, true},
        {"no key", [](ViewportState& c) { c.texture_key.reset(); }, true},
        {"drag on a small image", [](ViewportState& c) { c.wl_dragging = true; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each change is undone after its check, so the cases do not add up.
        ViewportState saved = app::active_cell(*app);
        c.change(app::active_cell(*app));
        shell.reset_repaint_requests();
        app::request_cell_repaints(app::active_cell(*app), shell.context());
        EXPECT_EQ(shell.repaint_requests() > 0, c.repaint);
        app::active_cell(*app) = std::move(saved);
    }
}

TEST_F(Viewport, a_window_drag_on_a_large_image_shows_a_reduced_preview_until_release) {
    const struct {
        int max_side;
        uint64_t preview_width, preview_height, full_width, full_height;
    } cases[] = {{8192, 684, 500, 2050, 1500}, {512, 410, 300, 410, 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max_side);
        app->media.model = StudyModel{};
        app->media.cache.entries.clear();
        // Set before show and the first frame, so the texture is built under this limit.
        shell.set_max_texture_side(c.max_side);
        const SeriesKey key = show({image_series("I", 1)});
        put_in_cache(*app, job_at(*app, key, 0), grey_frame(2050, 1500));
        shell.frame(*app);
        const ScreenRect area = central_area();
        const float x = area.left + area.width() / 2, y = area.top + area.height() / 2;
        // The drag flag is set by hand and the press lands at the area's centre, so the preview is
        // built in this same frame.
        app::active_cell(*app).wl_dragging = true;
        shell.frame(*app, input({platform::pointer_button(0, true, x, y)}));
        const platform::TextureRecord* texture = live_texture(shell);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->texture.width, int(c.preview_width));
        EXPECT_EQ(texture->texture.height, int(c.preview_height));
        EXPECT_TRUE(app::active_cell(*app).wl_preview);
        shell.reset_repaint_requests();
        // The release in one frame and an empty frame after it let the drag end and the full-size
        // texture be rebuilt. The cleared counter shows that the release asked for a repaint.
        shell.frame(*app, input({platform::pointer_button(0, false, x, y)}));
        shell.frame(*app);
        EXPECT_FALSE(app::active_cell(*app).wl_dragging);
        EXPECT_FALSE(app::active_cell(*app).wl_preview);
        EXPECT_GT(shell.repaint_requests(), 0);
        texture = live_texture(shell);
        EXPECT_EQ(texture->texture.width, int(c.full_width));
        EXPECT_EQ(texture->texture.height, int(c.full_height));
    }
}

TEST_F(Viewport, first_image_timing_is_written_once_and_not_for_a_decode_error) {
    const SeriesKey key = show({image_series("I", 3)});
    app->timing = true;
    // Image 0 caches an error and image 1 a frame with a known decode time. The output below names
    // that time, 1.5ms, and the frame's size and syntax.
    put_in_cache(*app, job_at(*app, key, 0), decode_error("bad"));
    auto frame = grey_frame(4, 2);
    frame->decode_time = 1500us;
    put_in_cache(*app, job_at(*app, key, 1), frame);

    ::testing::internal::CaptureStderr();
    // Presenting an error marks the first image as timed without writing anything. So the run
    // never waits for a later good frame.
    app::sync_active_image(*app, app::active_cell(*app));
    app->presented();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(app->first_image_timed);

    // Cleared by hand, so the good frame at image 1 can be timed.
    app->first_image_timed = false;
    app::active_cell(*app).image_index = 1;
    ::testing::internal::CaptureStderr();
    app::sync_active_image(*app, app::active_cell(*app));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "not before the frame is on screen";
    ::testing::internal::CaptureStderr();
    // The first presented call writes the line. The switch back to image 0 and the second
    // presented call must add no second line.
    app->presented();
    app::active_cell(*app).image_index = 0;
    app::sync_active_image(*app, app::active_cell(*app));
    app->presented();
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(out.starts_with("[timing] first image on screen ")) << out;
    EXPECT_TRUE(out.ends_with(" after start (decode 1.5ms, 4×2, Explicit VR Little Endian)\n")) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

TEST_F(Viewport, prefetch_lists_read_the_current_image_then_neighbours_in_the_direction_of_travel) {
    const SeriesKey key = show({image_series("I", 100)});
    // Steps from `from` towards `to`, inclusive. The direction is chosen on every step, so from ==
    // to yields one element.
    auto range = [](uint64_t from, uint64_t to) {  // inclusive, either direction
        std::vector<uint64_t> r;
        for (uint64_t i = from;; from < to ? ++i : --i) {
            r.push_back(i);
            if (i == to) break;
        }
        return r;
    };
    // The current index, then ahead and behind one step at a time, each side stopping at its own
    // count.
    auto interleave = [](uint64_t at, uint64_t ahead, uint64_t behind) {
        std::vector<uint64_t> r{at};
        for (uint64_t d = 1; d <= std::max(ahead, behind); ++d) {
            if (d <= ahead) r.push_back(at + d);
            if (d <= behind) r.push_back(at - d);
        }
        return r;
    };
    // One cell, forward: 50, then ±1 … ±6 alternating, then 57 … 70 ahead, which is 20 past 50.
    // Backward mirrors this down to 30.
    std::vector<uint64_t> forward = interleave(50, 6, 6);
    for (uint64_t i : range(57, 70)) forward.push_back(i);
    std::vector<uint64_t> backward = interleave(50, 6, 6);
    for (uint64_t i : range(43, 30)) backward.push_back(i);
    const struct {
        const char* name;
        uint64_t cells, index;
        int8_t direction;
        std::vector<uint64_t> expected;
    } cases[] = {
        {"one cell, forward", 1, 50, 1, forward},
        {"one cell, backward", 1, 50, -1, backward},
        {"one cell near the start", 1, 2, 0, [&] {
             // Near the start, the behind side ends at 0 after 1. The ahead side carries on alone
             // to 22, which is 2 + 20.
             std::vector<uint64_t> r{2, 3, 1, 4, 0};
             for (uint64_t i : range(5, 22)) r.push_back(i);
             return r;
         }()},
        {"sixteen cells at the end", 16, 99, 0, {99, 98, 97}},
        {"an index past the end is clamped", 16, 120, 0, {99, 98, 97}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets the index and direction of travel directly, with no frame in between.
        app::active_cell(*app).image_index = c.index;
        app::active_cell(*app).last_direction = c.direction;
        std::vector<uint64_t> positions;
        for (const DecodeJob& job : app::cell_prefetch_list(*app, app::active_cell(*app), c.cells))
            positions.push_back(position_of(*app, key, job));
        EXPECT_EQ(positions, c.expected);
        // The first entry of the list also becomes the cell's wanted frame.
        EXPECT_EQ(app::active_cell(*app).wanted_frame, job_at(*app, key, c.expected.front()));
    }
}

TEST(viewport_pipeline, cine_keeps_to_its_schedule_and_restarts_from_now_when_far_behind) {
    using Clock = std::chrono::steady_clock;
    // A fixed epoch, so each case's times are plain offsets from t0.
    const Clock::time_point t0(10s);
    constexpr auto interval = std::chrono::microseconds(33'330);
    const struct {
        const char* name;
        std::optional<std::chrono::microseconds> last_due;  // after t0
        std::chrono::microseconds now;
        bool step;
        std::chrono::microseconds due;
        std::chrono::microseconds wait;  // until the next step
    } cases[] = {
        {"never stepped: at once", std::nullopt, 5000us, true, 5000us, 33'330us},
        {"not yet due", 0us, 20'000us, false, 0us, 13'330us},
        {"due exactly", 0us, 33'330us, true, 33'330us, 33'330us},
        // A frame that took 12 ms to draw steps late, and the next step comes that much sooner.
        {"late by the drawing time", 0us, 45'330us, true, 33'330us, 21'330us},
        {"one whole interval late keeps the schedule", 0us, 66'660us, true, 33'330us, 0us},
        {"more than one interval late restarts from now", 0us, 66'661us, true, 66'661us, 33'330us},
        {"a clock that reads earlier", 40'000us, 10'000us, false, 40'000us, 33'330us},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Clock::time_point> last = c.last_due ? std::optional(t0 + *c.last_due) : std::nullopt;
        const app::CineSchedule s = app::cine_schedule(last, t0 + c.now, interval);
        EXPECT_EQ(s.step, c.step);
        EXPECT_EQ(s.due, t0 + c.due);
        EXPECT_EQ(app::cine_wait(s.due, t0 + c.now, interval), c.wait);
    }

    // Frames that each take 45 ms to come round against a 33.33 ms clip: every frame steps,
    // none steps twice, and the schedule never lets more than one interval pile up.
    std::optional<Clock::time_point> due;
    int steps = 0;
    // now runs over 0, 45, … 9990 ms, which is 223 frames. Each is at least one interval after the
    // previous due time, so every frame steps exactly once.
    for (auto now = t0; now < t0 + 10s; now += 45ms) {
        const app::CineSchedule s = app::cine_schedule(due, now, interval);
        steps += s.step;
        EXPECT_LE(now - s.due, interval);
        due = s.due;
    }
    EXPECT_EQ(steps, 223) << "one step a frame: 10 s / 45 ms, no burst";

    // Frames that come every millisecond: 30 steps in a second, at the clip's own rate.
    due.reset();
    steps = 0;
    // 1000 frames one millisecond apart step at 0, 33.33, … 966.66 ms: 30 steps.
    for (auto now = t0; now < t0 + 1s; now += 1ms) {
        const app::CineSchedule s = app::cine_schedule(due, now, interval);
        steps += s.step;
        due = s.due;
    }
    EXPECT_EQ(steps, 30);
}

TEST_F(Viewport, cine_steps_at_the_frame_time_within_its_bounds) {
    SeriesRecord series = image_series("I", 2);
    // Frame times are read from the instance of the current image. The "J" series has none.
    series.instances[0].frame_time_ms = 5;
    series.instances[1].frame_time_ms = 2000;
    const SeriesKey key = show({series, image_series("J", 1)});
    const auto t0 = std::chrono::steady_clock::time_point(10s);
    EXPECT_EQ(app::cine_interval(*app, app::active_cell(*app)), 15ms) << "5 ms is raised to 15";
    app::active_cell(*app).image_index = 1;
    EXPECT_EQ(app::cine_interval(*app, app::active_cell(*app)), 500ms) << "2000 ms is lowered to 500";
    app::active_cell(*app).image_index = 0;

    app::active_cell(*app).cine_playing = true;
    const struct {
        std::chrono::milliseconds at;
        uint64_t index;
    } steps[] = {{0ms, 1}, {10ms, 1}, {499ms, 1}, {500ms, 0}, {514ms, 0}, {515ms, 1}, {100ms, 1}};
    for (const auto& s : steps) {
        shell.clear_delayed_repaint();
        app::cine_step(*app, app::active_cell(*app), shell.context(), t0 + s.at);
        EXPECT_EQ(app::active_cell(*app).image_index, s.index) << s.at.count();
        EXPECT_TRUE(shell.earliest_delayed_repaint());
    }
    EXPECT_EQ(app::active_cell(*app).last_direction, 1);

    // The repaint is asked for when the next step falls due, not one interval after now:
    // at 520 the step of 515 leaves 10 ms of image 1's 15.
    app::active_cell(*app).image_index = 1;
    // Last due was 515, and image 1 now lasts 15 ms. So at 520 the repaint is asked for in 515 +
    // 15 − 520 = 10 ms.
    model::find_series(app->media.model, key)->instances[1].frame_time_ms = 15;
    shell.clear_delayed_repaint();
    app::cine_step(*app, app::active_cell(*app), shell.context(), t0 + 520ms);
    EXPECT_EQ(shell.earliest_delayed_repaint(), std::optional(10ms));

    // A one-image series stops playback at the next step rather than stepping.
    app::active_cell(*app).assigned_series = key_of("S", "J");
    EXPECT_EQ(app::cine_interval(*app, app::active_cell(*app)), 66ms) << "no frame time";
    app::cine_step(*app, app::active_cell(*app), shell.context(), t0 + 1s);
    EXPECT_FALSE(app::active_cell(*app).cine_playing) << "one image stops cine";
    (void)key;
}

//-----------------------------------------------------------------------------
// The frame cache under a budget, with real files and decode workers
//-----------------------------------------------------------------------------

TEST(viewport_cache, a_stack_paged_through_holds_the_frames_on_screen_and_stays_within_the_budget_beside_them) {
    // 40 slices of 128 × 128 (65,792 bytes each in the cache) in a 4 × 4 stack: the 16
    // frames on screen alone cost more than the budget of about 12 frames, so nothing
    // beyond them may stay, and every page still shows its own 16 frames.
    fixture::TempDir dir;
    fixture::write_ct_stack(dir.path(), 40, 128);
    platform::HeadlessShell shell;
    // kFrame is the 65,792 bytes each 128 × 128 slice costs. The bound allows the larger of the
    // budget and 16 frames on screen, which is 1,052,672.
    constexpr uint64_t kBudget = 800'000, kFrame = 4 * 128 * 128 + 256;
    auto app = app::new_viewer_app(shell.context(), {std::nullopt, kBudget, false}, std::nullopt);
    app::start_scan(*app, shell.context(), dir.path());
    ASSERT_TRUE(fixture::frames_until(shell, *app, [&] { return !app->media.scan; })) << "the scan did not end";
    ASSERT_EQ(app->media.model.patients.size(), 1u);
    const StudyRecord& study = app->media.model.patients[0].studies.at(0);
    // Opening a 40-image series here gives a 4 × 4 grid. The ASSERT below checks this, because the
    // test's numbers depend on it.
    app::open_series(*app, model::series_key(app->media.model.patients[0], study, study.series.at(0)));
    ASSERT_EQ(app->grid_rows * app->grid_cols, 16u);

    // Cells past the last image, index 40 or more, have nothing to show and are skipped.
    auto all_shown = [&] {
        for (uint64_t i = 0; i < 16; ++i) {
            const ViewportState& c = app::cell(*app, i);
            if (c.image_index < 40 && (!c.shown_frame || c.shown_frame->index != c.image_index)) return false;
        }
        return true;
    };
    // Pages 0-15, 4-19, … 24-39 (Page Down moves a tenth of the 40 images), then back up.
    std::vector<platform::Key> keys(6, platform::Key::PageDown);
    keys.insert(keys.end(), 6, platform::Key::PageUp);
    // The loop runs one step more than there are keys, so the page reached by the last key is also
    // waited for and checked.
    for (size_t step = 0; step <= keys.size(); ++step) {
        int frames = 0;
        uint64_t most = 0;
        // More than two frames are required before waiting can end, so a page cannot count as
        // settled on the frame that moved to it.
        const auto settled = [&] {
            return frames > 2 && all_shown() && loader::pending_count(*app->media.decode.queue) == 0;
        };
        ASSERT_TRUE(fixture::wait_until(settled, [&] {
            shell.frame(*app);
            ++frames;
            // Keeps the largest cache use seen while waiting, not just the final value.
            most = std::max(most, app->media.cache.used_bytes);
        })) << "step " << step;
        ASSERT_LE(most, std::max(kBudget, 16 * kFrame)) << "step " << step;
        if (step < keys.size()) shell.frame(*app, {{platform::key_press(keys[step])}});
    }
    EXPECT_EQ(app::cell(*app, 0).image_index, 0u);
}

//-----------------------------------------------------------------------------
// The mouse over a cell: window/level, the wheel, zoom and pan
//-----------------------------------------------------------------------------

class ViewportMouse : public cell_input::MouseOverCell {};

TEST_F(ViewportMouse, window_level_drag_moves_centre_and_width_by_the_sample_range_step) {
    // Samples −1024 … 3071 give the window centre 1023.5 and width 4095.
    show(1, fixture::grey_frame(64, 64, -1024));  // samples −1024 … 3071: 4.095 per pixel
    ASSERT_EQ(app::active_cell(*app).window, (Window{1023.5, 4095}));
    const ScreenRect r = cell_rect(0);
    // A drag of +10 px across and +20 down. The centre gains 20·4.095 = 81.9, to 1105.4. The width
    // gains twice the across step, 81.9, to 4176.9.
    drag(0, {r.centre_x(), r.centre_y()}, {r.centre_x() + 10, r.centre_y() + 20});
    ASSERT_TRUE(app::active_cell(*app).window);
    EXPECT_NEAR(app::active_cell(*app).window->centre, 1023.5 + 20 * 4.095, 1e-9);
    EXPECT_NEAR(app::active_cell(*app).window->width, 4095.0 + 2 * 10 * 4.095, 1e-9);
    EXPECT_FALSE(app::active_cell(*app).wl_dragging) << "cleared once no button is held";

    // Colour has no window.
    app->media.model = StudyModel{};
    app->media.cache.entries.clear();
    show(1, fixture::rgb_frame(64, 64));
    ASSERT_FALSE(app::active_cell(*app).window);
    drag(0, {r.centre_x(), r.centre_y()}, {r.centre_x() + 10, r.centre_y() + 20});
    EXPECT_FALSE(app::active_cell(*app).window);
}

TEST_F(ViewportMouse, wheel_steps_images_and_ctrl_wheel_zooms_about_the_pointer) {
    show(5, fixture::grey_frame(64, 64));
    const ScreenRect r = cell_rect(0);
    // Whole pixels: the toolkit floors the pointer position.
    const ScreenPoint inside{std::floor(r.centre_x() + 50), std::floor(r.centre_y() - 30)};
    // A negative wheel turn steps forward through the images.
    wheel(inside, -1);
    EXPECT_EQ(app::active_cell(*app).image_index, 1u);
    EXPECT_EQ(app::active_cell(*app).last_direction, 1);
    // Half lines add up in wheel_accumulator until a whole line is reached.
    wheel(inside, -0.5f);
    wheel(inside, -0.5f);
    EXPECT_EQ(app::active_cell(*app).image_index, 2u) << "two half lines make one step";
    // Three lines back from image 2 stop at image 0. The unused line is dropped, not stored.
    wheel(inside, 3);
    EXPECT_EQ(app::active_cell(*app).image_index, 0u);
    EXPECT_EQ(app::active_cell(*app).last_direction, -1);
    EXPECT_FLOAT_EQ(app::active_cell(*app).wheel_accumulator, 0.0f)
        << "turning past the first image still uses up the lines";

    const ImagePoint under = annot::screen_to_image(image_rect(0), false, 64, 64, inside.x, inside.y);
    // Two lines with Ctrl zoom by e^(0.2·2) = 1.49, and the pan shifts so that the image point
    // under the pointer stays where it was.
    wheel(inside, 2, {.ctrl = true});
    EXPECT_EQ(app::active_cell(*app).image_index, 0u) << "no stepping with Ctrl held";
    EXPECT_NEAR(app::active_cell(*app).zoom, std::exp(0.4f), 1e-5);
    const ImagePoint after = annot::screen_to_image(image_rect(0), false, 64, 64, inside.x, inside.y);
    EXPECT_NEAR(after.x, under.x, 1e-3);
    EXPECT_NEAR(after.y, under.y, 1e-3);
}

TEST_F(ViewportMouse, zoom_and_pan_drags_and_a_double_click_resets_them) {
    show(1, fixture::grey_frame(64, 64));
    const ScreenRect r = cell_rect(0);
    const ScreenPoint centre{r.centre_x(), r.centre_y()};

    app->tool = ViewportTool::Zoom;
    // 100 px upward multiplies the zoom by e. Three more drags of 200 px would reach e^7 ≈ 1097,
    // which is held at the 64 limit checked below.
    drag(0, centre, {centre.x, centre.y - 100});
    EXPECT_NEAR(app::active_cell(*app).zoom, std::exp(1.0f), 1e-4) << "100 pixels up multiply by e";
    for (int i = 0; i < 3; ++i) drag(0, centre, {centre.x, centre.y - 200});
    EXPECT_FLOAT_EQ(app::active_cell(*app).zoom, 64.0f);

    app->tool = ViewportTool::Pan;
    // Zoom and pan are reset, so the pan drag starts from the origin.
    app::active_cell(*app).zoom = 1;
    app::active_cell(*app).pan = {0, 0};
    drag(0, centre, {centre.x + 15, centre.y - 7});
    EXPECT_EQ(app::active_cell(*app).pan, (std::array<float, 2>{15, -7}));

    app->tool = ViewportTool::Distance;
    // A right-button drag pans by (+5, +5) on top of (15, −7) and starts no distance measurement.
    drag(1, centre, {centre.x + 5, centre.y + 5});
    EXPECT_EQ(app::active_cell(*app).pan, (std::array<float, 2>{20, -2})) << "the right button pans whatever the tool";
    EXPECT_TRUE(app->media.measurements.empty());
    EXPECT_FALSE(app->measurement_draft);

    app::active_cell(*app).zoom = 3;
    platform::FrameInput pause;
    pause.delta_seconds = 1;  // the presses above are no part of the double click
    // A frame that lasts a whole second, so the earlier presses fall outside any double-click
    // interval.
    shell.frame(*app, pause);
    shell.frame(*app, input({platform::pointer_button(0, true, centre.x, centre.y)}));
    shell.frame(*app, input({platform::pointer_button(0, false, centre.x, centre.y)}));
    // The second press of the double click is held down here. Zoom stays at 3 until it is
    // released.
    shell.frame(*app, input({platform::pointer_button(0, true, centre.x, centre.y)}));
    EXPECT_FLOAT_EQ(app::active_cell(*app).zoom, 3.0f) << "the reset waits for the release";
    shell.frame(*app, input({platform::pointer_button(0, false, centre.x, centre.y)}));
    EXPECT_FLOAT_EQ(app::active_cell(*app).zoom, 1.0f);
    EXPECT_EQ(app::active_cell(*app).pan, (std::array<float, 2>{0, 0}));
}

}  // namespace
