#!/usr/bin/env python3
"""Whether a program's build depends on a target of a folder it must not use.

    front_ends_apart.py DOT PROGRAM FOLDER_CMAKELISTS

DOT is the graph `cmake --graphviz` writes. The targets of a folder are
those its CMakeLists.txt defines. Prints the program's dependencies, and
exits 1 when one of them is such a target.
"""
import re
import sys

DEFINES = re.compile(
    r"^\s*(?:fwtool_library|add_library|add_executable|qt_add_executable)\(\s*([A-Za-z0-9_]+)",
    re.M)
NODE = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]+)"', re.M)
EDGE = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"', re.M)


def dependencies(dot_text, program):
    names = dict(NODE.findall(dot_text))
    edges = {}
    for source, target in EDGE.findall(dot_text):
        edges.setdefault(source, []).append(target)
    start = [node for node, name in names.items() if name == program]
    if not start:
        raise SystemExit(f"{program} is not in the graph")
    seen, todo = set(), list(start)
    while todo:
        node = todo.pop()
        for target in edges.get(node, []):
            if target not in seen:
                seen.add(target)
                todo.append(target)
    return sorted(names[node] for node in seen)


def main():
    dot_path, program, cmakelists = sys.argv[1:4]
    with open(dot_path, encoding="utf-8") as dot, open(cmakelists, encoding="utf-8") as lists:
        deps = dependencies(dot.read(), program)
        forbidden = set(DEFINES.findall(lists.read()))
    print(f"{program} depends on: {', '.join(deps)}")
    wrong = [dep for dep in deps if dep in forbidden]
    if wrong:
        print(f"{program} must not depend on {', '.join(wrong)} ({cmakelists})")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
