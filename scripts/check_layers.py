#!/usr/bin/env python3
"""Fails when a file of the core includes a folder above its own.

The floors come from the README's table of the core's folders, one row a folder:

    | `core/src/adb` | 2 | the adb runner, ... |

A file under core/src/F may include a header of a folder whose floor is F's or lower. Every folder
under core/src must have a row, so a new one cannot slip past the check. Prints each include that
goes up, with its file and line, and exits 1 if there is any.

    scripts/check_layers.py [REPOSITORY]
"""

import os
import re
import sys

ROW = re.compile(r"^\|\s*`core/src/([a-z_]+)`\s*\|\s*(\d+)\s*\|")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"')


def floors(readme):
    found = {}
    with open(readme, encoding="utf-8") as text:
        for line in text:
            match = ROW.match(line)
            if match:
                found[match.group(1)] = int(match.group(2))
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))
    floor = floors(os.path.join(root, "README.md"))
    source = os.path.join(root, "core", "src")
    problems = []
    if not floor:
        problems.append("README.md: no table of the core's floors (rows like | `core/src/adb` | 2 |)")
    for folder in sorted(os.listdir(source)):
        if os.path.isdir(os.path.join(source, folder)) and folder not in floor:
            problems.append(f"core/src/{folder}: no floor in README.md's table")
    for folder, own in sorted(floor.items()):
        top = os.path.join(source, folder)
        for here, _, files in os.walk(top):
            for name in sorted(files):
                if not name.endswith((".cpp", ".hpp", ".h", ".mm")):
                    continue
                path = os.path.join(here, name)
                with open(path, encoding="utf-8", errors="replace") as text:
                    for number, line in enumerate(text, 1):
                        match = INCLUDE.match(line)
                        if not match or match.group(1) not in floor:
                            continue
                        other = match.group(1)
                        if floor[other] > own:
                            shown = os.path.relpath(path, root)
                            problems.append(
                                f"{shown}:{number}: includes {other}/ (floor {floor[other]}) "
                                f"from {folder}/ (floor {own})")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) against the layer order")
        return 1
    print(f"layers: {len(floor)} folders, every include at its own floor or lower")
    return 0


if __name__ == "__main__":
    sys.exit(main())
