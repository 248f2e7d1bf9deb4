"""Several ports in one fwflash run (--ports N): N paced simulators flashed
at once, side by side with the one-port run of the same invocation."""
import re
import sys

from benchlib import BAUD, BLOCKS, BenchError, check_flash, run_measured, start_fwsim, \
    stop_fwsim, verdict

# Goals: N ports take about the time of one, each port costs little CPU and
# little memory on top of the one-port run's.
GOAL_RATIO, GOAL_CPU_PER_PORT, GOAL_RSS_BASE_MB, GOAL_RSS_PER_PORT_MB = 1.05, 0.02, 15.0, 1.0


def add_arguments(parser):
    parser.add_argument("--ports", type=int, metavar="N",
                        help="also flash N simulators at once in one fwflash run")


def print_side_by_side(title, header, rows):
    """rows: (measure, one port, N ports, goal)."""
    widths = [max(len(r[i]) for r in [header] + rows) for i in range(4)]
    print()
    print(title)
    print("| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print("| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |")
    sys.stdout.flush()


def run(ctx, results):
    n = ctx.options.ports
    if not n:
        return None
    if n < 1:
        raise BenchError("--ports needs at least 1")
    one = results["fwflash"]
    sims = []
    try:
        for i in range(n):
            dump = ctx.path(f"ports-{i}.bin")
            sim, pty = start_fwsim(ctx, dump, name=f"fwsim-port{i}")
            sims.append((sim, pty, dump))
        argv = [ctx.fwflash]
        for _, pty, _ in sims:
            argv += ["--port", pty]
        argv.append(ctx.image)
        print(f"bench: flashing {BLOCKS} random blocks into {n} simulators at once "
              f"(about 11 s) ...", file=sys.stderr)
        m = run_measured(argv, ctx.path("fwflash-ports.err"))
    finally:
        codes = [stop_fwsim(sim) for sim, _, _ in sims]
    if any(codes):
        raise BenchError(f"fwsim exit codes {codes}")
    lines = m.summary.splitlines()
    if len(lines) != n:
        raise BenchError(f"{len(lines)} summary lines for {n} ports")
    for (_, pty, dump), line in zip(sims, lines):
        fields = dict(re.findall(r"(\w+)=(\S+)", line))
        if fields.get("port") != pty or fields.get("result") != "done" or \
                int(fields.get("blocks_written", 0)) != BLOCKS:
            raise BenchError(f"{pty}: {line}")
        check_flash(ctx, dump)

    ratio = m.wall_s / one["wall_s"]
    cpu_one = one["cpu_s"] / one["wall_s"]
    cpu_n = m.cpu_s / m.wall_s
    rss_goal = GOAL_RSS_BASE_MB + GOAL_RSS_PER_PORT_MB * n
    rows = [
        ("wall time, fwflash start to exit", f"{one['wall_s']:.3f} s", f"{m.wall_s:.3f} s", ""),
        (f"wall time, {n} ports / 1 port", "1", f"{ratio:.4f}",
         f"<= {GOAL_RATIO}: {verdict(ratio <= GOAL_RATIO)}"),
        ("fwflash CPU (user+sys) / wall", f"{100 * cpu_one:.2f} % ({one['cpu_s']:.3f} s)",
         f"{100 * cpu_n:.2f} % ({m.cpu_s:.3f} s)", ""),
        ("  per port", f"{100 * cpu_one:.2f} %", f"{100 * cpu_n / n:.2f} %",
         f"<= {100 * GOAL_CPU_PER_PORT:.0f} %: {verdict(cpu_n / n <= GOAL_CPU_PER_PORT)}"),
        ("fwflash peak RSS", f"{one['rss_mb']:.1f} MB", f"{m.rss_mb:.1f} MB",
         f"<= {rss_goal:.0f} MB: {verdict(m.rss_mb <= rss_goal)}"),
    ]
    print_side_by_side(f"fwflash on {n} ports at once: {BLOCKS} random blocks into each of {n} "
                       f"fwsim --baud {BAUD}, every flash verified",
                       ("measure", "1 port", f"{n} ports", "goal"), rows)
    return {"wall_s": m.wall_s, "ratio": ratio, "cpu_s": m.cpu_s, "rss_mb": m.rss_mb}
