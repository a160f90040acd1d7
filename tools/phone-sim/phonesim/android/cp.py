"""cp on a phone whose /data/local/tmp is full (the scenario's "tmp_full").

Only put on the shell's PATH when the phone has "tmp_full"; otherwise the
host's cp does the copying. A copy into /data/local/tmp fails like a full
disk when the target path names one of "packages", or when the folder would
hold more than "after_bytes": half the file is written, then

    cp: error writing '/data/local/tmp/tavelle_backup/com.x/base.apk': No space left on device

Any other copy is the host's cp.
"""

from __future__ import annotations

import os
import sys

from . import phone

TMP = "/data/local/tmp"


def cp(args: list[str]) -> int:
    words = [a for a in args if not a.startswith("-")]
    if len(words) == 2 and os.path.isfile(phone.local(words[0])):
        source, target = words
        destination = phone.local(target)
        if os.path.isdir(destination):
            destination = os.path.join(destination, os.path.basename(source))
            target = target.rstrip("/") + "/" + os.path.basename(source)
        if _full(phone.read()["tmp_full"], target, destination, phone.local(source)):
            with open(phone.local(source), "rb") as f:
                data = f.read()
            try:
                with open(destination, "wb") as f:
                    f.write(data[:len(data) // 2])
            except OSError:
                pass
            sys.stderr.write(f"cp: error writing '{target}': No space left on device\n")
            return 1
    sys.stdout.flush()
    os.execv("/bin/cp", ["cp", *args])


def _full(rule: dict, target: str, destination: str, source: str) -> bool:
    tmp = phone.local(TMP)
    if not (destination == tmp or destination.startswith(tmp + os.sep)):
        return False
    if any(f"/{package}/" in target or target.endswith(f"/{package}")
           for package in rule["packages"]):
        return True
    if rule["after_bytes"] is None:
        return False
    used = 0
    for where, _, names in os.walk(tmp):
        for name in names:
            try:
                used += os.path.getsize(os.path.join(where, name))
            except OSError:
                pass
    return used + os.path.getsize(source) > rule["after_bytes"]
