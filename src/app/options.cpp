// The start-up options read from the command line and the environment's cache size.
#include "app/options.hpp"

#include <algorithm>
#include <limits>

#include "common/text.hpp"

namespace app {

std::optional<uint64_t> parse_cache_mib(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = uint64_t(c - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return std::clamp(value, kMinCacheMiB, kMaxCacheMiB);
}

StartupOptions parse_startup_options(std::span<const std::string> args, const std::optional<std::string>& env_cache_mb) {
    StartupOptions options;
    if (env_cache_mb)
        if (auto mib = parse_cache_mib(*env_cache_mb)) options.cache_bytes = *mib * kMiB;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (text::lossy_utf8(arg) != arg) {
            options.path = std::filesystem::path(arg);  // not valid Unicode: only a folder
        } else if (arg == "--timing") {
            options.timing = true;
        } else if (arg == "--cache-mb") {
            // The next argument is the value whatever it holds; a bad one is dropped.
            if (i + 1 < args.size()) {
                if (auto mib = parse_cache_mib(args[i + 1])) options.cache_bytes = *mib * kMiB;
                ++i;
            }
        } else if (arg.starts_with("-psn_")) {
            // A process serial number some launchers add; not a folder.
        } else {
            options.path = std::filesystem::path(arg);
        }
    }
    return options;
}

}  // namespace app
