"""A records server that stops answering under a working line: two ports
of fwflash --loop with --record postgresql:// and --serial, boards fed one
after another (paced fwsim, the full random image), and the server behind
a loopback proxy that stops forwarding for STALL_S while every connection
stays open. Measured: the boards flashed during the stall beside those of
as long a time before it, how long stderr took to say that the server
does not answer, and the time from one Ctrl-C, given while the server
still stalls, to the end of fwflash, with every summary on stdout."""
import json
import os
import signal
import subprocess
import sys
import threading
import time

from benchlib import BAUD, BenchError, print_table, verdict

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests", "records"))
import pg_server  # noqa: E402

PORTS = 2
STALL_S = 30.0
# The last four bytes of block 100; the random image has data there too.
FIELD_OFFSET = 100 * 512 + 508
GOAL_SAID_S, GOAL_END_S = 5.0, 2.0
# How long a board's fwsim may live, and fwflash may take to end (s).
BOARD_LIMIT_S = 120
END_LIMIT_S = 60


class Feeder(threading.Thread):
    """Boards on one COMn entry, one after another, until told to stop."""

    def __init__(self, ctx, link, name):
        super().__init__(daemon=True)
        self.ctx, self.link, self.name = ctx, link, name
        self.stop = threading.Event()
        self.sim = None

    def run(self):
        k = 0
        while not self.stop.is_set():
            self.sim = subprocess.Popen(
                [self.ctx.fwsim, "--link", self.link, "--baud", str(BAUD), "--time-limit",
                 str(BOARD_LIMIT_S), "--dump", self.ctx.path(f"{self.name}-{k}.bin")],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            self.sim.stdout.readline()
            self.sim.wait()
            self.sim.stdout.close()
            k += 1

    def end(self):
        self.stop.set()
        if self.sim and self.sim.poll() is None:
            self.sim.terminate()
        self.join(10)


def run(ctx, results):
    why = pg_server.why_no_server()
    if why is not None:
        print_table("records: a server that stalls", [("a stall under 2 ports", "not measured",
                                                       why)])
        return {}
    print(f"bench: a records server that stalls {STALL_S:.0f} s under {PORTS} ports "
          f"(about {2 * STALL_S + 20:.0f} s) ...", file=sys.stderr)
    home = ctx.path("stall-home")
    ports_dir = os.path.join(home, "config", "fwtool", "ports")
    os.makedirs(ports_dir)
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"))
    links = [os.path.join(ports_dir, f"COM{i + 1}") for i in range(PORTS)]
    feeders = [Feeder(ctx, link, f"stall-COM{i + 1}") for i, link in enumerate(links)]
    out, err = [], []  # (time, line)
    with pg_server.PgServer(fsync=True) as pg, pg_server.StallProxy(pg.port) as proxy:
        for feeder in feeders:
            feeder.start()
        deadline = time.monotonic() + 10
        while not all(os.path.islink(link) for link in links):
            if time.monotonic() > deadline:
                raise BenchError("the fwsim links of the stall row did not appear")
            time.sleep(0.05)
        flash = subprocess.Popen(
            [ctx.fwflash, "--port", "all", "--loop", "--json", "--record", proxy.uri_for(pg),
             "--station", "bench", "--serial", f"{FIELD_OFFSET}:u32le", "--serial-overwrite",
             ctx.image], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)

        def read(stream, into):
            for line in stream:
                into.append((time.monotonic(), line.rstrip("\n")))

        readers = [threading.Thread(target=read, args=(flash.stdout, out), daemon=True),
                   threading.Thread(target=read, args=(flash.stderr, err), daemon=True)]
        for reader in readers:
            reader.start()
        try:
            # One board a port first: the connections are open.
            deadline = time.monotonic() + BOARD_LIMIT_S
            while len(out) < PORTS:
                if time.monotonic() > deadline or flash.poll() is not None:
                    raise BenchError("the stall row's first boards did not end: "
                                     + " / ".join(l for _, l in err[-5:]))
                time.sleep(0.1)
            before_from = time.monotonic()
            time.sleep(STALL_S)
            proxy.stall()
            stalled_at = time.monotonic()
            time.sleep(STALL_S)
            flash.send_signal(signal.SIGINT)
            signalled_at = time.monotonic()
            code = flash.wait(END_LIMIT_S)
            ended_at = time.monotonic()
        finally:
            if flash.poll() is None:
                flash.kill()
                flash.wait()
            proxy.resume()
            for feeder in feeders:
                feeder.end()
        for reader in readers:
            reader.join(5)
    done = [(t, json.loads(l)) for t, l in out if l.startswith("{")]
    done = [(t, r) for t, r in done if r["result"] == "done"]
    before = sum(1 for t, _ in done if before_from <= t < stalled_at)
    during = sum(1 for t, _ in done if stalled_at <= t < signalled_at)
    said = [t for t, l in err if "does not answer" in l and t >= stalled_at]
    said_s = said[0] - stalled_at if said else None
    end_s = ended_at - signalled_at
    rows = [
        (f"boards done in the {STALL_S:.0f} s before the stall", str(before), "the baseline"),
        (f"boards done during the {STALL_S:.0f} s stall", str(during),
         f"as many as before (+-1 a port): {verdict(during >= before - PORTS)}"),
        ("stderr says the server does not answer",
         f"{said_s:.2f} s after the stall began" if said_s is not None else "never",
         f"<= {GOAL_SAID_S:.0f} s: {verdict(said_s is not None and said_s <= GOAL_SAID_S)}"),
        ("one Ctrl-C during the stall: to the end", f"{end_s:.2f} s (exit {code})",
         f"<= {GOAL_END_S:.0f} s: {verdict(end_s <= GOAL_END_S)}"),
    ]
    print_table(f"records: a PostgreSQL server that stalls {STALL_S:.0f} s, {PORTS} ports, "
                "paced boards", rows)
    return {"before": before, "during": during, "said_s": said_s, "end_s": end_s}
