"""Several ports in one fwflash run (--ports N, repeatable): N paced
simulators flashed at once, each count side by side with the one-port run
of the same invocation."""
import re
import sys

from benchlib import BAUD, BLOCKS, BenchError, check_flash, run_measured, start_fwsim, \
    stop_fwsim, verdict

# Goals: N ports take the time of one (the ports open at once, each waits
# on its own line in its own thread), each port costs little CPU and little
# memory on top of the one-port run's.
GOAL_RATIO, GOAL_CPU_PER_PORT, GOAL_RSS_BASE_MB, GOAL_RSS_PER_PORT_MB = 1.005, 0.02, 15.0, 1.0


def add_arguments(parser):
    parser.add_argument("--ports", type=int, metavar="N", action="append",
                        help="also flash N simulators at once in one fwflash run (repeatable: "
                             "--ports 16 --ports 32 --ports 64)")


def print_side_by_side(title, header, rows):
    """rows: one cell per column of `header`."""
    widths = [max(len(r[i]) for r in [header] + rows) for i in range(len(header))]
    print()
    print(title)
    print("| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print("| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |")
    sys.stdout.flush()


def flash_at_once(ctx, n):
    """One fwflash run over n simulators; every port's summary and flash checked."""
    sims = []
    try:
        for i in range(n):
            dump = ctx.path(f"ports{n}-{i}.bin")
            sim, pty = start_fwsim(ctx, dump, name=f"fwsim-ports{n}-{i}")
            sims.append((sim, pty, dump))
        argv = [ctx.fwflash]
        for _, pty, _ in sims:
            argv += ["--port", pty]
        argv.append(ctx.image)
        print(f"bench: flashing {BLOCKS} random blocks into {n} simulators at once "
              f"(about 11 s) ...", file=sys.stderr)
        m = run_measured(argv, ctx.path(f"fwflash-ports{n}.err"))
    finally:
        codes = [stop_fwsim(sim) for sim, _, _ in sims]
    if any(codes):
        raise BenchError(f"fwsim exit codes {codes}")
    lines = m.summary.splitlines()
    if len(lines) != n:
        raise BenchError(f"{len(lines)} summary lines for {n} ports")
    by_port = {}
    for line in lines:
        fields = dict(re.findall(r"(\w+)=(\S+)", line))
        by_port[fields.get("port")] = fields
    for _, pty, dump in sims:
        fields = by_port.get(pty, {})
        if fields.get("result") != "done" or int(fields.get("blocks_written", 0)) != BLOCKS:
            raise BenchError(f"{pty}: {fields or 'no summary line'}")
        check_flash(ctx, dump)
    return m


def run(ctx, results):
    counts = ctx.options.ports
    if not counts:
        return None
    if min(counts) < 1:
        raise BenchError("--ports needs at least 1")
    one = results["fwflash"]
    runs = [(n, flash_at_once(ctx, n)) for n in counts]

    cpu_one = one["cpu_s"] / one["wall_s"]
    header = ["measure", "1 port"] + [f"{n} ports" for n, _ in runs] + ["goal"]
    missed = []
    ratios, per_port, rss = [], [], []
    for n, m in runs:
        ratio = m.wall_s / one["wall_s"]
        ratios.append(f"{ratio:.4f}")
        cpu_n = m.cpu_s / m.wall_s
        per_port.append(f"{100 * cpu_n / n:.2f} %")
        rss.append(f"{m.rss_mb:.1f} MB")
        if ratio > GOAL_RATIO:
            missed.append(f"{n} ports: wall {ratio:.4f}")
        if cpu_n / n > GOAL_CPU_PER_PORT:
            missed.append(f"{n} ports: CPU per port {100 * cpu_n / n:.2f} %")
        if m.rss_mb > GOAL_RSS_BASE_MB + GOAL_RSS_PER_PORT_MB * n:
            missed.append(f"{n} ports: RSS {m.rss_mb:.1f} MB")
    rows = [
        ["wall time, fwflash start to exit", f"{one['wall_s']:.3f} s"]
        + [f"{m.wall_s:.3f} s" for _, m in runs] + [""],
        ["wall time, N ports / 1 port", "1"] + ratios + [f"<= {GOAL_RATIO}"],
        ["fwflash CPU (user+sys) / wall", f"{100 * cpu_one:.2f} % ({one['cpu_s']:.3f} s)"]
        + [f"{100 * m.cpu_s / m.wall_s:.2f} % ({m.cpu_s:.3f} s)" for _, m in runs] + [""],
        ["  per port", f"{100 * cpu_one:.2f} %"] + per_port
        + [f"<= {100 * GOAL_CPU_PER_PORT:.0f} %"],
        ["fwflash peak RSS", f"{one['rss_mb']:.1f} MB"] + rss
        + [f"<= {GOAL_RSS_BASE_MB:.0f} MB + {GOAL_RSS_PER_PORT_MB:.0f} MB per port"],
    ]
    print_side_by_side(f"fwflash on several ports at once: {BLOCKS} random blocks into each "
                       f"fwsim --baud {BAUD}, every flash verified", header, rows)
    print("goals: " + (verdict(True) if not missed else "MISSED: " + "; ".join(missed)))
    sys.stdout.flush()
    return {n: {"wall_s": m.wall_s, "ratio": m.wall_s / one["wall_s"], "cpu_s": m.cpu_s,
                "rss_mb": m.rss_mb} for n, m in runs}
