"""dpm set-device-owner and list-owners, with Android's refusals.

    $ dpm set-device-owner com.quendar.launcher/.OdakDeviceAdmin
    Success: Device owner set to package ComponentInfo{com.quendar.launcher/com.quendar.launcher.OdakDeviceAdmin}
    Active admin set to component {com.quendar.launcher/com.quendar.launcher.OdakDeviceAdmin}
    $ dpm list-owners
    1 owner:
    User 0: admin=com.quendar.launcher/.OdakDeviceAdmin,DeviceOwner,Affiliated

Refusals go to stderr as the Java exception cmd prints, exit 255:

    Exception occurred while executing 'set-device-owner':
    java.lang.IllegalStateException: Not allowed to set the device owner because there are already some accounts on the device
"""

from __future__ import annotations

import sys

from .. import switches
from . import phone
from .am import short_component


def dpm(args: list[str]) -> int:
    if args[:1] == ["set-device-owner"]:
        words = [a for a in args[1:] if a not in ("--user",) and not a.isdigit()]
        if len(words) != 1 or "/" not in words[0]:
            return _exception("set-device-owner", "java.lang.IllegalArgumentException: "
                                                  "Invalid component")
        return _set_owner(words[0])
    if args[:1] == ["list-owners"]:
        owner = phone.read()["owner"]
        if owner is None:
            sys.stdout.write("no owners\n")
        else:
            sys.stdout.write(f"1 owner:\nUser 0: admin={owner},DeviceOwner,Affiliated\n")
        return 0
    sys.stderr.write("usage: dpm [subcommand] [options]\n")
    return 255


def _set_owner(text: str) -> int:
    package, _, cls = text.partition("/")
    full = f"{package}/{package + cls if cls.startswith('.') else cls}"

    def change(entry: dict) -> str | None:
        refusals = entry["device_owner"]["refusals"]
        if refusals:
            return refusals.pop(0)
        # The shell's right to make admins is checked first, then the admin, then the
        # provisioning preconditions (a maker's own, then Android's).
        refused = switches.owner_refusal(entry)
        if refused is not None:
            return refused
        if package not in entry["installed"]:
            return (f"java.lang.IllegalArgumentException: Unknown admin: "
                    f"ComponentInfo{{{full}}}")
        refused = switches.precondition_refusal(entry)
        if refused is not None:
            return refused
        if entry["owner"] is not None:
            return ("java.lang.IllegalStateException: Trying to set the device owner, but "
                    "device owner is already set.")
        if entry["device_owner"]["users"] > 1:
            return ("java.lang.IllegalStateException: Not allowed to set the device owner "
                    "because there are already several users on the device")
        if entry["accounts"]:
            return ("java.lang.IllegalStateException: Not allowed to set the device owner "
                    "because there are already some accounts on the device")
        entry["owner"] = short_component(full)
        return None

    problem = phone.edit(change)
    if problem is not None:
        return _exception("set-device-owner", problem)
    sys.stdout.write(f"Success: Device owner set to package ComponentInfo{{{full}}}\n"
                     f"Active admin set to component {{{full}}}\n")
    return 0


def _exception(verb: str, text: str) -> int:
    sys.stderr.write(f"Exception occurred while executing '{verb}':\n{text}\n")
    return 255
