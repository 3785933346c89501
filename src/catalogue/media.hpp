// Finding DICOM media next to the program: the folder to start looking from, and the
// test whether a folder looks like the root of DICOM media.
#pragma once

#include <filesystem>
#include <optional>

namespace loader {

// The folder that holds the program, or, for a program inside an application bundle (a
// folder whose name ends in ".app"), the folder that holds the bundle. Nothing when the
// path has no parent.
std::optional<std::filesystem::path> find_bundle_root(const std::filesystem::path& program);

// True when the folder holds a sub-folder named "dicom" or a non-folder entry named
// "DICOMDIR" (ASCII case ignored); symbolic links never count. False when it cannot be listed.
bool is_dicom_media_folder(const std::filesystem::path& folder);

// The media folder for a program at that path: a real "dicom" folder (any case) in the
// bundle root, else the first of the bundle root and its three parents that passes
// is_dicom_media_folder. Nothing when the path contains "/AppTranslocation/" or nothing
// is found.
std::optional<std::filesystem::path> discover_media(const std::filesystem::path& program);

}  // namespace loader
