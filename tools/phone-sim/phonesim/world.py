"""The phones' changing state, as kept in state.json.

state.json is made from the scenario on the first call and again whenever
scenario.json changes (its sha256 is remembered), so editing the scenario
always gives a fresh phone. Its shape:

    {"scenario_sha256": "...",
     "phones": {"R58M40ABCDE": {...the scenario's device, props included...}},
     "listings": 3,                      # `devices` calls so far, drives "becomes"
     "faults": {"0": {"seen": 2, "fired": 1}},
     "gone": {"R58M40ABCDE": 1},         # invocations the transport stays absent
     "unplugged": ["R58M40ABCDE"],       # absent until plugged back (`adb --sim-plug`)
     "forgotten": ["192.168.1.42:5555"],  # "tcp" phones a new server knows only after connect
     "server_banner": "...",             # what the next invocation prints as it starts a server
     "transport_ids": {"R58M40ABCDE": 1}, "next_transport_id": 2,
     "connectable": {"192.168.1.42:5555": {"serial": "...", "needs_pairing": false,
                                           "state": "device", "from_tcpip": true}},
     "connected": [{"address": "192.168.1.42:5555", "serial": "...", "state": "device",
                    "transport_id": 2}],
     "paired": ["R58M40ABCDE"],
     "reboots": {"R58M40ABCDE": 1}}
"""

from __future__ import annotations

import copy
import os

from . import paths


# The phone's folders; /sdcard is also /storage/emulated/0 and /storage/self/primary,
# through relative links that resolve the same on the host and inside the jail.
PHONE_FOLDERS = ("sdcard", "data/local/tmp", "data/data", "data/app", "storage/emulated",
                 "storage/self", "system")
PHONE_LINKS = (("storage/emulated/0", "../../sdcard"), ("storage/self/primary", "../emulated/0"))


def fresh(scenario: dict, digest: str) -> dict:
    phones = {d["serial"]: copy.deepcopy(d) for d in scenario["devices"]}
    return {
        "scenario_sha256": digest,
        "phones": phones,
        "listings": 0,
        "faults": {},
        "gone": {},
        "unplugged": [],
        "transport_ids": {serial: i + 1 for i, serial in enumerate(phones)},
        "next_transport_id": len(phones) + 1,
        "connectable": {address: dict(target, from_tcpip=False)
                        for address, target in scenario["wireless"]["connect"].items()},
        "connected": [],
        "paired": [],
        "reboots": {},
        "mdns_services": copy.deepcopy(scenario["mdns_services"]),
    }


def current(home: paths.Home, scenario: dict, digest: str, saved: dict | None) -> dict:
    """The saved state, or a fresh one when there is none or the scenario changed."""
    if saved is not None and saved.get("scenario_sha256") == digest:
        return saved
    seed_phone_files(home, scenario)
    state = fresh(scenario, digest)
    for phone in state["phones"].values():
        start_phone(home, phone)
    return state


def start_phone(home: paths.Home, phone: dict) -> None:
    """The phone's changing parts beside its scenario fields: packages (with APK
    files in the phone folder), launcher data, settings and what tools recorded."""
    from . import packages  # only for a fresh phone: it needs zipfile and friends
    packages.seed(home, phone)
    phone["launcher"].update({"pushes": []})
    phone.update({
        "intents": [],               # every `am` call, as am parsed it
        "settings": copy.deepcopy(phone["settings"]),
        "grants": [],                # [package, permission]
        "deviceidle_whitelist": [],
        "pending_files": [],         # [{"path", "text", "after_calls"}]: launcher writes yet to land
        "sessions": {},              # install sessions: id -> {"package", "files", ...}
        "next_session": 1155374130,
        "owner": phone["device_owner"]["owner"],
        "boot_polls_left": 0,
        "unauthorized_left": 0,
        "install_questions": [],     # [{"package", "answer"}]: each install the phone asked about
        "install_refused": [],       # packages whose install its person refused: never asked again
        "asking": None,              # the package the phone is asking about now
    })
    if phone["refuses"]["installs"] in ("verification", "aborted"):
        phone["settings"]["global"].setdefault("verifier_verify_adb_installs", "1")


def seed_phone_files(home: paths.Home, scenario: dict) -> None:
    """Lays out the phone's folders and the scenario's "files"."""
    for folder in PHONE_FOLDERS:
        os.makedirs(os.path.join(home.phone_root, folder), exist_ok=True)
    for link, target in PHONE_LINKS:
        where = os.path.join(home.phone_root, link)
        if not os.path.lexists(where):
            os.symlink(target, where)
    for remote, content in scenario["files"].items():
        local = paths.phone_path(home, remote)
        os.makedirs(os.path.dirname(local), exist_ok=True)
        with open(local, "w", encoding="utf-8") as f:
            f.write(content)


def phone_state(state: dict, serial: str) -> str:
    """The phone's connection state now: its "state", changed by each "becomes"
    whose after_calls is no more than the `devices` listings made so far."""
    phone = state["phones"][serial]
    word = phone["state"]
    for change in sorted(phone["becomes"], key=lambda c: c["after_calls"]):
        if change["after_calls"] <= state["listings"]:
            word = change["state"]
    if word == "device" and phone.get("unauthorized_left", 0) > 0:
        return "unauthorized"
    return word


def new_transport_id(state: dict) -> int:
    number = state["next_transport_id"]
    state["next_transport_id"] = number + 1
    return number


def count_down_gone(state: dict) -> set[str]:
    """Serials absent during this invocation; each absence lasts one invocation less.

    A transport that comes back gets a new transport id, as it does with real adb.
    """
    absent = {serial for serial, left in state["gone"].items() if left > 0}
    unplugged = set(state.get("unplugged", ()))
    remaining = {}
    for serial in absent:
        left = state["gone"][serial] - 1
        if left > 0:
            remaining[serial] = left
        else:
            _renew_transport_id(state, serial)
    state["gone"] = remaining
    for serial in absent - set(remaining):
        if serial in state["phones"]:
            _revive_links(state, serial)
    return absent | unplugged | set(state.get("forgotten", ()))


def count_down_one(state: dict, serial: str) -> None:
    """One call less of the absence of one transport, as count_down_gone() counts every one:
    for the daemon's face, where a phone that is away hears no calls."""
    left = state["gone"].get(serial, 0) - 1
    if left > 0:
        state["gone"][serial] = left
        return
    state["gone"].pop(serial, None)
    _renew_transport_id(state, serial)
    if serial in state["phones"]:
        _revive_links(state, serial)


def _revive_links(state: dict, serial: str) -> None:
    """A phone back from a reboot: a lingering link to an address it listens on again
    comes back up."""
    for link in state["connected"]:
        target = state["connectable"].get(link["address"])
        if link.get("stale") and target is not None and target["serial"] == serial:
            link["state"] = target["state"]
            link["stale"] = False


def make_gone(state: dict, serial: str, invocations: int) -> None:
    """The transport stays absent for the next `invocations` invocations."""
    if invocations > 0:
        state["gone"][serial] = max(state["gone"].get(serial, 0), invocations)


def _renew_transport_id(state: dict, serial: str) -> None:
    if serial in state["transport_ids"]:
        state["transport_ids"][serial] = new_transport_id(state)
    for link in state["connected"]:
        if link["address"] == serial:
            link["transport_id"] = new_transport_id(state)


def unplug(state: dict, serial: str) -> None:
    """The transport is absent from the next invocation on, until plug_back()."""
    unplugged = state.setdefault("unplugged", [])
    if serial not in unplugged:
        unplugged.append(serial)


def plug_back(state: dict, serial: str) -> bool:
    """An unplugged transport is listed again, with a new transport id; False when it was not
    unplugged."""
    unplugged = state.get("unplugged", [])
    if serial not in unplugged:
        return False
    unplugged.remove(serial)
    if state["gone"].get(serial, 0) == 0:
        _renew_transport_id(state, serial)
    return True


# What adb prints on stderr when it starts a server of its own: after `adb kill-server`, and when
# the server running is another adb's (which it kills first).
SERVER_STARTED = "* daemon not running; starting now at tcp:5037\n* daemon started successfully\n"
CLIENT_VERSION = 41


def restart_server(state: dict, usb_calls: int, other_version: int | None) -> None:
    """The adb server goes and a new one starts that knows no phone yet: each USB phone is
    absent for `usb_calls` invocations (it comes back by itself, with a new transport id), every
    Wi-Fi link is gone until `adb connect` makes it again. The next invocation prints the start:
    plainly, or, when `other_version` took the server, with the version clash first."""
    for serial, phone in state["phones"].items():
        if phone["transport"] == "usb":
            make_gone(state, serial, max(usb_calls, 1))
        elif serial not in state.setdefault("forgotten", []):
            state["forgotten"].append(serial)
    state["connected"] = []
    banner = SERVER_STARTED
    if other_version is not None:
        banner = (f"adb server version ({other_version}) doesn't match this client "
                  f"({CLIENT_VERSION}); killing...\n* daemon started successfully\n")
    state["server_banner"] = banner


def take_server_banner(state: dict) -> str:
    """The start of a new server, printed once, by the first invocation after it went."""
    return state.pop("server_banner", "")


def vanish_now(state: dict, serial: str, invocations: int, absent: set[str]) -> None:
    """Absent from this invocation on, `invocations` invocations in all."""
    absent.add(serial)
    if invocations > 1:
        make_gone(state, serial, invocations - 1)
    else:
        _renew_transport_id(state, serial)
