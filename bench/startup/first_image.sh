#!/usr/bin/env bash
# Time from launch to the first image on screen: the viewer, opening a folder, against a
# bare SDL2 + OpenGL window of the viewer's size (bench/startup/bare_window.cpp) showing its
# first frame. Both count from the start of their own process and print the figure; they
# run under one private Xvfb, in turn, so that a loaded machine weighs on both alike.
#
#   bench/startup/first_image.sh [FOLDER] [ROUNDS] [VIEWER ...]
#
# FOLDER defaults to the corpus's 28-slice CT, ROUNDS to 15 (one more, first, is a warm-up
# and not counted), VIEWER to build/brevalt-orvisca; several viewers (another build, say)
# are timed in the same rounds. ANCHOR overrides build/bench/bare_window; each viewer runs
# VIEWER_SECONDS (default 3) before it is closed. Prints every
# round, then per program the median and, for the viewers, the ratio to the anchor: of the
# medians, and the median of the ratios within a round.
#
# With STALLS=1 the same launches also give the GUI thread's longest stall in the first
# second after the viewer's first frame, the longest stretch in which its loop takes no
# input and draws nothing new (bench/startup/gui_stalls.c, loaded into the viewer, times
# it), beside the median frame of that second as its anchor.
set -euo pipefail
cd "$(dirname "$0")/../.."

folder=${1:-../shared/testdata/series/ct_philips_s2010}
rounds=${2:-15}
shift $(( $# >= 2 ? 2 : $# ))
viewers=("$@")
[ ${#viewers[@]} -eq 0 ] && viewers=(build/brevalt-orvisca)
anchor=${ANCHOR:-build/bench/bare_window}
viewer_seconds=${VIEWER_SECONDS:-3}
stalls=${STALLS:-}

for program in "$anchor" "${viewers[@]}"; do
  [ -x "$program" ] || { echo "not found: $program (build first)" >&2; exit 2; }
done
[ -d "$folder" ] || { echo "no such folder: $folder" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "Xvfb is needed" >&2; exit 2; }

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A private display; Xvfb writes its number to the descriptor it is given.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
display=:$(tr -d '\n' <"$work/display")
[ "$display" != ":" ] || { echo "Xvfb did not start" >&2; exit 1; }

# "[timing] … 203.68ms after start" → milliseconds.
to_ms() {
  sed -n 's/.* on screen \([0-9.]*\)\(s\|ms\|µs\|ns\) after start.*/\1 \2/p' | head -n1 |
    awk '{ f = ($2 == "s") ? 1000 : ($2 == "ms") ? 1 : ($2 == "ns") ? 1e-6 : 1e-3; printf "%.2f\n", $1 * f }'
}

preload=()
if [ -n "$stalls" ]; then
  cc -O2 -shared -fPIC -o "$work/gui_stalls.so" bench/startup/gui_stalls.c -ldl
  preload=(LD_PRELOAD="$work/gui_stalls.so")
fi
# "[stalls] longest 12.34 ms at … median frame 4.56 ms of 17" → "12.34 4.56".
stall_of() {
  sed -n 's/^\[stalls\] longest \([0-9.]*\) ms at .* median frame \([0-9.]*\) ms.*/\1 \2/p' | head -n1
}

# One launch; prints its figure in ms, or "-" when there is none.
run_anchor() {
  DISPLAY=$display "$anchor" 2>"$work/err" >/dev/null || true
  local ms; ms=$(to_ms <"$work/err"); echo "${ms:--}"
}
# The viewer runs for a fixed time and is then told to close: watching its output while it
# starts would take processor time from it that the anchor does not lose. Its standard
# error stays in $work/err.
run_viewer() {
  env DISPLAY="$display" "${preload[@]}" timeout -s TERM "$viewer_seconds" "$1" --timing "$folder" \
    2>"$work/err" >/dev/null || true
}

programs=("$anchor" "${viewers[@]}")
count=${#programs[@]}
declare -a results stall_results
for ((round = 0; round <= rounds; round++)); do
  line=()
  stall_line=()
  # The order turns each round, so that no program always follows the same one.
  for ((k = 0; k < count; k++)); do
    i=$(( (k + round) % count ))
    if [ "$i" -eq 0 ]; then
      ms=$(run_anchor)
    else
      run_viewer "${programs[$i]}"
      ms=$(to_ms <"$work/err")
      stall=$(stall_of <"$work/err")
      stall_line[$i]=${stall:-- -}
    fi
    line[$i]=${ms:--}
  done
  if [ "$round" -eq 0 ]; then echo "warm-up: ${line[*]}"; continue; fi
  echo "round $round: ${line[*]}"
  results+=("${line[*]}")
  if [ -n "$stalls" ]; then
    echo "  stalls (longest, median frame): ${stall_line[*]}"
    stall_results+=("${stall_line[*]}")
  fi
done

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) { print "-"; exit }
  if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo
echo "folder: $folder, $rounds rounds, milliseconds from process start"
anchor_median=$(printf '%s\n' "${results[@]}" | awk '$1 != "-" { print $1 }' | median)
echo "anchor  $anchor: median $anchor_median"
for ((i = 1; i < count; i++)); do
  column=$((i + 1))
  viewer_median=$(printf '%s\n' "${results[@]}" | awk -v c=$column '$c != "-" { print $c }' | median)
  paired=$(printf '%s\n' "${results[@]}" | awk -v c=$column '$1 != "-" && $c != "-" { printf "%.4f\n", $c / $1 }' | median)
  ratio=$(awk -v v="$viewer_median" -v a="$anchor_median" 'BEGIN { if (a > 0) printf "%.3f", v / a; else print "-" }')
  echo "viewer  ${programs[$i]}: median $viewer_median, ratio of medians $ratio, median of paired ratios $paired"
done
if [ -n "$stalls" ]; then
  echo
  echo "GUI thread, milliseconds, stretches that begin within ${STALL_WINDOW_MS:-1000} ms of the first frame"
  for ((i = 1; i < count; i++)); do
    # Columns: two per viewer, in program order from the second program on.
    longest=$((2 * i - 1))
    stall=$(printf '%s\n' "${stall_results[@]}" | awk -v c=$longest '$c != "-" { print $c }' | median)
    frame=$(printf '%s\n' "${stall_results[@]}" | awk -v c=$((longest + 1)) '$c != "-" { print $c }' | median)
    paired=$(printf '%s\n' "${stall_results[@]}" |
      awk -v c=$longest '$c != "-" && $(c + 1) > 0 { printf "%.2f\n", $c / $(c + 1) }' | median)
    echo "viewer  ${programs[$i]}: longest stall median $stall, median frame (anchor) $frame, median of paired ratios $paired"
  done
fi
