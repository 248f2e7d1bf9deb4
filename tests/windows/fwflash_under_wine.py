#!/usr/bin/env python3
"""fwflash.exe under wine, end to end against the Linux fwsim behind a wine
COM port. Each case uses COM ports of its own, so the cases can run at once
in one wine prefix. Usage: fwflash_under_wine.py [CASE...]"""
import os
import signal
import sqlite3
import subprocess
import time

from wine_harness import Fwsim, Started, check, com_link, compare_flash, main_of, \
    make_image, need, program, run, wine_env, windows_path

EXIT_DONE, EXIT_FAILED, EXIT_OPEN_REFUSED, EXIT_STOPPED, EXIT_PORT_ERROR = 0, 1, 2, 3, 74
# How long fwflash.exe may take to reach its wake-up under wine (s).
WAKE_UP_TIMEOUT_S = 30.0
# "At once": well under the 1.3 s left of the answer wait (s).
SECOND_CTRL_C_S = 0.8
# The check command's frame as fwsim --verbose logs it: length byte, opcode.
CHECK_HEX = "0304"
# The bytes the download reads: blocks 0 to 108 of 512 bytes.
IMAGE_SPAN = 109 * 512


def flash(tmp, number, *sim_args, args=()):
    """One fwflash.exe run of the full random image into a fwsim on COMn."""
    image = make_image(tmp)
    sim = Fwsim(tmp, number, *sim_args)
    try:
        result = run([program("fwflash.exe"), "--port", f"COM{number}", *args,
                      windows_path(image)], wine_env())
    finally:
        sim.stop()
    return image, sim, result


def clean_flash(tmp):
    image, sim, result = flash(tmp, 5)
    check(result.status == EXIT_DONE, "a clean flash did not end with exit 0", result)
    summary = result.fields()
    check(len(summary) == 1 and summary[0].get("result") == "done"
          and summary[0].get("blocks_written") == "108",
          "the summary is not one done run of 108 blocks", result)
    same, verdict = compare_flash(image, sim.dump)
    check(same, f"the dump differs from the image: {verdict}", result)


# fwsim fault, COM port, exit status, text in fwflash's last message.
FAULTS = {
    "refused_block": ("refuse@block#2", 6, EXIT_FAILED, "Failed: CmdBlock for block 2 refused"),
    "open_unanswered": ("silent@open1", 7, EXIT_OPEN_REFUSED,
                        "the boot loader did not take the opening command: CmdOpen1"),
    "line_vanishes": ("vanish@piece#6", 8, EXIT_PORT_ERROR, "port error: "),
}


def fault_case(name):
    fault, number, status, message = FAULTS[name]

    def case(tmp):
        _, _, result = flash(tmp, number, "--fault", fault)
        check(result.status == status, f"fwsim --fault {fault}: exit {result.status}, not {status}",
              result)
        check(message in result.last_message(),
              f"fwsim --fault {fault}: the last message lacks {message!r}", result)
    return case


def held_port(tmp):
    # wine lets a second program open a COM port that one holds open; on
    # Windows that CreateFile fails with access denied. Behind this COM port
    # is a folder, which CreateFile refuses with that same error.
    folder = os.path.join(tmp, "held")
    os.mkdir(folder)
    link = com_link(9)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(folder, link)
    try:
        result = run([program("fwflash.exe"), "--port", "COM9", windows_path(make_image(tmp))],
                     wine_env())
    finally:
        os.unlink(link)
    check(result.status == EXIT_PORT_ERROR, "a held port did not end with exit 74", result)
    check("COM9 is held by another program" in result.last_message(),
          "the message does not say the port is held", result)


def ctrl_c(tmp):
    # The boot loader never announces itself, so fwflash.exe stays in its
    # wake-up until stopped. wine turns SIGINT into the console's Ctrl-C
    # event for the program's handler.
    image = make_image(tmp)
    sim = Fwsim(tmp, 10, "--fault", "silent@wake")
    try:
        started = Started([program("fwflash.exe"), "--port", "COM10", windows_path(image)],
                          wine_env())
        try:
            waking = started.wait_for_stderr("writing", WAKE_UP_TIMEOUT_S)
            check(waking, "fwflash.exe did not start writing within "
                  f"{WAKE_UP_TIMEOUT_S:.0f} s: {started.stderr_so_far()[-800:]}")
            # Well into the wake-up's "+" bytes, 10 ms apart (s).
            time.sleep(0.5)
            started.signal(signal.SIGINT)
            result = started.finish(timeout_s=30)
        finally:
            started.kill()
    finally:
        sim.stop()
    check(result.status == EXIT_STOPPED, "Ctrl-C did not end with exit 3", result)
    summary = result.fields()
    check(len(summary) == 1 and summary[0].get("result") == "stopped",
          "the summary is not one stopped run", result)


def second_ctrl_c(tmp):
    # A second Ctrl-C ends fwflash.exe at once, even while a command is
    # awaited: the boot loader never answers the first check, so a first
    # Ctrl-C alone would wait out its 1500 ms. It ends with the exit
    # table's status of a stopped run, 3.
    image = make_image(tmp)
    sim = Fwsim(tmp, 16, "--verbose", "--fault", "silent@check#1")
    try:
        started = Started([program("fwflash.exe"), "--port", "COM16", windows_path(image)],
                          wine_env())
        try:
            check(sim.wait_for_log("fwsim: command " + CHECK_HEX, WAKE_UP_TIMEOUT_S),
                  f"fwsim saw no check within {WAKE_UP_TIMEOUT_S:.0f} s: {sim.errors()[-800:]}")
            started.signal(signal.SIGINT)
            # Between the two presses, with most of the wait still ahead (s).
            time.sleep(0.2)
            started.signal(signal.SIGINT)
            second_at = time.monotonic()
            result = started.finish(timeout_s=30)
            ended_after = time.monotonic() - second_at
        finally:
            started.kill()
    finally:
        sim.stop()
    check(result.status == 3,
          f"the second Ctrl-C did not end fwflash.exe with 3, a stopped run (exit {result.status})",
          result)
    check(ended_after < SECOND_CTRL_C_S,
          f"fwflash.exe ended {ended_after:.2f} s after the second Ctrl-C", result)


def two_ports(tmp):
    image = make_image(tmp)
    sims = [Fwsim(tmp, n) for n in (11, 12)]
    try:
        result = run([program("fwflash.exe"), "--port", "COM11", "--port", "COM12",
                      windows_path(image)], wine_env())
    finally:
        for sim in sims:
            sim.stop()
    check(result.status == EXIT_DONE, "two ports at once did not end with exit 0", result)
    summary = result.fields()
    check([row.get("port") for row in summary] == ["COM11", "COM12"]
          and all(row.get("result") == "done" for row in summary),
          "the summary is not two done runs, COM11 then COM12", result)
    for sim in sims:
        same, verdict = compare_flash(image, sim.dump)
        check(same, f"{sim.name}: the dump differs from the image: {verdict}", result)


def elf_flash(tmp):
    # An ELF file, read on Windows with ELFIO, flashes what objcopy -O binary
    # writes of it, as on Linux; its data past the image is named.
    firmware = need("FWTOOL_TEST_FIRMWARE")
    with open(os.path.join(firmware, "firmware.bin"), "rb") as f:
        binary = f.read()  # starts at 0x08000200, image byte 512 with --base 0x08000000
    expected = os.path.join(tmp, "expected.bin")
    with open(expected, "wb") as f:
        f.write((bytes(512) + binary)[:IMAGE_SPAN])
    sim = Fwsim(tmp, 17)
    try:
        result = run([program("fwflash.exe"), "--port", "COM17", "--base", "0x08000000",
                      windows_path(os.path.join(firmware, "firmware.elf"))], wine_env())
    finally:
        sim.stop()
    check(result.status == EXIT_DONE, "the ELF file did not flash", result)
    check("0x08010000 to 0x08010007: past the image's end" in result.err,
          "the note does not name the data past the image", result)
    same, verdict = compare_flash(expected, sim.dump)
    check(same, f"the dump differs from objcopy's binary: {verdict}", result)


def records_sqlite(tmp):
    # --record into a SQLite file through the shipped driver, with a serial
    # number patched into the board's copy of the image.
    db = os.path.join(tmp, "records.sqlite")
    image, sim, result = flash(tmp, 18, args=("--record", "sqlite:" + windows_path(db),
                                             "--serial", "0x8000:u32le", "--serial-overwrite"))
    check(result.status == EXIT_DONE, "a recorded flash did not end with exit 0", result)
    con = sqlite3.connect(db)
    rows = con.execute("SELECT result, serial, station FROM runs").fetchall()
    states = con.execute("SELECT state FROM serials").fetchall()
    con.close()
    check(len(rows) == 1 and rows[0][:2] == ("done", "1") and rows[0][2],
          f"the records file holds {rows}, not one done run with serial 1", result)
    check(states == [("done",)], f"the number's state is {states}, not done", result)
    with open(sim.dump, "rb") as f:
        check(f.read()[0x8000:0x8004] == b"\x01\x00\x00\x00",
              "the board's flash does not hold its serial number", result)


def shipped_programs_start(tmp):
    # The zip as shipped, with Qt Serial Port as released: the programs load
    # and answer, and the port list shows a COM port that exists.
    sim = Fwsim(tmp, 13)
    try:
        version = run([program("fwflash.exe", shipped=True), "--version"], wine_env())
        listing = run([program("fwflash.exe", shipped=True), "--list"], wine_env())
    finally:
        sim.stop()
    check(version.status == 0 and version.out.startswith("fwflash "),
          "fwflash.exe --version did not print its version", version)
    check(listing.status == 0, "fwflash.exe --list failed", listing)
    check("COM13" in listing.out, "fwflash.exe --list does not show COM13", listing)


def ftdi_latency_timer(tmp):
    # An FTDI adapter's latency timer as its driver keeps it in the registry,
    # under a root of the test's own: --list shows it, and a run warns of its
    # cost before it starts and still flashes the image.
    root = "HKEY_CURRENT_USER\\Software\\fwtool-tests\\ftdi_latency_timer"
    key = root + "\\VID_0403+PID_6001+FT0TEST\\0000\\Device Parameters"
    env = wine_env()
    env["FWTOOL_FTDI_REGISTRY"] = root
    for value in (["/v", "PortName", "/d", "COM14"],
                  ["/v", "LatencyTimer", "/t", "REG_DWORD", "/d", "16"]):
        added = run(["reg", "add", key, *value, "/f"], env)
        check(added.status == 0, "the test's registry entry could not be made", added)
    image = make_image(tmp)
    sim = Fwsim(tmp, 14)
    try:
        listing = run([program("fwflash.exe"), "--list"], env)
        result = run([program("fwflash.exe"), "--port", "COM14", windows_path(image)], env)
    finally:
        sim.stop()
        run(["reg", "delete", root, "/f"], env)
    com14 = [line for line in listing.out.splitlines() if line.startswith("COM14")]
    check(listing.status == 0 and com14 and "(latency timer 16 ms)" in com14[0],
          "fwflash.exe --list does not show COM14's latency timer", listing)
    check(result.status == EXIT_DONE, "the run through a slow adapter did not end done", result)
    check("the latency timer of COM14 is 16 ms" in result.err and "Device Manager" in result.err,
          "the run did not warn of the latency timer and how to change it", result)
    same, verdict = compare_flash(image, sim.dump)
    check(same, f"the dump differs from the image: {verdict}", result)


def utf8_messages(tmp):
    # Names outside code page 1252 reach stderr whole, in UTF-8 like every
    # other line: a missing image in a folder "Jörg\Документы", with stderr
    # a file. (A real console, set to UTF-8 for the run, only Windows shows.)
    folder = os.path.join(tmp, "Jörg", "Документы")
    os.makedirs(folder)
    missing = windows_path(os.path.join(folder, "missing.bin"))
    env = wine_env()
    # wine takes the command line's bytes in the locale's encoding.
    env["LANG"] = env["LC_ALL"] = "C.UTF-8"
    with open(os.path.join(tmp, "stderr"), "w+b") as err:
        done = subprocess.run(["wine", program("fwflash.exe"), "--port", "COM5", missing],
                              env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=err, timeout=90)
        err.seek(0)
        written = err.read()
    check(done.returncode != 0, "fwflash.exe flashed a missing image")
    want = ("Jörg\\Документы\\missing.bin").encode("utf-8")
    check(want in written, f"stderr does not hold the path in UTF-8 ({want!r}): {written!r}")
    check(b"?" not in written.split(b"missing.bin")[0][-60:],
          f"characters were lost on the way: {written!r}")


CASES = {
    "clean_flash": clean_flash,
    **{name: fault_case(name) for name in FAULTS},
    "held_port": held_port,
    "ctrl_c": ctrl_c,
    "second_ctrl_c": second_ctrl_c,
    "two_ports": two_ports,
    "elf_flash": elf_flash,
    "shipped_programs_start": shipped_programs_start,
    "records_sqlite": records_sqlite,
    "ftdi_latency_timer": ftdi_latency_timer,
    "utf8_messages": utf8_messages,
}

if __name__ == "__main__":
    raise SystemExit(main_of(CASES))
