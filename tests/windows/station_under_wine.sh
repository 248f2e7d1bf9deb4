#!/usr/bin/env bash
# fwstation.exe under wine on Xvfb: a job of one port (COM15, the Linux
# fwsim behind it) opened locked, started with F5 as an operator does, the
# board flashed; its result in the job's results file with the job, the
# image's SHA-256 and the version; Esc stops the station. The environment
# is the one of the other wine tests (see wine_harness.py).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine_window_lib.sh" wine-station
mkdir -p "$drive_c/jobs/images"
image=$drive_c/jobs/images/short.bin
# Block 0 (never sent) and three data blocks.
head -c 2048 /dev/urandom >"$image"
# The image relative to the job's folder, as an engineer would keep them.
printf '{"fwjob": 1, "name": "wine line", "image": "images\\\\short.bin", "ports": ["COM15"]}\n' \
  >"$drive_c/jobs/line.fwjob"
results=$drive_c/jobs/line.results.jsonl
"$FWTOOL_FWSIM" --link "$link" --dump "$work/flash.bin" --time-limit 120 \
  >"$work/fwsim.out" 2>"$work/fwsim.log" &
sim_pid=$!
pids+=("$sim_pid")
await 100 test -L "$link" || fail "fwsim did not start"

(cd "$drive_c/jobs" && LD_PRELOAD=$FWTOOL_MODEM_PRELOAD exec wine 'C:\fwtool\bin\fwstation.exe' 'C:\jobs\line.fwjob') \
  >"$work/fwstation.log" 2>&1 &
pids+=($!)
# wine's first window in a prefix takes a few seconds; 600 polls of 50 ms.
await 600 xdotool search --onlyvisible --name '^fwtool Station - wine line$' ||
  fail "the station window did not appear (see $work/fwstation.log)"
window=$(xdotool search --onlyvisible --name '^fwtool Station - wine line$' | head -n1)

started=
for _ in $(seq 10); do
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key --window "$window" F5
  if await 60 test -s "$results"; then
    started=1
    break
  fi
done
[ -n "$started" ] || fail "F5 did not start the station"

expect_flashed "the board was not flashed" "$image" "$work/flash.bin"
await 200 grep -q '"result":"done"' "$results" || fail "no done result in $(cat "$results")"
sha=$(sha256sum "$image" | cut -d' ' -f1)
done_line=$(grep '"result":"done"' "$results")
for want in '"job":"wine line"' "\"image_sha256\":\"$sha\"" '"tool_version":"' '"port":"COM15"'; do
  [[ $done_line == *"$want"* ]] || fail "the result lacks $want: $done_line"
done

xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key --window "$window" Escape
await 200 grep -q '"event":"stop"' "$results" || fail "Esc did not stop the station: $(cat "$results")"
echo "PASS: fwstation.exe flashed $(stat -c %s "$image") bytes through COM15 and stopped"
