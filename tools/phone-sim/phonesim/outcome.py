"""What a command leaves to print, its exit code, and any work done later."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Callable


@dataclass
class Outcome:
    stdout: str = ""
    stderr: str = ""
    code: int = 0
    # Runs after the state lock is released (e.g. the shell line) and returns
    # the exit code; stdout/stderr above are printed before it runs.
    then: Callable[[], int] | None = None


def failure(message: str, code: int = 1) -> Outcome:
    """An error on stderr, ending in exactly one newline."""
    return Outcome(stderr=message.rstrip("\n") + "\n", code=code)


def usage(text: str) -> Outcome:
    """adb's answer to missing or wrong arguments: `adb: usage: tcpip PORT`."""
    return failure(f"adb: usage: {text}")
