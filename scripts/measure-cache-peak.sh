#!/usr/bin/env bash
# Peak resident memory of the viewer paging through a stack of large slices under a small
# cache budget: 40 synthetic CT slices of 2048 × 2048 (written by the test support code
# through `probe write-stack`) shown 4 × 4, the viewer started with --cache-mb 64 under a
# private Xvfb, paged down to the last slice and back up. Prints the viewer's peak
# resident set (VmHWM) and what the frames on screen and the budget account for.
#
#   scripts/measure-cache-peak.sh [BUILD_DIR] [CACHE_MB] [SHOTS_DIR]
#
# BUILD_DIR defaults to build (a release build with its tests); SHOTS_DIR, when given,
# keeps a screenshot of the first page. Needs Xvfb, xdotool and ImageMagick's import.
set -euo pipefail

build=${1:-build}
cache_mb=${2:-64}
shots=${3:-}
viewer=$build/brevalt-orvisca
probe=$build/tests/probe
for program in "$viewer" "$probe"; do
  [[ -x $program ]] || { echo "missing $program: build first" >&2; exit 1; }
done
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb_pid=""
viewer_pid=""
cleanup() {
  [[ -n $viewer_pid ]] && kill "$viewer_pid" 2>/dev/null && wait "$viewer_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$probe" write-stack "$work/stack" 40 2048 >/dev/null

# A private display: Xvfb writes its number to the descriptor it is given.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1600x1000x24 -nolisten tcp -noreset 2>"$work/xvfb.log" &
xvfb_pid=$!
read -r -t 15 number <&"$display_fd" || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
exec {display_fd}>&-
export DISPLAY=:$number

"$viewer" --timing --cache-mb "$cache_mb" "$work/stack" 2>"$work/viewer.log" &
viewer_pid=$!

# The window, then the end of the scan.
window=""
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --name '^Brevalt Orvisca' 2>/dev/null | head -n1 || true)
  [[ -n $window ]] && break
  sleep 0.1
done
[[ -n $window ]] || { echo "no window" >&2; cat "$work/viewer.log" >&2; exit 1; }
for _ in $(seq 300); do
  grep -q '^\[timing\] scan:' "$work/viewer.log" && break
  sleep 0.1
done

# Waits until the window shows something other than the picture $1 (when given) and
# then the same picture twice in a row: the page has been decoded and drawn, however
# slow the machine. A fixed pause would let a loaded machine measure half-drawn pages.
shot=0
settle() {
  local before=${1:-} previous="" current
  for _ in $(seq 120); do
    current=$work/shot$((shot++)).png
    import -window "$window" "$current"
    if [[ -n $previous ]] && cmp -s "$previous" "$current" && { [[ -z $before ]] || ! cmp -s "$before" "$current"; }; then
      last=$current
      return
    fi
    previous=$current
    sleep 0.3
  done
  echo "the window did not settle" >&2
  last=$current
}

# Keys go to the grid: the pointer rests over it.
xdotool mousemove --window "$window" 800 500
sleep 1
settle  # the first page decodes
if [[ -n $shots ]]; then
  mkdir -p "$shots"
  cp "$last" "$shots/cache-peak-first-page.png"
fi
# A page is a tenth of the series (4 slices): six pages down reach the last one.
for key in Next Next Next Next Next Next Prior Prior Prior Prior Prior Prior; do
  page=$last
  xdotool key --window "$window" "$key"
  settle "$page"
done

peak_kib=$(awk '/^VmHWM:/ {print $2}' "/proc/$viewer_pid/status")
now_kib=$(awk '/^VmRSS:/ {print $2}' "/proc/$viewer_pid/status")
frame_mib=16  # 2048 × 2048 grey samples, 4 bytes each
echo "budget:           ${cache_mb} MiB"
echo "frames on screen: $((16 * frame_mib)) MiB (16 × ${frame_mib} MiB)"
echo "peak resident:    $((peak_kib / 1024)) MiB (VmHWM)"
echo "resident now:     $((now_kib / 1024)) MiB (VmRSS)"
