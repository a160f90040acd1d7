"""The adb commands the simulator answers, by name."""

from __future__ import annotations

from ..call import Call
from ..outcome import Outcome
from . import apps, devices, misc, shell, transfer, wireless

COMMANDS = {
    "devices": devices.devices,
    "get-state": devices.get_state,
    "get-serialno": devices.get_serialno,
    "get-devpath": devices.get_devpath,
    "shell": shell.shell,
    "pull": transfer.pull,
    "install": apps.install,
    "uninstall": apps.uninstall,
    "push": transfer.push,
    "pair": wireless.pair,
    "connect": wireless.connect,
    "disconnect": wireless.disconnect,
    "tcpip": wireless.tcpip,
    "usb": wireless.usb,
    "mdns": wireless.mdns,
    "reboot": misc.reboot,
    "version": misc.version,
    "--version": misc.version,
    "help": misc.help_text,
    "--help": misc.help_text,
    "start-server": misc.server,
    "kill-server": misc.server,
}


def dispatch(call: Call) -> Outcome:
    if not call.args:
        return misc.no_command(call)
    return COMMANDS.get(call.args[0], misc.unknown)(call)
