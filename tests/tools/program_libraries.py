#!/usr/bin/env python3
"""Fails when the program loads a library it must leave to a module, or the module is not beside it.

The program's start pays for every shared library the loader maps and relocates before main, so
the heavy ones it needs only later (the web engine, the camera) live in modules of our own that the program
loads from its own folder on first need. This check runs `ldd` on the program and fails when a
library whose name contains one of the --refuse fragments is listed, and when a --beside file is
missing from the program's folder.
"""
import argparse, os, subprocess, sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--beside", action="append", default=[])
    args = parser.parse_args()
    listing = subprocess.run(["ldd", args.program], capture_output=True, text=True, check=True).stdout
    failures = []
    for line in listing.splitlines():
        name = line.strip().split(" ", 1)[0]
        for fragment in args.refuse:
            if fragment in name:
                failures.append(f"{args.program} loads {name} at its start")
    folder = os.path.dirname(os.path.abspath(args.program))
    for file in args.beside:
        if not os.path.isfile(os.path.join(folder, file)):
            failures.append(f"{file} is not in {folder}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
