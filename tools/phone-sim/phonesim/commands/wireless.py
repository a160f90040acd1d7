"""Wireless debugging: pair, connect, disconnect, tcpip, usb and mdns."""

from __future__ import annotations

import select
import sys

from .. import world
from ..call import Call
from ..outcome import Outcome, failure, usage

# How long `adb pair HOST:PORT` without a code waits for someone to type it.
CODE_PROMPT_SECONDS = 300.0
DEFAULT_PORT = "5555"


def pair(call: Call) -> Outcome:
    """adb pair 192.168.1.42:37123 123456
    -> Successfully paired to 192.168.1.42:37123 [guid=adb-R58M40ABCDE-abc]
    Any wrong address or code -> "Failed: Unable to start pairing client.", exit 1.
    """
    args = call.args[1:]
    if not 1 <= len(args) <= 2:
        return usage("adb pair HOST[:PORT] [PAIRING CODE]")
    address = args[0]
    if len(args) == 2:
        return _pairing_answer(call.scenario, call.state, address, args[1])

    def ask_for_code() -> int:
        sys.stdout.write("Enter pairing code: ")
        sys.stdout.flush()
        code = _read_line(CODE_PROMPT_SECONDS)
        answer = call.transaction(
            lambda state: _pairing_answer(call.scenario, state, address, code))
        sys.stdout.write(answer.stdout)
        sys.stdout.flush()
        return answer.code

    return Outcome(then=ask_for_code)


def _pairing_answer(scenario: dict, state: dict, address: str, code: str) -> Outcome:
    for entry in scenario["wireless"]["pair"]:
        if entry["address"] == address and entry["code"] == code:
            if entry["serial"] is not None and entry["serial"] not in state["paired"]:
                state["paired"].append(entry["serial"])
            return Outcome(stdout=entry["output"] + "\n")
    return Outcome(stdout="Failed: Unable to start pairing client.\n", code=1)


def _read_line(seconds: float) -> str:
    try:
        ready, _, _ = select.select([sys.stdin], [], [], seconds)
    except (OSError, ValueError):
        return ""
    return sys.stdin.readline().strip() if ready else ""


def connect(call: Call) -> Outcome:
    """adb connect 192.168.1.42:5555 -> "connected to 192.168.1.42:5555".

    A refused connection still exits 0, as adb does:
    failed to connect to '192.168.1.42:5555': Connection refused
    """
    args = call.args[1:]
    if len(args) != 1:
        return usage("adb connect HOST[:PORT]")
    address = _with_port(args[0])
    state = call.state
    if address in state.get("forgotten", ()):
        # A "tcp" phone that a new server did not know yet.
        state["forgotten"].remove(address)
        return Outcome(stdout=f"connected to {address}\n")
    if any(link["address"] == address for link in state["connected"]):
        return Outcome(stdout=f"already connected to {address}\n")
    target = state["connectable"].get(address)
    if target is None or (target["needs_pairing"] and target["serial"] not in state["paired"]):
        return Outcome(stdout=f"failed to connect to '{address}': Connection refused\n")
    state["connected"].append({"address": address, "serial": target["serial"],
                               "state": target["state"],
                               "transport_id": world.new_transport_id(state)})
    return Outcome(stdout=f"connected to {address}\n")


def disconnect(call: Call) -> Outcome:
    """adb disconnect 192.168.1.42:5555 -> "disconnected 192.168.1.42:5555";
    with no address every wireless link goes: "disconnected everything"."""
    args = call.args[1:]
    state = call.state
    if not args:
        state["connected"] = []
        return Outcome(stdout="disconnected everything\n")
    if len(args) != 1:
        return usage("adb disconnect [HOST[:PORT]]")
    address = _with_port(args[0])
    kept = [link for link in state["connected"] if link["address"] != address]
    if len(kept) == len(state["connected"]):
        return failure(f"error: no such device '{address}'")
    state["connected"] = kept
    return Outcome(stdout=f"disconnected {address}\n")


def tcpip(call: Call) -> Outcome:
    """adb -s R58M40ABCDE tcpip 5555 -> "restarting in TCP mode port: 5555";
    from then on <wlan_ip>:5555 answers `adb connect`."""
    args = call.args[1:]
    if len(args) != 1 or not args[0].isdigit() or not 0 < int(args[0]) < 65536:
        return usage("adb tcpip PORT")
    target = call.reachable_target()
    if isinstance(target, Outcome):
        return target
    port = int(args[0])
    wlan_ip = call.phone(target)["wlan_ip"]
    if wlan_ip:
        address = f"{wlan_ip.split('/')[0]}:{port}"
        call.state["connectable"][address] = {"serial": target.phone, "needs_pairing": False,
                                              "state": "device", "from_tcpip": True}
    return Outcome(stdout=f"restarting in TCP mode port: {port}\n")


def usb(call: Call) -> Outcome:
    """adb usb -> "restarting in USB mode"; the ports `tcpip` opened close."""
    target = call.reachable_target()
    if isinstance(target, Outcome):
        return target
    close_tcpip_ports(call.state, target.phone)
    return Outcome(stdout="restarting in USB mode\n")


def close_tcpip_ports(state: dict, phone_serial: str, keep_links: bool = False) -> None:
    """Forgets the ports `tcpip` opened on the phone and (unless keep_links) the links
    made through them."""
    closed = {address for address, target in state["connectable"].items()
              if target["serial"] == phone_serial and target["from_tcpip"]}
    for address in closed:
        del state["connectable"][address]
    if not keep_links:
        state["connected"] = [link for link in state["connected"]
                              if link["address"] not in closed]


def mdns(call: Call) -> Outcome:
    """adb mdns services:

    List of discovered mdns services
    adb-R58M40ABCDE-abc	_adb-tls-connect._tcp	192.168.1.42:41111
    """
    what = call.args[1:]
    if what == ["services"]:
        reboots = call.state["reboots"]
        lines = "".join(service["line"] + "\n" for service in call.state["mdns_services"]
                        if service["after_reboot_of"] is None
                        or reboots.get(service["after_reboot_of"], 0) > 0)
        return Outcome(stdout="List of discovered mdns services\n" + lines)
    if what == ["check"]:
        return Outcome(stdout="mdns daemon version [Openscreen discovery 0.0.0]\n")
    return usage("adb mdns check | services")


def _with_port(address: str) -> str:
    """adb connects to port 5555 when none is given."""
    return address if ":" in address else f"{address}:{DEFAULT_PORT}"
