// What the entry point hands to the application state, and how it is read from the
// command line and the environment (pure functions, so they can be tested directly).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace app {

inline constexpr uint64_t kMiB = 1'048'576;
inline constexpr uint64_t kDefaultCacheMiB = 1024;
inline constexpr uint64_t kMinCacheMiB = 64;
inline constexpr uint64_t kMaxCacheMiB = 65536;

struct StartupOptions {
    std::optional<std::filesystem::path> path;  // the folder to open; native bytes
    uint64_t cache_bytes = kDefaultCacheMiB * kMiB;
    bool timing = false;  // print "[timing] " lines
};

// A cache size in MiB: decimal digits with at most one leading "+", nothing else (no
// blanks), at most 2^64 − 1; clamped to 64 … 65536. Nothing when the text is not such a
// number.
std::optional<uint64_t> parse_cache_mib(std::string_view text);

// The options from the arguments (without the program path) and the value of
// BREVALT_VIEWER_CACHE_MB (absent when unset). Arguments are native bytes.
StartupOptions parse_startup_options(std::span<const std::string> args, const std::optional<std::string>& env_cache_mb);

}  // namespace app
