#include "platform/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <variant>

#include <fmt/format.h>

#include "common/text.hpp"
#include "common/worker.hpp"

extern char** environ;

namespace platform {

namespace {

// File actions shared by every child: stdin on /dev/null, stdout on /dev/null or the
// given pipe end, stderr on /dev/null, all other descriptors closed.
class SpawnActions {
public:
    explicit SpawnActions(int stdout_fd) {
        posix_spawn_file_actions_init(&actions_);
        posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
        if (stdout_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions_, stdout_fd, 1);
        else
            posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Spawns argv[0] from PATH; the error code of posix_spawnp (0 on success).
int spawn(const std::vector<std::string>& argv, int stdout_fd, pid_t& pid) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    SpawnActions actions(stdout_fd);
    return posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ);
}

// Collects launched children so that none stays a zombie. Polls with WNOHANG: a viewer
// started through xdg-open may run for hours, and closing our window must not wait for it.
class Reaper {
public:
    ~Reaper() { stop(); }

    void add(pid_t pid) {
        std::lock_guard lock(mutex_);
        pids_.push_back(pid);
        if (!running_) {
            stopping_ = false;
            worker::Started started = worker::start("reaper", {}, [this] { run(); });
            if (auto* thread = std::get_if<worker::Thread>(&started)) {
                thread_ = std::move(*thread);
                running_ = true;
            } else {
                // No thread now: what has ended is collected here, the rest at the next launch.
                collect_ended();
            }
        }
        wake_.notify_all();
    }

    void stop() {
        worker::Thread thread;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            running_ = false;
            thread = std::move(thread_);
        }
        wake_.notify_all();
        thread.join();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            collect_ended();
            if (pids_.empty())
                wake_.wait(lock, [&] { return stopping_ || !pids_.empty(); });
            else
                wake_.wait_for(lock, std::chrono::milliseconds(100));
        }
    }

    // With mutex_ held.
    void collect_ended() {
        std::erase_if(pids_, [](pid_t pid) {
            int status = 0;
            const pid_t r = waitpid(pid, &status, WNOHANG);
            return r == pid || (r < 0 && errno == ECHILD);
        });
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<pid_t> pids_;
    bool stopping_ = false;
    bool running_ = false;
    worker::Thread thread_;
};

Reaper& reaper() {
    static Reaper instance;
    return instance;
}

std::string error_text(int code) { return std::strerror(code); }

}  // namespace

std::optional<std::string> open_with_default_application(const std::string& target) {
    pid_t pid = 0;
    if (const int error = spawn({"xdg-open", target}, -1, pid)) return error_text(error);
    reaper().add(pid);
    return std::nullopt;
}

void stop_launcher() { reaper().stop(); }

ProcessResult run_capturing(const std::vector<std::string>& argv) {
    ProcessResult result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        result.spawn_error = error_text(errno);
        return result;
    }
    pid_t pid = 0;
    const int error = spawn(argv, fds[1], pid);
    close(fds[1]);
    if (error) {
        close(fds[0]);
        result.spawn_error = error_text(error);
        return result;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            result.output.append(buffer, size_t(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::vector<std::string> folder_dialog_arguments(const std::string& title,
                                                 const std::optional<std::filesystem::path>& start) {
    std::vector<std::string> argv{"zenity", "--file-selection", "--directory", "--title=" + title};
    if (start) argv.push_back("--filename=" + (*start / "").string());
    return argv;
}

std::vector<std::string> save_dialog_arguments(const std::string& title,
                                               const std::optional<std::filesystem::path>& start,
                                               const FileFilter& filter, const std::string& default_name) {
    std::vector<std::string> argv{"zenity", "--file-selection", "--save", "--confirm-overwrite", "--title=" + title};
    const std::filesystem::path initial = start ? *start / default_name : std::filesystem::path(default_name);
    argv.push_back("--filename=" + initial.string());
    argv.push_back("--file-filter=" + filter.name + " | " + filter.pattern);
    return argv;
}

std::vector<std::string> replace_question_arguments(const std::string& title, const std::filesystem::path& path) {
    return {"zenity",
            "--question",
            "--no-markup",
            "--title=" + title,
            "--text=" + fmt::format(kReplaceQuestion, text::lossy_utf8(path.filename().native())),
            "--ok-label=Replace",
            "--cancel-label=Cancel"};
}

namespace {

DialogOutcome run_dialog(const std::vector<std::string>& argv) {
    const ProcessResult r = run_capturing(argv);
    if (r.spawn_error) return {std::nullopt, "cannot show the dialog (zenity): " + *r.spawn_error};
    if (r.exit_status == 1) return {};  // cancelled
    if (r.exit_status != 0) return {std::nullopt, "the dialog (zenity) failed with status " + std::to_string(r.exit_status)};
    std::string path = r.output;
    if (!path.empty() && path.back() == '\n') path.pop_back();
    if (path.empty()) return {};
    return {std::filesystem::path(path), std::nullopt};
}

// Something other than a folder stands at the path (a link that leads nowhere included):
// writing there replaces it.
bool would_replace(const std::filesystem::path& path) {
    std::error_code ec;
    const auto type = std::filesystem::symlink_status(path, ec).type();
    if (ec || type == std::filesystem::file_type::not_found) return false;
    return !std::filesystem::is_directory(path, ec);
}

}  // namespace

DialogOutcome zenity_pick_folder(const std::string& title, const std::optional<std::filesystem::path>& start) {
    return run_dialog(folder_dialog_arguments(title, start));
}

DialogOutcome zenity_pick_save_file(const std::string& title, const std::optional<std::filesystem::path>& start,
                                    const FileFilter& filter, const std::string& default_extension,
                                    const std::string& default_name) {
    std::optional<std::filesystem::path> folder = start;
    std::string name = default_name;
    for (;;) {
        DialogOutcome outcome = run_dialog(save_dialog_arguments(title, folder, filter, name));
        if (!outcome.path || default_extension.empty() || outcome.path->has_extension()) return outcome;
        // The dialog confirmed replacing the name as typed; the name completed with the
        // extension is another file, which is asked about here.
        std::filesystem::path completed = *outcome.path;
        completed.replace_extension(default_extension);
        if (!would_replace(completed)) return {completed, std::nullopt};
        const ProcessResult answer = run_capturing(replace_question_arguments(title, completed));
        if (answer.spawn_error) return {std::nullopt, "cannot show the dialog (zenity): " + *answer.spawn_error};
        if (answer.exit_status == 0) return {completed, std::nullopt};
        if (answer.exit_status != 1)
            return {std::nullopt, "the dialog (zenity) failed with status " + std::to_string(answer.exit_status)};
        // Not replaced: the save dialog again, at the completed name, for another choice.
        folder = completed.parent_path();
        name = completed.filename().string();
    }
}

}  // namespace platform
