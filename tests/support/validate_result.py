#!/usr/bin/env python3
"""Checks every JSON line on stdin against fwflash.result/2's JSON Schema.

    validate_result.py SCHEMA [FILE]      (the lines from FILE, else stdin)

Lines that are not JSON objects ({...}) are not results and are passed
over; a result that the schema refuses is named with its line number and
why, and the exit status is 1. Exit 0 with no output when all are sound.
"""

import json
import sys

import jsonschema


def main():
    with open(sys.argv[1]) as f:
        schema = json.load(f)
    validator = jsonschema.Draft202012Validator(
        schema, format_checker=jsonschema.Draft202012Validator.FORMAT_CHECKER)
    bad = 0
    lines = open(sys.argv[2]) if len(sys.argv) > 2 else sys.stdin
    for number, line in enumerate(lines, 1):
        line = line.strip()
        if not line.startswith("{"):
            continue
        try:
            result = json.loads(line)
        except json.JSONDecodeError as error:
            print(f"line {number}: not JSON: {error}: {line}")
            bad += 1
            continue
        for error in validator.iter_errors(result):
            path = "/".join(str(p) for p in error.absolute_path) or "(the line)"
            print(f"line {number}: {path}: {error.message}")
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
