// The 3D view of series whose geometry is extreme, under a virtual X server: 20 slices of
// 32 × 32 with a slice spacing, or a pixel spacing, of 1e6 mm are refused with their
// reason, while a needle of 0.001 mm pixels and 100 mm slices and a plate of 90 mm pixels
// are drawn; either within 2 s of the scan's end. SIGTERM ends the viewer within a second,
// normally, whatever it is doing: building the volume or drawing it. The times are held to
// their bounds where the machine let the viewer and its X server run (ProcessorWaits);
// the outcomes at any speed.
#include <fmt/ranges.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "in_process.hpp"
#include "volume/mpr.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace e2e;
using Clock = std::chrono::steady_clock;

struct Case {
    const char* name;
    double pixel_spacing, slice_spacing;
    std::optional<mpr::GeometryRefusal> refusal;  // none: drawn
};
const Case kCases[] = {
    {"slices 1e6 mm apart", 1, 1e6, mpr::GeometryRefusal::SliceSpacing},
    {"pixels of 1e6 mm", 1e6, 1, mpr::GeometryRefusal::PixelSpacing},
    {"needle", 0.001, 100, std::nullopt},
    {"plate", 90, 1, std::nullopt},
};

class VolumeGeometry : public ViewerFixture {};

// Whether the program's main thread has ended (or the process is gone): its own work is
// over, and the system tears the rest down.
bool main_thread_ended(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/task/{}/stat", pid, pid));
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= stat.size()) return true;
    const char state = stat[name_end + 2];
    return state == 'Z' || state == 'X';
}

// In this process, where each frame can be looked at: the time from the frame that sees
// the scan ended to the one that shows the refusal in the status line, or the 3D view's
// first picture. A refused series never gets as far as a 3D view.
TEST_F(VolumeGeometry, extreme_series_show_a_refusal_or_a_picture_within_two_seconds_of_the_scan) {
    const fixture::ScopedEnv auto_3d("BREVALT_AUTO_MPR", "3d");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / c.name;
        fixture::write_ct_stack(folder, 20, 32, {c.pixel_spacing, c.slice_spacing});
        Frames frames;
        std::optional<Clock::time_point> scanned, shown;
        std::optional<ProcessorWaits> waits;  // of this process and the X server, from the scan's end
        std::string status;
        bool picture = false, view3d = false;
        const auto look = [&](ViewerApp& viewer) {
            if (!scanned && !viewer.media.scan && viewer.media.scan_elapsed) {
                scanned = Clock::now();
                waits.emplace(std::vector<pid_t>{getpid(), xvfb_->pid()});
            }
            if (viewer.status) status = viewer.status->text;
            view3d = view3d || viewer.view3d;
            picture = viewer.view3d && viewer.view3d->raw_image;
            if (!scanned || shown) return;
            waits->look();
            if (picture || status.starts_with("Volume not available")) shown = Clock::now();
        };
        const auto drive = [&] { frames.wait_until([&] { return shown.has_value(); }); };
        const auto error = run_in_process(app::StartupOptions{folder, 256 * app::kMiB, false}, frames, look, drive,
                                          [](ViewerApp& viewer) { viewer.auto_mpr_pending = true; });
        ASSERT_FALSE(error) << *error;
        ASSERT_TRUE(scanned) << "the scan did not end";
        ASSERT_TRUE(shown) << "neither a refusal nor a picture; status: " << status;
        const double took = std::chrono::duration<double>(*shown - *scanned).count();
        const double waited = std::chrono::duration<double>(waits->longest()).count();
        std::printf("[volume] %s: %.3f s after the scan (a thread waited up to %.3f s for a processor)\n", c.name,
                    took, waited);
        if (waited < 0.2) {
            EXPECT_LE(took, 2.0) << "s after the scan";
        }
        if (c.refusal) {
            EXPECT_EQ(status, "Volume not available: " + std::string(mpr::refusal_text(*c.refusal)));
            EXPECT_FALSE(view3d) << "a 3D view was opened on the refused volume";
        } else {
            EXPECT_TRUE(picture) << status;
        }
    }
}

// The program itself, told to end as soon as its scan is over: the volume build, or the
// 3D rendering after it, is under way. Timed up to the end of its main thread: the system
// then removes the process, which on a starved machine takes its own time (the last thread
// unmapping the memory waits for a processor like any other). A machine short of
// processors may hold any process up for a moment, so a case that takes longer once is
// run a second time; a program that does not stop in time fails both, where the machine
// let it run. On a busier machine only the normal end is checked.
TEST_F(VolumeGeometry, sigterm_ends_the_viewer_within_a_second_while_the_volume_is_built_or_drawn) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / c.name;
        fixture::write_ct_stack(folder, 20, 32, {c.pixel_spacing, c.slice_spacing});
        std::vector<double> seconds, held_up;  // of each attempt; held up: the longest wait for a processor
        for (int attempt = 0; attempt < 2 && (seconds.empty() || seconds.back() > 1.0); ++attempt) {
            const fs::path log = dir / fmt::format("{} {}.log", c.name, attempt);
            const std::string window = open_volume_view(folder, "3d", log, true);
            ASSERT_FALSE(window.empty()) << read_file(log);
            const std::string scanned = wait_for_text(log, "[timing] scan:");
            ASSERT_NE(scanned.find("[timing] scan:"), std::string::npos) << scanned;

            ProcessorWaits waits({viewer_, xvfb_->pid()});
            const auto term = Clock::now();
            kill(viewer_, SIGTERM);
            EXPECT_TRUE(fixture::wait_until(
                [&] {
                    waits.look();
                    return main_thread_ended(viewer_);
                },
                [] {}, fixture::kWaitLimit, 1ms));
            seconds.push_back(std::chrono::duration<double>(Clock::now() - term).count());
            held_up.push_back(std::chrono::duration<double>(waits.longest()).count());
            const auto status = wait_for(viewer_);
            ASSERT_TRUE(status) << "the viewer did not end after SIGTERM";
            ended_ = true;
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n"
                                                                         << read_file(log);
        }
        // Held to the second: the attempts in which no thread waited a tenth of it.
        std::optional<double> fastest;
        for (size_t i = 0; i < seconds.size(); ++i)
            if (held_up[i] < 0.1) fastest = std::min(fastest.value_or(seconds[i]), seconds[i]);
        if (fastest) {
            EXPECT_LE(*fastest, 1.0) << fmt::format("{} s after SIGTERM, threads held up {} s", fmt::join(seconds, " s, "),
                                                    fmt::join(held_up, " s, "));
        }
    }
}

}  // namespace
