"""Phones as their makers ship them: each "maker" is a preset of a device's fields.

A scenario's device with "maker": "xiaomi" starts from the preset below and overrides it
field by field: "props", "refuses" and "settings" key by key, "users" by id (a user the
scenario lists takes the maker's name and flags for that id unless it gives its own),
"packages" by package name (the maker's system apps come first); any other field the
scenario gives replaces the preset's. So

    {"serial": "X1", "maker": "samsung", "users": [{"id": 0}, {"id": 150}]}

is a Galaxy with Auto Blocker on and a Secure Folder the shell may not see, and

    {"serial": "X1", "maker": "xiaomi", "refuses": {"installs": false}}

is a Xiaomi phone whose person has turned "Install via USB" on but not its security switch.

Each preset is the phone from the box, with the texts and properties of
../shared/research/android-makers.md. "menu" names the switches its person can turn in the
phone's settings (adb --sim-person SERIAL allow|refuse NAME), with the refusals each one holds.
"""

from __future__ import annotations

import copy

# The Xiaomi account the security switch asks for; it counts for the device owner afterwards.
XIAOMI_ACCOUNT = {"name": "6301234567", "type": "com.xiaomi", "owner": "com.xiaomi.account",
                  "survives_clear": True, "survives_uninstall": True}

_XIAOMI_SECURITY = {"settings": True, "grants": True, "clear": "permission",
                    "device_admins": True}
_XIAOMI = {
    "android": 13,
    "props": {"ro.product.brand": "Redmi", "ro.product.manufacturer": "Xiaomi",
              "ro.product.model": "23021RAAEG", "ro.product.name": "tapas_global",
              "ro.product.device": "tapas", "ro.miui.ui.version.name": "V14",
              "ro.miui.ui.version.code": "14", "persist.sys.miui_optimization": "1",
              "sys.boot_completed": "1"},
    # "Install via USB" and "USB debugging (Security settings)" are off from the box.
    "refuses": {"installs": "user_restricted", **_XIAOMI_SECURITY},
    # Once installs are allowed, the security centre asks about each one.
    "install_confirm": {"answer": "accept", "seconds": 2},
    "users": {999: {"name": "XSpace", "flags": "801010"},
              10: {"name": "Second space", "flags": "10"}},
    "packages": [("com.miui.securitycenter", "Security"), ("com.xiaomi.account", "Xiaomi Account"),
                 ("com.miui.home", "System launcher")],
    "menu": {"install_via_usb": {"installs": "user_restricted"},
             "usb_debugging_security_settings": _XIAOMI_SECURITY},
    # Turning a switch on asks for a signed-in Xiaomi account.
    "menu_account": XIAOMI_ACCOUNT,
}
_HYPEROS = copy.deepcopy(_XIAOMI)
_HYPEROS["android"] = 14
_HYPEROS["props"].update({"ro.product.model": "23129RAA4G", "ro.product.name": "sapphire_global",
                          "ro.product.device": "sapphire", "ro.miui.ui.version.name": "V816",
                          "ro.miui.ui.version.code": "816", "ro.mi.os.version.name": "OS1.0"})
# After a reboot HyperOS turns its security switch off again.
_HYPEROS["after_reboots"] = [{"reboot": 1, "refuses": _XIAOMI_SECURITY}]

_SAMSUNG = {
    "android": 14,
    "props": {"ro.product.brand": "samsung", "ro.product.manufacturer": "samsung",
              "ro.product.model": "SM-A546B", "ro.product.name": "a54xnseea",
              "ro.product.device": "a54x", "ro.build.version.oneui": "60101",
              "sys.boot_completed": "1"},
    # Auto Blocker is on from the setup wizard on One UI 6.1.1; no property shows it.
    "refuses": {"installs": "user_restricted"},
    "users": {150: {"name": "Secure Folder", "flags": "10061030", "shell_access": False},
              151: {"name": "Secure Folder", "flags": "10061030", "shell_access": False},
              95: {"name": "DUAL_APP", "flags": "20001010"}},
    "packages": [("com.osp.app.signin", "Samsung account"),
                 ("com.samsung.knox.securefolder", "Secure Folder"),
                 ("com.sec.android.app.launcher", "One UI Home")],
    "menu": {"auto_blocker": {"installs": "user_restricted"}},
}
SAMSUNG_ACCOUNT = {"name": "ayse.kaya@example.com", "type": "com.osp.app.signin",
                   "owner": "com.osp.app.signin", "survives_clear": True,
                   "survives_uninstall": True}

_OPLUS_MONITORING = {"settings": True, "grants": True, "clear": "forbidden"}
_OPPO = {
    "android": 13,
    "props": {"ro.product.brand": "OPPO", "ro.product.manufacturer": "OPPO",
              "ro.product.model": "CPH2477", "ro.product.name": "CPH2477",
              "ro.product.device": "OP5961L1", "ro.build.version.opporom": "V13.1",
              "sys.boot_completed": "1"},
    # Permission monitoring strips the shell; ColorOS refuses device owners it does not list.
    "refuses": {**_OPLUS_MONITORING, "owner_precondition": 99},
    "users": {999: {"name": "MultiApp", "flags": "4001010"},
              998: {"name": "MultiApp", "flags": "4001010"}},
    "packages": [("com.coloros.safecenter", "Phone Manager"),
                 ("com.oppo.launcher", "System Launcher")],
    "menu": {"permission_monitoring": _OPLUS_MONITORING},
}
_REALME = copy.deepcopy(_OPPO)
_REALME["props"].update({"ro.product.brand": "realme", "ro.product.manufacturer": "realme",
                         "ro.product.model": "RMX3710", "ro.product.name": "RMX3710",
                         "ro.product.device": "RE5C91L1"})
_ONEPLUS = copy.deepcopy(_OPPO)
_ONEPLUS["props"].update({"ro.product.brand": "OnePlus", "ro.product.manufacturer": "OnePlus",
                          "ro.product.model": "CPH2449", "ro.product.name": "CPH2449",
                          "ro.product.device": "OP594DL1", "ro.build.version.oplusrom": "V13.1"})
del _ONEPLUS["props"]["ro.build.version.opporom"]

_VERIFY = {"installs": "aborted"}
_VIVO = {
    "android": 13,
    "props": {"ro.product.brand": "vivo", "ro.product.manufacturer": "vivo",
              "ro.product.model": "V2207", "ro.product.name": "PD2207F_EX",
              "ro.product.device": "PD2207F", "ro.vivo.os.version": "13.0",
              "ro.vivo.os.name": "Funtouch", "sys.boot_completed": "1"},
    # "Verify apps over USB" is on: adb installs are aborted until it is off.
    "refuses": _VERIFY,
    "settings": {"global": {"verifier_verify_adb_installs": "1"}},
    "users": {666: {"name": "App Clone", "flags": "4001010"}},
    "packages": [("com.vivo.appstore", "V-Appstore"), ("com.bbk.launcher2", "Home")],
    "menu": {"verify_apps_over_usb": _VERIFY},
}
_HUAWEI = {
    "android": 10,
    "props": {"ro.product.brand": "HUAWEI", "ro.product.manufacturer": "HUAWEI",
              "ro.product.model": "ELS-NX9", "ro.product.name": "ELS-NX9",
              "ro.product.device": "HWELS", "ro.build.version.emui": "EmotionUI_12.0.0",
              "sys.boot_completed": "1"},
    "packages": [("com.huawei.hwid", "HUAWEI ID"), ("com.huawei.android.launcher", "Home")],
}
HUAWEI_ACCOUNT = {"name": "ayse.kaya@example.com", "type": "com.huawei.hwid",
                  "owner": "com.huawei.hwid", "survives_clear": True, "survives_uninstall": True}
_HONOR = {
    "android": 13,
    "props": {"ro.product.brand": "HONOR", "ro.product.manufacturer": "HONOR",
              "ro.product.model": "RMO-NX1", "ro.product.name": "RMO-NX1",
              "ro.product.device": "HNRMO-Q", "ro.build.version.magic": "MagicOS_7.1",
              "sys.boot_completed": "1"},
    "packages": [("com.hihonor.id", "HONOR ID"), ("com.hihonor.android.launcher", "Home")],
}
_TRANSSION = {
    "android": 12,
    "props": {"ro.product.brand": "Infinix", "ro.product.manufacturer": "INFINIX",
              "ro.product.model": "Infinix X6515", "ro.product.name": "X6515-OP",
              "ro.product.device": "Infinix-X6515", "sys.boot_completed": "1"},
    "packages": [("com.transsion.hilauncher", "XOS Launcher"),
                 ("com.transsion.account.passport", "Transsion ID")],
}
# An account the maker does not let its person remove ("your device manufacturer has
# disallowed this change"): neither clearing nor removal takes it away.
TRANSSION_ACCOUNT = {"name": "ayse.kaya@example.com", "type": "com.transsion.account",
                     "owner": "com.transsion.account.passport", "survives_clear": True,
                     "survives_uninstall": True, "survives_reboot": True}
_STOCK = {
    "android": 14,
    "props": {"ro.product.brand": "GM", "ro.product.manufacturer": "General Mobile",
              "ro.product.model": "GM 23 Pro", "ro.product.name": "GM23Pro",
              "ro.product.device": "GM23Pro", "sys.boot_completed": "1"},
    "menu": {"verify_apps_over_usb": {"installs": "verification"}},
}

PRESETS = {
    "xiaomi": _XIAOMI, "hyperos": _HYPEROS, "samsung": _SAMSUNG, "oppo": _OPPO,
    "realme": _REALME, "oneplus": _ONEPLUS, "vivo": _VIVO, "huawei": _HUAWEI, "honor": _HONOR,
    "transsion": _TRANSSION, "stock": _STOCK,
}


def apply(device: dict, where: str) -> dict:
    """The scenario's device object with its maker's preset filled in (a new dict), and the
    maker's menu as "menu"; a device without "maker" is returned as it is."""
    from .scenario import ScenarioError
    name = device.get("maker")
    if name is None:
        return device
    if name not in PRESETS:
        raise ScenarioError(f"{where}.maker: expected one of {', '.join(PRESETS)}, got {name!r}")
    preset = copy.deepcopy(PRESETS[name])
    merged = {key: value for key, value in device.items() if key != "maker"}
    for key in ("props", "refuses", "settings"):
        given = device.get(key)
        if given is not None and not isinstance(given, dict):
            continue  # the scenario's own checks name what is wrong
        given = given or {}
        base = preset.get(key, {})
        if key == "settings":
            namespaces = {ns: {**base.get(ns, {}), **(given.get(ns) or {})}
                          for ns in ("secure", "global", "system")}
            merged[key] = {**given, **namespaces}
        else:
            merged[key] = {**base, **given}
    if isinstance(device.get("users"), list):
        merged["users"] = [_maker_user(user, preset.get("users", {}))
                           for user in device["users"]]
    if isinstance(device.get("packages"), list):
        given = {p.get("package") for p in device["packages"] if isinstance(p, dict)}
        system = [{"package": package, "label": label, "system": True}
                  for package, label in preset.get("packages", ()) if package not in given]
        merged["packages"] = system + device["packages"]
    else:
        merged.setdefault("packages", [{"package": package, "label": label, "system": True}
                                       for package, label in preset.get("packages", ())])
    for key in ("android", "install_confirm", "after_reboots"):
        if key not in device and key in preset:
            merged[key] = preset[key]
    merged["maker"] = name
    return merged


def menu(name: str | None) -> dict:
    """The switches the maker's settings show its person, and the account turning one on asks
    for: {"switches": {NAME: {switch: refused value}}, "account": account or None}."""
    preset = PRESETS.get(name, {})
    return {"switches": copy.deepcopy(preset.get("menu", {})),
            "account": copy.deepcopy(preset.get("menu_account"))}


def _maker_user(user, known: dict):
    if not isinstance(user, dict) or not isinstance(user.get("id"), int):
        return user  # the scenario's own checks name what is wrong
    return {**known.get(user["id"], {}), **user}


# A generic switch turned to refuse by its own name.
GENERIC_REFUSALS = {"installs": "user_restricted", "settings": True, "grants": True,
                    "clear": "permission", "owner_precondition": 99, "device_admins": True}


def person(phone: dict, action: str, name: str) -> str | None:
    """What the phone's person does in its settings: "allow" or "refuse" a menu switch (or one
    of the generic switches by its own name). Returns a problem, or None."""
    from . import switches
    menu = phone.get("menu") or {"switches": {}, "account": None}
    held = menu["switches"].get(name)
    if held is None and name in switches.SWITCHES:
        held = {name: GENERIC_REFUSALS[name]}
    if held is None:
        known = ", ".join([*menu["switches"], *switches.SWITCHES])
        return f"no switch '{name}' on this phone (known: {known})"
    if action == "allow":
        for switch in held:
            phone["refuses"][switch] = None if switch == "owner_precondition" else False
        if held.get("installs") in switches.VERIFIED_FORMS:
            phone["settings"]["global"][switches.VERIFY_ADB_INSTALLS] = "0"
        account = menu["account"]
        if account and not any(a["type"] == account["type"] for a in phone["accounts"]):
            phone["accounts"].append({"user": 0, "survives_reboot": False,
                                      "helper_can_remove": True, **account})
    elif action == "refuse":
        phone["refuses"].update(held)
        if held.get("installs") in switches.VERIFIED_FORMS:
            phone["settings"]["global"][switches.VERIFY_ADB_INSTALLS] = "1"
    else:
        return f"unknown action '{action}' (allow, refuse)"
    return None
