#!/usr/bin/env python3
"""What the zip's README.txt and docs/windows.md say of the zip, against the
zip itself: README.txt in CR LF throughout, naming every program and sample
the zip holds and the installer's options; docs/windows.md's count of the
zip's files the count it holds.
  zip_docs_check.py SOURCE_DIR"""
import os
import re
import sys

from wine_harness import Failure, check, need


def main():
    source = sys.argv[1]
    try:
        # The zip as unpacked for the tests.
        shipped = need("FWTOOL_WIN_SHIPPED")
        names = [os.path.relpath(os.path.join(d, f), shipped)
                 for d, _, files in os.walk(shipped) for f in files]
        check("README.txt" in names, f"no README.txt at the zip's top: {names}")
        with open(os.path.join(shipped, "README.txt"), "rb") as f:
            readme = f.read()
        check(b"\n" in readme and readme.count(b"\n") == readme.count(b"\r\n"),
              "README.txt has line ends other than CR LF")
        text = readme.decode("utf-8")
        shipped = [os.path.basename(n) for n in names
                   if n.endswith(".exe") or os.path.basename(n).startswith("sample.")]
        for name in shipped + ["/PATH=none", "/PATH=user", "/PATH=all", "/DESKTOP", "/D=",
                               "/?", "55,808 bytes", "Unknown publisher"]:
            check(name in text, f"README.txt does not name {name}")
        check("64 KiB" not in text, "README.txt still calls the sample 64 KiB")
        with open(os.path.join(source, "docs", "windows.md"), encoding="utf-8") as f:
            counts = re.findall(r"unpacked \((\d+) files[,)]", f.read())
        check(counts, "docs/windows.md gives no count of the zip's files")
        check(all(int(c) == len(names) for c in counts),
              f"docs/windows.md says {counts} files, the zip holds {len(names)}")
    except Failure as e:
        print(f"FAIL zip docs: {e}")
        return 1
    print(f"ok   zip docs ({len(names)} files)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
