// How a written document (path or web link) is handed to the default program.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

// Opens a written document (path or web link) with the default program: nothing on
// success, else the error text. Empty means app::open_in_default_application.
using DocumentOpener = std::function<std::optional<std::string>(const std::string&)>;

namespace app {

// Starts the default application on a file path or web address and returns at once.
// Nothing on success; "cannot start the default application: {}" with the system's
// error text when it cannot be started.
std::optional<std::string> open_in_default_application(const std::string& target);

// Why a written document is not on screen.
struct OpenFailure {
    std::string text;
    // The launcher ran and said that no program showed the file; else it did not start.
    bool not_shown = false;
};

// How long a document's launcher is waited for. On many desktops it runs the program in
// its own place until the user closes it: still running by then, it has started one.
inline constexpr std::chrono::seconds kLauncherPatience{3};

// Opens a written document with the default application and waits (off the GUI thread)
// for the launcher's verdict, within kLauncherPatience and while `cancel` stays false.
// Nothing when a program shows it (or the wait ended first); the failure otherwise: the
// text of open_in_default_application when the launcher cannot start; when it says no
// program showed the file, "no application for this kind of file" for its status 3, else
// "the application failed".
std::optional<OpenFailure> open_document_file(const std::string& path, const std::atomic<bool>* cancel);

}  // namespace app
