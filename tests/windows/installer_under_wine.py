#!/usr/bin/env python3
"""The NSIS installer under wine, silently, in a wine prefix of its own: it
puts the programs, their DLLs and plugins, the licences, the README, the
sample image, the Start-menu entry, the Apps entry and the uninstaller in
place, the installed fwflash.exe runs, and the uninstaller takes all of it
away again.

PATH: with a user PATH and a system PATH of about 1,500 characters each
(past the 1,024 characters of the installer's own strings), an install
without /PATH leaves both alone, /PATH=user and /PATH=all add the bin folder
to that one PATH and keep every old entry, and after uninstalling both are
byte for byte what they were."""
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
             "bin/libgcc_s_seh-1.dll", "bin/libwinpthread-1.dll", "LICENSE.txt", "README.txt",
             "sample.bin", "sample.hex", "schema/fwflash.result-2.schema.json", "schema/fwflash.records-1.schema.json",
             "schema/fwstation.event-1.schema.json", "schema/fwstation.run-1.schema.json", "licenses/elfio.txt", "licenses/qt6-base.txt", "licenses/LGPL-3.txt", "fwtool-path.exe",
             "Uninstall.exe"]
FOLDER = "C:\\fwtool"
BIN = FOLDER + "\\bin"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\fwtool"
USER_ENV = "HKCU\\Environment"
SYSTEM_ENV = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment"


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


def desktop_entries(prefix):
    return sorted(glob.glob(os.path.join(prefix, "drive_c", "users", "*", "Desktop",
                                         "fwtool*.lnk")))


def reg(env, *args):
    done = subprocess.run(["wine", "reg", *args], env=env, capture_output=True, text=True,
                          timeout=STEP_TIMEOUT_S)
    return done.returncode, done.stdout


def reg_values(env, key):
    """{name: (type, data)} of a key, as reg query prints them, the names
    in lower case (the registry ignores their case; wine's own system
    value is "PATH"); None when the key is missing."""
    status, out = reg(env, "query", key)
    if status != 0:
        return None
    values = {}
    for line in out.splitlines():
        parts = line.strip("\r").split("    ")
        # "    Name    REG_TYPE    data" (data may be empty)
        if len(parts) >= 3 and parts[0] == "" and parts[2].startswith("REG_"):
            values[parts[1].lower()] = (parts[2], "    ".join(parts[3:]))
    return values


def path_of(env, key):
    return (reg_values(env, key) or {}).get("path")


def long_path(start, label, length=1500):
    """PATH entries up to about `length` characters, the way a machine with
    many tools has them: %VARIABLES%, spaces, one empty entry."""
    entries = list(start) + ["%USERPROFILE%\\bin", ""]
    i = 0
    while len(";".join(entries)) < length:
        entries.append(f"C:\\Program Files\\Vendor {label} {i}\\Tool Suite\\bin")
        i += 1
    return ";".join(entries)


def install(env, *options):
    setup = run([need("FWTOOL_INSTALLER"), "/S", *options, "/D=" + FOLDER], env, STEP_TIMEOUT_S)
    settle(env)
    return setup


def uninstall(env, installed_at):
    remove = run([os.path.join(installed_at, "Uninstall.exe"), "/S"], env, STEP_TIMEOUT_S)
    settle(env)
    check(remove.status == 0, "the silent uninstall failed", remove)


def check_installed(env, prefix, installed_at, desktop):
    missing = [f for f in INSTALLED if not os.path.isfile(os.path.join(installed_at, f))]
    check(not missing, f"not installed: {', '.join(missing)}")
    names = [os.path.basename(e) for e in start_menu_entries(prefix)]
    check("fwtool (Firmware Flasher).lnk" in names,
          f"no Start-menu entry for the window; found {names}")
    check("fwtool Station.lnk" in names,
          f"no Start-menu entry for the station window; found {names}")
    check(bool(desktop_entries(prefix)) == desktop,
          f"desktop shortcut {'missing' if desktop else 'made unasked'}: {desktop_entries(prefix)}")
    # The Apps entry, as Windows' Apps list reads it.
    entry = reg_values(env, UNINSTALL_KEY)
    check(entry is not None, "no uninstall entry in the registry")
    for name, kind in [("DisplayName", "REG_SZ"), ("DisplayVersion", "REG_SZ"),
                       ("Publisher", "REG_SZ"), ("UninstallString", "REG_SZ"),
                       ("InstallLocation", "REG_SZ"), ("DisplayIcon", "REG_SZ"),
                       ("URLInfoAbout", "REG_SZ"), ("EstimatedSize", "REG_DWORD"),
                       ("NoModify", "REG_DWORD"), ("NoRepair", "REG_DWORD")]:
        check(name.lower() in entry and entry[name.lower()][0] == kind,
              f"Apps entry {name}: want a {kind}, have {entry.get(name.lower())}")
    check(entry["installlocation"][1] == FOLDER, f"InstallLocation is {entry['installlocation']}")
    icon = entry["displayicon"][1].split(",")[0]
    check(icon.lower() == (BIN + "\\fwtool.exe").lower(), f"DisplayIcon is {icon}")
    # EstimatedSize is in KiB: the folder is some 26 MB.
    kib = int(entry["estimatedsize"][1], 16)
    check(10_000 < kib < 100_000, f"EstimatedSize is {kib} KiB")
    # The licence the installer showed is the one shipped.
    with open(os.path.join(installed_at, "LICENSE.txt"), encoding="utf-8") as f:
        check("Apache License" in f.read(), "LICENSE.txt is not the Apache License")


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
        system_start = path_of(env, SYSTEM_ENV)
        check(system_start is not None, "wine's prefix has no system PATH")
        user_path = long_path(["C:\\Users\\Tools"], "U")
        system_path = long_path(system_start[1].split(";"), "S")
        for key, value in [(USER_ENV, user_path), (SYSTEM_ENV, system_path)]:
            status, _ = reg(env, "add", key, "/v", "Path", "/t", "REG_EXPAND_SZ", "/d", value, "/f")
            check(status == 0, f"could not set the PATH of {key}")
        settle(env)
        before = {USER_ENV: path_of(env, USER_ENV), SYSTEM_ENV: path_of(env, SYSTEM_ENV)}
        for key, value in before.items():
            check(value is not None and len(value[1]) >= 1400,
                  f"the PATH of {key} was not set: {value}")

        # A wrong choice is refused before anything is installed.
        wrong = install(env, "/PATH=everyone")
        check(wrong.status == 2, "/PATH=everyone was not refused with exit status 2", wrong)
        check(not os.path.exists(installed_at), "/PATH=everyone installed all the same")

        for options, changed, desktop in [([], None, True), (["/PATH=user"], USER_ENV, False),
                                          (["/PATH=all"], SYSTEM_ENV, False)]:
            what = " ".join(options) or "no /PATH"
            if desktop:
                options = options + ["/DESKTOP"]
            setup = install(env, *options)
            check(setup.status == 0, f"the silent install ({what}) failed", setup)
            check_installed(env, prefix, installed_at, desktop)
            for key, old in before.items():
                now = path_of(env, key)
                if key != changed:
                    check(now == old, f"{what}: the PATH of {key} changed:\n{old}\n->\n{now}")
                    continue
                check(now is not None and now[0] == old[0], f"{what}: the type of {key} changed: {now}")
                old_entries, new_entries = old[1].split(";"), now[1].split(";")
                lost = [e for e in old_entries if e not in new_entries]
                check(not lost, f"{what}: entries lost from {key}: {lost}")
                check(BIN in new_entries, f"{what}: {BIN} was not added to {key}: {now[1][-200:]}")

            version = run([os.path.join(installed_at, "bin", "fwflash.exe"), "--version"], env)
            check(version.status == 0 and version.out.startswith("fwflash "),
                  "the installed fwflash.exe does not run", version)

            uninstall(env, installed_at)
            left = [f for f in INSTALLED if os.path.exists(os.path.join(installed_at, f))]
            check(not left, f"left after uninstalling ({what}): {', '.join(left)}")
            check(not os.path.exists(installed_at), "the install folder is still there")
            check(not start_menu_entries(prefix), "the Start-menu entries are still there")
            check(not desktop_entries(prefix), "the desktop shortcut is still there")
            check(reg_values(env, UNINSTALL_KEY) is None,
                  "the uninstall entry is still in the registry")
            for key, old in before.items():
                now = path_of(env, key)
                check(now == old, f"{what}: after uninstalling, the PATH of {key} is not as it "
                      f"was:\n{old}\n->\n{now}")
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
