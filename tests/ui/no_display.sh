#!/usr/bin/env bash
# no_display.sh FWTOOL: without a display, --help and --version still
# answer, and the window says in one line that it needs one and what to use
# instead, with an exit status of its own rather than an abort.
set -euo pipefail
fwtool=${1:?usage: no_display.sh FWTOOL}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
headless() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$fwtool" "$@"; }

version=$(headless --version) || fail "fwtool --version ended with $?"
[[ $version == "fwtool "*" (open guard "* ]] || fail "fwtool --version says: $version"
help=$(headless --help) || fail "fwtool --help ended with $?"
grep -q "^Usage: fwtool" <<<"$help" || fail "fwtool --help says: $help"
grep -q "fwflash" <<<"$help" || fail "fwtool --help does not point at fwflash"

rc=0
said=$(headless 2>&1 >/dev/null) || rc=$?
[ "$rc" -eq 1 ] || fail "without a display fwtool ended with $rc (134 is an abort): $said"
[ "$(printf '%s\n' "$said" | wc -l)" -eq 1 ] || fail "without a display fwtool says more than one line: $said"
[[ $said == "fwtool: no display"*"fwflash"* ]] || fail "without a display fwtool says: $said"
echo "without a display: --help, --version and one line pointing at fwflash"
