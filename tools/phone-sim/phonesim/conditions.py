"""What the phone does in its own time after the wizard asks, and when a read sees it.

Three conditions, each set off by a command and seen by a read:

* "owner": after a `dpm set-device-owner` that makes the launcher device owner, the owner
  reads (`dpm list-owners`, `dumpsys device_policy`) name it;
* "config": after a PUSH_CONFIG, the launcher's EXPORT_CONFIG exports the pushed list (before,
  the list it held before the push);
* "resumed": after an `am start` of the launcher's main activity, `dumpsys activity activities`
  names a new record of it as the resumed activity (before, what was in front: after an
  `am force-stop` of the launcher, the phone's own home screen).

A scenario's device sets each with `"conditions": {"owner": {"after_reads": N,
"after_seconds": S, "never": false}, ...}`: the condition is seen once N reads have not seen it
and S seconds have passed since the command, or never. The default is at once.
"""

from __future__ import annotations

import time

NAMES = ("owner", "config", "resumed")
DEFAULT = {"after_reads": 0, "after_seconds": 0.0, "never": False}


def start(phone: dict, name: str) -> None:
    """The command that sets `name` off has run now."""
    phone.setdefault("conditions_pending", {})[name] = {"t": time.time(), "reads": 0}


def pending(phone: dict, name: str) -> bool:
    return name in phone.get("conditions_pending", {})


def seen(phone: dict, name: str) -> bool:
    """One read of `name`: whether it sees the condition (counted; the state must be saved)."""
    waiting = phone.get("conditions_pending", {}).get(name)
    if waiting is None:
        return True
    rule = {**DEFAULT, **phone.get("conditions", {}).get(name, {})}
    due = (not rule["never"] and waiting["reads"] >= rule["after_reads"]
           and time.time() - waiting["t"] >= rule["after_seconds"])
    if due:
        del phone["conditions_pending"][name]
        return True
    waiting["reads"] += 1
    return False


def forget(phone: dict, name: str) -> None:
    phone.get("conditions_pending", {}).pop(name, None)
