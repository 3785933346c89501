// Finding DICOM media next to the program.
#include "catalogue/media.hpp"

#include <system_error>

#include "common/text.hpp"

namespace loader {

namespace {

namespace fs = std::filesystem;

// The part of the last name after its last dot, unless the dot starts the name or the
// name is "..".
std::string extension_of(const fs::path& p) {
    // Takes only the last name of the path, so a dot in a parent folder never counts; for example
    // "Viewer.app" gives "app", "notes" gives nothing and "a." gives an empty extension.
    const std::string name = p.filename().string();
    if (name == "..") return {};
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden name rather than an extension, so ".app" on its own gives
    // nothing.
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// A root is its own parent ("/" has parent "/"), so this check is what stops the upward walks in
// this file from looping for ever.
bool has_parent(const fs::path& p) { return p.has_parent_path() && p.parent_path() != p; }

// The entries of a folder whose kind (without following links) passes the test.
template <typename Test>
std::optional<fs::path> first_entry(const fs::path& folder, Test test) {
    // Error codes are used instead of exceptions, so a folder that cannot be opened, or an entry
    // that fails part-way through the listing, ends the search with nothing.
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        std::error_code kind_ec;
        const fs::file_status status = it->symlink_status(kind_ec);
        // Entries whose kind cannot be read are skipped along with links, so one bad entry does
        // not stop the search.
        if (kind_ec || fs::is_symlink(status)) continue;
        const std::string name = text::lossy_utf8(it->path().filename().string());
        if (test(name, fs::is_directory(status))) return it->path();
    }
    return std::nullopt;
}

}  // namespace

// The walk starts at the program path itself and climbs one folder at a time. It stops at the
// innermost name with an "app" extension. For example, /Disc/Viewer.app/Contents/MacOS/viewer
// gives /Disc. With no such name, the answer stays the program's own folder.
std::optional<fs::path> find_bundle_root(const fs::path& program) {
    if (!has_parent(program)) return std::nullopt;
    std::optional<fs::path> answer = program.parent_path();
    for (fs::path item = program;; item = item.parent_path()) {
        const std::string ext = extension_of(item);
        if (ext.size() == 3 && text::ascii_iequals(ext, "app")) {
            answer = has_parent(item) ? std::optional(item.parent_path()) : std::nullopt;
            break;
        }
        if (!has_parent(item)) break;
    }
    return answer;
}

bool is_dicom_media_folder(const fs::path& folder) {
    return first_entry(folder, [](const std::string& name, bool is_folder) {
               return is_folder ? text::ascii_iequals(name, "dicom") : text::ascii_iequals(name, "DICOMDIR");
           }).has_value();
}

std::optional<fs::path> discover_media(const fs::path& program) {
    if (text::lossy_utf8(program.string()).find("/AppTranslocation/") != std::string::npos) return std::nullopt;
    const auto base = find_bundle_root(program);
    if (!base) return std::nullopt;
    // This branch returns the "dicom" folder itself. The loop below returns the folder that holds
    // the "dicom" folder or DICOMDIR.
    if (auto media = first_entry(*base, [](const std::string& name, bool is_folder) {
            return is_folder && text::ascii_iequals(name, "dicom");
        }))
        return media;
    fs::path candidate = *base;
    // Four tries: the bundle root and at most three of its parents, stopping early at a root.
    for (int i = 0; i < 4; ++i) {
        if (is_dicom_media_folder(candidate)) return candidate;
        if (!has_parent(candidate)) break;
        candidate = candidate.parent_path();
    }
    return std::nullopt;
}

}  // namespace loader
