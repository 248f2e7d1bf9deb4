#!/usr/bin/env python3
"""Checks JSON against the schema each object names, from the shipped files.

    validate_lines.py SCHEMA_DIR [FILE...]      (stdin without a FILE)

A FILE is JSON Lines (a station's results file, fwflash --json's output)
or one JSON document (fwflash records --json). Each object's "schema",
"NAME/N", names the file NAME-N.schema.json in SCHEMA_DIR; an object that
names none, or one that is not there, is an error too. Prints each
refusal with the file, the line and why, and the number of objects
checked per schema; exit status 1 when anything was refused.
"""

import collections
import json
import os
import sys

import jsonschema


def objects(text):
    """The objects of a document or of JSON Lines, with their line numbers."""
    try:
        whole = json.loads(text)
    except json.JSONDecodeError:
        whole = None
    if isinstance(whole, dict):
        yield 1, whole, None
        return
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip():
            continue
        try:
            yield number, json.loads(line), None
        except json.JSONDecodeError as error:
            yield number, None, f"not JSON: {error}"


def main():
    folder = sys.argv[1]
    validators = {}

    def validator(name):
        if name not in validators:
            path = os.path.join(folder, name.replace("/", "-") + ".schema.json")
            if not os.path.exists(path):
                validators[name] = None
            else:
                with open(path, encoding="utf-8") as f:
                    schema = json.load(f)
                jsonschema.Draft202012Validator.check_schema(schema)
                validators[name] = jsonschema.Draft202012Validator(
                    schema, format_checker=jsonschema.Draft202012Validator.FORMAT_CHECKER)
        return validators[name]

    sources = [(path, open(path, encoding="utf-8").read()) for path in sys.argv[2:]]
    if not sources:
        sources = [("stdin", sys.stdin.read())]
    bad = 0
    checked = collections.Counter()
    for path, text in sources:
        for number, value, error in objects(text):
            where = f"{path}:{number}"
            if error:
                print(f"{where}: {error}")
                bad += 1
                continue
            name = value.get("schema") if isinstance(value, dict) else None
            if not isinstance(name, str):
                print(f"{where}: names no schema")
                bad += 1
                continue
            check = validator(name)
            if check is None:
                print(f"{where}: {name}: no such schema in {folder}")
                bad += 1
                continue
            checked[name] += 1
            for refusal in check.iter_errors(value):
                field = "/".join(str(p) for p in refusal.absolute_path) or "(the object)"
                print(f"{where}: {name}: {field}: {refusal.message}")
                bad += 1
    for name, count in sorted(checked.items()):
        print(f"{name}: {count} checked")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
