#!/usr/bin/env bash
# Start-up figures of MorvalenLumo under Xvfb with a fresh HOME:
#   - milliseconds from process start to the first presented frame (the
#     program logs it once the first frame is on screen),
#   - resident memory after 5 seconds idle.
# Usage: bench/app/startup.sh [path/to/MorvalenLumo] [runs]
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
app="${1:-$here/build/release/client/MorvalenLumo}"
runs="${2:-5}"
unset SDL_VIDEODRIVER SDL_RENDER_DRIVER
export SDL_AUDIODRIVER=dummy

work="$(mktemp -d /tmp/lumo-startup.XXXXXX)"
n=$((230 + RANDOM % 20))
Xvfb ":$n" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY=":$n"
sleep 1

firsts=()
for run in $(seq "$runs"); do
  export HOME="$work/home$run"
  mkdir -p "$HOME"
  log="$HOME/.local/share/morvalen/MorvalenLumo/MorvalenLumo.log"
  "$app" >/dev/null 2>&1 &
  pid=$!
  sleep 5
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  kill -TERM "$pid"; wait "$pid" || true
  first=$(tr -d '\000' < "$log" | sed -n 's/.*First frame presented \([0-9]*\) ms.*/\1/p' | head -n1)
  firsts+=("$first")
  echo "run $run: first frame ${first} ms after process start, resident memory after 5 s idle ${rss} KiB"
done
sorted=$(printf '%s\n' "${firsts[@]}" | sort -n)
echo "median first frame: $(echo "$sorted" | sed -n "$(( (runs + 1) / 2 ))p") ms over $runs runs"
