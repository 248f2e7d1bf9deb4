#!/usr/bin/env python3
"""make_prefix.py PREFIX: a fresh wine prefix for the tests that share it
(the old one, if any, goes with its wineserver)."""
import os
import shutil
import subprocess
import sys

from wine_harness import COM_NUMBERS, com_link, wine_env, windows_path

# wineboot makes a prefix in about 10 s here; only a stuck one comes near this.
BOOT_TIMEOUT_S = 180


def reg_string(text):
    """Text as a string of a .reg file holds it."""
    return text.replace("\\", "\\\\").replace('"', '\\"')


def main(prefix):
    os.environ["WINEPREFIX"] = prefix
    env = wine_env(preload=False)
    subprocess.run(["wineserver", "-k"], env=env, capture_output=True, timeout=30)
    shutil.rmtree(prefix, ignore_errors=True)
    boot = subprocess.run(["wine", "wineboot", "-i"], env=env, capture_output=True, text=True,
                          timeout=BOOT_TIMEOUT_S)
    if boot.returncode != 0:
        print(f"wineboot failed ({boot.returncode}): {boot.stderr[-2000:]}")
        return 1
    os.makedirs(os.path.join(prefix, "ports"), exist_ok=True)
    ports = os.path.join(prefix, "ports.reg")
    with open(ports, "w") as f:
        f.write("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n")
        for number in COM_NUMBERS:
            f.write(f'"COM{number}"="{reg_string(com_link(number))}"\n')
    add = subprocess.run(["wine", "regedit", "/S", windows_path(ports)], env=env,
                         capture_output=True, text=True, timeout=BOOT_TIMEOUT_S)
    if add.returncode != 0:
        print(f"registering the COM ports failed: {add.stdout} {add.stderr}")
        return 1
    # wine reads its port settings when a session starts; this one ends here.
    subprocess.run(["wineserver", "-w"], env=env, timeout=BOOT_TIMEOUT_S)
    print(f"wine prefix {prefix} made")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
