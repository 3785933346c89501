// Handing a written document (a path or a web link) to the default program.
#include "app/document_opener.hpp"

#include <fmt/format.h>

#include "app/app_texts.hpp"
#include "platform/process.hpp"

namespace app {

namespace {

// Fills the CannotStartApplication text with the system's error text, so both openers word a start
// failure the same way.
std::string cannot_start(const std::string& error) { return fmt::format(text_of(Text::CannotStartApplication), error); }

}  // namespace

std::optional<std::string> open_in_default_application(const std::string& target) {
    // The platform call returns an error text only when the program cannot be started; it does not
    // wait for the program.
    if (auto error = platform::open_with_default_application(target)) return cannot_start(*error);
    return std::nullopt;
}

std::optional<OpenFailure> open_document_file(const std::string& path, const std::atomic<bool>* cancel) {
    // Blocks the calling thread until the launcher exits, kLauncherPatience has passed or `cancel`
    // is set, whichever comes first.
    const platform::LaunchOutcome launched = platform::launch_default_application(path, kLauncherPatience, cancel);
    // A spawn error means the launcher never ran, so not_shown stays false.
    if (launched.spawn_error) return OpenFailure{cannot_start(*launched.spawn_error), false};
    // No exit status means the wait ended with the launcher still running, which counts as
    // success, as does status 0.
    if (!launched.exit_status || *launched.exit_status == 0) return std::nullopt;
    // Only here has the launcher run and refused: status 3 gives NoApplication, every other
    // non-zero status ApplicationFailed.
    return OpenFailure{text_of(*launched.exit_status == 3 ? Text::NoApplication : Text::ApplicationFailed), true};
}

}  // namespace app
