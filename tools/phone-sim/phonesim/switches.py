"""The switches that make a phone refuse what the computer asks, and what it prints then.

A scenario's "refuses" says which of them are on (see scenario.py); this module holds the
phones' own texts, as makers' phones print them:

    $ adb install launcher.apk                     (Xiaomi, "Install via USB" off)
    Performing Streamed Install
    adb: failed to install launcher.apk: Failure [INSTALL_FAILED_USER_RESTRICTED: Install canceled by user]
    $ settings put secure accessibility_enabled 1  (Xiaomi without "USB debugging (Security
                                                    settings)", OPPO with permission monitoring)
    Exception occurred while executing 'put':
    java.lang.SecurityException: Permission denial: writing to settings requires:android.permission.WRITE_SECURE_SETTINGS
    $ pm clear com.whatsapp                        (OPPO)
    Exception occurred while executing 'clear':
    java.lang.SecurityException: adb clearing user data is forbidden.
    $ dpm set-device-owner com.quendar.launcher/.OdakDeviceAdmin   (ColorOS)
    Exception occurred while executing 'set-device-owner':
    java.lang.IllegalStateException: Unexpected @ProvisioningPreCondition: 99

and the read-only properties and settings that show how the switches stand, as the makers'
ROMs keep them: `persist.security.adbinstall` and `persist.security.adbinput` on MIUI/HyperOS
("1" when on, empty when off), `persist.sys.permission.enable` on ColorOS and its kin ("true"
while permission monitoring strips the shell), the global setting `verifier_verify_adb_installs`
("Verify apps over USB"). Samsung's Auto Blocker shows in no property a shell can read.
"""

from __future__ import annotations

# refuses.installs: the form of the refusal, by what the phone prints.
INSTALL_REFUSALS = {
    # Xiaomi "Install via USB" off; the install confirmation answered "No" or not at all.
    "user_restricted": "INSTALL_FAILED_USER_RESTRICTED: Install canceled by user",
    # Play Protect, "Verify apps over USB" on; lifted by `settings put global
    # verifier_verify_adb_installs 0`.
    "verification": "INSTALL_FAILED_VERIFICATION_FAILURE",
    # HyperOS on Android 16 with "Install via USB" off.
    "not_allowed": "INSTALL_FAILED_VERIFICATION_FAILURE: Install not allowed for "
                   "file:///data/app/vmdl{session}.tmp",
    # vivo/iQOO with "Verify apps over USB" on; lifted as "verification" is.
    "aborted": "INSTALL_FAILED_ABORTED: User rejected permissions",
}
USER_RESTRICTED = INSTALL_REFUSALS["user_restricted"]

SETTINGS_REFUSAL = ("java.lang.SecurityException: Permission denial: writing to settings "
                    "requires:android.permission.WRITE_SECURE_SETTINGS")
GRANT_REFUSAL = ("java.lang.SecurityException: grantRuntimePermission: Neither user 2000 nor "
                 "current process has android.permission.GRANT_RUNTIME_PERMISSIONS.")
# refuses.clear: Xiaomi's text names the permission the shell lost; OPPO's names the rule.
CLEAR_REFUSALS = {
    "permission": ("java.lang.SecurityException: PID {pid} does not have permission "
                   "android.permission.CLEAR_APP_USER_DATA to clear data of package {package}"),
    "forbidden": "java.lang.SecurityException: adb clearing user data is forbidden.",
}
# refuses.device_admins: the shell may not make admins (Xiaomi without its security switch);
# Android 12 and later ask setActiveAdmin, older ones check the permission.
ADMINS_REFUSAL = "java.lang.SecurityException: Calling identity is not authorized"
ADMINS_REFUSAL_OLD = ("java.lang.SecurityException: Neither user 2000 nor current process has "
                      "android.permission.MANAGE_DEVICE_ADMINS.")
PRECONDITION_REFUSAL = "java.lang.IllegalStateException: Unexpected @ProvisioningPreCondition: {}"

VERIFY_ADB_INSTALLS = "verifier_verify_adb_installs"
# The refusals of "Verify apps over USB": the setting reads 1 while they stand, and
# `settings put global verifier_verify_adb_installs 0` lifts them.
VERIFIED_FORMS = ("verification", "aborted")
# Property -> (the ROM properties that mark the maker, the switches it shows, its value while
# the phone allows them all, its value while it refuses one; "" leaves the property unset).
SWITCH_PROPS = {
    "persist.security.adbinstall": ("ro.miui.ui.version.name", ("installs",), "1", ""),
    "persist.security.adbinput": ("ro.miui.ui.version.name", ("settings", "grants"), "1", ""),
    "persist.sys.permission.enable": (("ro.build.version.opporom", "ro.build.version.oplusrom"),
                                      ("settings", "grants"), "false", "true"),
}
SWITCHES = ("installs", "settings", "grants", "clear", "owner_precondition", "device_admins")


def install_refusal(phone: dict) -> str | None:
    """The text after "Failure [" that every install from the computer answers now, or None."""
    form = phone["refuses"]["installs"]
    if not form:
        return None
    if form in VERIFIED_FORMS and phone["settings"]["global"].get(VERIFY_ADB_INSTALLS) == "0":
        return None
    return INSTALL_REFUSALS[form].format(session=phone.get("next_session", 0))


def clear_refusal(phone: dict, package: str) -> str | None:
    form = phone["refuses"]["clear"]
    if not form:
        return None
    return CLEAR_REFUSALS[form].format(pid=_shell_pid(phone), package=package)


def owner_refusal(phone: dict) -> str | None:
    """What `dpm set-device-owner` answers before Android's own checks, or None."""
    refuses = phone["refuses"]
    if refuses["device_admins"]:
        from .scenario import android_version
        return ADMINS_REFUSAL if android_version(phone) >= 12 else ADMINS_REFUSAL_OLD
    return None


def precondition_refusal(phone: dict) -> str | None:
    code = phone["refuses"]["owner_precondition"]
    return None if code is None else PRECONDITION_REFUSAL.format(code)


def props(phone: dict) -> dict:
    """The phone's properties with the switch properties as the switches stand now."""
    shown = dict(phone["props"])
    refuses = phone.get("refuses")
    if refuses is None:
        return shown
    for name, (markers, switches, allowed, refused) in SWITCH_PROPS.items():
        if isinstance(markers, str):
            markers = (markers,)
        if not any(shown.get(m) for m in markers):
            continue
        value = refused if any(refuses[s] for s in switches) else allowed
        if value:
            shown[name] = value
        else:
            shown.pop(name, None)
    return shown


def after_reboot(phone: dict, reboots: int) -> None:
    """Switches that change by themselves at a boot (HyperOS turning its switches off again)."""
    for change in phone.get("after_reboots", ()):
        if change["reboot"] == reboots:
            phone["refuses"].update(change["refuses"])


def _shell_pid(phone: dict) -> int:
    """A process id for the shell's command, different with each command as on a phone."""
    phone["shell_pids"] = phone.get("shell_pids", 14123) + 1
    return phone["shell_pids"]
