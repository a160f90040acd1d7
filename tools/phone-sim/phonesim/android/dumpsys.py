"""dumpsys account and dumpsys deviceidle, as Android 11 prints them (dumpsys device_policy is
the dpm module's).

    $ dumpsys account
    User UserInfo{0:Owner:c13}:
      Accounts: 2
        Account {name=ali.veli@gmail.com, type=com.google}
        Account {name=+905551112233, type=com.whatsapp}

      AccountId, Action_Type, timestamp, UID, TableName, Key
      Accounts History

      Active Sessions: 0

      RegisteredServicesCache: 2 services
        ServiceInfo: AuthenticatorDescription {type=com.google}, ComponentInfo{com.google.android.gms/com.google.android.gms.auth.authenticator.GoogleAccountAuthenticatorService}, uid 10087
        ...

      Account visibility:
        ali.veli@gmail.com
          com.google.android.gms, 1
        ...

    User UserInfo{10:Work profile:1030}:
    ...

One section a user. Names and types are printed as they are, line breaks and
all, as Android does. Before Android 7 there is no history part, before 8 no
visibility part; a locked user has none either, and a user whose
authenticators are not loaded yet says "services not loaded". With "timeouts":
N in "account_dump", the first N dumps stop after the owner's section with
dumpsys's own last line:
    *** SERVICE 'account' DUMP TIMEOUT (10000ms) EXPIRED ***
    $ dumpsys deviceidle whitelist +com.quendar.launcher
    Added: com.quendar.launcher
    $ dumpsys deviceidle whitelist
    system,com.google.android.gms,10087
    user,com.quendar.launcher,10123

The whitelist's lines are KIND,PACKAGE,APPID as DeviceIdleController prints them; an unknown
package is "Unknown package: PKG".

    $ dumpsys package com.quendar.launcher
    Packages:
      Package [com.quendar.launcher] (5d1a2b3):
        userId=10123
        ...
        install permissions:
          android.permission.INTERNET: granted=true
          android.permission.WRITE_SECURE_SETTINGS: granted=true
        User 0: ceDataInode=4521 installed=true hidden=false suspended=false ...
          runtime permissions:

as the package manager's Settings dump prints it: a development permission given with
`pm grant` (WRITE_SECURE_SETTINGS) is an install permission; any other grant is a runtime one.
"""

from __future__ import annotations

import hashlib
import sys

from . import phone


def dumpsys(args: list[str]) -> int:
    if not args:
        sys.stdout.write("Currently running services:\n  account\n  device_policy\n  deviceidle\n  package\n")
        return 0
    if args[0] == "account":
        entry = phone.read()
        form = entry.get("account_dump") or ANDROID_11
        if form.get("timeouts", 0) > entry.get("dump_timeouts_done", 0):
            # dumpsys stops waiting for a slow service: the owner's section, then its own line.
            phone.edit(lambda p: p.update(dump_timeouts_done=p.get("dump_timeouts_done", 0) + 1))
            text = _account(entry)
            cut = text.find("\nUser UserInfo{", 1)
            sys.stdout.write((text if cut < 0 else text[:cut + 1]) +
                             "*** SERVICE 'account' DUMP TIMEOUT (10000ms) EXPIRED ***\n")
            return 0
        sys.stdout.write(_account(entry))
        return 0
    if args[0] == "deviceidle":
        return _deviceidle(args[1:])
    if args[0] == "package":
        sys.stdout.write(_package(phone.read(), args[1:]))
        return 0
    if args[0] == "device_policy":
        from .dpm import device_policy_dump, owner_as_read
        sys.stdout.write(device_policy_dump(owner_as_read(phone.read())))
        return 0
    if args[0] == "activity" and args[1:2] in ([], ["activities"]):
        from . import activities
        from ..scenario import android_version
        sys.stdout.write(activities.dump(android_version(phone.read())))
        return 0
    sys.stdout.write(f"Can't find service: {args[0]}\n")
    return 0


def _uid(package: str) -> int:
    return 10000 + int.from_bytes(hashlib.sha256(package.encode()).digest()[:2], "big") % 900


# A phone made from a scenario before users and dump forms existed has the owner alone.
OWNER = {"id": 0, "name": "Owner", "flags": "c13", "locked": False, "services_loaded": True}
ANDROID_11 = {"android": 11, "sessions": [], "history": []}


def _account(entry: dict) -> str:
    form = entry.get("account_dump") or ANDROID_11
    services = []
    for kind, owner in entry["authenticators"].items():
        if owner is None or owner not in entry["installed"]:
            continue  # an authenticator leaves with its app: its accounts are orphans now
        cls = ("com.google.android.gms.auth.authenticator.GoogleAccountAuthenticatorService"
               if kind == "com.google" else f"{owner}.accountsync.AccountAuthenticatorService")
        services.append(f"    ServiceInfo: AuthenticatorDescription {{type={kind}}}, "
                        f"ComponentInfo{{{owner}/{cls}}}, uid {_uid(owner)}")
    lines = []
    for user in entry.get("users") or [OWNER]:
        accounts = [a for a in entry["accounts"] if a.get("user", 0) == user["id"]]
        lines.append(f"User UserInfo{{{user['id']}:{user['name']}:{user['flags']}}}:")
        lines.append(f"  Accounts: {len(accounts)}")
        lines += [f"    Account {{name={a['name']}, type={a['type']}}}" for a in accounts]
        lines.append("")
        if form["android"] >= 7:
            lines += ["  AccountId, Action_Type, timestamp, UID, TableName, Key",
                      "  Accounts History"]
            lines += [f"  {row}" for row in form["history"]]
            lines.append("")
        # The sessions are the service's, not a user's: every section lists them all.
        lines.append(f"  Active Sessions: {len(form['sessions'])}")
        lines += [f"    {session}" for session in form["sessions"]]
        lines.append("")
        if user["services_loaded"]:
            lines.append(f"  RegisteredServicesCache: {len(services)} services")
            lines += services
        else:
            lines.append("  RegisteredServicesCache: services not loaded")
        if form["android"] >= 8 and not user["locked"]:
            lines += ["", "  Account visibility:"]
            for a in accounts:
                lines.append(f"    {a['name']}")
                if a["owner"]:
                    lines.append(f"      {a['owner']}, 1")
        lines.append("")
    return "\n".join(lines) + "\n"


# Permissions Android grants at install to every app that asks, as the launcher's manifest does;
# and the development permissions, which `pm grant` makes install permissions.
_INSTALL_TIME = ("android.permission.INTERNET", "android.permission.RECEIVE_BOOT_COMPLETED")
_DEVELOPMENT = ("android.permission.WRITE_SECURE_SETTINGS", "android.permission.DUMP",
                "android.permission.READ_LOGS", "android.permission.PACKAGE_USAGE_STATS",
                "android.permission.CHANGE_CONFIGURATION", "android.permission.SET_ANIMATION_SCALE")


def _package(entry: dict, args: list[str]) -> str:
    names = [a for a in args if not a.startswith("-")]
    wanted = names[0] if names else None
    blocks = []
    for name, info in sorted(entry["installed"].items()):
        if wanted is not None and name != wanted:
            continue
        granted = []
        for package, permission in entry["grants"]:
            if package == name and permission not in granted:
                granted.append(permission)
        install = [p for p in _INSTALL_TIME if not info.get("system")]
        install += [p for p in granted if p in _DEVELOPMENT and p not in install]
        runtime = [p for p in granted if p not in _DEVELOPMENT]
        token = hashlib.sha256(name.encode()).hexdigest()[:7]
        lines = [f"  Package [{name}] ({token}):",
                 f"    userId={_uid(name)}",
                 f"    pkg=Package{{{token} {name}}}",
                 f"    codePath={info.get('dir') or '/system/app'}",
                 f"    versionCode={info.get('version_code', 1)} minSdk=24 targetSdk=30",
                 "    flags=[ HAS_CODE ALLOW_CLEAR_USER_DATA ALLOW_BACKUP ]"]
        if install or runtime:
            lines.append("    requested permissions:")
            lines += [f"      {p}" for p in install + runtime]
        if install:
            lines.append("    install permissions:")
            lines += [f"      {p}: granted=true" for p in install]
        lines.append("    User 0: ceDataInode=4521 installed=true hidden=false suspended=false "
                     "stopped=false notLaunched=false enabled=0 instant=false virtual=false")
        lines.append("      runtime permissions:")
        lines += [f"        {p}: granted=true, flags=[ USER_SET ]" for p in runtime]
        blocks.append("\n".join(lines))
    if not blocks:
        return ""
    return "Packages:\n" + "\n".join(blocks) + "\n\n"


def _deviceidle(args: list[str]) -> int:
    if not args or args[0] != "whitelist":
        sys.stdout.write("  mState=ACTIVE mLightState=ACTIVE\n")
        return 0
    if len(args) == 1:
        entry = phone.read()
        system = [p for p in ("com.google.android.gms",) if p in entry["installed"]]
        sys.stdout.write("".join(f"system,{p},{_uid(p)}\n" for p in system) +
                         "".join(f"user,{p},{_uid(p)}\n" for p in entry["deviceidle_whitelist"]))
        return 0
    for word in args[1:]:
        sign, package = word[:1], word[1:]
        if sign not in "+-" or not package:
            sys.stdout.write(f"Package must be prefixed with +, -, or =: {word}\n")
            return 255

        def change(entry: dict) -> bool:
            if package not in entry["installed"]:
                return False
            listed = entry["deviceidle_whitelist"]
            if sign == "+" and package not in listed:
                listed.append(package)
            if sign == "-" and package in listed:
                listed.remove(package)
            return True

        if not phone.edit(change):
            sys.stdout.write(f"Unknown package: {package}\n")
        else:
            sys.stdout.write(f"{'Added' if sign == '+' else 'Removed'}: {package}\n")
    return 0
