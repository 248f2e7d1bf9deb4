#!/usr/bin/env python3
"""fwline over HTTP and in a real browser: headless Chromium driven through
WebDriver (Debian's chromium, chromium-driver, python3-selenium), against
records of known boards in a SQLite file and in a PostgreSQL server this
test starts (tests/records/pg_server.py), plus a real fwflash flashing a
fwsim board while the page is open.

    page_test.py FWLINE FWFLASH FWSIM SCHEMA_DIR
"""

import calendar
import csv
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "records"))
import pg_server  # noqa: E402

FWLINE = FWFLASH = FWSIM = SCHEMA_DIR = None
# How long the page may take to show what changed (s): the page asks every
# second, and a station writes within one.
SHOWS_WITHIN_S = 5
TOKEN = "line-7-token-0123456789"
HOSTILE = "<img src=x onerror=\"window.__ran=1;document.title='ran'\">"

# (run_id, started_at, seconds, station, port, image, result, failure)
BOARDS = [
    ("r1", "2026-12-01T10:00:00.000Z", 30, "A", "COM1", "a.bin", "done", None),
    ("r2", "2026-12-01T10:01:00.000Z", 10, "A", "COM1", "a.bin", "failed",
     "Failed: CmdCheck of block 7 refused (status 0x01)"),
    ("r3", "2026-12-01T10:02:00.000Z", 30, "A", "COM1", "a.bin", "done", None),
    ("r4", "2026-12-01T10:00:30.000Z", 40, "A", "COM2", "a.bin", "done", None),
    ("r5", "2026-12-01T10:05:00.000Z", 20, "B", "COM1", "b.bin", "done", None),
    ("r6", "2026-12-01T10:06:00.000Z", 10, "B", "COM1", "b.bin", "failed",
     "Failed: CmdCheck of block 9 refused (status 0x01), \"quoted\""),
    ("r7", "2026-12-01T10:10:00.000Z", 30, HOSTILE, "COM1", "a.bin", "done", None),
]
# Worked out by hand. First pass: r3 is r2's board again; the others are
# first attempts. Boards per hour over the span from the first start to
# the last end (a minute at least).
# The day of the known boards: boards flashed by the tests fall outside it.
DAY = "from=2026-12-01&to=2026-12-01"
EXPECTED = {
    "line": {"done": 5, "failed": 2, "yield": 71.4, "first-pass-yield": 66.7, "boards-per-hour": 40.0},
    "A": {"done": 3, "failed": 1, "yield": 75.0, "first-pass-yield": 66.7, "boards-per-hour": 96.0},
    "B": {"done": 1, "failed": 1, "yield": 50.0, "first-pass-yield": 50.0, "boards-per-hour": 102.9},
    HOSTILE: {"done": 1, "failed": 0, "yield": 100.0, "first-pass-yield": 100.0, "boards-per-hour": 60.0},
}


def end_of(started, seconds):
    t = calendar.timegm(time.strptime(started[:19], "%Y-%m-%dT%H:%M:%S"))
    return time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(t + seconds))


def literal(value):
    if value is None:
        return "NULL"
    if isinstance(value, (int, float)):
        return str(value)
    return "'" + str(value).replace("'", "''") + "'"


def insert_sql(boards):
    rows = []
    for run_id, started, seconds, station, port, image, result, failure in boards:
        rows.append("(" + ", ".join(literal(v) for v in (
            run_id, started, end_of(started, seconds), station, port, image, "sha-" + image,
            result, failure, float(seconds), "test")) + ")")
    return ("INSERT INTO runs (run_id, started_at, ended_at, station, port, image_path, "
            "image_sha256, result, failure, seconds, tool_version) VALUES " + ", ".join(rows))


class Fwline:
    """fwline on a free loopback port (or as `listen` says)."""

    def __init__(self, records, *args, env=None):
        self.proc = subprocess.Popen([FWLINE, *args, records], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=env)
        line = self.proc.stdout.readline()
        if not line:
            raise AssertionError("fwline did not start: " + self.proc.stderr.read())
        self.base = line.strip().rsplit(" ", 1)[-1].rstrip("/")
        self.base = self.base.replace("0.0.0.0", "127.0.0.1")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stdout.close()
        self.proc.stderr.close()

    def get(self, path, headers=None):
        """(status, headers, body) without following redirects."""
        class NoRedirect(urllib.request.HTTPRedirectHandler):
            def redirect_request(self, *a, **kw):
                return None
        opener = urllib.request.build_opener(NoRedirect)
        request = urllib.request.Request(self.base + path, headers=headers or {})
        try:
            with opener.open(request, timeout=10) as r:
                return r.status, r.headers, r.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read().decode()


def browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    profile = tempfile.mkdtemp(prefix="fwline-chromium-")
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--user-data-dir={profile}", "--window-size=1400,1000"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(30)
    return driver, profile


def why_no_browser():
    for path in ("/usr/bin/chromium", "/usr/bin/chromedriver"):
        if not os.path.exists(path):
            return f"{path} is missing (Debian's chromium and chromium-driver)"
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "python3-selenium is missing"
    return None


class Base:
    """The same checks over each kind of records; a subclass makes them."""

    @classmethod
    def setUpClass(cls):
        why = why_no_browser()
        if why:
            raise unittest.SkipTest(why)
        cls.root = tempfile.mkdtemp(prefix="fwline-test-")
        cls.env = dict(os.environ, XDG_DATA_HOME=os.path.join(cls.root, "data"))
        cls.image = os.path.join(cls.root, "fw.bin")
        with open(cls.image, "wb") as f:
            f.write(os.urandom(8192))
        cls.records = cls.make_records()
        # The schema as a station makes it: fwflash migrates before it
        # looks for its port.
        subprocess.run([FWFLASH, "--port", os.path.join(cls.root, "none"), "--record",
                        cls.records, "--station", "seed", cls.image],
                       capture_output=True, env=cls.env, check=False)
        cls.execute(insert_sql(BOARDS))
        cls.line = Fwline(cls.fwline_records(), "--listen", "127.0.0.1:0", env=cls.env)
        cls.driver, cls.profile = browser()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.line.stop()
        cls.clean()
        shutil.rmtree(cls.profile, ignore_errors=True)
        shutil.rmtree(cls.root, ignore_errors=True)

    def open(self, query):
        self.driver.get(self.line.base + "/" + query)
        self.wait_for(lambda: self.driver.execute_script("return document.body.dataset.ready") == "yes",
                      "the page did not draw its first figures")

    def wait_for(self, check, what, limit=SHOWS_WITHIN_S):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            try:
                if check():
                    return
            except Exception:  # a tile redrawn under the finger
                pass
            time.sleep(0.1)
        self.fail(what)

    def figures(self, scope):
        """{name: value} of the data-figure elements in `scope` (a CSS selector)."""
        return self.driver.execute_script(
            "const out = {};"
            "for (const n of document.querySelector(arguments[0]).querySelectorAll('[data-figure]'))"
            "  out[n.dataset.figure] = parseFloat(n.textContent);"
            "return out;", scope)

    def station_scope(self, name):
        return self.driver.execute_script(
            "const s = [...document.querySelectorAll('[data-station]')]"
            "  .find(n => n.dataset.station === arguments[0]);"
            "if (!s) return null; s.id = 'st-' + Math.random().toString(36).slice(2); return '#' + s.id;",
            name)

    def test_the_figures_are_right(self):
        self.open("?" + DAY)
        self.assertEqual(self.figures("#tally"), EXPECTED["line"])
        for station in ("A", "B", HOSTILE):
            scope = self.station_scope(station)
            self.assertIsNotNone(scope, station)
            self.assertEqual(self.figures(scope), EXPECTED[station], station)
        causes = self.driver.find_element("css selector", "#causes tbody").text
        self.assertIn("Failed: CmdCheck of block N refused (status 0x01)", causes)
        self.assertIn("block 9 refused (status 0x01), \"quoted\"", causes)

    def test_the_filters_work_and_stay_in_the_url(self):
        cases = [
            ("?" + DAY + "&station=B", EXPECTED["B"]),
            ("?" + DAY + "&image=b.bin", EXPECTED["B"]),
            ("?" + DAY + "&image=sha-b.bin", EXPECTED["B"]),
            ("?from=2026-12-01T10:04:00Z&to=2026-12-02", {"done": 2, "failed": 1}),
            ("?from=2026-12-02&to=2026-12-31", {"done": 0, "failed": 0}),
        ]
        for query, expected in cases:
            self.open(query)
            got = self.figures("#tally")
            self.assertEqual({k: got[k] for k in expected}, expected, query)
        # Through the form: the URL then holds the view, to share it.
        self.open("?" + DAY)
        field = self.driver.find_element("id", "f-station")
        field.clear()
        field.send_keys("A")
        self.driver.find_element("id", "f-apply").click()
        self.wait_for(lambda: self.figures("#tally") == EXPECTED["A"], "the station filter did not apply")
        self.assertIn("station=A", self.driver.current_url)
        self.assertIn("from=2026-12-01", self.driver.current_url)
        self.driver.get(self.driver.current_url)
        self.wait_for(lambda: self.figures("#tally") == EXPECTED["A"], "a shared URL shows another view")

    def test_the_csv_export_holds_the_boards_in_view(self):
        self.open("?" + DAY + "&station=A")
        href = self.driver.find_element("id", "csv").get_attribute("href")
        status, headers, body = self.line.get(href[len(self.line.base):])
        self.assertEqual(status, 200)
        self.assertIn("text/csv", headers["Content-Type"])
        rows = list(csv.DictReader(io.StringIO(body)))
        self.assertEqual([(r["started_at"], r["port"], r["result"], r["seconds"]) for r in rows], [
            ("2026-12-01T10:00:00.000Z", "COM1", "done", "30.000"),
            ("2026-12-01T10:00:30.000Z", "COM2", "done", "40.000"),
            ("2026-12-01T10:01:00.000Z", "COM1", "failed", "10.000"),
            ("2026-12-01T10:02:00.000Z", "COM1", "done", "30.000"),
        ])
        self.assertEqual(rows[2]["failure"], BOARDS[1][7])
        _, _, body = self.line.get("/api/v1/boards.csv?" + DAY + "&station=B")
        rows = list(csv.DictReader(io.StringIO(body)))
        self.assertEqual(rows[1]["failure"], BOARDS[5][7], "a comma and quotes survive")

    def test_a_hostile_station_name_shows_as_text_and_runs_nothing(self):
        self.open("?" + DAY)
        scope = self.station_scope(HOSTILE)
        self.assertIsNotNone(scope)
        heading = self.driver.execute_script(
            "return document.querySelector(arguments[0] + ' h3').textContent", scope)
        self.assertEqual(heading, HOSTILE)
        self.assertEqual(self.driver.find_elements("css selector", "main img"), [])
        self.assertIsNone(self.driver.execute_script("return window.__ran"))
        self.assertNotEqual(self.driver.title, "ran")
        # The page forbids inline script besides: a hole elsewhere would
        # still run nothing.
        _, headers, _ = self.line.get("/")
        self.assertIn("script-src 'self'", headers["Content-Security-Policy"])

    def test_a_board_flashed_while_the_page_is_open_shows(self):
        self.open("?range=24h")
        self.assertIsNone(self.station_scope("live"))
        link = os.path.join(self.root, "COM9")
        sim = subprocess.Popen([FWSIM, "--link", link, "--baud", "0"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 10
            while not os.path.islink(link) and time.monotonic() < deadline:
                time.sleep(0.05)
            flashed = subprocess.run([FWFLASH, "--port", link, "--step-sleep", "0", "--record",
                                      self.records, "--station", "live", self.image],
                                     capture_output=True, text=True, env=self.env, timeout=60)
            self.assertEqual(flashed.returncode, 0, flashed.stderr)
            shown = time.monotonic()
        finally:
            sim.wait(10)

        def shows():
            scope = self.station_scope("live")
            return scope and self.figures(scope)["done"] == 1
        self.wait_for(shows, "the board did not show within 5 s")
        self.assertLess(time.monotonic() - shown, SHOWS_WITHIN_S)
        self.assertEqual(self.figures("#tally")["done"], 1)
        # Its port's tile holds the state the station wrote last.
        tile = self.driver.execute_script(
            "return document.querySelector(arguments[0] + ' [data-port]').textContent",
            self.station_scope("live"))
        self.assertIn(link, tile)
        self.assertIn("stopped", tile)

    def test_a_malformed_filter_gets_400_and_the_page_says_why(self):
        for query in ("range=3x", "from=yesterday", "station=A&station=B", "colour=red"):
            status, headers, body = self.line.get("/api/v1/summary?" + query)
            self.assertEqual(status, 400, query)
            self.assertTrue(json.loads(body)["error"], query)
        status, _, _ = self.line.get("/api/v1/nothing")
        self.assertEqual(status, 404)
        self.driver.get(self.line.base + "/?range=3x")
        status = self.driver.find_element("id", "status")
        self.wait_for(lambda: "range '3x'" in status.text, "the page did not say what is wrong")

    def test_the_summary_names_its_shipped_schema(self):
        import jsonschema
        _, _, body = self.line.get("/api/v1/summary?" + DAY)
        summary = json.loads(body)
        name = summary["schema"]
        path = os.path.join(SCHEMA_DIR, name.replace("/", "-") + ".schema.json")
        with open(path) as f:
            jsonschema.validate(summary, json.load(f))
        for what in ("live", "details"):
            _, _, body = self.line.get(f"/api/v1/{what}?range=all")
            answer = json.loads(body)
            with open(os.path.join(SCHEMA_DIR, answer["schema"].replace("/", "-") + ".schema.json")) as f:
                jsonschema.validate(answer, json.load(f))


    def test_the_views_for_other_tools_give_the_same_figures(self):
        day = "started_at >= '2026-12-01' AND started_at < '2026-12-02'"
        hours = self.query(f"SELECT hour, station, SUM(boards), SUM(done), SUM(failed) FROM fw_hourly "
                           f"WHERE hour LIKE '2026-12-01%' GROUP BY hour, station")
        # Sorted here: a server's collation may place "<img" anywhere.
        self.assertEqual(sorted(tuple(map(str, r)) for r in hours), [
            ("2026-12-01T10:00:00Z", HOSTILE, "1", "1", "0"),
            ("2026-12-01T10:00:00Z", "A", "4", "3", "1"),
            ("2026-12-01T10:00:00Z", "B", "2", "1", "1")])
        boards = self.query(f"SELECT COUNT(*), SUM(ok) FROM fw_boards WHERE {day}")
        self.assertEqual(tuple(map(int, boards[0])), (7, 5))
        causes = self.query(f"SELECT station, boards FROM fw_failure_causes WHERE last_at LIKE "
                            f"'2026-12-01%'")
        self.assertEqual(sorted((r[0], int(r[1])) for r in causes), [("A", 1), ("B", 1)])


class OnSqlite(Base, unittest.TestCase):
    @classmethod
    def make_records(cls):
        cls.path = os.path.join(cls.root, "line.sqlite")
        return "sqlite:" + cls.path

    @classmethod
    def fwline_records(cls):
        return cls.path

    @classmethod
    def execute(cls, sql):
        import sqlite3
        con = sqlite3.connect(cls.path)
        con.execute(sql)
        con.commit()
        con.close()

    @classmethod
    def query(cls, sql):
        import sqlite3
        con = sqlite3.connect(cls.path)
        rows = con.execute(sql).fetchall()
        con.close()
        return rows

    @classmethod
    def clean(cls):
        pass


class OnPostgres(Base, unittest.TestCase):
    @classmethod
    def make_records(cls):
        why = pg_server.why_no_server()
        if why:
            raise unittest.SkipTest(why)
        cls.pg = pg_server.PgServer().__enter__()
        return cls.pg.uri

    @classmethod
    def fwline_records(cls):
        return cls.pg.uri

    @classmethod
    def execute(cls, sql):
        cls.pg.psql(sql)

    @classmethod
    def query(cls, sql):
        return cls.pg.psql(sql)

    @classmethod
    def clean(cls):
        cls.pg.__exit__(None, None, None)

    def test_a_server_that_goes_away_shows_and_the_page_recovers(self):
        self.open("?" + DAY)
        status = self.driver.find_element("id", "status")
        self.pg.stop_now()
        try:
            self.wait_for(lambda: "records server not answering" in status.text,
                          "the page did not say the server is away", limit=15)
        finally:
            self.pg.start()
        self.wait_for(lambda: status.text == "" and self.figures("#tally")["done"] >= 5,
                      "the page did not recover by itself", limit=15)


class Access(unittest.TestCase):
    """Who may see the records."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="fwline-access-")
        cls.path = os.path.join(cls.root, "line.sqlite")
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(cls.root, "data"))
        image = os.path.join(cls.root, "fw.bin")
        with open(image, "wb") as f:
            f.write(os.urandom(4096))
        subprocess.run([FWFLASH, "--port", os.path.join(cls.root, "none"), "--record",
                        "sqlite:" + cls.path, "--station", "seed", image], capture_output=True,
                       env=env, check=False)
        cls.token_file = os.path.join(cls.root, "token")
        with open(cls.token_file, "w") as f:
            f.write(TOKEN + "\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_beyond_loopback_it_needs_a_token_before_any_socket_opens(self):
        port = pg_server.free_port()
        for listen in (f"0.0.0.0:{port}", f"[::]:{port}", f"192.0.2.1:{port}"):
            run = subprocess.run([FWLINE, "--listen", listen, self.path], capture_output=True,
                                 text=True, timeout=10)
            self.assertEqual(run.returncode, 64, listen)
            self.assertIn("--token-file", run.stderr)
            self.assertEqual(run.stdout, "")
        for bad, code, why in ((["--listen", "nowhere"], 64, "HOST:PORT"),
                               (["--token-file", os.path.join(self.root, "missing")], 64, "missing"),
                               ([os.path.join(self.root, "none.sqlite")], 66, "no such records file")):
            args = bad if bad[0].startswith("--") else []
            records = bad[0] if not bad[0].startswith("--") else self.path
            run = subprocess.run([FWLINE, *args, records], capture_output=True, text=True,
                                 timeout=10)
            self.assertEqual(run.returncode, code, bad)
            self.assertIn(why, run.stderr)

    def test_a_request_without_the_token_is_refused(self):
        line = Fwline(self.path, "--listen", "0.0.0.0:0", "--token-file", self.token_file)
        try:
            for path in ("/api/v1/summary", "/api/v1/boards.csv", "/api/v1/live"):
                status, headers, _ = line.get(path)
                self.assertEqual(status, 401, path)
                self.assertEqual(headers["WWW-Authenticate"], "Bearer")
                status, _, _ = line.get(path, {"Authorization": "Bearer " + TOKEN[:-1] + "x"})
                self.assertEqual(status, 401, path)
                status, _, _ = line.get(path, {"Authorization": "Bearer " + TOKEN})
                self.assertEqual(status, 200, path)
            status, headers, _ = line.get("/")
            self.assertEqual(status, 303)
            self.assertEqual(headers["Location"], "/login")
            if why_no_browser():
                self.skipTest(why_no_browser())
            driver, profile = browser()
            try:
                driver.get(line.base + "/")
                self.assertIn("/login", driver.current_url)
                driver.find_element("id", "token").send_keys("wrong-token-0123456789")
                self.assertFalse(driver.find_element("id", "refused").is_displayed())
                driver.find_element("id", "login").click()
                # The refusal is a new document: wait for it rather than type
                # into the form that is going away.
                deadline = time.monotonic() + SHOWS_WITHIN_S
                while not driver.execute_script(
                        "const p = document.getElementById('refused');"
                        "return p !== null && !p.hidden"):
                    self.assertLess(time.monotonic(), deadline, "a wrong token was not refused")
                    time.sleep(0.1)
                self.assertIn("/login", driver.current_url)
                driver.find_element("id", "token").send_keys(TOKEN)
                driver.find_element("id", "login").click()
                deadline = time.monotonic() + SHOWS_WITHIN_S
                while driver.execute_script("return document.body.dataset.ready") != "yes":
                    self.assertLess(time.monotonic(), deadline, "the page did not open after the login")
                    time.sleep(0.1)
                cookie = driver.get_cookie("fwline_session")
                self.assertTrue(cookie["httpOnly"])
                self.assertEqual(cookie["sameSite"], "Strict")
                self.assertNotIn(TOKEN, cookie["value"])
            finally:
                driver.quit()
                shutil.rmtree(profile, ignore_errors=True)
        finally:
            line.stop()

    def test_on_loopback_only_loopback_names_pass(self):
        line = Fwline(self.path, "--listen", "127.0.0.1:0")
        try:
            status, _, _ = line.get("/api/v1/summary")
            self.assertEqual(status, 200)
            status, _, body = line.get("/api/v1/summary", {"Host": "rebound.example:8080"})
            self.assertEqual(status, 403)
            self.assertIn("loopback", json.loads(body)["error"])
        finally:
            line.stop()


if __name__ == "__main__":
    FWLINE, FWFLASH, FWSIM, SCHEMA_DIR = sys.argv[1:5]
    del sys.argv[1:5]
    unittest.main(verbosity=2)
