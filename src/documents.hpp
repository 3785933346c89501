// The document folder and the default application.
//
// Documents (reports, PDF, video) are written as files into a folder of our own and
// handed to the program the computer uses for them. The folder is private to the user:
// "brevalt_orvisca" under $XDG_RUNTIME_DIR, else "brevalt_orvisca-<uid>" under the system's
// temporary directory, created 0700 and used only while it is a real directory owned by
// the user (a shared temporary directory would let another user plant the folder, or
// links in it, and would leave patient documents readable by others).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

// The one message a document thread sends back: its label (kind and file name) and
// either the path written and opened or an error text.
struct DocumentResult {
    std::string label;
    std::optional<std::filesystem::path> path;  // success
    std::string error;                          // failure (when path is absent)
    bool ok() const { return path.has_value(); }
};

namespace documents {

// Where the document folder is (it may not exist yet).
std::filesystem::path document_folder();

// The document folder, created 0700 when missing (its parent must exist); nothing when
// it is not a real directory owned by the user, with the reason in `error`.
std::optional<std::filesystem::path> ensure_document_folder(std::string* error = nullptr);

// Deletes every entry of the document folder last written more than 86,400 seconds
// before now, as a file (read-only ones included; sub-folders stay; links are removed
// themselves, never followed). Every failure is passed over silently; a folder that is
// not a real directory owned by the user is not touched.
void remove_old_documents();
// The same for a given folder and time (for tests).
void remove_old_documents_in(const std::filesystem::path& folder, std::chrono::system_clock::time_point now);

// Starts the default application on a file path or web address and returns at once.
// Nothing on success; "cannot start the default application: {}" with the system's
// error text when it cannot be started.
std::optional<std::string> open_in_default_application(const std::string& target);

}  // namespace documents
