#!/usr/bin/env python3
"""The NSIS installer under wine, silently, in a wine prefix of its own: it
puts the programs, their DLLs and plugins, the Start-menu entry and the
uninstaller in place, the installed fwflash.exe runs, and the uninstaller
takes all of it away again."""
import glob
import os
import subprocess
import sys
import tempfile

from wine_harness import Failure, check, need, run, wine_env

# Each step is seconds under wine; these only bound a stuck one (s).
BOOT_TIMEOUT_S = 180
STEP_TIMEOUT_S = 120

INSTALLED = ["bin/fwtool.exe", "bin/fwstation.exe", "bin/fwflash.exe", "bin/Qt6Core.dll", "bin/Qt6Gui.dll",
             "bin/Qt6Widgets.dll", "bin/Qt6SerialPort.dll", "bin/platforms/qwindows.dll",
             "bin/styles/qwindowsvistastyle.dll", "bin/libstdc++-6.dll",
             "bin/libgcc_s_seh-1.dll", "bin/libwinpthread-1.dll", "copyright.txt",
             "licenses/qt6-base.txt", "licenses/LGPL-3.txt", "Uninstall.exe"]


def settle(env):
    """Waits until every wine process of the prefix has ended: the
    uninstaller hands its work to a copy of itself and returns at once."""
    subprocess.run(["wineserver", "-w"], env=env, timeout=STEP_TIMEOUT_S)


def start_menu_entries(prefix):
    programs = os.path.join(prefix, "drive_c", "ProgramData", "Microsoft", "Windows",
                            "Start Menu", "Programs")
    users = os.path.join(prefix, "drive_c", "users", "*", "AppData", "Roaming", "Microsoft",
                         "Windows", "Start Menu", "Programs")
    return sorted(glob.glob(os.path.join(programs, "fwtool", "*.lnk")) +
                  glob.glob(os.path.join(users, "fwtool", "*.lnk")))


def uninstall_key(prefix):
    with open(os.path.join(prefix, "system.reg"), encoding="utf-8", errors="replace") as f:
        text = f.read()
    return "\\\\CurrentVersion\\\\Uninstall\\\\fwtool]" in text


def installer_case(tmp):
    prefix = os.path.join(tmp, "wine")
    os.environ["WINEPREFIX"] = prefix
    env = wine_env(preload=False)
    boot = subprocess.run(["wine", "wineboot", "-i"], env=env, capture_output=True, text=True,
                          timeout=BOOT_TIMEOUT_S)
    check(boot.returncode == 0, f"wineboot failed: {boot.stderr[-1000:]}")
    settle(env)
    try:
        installed_at = os.path.join(prefix, "drive_c", "fwtool")
        setup = run([need("FWTOOL_INSTALLER"), "/S", "/D=C:\\fwtool"], env, STEP_TIMEOUT_S)
        settle(env)
        check(setup.status == 0, "the silent install failed", setup)
        missing = [f for f in INSTALLED if not os.path.isfile(os.path.join(installed_at, f))]
        check(not missing, f"not installed: {', '.join(missing)}")
        entries = start_menu_entries(prefix)
        names = [os.path.basename(e) for e in entries]
        check("fwtool (Firmware Flasher).lnk" in names,
              f"no Start-menu entry for the window; found {names}")
        check("fwtool Station.lnk" in names,
              f"no Start-menu entry for the station window; found {names}")
        check(uninstall_key(prefix), "no uninstall entry in the registry")

        version = run([os.path.join(installed_at, "bin", "fwflash.exe"), "--version"], env)
        check(version.status == 0 and version.out.startswith("fwflash "),
              "the installed fwflash.exe does not run", version)

        remove = run([os.path.join(installed_at, "Uninstall.exe"), "/S"], env, STEP_TIMEOUT_S)
        settle(env)
        check(remove.status == 0, "the silent uninstall failed", remove)
        left = [f for f in INSTALLED if os.path.exists(os.path.join(installed_at, f))]
        check(not left, f"left after uninstalling: {', '.join(left)}")
        check(not os.path.exists(installed_at), "the install folder is still there")
        check(not start_menu_entries(prefix), "the Start-menu entries are still there")
        check(not uninstall_key(prefix), "the uninstall entry is still in the registry")
    finally:
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True, timeout=30)


def main():
    with tempfile.TemporaryDirectory(prefix="fwtool-wine-installer.") as tmp:
        try:
            installer_case(tmp)
        except Failure as e:
            print(f"FAIL installer: {e}")
            return 1
    print("ok   installer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
