#!/usr/bin/env python3
"""Makes an APK the phone simulator can install (a real zip with sim-package.json).

    make_apk.py OUT.apk PACKAGE [--label L] [--version-code N] [--debuggable]
                [--signature S] [--icon ARCHIVE_PATH[=#RRGGBB]]... [--entry ARCHIVE_PATH=TEXT]...

Without --icon the APK gets res/mipmap-xxxhdpi/ic_launcher.png in a colour
chosen from the package name. As a module: make_apk.build(...), make_apk.png(...).
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))

from phonesim.apk import (ApkError, DEFAULT_SIGNATURE, build, color_for, png,  # noqa: E402,F401
                          read_info, write)

DEFAULT_ICON = "res/mipmap-xxxhdpi/ic_launcher.png"
LAUNCHER = "com.quendar.launcher"


def make(out: str, package: str, label: str | None = None, version_code: int = 1,
         icons: dict | None = None, entries: dict | None = None,
         debuggable: bool | None = None, signature: str = DEFAULT_SIGNATURE,
         split: str | None = None) -> str:
    """Writes the APK to out (icons default to one launcher icon; the Tavelle launcher
    is debuggable unless told otherwise, so run-as reaches its files); returns out."""
    if debuggable is None:
        debuggable = package == LAUNCHER
    if icons is None:
        icons = {DEFAULT_ICON: color_for(package)}
    write(out, package=package, label=label, version_code=version_code, icons=icons,
          entries=entries, debuggable=debuggable, signature=signature, split=split)
    return out


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("package")
    parser.add_argument("--label")
    parser.add_argument("--version-code", type=int, default=1)
    parser.add_argument("--debuggable", action="store_true", default=None,
                        help="run-as may enter the app (default: only for the launcher)")
    parser.add_argument("--signature", default=DEFAULT_SIGNATURE)
    parser.add_argument("--icon", action="append", default=None, metavar="PATH[=#RRGGBB]")
    parser.add_argument("--entry", action="append", default=[], metavar="PATH=TEXT")
    args = parser.parse_args(argv)
    icons = None
    if args.icon is not None:
        icons = {}
        for option in args.icon:
            path, _, color = option.partition("=")
            icons[path] = color or color_for(args.package)
    entries = {}
    for option in args.entry:
        path, _, text = option.partition("=")
        entries[path] = text
    try:
        make(args.out, args.package, args.label, args.version_code, icons, entries,
             args.debuggable, args.signature)
    except (ApkError, OSError) as e:
        sys.stderr.write(f"make_apk: {e}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
