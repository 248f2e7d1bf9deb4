"""What the boot check (--boot-expect) costs a board: a whole run with it,
its firmware starting APP_DELAY_MS after CmdClose2, beside the same run
without it in the same invocation. It should cost the firmware's own start
and its line's time on the line, nothing of the wait."""
import json
import sys

from benchlib import BAUD, BenchError, check_flash, print_table, run_measured, start_fwsim, \
    stop_fwsim, verdict

# The simulated firmware's start, from CmdClose2 to its line (ms).
APP_DELAY_MS = 200
# What the two runs may differ by beyond the start and the line: two whole
# runs on a shared machine (ms).
GOAL_EXTRA_MS = 50
BANNER = "app 2.1 crc={image-crc32}"


def one_run(ctx, name, fwsim_args, fwflash_args):
    dump = ctx.path(f"flash-{name}.bin")
    sim, pty = start_fwsim(ctx, dump, name=f"fwsim-{name}", args=fwsim_args)
    try:
        m = run_measured([ctx.fwflash, "--port", pty, "--step-sleep", "0", "--json",
                          *fwflash_args, ctx.image], ctx.path(f"fwflash-{name}.err"))
    finally:
        sim_rc = stop_fwsim(sim)
    if sim_rc != 0:
        raise BenchError(f"fwsim ({name}) ended with exit code {sim_rc}")
    check_flash(ctx, dump)
    return m, json.loads(m.summary.strip().splitlines()[-1])


def run(ctx, results=None):
    print(f"bench: a whole run with the boot check and one without (about 12 s) ...",
          file=sys.stderr)
    plain, plain_json = one_run(ctx, "no-check", [], [])
    checked, checked_json = one_run(
        ctx, "boot-check", ["--app-banner", BANNER, "--app-delay", str(APP_DELAY_MS)],
        ["--boot-expect", "crc={image-crc32}"])
    boot = checked_json.get("boot") or {}
    if boot.get("end") != "matched":
        raise BenchError(f"the boot check did not pass: {checked_json.get('message')}")
    line_ms = 1000.0 * (len(BANNER) - len("{image-crc32}") + 8 + 2) * 10 / BAUD
    expected_ms = APP_DELAY_MS + line_ms
    extra_ms = 1000.0 * (checked.wall_s - plain.wall_s)
    rows = [
        ("a run without the check: wall", f"{plain.wall_s:.3f} s", "the baseline"),
        ("  its download run", f"{plain_json['seconds']:.3f} s", ""),
        ("a run with --boot-expect: wall", f"{checked.wall_s:.3f} s", ""),
        ("  its download run", f"{checked_json['seconds']:.3f} s", ""),
        ("  the line after CmdClose2 (boot.seconds)", f"{1000 * boot['seconds']:.1f} ms",
         f"the firmware's start {APP_DELAY_MS} ms + the line {line_ms:.1f} ms"),
        ("the check's cost per board (wall difference)", f"{extra_ms:.1f} ms",
         f"{expected_ms:.1f} ms +- {GOAL_EXTRA_MS} ms: "
         f"{verdict(abs(extra_ms - expected_ms) <= GOAL_EXTRA_MS)}"),
        ("  fwflash CPU (user+sys), with / without",
         f"{1000 * checked.cpu_s:.1f} / {1000 * plain.cpu_s:.1f} ms", ""),
    ]
    print_table(f"boot check: --step-sleep 0 into fwsim --baud {BAUD}, its firmware starting "
                f"{APP_DELAY_MS} ms after CmdClose2", rows)
    return {"extra_ms": extra_ms}
