"""The adb commands the simulator answers, by name."""

from __future__ import annotations

from ..call import Call
from ..outcome import Outcome
import importlib

# command -> (module, function); a module is imported only when its command runs,
# since every invocation pays for what it imports.
COMMANDS = {
    "devices": ("devices", "devices"),
    "get-state": ("devices", "get_state"),
    "get-serialno": ("devices", "get_serialno"),
    "get-devpath": ("devices", "get_devpath"),
    "shell": ("shell", "shell"),
    "pull": ("transfer", "pull"),
    "push": ("transfer", "push"),
    "install": ("apps", "install"),
    "uninstall": ("apps", "uninstall"),
    "pair": ("wireless", "pair"),
    "connect": ("wireless", "connect"),
    "disconnect": ("wireless", "disconnect"),
    "tcpip": ("wireless", "tcpip"),
    "usb": ("wireless", "usb"),
    "mdns": ("wireless", "mdns"),
    "reboot": ("misc", "reboot"),
    "version": ("misc", "version"),
    "--version": ("misc", "version"),
    "help": ("misc", "help_text"),
    "--help": ("misc", "help_text"),
    "start-server": ("misc", "server"),
    "kill-server": ("misc", "server"),
}


def dispatch(call: Call) -> Outcome:
    if not call.args:
        return _function(("misc", "no_command"))(call)
    return _function(COMMANDS.get(call.args[0], ("misc", "unknown")))(call)


def _function(where: tuple[str, str]):
    module, name = where
    return getattr(importlib.import_module(f"{__name__}.{module}"), name)
