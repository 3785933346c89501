// Cine playback of a 30 frames-a-second ultrasound clip, run in this process in its native
// window under a virtual X server: the hanging protocol starts the loop by itself, and
// about four seconds' worth of steps and of pictures reaching the screen are taken. The
// steps keep to the stored interval, whatever each frame takes to draw, and playback never
// runs faster than stored. How many pictures a second reach the screen depends on the
// processor the viewer gets: printed here, bench/viewing/cine_rate.sh measures it; and so
// does how many steps keep the interval, which is checked only when the pictures came
// about as often as the steps.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "in_process.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace e2e;

constexpr int kFrames = 60;
constexpr uint16_t kRows = 480, kColumns = 640;

// An 8-bit grey multi-frame ultrasound clip of kFrames frames, 33.33 ms apart; a bright
// bar moves across it, so every frame differs from the one before.
void write_clip(const fs::path& path) {
    std::vector<uint8_t> pixels(size_t(kFrames) * kRows * kColumns);
    for (int f = 0; f < kFrames; ++f)
        for (int y = 0; y < kRows; ++y)
            for (int x = 0; x < kColumns; ++x)
                pixels[(size_t(f) * kRows + y) * kColumns + x] =
                    std::abs(x - f * kColumns / kFrames) < 20 ? 230 : uint8_t((x + y) / 8);
    fixture::DicomBuilder()
        .grey_image(kRows, kColumns)
        .set_u16(0x0028, 0x0100, {8})
        .set_u16(0x0028, 0x0101, {8})
        .set_u16(0x0028, 0x0102, {7})
        .set(0x0028, 0x0008, std::to_string(kFrames))
        .set(0x0018, 0x1063, "33.33")
        .pixels(std::move(pixels), false)
        .set(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.3.1")
        .set(0x0008, 0x0018, "1.2.826.0.1.3680043.2.1125.91.1")
        .set(0x0008, 0x0060, "US")
        .set(0x0010, 0x0010, "Cine^Clip")
        .set(0x0020, 0x000D, "1.2.826.0.1.3680043.2.1125.91")
        .set(0x0020, 0x000E, "1.2.826.0.1.3680043.2.1125.91.2")
        .set(0x0020, 0x0013, "1")
        .write(path);
}

// What the driving thread reads after each frame: when playback stepped, and when the
// picture on screen changed.
struct Playback {
    std::optional<uint64_t> stepped;  // image index the cell shows or waits for
    std::optional<uint64_t> shown;    // image index of the picture drawn
    bool playing = false;
    std::vector<std::chrono::steady_clock::time_point> dues;  // of the steps, as scheduled
    std::vector<std::chrono::steady_clock::time_point> changes;

    void look(const ViewerApp& viewer) {
        const ViewportState& cell = app::active_cell(viewer);
        playing = cell.cine_playing;
        if (cell.cine_last_step && stepped != cell.image_index) dues.push_back(*cell.cine_last_step);
        stepped = cell.image_index;
        if (!cell.shown_frame) return;
        if (shown != cell.shown_frame->index) changes.push_back(std::chrono::steady_clock::now());
        shown = cell.shown_frame->index;
    }
};

class CineE2e : public ViewerFixture {};

TEST_F(CineE2e, a_30_frames_a_second_clip_plays_at_its_stored_rate) {
    const fs::path folder = dir / "us";
    write_clip(folder / "clip.dcm");

    Frames frames;
    Playback playback;
    bool started = false;
    double rate = 0;
    std::vector<double> steps, gaps;  // between consecutive steps and pictures, ms
    // The first forty pictures settle (decoding ahead, the fonts); the next 120, four
    // seconds' worth at the stored rate, are counted, and as many steps.
    constexpr size_t kSettle = 40, kCounted = 120;
    const auto drive = [&] {
        started = frames.wait_until([&] { return playback.playing && playback.changes.size() > 10; });
        if (!started) return;
        if (!frames.wait_until([&] {
                return playback.changes.size() > kSettle + kCounted && playback.dues.size() > kSettle + kCounted;
            }))
            return;
        std::lock_guard guard(frames.lock);
        const auto ms = [](auto from, auto to) { return std::chrono::duration<double, std::milli>(to - from).count(); };
        const auto& changes = playback.changes;
        rate = double(kCounted) / ms(changes[kSettle], changes[kSettle + kCounted]) * 1000;
        for (size_t k = kSettle + 1; k <= kSettle + kCounted; ++k) {
            gaps.push_back(ms(changes[k - 1], changes[k]));
            steps.push_back(ms(playback.dues[k - 1], playback.dues[k]));
        }
    };
    const auto error = run_in_process(app::StartupOptions{folder, 256 * app::kMiB, false}, frames,
                                      [&](ViewerApp& viewer) { playback.look(viewer); }, drive);
    ASSERT_FALSE(error) << *error;
    ASSERT_TRUE(started) << "the clip did not start playing";
    ASSERT_FALSE(gaps.empty()) << "no picture changed while counted";
    std::sort(gaps.begin(), gaps.end());
    std::printf("[cine] %.1f frames a second shown of a 30 frames-a-second clip (median %.1f ms apart)\n", rate,
                gaps[gaps.size() / 2]);
    RecordProperty("frames_per_second", std::to_string(rate));
    // At any speed: a picture is seen no sooner than its step falls due, and the steps come
    // at least an interval apart (below), so 120 pictures span at least 118 intervals.
    EXPECT_LE(rate, 31.5) << "playback ran ahead of the stored rate";
    // Each step is due 33.33 ms after the one before. A frame drawn more than a whole
    // interval late restarts playback from the frame in hand, so that step comes more than
    // two intervals after the one before; never sooner, never in between.
    const double interval = 33.33;
    const auto keeps = [&](double s) { return std::abs(s - interval) < 0.01; };
    for (const double s : steps) EXPECT_TRUE(keeps(s) || s > 2 * interval) << s << " ms after the step before";
    // Steps timed from the frame that took them would never keep the interval (here 66.7 ms
    // apart, every other frame). How many keep it depends on the frames: when the pictures
    // typically follow each other within one and a half intervals, most frames come in
    // time; a machine that draws a frame every other interval or less restarts every step.
    if (gaps[gaps.size() / 2] < 1.5 * interval) {
        EXPECT_GE(std::count_if(steps.begin(), steps.end(), keeps), std::ssize(steps) / 4)
            << "the steps do not keep the stored interval";
    }
}

}  // namespace
