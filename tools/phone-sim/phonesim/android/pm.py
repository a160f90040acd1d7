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
"""

from __future__ import annotations

import os
import sys
import time

from .. import switches
from . import phone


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
    args = _drop_user(args)
    if len(args) != 1:
        return _fail("Error: no package specified")
    entry = phone.read()["installed"].get(args[0])
    if entry is None:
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
    hidden = switches.hidden_user(phone.read(), _user_of(args[1:]))
    if hidden is not None:
        return _exception("list", switches.NO_SHELL_ACCESS.format(hidden))
    options, words = [], []
    rest = _drop_user(args[1:])
    for word in rest:
        (options if word.startswith("-") else words).append(word)
    unknown = set(options) - {"-3", "-s", "-f", "-e", "-d", "-u", "-i", "-U",
                              "--show-versioncode"}
    if unknown:
        return _fail(f"Error: Unknown option: {sorted(unknown)[0]}")
    wanted = words[0] if words else ""
    lines = []
    for name, entry in phone.read()["installed"].items():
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
    return 0


def _install(args: list[str]) -> int:
    """pm install [-r] [-d] [-g] [-t] PATH: a file already on the phone."""
    flags = [a for a in args if a.startswith("-")]
    files = [a for a in args if not a.startswith("-")]
    if len(files) != 1:
        return _fail("Error: must either specify a package size or an APK file")
    local = phone.local(files[0])
    if not os.path.isfile(local):
        sys.stdout.write(f"Error: Unable to open file: {files[0]}\n"
                         "Consider using a file under /data/local/tmp/\n")
        return 1
    from .. import packages
    return _answer(packages.install_asking(_edit, [local], allow_downgrade="-d" in flags))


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
    words = _drop_user(args)
    if len(words) != 1:
        return _fail("Error: no package specified")
    from .. import packages
    answer = phone.edit_state(lambda home, state, entry: packages.clear(home, entry, words[0]))
    if answer.startswith("java."):
        return _exception("clear", answer)
    sys.stdout.write(answer + "\n")
    return 0 if answer == "Success" else 1


def _grant(args: list[str]) -> int:
    words = _drop_user(args)
    if len(words) != 2:
        return _fail("Error: no permission specified")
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
        answer = packages.install(home, entry, files)
        if isinstance(answer, packages.Question):
            asked.append((answer, files))
        return answer

    asked = []
    answer = phone.edit_state(change)
    if asked:
        # The phone asks its person about the install; the session waits for the answer.
        from .. import packages
        question, files = asked[0]
        time.sleep(question.seconds)
        answer = _edit(lambda home, entry: packages.answered(home, entry, files, question))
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


def _user_of(args: list[str]) -> int | None:
    """The N of `--user N` (None without one: every user; "all" too)."""
    for i, word in enumerate(args[:-1]):
        if word == "--user":
            return int(args[i + 1]) if args[i + 1].isdigit() else None
    return None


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
