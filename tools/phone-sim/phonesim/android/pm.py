"""pm, the package manager, over the phone's "installed" packages.

    $ pm path com.whatsapp
    package:/data/app/~~Qx3kLm...==/com.whatsapp-Lm8...==/base.apk
    package:/data/app/~~Qx3kLm...==/com.whatsapp-Lm8...==/split_config.arm64_v8a.apk
    $ pm list packages -3
    package:com.whatsapp
    $ pm list users
    Users:
    \tUserInfo{0:Owner:c13} running
    $ pm remove-user 999
    Success: removed user
    $ pm clear com.whatsapp
    Success
    $ pm uninstall --user 0 com.whatsapp
    Success
    $ pm install-create -r -g
    Success: created install session [1155374130]
    $ pm install-write -S 1234 1155374130 split0 /data/local/tmp/x/base.apk
    Success: streamed 1234 bytes
    $ pm install-commit 1155374130
    Success

Failures print what Android 11 prints and exit 1 (pm path of an unknown
package prints nothing and exits 1); a Java exception in the service ends
with exit code 255 as cmd does.

Users: `--user N` (before the package, as Android reads it) asks about user N;
without it every command is about the owner, user 0, except `pm list packages`
from Android 13, which lists every user's apps. A package's "users" say which
users have it (every user when the scenario names none). A user the shell may
not see ("shell_access": false, Samsung's Secure Folder) makes the command
that reaches it a SecurityException, on Android 13 and 14 every `pm list
packages` without `--user` too (15 skips that user with an "Error:" line):

    $ pm list packages                          (Android 14, user 150 hidden)

    Exception occurred while executing 'list':
    java.lang.SecurityException: Shell does not have permission to access user 150
     com.android.server.am.ActivityManagerService.handleIncomingUser:14983 ...
    \tat com.android.server.am.UserController.handleIncomingUser(UserController.java:2680)
    $ pm list packages --user 0
    package:com.whatsapp
"""

from __future__ import annotations

import os
import sys
import time

from .. import switches
from . import phone
from ..scenario import android_version


def pm(args: list[str]) -> int:
    if not args:
        return _fail("usage: pm path|list|install|uninstall|clear|grant|install-create|... ARGS")
    # Every pm call starts a Java process on a real phone; a scenario can make it as slow.
    start = phone.read().get("pm_start_seconds", 0.0)
    if start:
        time.sleep(start)
    verb, rest = args[0], args[1:]
    handler = _VERBS.get(verb)
    if handler is None:
        return _exception(verb, f"java.lang.IllegalArgumentException: Unknown command: {verb}")
    return handler(rest)


def _path(args: list[str]) -> int:
    # Words after the package are not read, as on a phone.
    user, args = _leading_user(args)
    if not args:
        return _fail("Error: no package specified")
    state = phone.read()
    if _hidden(state, user):
        return _security_exception(state, "path", user)
    entry = state["installed"].get(args[0])
    if entry is None or not _installed_for(entry, user):
        return 1
    sys.stdout.write("".join(f"package:{path}\n" for path in entry["files"]))
    return 0


def _list(args: list[str]) -> int:
    if args and args[0] == "users":
        users = phone.read().get("users") or [{"id": 0, "name": "Owner", "flags": "c13"}]
        sys.stdout.write("Users:\n" + "".join(
            f"\tUserInfo{{{u['id']}:{u['name']}:{u['flags']}}} running\n" for u in users))
        return 0
    if not args or args[0] not in ("packages", "package"):
        return _exception("list", "java.lang.IllegalArgumentException: "
                                  f"Unknown list type: {args[0] if args else ''}")
    options, words = [], []
    user, rest = _user_anywhere(args[1:])
    for word in rest:
        (options if word.startswith("-") else words).append(word)
    unknown = set(options) - {"-3", "-s", "-f", "-e", "-d", "-u", "-i", "-U",
                              "--show-versioncode"}
    if unknown:
        return _fail(f"Error: Unknown option: {sorted(unknown)[0]}")
    wanted = words[0] if words else ""
    state = phone.read()
    every_user = user is None and android_version(state) >= 13
    refused_note = ""
    if user is not None and _hidden(state, user):
        return _security_exception(state, "list", user)
    if every_user:
        # Android 13 and later ask each user in turn: 13 and 14 stop at the first the shell may
        # not see, 15 notes it and goes on.
        users = [u["id"] for u in state.get("users") or [{"id": 0}]]
        hidden = [u for u in users if _hidden(state, u)]
        if hidden and android_version(state) < 15:
            return _security_exception(state, "list", hidden[0])
        refused_note = "".join(f"Error: {_refusal_text(u)}\n" for u in hidden)
        users = [u for u in users if u not in hidden]
    else:
        users = [0 if user is None else user]
    lines = []
    for name, entry in state["installed"].items():
        if not any(_installed_for(entry, u) for u in users):
            continue
        if ("-3" in options and entry["system"]) or ("-s" in options and not entry["system"]):
            continue
        if wanted not in name:
            continue
        line = f"package:{entry['files'][0] + '=' if '-f' in options and entry['files'] else ''}"
        line += name
        if "--show-versioncode" in options:
            line += f" versionCode:{entry['version_code']}"
        lines.append(line + "\n")
    sys.stdout.write("".join(lines))
    sys.stderr.write(refused_note)
    return 0


def _install(args: list[str]) -> int:
    """pm install [-r] [-d] [-g] [-t] PATH: a file already on the phone."""
    user, args = _user_anywhere(args)
    flags = [a for a in args if a.startswith("-")]
    files = [a for a in args if not a.startswith("-")]
    if len(files) != 1:
        return _fail("Error: must either specify a package size or an APK file")
    if _hidden(phone.read(), user):
        return _security_exception(phone.read(), "install", user)
    local = phone.local(files[0])
    if not os.path.isfile(local):
        sys.stdout.write(f"Error: Unable to open file: {files[0]}\n"
                         "Consider using a file under /data/local/tmp/\n")
        return 1
    from .. import packages
    return _answer(packages.install_asking(_edit, [local], allow_downgrade="-d" in flags,
                                           user=user))


def _uninstall(args: list[str]) -> int:
    """pm uninstall [-k] [--user N] PACKAGE"""
    for_user = "--user" in args
    words = [a for a in _drop_user(args) if a != "-k"]
    if len(words) != 1:
        return _fail("Error: package name not specified")
    from .. import packages
    answer = phone.edit_state(lambda home, state, entry: packages.uninstall(
        home, entry, words[0], for_user))
    if answer.startswith("Failure [DELETE_FAILED_INTERNAL_ERROR]") and for_user:
        answer = f"Failure [not installed for 0]" if not _known(words[0]) else answer
    return _answer(answer)


def _clear(args: list[str]) -> int:
    user, words = _leading_user(args)
    if not words:
        return _fail("Error: no package specified")
    state = phone.read()
    if _hidden(state, user):
        return _security_exception(state, "clear", user)
    from .. import packages
    answer = phone.edit_state(lambda home, state, entry: packages.clear(
        home, entry, words[0], 0 if user is None else user))
    if answer.startswith("java."):
        return _exception("clear", answer)
    sys.stdout.write(answer + "\n")
    return 0 if answer == "Success" else 1


def _grant(args: list[str]) -> int:
    user, words = _user_anywhere(args)
    if len(words) != 2:
        return _fail("Error: no permission specified")
    state = phone.read()
    if _hidden(state, user):
        return _security_exception(state, "grant", user)
    package, permission = words

    def change(entry: dict) -> str | None:
        if entry["refuses"]["grants"]:
            return switches.GRANT_REFUSAL
        if package not in entry["installed"]:
            return f"java.lang.IllegalArgumentException: Unknown package: {package}"
        entry["grants"].append([package, permission])
        return None

    problem = phone.edit(change)
    if problem is not None:
        return _exception("grant", problem)
    return 0


def _remove_user(args: list[str]) -> int:
    """pm remove-user ID: "Success: removed user", or (the owner, an unknown user, Samsung's
    Secure Folder, which only its own settings remove) "Error: couldn't remove user id ID"."""
    if len(args) != 1 or not args[0].isdigit():
        return _fail(f"Error: user id '{args[0] if args else ''}' is not a number.")
    user = int(args[0])

    def change(entry: dict) -> bool:
        users = entry.get("users") or []
        found = [u for u in users if u["id"] == user and user != 0 and u["shell_access"]]
        if not found:
            return False
        entry["users"] = [u for u in users if u["id"] != user]
        entry["accounts"] = [a for a in entry["accounts"] if a.get("user", 0) != user]
        entry["device_owner"]["users"] = max(1, entry["device_owner"]["users"] - 1)
        return True

    if not phone.edit(change):
        return _fail(f"Error: couldn't remove user id {user}")
    sys.stdout.write("Success: removed user\n")
    return 0


def _install_create(args: list[str]) -> int:
    user, _ = _user_anywhere(args)
    state = phone.read()
    if _hidden(state, user):
        return _security_exception(state, "install-create", user)

    def change(entry: dict) -> int:
        session = entry["next_session"]
        entry["next_session"] = session + 1
        entry["sessions"][str(session)] = {"files": {}, "flags": args, "state": "open"}
        return session

    session = phone.edit(change)
    sys.stdout.write(f"Success: created install session [{session}]\n")
    return 0


def _install_write(args: list[str]) -> int:
    """pm install-write [-S SIZE] SESSION NAME PATH"""
    args = list(args)
    size = None
    if len(args) >= 2 and args[0] == "-S":
        size, args = args[1], args[2:]
    if len(args) != 3:
        return _exception("install-write", "java.lang.IllegalArgumentException: "
                                           "Error: must specify a APK path")
    session, name, remote = args
    local = phone.local(remote)
    if not os.path.isfile(local):
        return _exception("install-write", f"java.io.FileNotFoundException: {remote}: "
                                           "open failed: ENOENT (No such file or directory)")
    length = os.path.getsize(local)
    if size is not None and size != str(length):
        return _exception("install-write", "java.lang.IllegalArgumentException: "
                                           f"Size mismatch: {size} != {length}")

    def change(entry: dict) -> str | None:
        found = entry["sessions"].get(session)
        if found is None or found["state"] != "open":
            return f"java.lang.SecurityException: Caller has no access to session {session}"
        found["files"][name] = local
        return None

    problem = phone.edit(change)
    if problem:
        return _exception("install-write", problem)
    sys.stdout.write(f"Success: streamed {length} bytes\n")
    return 0


def _install_commit(args: list[str]) -> int:
    if len(args) != 1:
        return _exception("install-commit", "java.lang.IllegalArgumentException: "
                                            "Error: no session id specified")
    session = args[0]

    def change(home, state, entry):
        found = entry["sessions"].get(session)
        if found is None or found["state"] != "open":
            return (f"Exception occurred while executing 'install-commit':\n"
                    f"java.lang.SecurityException: Caller has no access to session {session}")
        found["state"] = "committed"
        if not found["files"]:
            return "Failure [INSTALL_FAILED_INVALID_APK: No packages staged]"
        files = [found["files"][name] for name in sorted(found["files"])]
        package = _package_of(files)
        scripted = entry["commit_failures"].get(package) if package else None
        if scripted:
            return f"Failure [{scripted.pop(0)}]"
        from .. import packages
        user = _user_anywhere(found["flags"])[0]
        answer = packages.install(home, entry, files, user=user)
        if isinstance(answer, packages.Question):
            asked.append((answer, files, user))
        return answer

    asked = []
    answer = phone.edit_state(change)
    if asked:
        # The phone asks its person about the install; the session waits for the answer.
        from .. import packages
        question, files, user = asked[0]
        time.sleep(question.seconds)
        answer = _edit(lambda home, entry: packages.answered(home, entry, files, question,
                                                             user=user))
    return _answer(answer)


def _install_abandon(args: list[str]) -> int:
    if len(args) != 1:
        return _exception("install-abandon", "java.lang.IllegalArgumentException: "
                                             "Error: no session id specified")

    def change(entry: dict) -> bool:
        found = entry["sessions"].get(args[0])
        if found is None or found["state"] != "open":
            return False
        found["state"] = "abandoned"
        return True

    if not phone.edit(change):
        return _exception("install-abandon", "java.lang.SecurityException: Caller has no "
                                             f"access to session {args[0]}")
    sys.stdout.write("Success\n")
    return 0


def _package_of(files: list[str]) -> str | None:
    from .. import apk
    for path in files:
        try:
            return apk.read_info(path)["package"]
        except apk.ApkError:
            continue
    return None


def _edit(change):
    """change(home, phone) under the state lock, for packages.install_asking."""
    return phone.edit_state(lambda home, state, entry: change(home, entry))


def _known(package: str) -> bool:
    return package in phone.read()["installed"]


def _leading_user(args: list[str]) -> tuple[int | None, list[str]]:
    """`--user N` as `pm path` and `pm clear` read it: only as their first words."""
    if len(args) >= 2 and args[0] == "--user" and args[1].isdigit():
        return int(args[1]), args[2:]
    return None, args


def _user_anywhere(args: list[str]) -> tuple[int | None, list[str]]:
    """`--user N` among the options, as `list packages`, `grant` and `install-create` read it."""
    user = None
    for i, word in enumerate(args[:-1]):
        if word == "--user" and args[i + 1].isdigit():
            user = int(args[i + 1])
    return user, _drop_user(args)


def _installed_for(entry: dict, user: int | None) -> bool:
    """Whether the app is installed for `user` (None: the owner)."""
    users = entry.get("users")
    return users is None or (0 if user is None else user) in users


def _hidden(state: dict, user: int | None) -> bool:
    """A user of the phone that the shell may not see; never the owner."""
    return any(u["id"] == user and not u.get("shell_access", True)
               for u in state.get("users") or [])


def _refusal_text(user: int) -> str:
    # The callers' line is what Android's UserController appends to the message.
    return (f"java.lang.SecurityException: Shell does not have permission to access user {user}\n"
            " com.android.server.am.ActivityManagerService.handleIncomingUser:14983 "
            "android.app.ActivityManager.handleIncomingUser:4805 "
            "com.android.server.pm.PackageManagerShellCommand.translateUserId:3517 ")


def _security_exception(state: dict, verb: str, user: int) -> int:
    """The refusal as the package service's shell command prints it on each release: 8 to 10
    have a branch of their own for a SecurityException, 11 names no command, 12 and later do."""
    text = _refusal_text(user)
    message = text.split(": ", 1)[1]
    trace = ("\tat com.android.server.am.UserController.handleIncomingUser(UserController.java:2680)\n"
             "\tat com.android.server.pm.PackageManagerShellCommand.translateUserId("
             "PackageManagerShellCommand.java:3517)\n")
    version = android_version(state)
    if version <= 10:
        head = f"Security exception: {message}\n\n"
    elif version == 11:
        head = f"\nException occurred while executing: {message}\n"
    else:
        head = f"\nException occurred while executing '{verb}':\n"
    sys.stderr.write(head + text + "\n" + trace)
    return 255


def _drop_user(args: list[str]) -> list[str]:
    """Takes `--user N` out, wherever it stands."""
    result, skip = [], False
    for i, word in enumerate(args):
        if skip:
            skip = False
            continue
        if word == "--user":
            skip = True
            continue
        result.append(word)
    return result


def _answer(answer: str) -> int:
    if answer.startswith("Exception occurred"):
        sys.stderr.write(answer + "\n")
        return 255
    sys.stdout.write(answer + "\n")
    return 0 if answer == "Success" else 1


def _fail(message: str) -> int:
    sys.stderr.write(message + "\n")
    return 1


def _exception(verb: str, text: str) -> int:
    sys.stderr.write(f"Exception occurred while executing '{verb}':\n{text}\n")
    return 255


_VERBS = {
    "path": _path,
    "list": _list,
    "install": _install,
    "uninstall": _uninstall,
    "clear": _clear,
    "grant": _grant,
    "remove-user": _remove_user,
    "install-create": _install_create,
    "install-write": _install_write,
    "install-commit": _install_commit,
    "install-abandon": _install_abandon,
}
