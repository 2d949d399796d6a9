#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The release is written in three places that must agree: project() in CMakeLists.txt,
# the newest released section of CHANGELOG.md and the first entry of debian/changelog (the
# upstream version, its Debian revision -1 for a first package of it, and the same day).
import email.utils
import re
import subprocess
import sys


def main(root):
    faults = []
    cmake = open(f"{root}/CMakeLists.txt", encoding="utf-8").read()
    project = re.search(r"^project\(pbxlink VERSION ([0-9.]+) ", cmake, re.M).group(1)
    changelog = open(f"{root}/CHANGELOG.md", encoding="utf-8").read()
    released = re.findall(r"^## \[([0-9.]+)\] - (\d{4}-\d\d-\d\d)$", changelog, re.M)
    if not released:
        faults.append("CHANGELOG.md has no released section (## [X.Y.Z] - YYYY-MM-DD)")
    parse = lambda field: subprocess.run(
        ["dpkg-parsechangelog", "-l", f"{root}/debian/changelog", "-S", field],
        capture_output=True, text=True, check=True).stdout.strip()
    debian_version, debian_date = parse("Version"), parse("Date")
    upstream, _, revision = debian_version.rpartition("-")
    if upstream != project:
        faults.append(f"debian/changelog's first entry is {debian_version}, project() says {project}")
    if released:
        version, day = released[0]
        if version != project:
            faults.append(f"CHANGELOG.md's newest release is {version}, project() says {project}")
        debian_day = email.utils.parsedate_to_datetime(debian_date).strftime("%Y-%m-%d")
        if debian_day != day:
            faults.append(f"debian/changelog dates {debian_version} {debian_day}, CHANGELOG.md {day}")
    if revision != "1":
        faults.append(f"debian/changelog's first entry {debian_version} is not the release's first package (-1)")
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"release {project}: project(), CHANGELOG.md ({released[0][1]}) and debian/changelog ({debian_version}) agree")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
