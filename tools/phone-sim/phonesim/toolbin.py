"""The bin folder of fake Android tools put first on the shell's PATH.

Each tool is a two-line wrapper that runs android_tool.py with the tool's
name, so a new tool needs only a module in phonesim/android/:

    #!/bin/sh
    exec '/usr/bin/python3' '/src/tools/phone-sim/android_tool.py' getprop "$@"
"""

from __future__ import annotations

import os
import shlex
import sys

from .android import TOOL_NAMES

OPTIONAL_TOOLS = ("cp",)
from .paths import Home

_ENTRY = os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(__file__))),
                      "android_tool.py")


def ensure(home: Home, extra: tuple[str, ...] = ()) -> str:
    """Writes any missing or outdated wrapper, removes extra ones no longer wanted
    (the full-disk cp); returns the bin folder."""
    os.makedirs(home.bin, exist_ok=True)
    for name in TOOL_NAMES + extra:
        _ensure_wrapper(os.path.join(home.bin, name), _wrapper_text(name))
    for name in OPTIONAL_TOOLS:
        if name not in extra:
            try:
                os.remove(os.path.join(home.bin, name))
            except FileNotFoundError:
                pass
    return home.bin


def _wrapper_text(name: str) -> str:
    command = " ".join(shlex.quote(part) for part in (sys.executable, "-S", _ENTRY, name))
    return f'#!/bin/sh\nexec {command} "$@"\n'


def _ensure_wrapper(path: str, text: str) -> None:
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    temporary = f"{path}.{os.getpid()}.tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(temporary, 0o755)
    os.replace(temporary, path)
