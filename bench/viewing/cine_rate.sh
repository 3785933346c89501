#!/usr/bin/env bash
# Frames shown per second while a 30 frames-a-second ultrasound clip plays: the end-to-end
# check of cine playback (tests/e2e/cine_e2e_test.cpp) run several times under its own
# Xvfb, each run timing 120 pictures as they reach the screen (four seconds' worth). Several
# test programs (another build, say) are run in turn in the same rounds, so that a loaded
# machine weighs on all alike.
#
#   bench/viewing/cine_rate.sh [ROUNDS] [E2E_TESTS ...]
#
# ROUNDS defaults to 5, E2E_TESTS to build/tests/brevalt_e2e_tests. Prints every round,
# then the median per program.
set -euo pipefail
cd "$(dirname "$0")/../.."

rounds=${1:-5}
shift $(( $# >= 1 ? 1 : 0 ))
programs=("$@")
[ ${#programs[@]} -eq 0 ] && programs=(build/tests/brevalt_e2e_tests)
for program in "${programs[@]}"; do
  [ -x "$program" ] || { echo "not found: $program (build first)" >&2; exit 2; }
done

# One run; prints its figure, or "-" when there is none (a run that fails a check still
# has its figure).
run() {
  { "$1" --gtest_filter='CineE2e.*' 2>/dev/null || true; } | sed -n 's/^\[cine\] \([0-9.]*\) frames.*/\1/p' | head -n1 |
    awk 'END { if (NR == 0) print "-" } { print }'
}

declare -a results
count=${#programs[@]}
for ((round = 1; round <= rounds; round++)); do
  line=()
  for ((k = 0; k < count; k++)); do
    i=$(( (k + round) % count ))
    line[$i]=$(run "${programs[$i]}")
  done
  echo "round $round: ${line[*]}"
  results+=("${line[*]}")
done

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) { print "-"; exit }
  if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo
echo "frames shown per second of a 30 frames-a-second clip, $rounds rounds; load: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((i = 0; i < count; i++)); do
  column=$((i + 1))
  m=$(printf '%s\n' "${results[@]}" | awk -v c=$column '$c != "-" { print $c }' | median)
  echo "${programs[$i]}: median $m"
done
