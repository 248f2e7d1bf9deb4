# What the scripts that drive a window program under wine on Xvfb share;
# sourced with `source "$here/wine_window_lib.sh" NAME` after `here` is
# set: the environment of the other wine tests (see wine_harness.py)
# checked, xvfb_lib.sh's helpers, a prefix of its own, Xvfb started and the
# programs copied to C:\fwtool. Gives `drive_c` (the prefix's C:) and
# `link`, the entry behind COM15 for fwsim's --link, and
# `expect_flashed WHAT IMAGE FLASH` for the end of a run.
source "$here/../ui/xvfb_lib.sh" "$1" Xvfb xdotool wine
: "${FWTOOL_WIN_APP:?}" "${FWTOOL_MODEM_PRELOAD:?}" "${FWTOOL_FWSIM:?}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# A prefix of its own: wine's desktop process, started by the first
# program of a session, has a display only if that program had one, and
# the console tests share their prefix without one.
export WINEPREFIX=$work/wine
trap 'wineserver -k 2>/dev/null || true; cleanup' EXIT
python3 "$here/make_prefix.py" "$WINEPREFIX" >"$work/prefix.log" 2>&1 || fail "no wine prefix"
start_xvfb
# COM15 is the last port the window's list can show, so End in the list
# picks it whatever other COM ports wine finds on this machine.
link=$WINEPREFIX/ports/com15
drive_c=$WINEPREFIX/drive_c
cp -r "$FWTOOL_WIN_APP" "$drive_c/fwtool"

# expect_flashed WHAT IMAGE FLASH: fwsim (pid in $sim_pid) ends by itself
# once the last closing command is answered, within 60 s (1200 looks,
# 50 ms apart), and its flash holds the image.
expect_flashed() {
  for _ in $(seq 1200); do
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$sim_pid" 2>/dev/null && fail "$1 within 60 s"
  wait "$sim_pid" || fail "fwsim ended with status $?"
  "$FWTOOL_SOURCE_DIR/bench/compare-flash" "$2" "$3" >"$work/compare.log" 2>&1 ||
    fail "the flash differs from the image"
}
