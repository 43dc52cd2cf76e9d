#!/usr/bin/env python3
"""Lists which folders of src/native include headers of which other folders, and fails when
the folders include each other in a circle.

    python3 tools/include_graph.py          # the graph, one folder per line
    python3 tools/include_graph.py -v       # with every include that makes an edge
"""
import collections
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent / "src" / "native"
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def folder_edges():
    edges = collections.defaultdict(lambda: collections.defaultdict(list))
    for path in sorted(ROOT.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        source = path.parent.relative_to(ROOT).as_posix()
        for header in INCLUDE.findall(path.read_text()):
            target = pathlib.PurePosixPath(header).parent.as_posix()
            if target not in (".", source):
                edges[source][target].append(f"{path.relative_to(ROOT).as_posix()} -> {header}")
    return edges


def find_circle(edges):
    state, stack = {}, []

    def visit(folder):
        state[folder] = "open"
        stack.append(folder)
        for target in sorted(edges.get(folder, {})):
            if state.get(target) == "open":
                return stack[stack.index(target):] + [target]
            if target not in state:
                circle = visit(target)
                if circle:
                    return circle
        stack.pop()
        state[folder] = "done"
        return None

    for folder in sorted(edges):
        if folder not in state:
            circle = visit(folder)
            if circle:
                return circle
    return None


def main():
    edges = folder_edges()
    for source in sorted(edges):
        print(f"{source} -> {', '.join(sorted(edges[source]))}")
        if "-v" in sys.argv:
            for target in sorted(edges[source]):
                for include in edges[source][target]:
                    print(f"    {include}")
    circle = find_circle(edges)
    if circle:
        print("Folders include each other: " + " -> ".join(circle))
        return 1
    print("No circle between folders.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
