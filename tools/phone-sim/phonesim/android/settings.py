"""settings get|put|delete|list NAMESPACE ..., kept in the phone's "settings".

    $ settings put secure enabled_accessibility_services com.quendar.launcher/.KioskAccessibilityService
    $ settings get global window_animation_scale
    0
    $ settings get global no_such_key
    null

On a phone that refuses settings from the computer ("refuses": {"settings": true}) put and
delete answer what cmd prints for the SecurityException, exit 255:

    Exception occurred while executing 'put':
    java.lang.SecurityException: Permission denial: writing to settings requires:android.permission.WRITE_SECURE_SETTINGS
"""

from __future__ import annotations

import sys

from .. import switches
from . import phone

_NAMESPACES = ("system", "secure", "global")


def settings(args: list[str]) -> int:
    args = [a for a in _drop_user(args)]
    if len(args) < 2 or args[1] not in _NAMESPACES:
        sys.stderr.write("Invalid namespace '" + (args[1] if len(args) > 1 else "") + "'\n"
                         "usage:  settings [--user <USER_ID> | current] get namespace key\n")
        return 1
    verb, namespace, rest = args[0], args[1], args[2:]
    if verb in ("put", "delete") and phone.read().get("refuses", {}).get("settings"):
        # The shell lost WRITE_SECURE_SETTINGS to the maker's switch: reading still works.
        sys.stderr.write(f"Exception occurred while executing '{verb}':\n"
                         f"{switches.SETTINGS_REFUSAL}\n")
        return 255
    if verb == "put" and len(rest) >= 2:
        key, value = rest[0], rest[1]
        phone.edit(lambda entry: entry["settings"][namespace].__setitem__(key, value))
        return 0
    if verb == "get" and len(rest) == 1:
        value = phone.read()["settings"][namespace].get(rest[0])
        sys.stdout.write(("null" if value is None else value) + "\n")
        return 0
    if verb == "delete" and len(rest) == 1:
        removed = phone.edit(lambda entry: entry["settings"][namespace].pop(rest[0], None))
        sys.stdout.write(f"Deleted {0 if removed is None else 1} rows\n")
        return 0
    if verb == "list" and not rest:
        values = phone.read()["settings"][namespace]
        sys.stdout.write("".join(f"{k}={v}\n" for k, v in sorted(values.items())))
        return 0
    sys.stderr.write("usage:  settings [--user <USER_ID> | current] get namespace key\n"
                     "        settings [--user <USER_ID> | current] put namespace key value\n")
    return 1


def _drop_user(args: list[str]) -> list[str]:
    if len(args) >= 2 and args[0] == "--user":
        return args[2:]
    return args
