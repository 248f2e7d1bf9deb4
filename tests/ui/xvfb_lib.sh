# What the scripts that drive the window on a real X server share; sourced
# with `source "$(dirname "$0")/xvfb_lib.sh" NAME TOOL...`: exits 77
# (skipped) when a TOOL is missing, makes the folder $work (removed at exit
# with every process whose pid is added to `pids`) and gives fail, await
# and start_xvfb.
xvfb_name=$1
shift
for tool in "$@"; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/install-deps)"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/fwtool-$xvfb_name.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do
    [ -s "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  exit 1
}
# Polls `cmd` every 50 ms until it succeeds or `tries` polls have passed.
await() {
  local tries=$1
  shift
  for _ in $(seq "$tries"); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.05
  done
  return 1
}
# Starts Xvfb and exports its DISPLAY. Xvfb picks a free display number
# itself and writes it to fd 3, so suites running side by side on one
# machine never meet on one display.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  pids+=("$xvfb_pid")
  await 100 test -s "$work/display" || fail "Xvfb did not come up"
  export DISPLAY=:$(head -n1 "$work/display")
  await 100 xdotool getdisplaygeometry || fail "Xvfb did not come up on $DISPLAY"
}
# Whether the X server is still there, for a failure's message.
xvfb_state() {
  if kill -0 "$xvfb_pid" 2>/dev/null; then echo "Xvfb on $DISPLAY still runs"; else echo "Xvfb on $DISPLAY has ended"; fi
}
