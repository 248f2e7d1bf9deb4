"""Ports waiting for their devices: one fwflash --loop on N COMn ports of a
ports folder whose devices are all missing (adapters unplugged), for a few
seconds. The CPU all of them take together, and how soon a device that
comes is noticed: a simulator's link renamed over a waiting port's entry,
until fwflash says the port is back."""
import os
import re
import signal
import subprocess
import sys
import threading
import time

from benchlib import BenchError, start_fwsim, verdict, print_table

PORTS, MEASURE_S = 12, 5.0
# Ports that get a device, one after the other.
ARRIVALS = (3, 7, 11)
GOAL_CPU, GOAL_NOTICE_MS = 0.02, 200
# How long fwflash has to reach each state (s).
STATE_LIMIT_S = 15


def cpu_seconds(pid):
    """User + system time of the process so far, from /proc."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are the 14th and 15th fields, the 12th and 13th after the name.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Lines:
    """stderr's lines with the time each arrived."""

    def __init__(self, stream):
        self.lines, self.cond = [], threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for line in stream:
            with self.cond:
                self.lines.append((time.monotonic(), line.rstrip("\n")))
                self.cond.notify_all()

    def wait_for(self, pattern, count=1):
        """The time of the count-th line matching pattern."""
        deadline = time.monotonic() + STATE_LIMIT_S
        with self.cond:
            while True:
                hits = [t for t, line in self.lines if re.search(pattern, line)]
                if len(hits) >= count:
                    return hits[count - 1]
                left = deadline - time.monotonic()
                if left <= 0:
                    tail = "\n".join(line for _, line in self.lines[-10:])
                    raise BenchError(f"fwflash never said /{pattern}/:\n{tail}")
                self.cond.wait(left)


def run(ctx, results=None):
    config = ctx.path("waiting-config")
    folder = os.path.join(config, "fwtool", "ports")
    os.makedirs(folder)
    for n in range(1, PORTS + 1):
        os.symlink(f"/dev/fwtool-bench-absent-{n}", os.path.join(folder, f"COM{n}"))
    argv = [ctx.fwflash, "--loop"]
    for n in range(1, PORTS + 1):
        argv += ["--port", f"COM{n}"]
    argv.append(ctx.image)
    print(f"bench: {PORTS} ports waiting for their devices ({MEASURE_S:.0f} s), then "
          f"{len(ARRIVALS)} devices coming ...", file=sys.stderr)
    env = dict(os.environ, XDG_CONFIG_HOME=config)
    flash = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                             env=env)
    sims = []
    try:
        err = Lines(flash.stderr)
        for n in range(1, PORTS + 1):
            err.wait_for(rf"^COM{n}: .*waiting for COM{n} to come back")
        # The first looks of every port are over.
        time.sleep(0.5)
        cpu0, t0 = cpu_seconds(flash.pid), time.monotonic()
        time.sleep(MEASURE_S)
        cpu1, t1 = cpu_seconds(flash.pid), time.monotonic()
        notice_ms = []
        for n in ARRIVALS:
            sim, pty = start_fwsim(ctx, ctx.path(f"waiting-{n}.bin"), f"fwsim-waiting{n}")
            sims.append(sim)
            entry = os.path.join(folder, f"COM{n}")
            os.symlink(pty, entry + ".new")
            made = time.monotonic()
            os.rename(entry + ".new", entry)
            noticed = err.wait_for(rf"^COM{n}: .* is back")
            notice_ms.append((noticed - made) * 1000)
    finally:
        if flash.poll() is None:
            flash.send_signal(signal.SIGINT)
        try:
            flash.wait(timeout=10)
        except subprocess.TimeoutExpired:
            flash.kill()
            flash.wait()
        for sim in sims:
            sim.terminate()
            sim.wait()

    cpu = (cpu1 - cpu0) / (t1 - t0)
    worst = max(notice_ms)
    rows = [
        (f"{PORTS} waiting COMn ports together, CPU (user+sys) / wall over {t1 - t0:.1f} s",
         f"{100 * cpu:.2f} % of a core", f"< {100 * GOAL_CPU:.0f} %: {verdict(cpu < GOAL_CPU)}"),
        (f"a device coming, until fwflash says the port is back ({len(ARRIVALS)} times)",
         "max " + f"{worst:.0f} ms (" + ", ".join(f"{ms:.0f}" for ms in notice_ms) + ")",
         f"<= {GOAL_NOTICE_MS} ms: {verdict(worst <= GOAL_NOTICE_MS)}"),
    ]
    print_table(f"fwflash --loop with {PORTS} ports waiting for their devices", rows)
    return {"cpu": cpu, "notice_ms": notice_ms}
