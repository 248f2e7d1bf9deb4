#!/usr/bin/env python3
"""help_agrees.py PROGRAM MANPAGE_SCD README SECTION

A program's --help, its manual page source and its README section must
describe the same options and exit statuses. Every long option in --help
must appear in the README section and as an entry of the manual page's
OPTIONS (short forms too); every exit status in --help must appear in the
manual page's EXIT STATUS and in the README section, as must every entry of
a Kinds: block (fwsim's fault kinds); and neither document
may describe an option the program does not have. Each disagreement is
reported as one line naming the option or status and the document that
lacks it. Exit 0 when all agree, 1 otherwise, 2 on bad arguments.
"""
import re
import subprocess
import sys

LONG = r"--[a-z][a-z0-9-]*"


def help_text(program):
    done = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        sys.exit(f"{program} --help ended with exit status {done.returncode}")
    return done.stdout


def block_after(text, heading):
    """The indented lines after a line matching heading, up to a blank line."""
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if re.match(heading, line):
            out = []
            for rest in lines[i + 1:]:
                if not rest.strip():
                    break
                out.append(rest)
            return out
    return []


def help_options(text):
    """Options named at the start of an entry of the Options: block."""
    options = set()
    for line in block_after(text, r"^Options:"):
        entry = re.match(r"^\s+((?:-[A-Za-z], )*(?:" + LONG + "))", line)
        if entry:
            options.update(re.findall(r"-[A-Za-z](?=,)|" + LONG, entry.group(1)))
    return options


def help_statuses(text):
    statuses = set()
    for line in block_after(text, r"^Exit (status|codes):"):
        m = re.match(r"^\s+(\d+)\s", line)
        if m:
            statuses.add(m.group(1))
    return statuses


def help_kinds(text):
    """The first word of each entry of a Kinds: block (fwsim's fault kinds)."""
    return {m.group(1) for line in block_after(text, r"^Kinds:")
            if (m := re.match(r"^\s+([a-z][a-z0-9]*)\s", line))}


def scd_section(text, name):
    m = re.search(r"^# " + name + r"\n(.*?)(?=^# |\Z)", text, re.S | re.M)
    return m.group(1) if m else ""


def man_options(options_section):
    """Options that start an entry line (no tab in front) of OPTIONS."""
    options = set()
    for line in options_section.splitlines():
        if line.startswith("*-"):
            options.update(re.findall(r"(?<![\w-])(-[A-Za-z]|" + LONG + r")(?![\w-])", line))
    return options


def man_statuses(status_section):
    return set(re.findall(r"^\*(\d+)\*$", status_section, re.M))


def readme_section(text, title):
    m = re.search(r"^## " + re.escape(title) + r"\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    return m.group(1) if m else None


def mentions(text, word):
    return re.search(r"(?<![\w#.,-])" + re.escape(word) + r"(?![\w.,%-])", text) is not None


def main(argv):
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    program, man_path, readme_path, title = argv[1:]
    name = program.rsplit("/", 1)[-1]
    text = help_text(program)
    with open(man_path, encoding="utf-8") as f:
        man = f.read()
    with open(readme_path, encoding="utf-8") as f:
        readme = readme_section(f.read(), title)
    if readme is None:
        print(f"{readme_path} has no section '## {title}'")
        return 1

    options = help_options(text)
    statuses = help_statuses(text)
    if not options:
        print(f"found no options in {name} --help (is there an 'Options:' block?)")
        return 1
    man_opts = man_options(scd_section(man, "OPTIONS"))
    man_codes = man_statuses(scd_section(man, "EXIT STATUS"))
    readme_opts = set(re.findall(r"(?<![\w-])" + LONG, readme))

    problems = []
    man_where = f"the manual page {man_path} (OPTIONS)"
    readme_where = f"{readme_path} (section '{title}')"
    for option in sorted(options):
        if option not in man_opts:
            problems.append(f"{name} --help lists {option}, but {man_where} does not")
        if option.startswith("--") and option not in readme_opts:
            problems.append(f"{name} --help lists {option}, but {readme_where} does not")
    for option in sorted(man_opts - options):
        problems.append(f"{man_where} describes {option}, which {name} --help does not list")
    for option in sorted(readme_opts - options):
        problems.append(f"{readme_where} names {option}, which {name} --help does not list")
    for status in sorted(statuses, key=int):
        if status not in man_codes:
            problems.append(f"{name} --help gives exit status {status}, but the manual page "
                            f"{man_path} (EXIT STATUS) does not")
        if not mentions(readme, status):
            problems.append(f"{name} --help gives exit status {status}, but {readme_where} does not")
    for status in sorted(man_codes - statuses, key=int):
        problems.append(f"the manual page {man_path} (EXIT STATUS) gives exit status {status}, "
                        f"which {name} --help does not")
    for kind in sorted(help_kinds(text)):
        if not re.search(r"\b" + kind + r"\b", scd_section(man, "OPTIONS")):
            problems.append(f"{name} --help lists the kind {kind}, but {man_where} does not")
        if not re.search(r"\b" + kind + r"\b", readme):
            problems.append(f"{name} --help lists the kind {kind}, but {readme_where} does not")
    for line in problems:
        print(line)
    if not problems:
        print(f"{name}: --help, {man_path} and {readme_path} agree on "
              f"{len(options)} options and {len(statuses)} exit statuses")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
