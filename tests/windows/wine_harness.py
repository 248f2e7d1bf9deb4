"""What the tests of the Windows programs under wine share: the wine
environment, COM ports that are links to the Linux simulator's
pseudo-terminals, and runs that never outlast their time-out.

The paths come from the environment the test registration sets:
  WINEPREFIX             the tests' own wine prefix (made by prefix.py)
  FWTOOL_WIN_APP         the unpacked zip with the test-only Qt Serial Port
  FWTOOL_WIN_SHIPPED     the unpacked zip as shipped
  FWTOOL_WIN_SQL         the unpacked zip with the SQL probe beside the programs
  FWTOOL_MODEM_PRELOAD   the modem-line preload library
  FWTOOL_FWSIM           the Linux fwsim
  FWTOOL_TEST_FIRMWARE   the Linux build's test firmware and objcopy's conversions
  FWTOOL_SOURCE_DIR      the source tree (bench/make-image, bench/compare-flash)
"""
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time

# A paced full run under wine takes about 13 s; every wait here is a bound
# on a broken run, not a figure to meet (s).
RUN_TIMEOUT_S = 90.0
SIM_START_TIMEOUT_S = 10.0
SIM_TIME_LIMIT_S = "120"
BAUD = "115200"


class Failure(Exception):
    pass


def need(name):
    value = os.environ.get(name)
    if not value:
        raise Failure(f"{name} is not set; run the tests through ctest in the wine-tests folder")
    return value


def wine_env(preload=True, display=None):
    """wine quiet, with no menu entries written to the host and no display
    unless asked for; the modem-line answers loaded where a pty stands
    behind a COM port."""
    env = dict(os.environ)
    env["WINEPREFIX"] = need("WINEPREFIX")
    env["WINEDEBUG"] = "-all"
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml=;winemenubuilder.exe=d"
    env.pop("DISPLAY", None)
    if display:
        env["DISPLAY"] = display
    if preload:
        env["LD_PRELOAD"] = need("FWTOOL_MODEM_PRELOAD")
    return env


def windows_path(path):
    """wine's drive Z: is the host's root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# The COM ports the tests (and the bench) use. make_prefix.py registers each
# with wine as a port standing for the fixed path com_link() gives, the way
# a user adds a port to wine, so that the port is also listed (in
# HARDWARE\DEVICEMAP\SERIALCOMM, where Qt looks) and not only opened; fwsim
# then makes that path a link to its pty.
COM_NUMBERS = range(5, 21)


def com_link(number):
    return os.path.join(need("WINEPREFIX"), "ports", f"com{number}")


def program(name, shipped=False):
    folder = need("FWTOOL_WIN_SHIPPED" if shipped else "FWTOOL_WIN_APP")
    path = os.path.join(folder, "bin", name)
    if not os.path.isfile(path):
        raise Failure(f"{path} is missing")
    return path


def make_image(tmp, kind="random", *blocks):
    path = os.path.join(tmp, f"{kind}.bin")
    subprocess.run([os.path.join(need("FWTOOL_SOURCE_DIR"), "bench", "make-image"), kind, path,
                    *map(str, blocks)], check=True, timeout=30)
    return path


def compare_flash(image, dump):
    check = subprocess.run([os.path.join(need("FWTOOL_SOURCE_DIR"), "bench", "compare-flash"),
                            image, dump], capture_output=True, text=True, timeout=30)
    return check.returncode == 0, (check.stdout + check.stderr).strip()


class Fwsim:
    """The Linux fwsim, paced, its pty linked as COMn of the wine prefix."""

    def __init__(self, tmp, number, *args, name=None):
        self.name = name or f"fwsim-com{number}"
        self.dump = os.path.join(tmp, self.name + ".dump")
        self.err_path = os.path.join(tmp, self.name + ".err")
        link = com_link(number)
        if os.path.lexists(link):
            os.unlink(link)
        with open(self.err_path, "w") as err:
            self.proc = subprocess.Popen(
                [need("FWTOOL_FWSIM"), "--baud", BAUD, "--dump", self.dump, "--link", link,
                 "--time-limit", SIM_TIME_LIMIT_S, *args],
                stdout=subprocess.PIPE, stderr=err, text=True)
        # fwsim prints its pty line first thing; a fwsim that prints nothing
        # must not hold the test up.
        ready, _, _ = select.select([self.proc.stdout], [], [], SIM_START_TIMEOUT_S)
        line = self.proc.stdout.readline() if ready else ""
        if not line.startswith("fwsim: "):
            self.stop()
            raise Failure(f"fwsim did not start: {self.errors()}")
        self.pty = line[len("fwsim: "):].strip()

    def errors(self):
        try:
            with open(self.err_path) as f:
                return f.read().strip()
        except OSError:
            return ""

    def wait_for_log(self, text, timeout_s):
        """Whether text shows in fwsim's stderr within timeout_s (s)."""
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline:
            if text in self.errors():
                return True
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        return text in self.errors()

    def wait(self, timeout_s=15.0):
        """fwsim's own exit code once it has ended by itself; None if not."""
        try:
            return self.proc.wait(timeout=timeout_s)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Run:
    """One finished program run under wine."""

    def __init__(self, argv, status, out, err, seconds):
        self.argv, self.status, self.out, self.err, self.seconds = argv, status, out, err, seconds

    def fields(self):
        """The key=value pairs of the summary lines, one dict a line."""
        rows = []
        for line in self.out.splitlines():
            pairs = [p.split("=", 1) for p in line.split() if "=" in p]
            if pairs:
                rows.append(dict(pairs))
        return rows

    def last_message(self):
        lines = [line for line in self.err.replace("\r", "\n").splitlines() if line.strip()]
        return lines[-1] if lines else ""

    def describe(self):
        return (f"{' '.join(self.argv)}\n  exit status {self.status} after {self.seconds:.1f} s\n"
                f"  stdout: {self.out.strip()}\n  stderr (end): {self.err.strip()[-1500:]}")


class Started:
    """A program started under wine in a process group of its own, so that a
    time-out ends it and whatever it started."""

    def __init__(self, argv, env, cwd=None):
        self.argv = argv
        self.out = tempfile.TemporaryFile(mode="w+")
        self.err = tempfile.TemporaryFile(mode="w+")
        self.start = time.monotonic()
        self.proc = subprocess.Popen(["wine", *argv], env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                     stdout=self.out, stderr=self.err, start_new_session=True)

    def stderr_so_far(self):
        self.err.flush()
        self.err.seek(0)
        return self.err.read()

    def wait_for_stderr(self, text, timeout_s):
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline:
            if text in self.stderr_so_far():
                return True
            if self.proc.poll() is not None:
                return text in self.stderr_so_far()
            time.sleep(0.05)
        return False

    def signal(self, sig):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, sig)

    def finish(self, timeout_s=RUN_TIMEOUT_S):
        try:
            status = self.proc.wait(timeout=timeout_s)
        except subprocess.TimeoutExpired:
            self.kill()
            raise Failure(f"{' '.join(self.argv)} did not end within {timeout_s:.0f} s; "
                          f"stderr: {self.stderr_so_far()[-1500:]}")
        seconds = time.monotonic() - self.start
        self.out.seek(0)
        out = self.out.read()
        return Run(self.argv, status, out, self.stderr_so_far(), seconds)

    def kill(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()


def run(argv, env, timeout_s=RUN_TIMEOUT_S, cwd=None):
    return Started(argv, env, cwd).finish(timeout_s)


def free_port():
    """A loopback port free at this moment, for a server of the test's own."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main_of(cases):
    """A test program: runs the case named on the command line (all of them
    without one) and exits 0 only if each passed."""
    wanted = sys.argv[1:] or list(cases)
    failed = 0
    for name in wanted:
        if name not in cases:
            print(f"unknown case {name}; known: {', '.join(cases)}", file=sys.stderr)
            return 2
        with tempfile.TemporaryDirectory(prefix=f"fwtool-wine-{name}.") as tmp:
            try:
                cases[name](tmp)
                print(f"ok   {name}")
            except Failure as e:
                failed += 1
                print(f"FAIL {name}: {e}")
            sys.stdout.flush()
    return 1 if failed else 0


def check(condition, what, run=None):
    if not condition:
        raise Failure(what + ("\n" + run.describe() if run else ""))
