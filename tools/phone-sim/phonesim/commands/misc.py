"""version, help, reboot and the adb server commands."""

from __future__ import annotations

import os

from .. import switches, world
from ..call import Call
from ..outcome import Outcome, failure, usage
from .wireless import close_tcpip_ports

_REBOOT_TARGETS = ("bootloader", "recovery", "sideload", "sideload-auto-reboot", "fastboot")

_HELP = """\
Android Debug Bridge version 1.0.41 (phone simulator)

 -s SERIAL                use device with given serial

 devices [-l]             list connected devices (-l for long output)
 connect HOST[:PORT]      connect to a device via TCP/IP [default port=5555]
 disconnect [HOST[:PORT]] disconnect from given TCP/IP device, or all
 pair HOST[:PORT] [PAIRING CODE]  pair with a device for secure TCP/IP communication
 mdns check | services    check mdns availability, list discovered services
 shell [-x] [COMMAND...]  run remote shell command
 push LOCAL REMOTE        copy a local file or folder to the device
 pull REMOTE [LOCAL]      copy a file or folder from the device
 get-state                print offline | bootloader | device
 get-serialno             print <serial-number>
 get-devpath              print <device-path>
 reboot [bootloader|recovery|sideload]  reboot the device
 tcpip PORT               restart adbd listening on TCP on PORT
 usb                      restart adbd listening on USB
 version                  show version num
 start-server | kill-server
"""


def version(call: Call) -> Outcome:
    """adb version:

    Android Debug Bridge version 1.0.41
    Version 35.0.2-12147458
    Installed as /home/user/platform-tools/adb
    Running on Linux 6.1.0-18-amd64 (x86_64)
    """
    import platform
    return Outcome(stdout="Android Debug Bridge version 1.0.41\n"
                          "Version 35.0.2-12147458\n"
                          f"Installed as {os.path.abspath(call.argv0)}\n"
                          f"Running on {platform.system()} {platform.release()} "
                          f"({platform.machine()})\n")


def help_text(_call: Call) -> Outcome:
    return Outcome(stdout=_HELP)


def no_command(_call: Call) -> Outcome:
    return Outcome(stderr=_HELP, code=1)


def unknown(call: Call) -> Outcome:
    return failure(f"adb: unknown command {call.args[0]}")


def server(call: Call) -> Outcome:
    """start-server and kill-server print nothing. After kill-server the next invocation starts
    a new server, which knows no phone at first: USB phones are back two invocations later, Wi-Fi
    links only after `adb connect`."""
    if call.args[0] == "kill-server":
        world.restart_server(call.state, 2, None)
    return Outcome()


def reboot(call: Call) -> Outcome:
    """adb reboot prints nothing. The phone then leaves the listing for its
    "reboot_calls" invocations (default 2) and comes back with a new
    transport id; its Wi-Fi links and tcpip ports are gone, as after a real reboot.
    Accounts whose authenticator app is gone (orphans) are dropped at boot, as Android's
    account manager does, unless the scenario marks them "survives_reboot"."""
    args = call.args[1:]
    if len(args) > 1 or (args and args[0] not in _REBOOT_TARGETS):
        return usage("adb reboot [bootloader|recovery|sideload|sideload-auto-reboot]")
    target = call.reachable_target()
    if isinstance(target, Outcome):
        return target
    state = call.state
    serial = target.phone
    phone = state["phones"][serial]
    count = state["reboots"].get(serial, 0) + 1
    state["reboots"][serial] = count
    _linger(state, serial)
    close_tcpip_ports(state, serial, keep_links=True)
    if count <= len(phone["reboot_ports"]) and phone["wlan_ip"]:
        _move_wireless_port(state, serial, phone["wlan_ip"].split("/")[0],
                            phone["reboot_ports"][count - 1])
    phone["accounts"] = [a for a in phone["accounts"]
                         if a["survives_reboot"]
                         or (a["owner"] is not None and a["owner"] in phone["installed"])]
    switches.after_reboot(phone, count)
    phone["boot_polls_left"] = phone["boot_polls"]
    phone["unauthorized_left"] = phone["unauthorized_after_reboot"]
    world.make_gone(state, serial, phone["reboot_calls"])
    return Outcome()


def _linger(state: dict, serial: str) -> None:
    """The phone's Wi-Fi links drop, but adb keeps listing each as offline until it is
    disconnected, and `adb connect` to it answers "already connected to ..."."""
    for link in state["connected"]:
        if link["serial"] == serial:
            link["state"] = "offline"
            link["stale"] = True


def _move_wireless_port(state: dict, serial: str, ip: str, port: int) -> None:
    """Wireless debugging comes back on a new port: the old address stops answering
    and the mdns listing shows the new one."""
    new = f"{ip}:{port}"
    old = [address for address, target in state["connectable"].items()
           if target["serial"] == serial and not target["from_tcpip"]]
    for address in old:
        del state["connectable"][address]
    state["connectable"][new] = {"serial": serial, "needs_pairing": False, "state": "device",
                                 "from_tcpip": False}
    for service in state["mdns_services"]:
        for address in old:
            service["line"] = service["line"].replace(address, new)
