"""run-as PACKAGE COMMAND...: runs COMMAND in the app's data folder /data/data/PACKAGE.

    $ run-as com.quendar.launcher cat files/exported_apps.json
    $ run-as com.whatsapp ls
    run-as: package not debuggable: com.whatsapp
    $ run-as com.nope ls
    run-as: unknown package: com.nope

The command is the phone's own (host tools inside the phone's root), run
directly, not through a shell, as run-as does.
"""

from __future__ import annotations

import os
import sys

from . import phone


def run_as(args: list[str]) -> int:
    words = list(args)
    if len(words) >= 2 and words[0] == "--user":
        words = words[2:]
    if not words:
        sys.stderr.write("usage: run-as <package-name> [--user <uid>] <command> [<args>]\n")
        return 1
    package, command = words[0], words[1:]
    entry = phone.read()["installed"].get(package)
    if entry is None:
        sys.stderr.write(f"run-as: unknown package: {package}\n")
        return 1
    if not entry["debuggable"]:
        sys.stderr.write(f"run-as: package not debuggable: {package}\n")
        return 1
    folder = phone.local(f"/data/data/{package}")
    os.makedirs(folder, exist_ok=True)
    os.chdir(f"/data/data/{package}" if os.environ.get(phone.JAILED_VARIABLE) else folder)
    if not command:
        command = ["/bin/sh"]
    sys.stdout.flush()
    sys.stderr.flush()
    try:
        os.execvp(command[0], command)
    except OSError as e:
        sys.stderr.write(f"run-as: exec failed for {command[0]}: {e.strerror}\n")
        return 1
