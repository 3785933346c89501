// The mouse over a viewport cell: the viewer frame by frame in the headless shell over a
// catalogue and a frame cache filled in memory (no files, no decode workers), and the
// presses, moves, releases and wheel turns of a pointer, each in a frame of its own.
#pragma once

#include <gtest/gtest.h>

#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

#include "app/selection.hpp"
#include "app/startup.hpp"
#include "app/viewing/cell_pipeline.hpp"
#include "app/viewing/viewport.hpp"
#include "app/viewing/viewport_grid.hpp"
#include "platform/headless.hpp"
#include "support/records.hpp"
#include "support/toolkit_probe.hpp"
#include "viewing/pan_zoom.hpp"

namespace cell_input {

using annot::ScreenPoint;
using viewing::ScreenRect;

using fixture::image_series;

inline platform::FrameInput input(std::vector<platform::InputEvent> events) {
    platform::FrameInput in;
    in.events = std::move(events);
    return in;
}

class MouseOverCell : public ::testing::Test {
protected:
    void SetUp() override {
        app = app::new_viewer_app(shell.context(), {std::nullopt, 256 * app::kMiB, false}, std::nullopt);
        loader::shutdown_pool(app->media.decode);
    }

    // A study of one series of `images` images, every one decoded as `frame`; the grid
    // rows × cols, each cell showing the series from image 0.
    SeriesKey show(size_t images, const std::shared_ptr<decode::DecodedFrame>& frame, uint64_t rows = 1,
                   uint64_t cols = 1) {
        const SeriesRecord series = image_series("I", images);
        for (const InstanceRecord& instance : series.instances)
            app->media.cache.entries[DecodeJob{{instance.file, 0}, false}] = FrameCacheEntry{frame, 256, 0};
        PatientRecord patient;
        patient.patient_id = "P";
        patient.patient_name = "Doe";
        patient.studies.push_back(StudyRecord{"S", "", "", "", "", {series}});
        app->media.model.patients.push_back(std::move(patient));
        app::set_grid(*app, rows, cols);
        app->shown_study = StudyKey{{"P", "Doe"}, "S"};
        const SeriesKey key{*app->shown_study, "I"};
        for (uint64_t i = 0; i < rows * cols; ++i) app::cell(*app, i).assigned_series = key;
        this->frame = frame;
        shell.frame(*app);
        shell.frame(*app);
        return key;
    }

    ScreenRect cell_rect(uint64_t i) const {
        const ScreenRect central = toolkit_probe::window("##central")->rect;
        return app::cell_rects(central, app->grid_rows, app->grid_cols, app->show_patient_list)[i];
    }
    ScreenRect image_rect(uint64_t i) {
        const ViewportState& c = app::cell(*app, i);
        return viewing::image_rect(cell_rect(i), float(frame->columns), float(frame->rows), c.zoom, c.pan);
    }
    ScreenPoint on_image(uint64_t i, ImagePoint p) {
        return annot::image_to_screen(image_rect(i), app::cell(*app, i).mirror, float(frame->columns),
                                      float(frame->rows), p);
    }

    void drag(int button, ScreenPoint from, ScreenPoint to, platform::Modifiers held = {}) {
        platform::FrameInput press = input({platform::pointer_button(button, true, from.x, from.y)});
        press.held = held;
        shell.frame(*app, press);
        shell.frame(*app, input({platform::pointer_moved(to.x, to.y)}));
        shell.frame(*app, input({platform::pointer_button(button, false, to.x, to.y)}));
        shell.frame(*app);
    }
    void click(ScreenPoint at) {
        shell.frame(*app, input({platform::pointer_button(0, true, at.x, at.y)}));
        shell.frame(*app, input({platform::pointer_button(0, false, at.x, at.y)}));
    }
    void wheel(ScreenPoint at, float dy, platform::Modifiers modifiers = {}) {
        shell.frame(*app, input({platform::pointer_moved(at.x, at.y), platform::wheel(0, dy, modifiers)}));
    }

    platform::HeadlessShell shell;
    std::unique_ptr<ViewerApp> app;
    std::shared_ptr<decode::DecodedFrame> frame;
};

}  // namespace cell_input
