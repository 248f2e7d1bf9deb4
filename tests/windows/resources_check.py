#!/usr/bin/env python3
"""The resources Explorer, the Start menu and Apps read, in the programs of
the zip as shipped and in the installer: an icon, a version resource naming
the product and its version, and (programs) the manifest with per-monitor
DPI awareness v2, long paths and UTF-8 as the ANSI code page. Read with
MinGW's windres, which lists a PE file's resources.
  resources_check.py WINDRES VERSION"""
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

from wine_harness import Failure, check, need

SETTINGS = {
    "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}dpiAwareness": "PerMonitorV2",
    "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}longPathAware": "true",
    "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}activeCodePage": "UTF-8",
}


def resources(windres, path):
    done = subprocess.run([windres, "-i", path, "-J", "coff", "-O", "rc"], capture_output=True,
                          text=True, errors="replace", timeout=60)
    check(done.returncode == 0, f"windres could not read {path}: {done.stderr[-500:]}")
    return done.stdout


def check_version_and_icon(windres, path, version):
    rc = resources(windres, path)
    name = os.path.basename(path)
    check(re.search(r"^\d+ 14 /\* RT_GROUP_ICON \*/", rc, re.M), f"{name} has no icon")
    values = dict(re.findall(r'VALUE "(\w+)", "([^"]*)"', rc))
    for key in ("ProductName", "ProductVersion", "FileVersion", "CompanyName",
                "FileDescription", "LegalCopyright"):
        check(values.get(key), f"{name}'s version resource has no {key}: {values}")
    check(values["ProductName"] == "fwtool" and values["ProductVersion"] == version,
          f"{name}'s version resource says {values['ProductName']} {values['ProductVersion']}")
    return rc


def check_manifest(path):
    with open(path, "rb") as f:
        data = f.read()
    start = data.find(b"<assembly")
    end = data.find(b"</assembly>", start)
    check(start >= 0 and end > start, f"{os.path.basename(path)} carries no manifest")
    root = ET.fromstring(data[start:end + len(b"</assembly>")])
    found = {el.tag: (el.text or "").strip() for el in root.iter() if el.tag in SETTINGS}
    check(found == SETTINGS, f"{os.path.basename(path)}'s manifest settings: {found}")


def main():
    windres, version = sys.argv[1], sys.argv[2]
    try:
        shipped = os.path.join(need("FWTOOL_WIN_SHIPPED"), "bin")
        for program in ("fwtool.exe", "fwflash.exe"):
            path = os.path.join(shipped, program)
            rc = check_version_and_icon(windres, path, version)
            check(re.search(r"^1 24 /\* RT_MANIFEST \*/", rc, re.M),
                  f"{program} has no manifest resource")
            check_manifest(path)
        check_version_and_icon(windres, need("FWTOOL_INSTALLER"), version)
    except Failure as e:
        print(f"FAIL resources: {e}")
        return 1
    print("ok   resources")
    return 0


if __name__ == "__main__":
    sys.exit(main())
