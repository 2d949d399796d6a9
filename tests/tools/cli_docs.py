#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Each tool's options as its parser declares them (listed by pbxlink-completion) against its manual
# page and its bash completion: an option missing from either side fails, named.
# usage: cli_docs.py PBXLINK_COMPLETION MAN_DIR COMPLETIONS_DIR
import os
import re
import subprocess
import sys
import tempfile

TOOLS = ["pbxlink-host", "pbxlink-exchange", "pbxlink-trace"]
# An option as a manual page writes it: in bold, *--name* (or *-h*).
MAN_OPTION = re.compile(r"\*(--?[a-z][a-z0-9-]*)\*")


def declared(program, tool):
    """{command: [spellings]}, the tool's own options under ''."""
    out = subprocess.run([program, "options", tool], check=True, capture_output=True, text=True).stdout
    commands = {}
    for line in out.splitlines():
        command, names, _value = line.split("\t")
        commands.setdefault("" if command == "-" else command, []).extend(names.split(","))
    return commands


def completed(script, tool, words, cwd=None):
    """What the completion offers for the words typed so far (the last one is being typed)."""
    function = "_" + tool.replace("-", "_")
    quoted = " ".join("'" + w.replace("'", "'\\''") + "'" for w in [tool] + words)
    code = (f"set -e\nsource '{script}'\nCOMP_WORDS=({quoted})\nCOMP_CWORD={len(words)}\n"
            f"{function}\nprintf '%s\\n' \"${{COMPREPLY[@]}}\"\n")
    result = subprocess.run(["bash", "--norc", "--noprofile", "-c", code], capture_output=True, text=True, cwd=cwd)
    if result.returncode != 0:
        raise SystemExit(f"{tool}: the completion failed: {result.stderr}")
    return [line for line in result.stdout.splitlines() if line]


def main():
    program, man_dir, completions_dir = (os.path.abspath(a) for a in sys.argv[1:4])
    problems = []
    for tool in TOOLS:
        commands = declared(program, tool)
        options = {name for names in commands.values() for name in names}
        with open(os.path.join(man_dir, tool + ".1.scd"), encoding="utf-8") as page:
            documented = set(MAN_OPTION.findall(page.read()))
        for name in sorted(options - documented):
            problems.append(f"{tool}: {name} is an option the manual page does not document")
        for name in sorted(documented - options):
            problems.append(f"{tool}: the manual page documents {name}, which is no option")

        script = os.path.join(completions_dir, tool)
        own = commands.get("", [])
        for command, names in commands.items():
            typed = ([command] if command else []) + ["-"]
            offered = set(completed(script, tool, typed))
            wanted = set(names) | (set(own) if command else set())
            for name in sorted(wanted - offered):
                problems.append(f"{tool} {command or '(no command)'}: the completion does not offer {name}")
            for name in sorted(offered - wanted):
                problems.append(f"{tool} {command or '(no command)'}: the completion offers {name}, no option")
        subcommands = sorted(c for c in commands if c)
        if subcommands and sorted(completed(script, tool, [""])) != subcommands:
            problems.append(f"{tool}: the completion offers {completed(script, tool, [''])} as commands, "
                            f"not {subcommands}")
        # A file for an option that takes one, written either way.
        with tempfile.TemporaryDirectory() as work:
            open(os.path.join(work, "site.db"), "w").close()
            file_option = {"pbxlink-host": "--db", "pbxlink-exchange": "--log", "pbxlink-trace": "--report"}[tool]
            for typed in ([file_option, "si"], [file_option, "=", "si"]):
                if completed(script, tool, typed, cwd=work) != ["site.db"]:
                    problems.append(f"{tool}: {' '.join(typed)} does not complete site.db")
    for problem in problems:
        print("FAIL:", problem)
    if problems:
        return 1
    print(f"{len(TOOLS)} tools: the manual pages and the completion name every option, and no other")
    return 0


if __name__ == "__main__":
    sys.exit(main())
