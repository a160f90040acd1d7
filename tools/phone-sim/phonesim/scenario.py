"""Reads scenario.json, checks it and fills in the defaults.

Everything else works on the normalized dictionary returned by load(), so
only this module knows which fields are optional. A broken file raises
ScenarioError with a message naming the offending field, e.g.
"devices[0].becomes[1].after_calls: expected a whole number >= 0".
"""

from __future__ import annotations

import base64
try:  # the built-in module starts faster than hashlib's OpenSSL one
    from _sha256 import sha256
except ImportError:
    from hashlib import sha256
import ipaddress
import json
import re
import signal

# Connection states adb can report for a transport.
STATES = ("device", "unauthorized", "offline", "recovery", "rescue", "sideload",
          "authorizing", "connecting", "no permissions")
FAULT_ACTIONS = ("fail", "output", "hang", "latency", "signal", "vanish", "unplug",
                 "server_restart")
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
    return normalize(document), sha256(raw).hexdigest()


def normalize(document) -> dict:
    top = _Fields(document, "")
    top.allow("devices", "wireless", "mdns_services", "faults", "files")
    from . import makers
    devices = [_device(_Fields(makers.apply(d, f"devices[{i}]") if isinstance(d, dict) else d,
                               f"devices[{i}]"), i)
               for i, d in enumerate(top.list("devices"))]
    serials = [d["serial"] for d in devices]
    _no_duplicates(serials, "devices")
    return {
        "devices": devices,
        "wireless": _wireless(top.object("wireless"), serials),
        "mdns_services": [_service(line, f"mdns_services[{i}]", serials)
                          for i, line in enumerate(top.list("mdns_services"))],
        "faults": [_fault(_Fields(f, f"faults[{i}]"))
                   for i, f in enumerate(top.list("faults"))],
        "files": _files(top.object("files")),
    }


def _service(value, where: str, serials: list[str]) -> dict:
    """A line of `adb mdns services`, shown always or only after a phone's first reboot."""
    if isinstance(value, str):
        return {"line": value, "after_reboot_of": None}
    fields = _Fields(value, where)
    fields.allow("line", "after_reboot_of")
    serial = fields.text("after_reboot_of", default=None, nullable=True)
    if serial is not None and serial not in serials:
        fields.fail("after_reboot_of", f"no phone with serial '{serial}' in devices")
    return {"line": fields.text("line", required=True), "after_reboot_of": serial}


def sanitize_model(model: str) -> str:
    """adb shows the model with all but letters and digits as '_': SM-A505F -> SM_A505F."""
    return re.sub(r"[^A-Za-z0-9]", "_", model)


def _device(fields: _Fields, index: int) -> dict:
    fields.allow("serial", "state", "transport", "model", "device", "product", "props",
                 "wlan_ip", "route_src", "becomes", "shell_v2", "stderr_to_stdout",
                 "usb_path", "reboot_calls", "packages", "accounts", "launcher",
                 "install_failures", "uninstall_failures", "clear_failures", "commit_failures",
                 "tmp_full", "device_owner", "boot_polls", "unauthorized_after_reboot",
                 "reboot_ports", "pm_start_seconds", "users", "account_dump", "android",
                 "refuses", "install_confirm", "after_reboots", "settings", "maker", "mobile_ip",
                 "hotspot_ip", "conditions")
    from . import makers
    serial = fields.text("serial", required=True)
    maker = fields.text("maker", default=None, nullable=True)
    shell_v2 = fields.flag("shell_v2", default=False)
    if not serial or any(c.isspace() for c in serial):
        fields.fail("serial", "expected a non-empty serial without spaces")
    props = {}
    for name, value in fields.object("props").items():
        props[name] = _text(value, f"{fields.where}.props.{name}")
    props.setdefault("ro.serialno", serial)
    android = _android(fields)
    props.setdefault("ro.build.version.release", RELEASES[android])
    props.setdefault("ro.build.version.sdk", str(SDK_LEVELS[android]))
    transport = fields.choice("transport", ("usb", "tcp"), default="usb")
    users = _users(fields)
    wlan_ip = fields.text("wlan_ip", default=None, nullable=True)
    if wlan_ip is not None:
        _check_interface_address(wlan_ip, f"{fields.where}.wlan_ip")
    route_default = wlan_ip.split("/")[0] if wlan_ip else None
    route_src = fields.text("route_src", default=route_default, nullable=True)
    if route_src is not None:
        _check_interface_address(route_src, f"{fields.where}.route_src")
    # Mobile data (rmnet_data0) and the phone's own hotspot (swlan0), beside its Wi-Fi.
    others = {}
    for key in ("mobile_ip", "hotspot_ip"):
        others[key] = fields.text(key, default=None, nullable=True)
        if others[key] is not None:
            _check_interface_address(others[key], f"{fields.where}.{key}")
    return {
        **others,
        "serial": serial,
        "android": android,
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
        "packages": _packages(fields, users),
        "users": users,
        "account_dump": _account_dump(fields.object("account_dump"), android),
        "accounts": [_account(_Fields(a, f"{fields.where}.accounts[{i}]"), users)
                     for i, a in enumerate(fields.list("accounts"))],
        "launcher": _launcher(fields.object("launcher")),
        "install_failures": _messages(fields.object("install_failures")),
        "uninstall_failures": _messages(fields.object("uninstall_failures")),
        "clear_failures": _messages(fields.object("clear_failures")),
        "commit_failures": _messages(fields.object("commit_failures")),
        "tmp_full": _tmp_full(fields.object("tmp_full")),
        "device_owner": _device_owner(fields.object("device_owner"), users),
        "boot_polls": fields.count("boot_polls", default=0),
        "unauthorized_after_reboot": fields.count("unauthorized_after_reboot", default=0),
        "reboot_ports": [_port(p, f"{fields.where}.reboot_ports[{i}]")
                         for i, p in enumerate(fields.list("reboot_ports"))],
        # What a real phone spends starting pm's Java process, paid by every pm call.
        "pm_start_seconds": fields.seconds("pm_start_seconds", default=0.0),
        "refuses": _refuses(fields.object("refuses"), partial=False),
        "install_confirm": _install_confirm(fields),
        "after_reboots": [_after_reboot(_Fields(c, f"{fields.name('after_reboots')}[{i}]"))
                          for i, c in enumerate(fields.list("after_reboots"))],
        "settings": _settings(fields.object("settings")),
        "maker": maker,
        "menu": makers.menu(maker),
        "conditions": _conditions(fields.object("conditions")),
    }


def _conditions(fields: _Fields) -> dict:
    from . import conditions
    fields.allow(*conditions.NAMES)
    result = {}
    for name in conditions.NAMES:
        rule = fields.object(name)
        rule.allow("after_reads", "after_seconds", "never")
        result[name] = {"after_reads": rule.count("after_reads", default=0),
                        "after_seconds": rule.seconds("after_seconds", default=0.0),
                        "never": rule.flag("never", default=False)}
    return result


def _refuses(fields: _Fields, partial: bool) -> dict:
    """Which commands from the computer the phone refuses (see switches.py for the texts).
    `partial`: only the switches named (a change after a reboot)."""
    from . import switches
    fields.allow(*switches.SWITCHES)
    readers = {
        "installs": lambda: _install_form(fields),
        "settings": lambda: fields.flag("settings", default=False),
        "grants": lambda: fields.flag("grants", default=False),
        "clear": lambda: _either(fields, "clear", tuple(switches.CLEAR_REFUSALS)),
        "owner_precondition": lambda: fields.count("owner_precondition", default=None,
                                                   nullable=True),
        "device_admins": lambda: fields.flag("device_admins", default=False),
    }
    return {name: read() for name, read in readers.items()
            if not partial or name in fields.value}


def _install_form(fields: _Fields):
    from . import switches
    value = fields.raw("installs")
    if value is True:
        return "user_restricted"
    return _either(fields, "installs", tuple(switches.INSTALL_REFUSALS))


def _either(fields: _Fields, key: str, forms: tuple[str, ...]):
    """false (the default) or the name of one of the forms."""
    value = fields.raw(key)
    if value is None or value is False:
        return False
    if value not in forms:
        fields.fail(key, f"expected false or one of {', '.join(forms)}, got {value!r}")
    return value


CONFIRM_ANSWERS = ("accept", "refuse", "never")


def _install_confirm(device: _Fields) -> dict | None:
    """The phone asks its person to confirm each install from the computer (MIUI's security
    centre): {"answer", "seconds"} or a list "answers" of them, one used per install asked,
    the last one standing for all later installs; "gives_up_seconds" without an answer."""
    value = device.raw("install_confirm")
    if value is None or value is False:
        return None
    fields = _Fields(value, device.name("install_confirm"))
    fields.allow("answer", "seconds", "answers", "gives_up_seconds")
    if fields.raw("answers") is not None:
        if fields.raw("answer") is not None:
            fields.fail("answer", "give either answer or answers")
        answers = [_confirm_answer(_Fields(a, f"{fields.name('answers')}[{i}]"))
                   for i, a in enumerate(fields.list("answers"))]
        if not answers:
            fields.fail("answers", "expected at least one answer")
    else:
        answers = [_confirm_answer(fields, allow=False)]
    return {"answers": answers, "gives_up_seconds": fields.seconds("gives_up_seconds",
                                                                  default=10.0)}


def _confirm_answer(fields: _Fields, allow: bool = True) -> dict:
    if allow:
        fields.allow("answer", "seconds")
    return {"answer": fields.choice("answer", CONFIRM_ANSWERS, default="accept"),
            "seconds": fields.seconds("seconds", default=1.0)}


def _after_reboot(fields: _Fields) -> dict:
    fields.allow("reboot", "refuses")
    reboot = fields.count("reboot", required=True)
    if reboot < 1:
        fields.fail("reboot", "expected the number of a reboot, 1 or more")
    return {"reboot": reboot, "refuses": _refuses(fields.object("refuses"), partial=True)}


def _settings(fields: _Fields) -> dict:
    fields.allow("secure", "global", "system")
    return {namespace: {key: _text(value, f"{fields.name(namespace)}.{key}")
                        for key, value in fields.object(namespace).items()}
            for namespace in ("secure", "global", "system")}


# The Android releases a phone may run, with the API level each reports. 8 is 8.0 (Oreo's
# first release, API 26); 8.1 (27) prints the same tools' answers.
SDK_LEVELS = {8: 26, 9: 28, 10: 29, 11: 30, 12: 31, 13: 33, 14: 34, 15: 35}
RELEASES = {8: "8.0.0", **{n: str(n) for n in range(9, 16)}}
# Android 14: `dpm` is `cmd device_policy` (with `list-owners`) and a refused shell command
# says "Exception occurred while executing", as every test written before phones had a
# version expects.
DEFAULT_ANDROID = 14


def _android(fields: _Fields) -> int:
    value = fields.count("android", default=DEFAULT_ANDROID)
    if value not in SDK_LEVELS:
        fields.fail("android", f"expected an Android release from 8 to 15, got {value}")
    return value


def android_version(phone: dict) -> int:
    """The phone's Android release (8 to 15); a state saved before phones had one is 14's."""
    return phone.get("android", DEFAULT_ANDROID)


# What every simulated phone has besides the scenario's packages: the system
# image's own apps. Settings and the Play Store have launcher icons.
BASE_SYSTEM_PACKAGES = (
    ("android", "Android System", False),
    ("com.android.systemui", "System UI", False),
    ("com.android.settings", "Settings", True),
    ("com.android.phone", "Phone Services", False),
    ("com.google.android.gms", "Google Play services", False),
    ("com.google.android.gsf", "Google Services Framework", False),
    ("com.android.vending", "Google Play Store", True),
)
PACKAGE_NAME = re.compile(r"^[A-Za-z][A-Za-z0-9_]*(\.[A-Za-z][A-Za-z0-9_]*)+$")


def _packages(device: _Fields, users: list[dict]) -> list[dict]:
    given = [_package(_Fields(p, f"{device.where}.packages[{i}]"), users)
             for i, p in enumerate(device.list("packages"))]
    names = [p["package"] for p in given]
    for i, name in enumerate(names):
        if name in names[:i]:
            device.fail("packages", f"package '{name}' appears twice")
    base = [_package(_Fields({"package": name, "label": label, "system": True,
                              "launchable": launchable, "icons": {}}, "base"), users)
            for name, label, launchable in BASE_SYSTEM_PACKAGES if name not in names]
    return base + given


def _package(fields: _Fields, users: list[dict]) -> dict:
    fields.allow("package", "label", "system", "splits", "icons", "entries", "apk",
                 "debuggable", "launchable", "version_code", "export_icon", "signature", "users")
    name = fields.text("package", required=True)
    if not PACKAGE_NAME.match(name) and name != "android":
        fields.fail("package", f"not an Android package name: '{name}'")
    system = fields.flag("system", default=False)
    icons_value = fields.raw("icons")
    if icons_value is None:
        icons = None
    else:
        icons = {}
        for path, value in _Fields(icons_value, fields.name("icons")).items():
            if not isinstance(value, (str, dict)):
                fields.fail("icons", f"{path}: expected a colour \"#RRGGBB\" or "
                                     "{\"color\", \"size\"}")
            icons[path] = value
    entries = {}
    for path, value in fields.object("entries").items():
        if isinstance(value, dict) and isinstance(value.get("base64"), str):
            try:
                entries[path] = {"base64": base64.b64decode(value["base64"],
                                                            validate=True).hex()}
            except ValueError:
                fields.fail("entries", f"{path}: bad base64")
        elif isinstance(value, dict) and set(value) == {"png_zeros"}:
            size = value["png_zeros"]
            if not isinstance(size, int) or isinstance(size, bool) or size < 8:
                fields.fail("entries", f"{path}: png_zeros must be a whole number of at least 8")
            entries[path] = {"png_zeros": size}
        else:
            entries[path] = _text(value, f"{fields.name('entries')}.{path}")
    return {
        "package": name,
        "label": fields.text("label", default=name),
        "system": system,
        "splits": [_text(v, f"{fields.name('splits')}[{i}]")
                   for i, v in enumerate(fields.list("splits"))],
        "icons": icons,
        "entries": entries,
        "apk": fields.text("apk", default=None, nullable=True),
        "debuggable": fields.flag("debuggable", default=name == LAUNCHER),
        "launchable": fields.flag("launchable", default=not system),
        "version_code": fields.count("version_code", default=1),
        "export_icon": fields.flag("export_icon", default=True),
        "signature": fields.text("signature", default="sim-release"),
        "users": _package_users(fields, users),
    }


def _package_users(fields: _Fields, users: list[dict]) -> list[int] | None:
    """The users the app is installed for; None (the default) is every user of the phone."""
    if fields.raw("users") is None:
        return None
    ids = [u["id"] for u in users]
    listed = []
    for i, value in enumerate(fields.list("users")):
        if not isinstance(value, int) or isinstance(value, bool) or value not in ids:
            fields.fail("users", f"[{i}]: expected the id of one of the phone's users, "
                                 f"got {_kind(value)}")
        if value in listed:
            fields.fail("users", f"user {value} appears twice")
        listed.append(value)
    return listed


LAUNCHER = "com.quendar.launcher"


def _users(device: _Fields) -> list[dict]:
    """The phone's users in id order, as Android keeps them; the owner (id 0) is always one."""
    listed = device.list("users")
    if not listed:
        listed = [{"id": 0}]
    users = []
    for i, value in enumerate(listed):
        fields = _Fields(value, f"{device.name('users')}[{i}]")
        fields.allow("id", "name", "flags", "locked", "services_loaded", "shell_access")
        user_id = fields.count("id", required=True)
        users.append({
            "id": user_id,
            "name": fields.text("name", default="Owner" if user_id == 0 else f"User {user_id}"),
            "flags": fields.text("flags", default="c13" if user_id == 0 else "10"),
            "locked": fields.flag("locked", default=False),
            "services_loaded": fields.flag("services_loaded", default=True),
            # False for a user the shell may not see (Samsung's Secure Folder): asking the
            # package manager about it is a SecurityException.
            "shell_access": fields.flag("shell_access", default=True),
        })
    ids = [u["id"] for u in users]
    if 0 not in ids:
        device.fail("users", "the owner, id 0, must be one of them")
    if len(set(ids)) != len(ids):
        device.fail("users", "an id appears twice")
    if not next(u for u in users if u["id"] == 0)["shell_access"]:
        device.fail("users", "the shell always sees the owner, user 0")
    return sorted(users, key=lambda u: u["id"])


def _account_dump(fields: _Fields, android: int) -> dict:
    """The dump's own "android" may name a release before 8 (no visibility part before 8, no
    history before 7); it is the phone's release unless given."""
    fields.allow("android", "sessions", "history", "timeouts")
    return {
        "android": fields.count("android", default=android),
        "timeouts": fields.count("timeouts", default=0),
        "sessions": [_text(s, f"{fields.name('sessions')}[{i}]")
                     for i, s in enumerate(fields.list("sessions"))],
        "history": [_text(r, f"{fields.name('history')}[{i}]")
                    for i, r in enumerate(fields.list("history"))],
    }


def _account(fields: _Fields, users: list[dict]) -> dict:
    fields.allow("name", "type", "owner", "survives_clear", "survives_uninstall",
                 "survives_reboot", "helper_can_remove", "user")
    user = fields.count("user", default=0)
    if user not in [u["id"] for u in users]:
        fields.fail("user", f"no user with id {user} in users")
    return {
        "user": user,
        "name": fields.text("name", required=True),
        "type": fields.text("type", required=True),
        "owner": fields.text("owner", default=None, nullable=True),
        "survives_clear": fields.flag("survives_clear", default=False),
        "survives_uninstall": fields.flag("survives_uninstall", default=False),
        "survives_reboot": fields.flag("survives_reboot", default=False),
        "helper_can_remove": fields.flag("helper_can_remove", default=True),
    }


def _launcher(fields: _Fields) -> dict:
    fields.allow("token", "export_to", "export_delay_calls", "export_text", "wrap_icons",
                 "config_delay_calls", "config_text", "config")
    config = {}
    for key, value in fields.object("config").items():
        config[key] = _text(value, f"{fields.name('config')}.{key}")
    return {
        "token": fields.text("token", default=None, nullable=True),
        "export_to": fields.choice("export_to", ("shared", "private", "never"),
                                   default="shared"),
        "export_delay_calls": fields.count("export_delay_calls", default=0),
        "export_text": fields.text("export_text", default=None, nullable=True),
        "wrap_icons": fields.flag("wrap_icons", default=False),
        "config_delay_calls": fields.count("config_delay_calls", default=0),
        "config_text": fields.text("config_text", default=None, nullable=True),
        "config": config,
    }


def _messages(fields: _Fields) -> dict:
    """package -> list of failure texts, one used up per attempt."""
    result = {}
    for package, messages in fields.items():
        where = f"{fields.where}.{package}"
        result[package] = [_text(m, f"{where}[{i}]") for i, m in enumerate(_list(messages, where))]
    return result


def _tmp_full(fields: _Fields) -> dict:
    fields.allow("packages", "after_bytes")
    return {"packages": [_text(p, f"{fields.name('packages')}[{i}]")
                         for i, p in enumerate(fields.list("packages"))],
            "after_bytes": fields.count("after_bytes", default=None, nullable=True)}


def _device_owner(fields: _Fields, users: list[dict]) -> dict:
    fields.allow("owner", "refusals", "users", "profile_owners")
    profile_owners = []
    for i, value in enumerate(fields.list("profile_owners")):
        po = _Fields(value, f"{fields.name('profile_owners')}[{i}]")
        po.allow("user", "admin")
        user = po.count("user", required=True)
        if user not in [u["id"] for u in users]:
            po.fail("user", f"no user with id {user} in users")
        if user in [p["user"] for p in profile_owners]:
            po.fail("user", f"user {user} has a profile owner already")
        admin = po.text("admin", required=True)
        if "/" not in admin:
            po.fail("admin", f"expected a component like pkg/.Admin, got '{admin}'")
        profile_owners.append({"user": user, "admin": admin})
    return {"owner": fields.text("owner", default=None, nullable=True),
            "refusals": [_text(m, f"{fields.name('refusals')}[{i}]")
                         for i, m in enumerate(fields.list("refusals"))],
            "users": fields.count("users", default=len(users)),
            "profile_owners": profile_owners}


def _port(value, where: str) -> int:
    if not isinstance(value, int) or isinstance(value, bool) or not 0 < value < 65536:
        raise ScenarioError(f"{where}: expected a port number, got {_kind(value)}")
    return value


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
                 "seconds", "signal", "calls", "version")
    action = fields.choice("action", FAULT_ACTIONS, required=True)
    match = [_text(m, f"{fields.where}.match[{i}]") for i, m in enumerate(fields.list("match"))]
    signal_name = None
    if action == "signal":
        signal_name = _signal_name(fields.text("signal", default="KILL"), fields)
    serial = fields.text("serial", default=None, nullable=True)
    if action in ("vanish", "unplug") and serial is None:
        article = "an" if action == "unplug" else "a"
        fields.fail("serial", f"{article} {action} fault must name the phone that goes")
    return {
        "match": match,
        "action": action,
        "serial": serial,
        # A phone that vanished on every listing would never come back.
        "times": fields.count("times",
                              default=1 if action in ("vanish", "unplug", "server_restart")
                              else None,
                              nullable=True),
        "after": fields.count("after", default=0),
        "exit": fields.integer("exit", default=1 if action == "fail" else 0),
        "stdout": fields.text("stdout", default=""),
        "stderr": fields.text("stderr", default=""),
        "seconds": fields.seconds("seconds",
                                  default=DEFAULT_HANG_SECONDS if action == "hang" else 0.0),
        "signal": signal_name,
        # For "server_restart": the invocations a USB phone stays away.
        "calls": fields.count("calls", default=2 if action == "server_restart" else 1),
        # For "server_restart": the other adb's server version, or None for a plain restart.
        "version": fields.count("version", default=None, nullable=True),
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
