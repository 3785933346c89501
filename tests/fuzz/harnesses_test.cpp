// The fuzz harnesses in the ordinary builds: every harness takes its built-in seeds (the
// regression inputs of faults the fuzzers found among them), their prefixes and an empty
// input without a fault, so the harnesses keep compiling and the regressions stay fixed
// under GCC and under the sanitizers of the ASan build.
#include <gtest/gtest.h>

#include <set>

#include "fuzz/harnesses.hpp"
#include "fuzz/seeds.hpp"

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

}  // namespace
