#!/usr/bin/env bash
# End to end on Wayland: kromadot under a headless compositor (sway, no GPU,
# no input devices) hands its text to the real wl-copy.
#  - For a PNG and a JPEG, in both modes, the text wl-paste gives equals the
#    text the same program puts on an X11 clipboard (a private Xvfb, xclip).
#  - A PNG and a JPEG cut in half, and a PNG whose last CRC is wrong, get the
#    same message and exit status as on X11, and the Wayland clipboard keeps
#    what it had: the text is withdrawn, wl-copy never sees a clean end.
# sway will not run as root: as root, the compositor, kromadot, wl-copy and
# wl-paste run as nobody, on copies of the program and pictures in a folder
# that user can read. Skips (status 77) only when sway is not installed, and
# not even then under CI (CI=true), where scripts/install-deps.sh installs it;
# a sway that is there but does not start is a failure.
#
# Usage: wayland_test.sh <kromadot> <kromadot_sample>
set -euo pipefail
kromadot_built=$1
sample=$2

if ! command -v sway >/dev/null; then
  echo "sway is not installed (scripts/install-deps.sh installs it)"
  [[ ${CI:-} == true ]] && { echo "FAIL: under CI=true a missing sway is a failure"; exit 1; }
  echo "SKIP"
  exit 77
fi
for program in wl-copy wl-paste Xvfb xclip cjpeg; do
  command -v "$program" >/dev/null || { echo "$program is not installed (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
work=$(mktemp -d)
chmod 755 "$work"
sway_pid=""
cleanup() {
  if [[ -n $sway_pid ]]; then
    kill "$sway_pid" 2>/dev/null || true
    wait "$sway_pid" 2>/dev/null || true
  fi
  stop_private_display
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/pictures" "$work/runtime"
cp "$kromadot_built" "$work/kromadot"
kromadot=$work/kromadot
pictures=$work/pictures
"$(dirname "${BASH_SOURCE[0]}")/broken_pictures.sh" "$sample" "$pictures"
chmod -R a+rX "$work"

as_user=()
if (($(id -u) == 0)); then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  chown nobody:nogroup "$work/runtime"
fi
chmod 700 "$work/runtime"
: >"$work/sway.config"
chmod 644 "$work/sway.config"

# The compositor. Its socket's name is whichever it picked.
(cd "$work" && exec "${as_user[@]}" env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work" XDG_RUNTIME_DIR="$work/runtime" \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c "$work/sway.config" \
  >"$work/sway.log" 2>&1) &
sway_pid=$!
socket=""
for ((i = 0; i < 100; i++)); do
  for candidate in "$work"/runtime/wayland-*; do
    [[ -S $candidate ]] && socket=${candidate##*/}
  done
  [[ -n $socket ]] && break
  kill -0 "$sway_pid" 2>/dev/null || break
  sleep 0.1
done
[[ -n $socket ]] || { echo "FAIL: sway does not start: $(tail -n 5 "$work/sway.log")"; exit 1; }
echo "sway runs headless on $socket"

# A private X server for the texts to compare with.
start_private_display "$work"

on_wayland() {
  (cd "$pictures" && "${as_user[@]}" env -u DISPLAY HOME="$work" XDG_RUNTIME_DIR="$work/runtime" \
    WAYLAND_DISPLAY="$socket" "$@")
}
on_x11() { (cd "$pictures" && "$@"); }
# run <where> <name> <args...>: kromadot's output in $work/<name>.out and
# .err, its exit status in $work/<name>.status.
run() {
  local where=$1 name=$2 status=0
  shift 2
  "$where" "$kromadot" "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  echo "$status" >"$work/$name.status"
}
closing=$'userdata has been copied to the clipboard.\nprocess done!'

for picture in picture.png picture.jpg; do
  for mode in "" b; do
    name="$picture${mode:+ $mode}"
    run on_x11 x11 "$picture" $mode
    run on_wayland wayland "$picture" $mode
    on_x11 xclip -o -selection clipboard >"$work/x11.text" || true
    on_wayland wl-paste --no-newline >"$work/wayland.text" 2>"$work/paste.err" || true
    if [[ $(cat "$work/x11.status") != 0 || $(cat "$work/x11.out") != "$closing" ]]; then
      fail "$name" "on X11: status $(cat "$work/x11.status"): $(head -c 300 "$work/x11.out" "$work/x11.err")"
    elif [[ $(cat "$work/wayland.status") != 0 || $(cat "$work/wayland.out") != "$closing" ]]; then
      fail "$name" "on Wayland: status $(cat "$work/wayland.status"): $(head -c 300 "$work/wayland.out" "$work/wayland.err")"
    elif [[ $(head -c 9 "$work/x11.text") != 'userdata(' ]]; then
      fail "$name" "the X11 clipboard holds no text: $(head -c 100 "$work/x11.text")"
    elif ! cmp -s "$work/x11.text" "$work/wayland.text"; then
      fail "$name" "wl-paste gives another text ($(wc -c <"$work/wayland.text") bytes, X11 $(wc -c <"$work/x11.text")): $(head -c 100 "$work/wayland.text") $(head -c 200 "$work/paste.err")"
    else
      pass "$name: the text through wl-copy equals the X11 text"
    fi
  done
done

before="before ✓"
on_wayland wl-copy "$before" >/dev/null 2>&1
for picture in half.png half.jpg bad_end.png; do
  for mode in "" b; do
    name="$picture${mode:+ $mode}"
    run on_x11 x11 "$picture" $mode
    run on_wayland wayland "$picture" $mode
    held=$(on_wayland wl-paste --no-newline 2>&1) || true
    if [[ $(cat "$work/x11.status") != 0 || $(cat "$work/x11.out") != "$picture : "* ]]; then
      fail "$name" "on X11: status $(cat "$work/x11.status"): $(head -c 300 "$work/x11.out" "$work/x11.err")"
    elif ! cmp -s "$work/x11.out" "$work/wayland.out" || ! cmp -s "$work/x11.status" "$work/wayland.status" ||
      [[ -s $work/wayland.err ]]; then
      fail "$name" "on Wayland: status $(cat "$work/wayland.status"): $(head -c 300 "$work/wayland.out" "$work/wayland.err")"
    elif [[ $held != "$before" ]]; then
      fail "$name" "the Wayland clipboard now holds: $(head -c 100 <<<"$held")"
    else
      pass "$name: the same message as on X11, the clipboard as it was"
    fi
  done
done

((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
