"""What a command leaves to print, its exit code, and any work done later."""

from __future__ import annotations



class Outcome:
    """stdout/stderr to print and the exit code. `then`, when set, runs after the
    state lock is released (e.g. the shell line), after stdout/stderr are printed,
    and returns the exit code. (Plain classes here: dataclasses cost every call
    milliseconds of import time.)"""

    __slots__ = ("stdout", "stderr", "code", "then")

    def __init__(self, stdout: str = "", stderr: str = "", code: int = 0,
                 then: Callable[[], int] | None = None):
        self.stdout = stdout
        self.stderr = stderr
        self.code = code
        self.then = then


def failure(message: str, code: int = 1) -> Outcome:
    """An error on stderr, ending in exactly one newline."""
    return Outcome(stderr=message.rstrip("\n") + "\n", code=code)


def usage(text: str) -> Outcome:
    """adb's answer to missing or wrong arguments: `adb: usage: tcpip PORT`."""
    return failure(f"adb: usage: {text}")
