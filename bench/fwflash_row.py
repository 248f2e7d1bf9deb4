"""fwflash's default run: wall time against the line's floor, its CPU share
and its peak RSS; and the memory that reading a large HEX file takes."""
import os
import sys
import time

from benchlib import BAUD, BLOCKS, check_flash, floor_of, floor_rows, print_table, run_measured, \
    start_fwsim, stop_fwsim, verdict, BenchError

GOAL_RATIO, GOAL_CPU, GOAL_RSS_MB = 1.02, 0.02, 15.0
# The process ends this soon after its run's summary line (s).
GOAL_EXIT_MARGIN_S = 0.015
# Reading a HEX file may take this much beside the file's own size (MB).
HEX_EXTRA_MB = 64.0
# The large HEX file: 1-byte records, close to the 256 MiB fwflash reads.
HEX_SEGMENTS = 270
EXIT_PORT = 74
# Block 0, never sent (bytes).
BLOCK_BYTES = 512


def write_one_byte_records(path):
    """Intel HEX of 1-byte data records, 64 KiB per extended linear address
    record, in address order as tools write them, block 0 left free (a file
    with data there is refused); returns its size."""
    lines = []
    for offset in range(0x10000):
        value = (offset * 7 + 1) & 0xFF
        record = bytes([1, offset >> 8, offset & 0xFF, 0, value])
        lines.append(f":{record.hex().upper()}{(-sum(record)) & 0xFF:02X}\n")
    segment = "".join(lines).encode()
    first = "".join(lines[BLOCK_BYTES:]).encode()
    with open(path, "wb") as f:
        for upper in range(HEX_SEGMENTS):
            record = bytes([2, 0, 0, 4, upper >> 8, upper & 0xFF])
            f.write(f":{record.hex().upper()}{(-sum(record)) & 0xFF:02X}\n".encode())
            f.write(first if upper == 0 else segment)
        f.write(b":00000001FF\n")
    return os.path.getsize(path)


def hex_memory_rows(ctx):
    """fwflash reads, checks and places the whole file before any port
    opens; a port that does not exist then ends it (exit 74)."""
    path = ctx.path("one-byte-records.hex")
    size = write_one_byte_records(path)
    print(f"bench: reading a {size / 1e6:.0f} MB HEX file of 1-byte records ...", file=sys.stderr)
    start = time.monotonic()
    m = run_measured([ctx.fwflash, "--port", ctx.path("no-such-port"), path],
                     ctx.path("hex.err"), ok_codes=(EXIT_PORT,))
    wall = time.monotonic() - start
    with open(ctx.path("hex.err")) as f:
        err = f.read()
    if "is not written" not in err:
        raise BenchError("fwflash read the large HEX file without its note: " + err.strip())
    os.remove(path)
    bound = HEX_EXTRA_MB + size / (1 << 20)
    return [
        (f"HEX of 1-byte records, {size / (1 << 20):.0f} MiB: read and placed", f"{wall:.2f} s",
         ""),
        ("  fwflash peak RSS", f"{m.rss_mb:.1f} MB",
         f"<= {HEX_EXTRA_MB:.0f} MB + the file = {bound:.0f} MB: {verdict(m.rss_mb <= bound)}"),
    ]


def missing_port_rows(ctx):
    """A port that cannot open ends the run at once: the whole process,
    start to exit, and its margin past the summary line."""
    m = run_measured([ctx.fwflash, "--port", ctx.path("no-such-port"), ctx.image],
                     ctx.path("missing.err"), ok_codes=(EXIT_PORT,))
    if m.fields.get("result") != "port-error":
        raise BenchError("a missing port gave: " + m.summary.strip())
    return [
        ("a port that does not exist: fwflash start to exit", f"{1000 * m.wall_s:.1f} ms", ""),
        ("  of it after its summary line", f"{1000 * m.exit_margin_s:.1f} ms",
         f"<= {1000 * GOAL_EXIT_MARGIN_S:.0f} ms: {verdict(m.exit_margin_s <= GOAL_EXIT_MARGIN_S)}"),
    ]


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
        ("end of the run (its summary line) to fwflash's exit", f"{1000 * m.exit_margin_s:.1f} ms",
         f"<= {1000 * GOAL_EXIT_MARGIN_S:.0f} ms: {verdict(m.exit_margin_s <= GOAL_EXIT_MARGIN_S)}"),
        *missing_port_rows(ctx),
        ("fwflash CPU (user+sys) / wall", f"{100 * m.cpu_s / wall:.2f} % ({m.cpu_s:.3f} s)",
         f"<= {100 * GOAL_CPU:.0f} %: {verdict(m.cpu_s / wall <= GOAL_CPU)}"),
        ("fwflash peak RSS", f"{m.rss_mb:.1f} MB",
         f"<= {GOAL_RSS_MB:.0f} MB: {verdict(m.rss_mb <= GOAL_RSS_MB)}"),
        *hex_memory_rows(ctx),
    ]
    print_table(f"fwflash benchmark: {BLOCKS} random blocks into fwsim --baud {BAUD}, "
                f"flash verified ({verified})", rows)
    # Later sections compare themselves with this run.
    return {"wall_s": wall, "run_s": run_s, "floor_s": f.total_s, "cpu_s": m.cpu_s,
            "rss_mb": m.rss_mb}
