"""What --record costs a board: the row and its serial number written
before the run and finished after it, durable each time, in SQLite and in
PostgreSQL (a server of the benchmark's own, as the tests start it),
beside the default fwflash run of the same invocation, which keeps none."""
import json
import os
import struct
import subprocess
import sys

from benchlib import BenchError, print_table, run_measured, start_fwsim, stop_fwsim, verdict

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests", "records"))
import pg_server  # noqa: E402

GOAL_SHARE, GOAL_CPU_MS = 0.01, 5.0
BOARDS = 200
# The last four bytes of block 100; the random image has data there too.
FIELD_OFFSET = 100 * 512 + 508


def cost(ctx, url):
    helper = ctx.program("bench", "fwbench_records_cost")
    env = dict(os.environ, XDG_DATA_HOME=ctx.path("records-data"))
    done = subprocess.run([helper, url, str(BOARDS), ctx.image], capture_output=True, text=True,
                          env=env, timeout=300)
    if done.returncode != 0:
        raise BenchError(f"fwbench_records_cost {url}: {done.stderr.strip()}")
    return json.loads(done.stdout)


def recorded_run(ctx, name, url):
    """One whole fwflash run with --record and --serial, as the default row's."""
    dump = ctx.path(f"flash-{name}.bin")
    sim, pty = start_fwsim(ctx, dump, name=f"fwsim-{name}")
    # The PostgreSQL run's outbox in a folder of the benchmark's own.
    os.environ["XDG_DATA_HOME"] = ctx.path(f"records-{name}")
    try:
        m = run_measured([ctx.fwflash, "--port", pty, "--record", url, "--serial",
                          f"{FIELD_OFFSET}:u32le", "--serial-overwrite", "--serial-pool",
                          "whole-run", ctx.image],
                         ctx.path(f"fwflash-{name}.err"))
    finally:
        del os.environ["XDG_DATA_HOME"]
        stop_fwsim(sim)
    with open(dump, "rb") as f:
        if struct.unpack_from("<I", f.read(), FIELD_OFFSET)[0] != 1:
            raise BenchError(f"the {name} run's board does not hold serial 1")
    return m


def run(ctx, results):
    base = results["fwflash"]
    print(f"bench: {BOARDS} boards' records in SQLite and PostgreSQL, and a whole run with "
          "each (about 22 s) ...", file=sys.stderr)
    measured = [("SQLite", cost(ctx, "sqlite:" + ctx.path("records.sqlite")),
                 recorded_run(ctx, "sqlite", "sqlite:" + ctx.path("run.sqlite")))]
    why = pg_server.why_no_server()
    if why is None:
        with pg_server.PgServer(fsync=True) as pg:
            measured.append(("PostgreSQL", cost(ctx, pg.uri), recorded_run(ctx, "pg", pg.uri)))
    rows = [("a run without --record: wall", f"{base['run_s']:.3f} s", "the baseline"),
            ("  its fwflash CPU (user+sys)", f"{1000 * base['cpu_s']:.1f} ms", "")]
    for name, c, whole in measured:
        share = c["wall_ms"] / 1000 / base["run_s"]
        rows += [
            (f"record in {name}: wall per board", f"{c['wall_ms']:.2f} ms ({100 * share:.3f} %)",
             f"<= {100 * GOAL_SHARE:.0f} % of a run: {verdict(share <= GOAL_SHARE)}"),
            ("  CPU per board", f"{c['cpu_ms']:.2f} ms",
             f"<= {GOAL_CPU_MS:.0f} ms: {verdict(c['cpu_ms'] <= GOAL_CPU_MS)}"),
            ("  a whole run with it: download run", f"{float(whole.fields['seconds']):.3f} s",
             f"{float(whole.fields['seconds']) - base['run_s']:+.3f} s beside the baseline (noise)"),
            ("  its fwflash CPU (user+sys)", f"{1000 * whole.cpu_s:.1f} ms",
             f"{1000 * (whole.cpu_s - base['cpu_s']):+.1f} ms (opening the database once, "
             "its migration, the first lease)"),
        ]
    if why is not None:
        rows.append(("record in PostgreSQL", "not measured", why))
    print_table(f"records: {BOARDS} boards, each a row and a serial number (u32le), "
                "committed before the next", rows)
    return {name: c for name, c, _ in measured}
