"""getprop and setprop over the phone's "props"; the properties that show a maker's switches
(persist.security.adbinstall on MIUI, say) follow the switches (see switches.py)."""

from __future__ import annotations

import sys

from .. import switches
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
    if args and args[0] == "sys.boot_completed":
        props = phone.edit(_booting)
    else:
        props = switches.props(phone.read())
    if not args:
        sys.stdout.write("".join(f"[{name}]: [{props[name]}]\n" for name in sorted(props)))
    else:
        default = args[1] if len(args) == 2 else ""
        sys.stdout.write(props.get(args[0], default) + "\n")
    return 0


def _booting(entry: dict) -> dict:
    """A phone back from a reboot reads sys.boot_completed as empty for "boot_polls" calls."""
    props = dict(entry["props"])
    if entry.get("boot_polls_left", 0) > 0:
        entry["boot_polls_left"] -= 1
        props.pop("sys.boot_completed", None)
    return props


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
