// The fuzz harnesses in the ordinary builds: every harness takes its built-in seeds (the
// regression inputs of faults the fuzzers found among them), their prefixes and an empty
// input without a fault, so the harnesses keep compiling and the regressions stay fixed
// under GCC and under the sanitizers of the ASan build.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "fuzz/harnesses.hpp"
#include "fuzz/seeds.hpp"
#include "support/fixtures.hpp"

namespace {

TEST(fuzz_harnesses, take_their_seeds_and_prefixes_of_them) {
    std::set<std::string> seeded;
    for (const fuzz::Seed& seed : fuzz::builtin_seeds()) {
        SCOPED_TRACE(seed.harness + "/" + seed.name);
        const fuzz::Harness run = fuzz::find_harness(seed.harness);
        ASSERT_NE(run, nullptr);
        seeded.insert(seed.harness);
        const std::span<const uint8_t> bytes = seed.bytes;
        for (const size_t length : {bytes.size(), bytes.size() / 2, bytes.size() * 3 / 4, size_t{140}, size_t{13}})
            run(bytes.first(std::min(length, bytes.size())));
    }
    for (const auto& h : fuzz::harnesses()) {
        EXPECT_TRUE(seeded.contains(std::string(h.name))) << h.name << " has no built-in seed";
        h.run({});
    }
}

// A run killed for a hang, a crash or its memory leaves its work folder behind: the next
// run to start removes it, with every other folder of an ended process, and leaves those
// of live processes and other names.
TEST(fuzz_harnesses, a_run_removes_the_folders_that_killed_runs_left) {
    fixture::TempDir temp;
    // A process that has ended: the shell's, once it has been waited for.
    const auto ended_pid = [] {
        const char* argv[] = {"/bin/true", nullptr};
        pid_t child = 0;
        posix_spawn(&child, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ);
        int status = 0;
        ::waitpid(child, &status, 0);
        return child;
    };
    const auto folder = [&](const std::string& suffix) {
        const auto path = temp / ("brevalt-fuzz-" + suffix);
        std::filesystem::create_directories(path / "input");
        return path;
    };
    const auto ended = folder(std::to_string(ended_pid()));
    const auto live = folder(std::to_string(::getppid()));
    const auto own = folder(std::to_string(::getpid()));
    const auto other = folder("notes");
    fuzz::remove_abandoned_folders(temp.path());
    EXPECT_FALSE(std::filesystem::exists(ended));
    EXPECT_TRUE(std::filesystem::exists(live));
    EXPECT_TRUE(std::filesystem::exists(own));
    EXPECT_TRUE(std::filesystem::exists(other));
}

}  // namespace
