#!/usr/bin/env bash
# The GUI thread's longest stall in the first second after launch: the longest stretch,
# from the first frame on screen on, in which the viewer's loop takes no input and draws
# nothing new (bench/startup/gui_stalls.c, loaded into the viewer, times it), for stretches
# that begin within the first second (STALL_WINDOW_MS) after the first frame; its anchor, from the
# same run, is the median frame of that second, from the loop's last look at its events to
# the frame's swap. Several viewers (this build, another one) run in turn, in the same
# rounds, under one private Xvfb, as first_image.sh runs them.
#
#   bench/startup/gui_stalls.sh [FOLDER] [ROUNDS] [VIEWER ...]
#
# FOLDER defaults to the corpus's 28-slice CT, ROUNDS to 15 (one more, first, is a warm-up
# and not counted), VIEWER to build/brevalt-orvisca. Each viewer runs VIEWER_SECONDS
# (default 3) before it is closed. Prints every round (longest stall, median frame), then
# per viewer the medians of both and of their ratio.
set -euo pipefail
cd "$(dirname "$0")/../.."

folder=${1:-../shared/testdata/series/ct_philips_s2010}
rounds=${2:-15}
shift $(( $# >= 2 ? 2 : $# ))
viewers=("$@")
[ ${#viewers[@]} -eq 0 ] && viewers=(build/brevalt-orvisca)
viewer_seconds=${VIEWER_SECONDS:-3}

for program in "${viewers[@]}"; do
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

cc -O2 -shared -fPIC -o "$work/gui_stalls.so" bench/startup/gui_stalls.c -ldl

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
display=:$(tr -d '\n' <"$work/display")
[ "$display" != ":" ] || { echo "Xvfb did not start" >&2; exit 1; }

# One launch; prints the longest stall and the median frame in ms, or "- -" when there is
# no figure.
run_viewer() {
  DISPLAY=$display LD_PRELOAD="$work/gui_stalls.so" timeout -s TERM "$viewer_seconds" "$1" "$folder" \
    2>"$work/err" >/dev/null || true
  local figures
  figures=$(sed -n 's/^\[stalls\] longest \([0-9.]*\) ms at .* median frame \([0-9.]*\) ms.*/\1 \2/p' "$work/err" | head -n1)
  echo "${figures:-- -}"
}

count=${#viewers[@]}
declare -a results
for ((round = 0; round <= rounds; round++)); do
  line=()
  # The order turns each round, so that no viewer always follows the same one.
  for ((k = 0; k < count; k++)); do
    i=$(( (k + round) % count ))
    line[$i]=$(run_viewer "${viewers[$i]}")
  done
  if [ "$round" -eq 0 ]; then echo "warm-up: ${line[*]}"; continue; fi
  echo "round $round: ${line[*]}"
  results+=("${line[*]}")
done

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) { print "-"; exit }
  if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo
echo "folder: $folder, $rounds rounds, milliseconds, stretches that begin within ${STALL_WINDOW_MS:-1000} ms of the first frame"
for ((i = 0; i < count; i++)); do
  stall=$(printf '%s\n' "${results[@]}" | awk -v c=$((2 * i + 1)) '$c != "-" { print $c }' | median)
  frame=$(printf '%s\n' "${results[@]}" | awk -v c=$((2 * i + 2)) '$c != "-" { print $c }' | median)
  ratio=$(printf '%s\n' "${results[@]}" | awk -v c=$((2 * i + 1)) '$c != "-" && $(c + 1) > 0 { printf "%.2f\n", $c / $(c + 1) }' | median)
  echo "viewer  ${viewers[$i]}: longest stall median $stall, median frame (anchor) $frame, median of paired ratios $ratio"
done
