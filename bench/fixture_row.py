"""Boards changed behind adapters that stay plugged in, on 16 ports at once
(fwsim --fixture): good boards, boards with a fault, boards that refuse the
opening and stay a while, boards taken away mid-run; every board's gap (the
fixture empty after it) drawn from 0.3 to 6 s; the ports' boot loaders
announcing once per reset or at every 20th "+"; the host paused now and
then. It runs the soak's fixture phase and tells its counts, each beside
its goal of 0."""
import os
import re
import subprocess
import sys

from benchlib import BenchError, print_table, verdict

PORTS = 16
BOARDS = 6
GAPS_MS = "300,600,1000,2000,4000,6000"
SEED = "bench-fixture"


def add_arguments(parser):
    parser.add_argument("--fixture-ports", type=int, default=PORTS,
                        help=f"ports of the fixture section (default {PORTS})")


def count(text, label):
    found = re.search(r"^  " + re.escape(label) + r": (\d+)", text, re.M)
    if not found:
        raise BenchError(f"the soak's fixture phase did not say '{label}'")
    return int(found.group(1))


def run(ctx, results=None):
    ports = ctx.options.fixture_ports
    print(f"bench: {BOARDS} boards on each of {ports} fixture ports (about a minute) ...",
          file=sys.stderr)
    done = subprocess.run(
        [sys.executable, os.path.join(ctx.root, "scripts", "soak"), "1", SEED, "--ports",
         str(ports), "--station-boards", "0", "--fixture-boards", str(BOARDS), "--fixture-gaps",
         GAPS_MS, "--fwsim", ctx.fwsim, "--fwflash", ctx.fwflash],
        capture_output=True, text=True, timeout=900)
    text = done.stdout
    phase = text[text.find("fixture station:"):] if "fixture station:" in text else ""
    if not phase:
        raise BenchError("the soak's fixture phase did not run:\n" + text[-2000:] + done.stderr)
    boards = re.search(r"^  boards: (\d+) \((.*)\)", phase, re.M)
    head = phase.splitlines()[0]
    rows = [
        ("boards, by kind", f"{boards.group(1)} ({boards.group(2)})" if boards else "?", ""),
        ("the phase", head.split(", ", 2)[-1], ""),
        ("good boards not flashed whole", str(count(phase, "good boards not flashed whole")),
         f"0: {verdict(count(phase, 'good boards not flashed whole') == 0)}"),
        ("boards run twice (failed ones included)", str(count(phase, "boards run twice")),
         f"0: {verdict(count(phase, 'boards run twice') == 0)}"),
        ("boards taken for the failed one before them",
         str(count(phase, "boards taken for the failed one before them")),
         "0 where the line can tell them apart (see the note)"),
        ("false successes", str(count(phase, "false successes")),
         f"0: {verdict(count(phase, 'false successes') == 0)}"),
        ("stray commands", str(count(phase, "stray commands")),
         f"0: {verdict(count(phase, 'stray commands') == 0)}"),
    ]
    problems = [line for line in phase.splitlines() if "PROBLEM" in line]
    print_table(f"fixture: {ports} ports behind adapters that stay, gaps {GAPS_MS} ms, "
                f"boot loaders announcing once or every 20th \"+\"", rows)
    for p in problems[:10]:
        print("  " + p.strip())
    return {"problems": len(problems)}
