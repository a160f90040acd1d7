"""Reads scenario.json, checks it and fills in the defaults.

Everything else works on the normalized dictionary returned by load(), so
only this module knows which fields are optional. A broken file raises
ScenarioError with a message naming the offending field, e.g.
"devices[0].becomes[1].after_calls: expected a whole number >= 0".
"""

from __future__ import annotations

import hashlib
import ipaddress
import json
import re
import signal

# Connection states adb can report for a transport.
STATES = ("device", "unauthorized", "offline", "recovery", "rescue", "sideload",
          "authorizing", "connecting", "no permissions")
FAULT_ACTIONS = ("fail", "output", "hang", "latency", "signal", "vanish")
# Every sleep a scenario asks for is bounded by this, so no test can hang forever.
MAX_SECONDS = 600.0
DEFAULT_HANG_SECONDS = 30.0


class ScenarioError(Exception):
    """The scenario cannot be used; the message says where and why."""


def load(path: str) -> tuple[dict, str]:
    """Returns (normalized scenario, sha256 of the file's bytes)."""
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as e:
        raise ScenarioError(e.strerror or str(e)) from None
    try:
        document = json.loads(raw.decode("utf-8"))
    except UnicodeDecodeError as e:
        raise ScenarioError(f"not UTF-8 text ({e.reason} at byte {e.start})") from None
    except json.JSONDecodeError as e:
        raise ScenarioError(f"invalid JSON: {e}") from None
    return normalize(document), hashlib.sha256(raw).hexdigest()


def normalize(document) -> dict:
    top = _Fields(document, "")
    top.allow("devices", "wireless", "mdns_services", "faults", "files")
    devices = [_device(_Fields(d, f"devices[{i}]"), i)
               for i, d in enumerate(top.list("devices"))]
    serials = [d["serial"] for d in devices]
    _no_duplicates(serials, "devices")
    return {
        "devices": devices,
        "wireless": _wireless(top.object("wireless"), serials),
        "mdns_services": [_text(line, f"mdns_services[{i}]")
                          for i, line in enumerate(top.list("mdns_services"))],
        "faults": [_fault(_Fields(f, f"faults[{i}]"))
                   for i, f in enumerate(top.list("faults"))],
        "files": _files(top.object("files")),
    }


def sanitize_model(model: str) -> str:
    """adb shows the model with all but letters and digits as '_': SM-A505F -> SM_A505F."""
    return re.sub(r"[^A-Za-z0-9]", "_", model)


def _device(fields: _Fields, index: int) -> dict:
    fields.allow("serial", "state", "transport", "model", "device", "product", "props",
                 "wlan_ip", "route_src", "becomes", "shell_v2", "stderr_to_stdout",
                 "usb_path", "reboot_calls")
    serial = fields.text("serial", required=True)
    shell_v2 = fields.flag("shell_v2", default=False)
    if not serial or any(c.isspace() for c in serial):
        fields.fail("serial", "expected a non-empty serial without spaces")
    props = {}
    for name, value in fields.object("props").items():
        props[name] = _text(value, f"{fields.where}.props.{name}")
    transport = fields.choice("transport", ("usb", "tcp"), default="usb")
    wlan_ip = fields.text("wlan_ip", default=None, nullable=True)
    if wlan_ip is not None:
        _check_interface_address(wlan_ip, f"{fields.where}.wlan_ip")
    route_default = wlan_ip.split("/")[0] if wlan_ip else None
    route_src = fields.text("route_src", default=route_default, nullable=True)
    if route_src is not None:
        _check_interface_address(route_src, f"{fields.where}.route_src")
    return {
        "serial": serial,
        "state": fields.choice("state", STATES, default="device"),
        "transport": transport,
        "usb_path": fields.text("usb_path", nullable=True,
                                default=f"usb:1-{index + 1}" if transport == "usb" else None),
        "model": fields.text("model", default=sanitize_model(props.get("ro.product.model", ""))),
        "device": fields.text("device", default=props.get("ro.product.device", "")),
        "product": fields.text("product", default=props.get("ro.product.name", "")),
        "props": props,
        "wlan_ip": wlan_ip,
        "route_src": route_src,
        "becomes": [_becoming(_Fields(b, f"{fields.where}.becomes[{i}]"))
                    for i, b in enumerate(fields.list("becomes"))],
        "shell_v2": shell_v2,
        # Without the shell protocol adbd hands the line one stream, so stderr
        # arrives on stdout; with it the two stay apart.
        "stderr_to_stdout": fields.flag("stderr_to_stdout", default=not shell_v2),
        "reboot_calls": fields.count("reboot_calls", default=2),
    }


def _becoming(fields: _Fields) -> dict:
    fields.allow("after_calls", "state")
    return {"after_calls": fields.count("after_calls", required=True),
            "state": fields.choice("state", STATES, required=True)}


def _wireless(fields: _Fields, serials: list[str]) -> dict:
    fields.allow("pair", "connect")
    pair_value = fields.raw("pair")
    if isinstance(pair_value, dict):
        pair_value = [pair_value]
    pairs = [_pairing(_Fields(p, f"wireless.pair[{i}]"), serials)
             for i, p in enumerate(_list(pair_value, "wireless.pair"))]
    connect = {}
    for address, target in fields.object("connect").items():
        connect[address] = _connectable(target, f"wireless.connect.{address}", serials)
    return {"pair": pairs, "connect": connect}


def _pairing(fields: _Fields, serials: list[str]) -> dict:
    fields.allow("address", "code", "output", "serial")
    address = fields.text("address", required=True)
    serial = fields.text("serial", default=serials[0] if len(serials) == 1 else None,
                         nullable=True)
    if serial is not None and serial not in serials:
        fields.fail("serial", f"no phone with serial '{serial}' in devices")
    guid = f"adb-{serial or 'unknown'}-sim"
    return {
        "address": address,
        "code": fields.text("code", required=True),
        "output": fields.text("output", default=f"Successfully paired to {address} [guid={guid}]"),
        "serial": serial,
    }


def _connectable(target, where: str, serials: list[str]) -> dict:
    if isinstance(target, str):
        target = {"serial": target}
    fields = _Fields(target, where)
    fields.allow("serial", "needs_pairing", "state")
    serial = fields.text("serial", required=True)
    if serial not in serials:
        fields.fail("serial", f"no phone with serial '{serial}' in devices")
    return {"serial": serial, "needs_pairing": fields.flag("needs_pairing", default=False),
            "state": fields.choice("state", STATES, default="device")}


def _fault(fields: _Fields) -> dict:
    fields.allow("match", "action", "serial", "times", "after", "exit", "stdout", "stderr",
                 "seconds", "signal", "calls")
    action = fields.choice("action", FAULT_ACTIONS, required=True)
    match = [_text(m, f"{fields.where}.match[{i}]") for i, m in enumerate(fields.list("match"))]
    signal_name = None
    if action == "signal":
        signal_name = _signal_name(fields.text("signal", default="KILL"), fields)
    serial = fields.text("serial", default=None, nullable=True)
    if action == "vanish" and serial is None:
        fields.fail("serial", "a vanish fault must name the phone that vanishes")
    return {
        "match": match,
        "action": action,
        "serial": serial,
        # A phone that vanished on every listing would never come back.
        "times": fields.count("times", default=1 if action == "vanish" else None, nullable=True),
        "after": fields.count("after", default=0),
        "exit": fields.integer("exit", default=1 if action == "fail" else 0),
        "stdout": fields.text("stdout", default=""),
        "stderr": fields.text("stderr", default=""),
        "seconds": fields.seconds("seconds",
                                  default=DEFAULT_HANG_SECONDS if action == "hang" else 0.0),
        "signal": signal_name,
        "calls": fields.count("calls", default=1),
    }


def _signal_name(name: str, fields: _Fields) -> str:
    canonical = name.upper()
    if not canonical.startswith("SIG"):
        canonical = "SIG" + canonical
    if canonical not in signal.Signals.__members__:
        fields.fail("signal", f"unknown signal '{name}'")
    return canonical


def _files(fields: _Fields) -> dict:
    return {path: _text(content, f"files.{path}") for path, content in fields.items()}


def _check_interface_address(value: str, where: str) -> None:
    try:
        ipaddress.IPv4Interface(value)
    except ValueError:
        raise ScenarioError(f"{where}: expected an IPv4 address like 192.168.1.42 "
                            f"or 192.168.1.42/24, got '{value}'") from None


def _no_duplicates(values: list[str], where: str) -> None:
    seen = set()
    for value in values:
        if value in seen:
            raise ScenarioError(f"{where}: serial '{value}' appears twice")
        seen.add(value)


def _text(value, where: str) -> str:
    if not isinstance(value, str):
        raise ScenarioError(f"{where}: expected a string, got {_kind(value)}")
    return value


def _list(value, where: str) -> list:
    if value is None:
        return []
    if not isinstance(value, list):
        raise ScenarioError(f"{where}: expected a list, got {_kind(value)}")
    return value


def _kind(value) -> str:
    names = {dict: "an object", list: "a list", str: "a string", bool: "true/false",
             int: "a number", float: "a number", type(None): "null"}
    return names.get(type(value), type(value).__name__)


_MISSING = object()


class _Fields:
    """Typed access to one JSON object's fields, with errors naming the field.

    Keys starting with "_" are free for comments ("_about": "...").
    """

    def __init__(self, value, where: str):
        if value is None:
            value = {}
        if not isinstance(value, dict):
            raise ScenarioError(f"{where or 'scenario'}: expected an object, got {_kind(value)}")
        self.value = value
        self.where = where

    def name(self, key: str) -> str:
        return f"{self.where}.{key}" if self.where else key

    def fail(self, key: str, message: str):
        raise ScenarioError(f"{self.name(key)}: {message}")

    def allow(self, *keys: str) -> None:
        for key in self.value:
            if key not in keys and not key.startswith("_"):
                raise ScenarioError(f"{self.where or 'top level'}: unknown field '{key}' "
                                    f"(known: {', '.join(keys)})")

    def items(self):
        return [(k, v) for k, v in self.value.items() if not k.startswith("_")]

    def raw(self, key: str):
        return self.value.get(key)

    def _get(self, key: str, required: bool, default, nullable: bool, check, expected: str):
        value = self.value.get(key, _MISSING)
        if value is _MISSING:
            if required:
                self.fail(key, "missing")
            return default
        if value is None and nullable:
            return None
        if not check(value):
            self.fail(key, f"expected {expected}, got {_kind(value)}")
        return value

    def text(self, key, required=False, default="", nullable=False):
        return self._get(key, required, default, nullable,
                         lambda v: isinstance(v, str), "a string")

    def flag(self, key, default=False):
        return self._get(key, False, default, False, lambda v: isinstance(v, bool), "true/false")

    def integer(self, key, default=0):
        return self._get(key, False, default, False,
                         lambda v: isinstance(v, int) and not isinstance(v, bool), "a whole number")

    def count(self, key, required=False, default=0, nullable=False):
        return self._get(key, required, default, nullable,
                         lambda v: isinstance(v, int) and not isinstance(v, bool) and v >= 0,
                         "a whole number >= 0")

    def seconds(self, key, default=0.0):
        value = self._get(key, False, default, False,
                          lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
                          "a number of seconds")
        if not 0 <= value <= MAX_SECONDS:
            self.fail(key, f"expected 0 to {MAX_SECONDS:.0f} seconds, got {value}")
        return float(value)

    def choice(self, key, choices, required=False, default=None):
        value = self.text(key, required=required, default=default)
        if value not in choices:
            self.fail(key, f"expected one of {', '.join(choices)}, got '{value}'")
        return value

    def list(self, key):
        return _list(self.value.get(key), self.name(key))

    def object(self, key):
        return _Fields(self.value.get(key), self.name(key))
