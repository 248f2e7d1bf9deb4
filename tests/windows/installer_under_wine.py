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
byte for byte what they were.

Upgrades: over an install with /PATH=user, /DESKTOP and /D=C:\Tools\fwtool,
a new silent install without options keeps the folder, the PATH entry and
the shortcut; /PATH=none /NODESKTOP takes them away; another /D moves the
install and the earlier folder goes. setup.exe /? lists the options and
installs nothing. On Xvfb, the wizard cancelled on its licence page leaves
the earlier install whole."""
import glob
import os
import subprocess
import sys
import tempfile
import time

from wine_harness import Failure, check, need, run, wine_env

# Each step is seconds under wine; these only bound a stuck one (s).
BOOT_TIMEOUT_S = 180
STEP_TIMEOUT_S = 120

INSTALLED = ["bin/fwtool.exe", "bin/fwstation.exe", "bin/fwflash.exe", "bin/fwline.exe", "bin/Qt6Core.dll", "bin/Qt6Gui.dll",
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
    check("fwline.lnk" in names, f"no Start-menu entry for the page; found {names}")
    # The shortcut's target and arguments, as the .lnk stores them (UTF-16).
    with open([e for e in start_menu_entries(prefix) if e.endswith("fwline.lnk")][0], "rb") as f:
        link = f.read()
    check("fwline.exe".encode("utf-16-le") in link or b"fwline.exe" in link,
          "the page's Start-menu entry does not start fwline.exe")
    check("--open".encode("utf-16-le") in link, "the page's Start-menu entry does not pass --open")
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


def booted_prefix(tmp, name):
    """A new wine prefix of the case's own, booted and settled: the
    installer writes the registry and the Start menu there."""
    prefix = os.path.join(tmp, name)
    os.environ["WINEPREFIX"] = prefix
    env = wine_env(preload=False)
    boot = subprocess.run(["wine", "wineboot", "-i"], env=env, capture_output=True, text=True,
                          timeout=BOOT_TIMEOUT_S)
    check(boot.returncode == 0, f"wineboot failed: {boot.stderr[-1000:]}")
    settle(env)
    return prefix, env


def installer_case(tmp):
    prefix, env = booted_prefix(tmp, "wine")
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


TOOLS = "C:\\Tools\\fwtool"


def snapshot(env, prefix, folder):
    """What an install is: its files, the Apps entry, both PATHs, the
    Start-menu entries and the desktop shortcut."""
    files = sorted(os.path.relpath(os.path.join(d, f), folder)
                   for d, _, fs in os.walk(folder) for f in fs)
    entry = reg_values(env, UNINSTALL_KEY)
    return {"files": files, "entry": entry, "user path": path_of(env, USER_ENV),
            "system path": path_of(env, SYSTEM_ENV), "start menu": start_menu_entries(prefix),
            "desktop": desktop_entries(prefix)}


def on_display(tmp):
    """An Xvfb of the test's own: (its process, the display)."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp"], pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        display = ":" + f.readline().strip()
    return xvfb, display


def cancel_on_licence(env, tmp):
    """Starts the wizard, goes on to the licence page and cancels there."""
    xvfb, display = on_display(tmp)
    gui = dict(env, DISPLAY=display)
    try:
        setup = subprocess.Popen(["wine", need("FWTOOL_INSTALLER")], env=gui,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window = ""
        deadline = time.monotonic() + STEP_TIMEOUT_S
        while not window and time.monotonic() < deadline and setup.poll() is None:
            time.sleep(0.5)
            found = subprocess.run(["xdotool", "search", "--name", "fwtool.*Setup"], env=gui,
                                   capture_output=True, text=True)
            window = found.stdout.split()[0] if found.stdout.split() else ""
        check(window != "", "the wizard's window did not come up")
        time.sleep(1.0)
        # Next, to the licence; then Cancel (Escape) instead of "I Agree".
        for key in ("Return", "Escape"):
            subprocess.run(["xdotool", "key", "--window", window, key], env=gui, timeout=30)
            time.sleep(1.5)
        try:
            setup.wait(STEP_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            setup.kill()
            check(False, "the wizard did not end when cancelled")
        settle(env)
    finally:
        xvfb.terminate()
        xvfb.wait()


def upgrade_case(tmp):
    prefix, env = booted_prefix(tmp, "wine-upgrade")
    tools = os.path.join(prefix, "drive_c", "Tools", "fwtool")
    default = os.path.join(prefix, "drive_c", "Program Files", "fwtool")
    try:
        before = {USER_ENV: path_of(env, USER_ENV), SYSTEM_ENV: path_of(env, SYSTEM_ENV)}
        usage = run([need("FWTOOL_INSTALLER"), "/S", "/?"], env, STEP_TIMEOUT_S)
        settle(env)
        check(usage.status == 0 and reg_values(env, UNINSTALL_KEY) is None,
              "setup.exe /? did more than list its options", usage)

        first = run([need("FWTOOL_INSTALLER"), "/S", "/PATH=user", "/DESKTOP", "/D=" + TOOLS], env,
                    STEP_TIMEOUT_S)
        settle(env)
        check(first.status == 0, "the first install failed", first)
        installed = snapshot(env, prefix, tools)
        check(TOOLS + "\\bin" in (installed["user path"] or ("", ""))[1].split(";"),
              f"the first install put nothing on the user PATH: {installed['user path']}")
        check(installed["desktop"], "the first install made no desktop shortcut")

        # The wizard cancelled on its licence page: nothing changes.
        if os.environ.get("FWTOOL_NO_XVFB") != "1":
            cancel_on_licence(env, tmp)
            check(snapshot(env, prefix, tools) == installed,
                  "cancelling the wizard changed the earlier install")

        # A new version over it, silently and without options, keeps it all.
        again = run([need("FWTOOL_INSTALLER"), "/S"], env, STEP_TIMEOUT_S)
        settle(env)
        check(again.status == 0, "the upgrade failed", again)
        check(snapshot(env, prefix, tools) == installed,
              f"the upgrade did not keep the install as it was:\n{installed}\n->\n"
              f"{snapshot(env, prefix, tools)}")
        check(not os.path.exists(default), "the upgrade installed into Program Files too")

        # What the command line says wins.
        plain = run([need("FWTOOL_INSTALLER"), "/S", "/PATH=none", "/NODESKTOP"], env,
                    STEP_TIMEOUT_S)
        settle(env)
        check(plain.status == 0, "the upgrade with /PATH=none /NODESKTOP failed", plain)
        now = snapshot(env, prefix, tools)
        check(now["user path"] == before[USER_ENV],
              f"/PATH=none left the user PATH changed: {now['user path']}")
        check(not now["desktop"], "/NODESKTOP kept the desktop shortcut")
        check(now["files"] == installed["files"], "the files changed")

        # Another folder: the new install is made, the earlier one goes.
        moved = run([need("FWTOOL_INSTALLER"), "/S", "/PATH=user", "/D=" + FOLDER], env,
                    STEP_TIMEOUT_S)
        settle(env)
        check(moved.status == 0, "the upgrade into another folder failed", moved)
        installed_at = os.path.join(prefix, "drive_c", "fwtool")
        check_installed(env, prefix, installed_at, False)
        check(not os.path.exists(tools), f"the earlier folder is still there: {tools}")
        entries = (path_of(env, USER_ENV) or ("", ""))[1].split(";")
        check(BIN in entries and TOOLS + "\\bin" not in entries,
              f"the user PATH did not follow the install: {entries}")
        uninstall(env, installed_at)
        check(reg_values(env, UNINSTALL_KEY) is None, "the uninstall entry is still there")
        for key, old in before.items():
            check(path_of(env, key) == old, f"after the upgrades, the PATH of {key} is not as it was")
    finally:
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True, timeout=30)


def main():
    with tempfile.TemporaryDirectory(prefix="fwtool-wine-installer.") as tmp:
        try:
            installer_case(tmp)
            upgrade_case(tmp)
        except Failure as e:
            print(f"FAIL installer: {e}")
            return 1
    print("ok   installer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
