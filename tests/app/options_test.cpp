/*
 * Checks parse_startup_options against a table of argument lists and cache-size environment
 * values, comparing the folder, cache size and timing flag each case yields.
 */
#include <gtest/gtest.h>

#include "app/options.hpp"

namespace {

// env is the cache variable's value, where nullopt means unset. path and cache_mib are the
// expected folder and cache size in MiB, and timing is the expected flag.
struct OptionsCase {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> env;
    std::optional<std::string> path;
    uint64_t cache_mib;
    bool timing;
};

TEST(options, command_line_and_environment) {
    // From the table: the default is 1024 MiB, and valid values are clamped to 64..65536. One
    // leading plus is accepted, while blanks, units, signs, empty text or values past u64 fall
    // back to 1024. --cache-mb beats the variable and always consumes the next argument, valid or
    // not; a trailing one is ignored. Joined or miscased flags and invalid-UTF-8 "-psn_" arguments
    // become folders. Other "-psn_" arguments are dropped, and the last positional argument wins.
    const OptionsCase cases[] = {
        {"nothing", {}, std::nullopt, std::nullopt, 1024, false},
        {"env zero clamps up", {}, "0", std::nullopt, 64, false},
        {"env ten clamps up", {}, "10", std::nullopt, 64, false},
        {"env large clamps down", {}, "100000", std::nullopt, 65536, false},
        {"env one plus", {}, "+512", std::nullopt, 512, false},
        {"env two plus", {}, "++512", std::nullopt, 1024, false},
        {"env plus alone", {}, "+", std::nullopt, 1024, false},
        {"env leading blank", {}, " 512", std::nullopt, 1024, false},
        {"env trailing blank", {}, "512 ", std::nullopt, 1024, false},
        {"env unit", {}, "512MB", std::nullopt, 1024, false},
        {"env minus", {}, "-512", std::nullopt, 1024, false},
        {"env empty", {}, "", std::nullopt, 1024, false},
        {"env max u64 clamps", {}, "18446744073709551615", std::nullopt, 65536, false},
        {"env beyond u64", {}, "18446744073709551616", std::nullopt, 1024, false},
        {"option wins over env", {"--cache-mb", "2048"}, "512", std::nullopt, 2048, false},
        {"last valid option wins", {"--cache-mb", "2048", "--cache-mb", "256"}, std::nullopt, std::nullopt, 256, false},
        {"bad second option keeps first", {"--cache-mb", "2048", "--cache-mb", "x"}, std::nullopt, std::nullopt, 2048, false},
        {"bad value consumed, folder opens", {"--cache-mb", "abc", "/media"}, std::nullopt, "/media", 1024, false},
        {"value consumed even when it looks like a folder", {"--cache-mb", "/media"}, std::nullopt, std::nullopt, 1024, false},
        {"final option ignored", {"/media", "--cache-mb"}, std::nullopt, "/media", 1024, false},
        {"joined form is a folder", {"--cache-mb=512"}, std::nullopt, "--cache-mb=512", 1024, false},
        {"last positional wins", {"/a", "/b", "/c"}, std::nullopt, "/c", 1024, false},
        {"psn ignored", {"-psn_0_12345"}, std::nullopt, std::nullopt, 1024, false},
        {"timing", {"--timing", "/a"}, std::nullopt, "/a", 1024, true},
        {"timing is case-sensitive", {"--TIMING"}, std::nullopt, "--TIMING", 1024, false},
        {"joined timing is a folder", {"--timing=1"}, std::nullopt, "--timing=1", 1024, false},
        {"invalid unicode psn is a folder", {"-psn_\xff"}, std::nullopt, "-psn_\xff", 1024, false},
        {"missing folder still handed over", {"/does/not/exist"}, std::nullopt, "/does/not/exist", 1024, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const app::StartupOptions o = app::parse_startup_options(c.args, c.env);
        EXPECT_EQ(o.path ? std::optional(o.path->string()) : std::nullopt, c.path);
        // Expected MiB are turned into bytes at 1,048,576 each. For example, 64 MiB gives
        // 67,108,864 bytes.
        EXPECT_EQ(o.cache_bytes, c.cache_mib * 1'048'576);
        EXPECT_EQ(o.timing, c.timing);
    }
}

}  // namespace
