// The probe (tests/probe) decoding a file's first frame in a child process, as a decode
// worker would: its one line of output and its peak resident memory. The probe writes its
// own high-water mark on request; the kernel's figure for a child of the test binary would
// count the parent's memory from before the exec too.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "support/fixtures.hpp"

namespace fixture {

struct ProbeDecode {
    std::string line;     // "ok …" or "error: …", with its newline
    long peak_kib = -1;   // -1: the probe wrote none
};

inline ProbeDecode probe_decode(const std::filesystem::path& file) {
    const TempDir dir;
    const std::filesystem::path peak = dir / "peak";
    const ScopedEnv env("BREVALT_PROBE_PEAK", peak.string());
    ProbeDecode out;
    out.line = program_output({BREVALT_PROBE, "decode", file.string(), "0"});
    std::ifstream(peak) >> out.peak_kib;
    return out;
}

}  // namespace fixture
