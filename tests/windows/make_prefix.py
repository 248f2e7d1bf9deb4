#!/usr/bin/env python3
"""make_prefix.py [--keep-server] PREFIX: a fresh wine prefix (the old one,
if any, goes with its wineserver), with the COM ports the tests use; with
--keep-server its wineserver is left running for the tests that share it."""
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


def main(prefix, keep_server=False):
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
    if keep_server:
        # One wineserver for the tests that share the prefix, with its own
        # log: started by a test's program instead, it would write into that
        # program's stderr. It goes into the background by itself.
        with open(os.path.join(prefix, "wineserver.log"), "w") as log:
            subprocess.run(["wineserver", "-p"], env=env, stdin=subprocess.DEVNULL, stdout=log,
                           stderr=log, timeout=BOOT_TIMEOUT_S, check=True)
    print(f"wine prefix {prefix} made")
    return 0


if __name__ == "__main__":
    args = sys.argv[1:]
    keep = "--keep-server" in args
    sys.exit(main([a for a in args if a != "--keep-server"][0], keep))
