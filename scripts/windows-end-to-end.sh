# The end-to-end checks of scripts/test-windows.sh, sourced by it once the
# Windows program, its test helpers and the native helpers are built and
# Wine's server runs: for sample pictures in many formats and both
# dithering methods the clipboard text after kromadot.exe ran equals the
# Linux build's, the golden pictures give the texts worked out by hand, the
# program's own texts come byte for byte, broken pictures and a held
# clipboard fail as they should, and in a console of its own the window
# waits for a key only after a run without the closing lines.
# shellcheck shell=bash

say "end to end under Wine"
exe=$root/build/windows/src/kromadot.exe
clipboard_text=$root/build/windows/tests/windows/kromadot_clipboard_text.exe
clipboard_hold=$root/build/windows/tests/windows/kromadot_clipboard_hold.exe
userdata_text=$root/build/default/tests/windows/kromadot_userdata_text
pictures=$work/pictures

# same_bytes <name> <expected file> <actual file>
same_bytes() {
  if cmp -s "$2" "$3"; then
    pass "$1"
  else
    fail "$1" "bytes differ"
    diff <(od -c "$2" | head -n 20) <(od -c "$3" | head -n 20) || true
  fi
}
# tool <args...>: runs kromadot.exe in the pictures folder; output in
# $work/out, $work/err, exit status in $status.
tool() {
  status=0
  (cd "$pictures" && wine "$exe" "$@") >"$work/out" 2>"$work/err" || status=$?
}

build/default/tests/windows/kromadot_sample_pictures "$pictures" >"$work/names"
cp "$pictures/sample.png" "$pictures/Ärger ✓.png"
echo "Ärger ✓.png" >>"$work/names"
# A path of more than 260 characters (the program declares itself long-path
# aware), given relative to the pictures folder.
long_path=""
for part in 1 2 3 4 5; do long_path+="folder-$part-$(printf '%050d' 0)/"; done
long_path+=sample.png
mkdir -p "$pictures/$(dirname "$long_path")"
cp "$pictures/sample.png" "$pictures/$long_path"
((${#long_path} > 260)) || { echo "the long path is only ${#long_path} characters" >&2; exit 1; }
echo "$long_path" >>"$work/names"
printf 'userdata has been copied to the clipboard.\nprocess done!\n' >"$work/closing"

# The Windows program's libtiff is built without JBIG, and without ZSTD
# where libzstd was left out (scripts/build-windows-deps.sh says why): it
# refuses those TIFFs, which the Linux program reads. JBIG pages get the
# text of libtiff's RGBA interface, ZSTD ones kromadot's own. Whether
# libzstd is in the program is read from the command that linked it.
declare -A refused=(
  [sample-jbig.tif]="The decoder for Tiff does not support the format features Sorry, requested compression method is not configured"
)
if ninja -C build/windows -t commands src/kromadot.exe | tail -n 1 | grep -qE '(/libzstd\.a|[[:space:]]-lzstd)([[:space:]]|$)'; then
  echo "kromadot.exe is linked with libzstd: ZSTD TIFFs must convert as on Linux"
else
  echo "kromadot.exe is linked without libzstd ($(cat "$prefix/LEFT-OUT" 2>/dev/null | grep '^libzstd ' || echo 'see its prefix')): ZSTD TIFFs must be refused"
  refused[sample-zstd.tif]="The decoder for Tiff does not support the format features ZSTD compression (not in this build)"
  refused[sample-lerc-zstd.tif]="The decoder for Tiff does not support the format features ZSTD compression (not in this build)"
fi
while IFS= read -r picture; do
  if [[ -n ${refused[$picture]:-} ]]; then
    tool "$picture"
    printf '%s : %s\n' "$picture" "${refused[$picture]}" >"$work/refusal"
    if ((status != 0)); then
      fail "$picture refused" "exit status $status: $(head -c 300 "$work/err")"
    else
      same_bytes "$picture refused" "$work/refusal" "$work/out"
    fi
    continue
  fi
  # The TIFFs of each compression scheme test decoding only: one method.
  modes=("" b)
  [[ $picture == sample-*.tif ]] && modes=("")
  for mode in "${modes[@]}"; do
    name="$picture${mode:+ $mode}"
    if ! "$userdata_text" "$pictures/$picture" $mode >"$work/expected" 2>"$work/err"; then
      fail "$name" "the Linux build cannot convert it: $(head -c 300 "$work/err")"
      continue
    fi
    tool "$picture" $mode
    read_status=0
    wine "$clipboard_text" --check-size --empty >"$work/clipboard" 2>"$work/clipboard-err" || read_status=$?
    if ((status != 0)); then
      fail "$name" "exit status $status: $(head -c 300 "$work/err")"
    elif ! cmp -s "$work/closing" "$work/out"; then
      fail "$name" "closing lines: $(head -c 300 "$work/out")"
    elif ((read_status != 0)); then
      fail "$name" "reading the clipboard: $(head -c 300 "$work/clipboard-err")"
    else
      same_bytes "$name: clipboard text equals the Linux build's" "$work/expected" "$work/clipboard"
    fi
  done
done <"$work/names"

# The golden pictures in both modes: the texts worked out by hand
# (tests/output/golden_rows.hpp), not made by either build. The comparisons
# above show the plumbing; these show the text itself.
golden_text=$root/build/default/tests/output/kromadot_golden_text
while IFS= read -r picture; do
  cp "tests/output/golden/$picture" "$pictures/"
  for mode in "" b; do
    name="golden $picture${mode:+ $mode}"
    "$golden_text" "$picture" $mode >"$work/expected"
    tool "$picture" $mode
    wine "$clipboard_text" --check-size --empty >"$work/clipboard" 2>"$work/clipboard-err" || true
    if ((status != 0)); then
      fail "$name" "exit status $status: $(head -c 300 "$work/err")"
    else
      same_bytes "$name: clipboard text equals the worked-out text" "$work/expected" "$work/clipboard"
    fi
  done
done < <("$golden_text" --list)

# The program's own texts, byte for byte (no CR before the line feeds): the
# usage, the version, and for a missing picture Wine's text for error 2,
# then the code. One row a check: its name, the arguments, the file of the
# text expected.
printf '\n\nRequired: Specify option\n\n\tExample: kromadot input.png\n\t%s\n\n\n' \
  "'kromadot input.png b' to use Bayer matrix dithering." >"$work/usage"
printf 'kromadot version : %s\n' "$(scripts/version.sh)" >"$work/version"
printf 'missing.png : File not found. (os error 2)\n' >"$work/missing"
while IFS='|' read -r -u 3 name args expected; do
  # shellcheck disable=SC2086
  tool $args
  same_bytes "$name" "$work/$expected" "$work/out"
done 3<<'EOF'
usage text||usage
version for '-V'|-V|version
version for '-V b'|-V b|version
missing picture|missing.png|missing
EOF

# lf_only <name> <file>: the file's lines end in LF, with no CR anywhere
# (the C runtime's text mode would write CR LF).
lf_only() {
  if [[ -s $2 && $(tail -c 1 "$2" | od -An -c | tr -d ' ') == '\n' ]] && ! grep -q $'\r' "$2"; then
    pass "$1 (its last bytes:$(tail -c 8 "$2" | od -An -c | tr -s ' '))"
  else
    fail "$1" "$(od -An -c "$2" | tr -s ' ' | tail -c 120)"
  fi
}

# A write that fails is fatal.
status=0
(cd "$pictures" && wine "$exe" -V) >/dev/full 2>"$work/err" || status=$?
if ((status == 101)) && grep -q "standard output" "$work/err"; then
  pass "failed write exits 101"
else
  fail "failed write exits 101" "status $status: $(head -c 300 "$work/err")"
fi
lf_only "failed write: the fatal report on standard error ends in LF alone" "$work/err"

# Broken pictures: a PNG and a JPEG cut in half, and a PNG whose last CRC
# (IEND's, read after the last row) is wrong. Each gets the Linux program's
# message and exit status, and the clipboard keeps the text it held before.
tests/output/broken_pictures.sh "$root/build/default/tests/output/kromadot_sample" "$pictures"
broken=(half.png half.jpg bad_end.png)
# The Linux program, on an X display of its own (only it sees DISPLAY: Wine
# would take it for its clipboard).
(
  trap stop_private_display EXIT
  start_private_display "$work"
  for picture in "${broken[@]}"; do
    for mode in "" b; do
      linux_status=0
      (cd "$pictures" && "$root/build/default/src/kromadot" "$picture" $mode) \
        >"$work/linux-$picture$mode.out" 2>"$work/linux-$picture$mode.err" || linux_status=$?
      echo "$linux_status" >"$work/linux-$picture$mode.status"
    done
  done
)
printf 'before ✓' >"$work/before"
wine "$clipboard_hold" --set "before ✓" 0 </dev/null >/dev/null 2>&1 || true
for picture in "${broken[@]}"; do
  for mode in "" b; do
    name="$picture${mode:+ $mode}"
    tool "$picture" $mode
    wine "$clipboard_text" >"$work/clipboard" 2>"$work/clipboard-err" || true
    linux_status=$(cat "$work/linux-$picture$mode.status")
    if [[ $(head -c ${#picture} "$work/linux-$picture$mode.out") != "$picture" ]]; then
      fail "$name" "the Linux program did not refuse it: status $linux_status: $(head -c 300 "$work/linux-$picture$mode.out" "$work/linux-$picture$mode.err")"
    elif ((status != linux_status)) || ! cmp -s "$work/linux-$picture$mode.out" "$work/out" ||
      ! cmp -s "$work/linux-$picture$mode.err" "$work/err"; then
      fail "$name" "status $status (Linux $linux_status): $(head -c 300 "$work/out" "$work/err") instead of $(head -c 300 "$work/linux-$picture$mode.out")"
    else
      pass "$name: the Linux program's message and status ($(head -c 120 "$work/out" | tr -d '\n'))"
    fi
    same_bytes "$name: the clipboard keeps what it had" "$work/before" "$work/clipboard"
  done
done

# In a console of its own. Under a pseudo-terminal Wine gives a program a
# console that no other Windows process shares, as Windows does when a
# picture is dropped onto the program in Explorer.
# on_terminal <name> <waits|ends> <exit status> <program and arguments...>
keep_open="Press any key to close this window."
on_terminal() {
  local name=$1 expect=$2 want_status=$3 keys pid i got_status=0
  shift 3
  local terminal_out=$work/terminal-out
  rm -f "$work/keys"
  mkfifo "$work/keys"
  local command
  command="$(printf '%q ' "$root/scripts/wine-run.sh" "$WINEPREFIX" "$@")${terminal_redirect:-}"
  (cd "$pictures" && exec script -qec "$command" /dev/null) \
    <"$work/keys" >"$terminal_out" 2>&1 &
  pid=$!
  exec {keys}>"$work/keys"
  # Until the line shows (or the program ends); Wine starts slowly on a busy machine.
  for ((i = 0; i < 600; i++)); do
    grep -qF "$keep_open" "$terminal_out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  local shown=no running=no
  grep -qF "$keep_open" "$terminal_out" && shown=yes
  sleep 1
  kill -0 "$pid" 2>/dev/null && running=yes
  # The key, from a subshell: once the terminal has gone the write gets
  # SIGPIPE, which must not end this script.
  (printf x >&"$keys") 2>/dev/null || true
  for ((i = 0; i < 300; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  exec {keys}>&-
  kill -0 "$pid" 2>/dev/null && kill "$pid"
  wait "$pid" || got_status=$?
  local summary="line shown: $shown, still running a second later: $running, exit status $got_status"
  local ok=no
  if [[ $expect == waits ]]; then
    [[ $shown == yes && $running == yes && $got_status == "$want_status" ]] && ok=yes
  else
    [[ $shown == no && $running == no && $got_status == "$want_status" ]] && ok=yes
  fi
  if [[ $ok == yes ]]; then
    pass "$name ($summary)"
  else
    fail "$name" "$summary; output: $(tr -d '\r' <"$terminal_out" | head -c 400)"
  fi
}

on_terminal "a window of its own: a missing picture waits for a key" waits 0 "$exe" missing.png
on_terminal "a window of its own: the usage waits for a key" waits 0 "$exe"
on_terminal "a window of its own: a finished conversion ends at once" ends 0 "$exe" sample.png
# A console of its own but the output redirected: the same bytes as ever.
terminal_redirect=" >$(printf '%q' "$work/redirected")" \
  on_terminal "a window of its own, output redirected: a missing picture ends at once" ends 0 "$exe" missing.png
same_bytes "a window of its own, output redirected: the same bytes" "$work/missing" "$work/redirected"
on_terminal "a console shared with cmd: a missing picture ends at once" ends 0 cmd.exe /c "Z:${exe//\//\\}" missing.png

# While another program holds the clipboard open, the tool fails at once
# (101, no closing lines) and the clipboard keeps what it had.
coproc holder { wine "$clipboard_hold" --set "held text ✓" 120 2>&1; }
holder_pid=$holder_PID
holding=""
read -r -t 60 holding <&"${holder[0]}" || true
if [[ $holding != holding ]]; then
  fail "held clipboard" "the holder did not start: $holding"
else
  tool sample.png
  on_terminal "a window of its own: a fatal report waits for a key" waits 101 "$exe" sample.png
  holder_input=${holder[1]}
  eval "exec $holder_input>&-"  # ends the holder's input: it lets go of the clipboard
  wait "$holder_pid" || true
  wine "$clipboard_text" >"$work/clipboard" 2>"$work/clipboard-err" || true
  printf 'held text ✓' >"$work/held"
  # Access denied, the code OpenClipboard fails with.
  if ((status == 101)) && [[ ! -s $work/out ]] && grep -q "(os error 5)" "$work/err"; then
    pass "held clipboard exits 101 without closing lines"
  else
    fail "held clipboard" "status $status, output: $(head -c 300 "$work/out") $(head -c 300 "$work/err")"
  fi
  lf_only "held clipboard: the fatal report on standard error ends in LF alone" "$work/err"
  same_bytes "held clipboard keeps its content" "$work/held" "$work/clipboard"
fi

