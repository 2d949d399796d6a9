#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Every source file of the tree names its licence on its first line (after a "#!" line), so
# that a file copied out of the project still says under which terms it may be used.
import os
import subprocess
import sys

IDENTIFIER = "SPDX-License-Identifier: MIT"
# Data whose bytes or line numbers tests expect, and the samples of this check itself.
DATA = ("tests/data/", "tests/layers/upward/", "tests/layers/cycle/", "tests/texts/copies/",
        "tests/licence/missing/")
SHELLS = ("sh", "bash", "python3", "python")
# The Debian packaging's files all take "#" comments (debian/rules after its "#!" line), but these,
# whose formats have no comment: the changelog, the machine-readable copyright file (itself the
# statement of the licence) and the source format's one line.
DEBIAN_DATA = ("debian/changelog", "debian/copyright", "debian/source/format")


def comment_of(path, first_line):
    """The comment the file's licence line is written in, or None for a file that is not source."""
    name = os.path.basename(path)
    if path.startswith("debian/"):
        return None if path in DEBIAN_DATA else "# " + IDENTIFIER
    if path.startswith("include/") and name.endswith(".h") or name.endswith(".c"):
        return "/* " + IDENTIFIER + " */"  # C-compatible: no // comment
    if name.endswith((".cpp", ".h")):
        return "// " + IDENTIFIER
    if name in ("CMakeLists.txt", "Makefile") or name.endswith((".cmake", ".cmake.in", ".pc.in", ".py", ".sh")):
        return "# " + IDENTIFIER
    if first_line.startswith("#!") and os.path.basename(first_line.split()[-1]) in SHELLS:
        return "# " + IDENTIFIER
    return None


def source_files(root):
    """The files git tracks or would track when root is in a checkout, every file below it otherwise."""
    try:
        listed = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                                capture_output=True, check=True)
        return sorted(name for name in listed.stdout.decode().split("\0") if name)
    except (OSError, subprocess.CalledProcessError):
        found = []
        for dirpath, dirnames, files in os.walk(root):
            dirnames[:] = [d for d in dirnames if d not in (".git", "build")]
            found += [os.path.relpath(os.path.join(dirpath, f), root) for f in files]
        return sorted(found)


def main(root):
    faults, checked = [], 0
    for path in source_files(root):
        if path.startswith(DATA) or "/corpus/" in path or not os.path.isfile(os.path.join(root, path)):
            continue
        with open(os.path.join(root, path), encoding="latin-1") as text:
            lines = [text.readline().rstrip("\n") for _ in range(2)]
        expected = comment_of(path, lines[0])
        if expected is None:
            continue
        checked += 1
        number = 2 if lines[0].startswith("#!") else 1
        if lines[number - 1] != expected:
            faults.append(f"{path}:{number}: expected '{expected}'")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} source files do not name their licence on their first line")
        return 1
    if checked == 0:
        print(f"no source files in {root}")
        return 1
    print(f"every source file names its licence ({checked} files)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
