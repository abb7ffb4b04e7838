#!/usr/bin/env python3
"""Writes the floor program's list for a tree: one line per mask file, "R path" when it holds
the find text, "S path" when not, with paths under WORK (where the fresh copy will be).

    floor_list.py SOURCE WORK FIND MASK > LIST
"""
import fnmatch
import os
import sys


def main():
    source, work, find, mask = sys.argv[1:5]
    find = find.encode()
    patterns = mask.split(",")
    for folder, dirs, files in os.walk(source):
        dirs.sort()
        for name in sorted(files):
            if not any(fnmatch.fnmatchcase(name, p) for p in patterns):
                continue
            path = os.path.join(folder, name)
            if os.path.islink(path):
                continue
            with open(path, "rb") as f:
                held = find in f.read()
            print(("R " if held else "S ") + os.path.join(work, os.path.relpath(path, source)))


if __name__ == "__main__":
    main()
