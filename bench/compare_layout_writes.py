"""Writes every family file and every corpus file with two builds and compares the GDSII bytes.

Each file is loaded (`load_layout`) and written (`write_layout`) by each build, in a process of its
own, in several ways:

- `plain`: loaded and written;
- `fracture`: written with `fracture_limit` (LIMIT below);
- `read first`: every component's structures read before the write;
- `read after`: written once, then every component's structures read and written again (the
  second file is compared).

The files of one way must be byte for byte the same but for the dates of the write (BGNLIB, BGNSTR).
Printed: per way, the files compared and those that differ.

    python3 bench/compare_layout_writes.py --builds /work/main/build/dev/python build/dev/python \\
        [--directory /work/fam/cf] [--smallest 0] [--largest 64000] [--no-corpus] [--ways plain ...]
    (--compact loads with compact=True, whatever the file's size)
"""

import argparse
import json
import os
import re
import struct
import subprocess
import sys
import tempfile

CORPUS = os.path.expanduser("~/.cache/layout-corpus/files.txt")
LIMIT = 24
WAYS = ("plain", "fracture", "read first", "read after")


def family_files(directory, smallest, largest):
    files = []
    for name in sorted(os.listdir(directory)):
        match = re.search(r"_(\d+)(_\d+)?\.gds$", name)
        if match and smallest <= int(match.group(1)) <= largest:
            files.append(os.path.join(directory, name))
    return files


def corpus_files():
    if not os.path.exists(CORPUS):
        return []
    with open(CORPUS, encoding="utf-8") as listing:
        return [line.strip() for line in listing if line.strip() and os.path.exists(line.strip())]


def without_dates(data):
    """The records with the payloads of BGNLIB and BGNSTR zeroed."""
    out = bytearray(data)
    at = 0
    while at + 4 <= len(out):
        length, kind = struct.unpack_from(">HB", out, at)
        if length < 4:
            break
        if kind in (0x01, 0x05):
            out[at + 4:at + length] = bytes(length - 4)
        at += length
    return bytes(out)


def write_all(files, ways, out_directory, compact="auto"):
    """In the build's own process: every file written each way into out_directory."""
    import warnings

    import tessarindle as tr

    warnings.simplefilter("ignore")
    failures = {}
    for index, path in enumerate(files):
        for way in ways:
            target = os.path.join(out_directory, f"{index}.{way.replace(' ', '_')}.gds")
            try:
                components = list(tr.load_layout(path, compact=compact).values())
                if way == "read first":
                    for component in components:
                        component.structures
                kwargs = {"fracture_limit": LIMIT} if way == "fracture" else {}
                if way == "read after":
                    tr.write_layout(target, *components)
                    for component in components:
                        component.structures
                tr.write_layout(target, *components, **kwargs)
            except Exception as error:  # a failure is compared as well
                failures[f"{index}.{way}"] = f"{type(error).__name__}: {error}"
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--builds", nargs=2, required=True)
    parser.add_argument("--directory", default="/work/fam/cf")
    parser.add_argument("--smallest", type=int, default=0)
    parser.add_argument("--largest", type=int, default=64000)
    parser.add_argument("--ways", nargs="+", choices=WAYS, default=list(WAYS))
    parser.add_argument("--no-corpus", action="store_true")
    parser.add_argument("--compact", action="store_true", help="load with compact=True")
    parser.add_argument("--worker", help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    files = family_files(arguments.directory, arguments.smallest, arguments.largest)
    if not arguments.no_corpus:
        files += corpus_files()
    if arguments.worker:
        compact = True if arguments.compact else "auto"
        print(json.dumps(write_all(files, arguments.ways, arguments.worker, compact)))
        return
    with tempfile.TemporaryDirectory() as scratch:
        outputs, failures = [], []
        for k, build in enumerate(arguments.builds):
            out = os.path.join(scratch, str(k))
            os.makedirs(out)
            command = [sys.executable, os.path.abspath(__file__), "--builds", *arguments.builds, "--directory",
                       arguments.directory, "--smallest", str(arguments.smallest), "--largest", str(arguments.largest),
                       "--ways", *arguments.ways, "--worker", out]
            if arguments.no_corpus:
                command.append("--no-corpus")
            if arguments.compact:
                command.append("--compact")
            environment = dict(os.environ, PYTHONPATH=build)
            result = subprocess.run(command, env=environment, capture_output=True, text=True, check=True)
            outputs.append(out)
            failures.append(json.loads(result.stdout.strip().splitlines()[-1]))
        for way in arguments.ways:
            same, different = 0, []
            for index, path in enumerate(files):
                name = f"{index}.{way.replace(' ', '_')}.gds"
                key = f"{index}.{way}"
                contents = []
                for out, failed in zip(outputs, failures):
                    if key in failed:
                        contents.append(("failed", failed[key]))
                    else:
                        with open(os.path.join(out, name), "rb") as written:
                            contents.append(("written", without_dates(written.read())))
                if contents[0] == contents[1]:
                    same += 1
                else:
                    different.append(path)
            print(f"{way}: {same} of {len(files)} files the same bytes")
            for path in different:
                print(f"    differs: {path}")


if __name__ == "__main__":
    main()
