#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The driver's layers as its folders show them: a folder includes only folders below its own,
# so that no part depends on a decision of a part above it and no two folders include each other.
import os
import re
import sys

# Top first. A part that needs a decision of a higher one takes it as a parameter.
LAYERS = [
    ["driver"],
    ["requests", "inbound"],  # side by side: neither includes the other
    ["link"],
    ["xml"],
    ["core"],
    ["platform"],
]
RANK = {folder: rank for rank, row in enumerate(LAYERS) for folder in row}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]+"')
PUBLIC = "pbxlink"  # the public headers in include/, below every folder


def folder_edges(root):
    """(from folder, to folder, file, line number) for every quoted include between folders."""
    edges = []
    for folder in sorted(os.listdir(root)):
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        for dirpath, _, files in os.walk(path):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                file = os.path.join(dirpath, name)
                with open(file, encoding="latin-1") as text:
                    for number, line in enumerate(text, 1):
                        match = INCLUDE.match(line)
                        if match and match.group(1) != folder:
                            edges.append((folder, match.group(1), os.path.relpath(file, root), number))
    return edges


def cycles(edges):
    """Every folder cycle, each once, as a list of folders."""
    graph = {}
    for source, target, _, _ in edges:
        graph.setdefault(source, set()).add(target)
    found, seen = [], set()

    def visit(node, path):
        for target in sorted(graph.get(node, ())):
            if target in path:
                cycle = path[path.index(target):]
                key = frozenset(cycle)
                if key not in seen:
                    seen.add(key)
                    found.append(cycle + [target])
            else:
                visit(target, path + [target])

    for start in sorted(graph):
        visit(start, [start])
    return found


def main(root):
    faults = []
    for folder in sorted(os.listdir(root)):
        if os.path.isdir(os.path.join(root, folder)) and folder not in RANK:
            faults.append(f"{folder}/: a folder of no layer (add it to LAYERS)")
    for source, target, file, number in folder_edges(root):
        if target == PUBLIC or source not in RANK:
            continue
        if target not in RANK:
            faults.append(f"{file}:{number}: includes {target}/, a folder of no layer")
        elif RANK[target] <= RANK[source]:
            way = "sideways" if RANK[target] == RANK[source] else "up"
            faults.append(f"{file}:{number}: {source}/ includes {target}/, {way} the layers")
    for cycle in cycles(folder_edges(root)):
        faults.append("include cycle: " + " -> ".join(cycle))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "src"))
