// Child programs: the default application (xdg-open) and the native dialogs (zenity).
// Both are started with an argument vector through posix_spawnp, never through a shell,
// with their standard streams on /dev/null (a dialog's output on a pipe) and every
// other descriptor closed.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui.hpp"

namespace platform {

// Starts "xdg-open TARGET" and returns at once; a reaper thread collects the child.
// Nothing on success, else the system's error text (e.g. "No such file or directory").
std::optional<std::string> open_with_default_application(const std::string& target);

// What became of a launch that was waited for.
struct LaunchOutcome {
    std::optional<std::string> spawn_error;  // xdg-open could not be started: the system's text
    // The launcher's exit status (-1 when a signal ended it); nothing while it still runs
    // when the patience or the cancel flag ends the wait (it is then collected later).
    std::optional<int> exit_status;
};

// Starts "xdg-open TARGET" as open_with_default_application does and waits for its exit
// status, for at most `patience` and only while `cancel` (when given) is false. Status 0:
// a program shows the target; 3: no program is known for its kind; others: the program
// failed. On many desktops the launcher runs the program in its own place, so a launcher
// still running after the patience has started one.
LaunchOutcome launch_default_application(const std::string& target, std::chrono::milliseconds patience,
                                         const std::atomic<bool>* cancel = nullptr);

// Ends the reaper thread; children still running are left to the system. The native
// shell calls it before it returns; it may be called again (a later launch restarts it).
void stop_launcher();

// Ends every dialog on screen (SIGTERM to its zenity) as if it had been cancelled: for a
// closing program, whose dialogs would otherwise stay behind offering a choice nobody
// receives. Any thread may call it.
void end_dialogs();

// Runs a program to its end and collects its standard output.
struct ProcessResult {
    std::optional<std::string> spawn_error;  // the program could not be started
    int exit_status = -1;                    // -1 when it did not exit normally
    std::string output;
};
ProcessResult run_capturing(const std::vector<std::string>& argv);

// The zenity argument vectors (without running anything).
std::vector<std::string> folder_dialog_arguments(const std::string& title,
                                                 const std::optional<std::filesystem::path>& start);
std::vector<std::string> save_dialog_arguments(const std::string& title,
                                               const std::optional<std::filesystem::path>& start,
                                               const FileFilter& filter, const std::string& default_name);

// The question asked when the name chosen in a save dialog, completed with its extension,
// names a file that exists (platform_texts.hpp): "Replace" (status 0) or "Cancel" (status 1).
std::vector<std::string> replace_question_arguments(const std::string& title, const std::filesystem::path& path);

// Modal dialogs through zenity; exit status 1 means cancelled. A save dialog answered
// with a name without extension gets `default_extension`; when that names a file that
// exists, the user is asked whether to replace it, and else chooses again.
DialogOutcome zenity_pick_folder(const std::string& title, const std::optional<std::filesystem::path>& start);
DialogOutcome zenity_pick_save_file(const std::string& title, const std::optional<std::filesystem::path>& start,
                                    const FileFilter& filter, const std::string& default_extension,
                                    const std::string& default_name);

}  // namespace platform
