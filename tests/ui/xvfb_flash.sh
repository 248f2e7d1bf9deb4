#!/usr/bin/env bash
# A flash as an operator does it, on a real X server: synthetic clicks on
# Openfile, typing the image's path into the file dialog, Open, Download;
# then fwsim's flash must equal the image.
#   xvfb_flash.sh FWTOOL FWSIM
# Exit 77 (skipped) when there is no Xvfb or xdotool.
set -euo pipefail
fwtool=${1:?usage: xvfb_flash.sh FWTOOL FWSIM}
fwsim=${2:?usage: xvfb_flash.sh FWTOOL FWSIM}
source "$(dirname "$0")/xvfb_lib.sh" xvfb Xvfb xdotool
start_xvfb

export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME/fwtool/ports"
# Block 0 (never sent) and three data blocks.
image=$work/short.bin
head -c 2048 /dev/urandom >"$image"
"$fwsim" --verbose --link "$XDG_CONFIG_HOME/fwtool/ports/COM1" --dump "$work/flash.bin" --time-limit 60 \
  >"$work/fwsim.out" 2>"$work/fwsim.log" &
sim_pid=$!
pids+=("$sim_pid")
await 100 test -L "$XDG_CONFIG_HOME/fwtool/ports/COM1" || fail "fwsim did not start"

QT_QPA_PLATFORM=xcb "$fwtool" >"$work/fwtool.log" 2>&1 &
pids+=($!)
await 200 xdotool search --onlyvisible --name '^Tool$' || fail "the window did not appear"
window=$(xdotool search --onlyvisible --name '^Tool$' | head -n1)

# Points inside the controls, relative to the window: group box origin plus
# the control's place plus half its size (px).
click() {
  xdotool mousemove --window "$window" "$1" "$2" click 1
  sleep 0.2
}
click 65 44 # Openfile
await 100 xdotool search --onlyvisible --name '^Open$' || fail "the file dialog did not appear"
dialog=$(xdotool search --onlyvisible --name '^Open$' | head -n1)
xdotool windowfocus --sync "$dialog" || true
# The file name field has the focus when the dialog opens.
xdotool type --delay 10 "$image"
xdotool key Return
await 100 sh -c "! xdotool search --onlyvisible --name '^Open\$'" || fail "the file dialog stayed open"
# A click that lands while the window is still busy with the dialog's
# closing is lost; the first reply of fwsim shows that Download took.
# Clicking again is harmless: Open is disabled once the port is open, and
# a second Download during a run is refused.
started=
for _ in $(seq 10); do
  click 230 118 # Open
  click 230 161 # Download
  if await 40 grep -q '^fwsim: reply' "$work/fwsim.log"; then started=1; break; fi
done
[ -n "$started" ] || fail "Open and Download did not start a run"

# fwsim ends by itself once the last closing command is answered.
for _ in $(seq 600); do
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.05
done
kill -0 "$sim_pid" 2>/dev/null && fail "the download did not finish within 30 s"
wait "$sim_pid" || fail "fwsim ended with status $?"

# What the target must hold: blocks 1 to 108 of the image, block 0 blank.
{
  head -c 512 /dev/zero
  tail -c +513 "$image"
} >"$work/expected.bin"
truncate -s 55808 "$work/expected.bin"
cmp "$work/expected.bin" "$work/flash.bin" || fail "the flash differs from the image"
echo "PASS: the window flashed $(stat -c %s "$image") bytes through $(head -n1 "$work/fwsim.out")"
