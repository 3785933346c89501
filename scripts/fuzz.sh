#!/usr/bin/env bash
# Builds the fuzz harnesses (tests/fuzz) with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, and runs them.
#
#   scripts/fuzz.sh [-t SECONDS | -n RUNS] [-j JOBS] [-T TIMEOUT] [HARNESS ...]
#
#   -t SECONDS  how long each harness runs (default 20)
#   -n RUNS     run each harness for this many executions instead
#   -j JOBS     harnesses running at once (default: half the processors, at most 4)
#   -T TIMEOUT  seconds after which one input counts as a hang (default 2)
#   HARNESS     the harnesses to run (default: all; scripts/fuzz.sh -l lists them)
#
# Each harness starts from build-fuzz/corpus/<name> (kept between runs, grown by them) and
# from its seeds in build-fuzz/seeds/<name>: tiny built-in ones, and ones cut from the
# shared test files ($BREVALT_TESTDATA, else ../shared/testdata) when those are present.
# A crash, sanitizer report, hang or memory blow-up stops the harness; its input is kept in
# build-fuzz/artifacts/<name>/ and its log in build-fuzz/logs/<name>.log. The status is
# non-zero when any harness failed.
set -euo pipefail
cd "$(dirname "$0")/.."

harnesses=(header scan decode documents decode_native decode_rle decode_jpeg decode_jpeg_lossless decode_j2k
  decode_htj2k decode_jpegls decode_deflate decode_palette
  graphics volume syntax)
seconds=20
runs=""
jobs=$(( $(nproc) / 2 ))
(( jobs > 4 )) && jobs=4
(( jobs < 1 )) && jobs=1
timeout=2
while getopts "t:n:j:T:l" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    n) runs=$OPTARG ;;
    j) jobs=$OPTARG ;;
    T) timeout=$OPTARG ;;
    l) printf '%s\n' "${harnesses[@]}"; exit 0 ;;
    *) sed -n '2,20p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
(( $# > 0 )) && harnesses=("$@")

build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -g1" \
  -DCMAKE_C_FLAGS_RELEASE="-O1 -g1" -DBREVALT_FUZZ=ON -DBREVALT_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_all

testdata=${BREVALT_TESTDATA:-../shared/testdata}
rm -rf "$build/seeds"
if [ -d "$testdata" ]; then
  ASAN_OPTIONS=detect_leaks=0 "$build/tests/fuzz/make_seeds" "$build/seeds" "$testdata" >/dev/null
else
  echo "fuzz: no shared test data at $testdata (set BREVALT_TESTDATA): seeding from the built-in seeds only"
  ASAN_OPTIONS=detect_leaks=0 "$build/tests/fuzz/make_seeds" "$build/seeds" >/dev/null
fi

# Inputs are capped so that one execution stays quick: headers lie in the first bytes and
# a report or a waveform of that size already has every structure; frames need more.
max_len() {
  case $1 in
    header|scan|documents|syntax) echo 65536 ;;
    volume) echo 1024 ;;
    *) echo 262144 ;;
  esac
}

# Each run gets a temporary folder of its own, removed when the run ends however it ends:
# the harness's files and those of libFuzzer's forked children live there, and a child
# killed for a hang or a crash cannot remove its own.
run_one() {
  local name=$1
  mkdir -p "$build/corpus/$name" "$build/artifacts/$name" "$build/logs"
  local limit=(-max_total_time="$seconds")
  [ -n "$runs" ] && limit=(-runs="$runs")
  local tmp status=0
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/brevalt-fuzz-run.XXXXXX")
  trap 'rm -rf "$tmp"; exit 130' INT TERM
  TMPDIR=$tmp ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/tests/fuzz/lsan.supp \
    "$build/tests/fuzz/fuzz_$name" "${limit[@]}" -max_len="$(max_len "$name")" -timeout="$timeout" \
    -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name/" "$build/corpus/$name" "$build/seeds/$name" \
    >"$build/logs/$name.log" 2>&1 || status=$?
  rm -rf "$tmp"
  trap - INT TERM
  return $status
}

export -f run_one max_len
export build seconds runs timeout
start=$(date +%s)
printf '%s\n' "${harnesses[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {} || true'

failed=0
for name in "${harnesses[@]}"; do
  log="$build/logs/$name.log"
  executions=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  if grep -q '^Done [0-9]* runs' "$log" && ! grep -qE '^==[0-9]+==ERROR|^SUMMARY: ' "$log"; then
    printf 'fuzz %-22s %10s executions: ok\n' "$name" "${executions:-?}"
  else
    failed=1
    problem=$(grep -m1 -E '^==[0-9]+==ERROR|^SUMMARY: |runtime error|ALARM|out-of-memory|deadly signal' "$log" || echo "no final statistics")
    printf 'fuzz %-22s %10s executions: FAILED: %s\n' "$name" "${executions:-?}" "$problem"
    grep -m1 'Test unit written to' "$log" | sed 's/^/    /' || true
    echo "    log: $log"
  fi
done
echo "fuzz: ${#harnesses[@]} harnesses in $(( $(date +%s) - start )) s"
exit $failed
