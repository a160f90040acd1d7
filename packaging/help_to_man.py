#!/usr/bin/env python3
"""Turns `tavelle-cli help` into its manual page (roff), so that the two never differ.

    help_to_man.py VERSION DATE < help.txt > tavelle-cli.1

The help reads, in order: a title line ("tavelle-cli: what it is."), paragraphs, the usage
block ("usage: ..." and lines indented under it), the command groups ("Title (group):" then
"  name args" lines, each followed by "      what it does" lines), the closing paragraphs, an
"Examples:" block of indented lines, and "Where it keeps its things:" with its paragraph. A line
the page does not know is kept as text, never dropped.
"""

import re
import sys


def roff(text: str) -> str:
    """Plain text as roff: backslashes and hyphens escaped, no line starting with a control."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def paragraphs(lines):
    block = []
    for line in lines:
        if line.strip():
            block.append(line.strip())
        elif block:
            yield block
            block = []
    if block:
        yield block


def convert(help_text: str, version: str, date: str) -> str:
    lines = help_text.rstrip("\n").split("\n")
    title = lines[0]
    name, _, what = title.partition(": ")
    what = what.rstrip(".")
    out = [
        f'.TH {name.upper()} 1 "{date}" "tavelle-wizard {version}" "User Commands"',
        ".nh",  # paths and command names are never broken at a hyphen
        ".SH NAME",
        f"{roff(name)} \\- {roff(what)}",
    ]
    rest = lines[1:]
    # Sections by their headings; what comes before the first is the description.
    group = re.compile(r"^(\S.*) \((\w+)\):$")
    i = 0
    description, synopsis = [], []
    while i < len(rest) and not group.match(rest[i]):
        line = rest[i]
        if line.startswith("usage: "):
            synopsis.append(line[len("usage: "):])
            i += 1
            while i < len(rest) and rest[i].startswith(" " * 7):
                synopsis.append(rest[i].strip())
                i += 1
            continue
        description.append(line)
        i += 1
    out += [".SH SYNOPSIS", ".nf"] + [roff(s) for s in synopsis] + [".fi"]
    out.append(".SH DESCRIPTION")
    for block in paragraphs(description):
        out += [".PP", roff(" ".join(block))]
    out.append(".SH COMMANDS")
    tail = []
    while i < len(rest):
        line = rest[i]
        heading = group.match(line)
        if heading:
            out.append(f".SS {roff(heading.group(1))} ({roff(heading.group(2))})")
        elif line.startswith("  ") and not line.startswith("   "):
            command, _, args = line.strip().partition(" ")
            out += [".TP", f"\\fB{roff(command)}\\fR" + (f" {roff(args)}" if args else "")]
        elif line.startswith("      "):
            out.append(roff(line.strip()))
        elif line.strip():
            tail = rest[i:]
            break
        i += 1
    sections = {"DESCRIPTION": []}
    current = "DESCRIPTION"
    for line in tail:
        if line == "Examples:":
            current = "EXAMPLES"
            sections[current] = []
        elif line == "Where it keeps its things:":
            current = "FILES"
            sections[current] = []
        else:
            sections[current].append(line)
    # The closing notes of the commands belong to them.
    for block in paragraphs(sections["DESCRIPTION"]):
        out += [".PP", roff(" ".join(block))]
    if "EXAMPLES" in sections:
        out += [".SH EXAMPLES", ".nf"]
        out += [roff(line.strip()) for line in sections["EXAMPLES"] if line.strip()]
        out.append(".fi")
    if "FILES" in sections:
        out.append(".SH FILES")
        for block in paragraphs(sections["FILES"]):
            out += [".PP", roff(" ".join(block))]
    out += [".SH SEE ALSO", ".BR tavelle-wizard (1),", ".BR adb (1)"]
    return "\n".join(out) + "\n"


def main() -> int:
    if len(sys.argv) != 3:
        sys.stderr.write("usage: help_to_man.py VERSION DATE < help.txt\n")
        return 2
    sys.stdout.write(convert(sys.stdin.read(), sys.argv[1], sys.argv[2]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
