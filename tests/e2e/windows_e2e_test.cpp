// The Tags and Help / About windows of the real program under a virtual X server: the
// Tags window of a real file, filtered by typing into its search box, and the Help /
// About window with its logo and a Close button that closes it, checked on screenshots.
// Set BREVALT_E2E_SHOTS to a folder to keep the screenshots for a look.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "support/fixtures.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts a program with the given environment; its stderr goes to a file.
pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& stderr_file,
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
std::vector<std::string> environment(const std::optional<std::string>& display) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry = *e;
        if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=")) continue;
        env.emplace_back(entry);
    }
    if (display) env.push_back("DISPLAY=" + *display);
    return env;
}

std::optional<int> wait_for(pid_t pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string first_line(const std::string& s) {
    std::string line = s.substr(0, s.find('\n'));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

bool run(const std::vector<std::string>& argv) { return platform::run_capturing(argv).exit_status == 0; }

// A private X server for one test.
class Xvfb {
public:
    explicit Xvfb(const fs::path& log) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = start({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"},
                     environment(std::nullopt), log, fds[1]);
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (pid_ > 0 && poll(&p, 1, 15000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        if (!wait_for(pid_, 10s)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::optional<std::string>& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::optional<std::string> display_;
};

// A screenshot as RGB bytes, in window pixels.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;

    struct Rgb {
        int r, g, b;
    };
    Rgb at(int x, int y) const {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
    // Whether any pixel of the rectangle passes the test.
    template <typename Test>
    bool any(int x0, int y0, int x1, int y1, Test test) const {
        for (int y = std::max(y0, 0); y < std::min(y1, height); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, width); ++x)
                if (test(at(x, y))) return true;
        return false;
    }
    // The spread of the grey values of a rectangle (0 … 255): text on a plain
    // background has some, an empty area none.
    double spread(int x0, int y0, int x1, int y1) const {
        double sum = 0, squares = 0, n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const Rgb p = at(x, y);
                const double grey = (p.r + p.g + p.b) / 3.0;
                sum += grey;
                squares += grey * grey;
                ++n;
            }
        return n > 0 ? std::sqrt(std::max(squares / n - (sum / n) * (sum / n), 0.0)) : 0;
    }
};

// The toolkit's buttons: a blue fill, brighter under the pointer.
bool button_fill(Picture::Rgb p) { return p.b > 90 && p.b > p.r + 40 && p.g < p.b; }

class WindowsE2e : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import", "convert"})
            if (!run({"sh", "-c", std::string("command -v ") + tool})) GTEST_SKIP() << tool << " is not installed";
        xvfb_.emplace(dir / "xvfb.log");
        ASSERT_TRUE(xvfb_->display()) << read_file(dir / "xvfb.log");
        setenv("DISPLAY", xvfb_->display()->c_str(), 1);  // for xdotool and import
    }
    void TearDown() override {
        if (viewer_ <= 0) return;
        kill(viewer_, SIGKILL);
        waitpid(viewer_, nullptr, 0);
    }

    // Starts the viewer on a folder and waits for its window and the end of the scan.
    void open_viewer(const fs::path& folder) {
        log_ = dir / "viewer.log";
        viewer_ = start({BREVALT_VIEWER, "--timing", folder.string()}, environment(xvfb_->display()), log_);
        ASSERT_GT(viewer_, 0);
        for (int i = 0; i < 300 && window_.empty(); ++i) {
            const auto r = platform::run_capturing({"xdotool", "search", "--onlyvisible", "--name", "^Brevalt Orvisca"});
            if (r.exit_status == 0) window_ = first_line(r.output);
            if (window_.empty()) std::this_thread::sleep_for(100ms);
        }
        ASSERT_FALSE(window_.empty()) << read_file(log_);
        for (int i = 0; i < 300 && read_file(log_).find("[timing] scan:") == std::string::npos; ++i)
            std::this_thread::sleep_for(100ms);
        ASSERT_NE(read_file(log_).find("[timing] scan:"), std::string::npos) << read_file(log_);
    }

    // A click in window pixels. The pointer then moves on a little: the toolkit shows a
    // new popup one frame after it opens, and the program draws a frame only on input.
    void click(int x, int y) {
        ASSERT_TRUE(run({"xdotool", "mousemove", "--window", window_, std::to_string(x), std::to_string(y)}));
        std::this_thread::sleep_for(150ms);
        ASSERT_TRUE(run({"xdotool", "mousedown", "1"}));
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(run({"xdotool", "mouseup", "1"}));
        std::this_thread::sleep_for(150ms);
        ASSERT_TRUE(run({"xdotool", "mousemove_relative", "--", "1", "1"}));
        std::this_thread::sleep_for(400ms);
    }

    Picture screenshot(const std::string& name) {
        const fs::path png = dir / (name + ".png"), ppm = dir / (name + ".ppm");
        EXPECT_TRUE(run({"import", "-window", window_, png.string()}));
        EXPECT_TRUE(run({"convert", png.string(), ppm.string()}));
        if (const char* keep = std::getenv("BREVALT_E2E_SHOTS"))
            fs::copy_file(png, fs::path(keep) / ("windows_" + name + ".png"), fs::copy_options::overwrite_existing);
        // Binary PPM: "P6", width, height, 255, then the bytes.
        const std::string bytes = read_file(ppm);
        Picture picture;
        int max = 0, consumed = 0;
        if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &picture.width, &picture.height, &max, &consumed) != 3)
            return picture;
        const size_t data = size_t(consumed) + 1;
        picture.rgb.assign(bytes.begin() + long(data), bytes.end());
        EXPECT_EQ(picture.rgb.size(), size_t(picture.width) * size_t(picture.height) * 3);
        return picture;
    }

    // The centres of the toolbar's buttons, left to right.
    std::vector<int> toolbar_buttons(const Picture& picture) {
        std::vector<int> centres;
        const int y = 10;  // inside the buttons' frames, above their labels
        for (int x = 0; x < picture.width;) {
            if (!button_fill(picture.at(x, y))) {
                ++x;
                continue;
            }
            const int begin = x;
            while (x < picture.width && button_fill(picture.at(x, y))) ++x;
            if (x - begin > 20) centres.push_back((begin + x) / 2);
        }
        return centres;
    }

    fixture::TempDir dir;
    std::optional<Xvfb> xvfb_;
    pid_t viewer_ = -1;
    std::string window_;
    fs::path log_;
};

// Where the toolkit puts a window the first time it is shown, in window pixels.
constexpr int kWindowX = 60, kWindowY = 60;

TEST_F(WindowsE2e, tags_window_shows_a_real_file_and_its_search_box_filters_the_rows) {
    REQUIRE_TESTDATA(data);
    const fs::path folder = dir / "ct";
    fs::create_directories(folder);
    fs::copy_file(data / "codecs" / "uncompressed" / "CT_small.dcm", folder / "CT_small.dcm");
    open_viewer(folder);

    const std::vector<int> buttons = toolbar_buttons(screenshot("start"));
    ASSERT_GE(buttons.size(), 3u) << "Open folder…, Patients, Tags";
    click(buttons[2], 17);
    // The rows of the Tags window (760 × 520): below the path, search row and count.
    const int left = kWindowX + 8, right = kWindowX + 740, top = kWindowY + 100, bottom = kWindowY + 500;
    const Picture all = screenshot("tags");
    EXPECT_GT(all.spread(left, top, right, bottom), 20) << "the rows of the file";
    EXPECT_TRUE(all.any(kWindowX + 326, kWindowY + 44, kWindowX + 352, kWindowY + 66, button_fill))
        << "the search box's clear button";

    click(kWindowX + 190, kWindowY + 54);  // into the search box
    ASSERT_TRUE(run({"xdotool", "type", "--delay", "40", "  PatientName "}));
    ASSERT_TRUE(run({"xdotool", "mousemove_relative", "--", "1", "1"}));
    std::this_thread::sleep_for(500ms);
    const Picture filtered = screenshot("tags_filtered");
    // One row passes: text in the first row's band, nothing below it.
    EXPECT_GT(filtered.spread(left, top - 16, right, top + 2), 10) << "the PatientName row";
    EXPECT_LT(filtered.spread(left, top + 20, right, bottom), all.spread(left, top, right, bottom) / 4)
        << "the other rows are filtered out";
}

TEST_F(WindowsE2e, help_window_shows_its_logo_and_a_close_button_that_closes_it) {
    fs::create_directories(dir / "empty");
    open_viewer(dir / "empty");  // no study is needed
    const std::vector<int> buttons = toolbar_buttons(screenshot("start"));
    ASSERT_GE(buttons.size(), 4u) << "Open folder…, Patients, Tags, Settings";
    click(buttons[3], 17);
    // The settings menu opens under the pointer; "Help / About" is its last entry: the
    // lowest white text right of the patient list, in the otherwise empty central area.
    const Picture menu = screenshot("menu");
    const int text_x0 = buttons[3] + 40, text_x1 = buttons[3] + 80;
    int last_text_row = -1;
    for (int y = 30; y < 300; ++y)
        if (menu.any(text_x0, y, text_x1, y + 1, [](Picture::Rgb p) { return p.r > 200 && p.g > 200 && p.b > 200; }))
            last_text_row = y;
    ASSERT_GT(last_text_row, 30) << "no menu under the Settings button";
    click(text_x0 + 10, last_text_row - 5);

    const Picture help = screenshot("help");
    // The logo, left of the about block: its teal measurement line.
    EXPECT_TRUE(help.any(kWindowX + 4, kWindowY + 24, kWindowX + 76, kWindowY + 140, [](Picture::Rgb p) {
        return p.g > p.r + 40 && p.b > p.r + 30 && p.g > 110;
    })) << "the logo";
    // The Close button at the bottom right of the 640 × 700 window.
    const int close_x = kWindowX + 640 - 30, close_y = kWindowY + 700 - 24;
    ASSERT_TRUE(help.any(close_x - 25, close_y - 10, close_x + 25, close_y + 10, button_fill)) << "the Close button";

    click(close_x, close_y);
    const Picture closed = screenshot("help_closed");
    EXPECT_FALSE(closed.any(close_x - 25, close_y - 10, close_x + 25, close_y + 10, button_fill))
        << "the window is gone";
    EXPECT_FALSE(closed.any(kWindowX + 4, kWindowY + 24, kWindowX + 76, kWindowY + 140, [](Picture::Rgb p) {
        return p.g > p.r + 40 && p.b > p.r + 30 && p.g > 110;
    }));
}

}  // namespace
