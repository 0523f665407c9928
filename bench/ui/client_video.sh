#!/usr/bin/env bash
# The whole client showing the simulated Lumo's 1080p60 picture under Xvfb:
#   - latency from the simulator finishing a frame to the client copying it
#     into the texture it presents in the same pass (median, 99th percentile),
#     from the client's Video log at Trace level ("Frame shown, capture to
#     texture N us"; both stamps are CLOCK_MONOTONIC);
#   - the same up to the picture's presentation, right after SDL_RenderPresent
#     ("Frame presented, capture to present N us"), and the frames drawn per
#     second (one such line per drawn frame);
#   - CPU use of the client while showing the picture, hidden (unmapped) while
#     connected, and idle on the information page.
#
#   bench/ui/client_video.sh [BUILD_DIR] [SECONDS]     (defaults: build/release, 10)
# SDL_RENDER_DRIVER (software, opengl) in the environment picks the renderer;
# without it the client chooses (software when OpenGL is Mesa llvmpipe). The
# load average is printed beside the figures: the machine may be shared.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/private_xvfb.sh"
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$here/build/release}"
seconds="${2:-10}"
app="$build/client/MorvalenLumo"
sim="$build/tools/lumo-sim/lumo-sim"
for f in "$app" "$sim"; do [ -x "$f" ] || { echo "missing $f (build first)" >&2; exit 1; }; done

work="$(mktemp -d /tmp/lumo-bench-ui.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_private_xvfb "$work" || { echo "Xvfb did not start" >&2; exit 1; }
pids+=("$xvfb_pid")

mkdir -p "$work/root" "$work/home/.local/share/morvalen/MorvalenLumo"
"$sim" --root "$work/root" >"$work/sim.txt" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^lumo-sim: port' "$work/sim.txt" 2>/dev/null && break; sleep 0.1; done

levels=""
for c in Application System Audio Video CommPort Keyboard Mouse VCommPort UiNotification UiModalDialog UiPopupDialog LumoDevice; do
  [ -n "$levels" ] && levels+=", "
  if [ "$c" = Video ]; then levels+="\"category.$c.level\": 0"; else levels+="\"category.$c.level\": 2"; fi
done
printf '{"settings": {"logging": {%s}}}' "$levels" > "$work/home/.local/share/morvalen/MorvalenLumo/MorvalenLumo.cfg"
log="$work/home/.local/share/morvalen/MorvalenLumo/MorvalenLumo.log"

# SDL_RENDER_DRIVER (opengl, opengles2, software) may be set by the caller.
env HOME="$work/home" LUMO_DEVICE_ROOT="$work/root" SDL_AUDIODRIVER=dummy "$app" >"$work/app.txt" 2>&1 &
app_pid=$!
pids+=($app_pid)
wid=""
for _ in $(seq 200); do
  wid="$(xdotool search --onlyvisible --name '^Morvalen Lumo' 2>/dev/null | head -n1 || true)"
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || { echo "no client window" >&2; exit 1; }
sleep 3 # scans find the simulator

ticks() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }
hz=$(getconf CLK_TCK)
cpu_over() { # seconds -> percent of one core
  local a b
  a=$(ticks); sleep "$1"; b=$(ticks)
  awk -v d="$((b - a))" -v hz="$hz" -v s="$1" 'BEGIN { printf "%.0f", 100 * d / hz / s }'
}

idle=$(cpu_over "$seconds")

xdotool mousemove --window "$wid" 105 25 click 1
sleep 0.3
xdotool mousemove 0 0
sleep 3 # connected, frames flowing
start=$(tr -d '\000' < "$log" | grep -c 'Frame shown' || true)
startp=$(tr -d '\000' < "$log" | grep -c 'Frame presented' || true)
load=$(cut -d' ' -f1-3 /proc/loadavg)
showing=$(cpu_over "$seconds")
tr -d '\000' < "$log" | grep 'Frame shown, capture to texture' | tail -n +"$((start + 1))" \
  | sed 's/.*texture \(-\?[0-9]*\) us.*/\1/' > "$work/latency.txt"
tr -d '\000' < "$log" | grep 'Frame presented, capture to present' | tail -n +"$((startp + 1))" \
  | sed 's/.*present \(-\?[0-9]*\) us.*/\1/' > "$work/present.txt"

xdotool windowunmap "$wid"
sleep 1
hidden=$(cpu_over "$seconds")
xdotool windowmap "$wid"

renderer=$(tr -d '\000' < "$log" | grep -o 'Using renderer.*' | head -n1 || true)
echo "${renderer:-renderer not logged}; SDL_RENDER_DRIVER=${SDL_RENDER_DRIVER:-unset}; load average $load"
python3 - "$work/latency.txt" "$seconds" "$idle" "$showing" "$hidden" "$work/present.txt" <<'PY'
import sys
values = sorted(int(v) / 1000.0 for v in open(sys.argv[1]) if v.strip())
presented = sorted(int(v) / 1000.0 for v in open(sys.argv[6]) if v.strip())
seconds, idle, showing, hidden = sys.argv[2:6]
if not values:
    print("no frames shown")
    sys.exit(1)
median = values[len(values) // 2]
p99 = values[min(len(values) - 1, len(values) * 99 // 100)]
print(f"frames shown in {seconds} s: {len(values)} ({len(values) / float(seconds):.1f} per second)")
print(f"simulator frame finished -> client texture: median {median:.2f} ms, p99 {p99:.2f} ms "
      f"(frame period 16.7 ms)")
if presented:
    pm = presented[len(presented) // 2]
    pp = presented[min(len(presented) - 1, len(presented) * 99 // 100)]
    print(f"frames presented in {seconds} s: {len(presented)} ({len(presented) / float(seconds):.1f} per second)")
    print(f"simulator frame finished -> presented (after SDL_RenderPresent): median {pm:.2f} ms, p99 {pp:.2f} ms")
else:
    print("no presentation times logged")
print(f"client CPU (one core = 100 %): showing 1080p60 {showing} %, hidden while connected {hidden} %, "
      f"idle on the information page {idle} %")
PY
