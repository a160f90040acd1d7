"""dumpsys account and dumpsys deviceidle, as Android 11 prints them.

    $ dumpsys account
    User UserInfo{0:Owner:c13}:
      Accounts: 2
        Account {name=ali.veli@gmail.com, type=com.google}
        Account {name=+905551112233, type=com.whatsapp}
    ...
      RegisteredServicesCache: 2 services
        ServiceInfo: AuthenticatorDescription {type=com.google}, ComponentInfo{com.google.android.gms/com.google.android.gms.auth.authenticator.GoogleAccountAuthenticatorService}, uid 10087
    ...
    $ dumpsys deviceidle whitelist +com.quendar.launcher
    Added: com.quendar.launcher
"""

from __future__ import annotations

import hashlib
import sys

from . import phone


def dumpsys(args: list[str]) -> int:
    if not args:
        sys.stdout.write("Currently running services:\n  account\n  deviceidle\n  package\n")
        return 0
    if args[0] == "account":
        sys.stdout.write(_account(phone.read()))
        return 0
    if args[0] == "deviceidle":
        return _deviceidle(args[1:])
    sys.stdout.write(f"Can't find service: {args[0]}\n")
    return 0


def _uid(package: str) -> int:
    return 10000 + int.from_bytes(hashlib.sha256(package.encode()).digest()[:2], "big") % 900


def _account(entry: dict) -> str:
    accounts = entry["accounts"]
    lines = ["User UserInfo{0:Owner:c13}:", f"  Accounts: {len(accounts)}"]
    lines += [f"    Account {{name={a['name']}, type={a['type']}}}" for a in accounts]
    lines += ["", "  AccountId, Action_type, timestamp, UID, TableName, Key",
              "  Accounts History", "", "  Active Sessions: 0", ""]
    services = []
    for kind, owner in entry["authenticators"].items():
        if owner is None or owner not in entry["installed"]:
            continue  # an authenticator leaves with its app: its accounts are orphans now
        cls = ("com.google.android.gms.auth.authenticator.GoogleAccountAuthenticatorService"
               if kind == "com.google" else f"{owner}.accountsync.AccountAuthenticatorService")
        services.append(f"    ServiceInfo: AuthenticatorDescription {{type={kind}}}, "
                        f"ComponentInfo{{{owner}/{cls}}}, uid {_uid(owner)}")
    lines.append(f"  RegisteredServicesCache: {len(services)} services")
    lines += services
    lines += ["", "  Account visibility:", ""]
    return "\n".join(lines) + "\n"


def _deviceidle(args: list[str]) -> int:
    if not args or args[0] != "whitelist":
        sys.stdout.write("  mState=ACTIVE mLightState=ACTIVE\n")
        return 0
    if len(args) == 1:
        entry = phone.read()
        sys.stdout.write("".join(f"user,{p},{_uid(p)}\n" for p in entry["deviceidle_whitelist"]))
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
            sys.stdout.write(f"Package not available: {package}\n")
        else:
            sys.stdout.write(f"{'Added' if sign == '+' else 'Removed'}: {package}\n")
    return 0
