"""Runs a child process with its output copied through this process.

The child writes into pipes that only this process reads, rather than into
the caller's stdout: if the caller kills adb on a timeout, its pipe closes at
once even when the shell line left a `sleep` behind. The child dies with
this process on Linux (PR_SET_PDEATHSIG), and a caught SIGTERM/SIGINT/SIGHUP
takes its whole process group along.
"""

from __future__ import annotations

import ctypes
import os
import selectors
import signal
import subprocess
import sys
import time

# After the child exits, output still in flight is copied for this long at
# most; a background job holding the pipe open does not keep adb waiting.
DRAIN_SECONDS = 2.0
_PR_SET_PDEATHSIG = 1

try:
    _LIBC = ctypes.CDLL(None, use_errno=True)  # find_library would run ldconfig
except OSError:
    _LIBC = None


class StartError(Exception):
    """The child could not be started; the message says why."""


def run(argv: list[str], cwd: str | None, env: dict, merge_stderr: bool,
        prepare: Callable[[], None] | None = None) -> int:
    """Runs argv, passing its output through; returns its exit status
    (128 + N when signal N killed it, as a shell reports it).

    prepare() runs in the child before exec; when it raises, its message
    comes back as StartError and nothing runs."""
    reason_read, reason_write = os.pipe()

    def in_child() -> None:
        _die_with_parent()
        if prepare is not None:
            try:
                prepare()
            except Exception as e:
                os.write(reason_write, str(e).encode("utf-8", "replace"))
                raise

    try:
        child = subprocess.Popen(argv, cwd=cwd, env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT if merge_stderr else subprocess.PIPE,
                                 start_new_session=True, preexec_fn=in_child)
    except subprocess.SubprocessError:
        os.close(reason_write)
        raise StartError(_read_all(reason_read) or "the child failed before it started") from None
    os.close(reason_write)
    os.close(reason_read)
    previous = _forward_termination(child)
    try:
        outputs = {child.stdout: sys.stdout.fileno()}
        if child.stderr is not None:
            outputs[child.stderr] = sys.stderr.fileno()
        _copy(child, outputs)
        status = child.wait()
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, handler)
    return 128 - status if status < 0 else status


def _read_all(fd: int) -> str:
    chunks = []
    while chunk := os.read(fd, 4096):
        chunks.append(chunk)
    os.close(fd)
    return b"".join(chunks).decode("utf-8", "replace")


def _die_with_parent() -> None:
    if _LIBC is not None:
        _LIBC.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def _forward_termination(child: subprocess.Popen) -> dict:
    def end(signum, _frame):
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except OSError:
            pass
        signal.signal(signum, signal.SIG_DFL)
        os.kill(os.getpid(), signum)

    previous = {}
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        previous[signum] = signal.signal(signum, end)
    return previous


def _copy(child: subprocess.Popen, outputs: dict) -> None:
    selector = selectors.DefaultSelector()
    for pipe in outputs:
        selector.register(pipe, selectors.EVENT_READ)
    drain_until = None
    while selector.get_map():
        if drain_until is None and child.poll() is not None:
            drain_until = time.monotonic() + DRAIN_SECONDS
        if drain_until is not None and time.monotonic() >= drain_until:
            break
        for key, _ in selector.select(timeout=0.1):
            data = os.read(key.fileobj.fileno(), 65536)
            if data:
                _write_all(outputs[key.fileobj], data)
            else:
                selector.unregister(key.fileobj)
    selector.close()
    for pipe in outputs:
        pipe.close()


def _write_all(fd: int, data: bytes) -> None:
    try:
        while data:
            data = data[os.write(fd, data):]
    except BrokenPipeError:
        pass  # nobody reads our output any more; keep draining the child
