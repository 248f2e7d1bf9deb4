"""The window on a real X server (one Xvfb for the section): how soon it is
shown, beside an empty Qt window started the same way, and a full download
driven as a person would (Openfile, the file dialog, Open, Download, by
synthetic input), beside the fwflash run of the same invocation."""
import ctypes
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

from benchlib import BAUD, BLOCKS, SIM_TIME_LIMIT_S, SLEEP_S, BenchError, check_flash, \
    floor_of, floor_rows, print_table, verdict

GOAL_START_S = 0.300
GOAL_RATIO = 1.02
# The window may be this much slower than fwflash against its floor.
GOAL_RATIO_GAP = 0.005
GOAL_CPU = 0.02

# How long a start or a step of the operator's may take before it counts as
# lost (s); only a broken build comes near these.
MAP_TIMEOUT_S = 10.0
RUN_TIMEOUT_S = 60.0
# A click that lands while the window is still busy with the file dialog's
# closing is lost: Download is pressed again after this long without the
# first reply (s), up to DOWNLOAD_TRIES times.
START_WAIT_S = 2.0
DOWNLOAD_TRIES = 10
# Between the synthetic clicks, as a quick hand would (s).
CLICK_PAUSE_S = 0.2
# Between typed characters in the file dialog (ms).
TYPE_DELAY_MS = "10"

# Points inside the controls, relative to the window: group box origin plus
# the control's place plus half its size (px).
OPENFILE_AT = (65, 44)
OPEN_AT = (230, 118)
DOWNLOAD_AT = (230, 161)

# One byte on the line at BAUD, 10 bits a byte (s).
BYTE_S = 10 / BAUD
# The frames as fwsim logs them, in hex: length byte, opcode.
OPEN1_HEX, PIECE_HEX, CHECK_HEX, CLOSE2_HEX = "0502", "8406", "0304", "0308"

MAP_NOTIFY = 19
UNMAP_NOTIFY = 18
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


def add_arguments(parser):
    group = parser.add_argument_group("window")
    group.add_argument("--window-starts", type=int, default=7, metavar="N",
                       help="starts of each window for the start time's median (default 7)")
    group.add_argument("--window-perf", metavar="FILE",
                       help="record a perf profile of the window during its download into FILE "
                            "(the profiler's own cost then shows in the figures)")


class _XMapEvent(ctypes.Structure):
    # XMapEvent and XUnmapEvent share this head: type, serial, send_event,
    # display, event, window.
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("event", ctypes.c_ulong), ("window", ctypes.c_ulong)]


class _XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmap", _XMapEvent), ("pad", ctypes.c_long * 24)]


_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


class MapWatcher:
    """The X server's own word on when a top-level window is mapped: the
    MapNotify events of the root window's children, read through libX11."""

    def __init__(self, display):
        try:
            x = ctypes.CDLL("libX11.so.6")
        except OSError as e:
            raise BenchError(f"libX11 is missing ({e})")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for name in ("XDefaultRootWindow",):
            getattr(x, name).restype = ctypes.c_ulong
            getattr(x, name).argtypes = [ctypes.c_void_p]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XEvent)]
        x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._x = x
        # A window that is gone by the time its name is asked for raises an X
        # error, which by default ends the process.
        self._on_error = _X_ERROR_HANDLER(lambda display, event: 0)
        x.XSetErrorHandler(self._on_error)
        self._dpy = x.XOpenDisplay(display.encode())
        if not self._dpy:
            raise BenchError(f"cannot connect to the X server {display}")
        x.XSelectInput(self._dpy, x.XDefaultRootWindow(self._dpy), SUBSTRUCTURE_NOTIFY_MASK)
        x.XFlush(self._dpy)
        self._fd = x.XConnectionNumber(self._dpy)

    def close(self):
        self._x.XCloseDisplay(self._dpy)

    def _name(self, window):
        name = ctypes.c_char_p()
        if not self._x.XFetchName(self._dpy, window, ctypes.byref(name)) or not name.value:
            return None
        text = name.value.decode(errors="replace")
        self._x.XFree(name)
        return text

    def _events(self, deadline):
        """Yields (time, type, window) until the deadline."""
        event = _XEvent()
        while True:
            while self._x.XPending(self._dpy):
                self._x.XNextEvent(self._dpy, ctypes.byref(event))
                yield time.monotonic(), event.type, event.xmap.window
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return
            select.select([self._fd], [], [], remaining)

    def drain(self):
        for _ in self._events(time.monotonic()):
            pass

    def wait_mapped(self, name, timeout_s=MAP_TIMEOUT_S):
        """When a window of this name was mapped, and its id; None on time-out."""
        for at, kind, window in self._events(time.monotonic() + timeout_s):
            if kind == MAP_NOTIFY and self._name(window) == name:
                return at, window
        return None

    def wait_unmapped(self, window, timeout_s=MAP_TIMEOUT_S):
        for at, kind, w in self._events(time.monotonic() + timeout_s):
            if kind == UNMAP_NOTIFY and w == window:
                return at
        return None


class Xvfb:
    """One X server for the whole section, on a display number it picks."""

    def __init__(self, ctx):
        read_end, write_end = os.pipe()
        log = open(ctx.path("xvfb.log"), "w")
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=log, stderr=log)
        log.close()
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + MAP_TIMEOUT_S
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            if select.select([read_end], [], [], deadline - time.monotonic())[0]:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        if not number.strip():
            self.stop()
            raise BenchError("Xvfb did not start (see xvfb.log)")
        self.display = ":" + number.decode().strip()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()


def cpu_seconds(pid):
    """User + system time of the process and all its threads so far (s)."""
    with open(f"/proc/{pid}/stat") as f:
        # The command name may hold spaces; the fields after it do not.
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def end_process(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def make_ports_folder(config, sim_pty=None):
    """A ports folder as ./run gui makes it, with a few more entries: COM1 to
    fwsim (or to a spare pty), two more ptys, and an adapter that has been
    unplugged. Returns the pty fds to keep open for as long as it is used."""
    ports = os.path.join(config, "fwtool", "ports")
    os.makedirs(ports, exist_ok=True)
    keep = []
    entries = {}
    for name in ("COM1", "COM2", "COM4"):
        if name == "COM1" and sim_pty:
            entries[name] = sim_pty
            continue
        master, slave = os.openpty()
        keep += [master, slave]
        entries[name] = os.ttyname(slave)
    entries["COM3"] = "/dev/ttyUSB-unplugged"
    for name, target in entries.items():
        link = os.path.join(ports, name)
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(target, link)
    return keep


def window_env(display, config):
    env = dict(os.environ)
    env.update({"DISPLAY": display, "QT_QPA_PLATFORM": "xcb", "XDG_CONFIG_HOME": config})
    return env


def start_times(ctx, watcher, env, starts):
    """Process start to the window's MapNotify, for fwtool and the empty
    window in turn; one warm-up start of each is not counted."""
    programs = {"fwtool": (ctx.program("ui", "fwtool"), "Tool"),
                "empty": (ctx.program("bench", "fwbench_empty_window"), "Empty")}
    times = {name: [] for name in programs}
    for i in range(starts + 1):
        for name, (path, title) in programs.items():
            watcher.drain()
            with open(ctx.path(f"start-{name}.log"), "w") as log:
                start = time.monotonic()
                proc = subprocess.Popen([path], env=env, stdout=log, stderr=log)
            try:
                mapped = watcher.wait_mapped(title)
            finally:
                end_process(proc)
            if mapped is None:
                raise BenchError(f"{name} showed no window within {MAP_TIMEOUT_S:.0f} s "
                                 f"(see start-{name}.log)")
            if i > 0:
                times[name].append(mapped[0] - start)
    return times


class SimLog:
    """fwsim's --verbose lines as they come, each with its arrival time. At
    the first reply (the announcement, sent at the first "+") and at the reply
    to the last closing command, the window's CPU time is read as well."""

    def __init__(self, sim, tool_pid, on_first=None, on_last=None):
        self.lines = []
        self.first = None  # (time, window CPU s)
        self.last = None  # (time, window CPU s, reply bytes)
        self._sim = sim
        self._pid = tool_pid
        self._on_first, self._on_last = on_first, on_last
        self._started = threading.Event()
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        after_close2 = False
        for line in self._sim.stderr:
            at = time.monotonic()
            text = line.rstrip("\n")
            self.lines.append((at, text))
            reply = re.match(r"fwsim: reply ([0-9A-F]*) after", text)
            if reply and self.first is None:
                self.first = (at, cpu_seconds(self._pid))
                if self._on_first:
                    self._on_first()
                self._started.set()
            elif reply and after_close2:
                self.last = (at, cpu_seconds(self._pid), len(reply.group(1)) // 2)
                if self._on_last:
                    self._on_last()
                after_close2 = False
            after_close2 = after_close2 or text.startswith("fwsim: command " + CLOSE2_HEX)

    def wait_started(self, timeout_s):
        return self._started.wait(timeout_s)

    def join(self):
        self._thread.join(timeout=10)

    def commands(self):
        return [(at, text[len("fwsim: command "):]) for at, text in self.lines
                if text.startswith("fwsim: command ")]

    def replies(self):
        return [text.split()[2] for _, text in self.lines if text.startswith("fwsim: reply ")]


def xdotool(env, *args, check=True):
    return subprocess.run(["xdotool", *args], env=env, check=check, capture_output=True, text=True)


def click(env, window, at):
    xdotool(env, "mousemove", "--window", str(window), str(at[0]), str(at[1]), "click", "1")
    time.sleep(CLICK_PAUSE_S)


class Profiler:
    """perf record on the window from the first "+" to the last answer."""

    def __init__(self, path, pid):
        self.path, self.pid, self.proc = path, pid, None

    def start(self):
        self.proc = subprocess.Popen(["perf", "record", "-q", "-F", "2000", "--call-graph", "dwarf,16384", "-p",
                                      str(self.pid), "-o", self.path],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            self.proc.wait()


def download(ctx, watcher, env, config):
    """The window flashes the image into a paced fwsim registered as COM1."""
    dump = ctx.path("window-flash.bin")
    err_path = ctx.path("window-fwsim.err")
    sim = subprocess.Popen([ctx.fwsim, "--baud", str(BAUD), "--verbose", "--dump", dump,
                            "--time-limit", SIM_TIME_LIMIT_S], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
    tool = None
    log = None
    profiler = None
    keep = []
    try:
        line = sim.stdout.readline()
        if not line.startswith("fwsim: "):
            raise BenchError("fwsim did not print its pty line")
        keep = make_ports_folder(config, line[len("fwsim: "):].strip())
        with open(ctx.path("window.log"), "w") as out:
            tool = subprocess.Popen([ctx.program("ui", "fwtool")], env=env, stdout=out, stderr=out)
        perf_path = getattr(ctx.options, "window_perf", None)
        if perf_path:
            profiler = Profiler(os.path.abspath(perf_path), tool.pid)
        log = SimLog(sim, tool.pid, on_first=profiler.start if profiler else None,
                     on_last=profiler.stop if profiler else None)
        mapped = watcher.wait_mapped("Tool")
        if mapped is None:
            raise BenchError("the window did not appear (see window.log)")
        window = mapped[1]

        print(f"bench: the window flashes {BLOCKS} random blocks (about 11 s) ...", file=sys.stderr)
        click(env, window, OPENFILE_AT)
        dialog = watcher.wait_mapped("Open")
        if dialog is None:
            raise BenchError("the file dialog did not appear")
        xdotool(env, "windowfocus", "--sync", str(dialog[1]), check=False)
        # The file name field has the focus when the dialog opens.
        xdotool(env, "type", "--delay", TYPE_DELAY_MS, ctx.image)
        xdotool(env, "key", "Return")
        if watcher.wait_unmapped(dialog[1]) is None:
            raise BenchError("the file dialog stayed open")
        # Open is disabled once the port is open, and a second Download during
        # a run is refused, so pressing both again is harmless.
        for _ in range(DOWNLOAD_TRIES):
            click(env, window, OPEN_AT)
            click(env, window, DOWNLOAD_AT)
            if log.wait_started(START_WAIT_S):
                break
        else:
            raise BenchError("Open and Download did not start a run")
        try:
            sim_rc = sim.wait(timeout=RUN_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            raise BenchError(f"the window's download did not end within {RUN_TIMEOUT_S:.0f} s")
        log.join()
    finally:
        if profiler:
            profiler.stop()
        if tool:
            end_process(tool)
        end_process(sim)
        for fd in keep:
            os.close(fd)
        if log:
            with open(err_path, "w") as f:
                f.writelines(text + "\n" for _, text in log.lines)
    if sim_rc != 0:
        raise BenchError(f"fwsim ended with exit code {sim_rc} (see window-fwsim.err)")
    if log.first is None or log.last is None:
        raise BenchError("fwsim's log shows no whole run (see window-fwsim.err)")
    return log, check_flash(ctx, dump)


def run_figures(log):
    """The run's span on the line, its floor and the window's CPU in it."""
    commands = log.commands()
    open1 = next((at for at, frame in commands if frame.startswith(OPEN1_HEX)), None)
    if open1 is None:
        raise BenchError("fwsim saw no opening command")
    first_at, first_cpu = log.first
    last_at, last_cpu, last_reply = log.last
    # Each wake-up try is a "+", a message pass and a sleep of 10 ms; fwsim
    # logs only the announcement, at the first "+", and the opening command
    # comes one more pause after the try that recognised it.
    wake = max(1, int((open1 - first_at) / SLEEP_S) - 1)
    frames = [frame for _, frame in commands]
    fields = {
        "wake_tries": wake,
        "blocks_written": sum(f.startswith(CHECK_HEX) for f in frames),
        "tx_bytes": wake + sum(len(f) // 2 for f in frames),
        "rx_bytes": sum(len(r) // 2 for r in log.replies()),
        "sleeps": wake + 1 + BLOCKS + sum(f.startswith(PIECE_HEX) for f in frames) + 1,
    }
    f = floor_of(fields)
    # fwsim logs the closing command's reply as soon as it has the command's
    # first read; the command's 4 bytes still take their time coming in, and
    # the reply its own going out.
    span = last_at - first_at + (4 + last_reply) * BYTE_S
    # The span ends at the last answer, before the procedure's closing sleep.
    floor_s = f.line_s + (f.sleeps - 1) * SLEEP_S
    return f, span, floor_s, last_cpu - first_cpu


def run(ctx, results):
    missing = [tool for tool in ("Xvfb", "xdotool") if shutil.which(tool) is None]
    if missing:
        print(f"\nwindow benchmark skipped: {' and '.join(missing)} missing "
              f"(scripts/install-deps installs them)")
        return {}
    fwflash = results.get("fwflash")
    config = ctx.path("window-config")
    xvfb = Xvfb(ctx)
    watcher = None
    keep = []
    try:
        watcher = MapWatcher(xvfb.display)
        env = window_env(xvfb.display, config)
        keep = make_ports_folder(config)
        times = start_times(ctx, watcher, env, ctx.options.window_starts)
        for fd in keep:
            os.close(fd)
        keep = []
        log, verified = download(ctx, watcher, env, config)
    finally:
        for fd in keep:
            os.close(fd)
        if watcher:
            watcher.close()
        xvfb.stop()

    tool_ms = 1000 * statistics.median(times["fwtool"])
    empty_ms = 1000 * statistics.median(times["empty"])
    n = len(times["fwtool"])
    rows = [
        (f"fwtool, start to window mapped (median of {n})",
         f"{tool_ms:.0f} ms", f"<= {1000 * GOAL_START_S:.0f} ms: "
                              f"{verdict(tool_ms <= 1000 * GOAL_START_S)}"),
        (f"  range", f"{1000 * min(times['fwtool']):.0f}-{1000 * max(times['fwtool']):.0f} ms", ""),
        (f"empty Qt window, the same way (median of {n})", f"{empty_ms:.0f} ms", ""),
        (f"  range", f"{1000 * min(times['empty']):.0f}-{1000 * max(times['empty']):.0f} ms", ""),
        ("fwtool beyond the empty window", f"{tool_ms - empty_ms:.0f} ms", ""),
    ]
    print_table("window start: Xvfb, no window manager; ports folder with COM1, COM2, COM4 "
                "on pseudo-terminals and an unplugged COM3", rows)

    f, span, floor_s, cpu = run_figures(log)
    ratio = span / floor_s
    rows = [
        ("window run, first \"+\" to the last answer", f"{span:.3f} s", ""),
        ("line floor of that span", f"{floor_s:.3f} s", ""),
        *floor_rows(f, f.sleeps - 1, ""),
        ("window run / floor", f"{ratio:.4f}", f"<= {GOAL_RATIO}: {verdict(ratio <= GOAL_RATIO)}"),
    ]
    if fwflash:
        flash_ratio = fwflash["run_s"] / fwflash["floor_s"]
        rows += [
            ("fwflash download run / floor, this invocation", f"{flash_ratio:.4f}", ""),
            ("window ratio / fwflash ratio", f"{ratio / flash_ratio:.4f}",
             f"<= {1 + GOAL_RATIO_GAP}: {verdict(ratio / flash_ratio <= 1 + GOAL_RATIO_GAP)}"),
        ]
    rows.append(("window CPU (user+sys) during the run / run", f"{100 * cpu / span:.2f} % ({cpu:.2f} s)",
                 f"<= {100 * GOAL_CPU:.0f} %: {verdict(cpu / span <= GOAL_CPU)}"))
    if fwflash:
        rows.append(("  fwflash CPU / wall, this invocation",
                     f"{100 * fwflash['cpu_s'] / fwflash['wall_s']:.2f} %", ""))
    if getattr(ctx.options, "window_perf", None):
        rows.append(("(perf was recording the window: its cost is in these figures)", "", ""))
    print_table(f"window download: {BLOCKS} random blocks into fwsim --baud {BAUD} on Xvfb, "
                f"driven by synthetic input, flash verified ({verified})", rows)
    return {"start_ms": tool_ms, "empty_start_ms": empty_ms, "run_s": span, "floor_s": floor_s,
            "ratio": ratio, "cpu_s": cpu}
