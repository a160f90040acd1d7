"""dpm and dumpsys device_policy, as each Android release from 8 prints them.

Android 8 to 11 run the old app_process tool (com.android.commands.dpm.Dpm, a BaseCommand):

    $ dpm set-device-owner com.quendar.launcher/.OdakDeviceAdmin
    Success: Device owner set to package ComponentInfo{com.quendar.launcher/com.quendar.launcher.OdakDeviceAdmin}
    Active admin set to component {com.quendar.launcher/com.quendar.launcher.OdakDeviceAdmin}
    $ dpm list-owners                                  (usage and error on stderr, exit 0)
    usage: dpm [subcommand] [options]
    ...

    Error: unknown command 'list-owners'

A refusal from the service is the bare exception with its Parcel stack on stderr, exit 1:

    java.lang.IllegalStateException: Trying to set the device owner, but device owner is already set.
    	at android.os.Parcel.createException(Parcel.java:2071)
    	at android.os.Parcel.readException(Parcel.java:2039)
    	...

and an IllegalArgumentException (an unknown admin) the usage and "Error: MESSAGE", exit 0.

Android 12 on, `dpm` is `cmd device_policy`
(DevicePolicyManagerServiceShellCommand): the short component in its answers,
`list-owners`, and refusals as the shell command prints them, exit 255:

    $ dpm set-device-owner com.quendar.launcher/.OdakDeviceAdmin
    Success: Device owner set to package com.quendar.launcher/.OdakDeviceAdmin
    Active admin set to component com.quendar.launcher/.OdakDeviceAdmin
    $ dpm list-owners
    1 owner:
    User  0: admin=com.quendar.launcher/.OdakDeviceAdmin,DeviceOwner,Affiliated
    $ dpm set-device-owner com.quendar.launcher/.OdakDeviceAdmin      (13 on, once it is an admin)
    com.quendar.launcher/.OdakDeviceAdmin was already an admin for user 0. No need to set it again.

    Exception occurred while executing 'set-device-owner':
    java.lang.IllegalStateException: Trying to set the device owner (com.quendar.launcher/.OdakDeviceAdmin), but device owner (com.quendar.launcher/.OdakDeviceAdmin) is already set.
    	at com.android.server.devicepolicy.DevicePolicyManagerService.enforceCanSetDeviceOwnerLocked(...)
    	...

`dumpsys device_policy` prints the owners the same way on every release (Owners.dump).
"""

from __future__ import annotations

import sys

from .. import conditions, switches
from . import phone
from .am import short_component
from ..scenario import android_version


def dpm(args: list[str]) -> int:
    android = android_version(phone.read())
    if android <= 11:
        return _old_tool(args, android)
    return _shell_command(args, android)


# Android 8 to 11: com.android.commands.dpm.Dpm.

def _old_usage(android: int) -> str:
    text = ("usage: dpm [subcommand] [options]\n"
            "usage: dpm set-active-admin [ --user <USER_ID> | current ] <COMPONENT>\n"
            "usage: dpm set-device-owner [ --user <USER_ID> | current *EXPERIMENTAL* ] "
            "[ --name <NAME> ] <COMPONENT>\n"
            "usage: dpm set-profile-owner [ --user <USER_ID> | current ] [ --name <NAME> ] "
            "<COMPONENT>\n"
            "usage: dpm remove-active-admin [ --user <USER_ID> | current ] [ --name <NAME> ] "
            "<COMPONENT>\n"
            "\n"
            "dpm set-active-admin: Sets the given component as active admin for an existing user.\n"
            "\n"
            "dpm set-device-owner: Sets the given component as active admin, and its package as "
            "device owner.\n"
            "\n"
            "dpm set-profile-owner: Sets the given component as active admin and profile owner "
            "for an existing user.\n"
            "\n"
            "dpm remove-active-admin: Disables an active admin, the admin must have declared "
            "android:testOnly in the application in its manifest. This will also remove device "
            "and profile owners")
    if android >= 9:
        text += ("\n\ndpm clear-freeze-period-record: clears framework-maintained record of past "
                 "freeze periods that the device went through. For use during feature development "
                 "to prevent triggering restriction on setting freeze periods")
    if android >= 10:
        text += ("\n\ndpm force-network-logs: makes all network logs available to the DPC and "
                 "triggers DeviceAdminReceiver.onNetworkLogsAvailable() if needed.\n\n"
                 "dpm force-security-logs: makes all security logs available to the DPC and "
                 "triggers DeviceAdminReceiver.onSecurityLogsAvailable() if needed.")
    if android >= 11:
        text += ("\nusage: dpm mark-profile-owner-on-organization-owned-device: "
                 "[ --user <USER_ID> | current ] <COMPONENT>\n")
    return text + "\n"


def _old_tool(args: list[str], android: int) -> int:
    if not args:
        sys.stdout.write(_old_usage(android))
        return 0
    if args[0] != "set-device-owner":
        # The old tool knows set-active-admin, set-profile-owner, remove-active-admin and a few
        # logging commands too; the simulated phone answers them as unknown as well.
        return _old_argument_error(android, f"unknown command '{args[0]}'")
    component = _component_argument(args[1:])
    if component is None:
        return _old_argument_error(android, "Invalid component " + " ".join(args[1:]))
    return _set_owner(component, android)


def _old_argument_error(android: int, message: str) -> int:
    """BaseCommand's answer to an IllegalArgumentException: the usage, a blank line and the
    message, all on stderr, exit 0."""
    sys.stderr.write(_old_usage(android) + f"\nError: {message}\n")
    return 0


def _parcel_stack(android: int) -> str:
    """The client side of a service's exception as the old tool prints it."""
    lines = []
    if android >= 9:
        lines.append("android.os.Parcel.createException(Parcel.java:2071)")
    lines += ["android.os.Parcel.readException(Parcel.java:2039)",
              "android.os.Parcel.readException(Parcel.java:1987)",
              "android.app.admin.IDevicePolicyManager$Stub$Proxy.setDeviceOwner"
              "(IDevicePolicyManager.java:6790)",
              "com.android.commands.dpm.Dpm.runSetDeviceOwner(Dpm.java:186)",
              "com.android.commands.dpm.Dpm.onRun(Dpm.java:110)",
              "com.android.internal.os.BaseCommand.run(BaseCommand.java:56)",
              "com.android.commands.dpm.Dpm.main(Dpm.java:41)",
              "com.android.internal.os.RuntimeInit.nativeFinishInit(Native Method)",
              "com.android.internal.os.RuntimeInit.main(RuntimeInit.java:399)"]
    text = "".join(f"\tat {line}\n" for line in lines)
    if android >= 10:
        text += ("Caused by: android.os.RemoteException: Remote stack trace:\n"
                 "\tat com.android.server.devicepolicy.DevicePolicyManagerService."
                 "enforceCanSetDeviceOwnerLocked(DevicePolicyManagerService.java:8519)\n"
                 "\tat com.android.server.devicepolicy.DevicePolicyManagerService.setDeviceOwner"
                 "(DevicePolicyManagerService.java:8265)\n"
                 "\tat android.app.admin.IDevicePolicyManager$Stub.onTransact"
                 "(IDevicePolicyManager.java:4126)\n"
                 "\tat android.os.Binder.execTransactInternal(Binder.java:1159)\n"
                 "\tat android.os.Binder.execTransact(Binder.java:1123)\n")
    return text


# Android 12 on: cmd device_policy.

SHELL_HELP = (
    "  help\n    Prints this help text.\n\n"
    "  is-operation-safe <OPERATION_ID>\n    Checks if the give operation is safe \n\n"
    "  list-owners\n    Lists the device / profile owners per user \n\n"
    "  list-policy-exempt-apps\n    Lists the apps that are exempt from policies\n\n"
    "  set-active-admin [ --user <USER_ID> | current ] <COMPONENT>\n"
    "    Sets the given component as active admin for an existing user.\n\n"
    "  set-device-owner [ --user <USER_ID> | current *EXPERIMENTAL* ] [ --device-owner-only ]"
    "<COMPONENT>\n"
    "    Sets the given component as active admin, and its package as device owner.\n\n"
    "  set-profile-owner [ --user <USER_ID> | current ] <COMPONENT>\n"
    "    Sets the given component as active admin and profile owner for an existing user.\n\n"
    "  remove-active-admin [ --user <USER_ID> | current ] <COMPONENT>\n"
    "    Disables an active admin, the admin must have declared android:testOnly in the "
    "application in its manifest. This will also remove device and profile owners.\n\n")


def _shell_command(args: list[str], android: int) -> int:
    if not args:
        sys.stdout.write("DevicePolicyManager Service (device_policy) commands:\n\n" + SHELL_HELP)
        return 255
    if args[0] == "list-owners":
        sys.stdout.write(_list_owners(owner_as_read(phone.read())))
        return 0
    if args[0] == "set-device-owner":
        component = _component_argument(args[1:])
        if component is None:
            return _shell_exception("set-device-owner", "java.lang.IllegalArgumentException: "
                                    "Invalid component " + " ".join(args[1:]), "")
        return _set_owner(component, android)
    if args[0] in ("help", "-h"):
        sys.stdout.write("DevicePolicyManager Service (device_policy) commands:\n\n" + SHELL_HELP)
        return 0
    sys.stdout.write(f"Unknown command: {args[0]}\nUsage: \n" + SHELL_HELP)
    return 255


def _server_stack() -> str:
    lines = ["com.android.server.devicepolicy.DevicePolicyManagerService."
             "enforceCanSetDeviceOwnerLocked(DevicePolicyManagerService.java:10842)",
             "com.android.server.devicepolicy.DevicePolicyManagerService.setDeviceOwner"
             "(DevicePolicyManagerService.java:9488)",
             "com.android.server.devicepolicy.DevicePolicyManagerServiceShellCommand."
             "runSetDeviceOwner(DevicePolicyManagerServiceShellCommand.java:264)",
             "com.android.server.devicepolicy.DevicePolicyManagerServiceShellCommand.onCommand"
             "(DevicePolicyManagerServiceShellCommand.java:87)",
             "com.android.modules.utils.BasicShellCommandHandler.exec"
             "(BasicShellCommandHandler.java:97)",
             "android.os.ShellCommand.exec(ShellCommand.java:38)",
             "com.android.server.devicepolicy.DevicePolicyManagerService.onShellCommand"
             "(DevicePolicyManagerService.java:11275)",
             "android.os.Binder.shellCommand(Binder.java:1230)",
             "android.os.Binder.onTransact(Binder.java:1043)",
             "android.app.admin.IDevicePolicyManager$Stub.onTransact"
             "(IDevicePolicyManager.java:6423)",
             "android.os.Binder.execTransactInternal(Binder.java:1505)",
             "android.os.Binder.execTransact(Binder.java:1444)"]
    return "".join(f"\tat {line}\n" for line in lines)


def _shell_exception(verb: str, text: str, out: str) -> int:
    """The shell command's answer to an exception: what it printed so far on stdout, then a
    blank line, the verb and the stack on stderr, exit 255."""
    sys.stdout.write(out)
    sys.stderr.write(f"\nException occurred while executing '{verb}':\n{text}\n{_server_stack()}")
    return 255


def owner_as_read(entry: dict) -> dict:
    """The phone as an owner read sees it: a device owner just set is not named until the
    "owner" condition is seen (each read counts)."""
    if conditions.pending(entry, "owner") and not phone.edit(
            lambda e: conditions.seen(e, "owner")):
        return {**entry, "owner": None}
    return entry


def _list_owners(entry: dict) -> str:
    owners = []
    if entry["owner"] is not None:
        owners.append((0, f"admin={entry['owner']},DeviceOwner,Affiliated"))
    for po in _profile_owners(entry):
        role = "ProfileOwner" if po["user"] == 0 else "ManagedProfileOwner(parentUserId=0)"
        owners.append((po["user"], f"admin={po['admin']},{role}"))
    if not owners:
        return "no owners\n"
    owners.sort(key=lambda o: o[0])
    head = "1 owner:" if len(owners) == 1 else f"{len(owners)} owners:"
    return head + "\n" + "".join(f"User {user:2d}: {rest}\n" for user, rest in owners)


# What every release shares.

def _component_argument(words: list[str]) -> str | None:
    """The component of `set-device-owner [--user N] [--name NAME] COMPONENT`."""
    rest = []
    i = 0
    while i < len(words):
        if words[i] in ("--user", "--name") and i + 1 < len(words):
            i += 2
            continue
        if words[i] == "--device-owner-only":
            i += 1
            continue
        rest.append(words[i])
        i += 1
    if len(rest) != 1 or "/" not in rest[0]:
        return None
    package, _, cls = rest[0].partition("/")
    if not package or not cls:
        return None
    return f"{package}/{package + cls if cls.startswith('.') else cls}"


def _profile_owners(entry: dict) -> list[dict]:
    return entry["device_owner"].get("profile_owners", [])


def _refusal(entry: dict, full: str, short: str, android: int) -> str | None:
    """DevicePolicyManagerService's refusal of a device owner, in this release's words."""
    refusals = entry["device_owner"]["refusals"]
    if refusals:
        return refusals.pop(0)
    # The shell's right to make admins is checked first, then the provisioning preconditions (a
    # maker's own, then Android's).
    refused = switches.owner_refusal(entry)
    if refused is not None:
        return refused
    refused = switches.precondition_refusal(entry)
    if refused is not None:
        return refused
    period = "." if android >= 12 else ""
    if entry["owner"] is not None:
        if android >= 12:
            return (f"java.lang.IllegalStateException: Trying to set the device owner ({short}), "
                    f"but device owner ({entry['owner']}) is already set.")
        return ("java.lang.IllegalStateException: Trying to set the device owner, but device "
                "owner is already set.")
    first_user = [po for po in _profile_owners(entry) if po["user"] == 0]
    if first_user:
        if android >= 12:
            return (f"java.lang.IllegalStateException: Trying to set the device owner ({short}), "
                    f"but the user already has a profile owner ({first_user[0]['admin']}).")
        return ("java.lang.IllegalStateException: Trying to set the device owner, but the user "
                "already has a profile owner.")
    if entry["device_owner"]["users"] > 1:
        return ("java.lang.IllegalStateException: Not allowed to set the device owner because "
                f"there are already several users on the device{period}")
    if entry["accounts"]:
        return ("java.lang.IllegalStateException: Not allowed to set the device owner because "
                f"there are already some accounts on the device{period}")
    return None


def _set_owner(full: str, android: int) -> int:
    package = full.partition("/")[0]
    short = short_component(full)

    def change(entry: dict) -> tuple[str, str | None]:
        admins = entry.setdefault("active_admins",
                                  [entry["owner"]] if entry["owner"] is not None else [])
        if package not in entry["installed"]:
            return "", f"java.lang.IllegalArgumentException: Unknown admin: ComponentInfo{{{full}}}"
        said = ""
        already_admin = short in admins
        # From 13 the shell command adds the admin without refreshing it and says so when it was
        # one already; before, it refreshes it silently.
        if android >= 13 and already_admin:
            said = f"{short} was already an admin for user 0. No need to set it again.\n"
        if not already_admin:
            admins.append(short)
        problem = _refusal(entry, full, short, android)
        if problem is not None:
            # The admin just added goes again; before 13 it goes even when it was one before,
            # unless it owns the phone (a device owner's admin cannot be removed).
            if (short in admins and short != entry["owner"]
                    and (android < 13 or not already_admin)):
                admins.remove(short)
            return said, problem
        if entry["owner"] != short:
            conditions.start(entry, "owner")
        entry["owner"] = short
        return said, None

    said, problem = phone.edit(change)
    if problem is not None:
        if android >= 12:
            return _shell_exception("set-device-owner", problem, said)
        if problem.startswith("java.lang.IllegalArgumentException: "):
            return _old_argument_error(android, problem.split(": ", 1)[1])
        sys.stderr.write(f"{problem}\n{_parcel_stack(android)}")
        return 1
    if android >= 12:
        sys.stdout.write(f"{said}Success: Device owner set to package {short}\n"
                         f"Active admin set to component {short}\n")
    else:
        sys.stdout.write(f"Success: Device owner set to package ComponentInfo{{{full}}}\n"
                         f"Active admin set to component {{{full}}}\n")
    return 0


def _full(component: str) -> str:
    package, _, cls = component.partition("/")
    return f"{package}/{package + cls if cls.startswith('.') else cls}"


def device_policy_dump(entry: dict) -> str:
    """`dumpsys device_policy`: the owner blocks, then each user's enabled admins."""
    android = android_version(entry)
    lines = ["Current Device Policy Manager state:"]
    if android >= 12:
        lines += ["  Immutable state:", "    mHasFeature=true", "    mIsWatch=false",
                  "    mIsAutomotive=false", "    mHasTelephonyFeature=true",
                  "    mSafetyChecker=null"]
    blank = False
    if entry["owner"] is not None:
        lines += ["  Device Owner: ", f"    admin=ComponentInfo{{{_full(entry['owner'])}}}",
                  "    name=", f"    package={entry['owner'].partition('/')[0]}"]
        if android == 11:
            lines.append("    canAccessDeviceIds=true")
        if android >= 12:
            lines.append("    isOrganizationOwnedDevice=true")
        lines.append("    User ID: 0")
        blank = True
    for po in sorted(_profile_owners(entry), key=lambda p: p["user"]):
        if blank:
            lines.append("")
        lines += [f"  Profile Owner (User {po['user']}): ",
                  f"    admin=ComponentInfo{{{_full(po['admin'])}}}", "    name=",
                  f"    package={po['admin'].partition('/')[0]}"]
        blank = True
    admins = entry.get("active_admins", [entry["owner"]] if entry["owner"] is not None else [])
    for user in entry["users"]:
        uid = user["id"]
        mine = admins if uid == 0 else []
        mine = mine + [po["admin"] for po in _profile_owners(entry) if po["user"] == uid]
        state = 3 if mine else 0
        lines += ["", f"  Enabled Device Admins (User {uid}, provisioningState: {state}):"]
        for admin in mine:
            lines += [f"    {admin}:", "      uid=10123", "      testOnlyAdmin=false",
                      "      policies:", "        wipe-data", "        force-lock"]
    return "\n".join(lines) + "\n"
