"""`adb pull` and `adb push` between the host and the phone folder.

adb prints one summary line per transfer:

    /sdcard/report.txt: 1 file pulled, 0 skipped. 0.1 MB/s (123 bytes in 0.001s)
    app.apk: 1 file pushed, 0 skipped. 85.2 MB/s (3145728 bytes in 0.035s)
"""

from __future__ import annotations

import os
import shutil
import time

from .. import paths
from ..call import Call
from ..outcome import Outcome, failure, usage


def pull(call: Call) -> Outcome:
    args = [a for a in call.args[1:] if a not in ("-a", "-z", "-Z")]
    if len(args) not in (1, 2):
        return usage("adb pull [-a] REMOTE... LOCAL")
    target = call.reachable_target()
    if isinstance(target, Outcome):
        return target
    remote = args[0]
    source = paths.phone_path(call.home, remote)
    if not os.path.exists(source):
        return failure(f"adb: error: failed to stat remote object '{remote}': "
                       "No such file or directory")
    local = args[1] if len(args) == 2 else "."
    return _copy(source, _destination(local, remote), remote, "pulled")


def push(call: Call) -> Outcome:
    args = [a for a in call.args[1:] if a not in ("--sync", "-z", "-Z", "-n")]
    if len(args) != 2:
        return usage("adb push [--sync] LOCAL... REMOTE")
    target = call.reachable_target()
    if isinstance(target, Outcome):
        return target
    local, remote = args
    if not os.path.exists(local):
        return failure(f"adb: error: cannot stat '{local}': No such file or directory")
    destination = _destination(paths.phone_path(call.home, remote), local, remote.endswith("/"))
    os.makedirs(os.path.dirname(destination), exist_ok=True)  # adbd makes missing folders
    return _copy(local, destination, local, "pushed")


def _destination(folder_or_file: str, source_name: str, must_be_folder: bool = False) -> str:
    """Into the folder when one is named, as adb does; otherwise the path itself."""
    if os.path.isdir(folder_or_file) or must_be_folder:
        return os.path.join(folder_or_file, os.path.basename(source_name.rstrip("/")))
    return folder_or_file


def _copy(source: str, destination: str, label: str, verb: str) -> Outcome:
    parent = os.path.dirname(os.path.abspath(destination))
    if not os.path.isdir(parent):
        return failure(f"adb: error: cannot create '{destination}': No such file or directory")
    started = time.monotonic()
    try:
        if os.path.isdir(source):
            shutil.copytree(source, destination, dirs_exist_ok=True)
            files, size = _tally(source)
        else:
            shutil.copyfile(source, destination)
            files, size = 1, os.path.getsize(source)
    except OSError as e:
        return failure(f"adb: error: cannot create '{destination}': {e.strerror or e}")
    seconds = max(time.monotonic() - started, 0.001)
    noun = "file" if files == 1 else "files"
    return Outcome(stdout=f"{label}: {files} {noun} {verb}, 0 skipped. "
                          f"{size / seconds / 1e6:.1f} MB/s ({size} bytes in {seconds:.3f}s)\n")


def _tally(folder: str) -> tuple[int, int]:
    files = size = 0
    for where, _, names in os.walk(folder):
        for name in names:
            files += 1
            size += os.path.getsize(os.path.join(where, name))
    return files, size
