"""`devices` and the `get-*` questions about one transport."""

from __future__ import annotations

from .. import transports
from ..call import Call
from ..outcome import Outcome, usage


def devices(call: Call) -> Outcome:
    """adb devices -l:

    List of devices attached
    R58M40ABCDE            device usb:1-1 product:a50dd model:SM_A505F device:a50 transport_id:1
    <empty line>

    Each call counts as one listing, which moves phones through their "becomes".
    """
    options = call.args[1:]
    if any(option != "-l" for option in options):
        return usage("adb devices [-l]")
    found = transports.visible(call.state, call.absent)
    call.state["listings"] += 1
    lines = "".join(transports.listing_line(t, long=bool(options)) for t in found)
    return Outcome(stdout=f"List of devices attached\n{lines}\n")


def get_state(call: Call) -> Outcome:
    """`adb -s R58M40ABCDE get-state` -> "device" (or "offline", "unauthorized", ...).

    After a reboot the phone asks again whether to allow this computer: it answers
    "unauthorized" for its "unauthorized_after_reboot" get-state calls."""
    outcome = _answer(call, lambda t: t.state)
    target = call.target()
    if outcome.code == 0 and not isinstance(target, Outcome) and target.state == "unauthorized":
        phone = call.phone(target)
        if phone.get("unauthorized_left", 0) > 0:
            phone["unauthorized_left"] -= 1
    return outcome


def get_serialno(call: Call) -> Outcome:
    return _answer(call, lambda t: t.serial)


def get_devpath(call: Call) -> Outcome:
    """`adb get-devpath` -> "usb:1-1"; "unknown" over Wi-Fi."""
    return _answer(call, lambda t: t.usb_path or "unknown")


def _answer(call: Call, pick) -> Outcome:
    if len(call.args) > 1:
        return usage(f"adb {call.args[0]}")
    target = call.target()
    if isinstance(target, Outcome):
        return target
    return Outcome(stdout=pick(target) + "\n")
