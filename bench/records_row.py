"""What --record costs a board: the row and its serial number written
before the run and finished after it, durable each time, in SQLite and in
PostgreSQL (a server of the benchmark's own, as the tests start it),
beside the default fwflash run of the same invocation, which keeps none."""
import json
import os
import subprocess
import sys

from benchlib import BenchError, print_table, verdict

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests", "records"))
import pg_server  # noqa: E402

GOAL_SHARE, GOAL_CPU_MS = 0.01, 5.0
BOARDS = 200


def cost(ctx, url):
    helper = ctx.program("bench", "fwbench_records_cost")
    env = dict(os.environ, XDG_DATA_HOME=ctx.path("records-data"))
    done = subprocess.run([helper, url, str(BOARDS), ctx.image], capture_output=True, text=True,
                          env=env, timeout=300)
    if done.returncode != 0:
        raise BenchError(f"fwbench_records_cost {url}: {done.stderr.strip()}")
    return json.loads(done.stdout)


def run(ctx, results):
    base = results["fwflash"]
    print(f"bench: {BOARDS} boards' records in SQLite and PostgreSQL ...", file=sys.stderr)
    measured = [("SQLite", cost(ctx, "sqlite:" + ctx.path("records.sqlite")))]
    why = pg_server.why_no_server()
    if why is None:
        with pg_server.PgServer(fsync=True) as pg:
            measured.append(("PostgreSQL (outbox, then the server)", cost(ctx, pg.uri)))
    rows = [("a run without --record: wall", f"{base['run_s']:.3f} s", "the baseline"),
            ("  its fwflash CPU (user+sys)", f"{1000 * base['cpu_s']:.1f} ms", "")]
    for name, c in measured:
        share = c["wall_ms"] / 1000 / base["run_s"]
        rows += [
            (f"record in {name}: wall per board", f"{c['wall_ms']:.2f} ms ({100 * share:.3f} %)",
             f"<= {100 * GOAL_SHARE:.0f} % of a run: {verdict(share <= GOAL_SHARE)}"),
            ("  CPU per board", f"{c['cpu_ms']:.2f} ms",
             f"<= {GOAL_CPU_MS:.0f} ms: {verdict(c['cpu_ms'] <= GOAL_CPU_MS)}"),
        ]
    if why is not None:
        rows.append(("record in PostgreSQL", "not measured", why))
    print_table(f"records: {BOARDS} boards, each a row and a serial number (u32le), "
                "committed before the next", rows)
    return {name: c for name, c in measured}
