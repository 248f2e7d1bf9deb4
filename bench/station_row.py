"""The station window (fwstation) on a real X server: how soon it is shown,
8 ports beside fwflash --loop over 8 ports (the same paced simulators and
image, one board each), and how late its event loop runs while 16 ports
flash."""
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time

from benchlib import BLOCKS, BenchError, check_flash, print_table, start_fwsim, stop_fwsim, \
    verdict
from window import MAP_TIMEOUT_S, MapWatcher, Xvfb, end_process, window_env

GOAL_START_S = 0.300
GOAL_PER_BOARD_RATIO = 1.01
GOAL_CPU_PER_PORT = 0.02
GOAL_LATENCY_MS = 50.0
# A port's board takes about 11 s at 115200 baud; these bound a broken run (s).
RUN_TIMEOUT_S = 120


def add_arguments(parser):
    group = parser.add_argument_group("station")
    group.add_argument("--station-starts", type=int, default=7, metavar="N",
                       help="starts of fwstation for the start time's median (default 7)")


def start_times(ctx, watcher, env, starts, args=(), title="fwtool Station"):
    """Process start to the station window's MapNotify; one warm-up start."""
    program = ctx.program("station_ui", "fwstation")
    times = []
    for i in range(starts + 1):
        watcher.drain()
        with open(ctx.path("start-fwstation.log"), "w") as log:
            start = time.monotonic()
            proc = subprocess.Popen([program, *args], env=env, stdout=log, stderr=log)
        try:
            mapped = watcher.wait_mapped(title)
        finally:
            end_process(proc)
        if mapped is None:
            raise BenchError(f"fwstation showed no window within {MAP_TIMEOUT_S:.0f} s")
        if i > 0:
            times.append(mapped[0] - start)
    return times


def start_sims(ctx, n, tag):
    sims = []
    for i in range(n):
        dump = ctx.path(f"{tag}-{i}.bin")
        sim, pty = start_fwsim(ctx, dump, name=f"fwsim-{tag}{i}")
        sims.append((sim, pty, dump))
    return sims


def finish_sims(ctx, sims):
    codes = [stop_fwsim(sim) for sim, _, _ in sims]
    if any(codes):
        raise BenchError(f"fwsim exit codes {codes}")
    for _, _, dump in sims:
        check_flash(ctx, dump)


def fwstation_run(ctx, env, n, tag):
    """One board on each of n ports through the station window; returns the
    helper's figures, the runs' seconds from the results file, and CPU."""
    sims = start_sims(ctx, n, tag)
    job = ctx.path(f"{tag}.fwjob")
    try:
        with open(job, "w") as f:
            json.dump({"fwjob": 1, "image": ctx.image, "ports": [pty for _, pty, _ in sims]}, f)
        with open(ctx.path(f"{tag}.err"), "w") as err:
            start = time.monotonic()
            proc = subprocess.Popen([ctx.program("bench", "fwbench_station"), job], env=env,
                                    stdout=subprocess.PIPE, stderr=err, text=True)
            out = proc.stdout.read()
            code, cpu = reap(proc)
            wall = time.monotonic() - start
        if code != 0:
            raise BenchError(f"fwbench_station ended with {code} (see {tag}.err)")
    finally:
        finish_sims(ctx, sims)
    fields = dict(re.findall(r"(\w+)=(\S+)", out))
    with open(ctx.path(f"{tag}.results.jsonl")) as f:
        runs = [json.loads(line) for line in f if '"result"' in line]
    done = [r["seconds"] for r in runs if r["result"] == "done"]
    if len(done) != n:
        raise BenchError(f"fwstation: {len(done)} boards done of {n}")
    return fields, done, cpu, wall


def reap(proc):
    """Waits for the program's end; its exit code and its own CPU (user +
    sys, s), from wait4 of that one process."""
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return proc.returncode, usage.ru_utime + usage.ru_stime


def fwflash_loop_run(ctx, n):
    """fwflash --loop over n ports until each has flashed one board, then
    Ctrl-C; returns the runs' seconds, CPU and wall."""
    sims = start_sims(ctx, n, "loop")
    try:
        argv = [ctx.fwflash, "--loop"]
        for _, pty, _ in sims:
            argv += ["--port", pty]
        argv.append(ctx.image)
        with open(ctx.path("loop.err"), "w") as err:
            start = time.monotonic()
            proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=err, text=True)
            lines = []
            deadline = start + RUN_TIMEOUT_S
            while len(lines) < n and time.monotonic() < deadline:
                line = proc.stdout.readline()
                if not line:
                    break
                lines.append(line)
            proc.send_signal(signal.SIGINT)
            proc.stdout.read()
            _, cpu = reap(proc)
            wall = time.monotonic() - start
    finally:
        finish_sims(ctx, sims)
    seconds = [float(dict(re.findall(r"(\w+)=(\S+)", l))["seconds"]) for l in lines
               if " result=done " in l]
    if len(seconds) != n:
        raise BenchError(f"fwflash --loop: {len(seconds)} boards done of {n}")
    return seconds, cpu, wall


def run(ctx, results):
    if shutil.which("Xvfb") is None:
        print("\nstation benchmark skipped: Xvfb missing (scripts/install-deps installs it)")
        return {}
    config = ctx.path("station-config")
    os.makedirs(config, exist_ok=True)
    xvfb = Xvfb(ctx)
    watcher = None
    try:
        watcher = MapWatcher(xvfb.display)
        env = window_env(xvfb.display, config)
        times = start_times(ctx, watcher, env, ctx.options.station_starts)
        # A job of 8 ports opened, not started: the image read and hashed,
        # the ports resolved and their adapters looked up.
        job = ctx.path("start.fwjob")
        with open(job, "w") as f:
            json.dump({"fwjob": 1, "name": "start", "image": ctx.image,
                       "ports": [f"/dev/fwbench-none{i}" for i in range(8)]}, f)
        job_times = start_times(ctx, watcher, env, ctx.options.station_starts, [job],
                                "fwtool Station - start")
        print(f"bench: one board on each of 8 ports, fwflash --loop then fwstation "
              f"(about 25 s) ...", file=sys.stderr)
        loop_s, loop_cpu, loop_wall = fwflash_loop_run(ctx, 8)
        fields8, station_s, station_cpu, station_wall = fwstation_run(ctx, env, 8, "station8")
        print("bench: one board on each of 16 ports through fwstation (about 12 s) ...",
              file=sys.stderr)
        fields16, _, cpu16, wall16 = fwstation_run(ctx, env, 16, "station16")
    finally:
        if watcher:
            watcher.close()
        xvfb.stop()

    start_ms = 1000 * statistics.median(times)
    job_start_ms = 1000 * statistics.median(job_times)
    loop_board = statistics.mean(loop_s)
    station_board = statistics.mean(station_s)
    ratio = station_board / loop_board
    station_cpu_port = station_cpu / station_wall / 8
    loop_cpu_port = loop_cpu / loop_wall / 8
    latency16 = float(fields16["latency_max_ms"])
    rows = [
        (f"fwstation, start to window mapped (median of {len(times)})", f"{start_ms:.0f} ms",
         f"<= {1000 * GOAL_START_S:.0f} ms: {verdict(start_ms <= 1000 * GOAL_START_S)}"),
        ("  range", f"{1000 * min(times):.0f}-{1000 * max(times):.0f} ms", ""),
        (f"fwstation JOB (8 ports, not started), start to mapped (median of {len(job_times)})",
         f"{job_start_ms:.0f} ms",
         f"<= {1000 * GOAL_START_S:.0f} ms: {verdict(job_start_ms <= 1000 * GOAL_START_S)}"),
        ("  range", f"{1000 * min(job_times):.0f}-{1000 * max(job_times):.0f} ms", ""),
        ("8 ports, fwflash --loop: a board's run (mean of 8)", f"{loop_board:.3f} s", ""),
        ("8 ports, fwstation: a board's run (mean of 8)", f"{station_board:.3f} s", ""),
        ("fwstation / fwflash --loop, per board", f"{ratio:.4f}",
         f"<= {GOAL_PER_BOARD_RATIO}: {verdict(ratio <= GOAL_PER_BOARD_RATIO)}"),
        ("fwstation CPU (user+sys) / wall / port, 8 ports",
         f"{100 * station_cpu_port:.2f} % ({station_cpu:.2f} s in {station_wall:.1f} s)",
         f"<= {100 * GOAL_CPU_PER_PORT:.0f} %: {verdict(station_cpu_port <= GOAL_CPU_PER_PORT)}"),
        ("  fwflash --loop CPU / wall / port, 8 ports",
         f"{100 * loop_cpu_port:.2f} % ({loop_cpu:.2f} s in {loop_wall:.1f} s)", ""),
        ("8 ports: window event loop, latest 10 ms tick",
         f"{float(fields8['latency_max_ms']):.1f} ms late", ""),
        (f"16 ports: window event loop, latest 10 ms tick (p99 {float(fields16['latency_p99_ms']):.1f} ms, "
         f"{fields16['ticks']} ticks)", f"{latency16:.1f} ms late",
         f"<= {GOAL_LATENCY_MS:.0f} ms: {verdict(latency16 <= GOAL_LATENCY_MS)}"),
        ("16 ports: fwstation CPU / wall / port", f"{100 * cpu16 / wall16 / 16:.2f} %", ""),
    ]
    print_table(f"station: {BLOCKS} random blocks into each fwsim --baud 115200, Xvfb, "
                f"flashes verified; the window's run against fwflash --loop's", rows)
    return {"start_ms": start_ms, "job_start_ms": job_start_ms, "ratio": ratio, "cpu_per_port": station_cpu_port,
            "latency16_ms": latency16}
