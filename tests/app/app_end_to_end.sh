#!/usr/bin/env bash
# Starts MorvalenLumo as a user would, in a real X window under Xvfb with a
# fresh HOME, and checks the window, the log, the settings file and a clean
# exit on SIGTERM and SIGINT. Settings files that are broken in several ways
# must be survived with defaults for the bad keys and a backup of the file.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/private_xvfb.sh"
app="$1"
unset SDL_VIDEODRIVER SDL_RENDER_DRIVER
export SDL_AUDIODRIVER=dummy
# In the sanitizer build, leak reports at exit come from desktop libraries
# (D-Bus, the GL driver SDL unloads at SDL_Quit), not from the program; our
# own code is leak-checked by its unit tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

work="$(mktemp -d /tmp/lumo-app-e2e.XXXXXX)"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; head -n 40 "$work/stdout.txt" >&2 2>/dev/null; [ -f "$pref/MorvalenLumo.log" ] && tr -d '\000' < "$pref/MorvalenLumo.log" | tail -n 20 >&2; exit 1; }

start_private_xvfb "$work" || fail "Xvfb did not start"

export HOME="$work/home"
unset XDG_DATA_HOME
mkdir -p "$HOME"
pref="$HOME/.local/share/morvalen/MorvalenLumo"
cfg="$pref/MorvalenLumo.cfg"
log="$pref/MorvalenLumo.log"

start_app() {
  # A background job of a script starts with SIGINT ignored; give the program
  # the default disposition a terminal user's Ctrl+C would meet.
  python3 -c 'import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.execv(sys.argv[1], sys.argv[1:])' \
    "$app" >"$work/stdout.txt" 2>&1 &
  app_pid=$!
  xdotool search --sync --onlyvisible --name '^Morvalen Lumo$' >/dev/null 2>&1 &
  local search=$!
  for _ in $(seq 200); do
    kill -0 "$search" 2>/dev/null || break
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended before showing its window"
    sleep 0.1
  done
  kill "$search" 2>/dev/null && fail "no window titled 'Morvalen Lumo' appeared"
  wait "$search" || true
  # The first frame is logged once presented: wait for it, so the loop runs.
  for _ in $(seq 100); do
    tr -d '\000' < "$log" 2>/dev/null | grep -q "First frame presented" && return 0
    sleep 0.1
  done
  fail "no frame was presented"
}

stop_app() {  # signal
  kill "-$1" "$app_pid"
  local rc=0
  wait "$app_pid" || rc=$?
  app_pid=""
  [ "$rc" -eq 0 ] || fail "exit code $rc after SIG$1"
}

log_text() { tr -d '\000' < "$log"; }

# 1. First start with a fresh HOME.
start_app
log_text | grep -qE '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:.]{15} +[0-9a-f]+ \[IFO\] Application: Morvalen Lumo version: 1\.6\.4, ' \
  || fail "version line missing from the log"
stop_app TERM
[ -f "$cfg" ] || fail "no settings file after exit"
log_text | grep -q "Exiting..." || fail "log has no 'Exiting...'"
python3 - "$cfg" <<'PY' || fail "settings file layout"
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
assert not text.endswith("\n"), "newline after closing brace"
data = json.loads(text)
assert list(data) == ["settings"]
sections = data["settings"]
for name in ["general", "hidCapture", "update", "appearance", "device", "lumoConfig", "atxControl",
             "logging", "path", "macro", "toolbar", "hotKeys", "vDisk"]:
    assert isinstance(sections.get(name), dict), name
assert isinstance(sections.get("gui"), str)
assert sections["device"]["comm.baudRate"] == 2000000
assert sections["appearance"]["mainWindow.width"] == 1280
assert json.dumps(data, indent=4, sort_keys=True, ensure_ascii=False) == text, "not sorted / 4-space indented"
PY
cp "$cfg" "$work/first.cfg"

# 2. A second start reads the file back and writes it unchanged.
start_app
stop_app INT
cmp "$cfg" "$work/first.cfg" || fail "settings changed across a start without user action"

# 3. Broken settings files: the program starts, keeps a backup, uses defaults
#    for what is bad and keeps what is good.
check_broken() {  # name content
  printf '%s' "$2" > "$cfg"
  rm -f "$cfg".bak*
  start_app
  stop_app TERM
  ls "$cfg".bak* >/dev/null 2>&1 || fail "$1: no backup of the bad file"
  cmp -s "$(ls "$cfg".bak* | head -n1)" <(printf '%s' "$2") || fail "$1: backup differs from the bad file"
  python3 -c 'import json,sys; json.load(open(sys.argv[1], encoding="utf-8"))' "$cfg" || fail "$1: rewritten file is not JSON"
}
check_broken "not JSON" '{"settings": {"device": {"comm.baudRate": 921600'
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d["settings"]["device"]["comm.baudRate"]==2000000' "$cfg" \
  || fail "not JSON: defaults not used"

check_broken "wrong types" '{"settings": {"device": {"comm.baudRate": "fast", "video.refreshRate": 30}, "appearance": {"colorTheme": [1]}}}'
python3 - "$cfg" <<'PY' || fail "wrong types: bad keys not defaulted or good keys lost"
import json, sys
d = json.load(open(sys.argv[1]))["settings"]
assert d["device"]["comm.baudRate"] == 2000000
assert d["device"]["video.refreshRate"] == 30
assert d["appearance"]["colorTheme"] == 1
PY

printf '{"settings": {"device": {"lumo.id": "ab\xff\xfecd", "video.refreshRate": 20}}}' > "$work/bad-utf8.cfg"
check_broken "non-UTF-8" "$(cat "$work/bad-utf8.cfg")"
python3 - "$cfg" <<'PY' || fail "non-UTF-8: good keys lost"
import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))["settings"]
assert d["device"]["video.refreshRate"] == 20
assert d["device"]["lumo.id"].startswith("ab") and d["device"]["lumo.id"].endswith("cd")
PY

echo "app end-to-end: all checks passed"
