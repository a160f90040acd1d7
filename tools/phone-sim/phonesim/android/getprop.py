"""getprop and setprop over the phone's "props"."""

from __future__ import annotations

import sys

from . import phone


def getprop(args: list[str]) -> int:
    """getprop NAME [DEFAULT] prints the value (an empty line when unknown);
    getprop alone lists every property:

    [ro.product.model]: [SM-A505F]
    [sys.boot_completed]: [1]
    """
    if len(args) > 2:
        sys.stderr.write("usage: getprop [NAME [DEFAULT]]\n")
        return 1
    props = phone.read()["props"]
    if not args:
        sys.stdout.write("".join(f"[{name}]: [{props[name]}]\n" for name in sorted(props)))
    else:
        default = args[1] if len(args) == 2 else ""
        sys.stdout.write(props.get(args[0], default) + "\n")
    return 0


def setprop(args: list[str]) -> int:
    """setprop NAME VALUE; later getprop calls see the value."""
    if len(args) != 2:
        sys.stderr.write("usage: setprop NAME VALUE\n")
        return 1
    name, value = args

    def change(entry: dict) -> None:
        entry["props"][name] = value

    phone.edit(change)
    return 0
