# Sourced by scripts/demo and the shell tests: start_private_xvfb WORKDIR starts an Xvfb that
# picks a free display number itself (-displayfd), so parallel runs never
# race for one, exports DISPLAY and sets xvfb_pid for the caller's clean-up.
# Returns non-zero when no server came up within 10 seconds.
start_private_xvfb() {
  local work="$1" number=""
  exec {xvfb_fd}> >(cat > "$work/xvfb-display")
  Xvfb -displayfd "$xvfb_fd" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  exec {xvfb_fd}>&-
  for _ in $(seq 100); do
    number="$(head -n1 "$work/xvfb-display" 2>/dev/null || true)"
    [ -n "$number" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  [ -n "$number" ] || return 1
  export DISPLAY=":$number"
}
