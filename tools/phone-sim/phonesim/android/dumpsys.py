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
    if args[0] == "device_policy":
        from .dpm import device_policy_dump
        sys.stdout.write(device_policy_dump(phone.read()))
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
