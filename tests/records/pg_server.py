"""A PostgreSQL server of the test's own: Debian's postgresql, initdb in a
temporary folder, listening on a Unix socket there and on a loopback port,
stopped at the end. The server refuses to run as root, so as root it runs
as `nobody`; where that is impossible the caller is told why and skips.

    with PgServer() as pg:
        pg.uri          # postgresql://fwtool@127.0.0.1:PORT/records
        pg.stop_now()   # pg_ctl stop -m immediate, as an outage
        pg.start()      # and back, on the same port
"""

import glob
import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import time

USER = "fwtool"
DATABASE = "records"
# pg_ctl waits this long for the server to come up or go (s).
START_WAIT_S = 60


def _bindir():
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
    return os.path.dirname(found[-1]) if found else None


def why_no_server():
    """None when a server can be started here, else the reason."""
    if _bindir() is None:
        return "no PostgreSQL server installed (Debian's postgresql package)"
    if os.geteuid() == 0:
        try:
            pwd.getpwnam("nobody")
        except KeyError:
            return "running as root and there is no user 'nobody' to run the server as"
    return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class PgServer:
    def __init__(self, fsync=False):
        # The tests need no durability of the server's own; the benchmark does.
        self.fsync = fsync
        self.bindir = _bindir()
        self.root = tempfile.mkdtemp(prefix="fwtool-pg-")
        self.data = os.path.join(self.root, "data")
        self.sock = os.path.join(self.root, "sock")
        self.log = os.path.join(self.root, "server.log")
        self.port = free_port()
        self.uri = f"postgresql://{USER}@127.0.0.1:{self.port}/{DATABASE}"
        self.socket_uri = f"postgresql://{USER}@/{DATABASE}?host={self.sock}&port={self.port}"
        self._as = []
        if os.geteuid() == 0:
            entry = pwd.getpwnam("nobody")
            os.chown(self.root, entry.pw_uid, entry.pw_gid)
            self._as = ["setpriv", f"--reuid={entry.pw_uid}", f"--regid={entry.pw_gid}",
                        "--clear-groups", "--"]
        os.makedirs(self.sock, exist_ok=True)
        if self._as:
            os.chown(self.sock, pwd.getpwnam("nobody").pw_uid, -1)

    def _run(self, args, **kw):
        return subprocess.run(self._as + args, check=True, capture_output=True, text=True,
                              cwd=self.root, **kw)

    def __enter__(self):
        self._run([f"{self.bindir}/initdb", "-D", self.data, "-U", USER, "--auth=trust",
                   "-E", "UTF8", "--no-sync"])
        with open(os.path.join(self.data, "postgresql.conf"), "a") as conf:
            conf.write(f"listen_addresses = '127.0.0.1'\nport = {self.port}\n"
                       f"unix_socket_directories = '{self.sock}'\n"
                       f"fsync = {'on' if self.fsync else 'off'}\n"
                       "max_connections = 100\n")
        self.start()
        self.psql(f"CREATE DATABASE {DATABASE}", database="postgres")
        return self

    def __exit__(self, *exc):
        try:
            self._run([f"{self.bindir}/pg_ctl", "-D", self.data, "stop", "-m", "immediate",
                       "-w"])
        except subprocess.CalledProcessError:
            pass
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self):
        self._run([f"{self.bindir}/pg_ctl", "-D", self.data, "-l", self.log, "-w",
                   "-t", str(START_WAIT_S), "start"])

    def stop_now(self):
        self._run([f"{self.bindir}/pg_ctl", "-D", self.data, "stop", "-m", "immediate", "-w"])

    def psql(self, sql, database=DATABASE):
        """Rows of a query as lists of text (unaligned, tab-separated)."""
        out = subprocess.run(
            ["psql", "-X", "-q", "-At", "-F", "\t", "-v", "ON_ERROR_STOP=1", "-h", self.sock,
             "-p", str(self.port), "-U", USER, "-d", database, "-c", sql],
            check=True, capture_output=True, text=True).stdout
        return [line.split("\t") for line in out.splitlines() if line]


class StallProxy:
    """A loopback TCP proxy in front of a server that can stop forwarding
    while it keeps every connection open: a server that accepts and then
    stops answering (a dropped route, a lock), as the client sees it. The
    kernel still takes what the client sends, so only the client's own
    deadlines can tell.

        with StallProxy(pg.port) as proxy:
            proxy.uri_for(pg)   # pg.uri through the proxy
            proxy.stall(); proxy.resume()
    """

    def __init__(self, port):
        import threading
        self.upstream = port
        self.flowing = threading.Event()
        self.flowing.set()
        self.closing = threading.Event()
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self._threads = []
        self._sockets = []

    def uri_for(self, pg):
        return pg.uri.replace(f":{pg.port}/", f":{self.port}/")

    def stall(self):
        self.flowing.clear()

    def resume(self):
        self.flowing.set()

    def __enter__(self):
        import threading
        accept = threading.Thread(target=self._accept, daemon=True)
        accept.start()
        self._threads.append(accept)
        return self

    def __exit__(self, *exc):
        self.closing.set()
        self.flowing.set()
        self.listener.close()
        for s in list(self._sockets):
            try:
                s.close()
            except OSError:
                pass

    def _accept(self):
        import threading
        while not self.closing.is_set():
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                server = socket.create_connection(("127.0.0.1", self.upstream))
            except OSError:
                client.close()
                continue
            self._sockets += [client, server]
            for a, b in ((client, server), (server, client)):
                t = threading.Thread(target=self._pump, args=(a, b), daemon=True)
                t.start()
                self._threads.append(t)

    def _pump(self, source, sink):
        import select
        while not self.closing.is_set():
            if not self.flowing.wait(0.05):
                continue
            try:
                ready, _, _ = select.select([source], [], [], 0.05)
                if not ready:
                    continue
                data = source.recv(65536)
                if not data:
                    break
                # Held while stalled: nothing goes on until it resumes.
                while not self.flowing.wait(0.05):
                    if self.closing.is_set():
                        return
                sink.sendall(data)
            except OSError:
                break
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
