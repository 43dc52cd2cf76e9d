#!/usr/bin/env python3
"""Fails when a native source outside core/units.h spells the database unit as a raw number
(1e-5, 1e5, 100000, 100000.0, 0.00001): lengths convert through the constants and helpers of
core/units.h, so that the unit lives in one place. A number that only happens to have that value
(a relative tolerance, say) carries the comment "not a unit" on its line.

    python3 tools/unit_literals.py      # lists the offending lines, exit status 1 when any
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent / "src" / "native"
ALLOWED = {"core/units.h"}
LITERAL = re.compile(r"(?<![\w.])(1e-0?5|1\.0e-0?5|1e\+?0?5|1\.0e\+?0?5|100000(\.0*)?L?|0\.00001)(?![\w.])")
STRING = re.compile(r'"(?:[^"\\]|\\.)*"')


def offending_lines():
    for path in sorted(ROOT.rglob("*")):
        relative = path.relative_to(ROOT).as_posix()
        if path.suffix not in (".h", ".cpp") or relative in ALLOWED:
            continue
        in_block_comment = False
        for number, line in enumerate(path.read_text().splitlines(), 1):
            if "not a unit" in line:
                continue
            code = STRING.sub('""', line)
            if in_block_comment:
                if "*/" not in code:
                    continue
                code = code.split("*/", 1)[1]
                in_block_comment = False
            code = re.sub(r"/\*.*?\*/", "", code)
            if "/*" in code:
                code, in_block_comment = code.split("/*", 1)[0], True
            code = code.split("//", 1)[0]
            if LITERAL.search(code):
                yield f"src/native/{relative}:{number}: {line.strip()}"


def main():
    lines = list(offending_lines())
    for line in lines:
        print(line)
    if lines:
        print(f"{len(lines)} lines spell the database unit as a number; use core/units.h")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
