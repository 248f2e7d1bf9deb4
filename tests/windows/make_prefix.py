#!/usr/bin/env python3
"""make_prefix.py PREFIX: a fresh wine prefix for the tests that share it
(the old one, if any, goes with its wineserver)."""
import shutil
import subprocess
import sys

from wine_harness import wine_env

# wineboot makes a prefix in about 10 s here; only a stuck one comes near this.
BOOT_TIMEOUT_S = 180


def main(prefix):
    env = wine_env(preload=False)
    env["WINEPREFIX"] = prefix
    subprocess.run(["wineserver", "-k"], env=env, capture_output=True, timeout=30)
    shutil.rmtree(prefix, ignore_errors=True)
    boot = subprocess.run(["wine", "wineboot", "-i"], env=env, capture_output=True, text=True,
                          timeout=BOOT_TIMEOUT_S)
    if boot.returncode != 0:
        print(f"wineboot failed ({boot.returncode}): {boot.stderr[-2000:]}")
        return 1
    subprocess.run(["wineserver", "-w"], env=env, timeout=BOOT_TIMEOUT_S)
    print(f"wine prefix {prefix} made")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
