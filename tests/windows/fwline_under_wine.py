#!/usr/bin/env python3
"""fwline.exe under wine: the page's API over loopback, read from the Linux
side, for a records file that fwflash.exe wrote; and its refusal to listen
beyond loopback without a token. Usage: fwline_under_wine.py [CASE...]"""
import json
import signal
import socket
import sqlite3
import os
import time
import urllib.error
import urllib.request

from fwflash_under_wine import EXIT_DONE, flash
from wine_harness import Started, check, free_port, main_of, program, run, wine_env, \
    windows_path

EXIT_USAGE = 64
# How long fwline.exe may take to start listening under wine (s).
LISTEN_TIMEOUT_S = 30.0


def get(url, headers=None):
    request = urllib.request.Request(url, headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=10) as r:
            return r.status, r.headers, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read().decode()


def summary_over_loopback(tmp):
    # One board flashed by fwflash.exe into fwsim, recorded into SQLite;
    # fwline.exe on that file, asked from Linux as a browser would.
    db = os.path.join(tmp, "records.sqlite")
    _, _, flashed = flash(tmp, 19, args=("--record", "sqlite:" + windows_path(db),
                                         "--station", "wine-line"))
    check(flashed.status == EXIT_DONE, "the recorded flash did not end with exit 0", flashed)
    con = sqlite3.connect(db)
    runs = con.execute("SELECT result FROM runs").fetchall()
    con.close()
    check(runs == [("done",)], f"the records file holds {runs}, not one done run", flashed)

    port = free_port()
    base = f"http://127.0.0.1:{port}"
    line = Started([program("fwline.exe", shipped=True), "--listen", f"127.0.0.1:{port}",
                    windows_path(db)], wine_env(preload=False))
    try:
        deadline = time.monotonic() + LISTEN_TIMEOUT_S
        answer = None
        while time.monotonic() < deadline and line.proc.poll() is None:
            try:
                answer = get(base + "/api/v1/summary?range=all")
                break
            except (urllib.error.URLError, ConnectionError, socket.timeout):
                time.sleep(0.2)
        check(answer is not None, "fwline.exe did not answer within "
              f"{LISTEN_TIMEOUT_S:.0f} s: {line.stderr_so_far()[-800:]}")
        status, headers, body = answer
        check(status == 200, f"/api/v1/summary answered {status}: {body[:300]}")
        check("application/json" in headers["Content-Type"], f"Content-Type {headers['Content-Type']}")
        check("script-src 'self'" in headers["Content-Security-Policy"], "no CSP on the answer")
        summary = json.loads(body)
        check(summary["schema"] == "fwline.summary/1", f"schema {summary['schema']}")
        check(summary["tally"]["done"] == 1 and summary["tally"]["failed"] == 0,
              f"the tally is {summary['tally']}, not one done board")
        stations = [s["station"] for s in summary["stations"]]
        check(stations == ["wine-line"], f"the stations are {stations}")
        status, _, page = get(base + "/")
        check(status == 200 and "<html" in page.lower(), f"/ answered {status}")
        status, _, body = get(base + "/api/v1/summary", {"Host": "rebound.example"})
        check(status == 403, f"a foreign Host was answered {status}")
        status, _, body = get(base + "/api/v1/summary?range=3x")
        check(status == 400 and "range" in json.loads(body)["error"], f"a bad range: {status} {body}")
        # wine turns SIGINT into the console's Ctrl-C: fwline.exe ends as asked.
        line.signal(signal.SIGINT)
        ended = line.finish(timeout_s=30)
        check(ended.status == 0, "Ctrl-C did not end fwline.exe with exit 0", ended)
    finally:
        line.kill()


def refuses_beyond_loopback(tmp):
    db = os.path.join(tmp, "records.sqlite")
    sqlite3.connect(db).close()
    for listen in (f"0.0.0.0:{free_port()}", f"[::]:{free_port()}"):
        result = run([program("fwline.exe", shipped=True), "--listen", listen, windows_path(db)],
                     wine_env(preload=False))
        check(result.status == EXIT_USAGE, f"--listen {listen} without a token did not exit 64",
              result)
        check("--token-file" in result.err, "the refusal does not name --token-file", result)
        check(result.out == "", "fwline.exe printed a serving line before refusing", result)


CASES = {
    "summary_over_loopback": summary_over_loopback,
    "refuses_beyond_loopback": refuses_beyond_loopback,
}

if __name__ == "__main__":
    raise SystemExit(main_of(CASES))
