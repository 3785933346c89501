// Key images on screen: whether a cell position shows one, the key positions of a cell,
// and the step to the next one.
#include <gtest/gtest.h>

#include <string>

#include "app/key_images.hpp"
#include "app/selection.hpp"
#include "app/startup.hpp"
#include "platform/headless.hpp"
#include "support/records.hpp"

namespace {

using fixture::image_series;

TEST(key_images, positions_count_from_the_frame_range_start) {
    // Each instance of the 30-image series "K" is identified as "K-" plus its index, as the keys
    // and the expected positions show.
    const SeriesRecord series = image_series("K", 30);
    const std::unordered_set<std::string> keys{"K-23", "K-27", "elsewhere"};
    // With a range starting at 20 and 10 images, K-23 and K-27 map to positions 3 and 7. Without a
    // range they keep 23 and 27. The "elsewhere" key matches nothing and is ignored.
    EXPECT_EQ(app::key_image_positions(series, keys, 20, 10), (std::vector<uint64_t>{3, 7}));
    EXPECT_EQ(app::key_image_positions(series, keys, std::nullopt, 30), (std::vector<uint64_t>{23, 27}));
    EXPECT_EQ(app::key_image_positions(series, {}, std::nullopt, 30), (std::vector<uint64_t>{}));
    EXPECT_FALSE(extra::is_key_image(series, 20, keys, 10)) << "position 10 lies beyond the series";
    EXPECT_FALSE(extra::is_key_image(series, UINT64_MAX, keys, 2)) << "no wrap past the end";

    // The cursor starts at position 4 of 10 within the range from 20. Its first step returns 7
    // (K-27) and moves next to 8. The next step finds no key before 10 and leaves next at 10.
    app::NextKeyImagePosition cursor = app::next_key_image_position(series, 20, keys, 4, 10);
    EXPECT_EQ(cursor.step(), std::optional<uint64_t>(7));
    EXPECT_EQ(cursor.next, 8u);
    EXPECT_EQ(cursor.step(), std::nullopt);
    EXPECT_EQ(cursor.next, 10u);
}

TEST(key_images, the_next_one_lies_forward_then_wraps_and_is_never_the_current_one) {
    platform::HeadlessShell shell;
    auto app = app::new_viewer_app(shell.context(), {std::nullopt, 256 * app::kMiB, false}, std::nullopt);
    // The decode pool is shut down before the model is filled by hand, so only the key-image
    // stepping acts on it.
    loader::shutdown_pool(app->media.decode);
    PatientRecord patient;
    patient.patient_id = "P";
    patient.patient_name = "Doe";
    patient.studies.push_back(StudyRecord{"S", "", "", "", "", {image_series("K", 10)}});
    app->media.model.patients.push_back(std::move(patient));
    // The series key names patient ("P", "Doe"), matching the fields set on the hand-built
    // patient.
    app::active_cell(*app).assigned_series = SeriesKey{{{"P", "Doe"}, "S"}, "K"};
    // Cases: from 5 the next key is 7 (forward, direction 1). From 7 the search wraps to 3,
    // recorded as direction -1. From 0 it reaches 3. When the only key is the current image, or
    // there are no keys, the index stays and the direction stays 0.
    const struct {
        std::unordered_set<std::string> keys;
        uint64_t from, to;
        int8_t direction;
    } cases[] = {
        {{"K-3", "K-7"}, 5, 7, 1},
        {{"K-3", "K-7"}, 7, 3, -1},
        {{"K-3", "K-7"}, 0, 3, 1},
        {{"K-7"}, 7, 7, 0},  // the only key image is the current one
        {{}, 2, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        app->media.model.patients.front().key_images = c.keys;
        app::active_cell(*app).image_index = c.from;
        app::active_cell(*app).last_direction = 0;
        app::goto_next_key_image(*app);
        EXPECT_EQ(app::active_cell(*app).image_index, c.to);
        EXPECT_EQ(app::active_cell(*app).last_direction, c.direction);
    }
}

}  // namespace
