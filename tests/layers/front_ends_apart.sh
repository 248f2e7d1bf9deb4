#!/bin/sh
# fwstation is built on the station library alone: nothing of fwflash's
# front end (cli/) may be among its dependencies. Configures the tree
# afresh (only what the package holds) for cmake's graph of the targets,
# and checks that the check itself refuses a graph that breaks the rule.
#   front_ends_apart.sh SOURCE_DIR CMAKE
set -eu
src=$1
cmake=$2
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A graph that breaks the rule must fail the check.
cat >"$work/broken.dot" <<'DOT'
digraph "fwtool" {
    "node0" [ label = "fwstation", shape = egg ];
    "node1" [ label = "fwstation_ui", shape = octagon ];
    "node2" [ label = "fwflash_core", shape = octagon ];
    "node0" -> "node1"  // fwstation -> fwstation_ui
    "node1" -> "node2"  // fwstation_ui -> fwflash_core
}
DOT
if "$here/front_ends_apart.py" "$work/broken.dot" fwstation "$src/cli/CMakeLists.txt" >/dev/null; then
  echo "the check passed a graph in which fwstation depends on fwflash_core" >&2
  exit 1
fi

"$cmake" -S "$src" -B "$work/tree" -DFWTOOL_TESTS=OFF --graphviz="$work/targets.dot" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; exit 1; }
"$here/front_ends_apart.py" "$work/targets.dot" fwstation "$src/cli/CMakeLists.txt"
# The page over the records stands on the records alone: no front end's
# targets, not even the station library's.
if grep -q '"fwline"' "$work/targets.dot"; then
  for folder in cli station station_ui ui; do
    "$here/front_ends_apart.py" "$work/targets.dot" fwline "$src/$folder/CMakeLists.txt"
  done
fi
