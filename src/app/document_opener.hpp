// How a written document (path or web link) is handed to the default program.
#pragma once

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

}  // namespace app
