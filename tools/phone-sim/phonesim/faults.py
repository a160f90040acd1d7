"""Picks the scenario fault, if any, that sets off on this invocation.

A fault matches when its "match" list is a prefix of the arguments after
`-s SERIAL` and, when it names a "serial", `-s` named that serial (a
"vanish" or "unplug" fault's serial is instead the transport that goes). Of the
matching faults the first in scenario order that is still armed fires:
"after" lets that many matching calls pass first, "times" caps the firings.
"""

from __future__ import annotations


def matches(fault: dict, args: list[str], serial: str | None) -> bool:
    prefix = fault["match"]
    if args[:len(prefix)] != prefix:
        return False
    if fault["action"] not in ("vanish", "unplug") and fault["serial"] is not None:
        return fault["serial"] == serial
    return True


def pick(faults: list[dict], counters: dict, args: list[str], serial: str | None) -> dict | None:
    """The fault that fires now, with `counters` (state["faults"]) brought up to date."""
    chosen = None
    for index, fault in enumerate(faults):
        if not matches(fault, args, serial):
            continue
        counter = counters.setdefault(str(index), {"seen": 0, "fired": 0})
        counter["seen"] += 1
        if chosen is not None or counter["seen"] <= fault["after"]:
            continue
        if fault["times"] is not None and counter["fired"] >= fault["times"]:
            continue
        counter["fired"] += 1
        chosen = fault
    return chosen
