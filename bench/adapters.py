"""Adapters and settings: the default run beside the same run through a
simulated USB adapter's latency timer (16 ms, the common default, and
1 ms, what fwtool sets), and runs without the step pauses at 115200,
921600 and 2,000,000 baud. Each row has its own floor; the turnaround comes
from fwsim's --stats. The fast rows are repeated with the bare client
(fwbench_raw_client: the same procedure over poll, read and write on the
pty, without Qt, lock files or threads), which shows what the pty and the
simulator cost any client beside what fwflash adds."""
import json
import sys

from benchlib import BAUD, BLOCKS, SLEEP_S, BenchError, check_flash, floor_of, run_measured, \
    start_fwsim, stop_fwsim, verdict

GOAL_STEP0_RATIO, GOAL_TURNAROUND_MS, GOAL_CPU = 1.05, 0.3, 0.02
# Without the pauses the ratio goal holds at every rate: past 921600 baud
# the line's own time is short, and the tool's is what is left.
FAST = 2_000_000

# name, fwsim arguments, fwflash arguments, baud, step pause (s)
ROWS = [
    ("default", [], [], BAUD, SLEEP_S),
    ("default, --usb-latency 16", ["--usb-latency", "16"], [], BAUD, SLEEP_S),
    ("default, --usb-latency 1", ["--usb-latency", "1"], [], BAUD, SLEEP_S),
    ("--step-sleep 0", [], ["--step-sleep", "0"], BAUD, 0.0),
    ("--step-sleep 0 --baud 921600", ["--baud", "921600"], ["--step-sleep", "0", "--baud", "921600"],
     921600, 0.0),
    (f"--step-sleep 0 --baud {FAST}", ["--baud", str(FAST)],
     ["--step-sleep", "0", "--baud", str(FAST)], FAST, 0.0),
]


def measure(ctx, index, sim_args, flash_args, baud, step_s, bare=False):
    tag = f"adapters{index}" + ("bare" if bare else "")
    dump, stats = ctx.path(tag + ".bin"), ctx.path(tag + ".json")
    sim, pty = start_fwsim(ctx, dump, tag, [*sim_args, "--stats", stats])
    try:
        argv = ([ctx.program("bench", "fwbench_raw_client"), pty, ctx.image] if bare
                else [ctx.fwflash, "--port", pty, *flash_args, ctx.image])
        m = run_measured(argv, ctx.path(tag + ".err"))
    finally:
        sim_rc = stop_fwsim(sim)
    if sim_rc != 0:
        raise BenchError(f"fwsim ({' '.join(sim_args) or 'default'}) ended with exit code {sim_rc}")
    check_flash(ctx, dump)
    if m.fields.get("step_sleep") != str(round(step_s * 1000)):
        raise BenchError(f"fwflash reported step_sleep={m.fields.get('step_sleep')}")
    with open(stats) as f:
        s = json.load(f)
    f = floor_of(m.fields, baud, SLEEP_S, step_s)
    count = s["turnaround_count"]
    # The step pauses fall between an answer and the next command; what is
    # left is the tool's own reaction to an answer.
    paused_ms = (f.sleeps - f.wake - 1) * step_s * 1000
    net_ms = (s["turnaround_mean_ms"] * count - paused_ms) / count if count else 0.0
    return {"wall_s": m.wall_s, "run_s": float(m.fields["seconds"]), "floor_s": f.total_s, "line_s": f.line_s, "sleep_s": f.sleep_s,
            "cpu_s": m.cpu_s, "turnaround_ms": s["turnaround_mean_ms"],
            "turnaround_net_ms": net_ms, "turnaround_max_ms": s["turnaround_max_ms"],
            "turnarounds": count, "active_s": s["last_answer_s"] - s["first_wake_s"]}


def run(ctx, results=None):
    print(f"bench: {len(ROWS)} runs of {BLOCKS} random blocks through simulated adapters "
          "(about 60 s) ...", file=sys.stderr)
    rows = [(name, baud, step_s, measure(ctx, i, sim_args, flash_args, baud, step_s))
            for i, (name, sim_args, flash_args, baud, step_s) in enumerate(ROWS)]
    fast_rows = [(i, row) for i, row in enumerate(ROWS) if row[3] > BAUD]
    bare = {ROWS[i][0]: measure(ctx, i, sim_args, flash_args, baud, step_s, bare=True)
            for i, (name, sim_args, flash_args, baud, step_s) in fast_rows}

    header = ["run", "wall", "floor (line + sleeps)", "wall/floor", "run/floor", "turnaround mean",
              "less pauses", "max", "CPU/wall"]
    table = []
    missed = []
    for name, baud, step_s, r in rows:
        ratio = r["wall_s"] / r["floor_s"]
        cpu = r["cpu_s"] / r["wall_s"]
        table.append([name, f"{r['wall_s']:.3f} s",
                      f"{r['floor_s']:.3f} s ({r['line_s']:.3f} + {r['sleep_s']:.3f})",
                      f"{ratio:.4f}", f"{r['run_s'] / r['floor_s']:.4f}",
                      f"{r['turnaround_ms']:.3f} ms",
                      f"{r['turnaround_net_ms']:.3f} ms", f"{r['turnaround_max_ms']:.2f} ms",
                      f"{100 * cpu:.2f} %"])
        if step_s == 0 and ratio > GOAL_STEP0_RATIO:
            missed.append(f"{name}: wall/floor {ratio:.4f} > {GOAL_STEP0_RATIO}")
        # Judged where nothing but the tool lies between an answer and the
        # next command: in the paused rows each 10 ms sleep's overrun, the
        # kernel's wake-up latency, counts in too.
        if step_s == 0 and r["turnaround_net_ms"] > GOAL_TURNAROUND_MS:
            missed.append(f"{name}: turnaround {r['turnaround_net_ms']:.3f} ms > "
                          f"{GOAL_TURNAROUND_MS} ms")
        if cpu > GOAL_CPU:
            missed.append(f"{name}: CPU {100 * cpu:.2f} % > {100 * GOAL_CPU:.0f} %")

    for name, baud, step_s, r in rows:
        if name not in bare:
            continue
        b = bare[name]
        table.append([f"bare client, {baud:,} baud", f"{b['wall_s']:.3f} s",
                      f"{b['floor_s']:.3f} s ({b['line_s']:.3f} + {b['sleep_s']:.3f})",
                      f"{b['wall_s'] / b['floor_s']:.4f}", f"{b['run_s'] / b['floor_s']:.4f}",
                      f"{b['turnaround_ms']:.3f} ms", f"{b['turnaround_net_ms']:.3f} ms",
                      f"{b['turnaround_max_ms']:.2f} ms", f"{100 * b['cpu_s'] / b['wall_s']:.2f} %"])

    widths = [max(len(str(c)) for c in col) for col in zip(header, *table)]
    print()
    print(f"Adapters and settings: {BLOCKS} random blocks, each row flash verified, "
          "floor = bytes on the wire at the row's rate + the sleeps it takes")
    print("| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for line in table:
        print("| " + " | ".join(c.ljust(w) for c, w in zip(line, widths)) + " |")

    default, slow, fast = rows[0][3], rows[1][3], rows[2][3]
    answers = slow["turnarounds"] + 1
    cost = slow["wall_s"] - default["wall_s"]
    print(f"cost of a 16 ms latency timer: {cost:.2f} s more ({cost / default['wall_s']:.0%}), "
          f"{1000 * cost / answers:.1f} ms for each of {answers} answers; "
          f"at 1 ms: {fast['wall_s'] - default['wall_s']:+.2f} s")
    for name, baud, step_s, r in rows:
        if name in bare:
            b = bare[name]
            print(f"fwflash beside the bare client at {baud:,} baud, same invocation: wall "
                  f"{r['wall_s'] / b['wall_s']:.4f} x, run {r['run_s'] / b['run_s']:.4f} x, "
                  f"CPU {1000 * r['cpu_s']:.1f} ms against {1000 * b['cpu_s']:.1f} ms; "
                  f"the bare client's own wall/floor {b['wall_s'] / b['floor_s']:.4f}, "
                  f"CPU {100 * b['cpu_s'] / b['wall_s']:.2f} % of its wall")
    print(f"goals: --step-sleep 0 wall/floor <= {GOAL_STEP0_RATIO} at each rate; "
          f"mean turnaround <= {GOAL_TURNAROUND_MS} ms at each rate (the rows without pauses); "
          f"CPU <= {100 * GOAL_CPU:.0f} % of wall in every row: "
          + (verdict(True) if not missed else "MISSED: " + "; ".join(missed)))
    sys.stdout.flush()
    return {name: r for name, _, _, r in rows}
