"""fwflash's default run: wall time against the line's floor, its CPU share
and its peak RSS."""
import sys

from benchlib import BAUD, BLOCKS, check_flash, floor_of, floor_rows, print_table, run_measured, \
    start_fwsim, stop_fwsim, verdict, BenchError

GOAL_RATIO, GOAL_CPU, GOAL_RSS_MB = 1.02, 0.02, 15.0


def run(ctx, results=None):
    dump = ctx.path("flash.bin")
    sim, pty = start_fwsim(ctx, dump)
    try:
        print(f"bench: flashing {BLOCKS} random blocks through {pty} (about 11 s) ...",
              file=sys.stderr)
        m = run_measured([ctx.fwflash, "--port", pty, ctx.image], ctx.path("fwflash.err"))
    finally:
        sim_rc = stop_fwsim(sim)
    if sim_rc != 0:
        raise BenchError(f"fwsim ended with exit code {sim_rc}")
    verified = check_flash(ctx, dump)
    f = floor_of(m.fields)
    run_s = float(m.fields["seconds"])
    wall = m.wall_s
    rows = [
        ("wall time, fwflash start to exit", f"{wall:.3f} s", ""),
        ("  of it the download run", f"{run_s:.3f} s", ""),
        ("line floor", f"{f.total_s:.3f} s", ""),
        *floor_rows(f, f.sleeps, ", 1 end"),
        ("wall time / floor", f"{wall / f.total_s:.4f}",
         f"<= {GOAL_RATIO}: {verdict(wall / f.total_s <= GOAL_RATIO)}"),
        ("  download run / floor", f"{run_s / f.total_s:.4f}", ""),
        ("fwflash CPU (user+sys) / wall", f"{100 * m.cpu_s / wall:.2f} % ({m.cpu_s:.3f} s)",
         f"<= {100 * GOAL_CPU:.0f} %: {verdict(m.cpu_s / wall <= GOAL_CPU)}"),
        ("fwflash peak RSS", f"{m.rss_mb:.1f} MB",
         f"<= {GOAL_RSS_MB:.0f} MB: {verdict(m.rss_mb <= GOAL_RSS_MB)}"),
    ]
    print_table(f"fwflash benchmark: {BLOCKS} random blocks into fwsim --baud {BAUD}, "
                f"flash verified ({verified})", rows)
    # Later sections compare themselves with this run.
    return {"wall_s": wall, "run_s": run_s, "floor_s": f.total_s, "cpu_s": m.cpu_s,
            "rss_mb": m.rss_mb}
