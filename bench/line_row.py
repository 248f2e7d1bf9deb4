"""fwline over 1,000,000 boards: /api/v1/summary for the page's default
view (the last 24 hours), a week and the whole history, and the page
ready in headless Chromium, in SQLite and in PostgreSQL (a server of the
benchmark's own), beside `fwflash records` asked the same of the same
records in the same invocation."""
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

from benchlib import BenchError, print_table, verdict

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests", "records"))
import pg_server  # noqa: E402

BOARDS = 1_000_000
STATIONS, PORTS = 10, 4
# A board every 2.5 s on the line: 1,000,000 boards are four weeks of it,
# ending now, so the last 24 hours hold some 35,000.
SPACING_S = 2.5
GOAL_SUMMARY_MS, GOAL_PAGE_S = 200, 1.0
TRIES = 5
COLUMNS = ("run_id, started_at, ended_at, station, port, image_path, image_sha256, result, "
           "failure, seconds, tool_version")
FAILURES = ["Failed: CmdCheck of block {} refused (status 0x01)",
            "Failed: block {} unanswered (no whole answer within 1500 ms)",
            "no boot loader answered within 30 s"]


def stamp(t):
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t)) + f".{int(t * 1000) % 1000:03d}Z"


def boards_csv(path):
    """The boards as CSV rows in runs' columns; a fixed seed, so each run
    of the benchmark measures the same records."""
    rng = random.Random(31)
    end = time.time()
    start = end - BOARDS * SPACING_S
    with open(path, "w") as f:
        for i in range(BOARDS):
            t = start + i * SPACING_S
            seconds = 20 + rng.random() * 6
            ok = rng.random() < 0.96
            failure = "" if ok else '"' + rng.choice(FAILURES).format(rng.randint(1, 108)) + '"'
            f.write(f"b{i},{stamp(t)},{stamp(t + seconds)},station-{i % STATIONS},"
                    f"COM{1 + (i // STATIONS) % PORTS},fw-{i % 3}.hex,sha-{i % 3},"
                    f"{'done' if ok else 'failed'},{failure},{seconds:.3f},bench\n")


def migrate(ctx, url):
    """The schema as a station makes it (fwflash migrates before it opens a port)."""
    env = dict(os.environ, XDG_DATA_HOME=ctx.path("line-data"))
    subprocess.run([ctx.fwflash, "--port", ctx.path("no-port"), "--record", url, "--station",
                    "bench", ctx.image], capture_output=True, env=env, timeout=120)


def fill_sqlite(ctx, csv_path):
    import sqlite3
    path = ctx.path("line.sqlite")
    migrate(ctx, "sqlite:" + path)
    con = sqlite3.connect(path)
    import csv
    with open(csv_path) as f:
        con.executemany(f"INSERT INTO runs ({COLUMNS}) VALUES (?,?,?,?,?,?,?,?,NULLIF(?, ''),?,?)",
                        csv.reader(f))
    con.commit()
    con.execute("ANALYZE")
    con.close()
    return path, "sqlite:" + path


def fill_pg(ctx, pg, csv_path):
    migrate(ctx, pg.uri)
    with open(csv_path) as f:
        subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", pg.sock, "-p",
                        str(pg.port), "-U", pg_server.USER, "-d", pg_server.DATABASE, "-c",
                        f"\\copy runs ({COLUMNS}) FROM STDIN WITH (FORMAT csv)"],
                       stdin=f, check=True, capture_output=True, timeout=600)
    pg.psql("VACUUM ANALYZE runs")
    return pg.uri, pg.uri


def timed_get(url):
    start = time.monotonic()
    with urllib.request.urlopen(url, timeout=60) as r:
        r.read()
        if r.status != 200:
            raise BenchError(f"{url}: HTTP {r.status}")
    return time.monotonic() - start


def median_get(url):
    first = timed_get(url)  # the database's pages come in; not counted
    return first, statistics.median(timed_get(url) for _ in range(TRIES))


def timed_records(ctx, url, args):
    env = dict(os.environ, XDG_DATA_HOME=ctx.path("line-data"))
    times = []
    for _ in range(3):
        start = time.monotonic()
        done = subprocess.run([ctx.fwflash, "records", url, *args], capture_output=True,
                              env=env, timeout=600)
        times.append(time.monotonic() - start)
        if done.returncode != 0:
            raise BenchError(f"fwflash records {url}: {done.stderr.decode().strip()}")
    return statistics.median(times)


def page_ready(base):
    """Seconds from asking for the page to its first figures drawn, in
    headless Chromium; None with why when there is no browser here."""
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        return None, "python3-selenium is missing"
    if not os.path.exists("/usr/bin/chromedriver"):
        return None, "chromium-driver is missing"
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    profile = tempfile.mkdtemp(prefix="fwline-bench-")
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--user-data-dir={profile}"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.get("about:blank")
        times = []
        for _ in range(3):
            start = time.monotonic()
            driver.get(base + "/")
            while driver.execute_script("return document.body.dataset.ready") != "yes":
                if time.monotonic() - start > 30:
                    raise BenchError("the page did not draw its figures within 30 s")
                time.sleep(0.005)
            times.append(time.monotonic() - start)
        return statistics.median(times), None
    finally:
        driver.quit()


def measure(ctx, name, records, url):
    line = subprocess.Popen([ctx.program("line", "fwline"), "--listen", "127.0.0.1:0", records],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        base = line.stdout.readline().strip().rsplit(" ", 1)[-1].rstrip("/")
        if not base.startswith("http"):
            raise BenchError(f"fwline did not start on {name}")
        day = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() - 86400))
        week = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() - 7 * 86400))
        rows = []
        for label, query, since in (("the last 24 hours (the page's view)", "range=24h", day),
                                    ("the last 7 days", "range=7d", week),
                                    (f"all {BOARDS:,} boards", "range=all", None)):
            first, median = median_get(f"{base}/api/v1/summary?{query}")
            records_s = timed_records(ctx, url, ["--since", since] if since else [])
            rows += [
                (f"{name}: summary, {label}", f"{1000 * median:.0f} ms",
                 f"<= {GOAL_SUMMARY_MS} ms: {verdict(1000 * median <= GOAL_SUMMARY_MS)} "
                 f"(first ask {1000 * first:.0f} ms)"),
                ("  fwflash records, the same boards", f"{1000 * records_s:.0f} ms",
                 "beside it: per image, station and port, day, last failures"),
            ]
        _, details = median_get(f"{base}/api/v1/details?range=24h")
        rows.append((f"{name}: details, the last 24 hours", f"{1000 * details:.0f} ms",
                     "charts, cycle times, causes, pools (no goal of its own)"))
        ready, why = page_ready(base)
        rows.append((f"{name}: the page ready, headless Chromium",
                     "not measured" if ready is None else f"{ready:.2f} s",
                     why or f"<= {GOAL_PAGE_S:.0f} s: {verdict(ready <= GOAL_PAGE_S)}"))
        return rows
    finally:
        line.terminate()
        line.wait(10)


def run(ctx, results):
    try:
        ctx.program("line", "fwline")
    except BenchError as e:
        print(f"bench: fwline is not built ({e}); its section is left out", file=sys.stderr)
        return {}
    print(f"bench: fwline over {BOARDS:,} boards in SQLite and PostgreSQL (about 2 min) ...",
          file=sys.stderr)
    csv_path = ctx.path("boards.csv")
    boards_csv(csv_path)
    records, url = fill_sqlite(ctx, csv_path)
    rows = measure(ctx, "SQLite", records, url)
    why = pg_server.why_no_server()
    if why is None:
        with pg_server.PgServer() as pg:
            records, url = fill_pg(ctx, pg, csv_path)
            rows += measure(ctx, "PostgreSQL", records, url)
    else:
        rows.append(("PostgreSQL", "not measured", why))
    print_table(f"fwline: {BOARDS:,} boards of {STATIONS} stations x {PORTS} ports, one every "
                f"{SPACING_S} s up to now; medians of {TRIES} asks after a first", rows)
    return {}
