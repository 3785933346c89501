// File paths shared between threads, and the component-wise path order of the catalogue.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

// A file path shared read-only between the catalogue, decode jobs, cache keys and
// measurements: one allocation per file found, reference-counted.
using SharedPath = std::shared_ptr<const std::filesystem::path>;

inline SharedPath make_shared_path(std::filesystem::path p) {
    return std::make_shared<const std::filesystem::path>(std::move(p));
}

namespace paths {

// Compares two paths component by component (split at "/" only: a backslash is a legal
// byte of a file name here); repeated separators and "." components after the start are
// ignored; names compare as bytes, a leading part first. Negative, zero or positive.
int compare(const std::filesystem::path& a, const std::filesystem::path& b);
inline bool less(const std::filesystem::path& a, const std::filesystem::path& b) { return compare(a, b) < 0; }
inline bool equal(const std::filesystem::path& a, const std::filesystem::path& b) { return compare(a, b) == 0; }
// A hash that agrees with equal().
size_t hash(const std::filesystem::path& p);

}  // namespace paths
