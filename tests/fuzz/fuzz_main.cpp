// The libFuzzer entry of one harness; BREVALT_FUZZ_HARNESS names it at build time.
#include <tbb/global_control.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "dicom/reader.hpp"
#include "fuzz/harnesses.hpp"

namespace {

fuzz::Harness harness = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // One thread per harness: the parallel loops would only spread one input over cores
    // that other harnesses use.
    static tbb::global_control serial(tbb::global_control::max_allowed_parallelism, 1);
    dicom::initialise();
    harness = fuzz::find_harness(BREVALT_FUZZ_HARNESS);
    if (!harness) {
        std::fprintf(stderr, "no fuzz harness named %s\n", BREVALT_FUZZ_HARNESS);
        std::exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    harness({data, size});
    return 0;
}
