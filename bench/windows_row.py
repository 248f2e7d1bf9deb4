"""fwflash.exe under wine beside the Linux fwflash: the same image into the
same paced fwsim, the same invocation, each one's time against the line's
floor. It needs the Windows leg's test folder (./run windows makes it):
the unpacked zip with the test-only Qt Serial Port, the modem-line preload
library and the wine prefix; without it the section says so and is left
out."""
import glob
import os
import subprocess
import sys

from benchlib import BLOCKS, BenchError, check_flash, floor_of, print_table, run_measured, \
    start_fwsim, stop_fwsim

# A COM number no test of the leg uses, so the bench can run beside them.
COM = 20


def _windows_tests_dir(ctx):
    build = os.environ.get("FWTOOL_WINDOWS_BUILD_DIR", os.path.join(ctx.root, "build-windows"))
    return os.path.join(build, "wine-tests")


def _windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(ctx, results):
    tests = _windows_tests_dir(ctx)
    programs = glob.glob(os.path.join(tests, "app", "*", "bin", "fwflash.exe"))
    preload = os.path.join(tests, "libfwtool_modem_lines.so")
    prefix = os.path.join(tests, "wine")
    if not programs or not os.path.isfile(preload) or not os.path.isdir(prefix):
        print(f"\nbench: no Windows row: {tests} lacks the unpacked zip, the preload library or "
              "the wine prefix (./run windows makes them)", file=sys.stderr)
        return None
    linux = results["fwflash"]
    env = {"WINEPREFIX": prefix, "WINEDEBUG": "-all", "LD_PRELOAD": preload,
           "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d"}
    wine_env = ["env", "-u", "DISPLAY", *[f"{k}={v}" for k, v in env.items()]]
    link = os.path.join(prefix, "ports", f"com{COM}")
    # A wineserver kept up for the run, as on a desktop where wine already
    # runs, so the row shows the program and not the prefix's start.
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    subprocess.run([*wine_env, "wineserver", "-p"], check=True, timeout=60, **quiet)
    try:
        # The first program of the session starts wine's own helpers, which
        # inherit its output: to /dev/null, so no pipe is kept open by them.
        subprocess.run([*wine_env, "wine", programs[0], "--version"], check=True, timeout=120,
                       **quiet)
        dump = ctx.path("windows-flash.bin")
        sim, _ = start_fwsim(ctx, dump, "windows-fwsim", ("--link", link))
        try:
            print(f"bench: fwflash.exe under wine flashes {BLOCKS} random blocks through COM{COM} "
                  "(about 13 s) ...", file=sys.stderr)
            m = run_measured([*wine_env, "wine", programs[0], "--port", f"COM{COM}",
                              _windows_path(ctx.image)], ctx.path("windows-fwflash.err"))
        finally:
            sim_rc = stop_fwsim(sim)
    finally:
        subprocess.run([*wine_env, "wineserver", "-k"], timeout=60, **quiet)
    if sim_rc != 0:
        raise BenchError(f"fwsim ended with exit code {sim_rc}")
    verified = check_flash(ctx, dump)
    f = floor_of(m.fields)
    rows = [
        ("line floor", f"{f.total_s:.3f} s", ""),
        ("Linux fwflash, wall time", f"{linux['wall_s']:.3f} s", ""),
        ("  / floor", f"{linux['wall_s'] / linux['floor_s']:.4f}", ""),
        ("fwflash.exe under wine, wall time", f"{m.wall_s:.3f} s", ""),
        ("  of it the download run", f"{float(m.fields['seconds']):.3f} s", ""),
        ("  / floor", f"{m.wall_s / f.total_s:.4f}", ""),
        ("fwflash.exe under wine / Linux fwflash", f"{m.wall_s / linux['wall_s']:.4f}", ""),
    ]
    print_table(f"Windows: fwflash.exe under wine beside the Linux fwflash, {BLOCKS} random blocks "
                f"into the same fwsim, flash verified ({verified})", rows)
    return {"wall_s": m.wall_s, "floor_s": f.total_s}
