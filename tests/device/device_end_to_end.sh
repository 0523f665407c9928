#!/usr/bin/env bash
# MorvalenLumo as a user runs it, under Xvfb, with LUMO_DEVICE_ROOT pointing
# at a running lumo-sim: the program finds the simulated Lumo through its
# ordinary scan (serial probe, camera and audio listings, pairing), notices
# it being unplugged and plugged in again, and exits cleanly.
#   device_end_to_end.sh MorvalenLumo lumo-sim
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/private_xvfb.sh"
app="$1"
sim="$2"
unset SDL_VIDEODRIVER SDL_RENDER_DRIVER
export SDL_AUDIODRIVER=dummy
# The desktop libraries under SDL (D-Bus, X) keep allocations until exit;
# leak reports of a sanitizer build would only name them.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

work="$(mktemp -d /tmp/lumo-device-e2e.XXXXXX)"
xvfb_pid=""
app_pid=""
sim_pid=""
log=""
cleanup() {
  [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "$log" ] && tr -d '\000' < "$log" | grep -v "\[TRA\]" | tail -n 30 >&2
  [ -f "$work/sim.txt" ] && cat "$work/sim.txt" >&2
  [ -f "$work/stdout.txt" ] && tail -n 40 "$work/stdout.txt" >&2
  exit 1
}

start_private_xvfb "$work" || fail "Xvfb did not start"

export HOME="$work/home"
unset XDG_DATA_HOME
pref="$HOME/.local/share/morvalen/MorvalenLumo"
log="$pref/MorvalenLumo.log"
mkdir -p "$pref"
# The scan's result line and the camera listing are traces of the System and
# Video channels: turn them on.
cat > "$pref/MorvalenLumo.cfg" <<'JSON'
{"settings": {"logging": {
  "category.Application.level": 2, "category.System.level": 0, "category.Audio.level": 2,
  "category.Video.level": 0, "category.CommPort.level": 2, "category.Keyboard.level": 2,
  "category.Mouse.level": 2, "category.VCommPort.level": 2, "category.UiNotification.level": 2,
  "category.UiModalDialog.level": 2, "category.UiPopupDialog.level": 2, "category.LumoDevice.level": 2}}}
JSON

root="$work/root"
mkdir -p "$root"
"$sim" --root "$root" --uid 0102030405060708 --av-digits 19 --wire-log "$work/wire.log" >"$work/sim.txt" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do grep -q "lumo-sim: camera" "$work/sim.txt" 2>/dev/null && break; sleep 0.1; done
idtext="$(sed -n 's/.*, id \([0-9A-F]*\)$/\1/p' "$work/sim.txt")"
[ -n "$idtext" ] || fail "lumo-sim did not start"

export LUMO_DEVICE_ROOT="$root"
python3 -c 'import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.execv(sys.argv[1], sys.argv[1:])' \
  "$app" >"$work/stdout.txt" 2>&1 &
app_pid=$!

log_text() { tr -d '\000' 2>/dev/null < "$log"; }
wait_log() {  # pattern seconds [after-line]
  local start="${3:-0}"
  for _ in $(seq $(( $2 * 10 ))); do
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
    log_text | tail -n +"$((start + 1))" | grep -q "$1" && return 0
    sleep 0.1
  done
  fail "no '$1' in the log within $2 s"
}
lines() { log_text | wc -l; }

# Found: one Lumo, status 1, paired with the simulator's port.
wait_log "Find 1 Lumo device(s), status: 1" 20
log_text | grep -q "Found video: Lumo ($idtext)" || fail "camera 'Lumo ($idtext)' not listed"
grep -q "^H>D .* 3c 5a a5 c3 00 00 00 00 32 00 04 00" "$work/wire.log" || fail "no identity probe on the wire"

# Unplugged: nothing found; plugged in again: found again.
mark="$(lines)"
kill -USR1 "$sim_pid"
wait_log "Find 0 Lumo device(s), status: 0" 10 "$mark"
mark="$(lines)"
kill -USR2 "$sim_pid"
wait_log "Find 1 Lumo device(s), status: 1" 15 "$mark"

kill -TERM "$app_pid"
rc=0
wait "$app_pid" || rc=$?
app_pid=""
[ "$rc" -eq 0 ] || fail "exit code $rc after SIGTERM"
log_text | grep -q "Exiting..." || fail "log has no 'Exiting...'"
echo "device end-to-end: all checks passed"
