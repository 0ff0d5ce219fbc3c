# Sourced by the scripts that need an X display of their own.
# start_private_display DIR: starts an invisible X server (Xvfb) on a free
# display number, which it writes to DIR/display once it accepts clients;
# sets DISPLAY to it, unsets WAYLAND_DISPLAY and sets private_display_pid.
# Returns 1, saying so on standard error, when Xvfb does not come up.
# stop_private_display: ends it again (safe to call when none was started).
private_display_pid=

start_private_display() {
  local dir=$1
  Xvfb -displayfd 3 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
  private_display_pid=$!
  for _ in $(seq 100); do
    [[ -s $dir/display ]] && break
    kill -0 "$private_display_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ ! -s $dir/display ]]; then
    echo "could not start a private X display (Xvfb)" >&2
    return 1
  fi
  export DISPLAY=":$(head -n 1 "$dir/display")"
  unset WAYLAND_DISPLAY
}

stop_private_display() {
  [[ -n $private_display_pid ]] || return 0
  kill "$private_display_pid" 2>/dev/null || true
  wait "$private_display_pid" 2>/dev/null || true
  private_display_pid=
}
