// Child programs started with an argument vector through posix_spawnp: the default
// application and the native dialogs.
#include "platform/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "common/text.hpp"
#include "common/worker.hpp"
#include "platform/platform_texts.hpp"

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

// How often a launch that is waited for looks at its launcher.
constexpr std::chrono::milliseconds kLauncherPoll{10};

// Reads the child's output to its end, then waits for the child: with `before_reap`, it
// is told of the end before the child is collected (its process id stays the child's
// until then).
ProcessResult finish_child(pid_t pid, int output_fd, const std::function<void()>& before_reap) {
    ProcessResult result;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(output_fd, buffer, sizeof buffer);
        if (n > 0) {
            result.output.append(buffer, size_t(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(output_fd);
    if (before_reap) {
        siginfo_t info{};
        while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        before_reap();
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Starts argv with its standard output on a pipe; the read end, or the spawn error.
std::variant<std::pair<pid_t, int>, std::string> start_capturing(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return error_text(errno);
    pid_t pid = 0;
    const int error = spawn(argv, fds[1], pid);
    close(fds[1]);
    if (error) {
        close(fds[0]);
        return error_text(error);
    }
    return std::pair(pid, fds[0]);
}

// The dialogs on screen, so that a closing program can end them: a dialog left behind
// would offer a choice that nothing receives any more.
class Dialogs {
public:
    // Starts a dialog as start_capturing does. Under the lock, so that end_all cannot fall
    // between its start and its record.
    std::variant<std::pair<pid_t, int>, std::string> start(const std::vector<std::string>& argv) {
        std::lock_guard lock(mutex_);
        auto started = start_capturing(argv);
        if (auto* child = std::get_if<std::pair<pid_t, int>>(&started)) running_.push_back(Running{child->first, false});
        return started;
    }
    // Forgets a dialog whose end has been seen but which is not yet collected (so that its
    // process id cannot have been given to another process meanwhile); true when
    // end_all ended it.
    bool remove(pid_t pid) {
        std::lock_guard lock(mutex_);
        bool ended = false;
        std::erase_if(running_, [&](const Running& r) {
            if (r.pid != pid) return false;
            ended = r.ended;
            return true;
        });
        return ended;
    }
    void end_all() {
        std::lock_guard lock(mutex_);
        for (Running& r : running_) {
            r.ended = true;
            kill(r.pid, SIGTERM);
        }
    }

private:
    struct Running {
        pid_t pid;
        bool ended;
    };
    std::mutex mutex_;
    std::vector<Running> running_;
};

Dialogs& dialogs() {
    static Dialogs* instance = new Dialogs;  // never destroyed: a signal may end dialogs late
    return *instance;
}

}  // namespace

std::optional<std::string> open_with_default_application(const std::string& target) {
    pid_t pid = 0;
    if (const int error = spawn({"xdg-open", target}, -1, pid)) return error_text(error);
    reaper().add(pid);
    return std::nullopt;
}

LaunchOutcome launch_default_application(const std::string& target, std::chrono::milliseconds patience,
                                         const std::atomic<bool>* cancel) {
    pid_t pid = 0;
    if (const int error = spawn({"xdg-open", target}, -1, pid)) return {error_text(error), std::nullopt};
    const auto give_up_at = std::chrono::steady_clock::now() + patience;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return {std::nullopt, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
        if (r < 0 && errno != EINTR) return {};  // collected elsewhere: nothing known
        if ((cancel && cancel->load()) || std::chrono::steady_clock::now() >= give_up_at) break;
        std::this_thread::sleep_for(kLauncherPoll);
    }
    // Still running: on many desktops the launcher runs the application itself.
    reaper().add(pid);
    return {};
}

void stop_launcher() { reaper().stop(); }

void end_dialogs() { dialogs().end_all(); }

ProcessResult run_capturing(const std::vector<std::string>& argv) {
    auto started = start_capturing(argv);
    if (auto* error = std::get_if<std::string>(&started)) return ProcessResult{std::move(*error), -1, {}};
    const auto [pid, output] = std::get<std::pair<pid_t, int>>(started);
    return finish_child(pid, output, {});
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
            "--text=" + fmt::format(text_of(Text::ReplaceQuestion), text::lossy_utf8(path.filename().native())),
            std::string("--ok-label=") + text_of(Text::ReplaceButton),
            std::string("--cancel-label=") + text_of(Text::CancelButton)};
}

namespace {

// A dialog's answer: its exit status and what it printed, or why it could not be shown.
struct DialogRun {
    ProcessResult result;
    bool ended_by_closing = false;  // end_dialogs ended it: nothing was chosen
};

DialogRun run_dialog_process(const std::vector<std::string>& argv) {
    auto started = dialogs().start(argv);
    if (auto* error = std::get_if<std::string>(&started)) return {ProcessResult{std::move(*error), -1, {}}};
    const auto [pid, output] = std::get<std::pair<pid_t, int>>(started);
    DialogRun run;
    run.result = finish_child(pid, output, [&, pid = pid] { run.ended_by_closing = dialogs().remove(pid); });
    return run;
}

DialogOutcome run_dialog(const std::vector<std::string>& argv) {
    const DialogRun run = run_dialog_process(argv);
    if (run.ended_by_closing) return {};
    const ProcessResult& r = run.result;
    if (r.spawn_error) return {std::nullopt, fmt::format(text_of(Text::DialogNotShown), *r.spawn_error)};
    if (r.exit_status == 1) return {};  // cancelled
    if (r.exit_status != 0) return {std::nullopt, fmt::format(text_of(Text::DialogFailed), r.exit_status)};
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
        const DialogRun question = run_dialog_process(replace_question_arguments(title, completed));
        if (question.ended_by_closing) return {};
        const ProcessResult& answer = question.result;
        if (answer.spawn_error) return {std::nullopt, fmt::format(text_of(Text::DialogNotShown), *answer.spawn_error)};
        if (answer.exit_status == 0) return {completed, std::nullopt};
        if (answer.exit_status != 1)
            return {std::nullopt, fmt::format(text_of(Text::DialogFailed), answer.exit_status)};
        // Not replaced: the save dialog again, at the completed name, for another choice.
        folder = completed.parent_path();
        name = completed.filename().string();
    }
}

}  // namespace platform
