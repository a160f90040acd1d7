"""The shared files: the lock, the journal and state.json.

Many adb processes run at once (the wizard polls `devices` while a `shell`
is running), so every read-modify-write of state.json and every journal
line happens under one exclusive flock on <home>/.lock.
"""

from __future__ import annotations

import fcntl
import json
import os
import time
from contextlib import contextmanager

from .paths import Home

# Nobody holds the lock for longer than a few file operations, so a minute
# of waiting means something is badly wrong rather than merely slow.
LOCK_WAIT_SECONDS = 60.0
_LOCK_POLL_SECONDS = 0.005


class StoreError(Exception):
    """The lock or state.json cannot be used; the message says why."""


@contextmanager
def locked(home: Home):
    """Holds the exclusive lock on the home folder for the with-block."""
    fd = os.open(home.lock, os.O_RDWR | os.O_CREAT, 0o644)
    try:
        _acquire(fd, home.lock)
        yield
    finally:
        os.close(fd)  # closing the descriptor releases the flock


def _acquire(fd: int, path: str) -> None:
    deadline = time.monotonic() + LOCK_WAIT_SECONDS
    while True:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return
        except BlockingIOError:
            if time.monotonic() >= deadline:
                raise StoreError(f"lock {path} still busy after {LOCK_WAIT_SECONDS:.0f} s")
            time.sleep(_LOCK_POLL_SECONDS)


def append_journal(home: Home, argv: list[str], serial: str | None) -> None:
    """One line per invocation: {"argv": [...], "serial": "..." or null, "t": 1700000000.123}."""
    line = json.dumps({"argv": argv, "serial": serial, "t": time.time()}, ensure_ascii=False)
    with open(home.journal, "a", encoding="utf-8") as journal:
        journal.write(line + "\n")


def read_state(home: Home) -> dict | None:
    """The saved state, or None before the first call."""
    try:
        with open(home.state, encoding="utf-8") as f:
            state = json.load(f)
    except FileNotFoundError:
        return None
    except (OSError, ValueError) as e:
        raise StoreError(f"cannot read state {home.state}: {e} "
                         "(delete it, or install again, to start over)") from None
    if not isinstance(state, dict):
        raise StoreError(f"cannot read state {home.state}: not a JSON object")
    return state


def write_state(home: Home, state: dict) -> None:
    """Replaces state.json in one step, so a killed process never leaves half a file."""
    temporary = f"{home.state}.{os.getpid()}.tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        # json.dumps, compact: only that path uses the C encoder, and every invocation
        # saves the state twice.
        f.write(json.dumps(state, ensure_ascii=False, separators=(",", ":")))
        f.write("\n")
    os.replace(temporary, home.state)
