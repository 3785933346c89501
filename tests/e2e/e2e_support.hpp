// Helpers of the end-to-end tests: a private Xvfb per test, the viewer started with its
// standard error in a file, window lookup and screenshots through xdotool and ImageMagick.
// Every wait is for what the test checks (a window, a line in the log, a screenshot that
// shows the outcome), never for a time: on a busy machine the viewer's frames come late.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/fixtures.hpp"
#include "support/waiting.hpp"

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string kTitle = "Brevalt Orvisca — image review only, not for diagnostic use";

// Starts a program with the given environment; its stderr goes to a file.
inline pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& stderr_file,
            int displayfd_pipe = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (displayfd_pipe >= 0) posix_spawn_file_actions_adddup2(&actions, displayfd_pipe, 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, displayfd_pipe >= 0 ? 4 : 3);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return error ? -1 : pid;
}

// The environment of this process with DISPLAY replaced (or removed) and no Wayland.
inline std::vector<std::string> environment(const std::optional<std::string>& display) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry = *e;
        if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=")) continue;
        env.emplace_back(entry);
    }
    if (display) env.push_back("DISPLAY=" + *display);
    return env;
}

// A stand-in default application: `xdg-open` is a shell script of the given body in
// `folder`/bin, which `path` puts first, and `folder`/run a private folder for
// XDG_RUNTIME_DIR (the document folder's home).
struct StandInOpener {
    StandInOpener(const fs::path& folder, const std::string& script) : bin(folder / "bin"), runtime(folder / "run") {
        fs::create_directories(bin);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        fixture::write_text(bin / "xdg-open", "#!/bin/sh\n" + script);
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        const char* old = std::getenv("PATH");
        path = bin.string() + ":" + (old ? old : "/usr/bin:/bin");
    }
    fs::path bin, runtime;
    std::string path;
};

// environment() with a stand-in default application (see StandInOpener).
inline std::vector<std::string> environment_with_opener(const std::optional<std::string>& display,
                                                        const fs::path& folder, const std::string& script) {
    const StandInOpener opener(folder, script);
    std::vector<std::string> env;
    for (auto& entry : environment(display))
        if (!entry.starts_with("PATH=") && !entry.starts_with("XDG_RUNTIME_DIR=")) env.push_back(entry);
    env.push_back("PATH=" + opener.path);
    env.push_back("XDG_RUNTIME_DIR=" + opener.runtime.string());
    return env;
}

// A colour read off a screenshot.
struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
    auto operator<=>(const Rgb&) const = default;
};

// Looks again and again (a screenshot, a log, a process) until `done` holds; whether it
// did before the limit. The pause between looks leaves the processor to the viewer.
template <std::predicate Done>
bool look_until(Done&& done, std::chrono::milliseconds limit = fixture::kWaitLimit) {
    return fixture::wait_until(done, [] {}, limit, 100ms);
}

// Waits for a child; nothing when it has not ended in time.
inline std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit = fixture::kWaitLimit) {
    std::optional<int> ended;
    look_until(
        [&] {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) ended = status;
            return ended.has_value();
        },
        limit);
    return ended;
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How long a busy machine kept some processes waiting for a processor: the run delay that
// Linux keeps for each of their threads (/proc/PID/task/TID/schedstat), from the first
// look to the last; threads born after the first look count from their start. A
// wall-clock bound on what a program does is checked where no thread waited more than a
// small part of it (a machine with processors to spare): a busier machine holds any
// program up, and the test then checks what holds at any speed. Where the kernel keeps no
// schedstat nothing is counted.
class ProcessorWaits {
public:
    explicit ProcessorWaits(std::vector<pid_t> pids) : pids_(std::move(pids)) {
        look();
        first_ = false;
    }
    void look() {
        for (const pid_t pid : pids_) {
            std::error_code error;
            for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end; !error && it != end;
                 it.increment(error)) {
                std::ifstream in(it->path() / "schedstat");
                uint64_t ran = 0, waited = 0;
                if (!(in >> ran >> waited)) continue;
                const std::string key = std::to_string(pid) + "/" + it->path().filename().string();
                if (!since_.contains(key)) since_[key] = first_ ? waited : 0;
                now_[key] = waited;
            }
        }
    }
    // The longest that one thread waited.
    std::chrono::nanoseconds longest() const {
        uint64_t most = 0;
        for (const auto& [key, waited] : now_) most = std::max(most, waited - std::min(waited, since_.at(key)));
        return std::chrono::nanoseconds(most);
    }

private:
    std::vector<pid_t> pids_;
    bool first_ = true;
    std::map<std::string, uint64_t> since_, now_;  // run delay (ns) by "PID/TID"
};

inline std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// A private X server for one test.
class Xvfb {
public:
    Xvfb(const fs::path& log) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = start({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"},
                     environment(std::nullopt), log, fds[1]);
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        const int limit_ms = int(std::chrono::milliseconds(fixture::kWaitLimit).count());
        while (pid_ > 0 && poll(&p, 1, limit_ms) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            if (!wait_for(pid_, 10s)) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
    }
    const std::optional<std::string>& display() const { return display_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::optional<std::string> display_;
};

inline bool have(const char* program) {
    return platform::run_capturing({"sh", "-c", std::string("command -v ") + program}).exit_status == 0;
}

// Waits until the file holds the text; returns the file's content at that moment (or at
// the limit).
inline std::string wait_for_text(const fs::path& file, const std::string& text,
                                 std::chrono::milliseconds limit = fixture::kWaitLimit) {
    std::string content;
    look_until([&] { return (content = read_file(file)).find(text) != std::string::npos; }, limit);
    return content;
}

// A screenshot of the window as PNG; false when it could not be taken.
inline bool screenshot(const std::string& window, const fs::path& png) {
    return platform::run_capturing({"import", "-window", window, png.string()}).exit_status == 0;
}

// A number that ImageMagick's convert prints; -1 when it cannot be computed.
inline double convert_figure(const std::vector<std::string>& argv) {
    const auto r = platform::run_capturing(argv);
    try {
        return r.exit_status == 0 ? std::stod(r.output) : -1.0;
    } catch (const std::exception&) {
        return -1.0;
    }
}

// Takes pictures until one passes the check; the last one taken.
template <typename Take, typename Check>
auto wait_for_picture(Take take, Check check) -> decltype(take()) {
    decltype(take()) picture;
    look_until([&] { return check(picture = take()); });
    return picture;
}

// A screenshot read as 8-bit RGB pixels, rows top to bottom; no pixels when it could not
// be read.
struct Screenshot {
    int width = 0, height = 0;
    std::string bytes;
    bool empty() const { return bytes.empty(); }
    // The pixel at (x, y); black outside the picture or when none was read.
    Rgb at(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height || empty()) return {};
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
        return {uint8_t(bytes[i]), uint8_t(bytes[i + 1]), uint8_t(bytes[i + 2])};
    }
};

inline Screenshot read_screenshot(const fs::path& png) {
    Screenshot shot;
    const fs::path raw = fs::path(png).replace_extension(".rgb");
    const auto size = platform::run_capturing({"identify", "-format", "%w %h", png.string()});
    if (size.exit_status != 0 || std::sscanf(size.output.c_str(), "%d %d", &shot.width, &shot.height) != 2) return shot;
    if (platform::run_capturing({"convert", png.string(), "-depth", "8", "RGB:" + raw.string()}).exit_status != 0)
        return shot;
    shot.bytes = read_file(raw);
    if (shot.bytes.size() != size_t(shot.width) * size_t(shot.height) * 3) shot.bytes.clear();
    return shot;
}

// The spread of grey values (0 … 1) inside a rectangle "WxH+X+Y" of a picture; a region
// drawn all in one colour has none.
inline double grey_spread(const fs::path& png, const std::string& crop) {
    return convert_figure({"convert", png.string(), "-crop", crop, "+repage", "-colorspace", "Gray", "-format",
                           "%[fx:standard_deviation]", "info:"});
}

// The mean absolute difference (0 … 1) of two pictures inside a rectangle "WxH+X+Y".
inline double mean_difference(const fs::path& a, const fs::path& b, const std::string& crop) {
    return convert_figure({"convert", a.string(), b.string(), "-crop", crop, "+repage", "-compose", "difference",
                           "-composite", "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"});
}

// How many pixels of a picture have this colour, within a tolerance ("0%": exactly;
// antialiased text needs some).
inline int count_colour(const fs::path& png, const std::string& colour, const std::string& fuzz = "0%") {
    const double n = convert_figure({"convert", png.string(), "-alpha", "off", "-fuzz", fuzz, "-fill", "black",
                                     "+opaque", colour, "-fill", "white", "-opaque", colour, "-format",
                                     "%[fx:int(mean*w*h+0.5)]", "info:"});
    return n < 0 ? 0 : int(n);
}

class ViewerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import", "convert"})
            if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
        xvfb_.emplace(dir / "xvfb.log");
        ASSERT_TRUE(xvfb_->display()) << read_file(dir / "xvfb.log");
        setenv("DISPLAY", xvfb_->display()->c_str(), 1);  // for xdotool and import
    }
    void TearDown() override {
        if (viewer_ > 0 && !ended_) {
            kill(viewer_, SIGKILL);
            waitpid(viewer_, nullptr, 0);
        }
    }

    // The window id once the viewer's window is mapped.
    std::string wait_for_window() {
        std::string window;
        look_until([&] {
            const auto r = platform::run_capturing({"xdotool", "search", "--onlyvisible", "--name", "^Brevalt Orvisca"});
            if (r.exit_status == 0 && !trimmed(r.output).empty()) window = trimmed(r.output.substr(0, r.output.find('\n')));
            return !window.empty();
        });
        return window;
    }

    // A screenshot of the window in the test's folder, or in BREVALT_E2E_SHOTS when that is
    // set (to keep the pictures for a look by eye).
    fs::path shot(const std::string& window, const std::string& name) {
        const char* keep = std::getenv("BREVALT_E2E_SHOTS");
        const fs::path png = (keep ? fs::path(keep) : dir.path()) / name;
        EXPECT_TRUE(screenshot(window, png));
        return png;
    }

    // Starts the viewer on a folder with BREVALT_AUTO_MPR set to `auto_mpr` ("1": the MPR
    // view, "3d": the 3D view, opened once the scan has found a series for it), with
    // --timing when asked, its standard error in `log`, and waits for its window: the
    // window id, empty when the viewer did not start or its window never showed.
    std::string open_volume_view(const fs::path& folder, const char* auto_mpr, const fs::path& log,
                                 bool timing = false) {
        auto env = environment(xvfb_->display());
        env.push_back(std::string("BREVALT_AUTO_MPR=") + auto_mpr);
        std::vector<std::string> argv{BREVALT_VIEWER};
        if (timing) argv.push_back("--timing");
        argv.push_back(folder.string());
        ended_ = false;
        viewer_ = start(argv, env, log);
        return viewer_ > 0 ? wait_for_window() : std::string();
    }

    // Starts the viewer on a folder with --timing and waits for its window and the end
    // of the scan; the window id goes into `window`.
    void open_scanned_viewer(const fs::path& folder, std::string& window) {
        const fs::path log = dir / "viewer.log";
        viewer_ = start({BREVALT_VIEWER, "--timing", folder.string()}, environment(xvfb_->display()), log);
        ASSERT_GT(viewer_, 0);
        window = wait_for_window();
        ASSERT_FALSE(window.empty()) << read_file(log);
        const std::string output = wait_for_text(log, "[timing] scan:");
        ASSERT_NE(output.find("[timing] scan:"), std::string::npos) << output;
    }

    // Ends the viewer with SIGTERM and expects a normal close (status 0); `log` is shown
    // when it does not close that way.
    void end_viewer_cleanly(const fs::path& log) {
        kill(viewer_, SIGTERM);
        const auto status = wait_for(viewer_);
        ASSERT_TRUE(status) << "the viewer did not end after SIGTERM";
        ended_ = true;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n" << read_file(log);
    }

    fixture::TempDir dir;
    std::optional<Xvfb> xvfb_;
    pid_t viewer_ = -1;
    bool ended_ = false;
};

}  // namespace e2e
