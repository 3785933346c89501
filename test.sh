#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in the normal build,
# once more under AddressSanitizer and UndefinedBehaviorSanitizer, the threaded tests
# under ThreadSanitizer, and each fuzz harness for a short while.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

jobs=$(nproc)
# Optimised, assertions kept, no debug information: the tests need speed, not a debugger.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2" -DCMAKE_C_FLAGS_RELEASE="-O2" >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600

echo "== sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer) =="
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -g1" \
  -DCMAKE_C_FLAGS_RELEASE="-O1 -g1" -DBREVALT_SANITIZE=ON -DBREVALT_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 900 -LE no_sanitizer

echo "== thread sanitizer build (the threaded tests: names containing \"concurrent\") =="
# oneTBB is not instrumented: in this build the data-parallel loops run on plain threads
# (src/common/parallel.hpp), so no suppressions are needed.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -g1" \
  -DCMAKE_C_FLAGS_RELEASE="-O1 -g1" -DBREVALT_TSAN=ON -DBREVALT_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target brevalt_concurrent_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ./build-tsan/tests/brevalt_concurrent_tests --gtest_filter='*concurrent*'

echo "== fuzz harnesses (clang, libFuzzer, ASan + UBSan): each for 20 s =="
# Short runs keep the harnesses alive; scripts/fuzz.sh runs them longer (see README).
# A loaded machine gets a generous hang limit here.
./scripts/fuzz.sh -t 20 -T 10
