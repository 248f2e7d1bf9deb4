#!/usr/bin/env bash
# fwstation as a bench computer starts it: without a display it answers
# --help and --version and says in one line what it needs; on a real X
# server `fwstation JOB --start` flashes the boards at once, a good one and
# a refusing one, and the results file holds both runs.
#   xvfb_start.sh FWSTATION FWSIM COMPARE_FLASH
# Exit 77 (skipped) when there is no Xvfb or xdotool.
set -euo pipefail
fwstation=${1:?usage: xvfb_start.sh FWSTATION FWSIM COMPARE_FLASH}
fwsim=${2:?usage: xvfb_start.sh FWSTATION FWSIM COMPARE_FLASH}
compare=${3:?usage: xvfb_start.sh FWSTATION FWSIM COMPARE_FLASH}

headless() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$fwstation" "$@"; }
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
version=$(headless --version) || fail "fwstation --version ended with $?"
[[ $version == "fwstation "*" (open guard "* ]] || fail "fwstation --version says: $version"
headless --help | grep -q "^Usage: fwstation \[JOB.fwjob\] \[--start\]" || fail "fwstation --help: $(headless --help)"
rc=0
said=$(headless job.fwjob 2>&1 >/dev/null) || rc=$?
[ "$rc" -eq 1 ] || fail "without a display fwstation ended with $rc: $said"
[[ $said == "fwstation: no display"* ]] || fail "without a display fwstation says: $said"

source "$(dirname "$0")/../ui/xvfb_lib.sh" xvfb-station Xvfb xdotool
start_xvfb
export XDG_CONFIG_HOME=$work/config
ports=$XDG_CONFIG_HOME/fwtool/ports
mkdir -p "$ports"
image=$work/short.bin
# Block 0 (never sent) and three data blocks.
head -c 2048 /dev/urandom >"$image"
"$fwsim" --link "$ports/COM1" --dump "$work/flash1.bin" --time-limit 60 >/dev/null 2>"$work/fwsim1.log" &
good=$!
"$fwsim" --link "$ports/COM2" --fault refuse@open1 --time-limit 60 >/dev/null 2>"$work/fwsim2.log" &
pids+=("$good" "$!")
await 100 test -L "$ports/COM1" || fail "fwsim did not start"
await 100 test -L "$ports/COM2" || fail "fwsim did not start"
printf '{"fwjob": 1, "name": "bench", "image": "short.bin", "ports": ["COM1", "COM2"]}\n' >"$work/bench.fwjob"

QT_QPA_PLATFORM=xcb "$fwstation" "$work/bench.fwjob" --start >"$work/fwstation.log" 2>&1 &
pids+=($!)
await 200 xdotool search --onlyvisible --name '^fwtool Station - bench$' || fail "the window did not appear"
results=$work/bench.results.jsonl
await 400 grep -q '"result":"open-refused"' "$results" || fail "no refused run in the results"
wait "$good" || fail "the good board's fwsim ended with $?"
"$compare" "$image" "$work/flash1.bin" >"$work/compare.log" || fail "the flash differs: $(cat "$work/compare.log")"
await 200 grep -q '"port":"COM1".*"result":"done"\|"result":"done".*"port":"COM1"' "$results" ||
  fail "no done run for COM1: $(cat "$results")"
echo "fwstation --start flashed COM1 and recorded COM2's refusal"
