// The real program under a virtual X server: window, title and size, a scan of the folder
// on the command line, a picture that is not blank, status 0 on SIGTERM, and status 1
// with the explanation when there is no display. Each test starts its own Xvfb on a
// free display number (-displayfd) and stops it again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

const std::string kTitle = "Brevalt Orvisca — image review only, not for diagnostic use";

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

// Waits for a child; nothing when it has not ended in time.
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
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string trimmed(std::string s) {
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
        while (pid_ > 0 && poll(&p, 1, 15000) > 0) {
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

private:
    pid_t pid_ = -1;
    std::optional<std::string> display_;
};

bool have(const char* program) {
    return platform::run_capturing({"sh", "-c", std::string("command -v ") + program}).exit_status == 0;
}

class Viewer : public ::testing::Test {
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
        for (int i = 0; i < 300; ++i) {
            const auto r = platform::run_capturing({"xdotool", "search", "--onlyvisible", "--name", "^Brevalt Orvisca"});
            if (r.exit_status == 0 && !trimmed(r.output).empty()) return trimmed(r.output.substr(0, r.output.find('\n')));
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }

    fixture::TempDir dir;
    std::optional<Xvfb> xvfb_;
    pid_t viewer_ = -1;
    bool ended_ = false;
};

TEST_F(Viewer, opens_its_window_scans_the_folder_and_ends_with_status_0_on_sigterm) {
    const fs::path folder = dir / "media";
    for (int i = 0; i < 2; ++i)
        fixture::DicomBuilder()
            .grey_image(64, 64)
            .set(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.7")
            .set(0x0008, 0x0018, "1.2.3." + std::to_string(i))
            .set(0x0020, 0x000D, "1.2.3")
            .set(0x0020, 0x000E, "1.2.3.1")
            .write(folder / ("img" + std::to_string(i) + ".dcm"));
    const fs::path log = dir / "viewer.log";
    viewer_ = start({BREVALT_VIEWER, "--timing", folder.string()}, environment(xvfb_->display()), log);
    ASSERT_GT(viewer_, 0);

    const std::string window = wait_for_window();
    ASSERT_FALSE(window.empty()) << read_file(log);
    EXPECT_EQ(trimmed(platform::run_capturing({"xdotool", "getwindowname", window}).output), kTitle);
    const std::string geometry = platform::run_capturing({"xdotool", "getwindowgeometry", window}).output;
    EXPECT_NE(geometry.find("Geometry: 1280x800"), std::string::npos) << geometry;

    std::string output;
    for (int i = 0; i < 300 && output.find("[timing] scan:") == std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
        output = read_file(log);
    }
    EXPECT_NE(output.find("[timing] scan: 2 files, 2 DICOM, 0 problems in "), std::string::npos) << output;

    // The picture: a window drawn all in one colour has no spread of grey values.
    std::this_thread::sleep_for(500ms);
    const fs::path shot = dir / "window.png";
    ASSERT_EQ(platform::run_capturing({"import", "-window", window, shot.string()}).exit_status, 0);
    const auto spread =
        platform::run_capturing({"convert", shot.string(), "-colorspace", "Gray", "-format", "%[fx:standard_deviation]", "info:"});
    EXPECT_GT(std::stod(spread.output.empty() ? "0" : spread.output), 0.02) << "the window looks blank";

    kill(viewer_, SIGTERM);
    const auto status = wait_for(viewer_, 20s);
    ASSERT_TRUE(status) << "the viewer did not end after SIGTERM";
    ended_ = true;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n" << read_file(log);
}

TEST(ViewerWithoutDisplay, ends_with_status_1_and_explains_why) {
    fixture::TempDir dir;
    const fs::path log = dir / "viewer.log";
    const pid_t pid = start({BREVALT_VIEWER}, environment(std::nullopt), log);
    ASSERT_GT(pid, 0);
    const auto status = wait_for(pid, 30s);
    if (!status) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(status) << "the viewer kept running without a display";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "status " << *status;
    const std::string text = read_file(log);
    EXPECT_NE(text.find("Brevalt Orvisca could not open its window.\n\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\n             The program needs a graphics driver with OpenGL 2.0 or newer. On a virtual "
                        "machine, install the              guest tools and enable 3D acceleration; on a PC, install or "
                        "update the graphics driver."),
              std::string::npos)
        << text;
}

}  // namespace
