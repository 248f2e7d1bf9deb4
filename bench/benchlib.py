"""What every benchmark section shares: the programs, the image, starting
fwsim, one measured fwflash run, the line's floor and the table."""
import os
import re
import subprocess
import sys
import threading
import time
from dataclasses import dataclass

BAUD = 115200
SLEEP_S = 0.010
BLOCKS = 108
# Frame lengths of the commands (payload + length byte + two CRC bytes).
OPEN1, OPEN2, BLOCK, PIECE, CHECK, CLOSE1, CLOSE2 = 6, 4, 5, 133, 4, 6, 4
# A full run takes about 11 s; the limit only ends a run nobody drives.
SIM_TIME_LIMIT_S = "120"


class BenchError(Exception):
    pass


@dataclass
class Context:
    root: str
    build: str
    tmp: str
    image: str  # the full 108-block random image
    options: object  # the parsed command line

    def program(self, *parts):
        path = os.path.join(self.build, *parts)
        if not os.access(path, os.X_OK):
            raise BenchError(f"{path} is missing; build first (./run bench does)")
        return path

    @property
    def fwsim(self):
        return self.program("sim", "fwsim")

    @property
    def fwflash(self):
        return self.program("cli", "fwflash")

    def path(self, name):
        return os.path.join(self.tmp, name)


def start_fwsim(ctx, dump, name="fwsim", args=()):
    """Starts a paced fwsim; returns the process and its pty path."""
    err = open(ctx.path(name + ".err"), "w")
    sim = subprocess.Popen([ctx.fwsim, "--baud", str(BAUD), "--dump", dump,
                            "--time-limit", SIM_TIME_LIMIT_S, *args],
                           stdout=subprocess.PIPE, stderr=err, text=True)
    err.close()
    line = sim.stdout.readline()
    if not line.startswith("fwsim: "):
        sim.kill()
        sim.wait()
        raise BenchError(f"fwsim did not print its pty line (see {name}.err)")
    return sim, line[len("fwsim: "):].strip()


def stop_fwsim(sim, timeout_s=10):
    """Waits for fwsim to end by itself after a run; returns its exit code."""
    try:
        return sim.wait(timeout=timeout_s)
    finally:
        if sim.poll() is None:
            sim.terminate()
            sim.wait()


@dataclass
class Measured:
    fields: dict  # the summary line's key=value fields
    summary: str
    wall_s: float  # start to exit
    cpu_s: float  # user + sys
    rss_mb: float  # peak resident set
    last_line_s: float  # start to the last line on stdout (the last run's summary)

    @property
    def exit_margin_s(self):
        """From the last summary line, the run's end, to the exit."""
        return self.wall_s - self.last_line_s


def _sample_peak_rss(pid, peak_kb, done):
    """Keeps the highest VmHWM of the process until it has exited."""
    while True:
        try:
            with open(f"/proc/{pid}/status") as f:
                hwm = [int(line.split()[1]) for line in f if line.startswith("VmHWM:")]
        except OSError:
            return
        if not hwm:  # a zombie has no memory left to tell of
            return
        peak_kb[0] = max(peak_kb[0], hwm[0])
        if done.wait(0.02):
            return


def run_measured(argv, err_path, ok_codes=(0,)):
    """Runs a program to its end; wait4 gives its own CPU times. Its peak RSS
    is its VmHWM, sampled while it runs (the high-water mark only grows, so
    the last sample holds it): wait4's ru_maxrss also counts this Python
    process's pages, which the child shares until its exec."""
    with open(err_path, "w") as err:
        start = time.monotonic()
        proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=err, text=True)
        peak_kb, done = [0], threading.Event()
        sampler = threading.Thread(target=_sample_peak_rss, args=(proc.pid, peak_kb, done))
        sampler.start()
        lines = []
        last_line = 0.0
        for line in proc.stdout:
            last_line = time.monotonic() - start
            lines.append(line)
        summary = "".join(lines)
        # Waits for the exit without reaping, so the pid cannot go to another
        # process while the sampler still reads it.
        os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
        wall = time.monotonic() - start
        done.set()
        sampler.join()
        _, status, usage = os.wait4(proc.pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if code not in ok_codes:
        with open(err_path) as f:
            sys.stderr.write(f.read())
        raise BenchError(f"{os.path.basename(argv[0])} ended with exit code {code}")
    fields = dict(re.findall(r"(\w+)=(\S+)", summary))
    rss_kb = peak_kb[0] or usage.ru_maxrss  # kB on Linux
    return Measured(fields, summary, wall, usage.ru_utime + usage.ru_stime, rss_kb / 1024,
                    last_line or wall)


def check_flash(ctx, dump):
    """Compares fwsim's dump with the image; returns the checker's verdict."""
    check = subprocess.run([os.path.join(ctx.root, "bench", "compare-flash"), ctx.image, dump],
                           capture_output=True, text=True)
    if check.returncode != 0:
        raise BenchError(check.stdout.strip() or check.stderr.strip())
    return check.stdout.strip().split(":")[0]


@dataclass
class Floor:
    tx: int
    rx: int
    sleeps: int
    wake: int
    data: int
    line_s: float
    sleep_s: float

    @property
    def total_s(self):
        return self.line_s + self.sleep_s


def floor_of(fields, baud=BAUD, sleep_s=SLEEP_S, step_sleep_s=None):
    """What no implementation of the procedure can beat on this line: every
    byte on the wire (wake-up bytes, frames and answers) at baud/10 bytes a
    second, plus the sleeps the procedure takes: sleep_s after each wake-up
    byte, once after the announcement and at the end, step_sleep_s (sleep_s unless given; 0 takes none)
    at each block and after each piece. Checks fwflash's own counts against
    the procedure's."""
    step = sleep_s if step_sleep_s is None else step_sleep_s
    wake = int(fields["wake_tries"])
    data = int(fields["blocks_written"])
    if data != BLOCKS:
        raise BenchError(f"only {data} of {BLOCKS} blocks were written")
    tx = wake + OPEN1 + OPEN2 + data * (BLOCK + 4 * PIECE + CHECK) + CLOSE1 + CLOSE2
    rx = int(fields["rx_bytes"])
    step_sleeps = BLOCKS + 4 * data if step > 0 else 0
    sleeps = wake + 1 + step_sleeps + 1
    if tx != int(fields["tx_bytes"]) or sleeps != int(fields["sleeps"]):
        raise BenchError(f"fwflash counted tx_bytes={fields['tx_bytes']} "
                         f"sleeps={fields['sleeps']}, the procedure gives {tx} and {sleeps}")
    return Floor(tx, rx, sleeps, wake, data, (tx + rx) / (baud / 10),
                 (wake + 2) * sleep_s + step_sleeps * step)


def floor_rows(f, sleeps, what):
    """The floor's two parts as table rows: the line and `sleeps` sleeps
    (`what` says where they fall)."""
    return [
        (f"  {f.tx + f.rx:,} bytes on the wire ({f.tx:,} sent, {f.rx:,} received) at 11,520 B/s",
         f"{f.line_s:.3f} s", ""),
        (f"  {sleeps} sleeps of 10 ms ({f.wake} wake-up, 1 after the announcement, {BLOCKS} blocks, {4 * f.data} pieces{what})",
         f"{sleeps * SLEEP_S:.3f} s", ""),
    ]


def verdict(ok):
    return "met" if ok else "MISSED"


def print_table(title, rows):
    """rows: (measure, value, goal) triples."""
    width = max(len(r[0]) for r in rows)
    vwidth = max(len(r[1]) for r in rows)
    print()
    print(title)
    print(f"| {'measure'.ljust(width)} | {'value'.ljust(vwidth)} | goal |")
    print(f"|{'-' * (width + 2)}|{'-' * (vwidth + 2)}|------|")
    for name, value, goal in rows:
        print(f"| {name.ljust(width)} | {value.ljust(vwidth)} | {goal} |")
    sys.stdout.flush()
