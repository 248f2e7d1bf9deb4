#!/usr/bin/env bash
# The scripts that install packages print nothing on stdout, so a caller
# that reads a script's stdout (scripts/windows reads the path that
# scripts/windows-qt prints) never gets apt's output instead. Each script
# runs as on a machine that has none of the packages, with stand-ins for
# apt-get, dpkg-query and sudo (and, for windows-qt, the build tools) that
# print to stdout; the stand-ins install nothing and touch nothing outside
# a temporary folder.
#   installers_quiet.sh SOURCE
set -euo pipefail
source_dir=$(cd "${1:?source tree}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/fwtool-installers.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

stubs=$work/bin
mkdir -p "$stubs"
stub() {
  # stub NAME BODY: a program that says it ran, on stdout, then runs BODY.
  printf '#!/bin/sh\necho "STAND-IN %s $*"\n%s\n' "$1" "${2:-}" >"$stubs/$1"
  chmod +x "$stubs/$1"
}
# Nothing is installed (no "install ok installed"); `source` leaves a source package where apt would.
stub dpkg-query
stub apt-get '[ "$1" = source ] && for a; do case $a in -*|source) ;; *) touch "${a}_1.0-1.dsc" ;; esac; done
[ "$1" = source ] && [ ! -e qt6-base_6.4.2+dfsg-1.dsc ] && touch qt6-base_6.4.2+dfsg-1.dsc; exit 0'
# Not root, so the scripts go through sudo; tee (the deb-src entry) writes
# nowhere.
printf '#!/bin/sh\n[ "$1" = -u ] && { echo 1000; exit 0; }\nexec /usr/bin/id "$@"\n' >"$stubs/id"
chmod +x "$stubs/id"
stub sudo '[ "$1" = tee ] && { cat >/dev/null; exit 0; }; exec "$@"'
# windows-qt's build and the SQL drivers' (scripts/windows-sqldrivers),
# each step a no-op that leaves the files the next step looks for.
configure_stub='#!/bin/sh
for a; do case $a in --prefix=*) p=${a#--prefix=}; mkdir -p "$p/bin" "$p/include"; touch "$p/bin/libpq.dll" ;; esac; done'
stub dpkg-source 'for a; do last=$a; done; mkdir -p "$last/debian"; touch "$last/debian/copyright"
printf "%s\n" "$FWTOOL_CONFIGURE_STUB" >"$last/configure"; chmod +x "$last/configure"'
export FWTOOL_CONFIGURE_STUB=$configure_stub
stub make 'for a; do case $a in sqlite3.c) touch sqlite3.c sqlite3.h sqlite3ext.h ;; esac; done
while [ $# -gt 0 ]; do [ "$1" = -C ] && { cd "$2" && touch sqlite3.c sqlite3.h sqlite3ext.h; }; shift; done'
stub cmake 'while [ $# -gt 0 ]; do case $1 in -B) mkdir -p "$2" ;; --build) mkdir -p "$2"; touch "$2/qsqlite.dll" "$2/qsqlpsql.dll" ;; esac; shift; done'
stub x86_64-w64-mingw32-g++-posix 'echo 12-posix'
stub x86_64-w64-mingw32-gcc-posix 'while [ $# -gt 0 ]; do [ "$1" = -o ] && touch "$2"; [ "$1" = -dumpfullversion ] && echo 12; shift; done'
stub x86_64-w64-mingw32-ar 'touch "$2"'

run() {
  # run NAME ARGS...: the script's stdout and stderr, apart.
  local name=$1
  shift
  env PATH="$stubs:$PATH" HOME="$work/home" XDG_CACHE_HOME="$work/cache" \
    "$source_dir/scripts/$name" "$@" >"$work/out" 2>"$work/err" ||
    { local status=$?; cat "$work/err" >&2; fail "scripts/$name $* exited with $status"; }
}
expect_apt_on_stderr() {
  grep -q '^STAND-IN apt-get .*install' "$work/err" ||
    fail "$1: apt-get install never ran, or its output did not reach stderr"
}

for args in "install-deps" "install-deps package" "windows-deps"; do
  # shellcheck disable=SC2086
  run $args
  expect_apt_on_stderr "$args"
  [ ! -s "$work/out" ] || fail "$args printed on stdout: $(head -3 "$work/out")"
done

# windows-qt prints one line, the path of the file naming the prefixes, both
# when it builds and when the build is already there.
ready=$work/cache/fwtool/windows-ready.env
for pass in building cached; do
  run windows-qt
  [ "$(cat "$work/out")" = "$ready" ] ||
    fail "windows-qt ($pass) printed on stdout: $(head -3 "$work/out")"
  expect_apt_on_stderr "windows-qt ($pass)"
  grep -q '^QT_PREFIX=/' "$ready" || fail "windows-qt ($pass): $ready names no QT_PREFIX"
  grep -q "^SQLDRIVERS_PREFIX=/" "$ready" || fail "windows-qt ($pass): $ready names no SQLDRIVERS_PREFIX"
done
echo "ok: install-deps, windows-deps and windows-qt keep stdout for their callers"
