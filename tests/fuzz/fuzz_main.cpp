// The libFuzzer entry of one harness; BREVALT_FUZZ_HARNESS names it at build time.
#include <sys/resource.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "dicom/reader.hpp"
#include "fuzz/harnesses.hpp"

namespace {

fuzz::Harness harness = nullptr;

// TEMPORARY (deep nesting overflows the stack in the parser and the reader's converter):
// the program starts itself again with a stack limit that holds any nesting an input of
// the sizes scripts/fuzz.sh allows can express. Goes when the reader bounds the depth.
void restart_with_big_stack(char** argv) {
    constexpr rlim_t kStack = rlim_t{1} << 30;
    rlimit limit{};
    if (std::getenv("BREVALT_FUZZ_BIG_STACK") || getrlimit(RLIMIT_STACK, &limit) != 0) return;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kStack) return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kStack : std::min(kStack, limit.rlim_max);
    if (setrlimit(RLIMIT_STACK, &limit) != 0) return;
    setenv("BREVALT_FUZZ_BIG_STACK", "1", 1);
    execv("/proc/self/exe", argv);  // returns only on failure: go on with the stack there is
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    restart_with_big_stack(*argv);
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
