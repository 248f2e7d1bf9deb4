#!/usr/bin/env bash
# fwtool.exe under wine on Xvfb, flashed as an operator does it: synthetic
# clicks on Openfile, the image's path typed into the file dialog, the port
# chosen in the Port list, Open, Download; then the Linux fwsim's flash
# behind COM15 must equal the image. The environment is the one of the
# other wine tests (see wine_harness.py).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine_window_lib.sh" wine-window

# The image on drive C: beside the program, which is all the window's file
# dialog sees: the prefix's drive Z: (the host's root) goes, as wine 8.0
# crashes now and then in the dialog's look at that drive's volume.
mkdir -p "$drive_c/images"
image=$drive_c/images/short.bin
# Block 0 (never sent) and three data blocks.
head -c 2048 /dev/urandom >"$image"
rm "$WINEPREFIX/dosdevices/z:"
"$FWTOOL_FWSIM" --verbose --link "$link" --dump "$work/flash.bin" --time-limit 120 \
  >"$work/fwsim.out" 2>"$work/fwsim.log" &
sim_pid=$!
pids+=("$sim_pid")
await 100 test -L "$link" || fail "fwsim did not start"

(cd "$drive_c/images" && LD_PRELOAD=$FWTOOL_MODEM_PRELOAD exec wine 'C:\fwtool\bin\fwtool.exe') \
  >"$work/fwtool.log" 2>&1 &
pids+=($!)
# wine's first window in a prefix takes a few seconds; await polls every
# 50 ms, so 600 polls are 30 s.
await 600 xdotool search --onlyvisible --name '^Tool$' || fail "the window did not appear"
window=$(xdotool search --onlyvisible --name '^Tool$' | head -n1)

# Points inside the controls, relative to the window's client area: group
# box origin plus the control's place plus half its size (px).
click() {
  xdotool mousemove --window "$window" "$1" "$2" click 1
  sleep 0.3
}
click 65 44 # Openfile
await 200 xdotool search --onlyvisible --name '^Open$' || fail "the file dialog did not appear"
dialog=$(xdotool search --onlyvisible --name '^Open$' | head -n1)
xdotool windowfocus --sync "$dialog" || true
# The file name field has the focus when the dialog opens.
xdotool type --delay 10 'C:\images\short.bin'
xdotool key Return
await 200 sh -c "! xdotool search --onlyvisible --name '^Open\$'" || fail "the file dialog stayed open"
sleep 0.5
click 102 117 # the Port list
xdotool key End Return
sleep 0.3

started=
for _ in $(seq 10); do
  click 230 118 # Open
  click 230 161 # Download
  if await 60 grep -q '^fwsim: reply' "$work/fwsim.log"; then
    started=1
    break
  fi
done
[ -n "$started" ] || fail "Open and Download did not start a run (the port list may lack COM15)"

expect_flashed "the download did not finish" "$image" "$work/flash.bin"
echo "PASS: fwtool.exe flashed $(stat -c %s "$image") bytes through COM15"
