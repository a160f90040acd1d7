"""Fake Android tools for the simulator's shell, one module each.

android_tool.py runs main(["getprop", "ro.product.model"]); each tool is a
function taking its arguments and returning its exit code. A new tool (pm,
am, dpm, dumpsys, settings, run-as) is a module with such a function added
to TOOLS; the bin folder picks it up on the next `adb shell`.
"""

from __future__ import annotations

import sys

from ..store import StoreError
from . import getprop, ip
from .phone import ToolError

TOOLS = {
    "getprop": getprop.getprop,
    "setprop": getprop.setprop,
    "ip": ip.ip,
}
TOOL_NAMES = tuple(TOOLS)


def main(args: list[str]) -> int:
    if not args or args[0] not in TOOLS:
        sys.stderr.write(f"android_tool: unknown tool {args[0] if args else '(none)'}\n")
        return 127
    name, rest = args[0], args[1:]
    try:
        return TOOLS[name](rest)
    except (ToolError, StoreError) as e:
        sys.stderr.write(f"{name}: {e}\n")
        return 1
