"""Fake Android tools for the simulator's shell, one module each.

android_tool.py runs main(["getprop", "ro.product.model"]); each tool is a
function taking its arguments and returning its exit code. A new tool (pm,
am, dpm, dumpsys, settings, run-as) is a module with such a function added
to TOOLS; the bin folder picks it up on the next `adb shell`.
"""

from __future__ import annotations

import sys

from ..store import StoreError
import importlib

from .phone import ToolError

# tool -> (module, function), imported when the tool runs.
TOOLS = {
    "getprop": ("getprop", "getprop"),
    "setprop": ("getprop", "setprop"),
    "ip": ("ip", "ip"),
    "pm": ("pm", "pm"),
    "am": ("am", "am"),
    "dpm": ("dpm", "dpm"),
    "settings": ("settings", "settings"),
    "dumpsys": ("dumpsys", "dumpsys"),
    "run-as": ("runas", "run_as"),
    "unzip": ("unzip", "unzip"),
    "cp": ("cp", "cp"),
}
# Tools on every phone's PATH; cp only on a phone whose /data/local/tmp is full.
TOOL_NAMES = tuple(name for name in TOOLS if name != "cp")
# Tools that neither start other programs nor depend on the working folder: a
# line that is just one of them with plain words runs in the simulator's own process.
IN_PROCESS = ("getprop", "setprop", "ip", "pm", "am", "dpm", "settings", "dumpsys")


def main(args: list[str]) -> int:
    if not args or args[0] not in TOOLS:
        sys.stderr.write(f"android_tool: unknown tool {args[0] if args else '(none)'}\n")
        return 127
    name, rest = args[0], args[1:]
    try:
        module, function = TOOLS[name]
        return getattr(importlib.import_module(f"{__name__}.{module}"), function)(rest)
    except (ToolError, StoreError) as e:
        sys.stderr.write(f"{name}: {e}\n")
        return 1
