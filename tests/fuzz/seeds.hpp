// Seed inputs of the fuzz harnesses: tiny ones made here (the corpus of a machine without
// the shared test files, and the regression inputs of faults found so far), and seeds cut
// from a folder of real files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

struct Seed {
    std::string harness;  // the harness it is meant for
    std::string name;     // a file name
    std::vector<uint8_t> bytes;
};

// The seeds made here, for every harness.
std::vector<Seed> builtin_seeds();

// Seeds from the real files under a folder (any depth): whole files for the whole-file
// harnesses (files above max_file_bytes left out) and one frame of every image for the
// route harness of its transfer syntax.
void corpus_seeds(const std::filesystem::path& folder, size_t max_file_bytes,
                  const std::function<void(const Seed&)>& emit);

}  // namespace fuzz
