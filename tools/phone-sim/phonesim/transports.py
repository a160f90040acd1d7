"""The transports adb would see, and picking the one a command talks to.

Each USB phone is one transport; every `adb connect` adds one more whose
serial is the ip:port address and which reaches the same phone.
"""

from __future__ import annotations

from collections import namedtuple

from . import world
from .outcome import Outcome, failure

# States in which the phone has told adb who it is, so `devices -l` shows
# product/model/device, and in which shell/pull/push reach adbd.
DESCRIBED_STATES = ("device", "recovery", "rescue", "sideload")
REACHABLE_STATES = ("device", "recovery")

# What adb prints for a transport that is there but cannot take commands.
_UNREACHABLE = {
    "unauthorized": (
        "error: device unauthorized.\n"
        "This adb server's $ADB_VENDOR_KEYS is not set\n"
        "Try 'adb kill-server' if that seems wrong.\n"
        "Otherwise check for a confirmation dialog on your device."),
    "offline": "error: device offline",
    "authorizing": "error: device still authorizing",
    "connecting": "error: device still connecting",
    "no permissions": (
        "error: insufficient permissions for device: missing udev rules? "
        "user is in the plugdev group\n"
        "See [http://developer.android.com/tools/device.html] for more information"),
}


# serial: what `-s` names (the phone's serial or "ip:port"); phone: serial of the
# phone behind it.
Transport = namedtuple("Transport", "serial phone state usb_path transport_id product model "
                                    "device")


def visible(state: dict, absent: set[str]) -> list[Transport]:
    """USB phones in scenario order, then wireless links in the order they were made."""
    found = []
    for serial, phone in state["phones"].items():
        if serial not in absent:
            found.append(_transport(phone, serial, world.phone_state(state, serial),
                                    phone["usb_path"], state["transport_ids"][serial]))
    for link in state["connected"]:
        if link["address"] not in absent:
            found.append(_transport(state["phones"][link["serial"]], link["address"],
                                    link["state"], None, link["transport_id"]))
    return found


def _transport(phone: dict, serial: str, word: str, usb_path, transport_id: int) -> Transport:
    return Transport(serial=serial, phone=phone["serial"], state=word, usb_path=usb_path,
                     transport_id=transport_id, product=phone["product"],
                     model=phone["model"], device=phone["device"])


def select(state: dict, absent: set[str], serial: str | None) -> Transport | Outcome:
    """The transport `-s SERIAL` names, or the only one there is, whatever its state."""
    found = visible(state, absent)
    if serial is not None:
        for transport in found:
            if transport.serial == serial:
                return transport
        return failure(f"error: device '{serial}' not found")
    if not found:
        return failure("error: no devices/emulators found")
    if len(found) > 1:
        return failure("error: more than one device/emulator")
    return found[0]


def select_reachable(state: dict, absent: set[str], serial: str | None) -> Transport | Outcome:
    """Like select(), but the transport must be able to take commands."""
    transport = select(state, absent, serial)
    if isinstance(transport, Outcome) or transport.state in REACHABLE_STATES:
        return transport
    return failure(_UNREACHABLE.get(transport.state, "error: closed"))


def listing_line(transport: Transport, long: bool) -> str:
    """One line of `adb devices`; with -l as adb 1.0.41 prints it:

    R58M40ABCDE            device usb:1-1 product:a50dd model:SM_A505F device:a50 transport_id:1
    R58M40ABCDE            unauthorized usb:1-1 transport_id:1
    192.168.1.42:5555      device product:a50dd model:SM_A505F device:a50 transport_id:2
    """
    word = _state_text(transport.state)
    if not long:
        return f"{transport.serial}\t{word}\n"
    line = f"{transport.serial:<22} {word}"
    if transport.usb_path:
        line += f" {transport.usb_path}"
    if transport.state in DESCRIBED_STATES:
        for label, value in (("product", transport.product), ("model", transport.model),
                             ("device", transport.device)):
            if value:
                line += f" {label}:{value}"
    return f"{line} transport_id:{transport.transport_id}\n"


def _state_text(word: str) -> str:
    if word == "no permissions":
        return ("no permissions (missing udev rules? user is in the plugdev group); "
                "see [http://developer.android.com/tools/device.html]")
    return word
