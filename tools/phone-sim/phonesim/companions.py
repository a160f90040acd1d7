"""What the companion apps do when am reaches them: the Tavelle launcher
(com.quendar.launcher) and the account helper (com.quendar.accountsim).

The launcher, when installed and given the right `auth_token` (the phone's
"launcher.token"; null accepts any):

* .ExportActivity, action com.quendar.launcher.EXPORT_APPS: writes
  exported_apps.json, a JSON array of {"package", "label", "icon"} (icon:
  Base64 of the app's launcher PNG) of the phone's launchable apps, to
  /sdcard/Android/data/com.quendar.launcher/files/ ("export_to": "shared")
  or /data/data/com.quendar.launcher/files/ ("private"), or nowhere ("never");
* .ExportActivity, action com.quendar.launcher.EXPORT_CONFIG: writes
  exported_config.json {"allowedPackages": [...]} to the shared folder;
* .MainActivity, action com.quendar.launcher.PUSH_CONFIG: stores the string
  extras in "launcher.config" and appends them to "launcher.pushes".

A file can be set to land only after some more `adb shell` calls to the
phone ("export_delay_calls", "config_delay_calls"), like a slow launcher.
A wrong token, an unknown action or a launcher that is not installed does
nothing (the phone still prints its "Starting:" line).
"""

from __future__ import annotations

import base64
import json
import os

from . import conditions, paths
from .names import HELPER, LAUNCHER
from .paths import Home

SHARED_FILES = f"/sdcard/Android/data/{LAUNCHER}/files"
PRIVATE_FILES = f"/data/data/{LAUNCHER}/files"
EXPORT_APPS = f"{LAUNCHER}.EXPORT_APPS"
EXPORT_CONFIG = f"{LAUNCHER}.EXPORT_CONFIG"
PUSH_CONFIG = f"{LAUNCHER}.PUSH_CONFIG"
LAUNCHER_ACTIVITIES = (f"{LAUNCHER}.MainActivity", f"{LAUNCHER}.ExportActivity")
CLAIM_AND_REMOVE = f"{HELPER}.CLAIM_AND_REMOVE"


def start_activity(home: Home, phone: dict, intent: dict) -> str | None:
    """Records the start and plays the app's part; returns am's error text, if any."""
    phone["intents"].append({"verb": "start", **_recorded(intent)})
    component = intent["component"]
    if component is None:
        return None  # an implicit intent (e.g. android.settings.SYNC_SETTINGS) always resolves
    package, _, cls = component.partition("/")
    installed = package in phone["installed"]
    if not installed or (package == LAUNCHER and cls not in LAUNCHER_ACTIVITIES):
        return ("Error type 3\n"
                f"Error: Activity class {{{package}/{cls}}} does not exist.\n")
    if package == LAUNCHER:
        from .android import activities
        from .scenario import android_version
        activities.started(phone, component, android_version(phone))
    if package != LAUNCHER or intent["action"] is None:
        return None
    launcher = phone["launcher"]
    extras = intent["extras"]
    if launcher["token"] is not None and extras.get("auth_token") != launcher["token"]:
        return None
    if cls.endswith(".ExportActivity") and intent["action"] == EXPORT_APPS:
        _export_apps(home, phone)
    elif cls.endswith(".ExportActivity") and intent["action"] == EXPORT_CONFIG:
        _export_config(phone)
    elif cls.endswith(".MainActivity") and intent["action"] == PUSH_CONFIG:
        pushed = {k: v for k, v in extras.items() if k != "auth_token"}
        # Until the launcher has stored it, its export shows what it held before.
        if not conditions.pending(phone, "config"):
            launcher["config_shown"] = dict(launcher["config"])
        conditions.start(phone, "config")
        launcher["config"].update({k: v for k, v in pushed.items() if isinstance(v, str)})
        launcher["pushes"].append(dict(extras))
    land_pending_files(home, phone, count_call=False)
    return None


def broadcast(home: Home, phone: dict, intent: dict) -> None:
    """The account helper's CLAIM_AND_REMOVE removes exactly the account named by the
    `type` and `name` extras, unless that account has "helper_can_remove": false."""
    phone["intents"].append({"verb": "broadcast", **_recorded(intent)})
    component = intent["component"] or ""
    if (HELPER not in phone["installed"] or intent["action"] != CLAIM_AND_REMOVE
            or (component and not component.startswith(HELPER + "/"))):
        return
    kind, name = intent["extras"].get("type"), intent["extras"].get("name")
    phone["accounts"] = [a for a in phone["accounts"]
                         if not (a["type"] == kind and a["name"] == name
                                 and a["helper_can_remove"])]


def _recorded(intent: dict) -> dict:
    return {"action": intent["action"], "component": intent["component"],
            "data": intent["data"], "categories": intent["categories"],
            "flags": intent["flags"], "extras": intent["extras"]}


def _export_apps(home: Home, phone: dict) -> None:
    launcher = phone["launcher"]
    if launcher["export_to"] == "never":
        return
    text = launcher["export_text"]
    if text is None:
        text = json.dumps(_exported_apps(home, phone, launcher["wrap_icons"]),
                          ensure_ascii=False)
    folder = SHARED_FILES if launcher["export_to"] == "shared" else PRIVATE_FILES
    _later(phone, f"{folder}/exported_apps.json", text, launcher["export_delay_calls"])


def _exported_apps(home: Home, phone: dict, wrap: bool) -> list[dict]:
    from . import apk
    apps = []
    for name, entry in phone["installed"].items():
        # The launcher runs as the owner: it sees the owner's apps alone.
        users = entry.get("users")
        if not entry["launchable"] or (users is not None and 0 not in users):
            continue
        icon = None
        if entry["export_icon"] and entry["files"]:
            data = apk.launcher_icon(paths.phone_path(home, entry["files"][0]))
            if data is not None:
                icon = base64.b64encode(data).decode("ascii")
                if wrap:  # Android's Base64.DEFAULT breaks lines every 76 characters
                    icon = "\n".join(icon[i:i + 76] for i in range(0, len(icon), 76)) + "\n"
        apps.append({"package": name, "label": entry["label"], "icon": icon})
    return apps


def _export_config(phone: dict) -> None:
    launcher = phone["launcher"]
    text = launcher["config_text"]
    if text is None:
        held = launcher["config"]
        if conditions.pending(phone, "config") and not conditions.seen(phone, "config"):
            held = launcher.get("config_shown", {})
        allowed = held.get("allowed_packages", "")
        text = json.dumps({"allowedPackages": [p for p in allowed.split(",") if p]})
    _later(phone, f"{SHARED_FILES}/exported_config.json", text, launcher["config_delay_calls"])


def _later(phone: dict, remote: str, text: str, calls: int) -> None:
    """The file lands now, or only once `calls` more `adb shell` calls have reached the phone."""
    phone["pending_files"] = [p for p in phone["pending_files"] if p["path"] != remote]
    phone["pending_files"].append({"path": remote, "text": text, "after_calls": calls})
    phone["_land_now"] = True


def land_pending_files(home: Home, phone: dict, count_call: bool) -> None:
    """Writes the files whose count has run out; with count_call (an `adb shell`
    call reaching the phone, before its line runs) the others come one call closer."""
    phone.pop("_land_now", None)
    waiting = []
    for pending in phone["pending_files"]:
        if pending["after_calls"] > 0:
            if count_call:
                pending["after_calls"] -= 1
            waiting.append(pending)
            continue
        local = paths.phone_path(home, pending["path"])
        os.makedirs(os.path.dirname(local), exist_ok=True)
        with open(local, "w", encoding="utf-8") as f:
            f.write(pending["text"])
    phone["pending_files"] = waiting
