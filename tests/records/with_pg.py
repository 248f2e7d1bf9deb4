#!/usr/bin/env python3
"""Runs a program with a PostgreSQL server of its own: FWTEST_PG_URI names
it (loopback TCP) and FWTEST_PG_SOCKET_URI its Unix socket. When no server
can be started here the program runs without them and skips those tests.

    with_pg.py PROGRAM [ARG]...
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pg_server  # noqa: E402


def main():
    why = pg_server.why_no_server()
    if why is not None:
        print(f"with_pg: no PostgreSQL server: {why}; its tests are skipped", file=sys.stderr)
        return subprocess.call(sys.argv[1:])
    with pg_server.PgServer() as pg:
        env = dict(os.environ, FWTEST_PG_URI=pg.uri, FWTEST_PG_SOCKET_URI=pg.socket_uri)
        return subprocess.call(sys.argv[1:], env=env)


if __name__ == "__main__":
    sys.exit(main())
