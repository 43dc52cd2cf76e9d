#!/usr/bin/env python3
"""Lists which folders of src/native include headers of which other folders, and fails when
the folders include each other in a circle, when an area folder has no README, when the map in
src/native/README.md misses an area, or when an area includes a folder its README does not allow.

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


AREA_NAME = re.compile(r"`([a-z_]+)/`")


def map_problems(edges):
    """What the folder maps say against the tree: every area has a README whose "May include" line
    names each folder it includes (python/ may include any core folder), and the top map names
    every area."""
    problems = []
    areas = sorted(p.name for p in ROOT.iterdir() if p.is_dir())
    top = (ROOT / "README.md").read_text()
    for area in areas:
        if f"`{area}/`" not in top:
            problems.append(f"src/native/README.md does not describe {area}/")
        readme = ROOT / area / "README.md"
        if not readme.is_file():
            problems.append(f"src/native/{area}/ has no README.md")
            continue
        allowed_line = next((line for line in readme.read_text().splitlines()
                             if line.startswith("May include:")), None)
        if allowed_line is None:
            problems.append(f"src/native/{area}/README.md has no 'May include:' line")
            continue
        if area == "python":
            continue
        allowed = set(AREA_NAME.findall(allowed_line))
        for target in sorted(edges.get(area, {})):
            if target.split("/")[0] not in allowed:
                problems.append(f"{area}/ includes {target}/, which its README does not allow")
    return problems


def main():
    edges = folder_edges()
    for source in sorted(edges):
        print(f"{source} -> {', '.join(sorted(edges[source]))}")
        if "-v" in sys.argv:
            for target in sorted(edges[source]):
                for include in edges[source][target]:
                    print(f"    {include}")
    failed = False
    for problem in map_problems(edges):
        print(problem)
        failed = True
    circle = find_circle(edges)
    if circle:
        print("Folders include each other: " + " -> ".join(circle))
        failed = True
    else:
        print("No circle between folders.")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
