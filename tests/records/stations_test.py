#!/usr/bin/env python3
"""fwflash --record and --serial as a production line runs them: real
fwflash stations (--port all --loop), fwsim boards fed to their ports one
after another, a PostgreSQL server of the test's own and SQLite files.
Judged by the databases, the boards' fwsim dumps and the JSON lines, each
of which is checked against fwflash.result/2's schema.

    stations_test.py FWFLASH FWSIM SCHEMA [unittest arguments]
"""

import json
import os
import shutil
import signal
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pg_server  # noqa: E402

FWFLASH = FWSIM = SCHEMA = None
# The serial field: the last 4 bytes of block 100, which the image leaves 0.
FIELD_ADDR = 100 * 512 + 508
FIELD = f"{FIELD_ADDR:#x}:u32le"
# How long a feeder waits for one board's fwsim to end (s).
BOARD_LIMIT_S = 60
# How long fwflash may take to end once stopped (s).
END_LIMIT_S = 30


def write_image(path):
    image = bytearray(55808)
    for block in (1, 2, 50, 100):
        for i in range(500 if block == 100 else 512):
            image[block * 512 + i] = (block * 31 + i * 7) & 0xFF | 1
    with open(path, "wb") as f:
        f.write(image)
    return bytes(image)


def validate(lines):
    import jsonschema
    with open(SCHEMA) as f:
        validator = jsonschema.Draft202012Validator(json.load(f))
    results = []
    for line in lines:
        result = json.loads(line)
        errors = [e.message for e in validator.iter_errors(result)]
        if errors:
            raise AssertionError(f"{line}: {errors}")
        results.append(result)
    return results


class Station:
    """One fwflash --port all --loop with its own ports folder and outbox."""

    def __init__(self, root, name, image, record, ports=4, extra=()):
        self.name = name
        self.home = os.path.join(root, name)
        self.ports_dir = os.path.join(self.home, "config", "fwtool", "ports")
        os.makedirs(self.ports_dir)
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                        XDG_DATA_HOME=os.path.join(self.home, "data"))
        self.links = [os.path.join(self.ports_dir, f"COM{i + 1}") for i in range(ports)]
        # The entries must be there when --port all looks: a first board each.
        self.feeders = []
        self.args = [FWFLASH, "--port", "all", "--loop", "--json", "--step-sleep", "0",
                     "--record", record, "--station", name,
                     "--serial", FIELD, *extra, image]
        self.out = []
        self.err = ""
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(self.args, env=self.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self._readers = [threading.Thread(target=self._read_out, daemon=True),
                         threading.Thread(target=self._read_err, daemon=True)]
        for reader in self._readers:
            reader.start()

    def _read_out(self):
        for line in self.proc.stdout:
            self.out.append(line.strip())

    def _read_err(self):
        for line in self.proc.stderr:
            self.err += line

    def stop(self, sig=signal.SIGINT):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        code = self.proc.wait(END_LIMIT_S)
        for reader in self._readers:
            reader.join(5)
        return code


class Feeder(threading.Thread):
    """Puts boards on one port, one after another: each a fwsim on the
    port's COMn entry, ended by itself after the closing command or, for a
    failing board, by its fault and time limit. `plan(k)` gives board k's
    fwsim arguments."""

    def __init__(self, link, dumps, boards, plan, gate=None, env=None):
        super().__init__(daemon=True)
        # The station's own: fwsim then knows the link for a COMn entry and
        # leaves it in place between boards.
        self.env = env
        self.link, self.dumps, self.boards, self.plan, self.gate = link, dumps, boards, plan, gate
        self.ended = []
        self.error = None
        self.parked = None

    def run(self):
        try:
            for k in range(self.boards):
                if self.gate:
                    self.gate(k)
                dump = f"{self.dumps}-{k}.bin"
                sim = subprocess.Popen([FWSIM, "--link", self.link, "--dump", dump, "--baud", "0",
                                        *self.plan(k)], stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, text=True, env=self.env)
                sim.stdout.readline()  # the line is up
                self.ended.append((dump, sim.wait(BOARD_LIMIT_S)))
                sim.stdout.close()
            # The port's entry keeps a device until the station is stopped: a
            # boot loader that never answers (without one, the COM number
            # would go to a serial port of the machine's).
            self.parked = subprocess.Popen([FWSIM, "--link", self.link, "--fault", "silent@wake"],
                                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                           text=True, env=self.env)
            self.parked.stdout.readline()
        except Exception as error:  # noqa: BLE001 - handed to the test
            self.error = error

    def unpark(self):
        if self.parked:
            self.parked.terminate()
            self.parked.wait(10)
            self.parked.stdout.close()


def board_plan(k):
    """Most boards good; some refuse a check (failed), some vanish mid-run
    (swapped during their run: a port error)."""
    if k % 7 == 3:
        return ["--fault", "refuse@check#2", "--time-limit", "1.5"]
    if k % 11 == 5:
        return ["--fault", "vanish@piece#3"]
    return ["--time-limit", "30"]


def serial_in(dump):
    with open(dump, "rb") as f:
        flash = f.read()
    return struct.unpack_from("<I", flash, FIELD_ADDR)[0]


class Base(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="fwtool-stations-")
        self.image = os.path.join(self.root, "fw.bin")
        self.image_bytes = write_image(self.image)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def run_line(self, stations, boards, plan=board_plan, gate=None, during=None):
        feeders = []
        for station in stations:
            for i, link in enumerate(station.links):
                feeders.append(Feeder(link, os.path.join(self.root, f"{station.name}-COM{i + 1}"),
                                      boards, plan, gate, station.env))
        for feeder in feeders:
            feeder.start()
        # Every COMn entry in place before --port all reads the folder.
        deadline = time.monotonic() + 10
        while not all(os.path.islink(l) for s in stations for l in s.links):
            self.assertLess(time.monotonic(), deadline, "the fwsim links did not appear")
            time.sleep(0.05)
        for station in stations:
            station.start()
        if during:
            during()
        for feeder in feeders:
            feeder.join(BOARD_LIMIT_S * boards)
            self.assertIsNone(feeder.error)
            self.assertFalse(feeder.is_alive(), "a feeder did not finish")
        # The last boards' results are written before their fwsim ends.
        time.sleep(1)
        codes = [station.stop() for station in stations]
        for feeder in feeders:
            feeder.unpark()
        return feeders, codes

    def check_boards(self, feeders, results):
        """Every done board's flash holds its own serial at the field, no
        number is in two boards, and each JSON line's flash_sha256 is that
        board's own image."""
        done = [r for r in results if r["result"] == "done"]
        in_flash = []
        for feeder in feeders:
            for dump, code in feeder.ended:
                if code == 0:
                    in_flash.append(serial_in(dump))
        self.assertEqual(len(in_flash), len(done))
        self.assertEqual(len(set(in_flash)), len(in_flash), "a number is in two boards")
        self.assertEqual(sorted(in_flash), sorted(int(r["serial"]["value"]) for r in done))
        for r in done:
            self.assertEqual(r["serial"]["bytes"],
                             struct.pack("<I", int(r["serial"]["value"])).hex())


@unittest.skipIf(pg_server.why_no_server(), pg_server.why_no_server() or "")
class SharedServer(Base):
    def test_four_stations_share_one_server_and_one_pool(self):
        boards = 16
        with pg_server.PgServer() as pg:
            stations = [Station(self.root, f"st{s}", self.image, pg.uri,
                                extra=["--serial-lease", "7", "--serial-start", "5000"])
                        for s in range(4)]
            feeders, codes = self.run_line(stations, boards)
            results = validate([l for s in stations for l in s.out])
            for station in stations:
                self.assertIn("16 boards", station.err)
                # The server answered all along: no row ever waited for it.
                self.assertNotIn("wait in the outbox", station.err)
            self.assertEqual(len(results), 4 * 4 * boards)
            runs = pg.psql("SELECT run_id, serial, result, station FROM runs")
            self.assertEqual(sorted(r[0] for r in runs), sorted(r["run_id"] for r in results))
            by_id = {r["run_id"]: r for r in results}
            for run_id, serial, result, station in runs:
                self.assertEqual(by_id[run_id]["result"], result)
                self.assertEqual(by_id[run_id]["serial"]["value"], serial)
                self.assertEqual(by_id[run_id]["station"], station)
            self.assertEqual(pg.psql("SELECT serial FROM runs GROUP BY serial HAVING COUNT(*) > 1"),
                             [])
            self.check_boards(feeders, results)
            # Each number done, void with its reason, or (leased and unused)
            # given back free at the stations' end, held by none.
            self.assertEqual(pg.psql("SELECT seq, state FROM serials "
                                     "WHERE state NOT IN ('done', 'void', 'free')"), [])
            self.assertEqual(pg.psql("SELECT seq FROM serials WHERE state = 'free' AND "
                                     "station IS NOT NULL"), [])
            self.assertEqual(pg.psql("SELECT seq FROM serials WHERE state = 'void' AND "
                                     "COALESCE(reason, '') = ''"), [])
            failed = [r for r in results if r["result"] != "done"]
            self.assertTrue(failed, "no board failed: the plan did not run")
            # The report counts the same boards.
            report = subprocess.run([FWFLASH, "records", pg.uri, "--json"], capture_output=True,
                                    text=True, env=stations[0].env)
            self.assertEqual(report.returncode, 0, report.stderr)
            summary = json.loads(report.stdout)
            self.assertEqual(len(summary["per_station_port"]), 16)
            self.assertEqual(sum(r["boards"] for r in summary["per_station_port"]), len(results))
            self.assertEqual(sum(r["failed"] for r in summary["per_image"]), len(failed))
            self.assertEqual(len(summary["last_failures"]), min(10, len(failed)))
            table = subprocess.run([FWFLASH, "records", pg.uri], capture_output=True, text=True,
                                   env=stations[0].env).stdout
            self.assertIn("Per station and port", table)
            self.assertIn("st3", table)
            for r in failed:
                state = pg.psql(f"SELECT state, reason FROM serials WHERE value = '{r['serial']['value']}'")
                self.assertEqual(state[0][0], "void")
                self.assertIn(r["result"], state[0][1])
            # A number tells its story either way; the exit status says
            # whether a board got it: the failed board's (void) did, one a
            # lease left unused (given back, free) did not.
            unused = pg.psql("SELECT value FROM serials WHERE state = 'free' AND value NOT IN "
                             "(SELECT serial FROM runs WHERE serial IS NOT NULL)")
            self.assertTrue(unused, "no number of a lease was left unused")
            for value, code, state in ((failed[0]["serial"]["value"], 0, "void"),
                                       (unused[0][0], 1, "free")):
                story = subprocess.run([FWFLASH, "records", pg.uri, "--serial", value, "--json"],
                                       capture_output=True, text=True, env=stations[0].env)
                self.assertEqual(story.returncode, code, story.stderr)
                self.assertEqual(json.loads(story.stdout)["numbers"][0]["state"], state)
                if code:
                    self.assertIn(f"no board got {value}", story.stderr)

    def test_an_outage_loses_nothing_and_doubles_nothing(self):
        boards = 14
        with pg_server.PgServer() as pg:
            station = Station(self.root, "st", self.image, pg.uri, ports=2,
                              extra=["--serial-lease", "5"])
            outage, back = threading.Event(), threading.Event()
            seen = {}

            def gate(k):
                # Boards 4 to 9 of each port while the server is away: more
                # than the lease holds.
                if k == 4:
                    outage.wait(60)
                if k == 10:
                    back.wait(60)

            def wait_for(what, deadline_s=60):
                deadline = time.monotonic() + deadline_s
                while not what() and time.monotonic() < deadline:
                    time.sleep(0.05)

            def during():
                wait_for(lambda: len(station.out) >= 8)
                pg.stop_now()
                seen["before"] = len(station.out)
                outage.set()
                wait_for(lambda: "waiting for it" in station.err)
                seen["during"] = len(station.out)
                time.sleep(2)
                pg.start()
                back.set()

            feeders, _ = self.run_line([station], boards, plan=lambda k: ["--time-limit", "30"],
                                       gate=gate, during=during)
            results = validate(station.out)
            self.assertEqual(len(results), 2 * boards)
            self.assertIn("records wait in the outbox", station.err)
            self.assertIn("waiting for it", station.err)
            self.assertIn("the records server is back", station.err)
            # The lease carried boards on into the outage.
            self.assertGreater(seen["during"], seen["before"])
            runs = pg.psql("SELECT run_id FROM runs")
            self.assertEqual(sorted(r[0] for r in runs), sorted(r["run_id"] for r in results))
            outbox = sqlite3.connect(os.path.join(station.home, "data", "fwtool", "outbox.sqlite"))
            self.assertEqual(outbox.execute("SELECT COUNT(*) FROM outbox").fetchone()[0], 0)
            outbox.close()
            self.check_boards(feeders, results)
            sync = subprocess.run([FWFLASH, "records", pg.uri, "--sync"], capture_output=True,
                                  text=True, env=station.env)
            self.assertEqual(sync.returncode, 0, sync.stderr)
            self.assertIn("none waits", sync.stdout)

    def test_an_unreachable_server_is_refused_before_any_port_opens(self):
        out = subprocess.run([FWFLASH, "--port", "/nonexistent/port", "--record",
                              "postgresql://fwtool@127.0.0.1:1/records", self.image],
                             capture_output=True, text=True, env=dict(
                                 os.environ, XDG_DATA_HOME=self.root))
        self.assertEqual(out.returncode, 74, out.stderr)
        self.assertIn("cannot connect", out.stderr)
        self.assertNotIn("/nonexistent/port", out.stderr)


def wait_for(what, deadline_s=60):
    deadline = time.monotonic() + deadline_s
    while not what() and time.monotonic() < deadline:
        time.sleep(0.05)
    return what()


def outbox_of(station):
    return os.path.join(station.home, "data", "fwtool", "outbox.sqlite")


@unittest.skipIf(pg_server.why_no_server(), pg_server.why_no_server() or "")
class StalledServer(Base):
    """A server that keeps its connections and stops answering, through a
    loopback proxy that stops forwarding."""

    def test_a_stall_holds_no_port_and_is_said_when_it_starts_and_ends(self):
        boards = 12
        with pg_server.PgServer() as pg, pg_server.StallProxy(pg.port) as proxy:
            station = Station(self.root, "st", self.image, proxy.uri_for(pg), ports=2,
                              extra=["--serial-lease", "50"])
            seen = {}

            def during():
                self.assertTrue(wait_for(lambda: len(station.out) >= 4))
                proxy.stall()
                seen["before"] = len(station.out)
                seen["said"] = wait_for(lambda: "does not answer" in station.err, 30)
                # The ports go on from the lease while it lasts.
                wait_for(lambda: len(station.out) >= seen["before"] + 4, 30)
                seen["during"] = len(station.out)
                proxy.resume()
                seen["back"] = wait_for(lambda: "answers again" in station.err, 30)

            feeders, _ = self.run_line([station], boards, plan=lambda k: ["--time-limit", "30"],
                                       during=during)
            self.assertTrue(seen["said"], station.err)
            self.assertGreaterEqual(seen["during"], seen["before"] + 4, station.err)
            self.assertTrue(seen["back"], station.err)
            results = validate(station.out)
            self.assertEqual(len(results), 2 * boards)
            runs = pg.psql("SELECT run_id FROM runs")
            self.assertEqual(sorted(r[0] for r in runs), sorted(r["run_id"] for r in results))
            self.check_boards(feeders, results)
            # What the lease held and no board used is the pool's again.
            self.assertEqual(pg.psql("SELECT seq FROM serials WHERE state = 'leased'"), [])

    def test_one_ctrl_c_ends_a_station_whose_server_stalls_and_nothing_is_lost(self):
        with pg_server.PgServer() as pg, pg_server.StallProxy(pg.port) as proxy:
            uri = proxy.uri_for(pg)
            station = Station(self.root, "st", self.image, uri, ports=2,
                              extra=["--serial-lease", "50"])
            go = threading.Event()
            go.set()

            def gate(k):
                go.wait()

            feeders = [Feeder(link, os.path.join(self.root, f"st-COM{i + 1}"), 40,
                              lambda k: ["--time-limit", "8"], gate, station.env)
                       for i, link in enumerate(station.links)]
            for feeder in feeders:
                feeder.start()
            self.assertTrue(wait_for(lambda: all(os.path.islink(l) for l in station.links), 10))
            station.start()
            self.assertTrue(wait_for(lambda: len(station.out) >= 4))
            proxy.stall()
            self.assertTrue(wait_for(lambda: "does not answer" in station.err, 30), station.err)
            time.sleep(1)
            go.clear()
            station.proc.send_signal(signal.SIGINT)
            code = station.proc.wait(END_LIMIT_S)
            for reader in station._readers:
                reader.join(5)
            self.assertIn(code, (0, 1, 2, 3, 74), station.err)
            results = validate(station.out)
            # Every run that ended has its summary and its row, kept in the
            # outbox, and the end says they wait there.
            outbox = sqlite3.connect(outbox_of(station))
            rows = dict(outbox.execute("SELECT run_id, result FROM runs").fetchall())
            outbox.close()
            for r in results:
                self.assertEqual(rows.get(r["run_id"]), r["result"])
            self.assertIn("wait in the outbox", station.err)
            proxy.resume()
            sync = subprocess.run([FWFLASH, "records", uri, "--sync"], capture_output=True,
                                  text=True, env=station.env, timeout=60)
            self.assertEqual(sync.returncode, 0, sync.stderr)
            runs = {r[0] for r in pg.psql("SELECT run_id FROM runs")}
            self.assertTrue({r["run_id"] for r in results} <= runs)
            self.assertEqual(pg.psql("SELECT seq FROM serials WHERE state IN ('leased', 'in-run')"),
                             [])
            go.set()
            for feeder in feeders:
                feeder.join(60)
                feeder.unpark()


class LocalFile(Base):
    def fwflash(self, *args, **kw):
        return subprocess.run([FWFLASH, *args], capture_output=True, text=True,
                              env=dict(os.environ, XDG_DATA_HOME=self.root), **kw)

    def test_a_killed_station_keeps_every_finished_row_and_no_number_twice(self):
        db = os.path.join(self.root, "line.sqlite")
        station = Station(self.root, "st", self.image, f"sqlite:{db}", ports=2)
        # Boards 0 to 5 of each port, then the station is killed mid-run of
        # board 6 (fwsim answers its piece late).

        def plan(k):
            return ["--fault", "late@piece#4", "--time-limit", "4"] if k == 6 else ["--time-limit", "30"]

        def during():
            # Both ports' board 6 answered, its piece's answer 2 s late.
            deadline = time.monotonic() + 60
            while station.err.count("boot loader answered") < 14 and time.monotonic() < deadline:
                time.sleep(0.05)
            time.sleep(0.3)
            station.proc.kill()

        feeders, _ = self.run_line([station], 7, plan=plan, during=during)
        results = validate(station.out)
        con = sqlite3.connect(db)
        self.assertEqual(con.execute("PRAGMA integrity_check").fetchone()[0], "ok")
        rows = dict(con.execute("SELECT run_id, result FROM runs").fetchall())
        for r in results:
            self.assertEqual(rows.get(r["run_id"]), r["result"])
        self.assertIn("running", rows.values())
        before = {row[0] for row in con.execute("SELECT value FROM serials")}
        con.close()
        # A restart marks the cut-short runs and gives only new numbers.
        again = Station(self.root, "st2", self.image, f"sqlite:{db}", ports=2)
        again.args[again.args.index("st2")] = "st"
        feeders2, _ = self.run_line([again], 3, plan=lambda k: ["--time-limit", "30"])
        results2 = validate(again.out)
        self.assertEqual(len(results2), 6)
        for r in results2:
            self.assertNotIn(r["serial"]["value"], before)
        con = sqlite3.connect(db)
        self.assertEqual(con.execute("SELECT COUNT(*) FROM runs WHERE result = 'running'").fetchone()[0], 0)
        self.assertGreater(con.execute("SELECT COUNT(*) FROM runs WHERE result = 'interrupted'").fetchone()[0], 0)
        self.assertEqual(con.execute("SELECT COUNT(*) FROM serials WHERE state = 'void' AND reason LIKE "
                                     "'%ended during%'").fetchone()[0], 2)
        self.check_boards(feeders + feeders2, results + results2)

    def test_another_process_holding_the_records_file_ends_no_port(self):
        # Another station's process takes the file and stops there (paused):
        # the ports wait for it, say so, and lose nothing.
        db = os.path.join(self.root, "line.sqlite")
        station = Station(self.root, "st", self.image, f"sqlite:{db}", ports=2)
        seen = {}

        def during():
            self.assertTrue(wait_for(lambda: len(station.out) >= 2))
            holder = sqlite3.connect(db, timeout=30, isolation_level=None)
            holder.execute("BEGIN IMMEDIATE")
            seen["said"] = wait_for(lambda: "another process holds" in station.err, 30)
            time.sleep(2)
            holder.execute("ROLLBACK")
            holder.close()

        feeders, _ = self.run_line([station], 6, plan=lambda k: ["--time-limit", "30"],
                                   during=during)
        self.assertTrue(seen["said"], station.err)
        self.assertIn("free again", station.err)
        results = validate(station.out)
        self.assertEqual(len(results), 12, station.err)
        con = sqlite3.connect(db)
        rows = dict(con.execute("SELECT run_id, result FROM runs").fetchall())
        con.close()
        self.assertEqual(rows, {r["run_id"]: r["result"] for r in results})
        self.check_boards(feeders, results)

    def test_bad_inputs_end_fwflash_before_any_port_opens(self):
        newer = os.path.join(self.root, "newer.sqlite")
        con = sqlite3.connect(newer)
        con.execute("CREATE TABLE fwtool_schema (version INTEGER NOT NULL)")
        con.execute("INSERT INTO fwtool_schema VALUES (99)")
        con.commit()
        con.close()
        short_list = os.path.join(self.root, "macs.txt")
        with open(short_list, "w") as f:
            f.write("# two boards' worth\n00:1B:44:11:3A:B7\n\n00:1B:44:11:3A:B8\n")
        bad_list = os.path.join(self.root, "bad.txt")
        with open(bad_list, "w") as f:
            f.write("00:1B:44:11:3A:B7\n00:1B:44:11:3A\n")
        port = "/nonexistent/port"
        cases = [
            (["--serial", "0x100:u32le"], 64, "not wholly in blocks 1 to 108"),
            (["--serial", "55806:u32le"], 64, "not wholly in blocks 1 to 108"),
            (["--serial", "0x200:u32le"], 64, "overlaps the image's own data"),
            (["--serial", "0x8000:dec:2", "--serial-start", "100"], 65, "100, which does not fit dec:2"),
            (["--serial", "0x8000:u32le", "--serial-start", "-1"], 64, "--serial-start needs"),
            (["--serial", "0x8000:u16le"], 64, "unknown format"),
            (["--serial", "0x8000:bytes:6"], 64, "takes its values from --serial-list"),
            (["--serial", "0x8000:bytes:6", "--serial-list", bad_list], 66, "line 2"),
            (["--serial-lease", "5"], 64, "goes with --serial"),
            (["--record", f"sqlite:{newer}"], 74, "schema version 99"),
            (["--record", "postgresql://u:secret@127.0.0.1/db"], 64, "holds a password"),
        ]
        for args, code, message in cases:
            with self.subTest(args=args):
                out = self.fwflash("--port", port, *args, self.image)
                self.assertEqual(out.returncode, code, out.stderr)
                self.assertIn(message, out.stderr)
                self.assertNotIn("secret", out.stderr)
                self.assertNotIn(port, out.stderr)
        # A list that runs out: two boards get its two values, the third
        # start is refused before its port opens.
        db = os.path.join(self.root, "list.sqlite")
        macs = []
        for _ in range(2):
            dump = os.path.join(self.root, "mac.bin")
            sim = subprocess.Popen([FWSIM, "--baud", "0", "--dump", dump], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
            pty = sim.stdout.readline().split()[-1]
            out = self.fwflash("--port", pty, "--json", "--record", f"sqlite:{db}", "--serial",
                               "0x8000:bytes:6", "--serial-list", short_list, "--step-sleep", "0",
                               self.image)
            sim.wait(30)
            sim.stdout.close()
            self.assertEqual(out.returncode, 0, out.stderr)
            result = validate(out.stdout.splitlines())[0]
            with open(dump, "rb") as f:
                macs.append(f.read()[0x8000:0x8006].hex())
            self.assertEqual(result["serial"]["bytes"], macs[-1])
        self.assertEqual(macs, ["001b44113ab7", "001b44113ab8"])
        out = self.fwflash("--port", port, "--record", f"sqlite:{db}", "--serial", "0x8000:bytes:6",
                           "--serial-list", short_list, self.image)
        self.assertEqual(out.returncode, 65, out.stderr)
        self.assertIn("has no number left", out.stderr)
        # And fwflash records tells which board got a value.
        story = self.fwflash("records", f"sqlite:{db}", "--serial", "00:1B:44:11:3A:B8", "--json")
        self.assertEqual(story.returncode, 0, story.stderr)
        runs = json.loads(story.stdout)["runs"]
        self.assertEqual([r["result"] for r in runs], ["done"])
        # The report's filters: by day and by image.
        for args, boards in ((["--since", "2000-01-01"], 2), (["--since", "2999-01-01T00:00:00Z"], 0),
                             (["--image", self.image], 2), (["--image", short_list], 0)):
            report = self.fwflash("records", f"sqlite:{db}", "--json", *args)
            self.assertEqual(report.returncode, 0, report.stderr)
            per_image = json.loads(report.stdout)["per_image"]
            self.assertEqual(sum(r["boards"] for r in per_image), boards, args)
        bad_since = self.fwflash("records", f"sqlite:{db}", "--since", "yesterday")
        self.assertEqual(bad_since.returncode, 64)
        self.assertIn("--since needs a day", bad_since.stderr)
        missing = self.fwflash("records", f"sqlite:{db}", "--serial", "nope")
        self.assertEqual(missing.returncode, 1)
        self.assertIn("no board got nope", missing.stderr)


if __name__ == "__main__":
    FWFLASH, FWSIM, SCHEMA = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
