#!/usr/bin/env bash
# The window's outer size under a real window manager, which frames the
# window a moment after it is shown: the frame must measure 557 x 303 px at
# 312, 110, and an operator's resizing must stay as the operator left it.
#   xvfb_frame.sh FWTOOL
# Exit 77 (skipped) when there is no Xvfb, openbox, xdotool or xprop.
set -euo pipefail
fwtool=${1:?usage: xvfb_frame.sh FWTOOL}
source "$(dirname "$0")/xvfb_lib.sh" frame Xvfb openbox xdotool xprop xwininfo
start_xvfb
# A configuration of its own, so no user's settings change the frame.
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME/fwtool/ports"
# The window manager is the stage, not what is tested: on a loaded machine
# its first connection has been seen to fail once, so it gets three tries.
wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"; }
for try in 1 2 3; do
  openbox --sm-disable >>"$work/openbox.log" 2>&1 &
  pids+=($!)
  await 100 wm_up && break
  [ "$try" -lt 3 ] || fail "openbox did not come up ($(xvfb_state))"
done

QT_QPA_PLATFORM=xcb "$fwtool" >"$work/fwtool.log" 2>&1 &
pids+=($!)
await 200 xdotool search --onlyvisible --name '^Tool$' || fail "the window did not appear"
window=$(xdotool search --onlyvisible --name '^Tool$' | head -n1)

# "left top width height" of the frame: the inside's place and size, widened
# by the frame extents the window manager publishes.
frame() {
  local extents info
  extents=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.* = //p' | tr -d ' ')
  [ -n "$extents" ] || return 1
  info=$(xwininfo -id "$window")
  local x y w h l r t b
  x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
  y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
  w=$(sed -n 's/.*Width: *//p' <<<"$info")
  h=$(sed -n 's/.*Height: *//p' <<<"$info")
  IFS=, read -r l r t b <<<"$extents"
  if [ $((l + r + t + b)) -eq 0 ]; then
    return 1
  fi
  echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}
is_frame() { [ "$(frame)" = "$1" ]; }

await 100 frame || fail "openbox did not frame the window"
await 100 is_frame "312 110 557 303" || fail "frame is $(frame), not 312 110 557 303 (left top width height)"

# The operator's own size stands: only a change of the frame refits.
xdotool windowsize "$window" 640 360
await 100 sh -c "xwininfo -id $window | grep -q 'Width: 640'" || fail "the window was not resized"
sleep 0.3
info=$(xwininfo -id "$window")
grep -q 'Width: 640' <<<"$info" && grep -q 'Height: 360' <<<"$info" ||
  fail "the operator's size was undone: $(frame)"
echo "PASS: frame $(frame) after the operator's resize; 312 110 557 303 at start"
