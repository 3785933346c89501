// Writes the seed corpus of every fuzz harness: make_seeds OUT [FOLDER]
// OUT/<harness>/ receives the built-in seeds and, with FOLDER (a folder of real DICOM
// files), the seeds cut from them.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "dicom/reader.hpp"
#include "fuzz/harnesses.hpp"
#include "fuzz/seeds.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: make_seeds OUT [FOLDER]\n");
        return 2;
    }
    dicom::initialise();
    const fs::path out = argv[1];
    std::map<std::string, int> counts;
    const auto emit = [&](const fuzz::Seed& seed) {
        const fs::path folder = out / seed.harness;
        fs::create_directories(folder);
        std::ofstream file(folder / seed.name, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
        ++counts[seed.harness];
    };
    for (const auto& h : fuzz::harnesses()) fs::create_directories(out / h.name);
    for (const auto& seed : fuzz::builtin_seeds()) emit(seed);
    // Whole files above this size slow every execution down more than they add.
    constexpr size_t kMaxSeedBytes = 256 * 1024;
    if (argc == 3) fuzz::corpus_seeds(argv[2], kMaxSeedBytes, emit);
    for (const auto& h : fuzz::harnesses()) std::printf("%s: %d seeds\n", std::string(h.name).c_str(), counts[std::string(h.name)]);
    return 0;
}
