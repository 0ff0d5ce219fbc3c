# shellcheck shell=bash
# What the scripts share, sourced after `set -euo pipefail` (and, by the
# checking scripts, after `cd` to the top of the tree and `root=$PWD`):
#  - say, pass, fail and end_checks: the checking scripts' messages and their
#    count of failed checks;
#  - at_exit and new_work_folder: commands run when the script ends, the last
#    added first, and a temporary folder `work` removed then;
#  - start_private_display and stop_private_display: an X display of the
#    script's own;
#  - use_wine, wine, wine_server and start_wine_server: Wine with one prefix
#    for everything and a persistent server, started through scripts/wine-run.sh.

started=$SECONDS
failures=0
# say <text>: the heading of a step, with the seconds since the start.
say() { printf '\n=== %s (at %d s) ===\n' "$*" $((SECONDS - started)); }
# pass <check>; fail <check> <what went wrong>
pass() { printf 'ok    %s\n' "$1"; }
fail() {
  printf 'FAIL  %s: %s\n' "$1" "$2"
  failures=$((failures + 1))
}
# end_checks <step>: the closing lines; exits 1 when a check failed.
end_checks() {
  echo
  echo "$1 finished in $((SECONDS - started)) s"
  if ((failures > 0)); then
    echo "$failures check(s) failed"
    exit 1
  fi
}

# check_depends_versions <Depends field>: a .deb names the libraries the
# program links with, each with the lowest version it needs.
check_depends_versions() {
  local depends=$1 package
  for package in libc6 libtiff6 libopenexr-3-1-30 libwebp7 libspng0 libstdc++6; do
    if [[ $depends =~ (^|, )"$package"\ \(\>=\ [^\)]+\) ]]; then
      pass "Depends names $package with a version"
    else
      fail "Depends names $package" "Depends: $depends"
    fi
  done
}

exit_commands=()
run_exit_commands() {
  local command
  for command in "${exit_commands[@]}"; do eval "$command"; done
}
# at_exit <command>: run (by eval) when the script ends, before those added
# earlier.
at_exit() {
  exit_commands=("$1" "${exit_commands[@]}")
  trap run_exit_commands EXIT
}

# new_work_folder: a temporary folder in `work`, removed at the end.
new_work_folder() {
  work=$(mktemp -d)
  at_exit 'rm -rf "$work"'
}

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

# use_wine: one Wine prefix for everything (the windows preset's emulator
# uses the same), whose server is ended when the script ends. Wine and its
# server start only through scripts/wine-run.sh (it says why).
use_wine() {
  export WINEPREFIX=$root/build/windows/wineprefix
  export WINEDEBUG=-all
  export LC_ALL=C.UTF-8
  at_exit 'wine_server -k 2>/dev/null || true'
}
# wine <program.exe> [arguments...]
wine() { "$root/scripts/wine-run.sh" "$WINEPREFIX" "$@"; }
# wine_server <wineserver options...>
wine_server() { "$root/scripts/wine-run.sh" --server "$WINEPREFIX" "$@"; }
# start_wine_server: a persistent server, after creating the prefix on first
# use. The clipboard lives in the server, and programs start faster.
start_wine_server() {
  wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
  wine_server -k 2>/dev/null || true
  wine_server -w
  wine_server -p
  # The first program of a server starts Wine's background services, which
  # inherit its standard handles and keep them open while the server lives:
  # start them from a program whose handles lead nowhere.
  wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
}
