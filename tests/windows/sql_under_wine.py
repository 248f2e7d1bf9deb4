#!/usr/bin/env python3
"""Qt SQL's two drivers as the zip ships them, under wine: a test-only probe
(sql_probe/) beside the programs of an unpacked copy of the zip opens a
database through QSQLITE and through QPSQL, writes a row and reads it back;
the row is then read on the Linux side as well, so that it is known to be in
the database and not only in the probe's memory. The PostgreSQL server is
Debian's, started by the test on loopback with a password that libpq reads
from PGPASSFILE.

Usage: sql_under_wine.py [CASE...]. Exits 77 (skipped), saying why, when
this machine cannot run a PostgreSQL server of the test's own: none is
installed, or running as root there is no unprivileged user for it, or
initdb refuses."""
import glob
import os
import pwd
import secrets
import shutil
import sqlite3
import subprocess
import tempfile

from wine_harness import Failure, Fwsim, check, free_port, main_of, make_image, need, program, \
    run, wine_env, windows_path

SKIPPED = 77
# initdb takes about 2 s here and a start under 1 s; the bounds are for a
# stuck server (s).
INITDB_TIMEOUT_S = 120
PG_CTL_TIMEOUT_S = 60
PROBE_TIMEOUT_S = 60
START_TRIES = 3
DATABASE, USER = "postgres", "fwtool"


class Skip(Exception):
    pass


def probe():
    path = os.path.join(need("FWTOOL_WIN_SQL"), "bin", "fwtool_sql_probe.exe")
    if not os.path.isfile(path):
        raise Failure(f"{path} is missing")
    return path


def sql_env(**extra):
    env = wine_env(preload=False)
    for name in ("PGPASSWORD", "PGPASSFILE", "PGSERVICEFILE", "PGHOST", "PGUSER"):
        env.pop(name, None)
    env.update(extra)
    return env


class Postgres:
    """Debian's PostgreSQL server in a folder of its own, on a free loopback
    port, its one role protected by a password. As root (as in CI) it runs
    as `nobody`, since the server refuses to run as root."""

    def __init__(self):
        found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
        if not found:
            raise Skip("no PostgreSQL server here (/usr/lib/postgresql/*/bin/initdb; "
                       "scripts/windows-deps installs postgresql-15)")
        self.bin = os.path.dirname(found[-1])
        self.password = secrets.token_hex(16)
        self.folder = tempfile.mkdtemp(prefix="fwtool-wine-postgres.")
        self.data = os.path.join(self.folder, "data")
        self.started = False
        self.as_user = []
        try:
            self.start()
        except BaseException:
            self.stop()
            raise

    def start(self):
        if os.geteuid() == 0:
            try:
                nobody = pwd.getpwnam("nobody")
            except KeyError:
                raise Skip("running as root, and there is no user nobody to run the server as")
            os.chown(self.folder, nobody.pw_uid, nobody.pw_gid)
            self.as_user = ["runuser", "-u", "nobody", "--"]
        os.chmod(self.folder, 0o700)
        pwfile = os.path.join(self.folder, "pwfile")
        self.write_own(pwfile, self.password + "\n")
        init = self.server_tool(["initdb", "-D", self.data, "-U", USER, "--pwfile", pwfile,
                                 "--auth", "scram-sha-256", "-E", "UTF8", "--no-locale"],
                                INITDB_TIMEOUT_S)
        os.unlink(pwfile)
        if init.returncode != 0:
            raise Skip(f"initdb failed{' as nobody' if self.as_user else ''}: {init.stdout[-800:]}{init.stderr[-800:]}")
        # A free port can be taken by another program before the server
        # binds it, hence a few tries.
        for _ in range(START_TRIES):
            self.port = free_port()
            # The Unix socket stays in the server's own folder:
            # /run/postgresql belongs to the system's cluster.
            start = self.server_tool(
                ["pg_ctl", "-D", self.data, "-l", os.path.join(self.folder, "server.log"), "-w",
                 "-t", str(PG_CTL_TIMEOUT_S), "-o",
                 f"-c listen_addresses=127.0.0.1 -p {self.port} -k {self.folder}", "start"],
                PG_CTL_TIMEOUT_S + 10)
            if start.returncode == 0:
                self.started = True
                return
        raise Failure(f"pg_ctl start failed: {start.stdout[-400:]}{start.stderr[-400:]} "
                      f"{self.log()[-800:]}")

    def write_own(self, path, text):
        """A file only the server's user can read."""
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o600)
        if self.as_user:
            nobody = pwd.getpwnam("nobody")
            os.chown(path, nobody.pw_uid, nobody.pw_gid)

    def server_tool(self, argv, timeout_s):
        argv = [os.path.join(self.bin, argv[0]), *argv[1:]]
        return subprocess.run([*self.as_user, *argv], capture_output=True, text=True,
                              timeout=timeout_s, cwd=self.folder)

    def log(self):
        try:
            with open(os.path.join(self.folder, "server.log")) as f:
                return f.read()
        except OSError:
            return ""

    def psql(self, pgpass, sql):
        """One statement through the Linux psql over TCP, its password from
        the same PGPASSFILE the probe had."""
        env = dict(os.environ, PGPASSFILE=pgpass)
        env.pop("PGPASSWORD", None)
        result = subprocess.run(
            [os.path.join(self.bin, "psql"), "-h", "127.0.0.1", "-p", str(self.port), "-U", USER,
             "-d", DATABASE, "-w", "-At", "-c", sql],
            capture_output=True, text=True, timeout=PROBE_TIMEOUT_S, env=env)
        check(result.returncode == 0, f"psql failed: {result.stderr.strip()}")
        return result.stdout.strip()

    def stop(self):
        if self.started:
            self.server_tool(["pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop"],
                             PG_CTL_TIMEOUT_S + 10)
        shutil.rmtree(self.folder, ignore_errors=True)


def pgpass_file(tmp, name, port, password):
    """A libpq password file; libpq on Windows does not check its mode, but
    the Linux psql does."""
    path = os.path.join(tmp, name)
    with open(path, "w") as f:
        f.write(f"127.0.0.1:{port}:{DATABASE}:{USER}:{password}\n")
    os.chmod(path, 0o600)
    return path


def sqlite_row(tmp):
    database = os.path.join(tmp, "records.sqlite")
    value = "sqlite-" + secrets.token_hex(8)
    result = run([probe(), "QSQLITE", windows_path(database), value], sql_env(),
                 timeout_s=PROBE_TIMEOUT_S)
    check(result.status == 0 and result.out.split() == [f"read={value}"],
          "the probe did not write and read its row through QSQLITE", result)
    with sqlite3.connect(database) as db:
        rows = db.execute("SELECT id, value FROM probe").fetchall()
        integrity = db.execute("PRAGMA integrity_check").fetchone()[0]
    check(rows == [(1, value)], f"the database file holds {rows}, not the probe's row", result)
    check(integrity == "ok", f"integrity_check says {integrity}", result)


def postgresql_row(tmp):
    server = Postgres()
    try:
        value = "postgresql-" + secrets.token_hex(8)
        good = pgpass_file(tmp, "pgpass", server.port, server.password)
        argv = [probe(), "QPSQL", "127.0.0.1", str(server.port), DATABASE, USER, value]
        result = run(argv, sql_env(PGPASSFILE=windows_path(good)), timeout_s=PROBE_TIMEOUT_S)
        check(result.status == 0 and result.out.split() == [f"read={value}"],
              "the probe did not write and read its row through QPSQL", result)
        stored = server.psql(good, "SELECT id || ' ' || value FROM probe")
        check(stored == f"1 {value}", f"the server holds '{stored}', not the probe's row", result)

        # The password really is the one in the file, and the server asks
        # for it: a wrong one is refused with the server's own reason.
        wrong = pgpass_file(tmp, "pgpass-wrong", server.port, "not-" + server.password)
        refused = run(argv, sql_env(PGPASSFILE=windows_path(wrong)), timeout_s=PROBE_TIMEOUT_S)
        check(refused.status == 1 and "password authentication failed" in refused.err,
              "a wrong password in PGPASSFILE was not refused by the server", refused)
    finally:
        server.stop()


def records_postgresql(tmp):
    # fwflash.exe --record into the test's server through the shipped QPSQL
    # and libpq, its password from PGPASSFILE only, with a serial number
    # patched into the board's copy of the image; the row read back by the
    # Linux psql, the number in the board's flash.
    server = Postgres()
    try:
        good = pgpass_file(tmp, "pgpass", server.port, server.password)
        env = wine_env()
        for name in ("PGPASSWORD", "PGSERVICEFILE", "PGHOST", "PGUSER"):
            env.pop(name, None)
        env["PGPASSFILE"] = windows_path(good)
        image = make_image(tmp)
        sim = Fwsim(tmp, 19)
        try:
            result = run([program("fwflash.exe"), "--port", "COM19", "--record",
                          f"postgresql://{USER}@127.0.0.1:{server.port}/{DATABASE}",
                          "--serial", "0x8000:u32le", "--serial-overwrite", windows_path(image)],
                         env)
        finally:
            sim.stop()
        check(result.status == 0, "a flash recorded in PostgreSQL did not end with exit 0", result)
        stored = server.psql(good, "SELECT result || ' ' || serial FROM runs")
        check(stored == "done 1", f"the server holds '{stored}', not one done run with serial 1",
              result)
        with open(sim.dump, "rb") as f:
            check(f.read()[0x8000:0x8004] == b"\x01\x00\x00\x00",
                  "the board's flash does not hold its serial number", result)
    finally:
        server.stop()


CASES = {"sqlite_row": sqlite_row, "postgresql_row": postgresql_row,
         "records_postgresql": records_postgresql}

if __name__ == "__main__":
    try:
        raise SystemExit(main_of(CASES))
    except Skip as e:
        print(f"skipped: {e}")
        raise SystemExit(SKIPPED)
