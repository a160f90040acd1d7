"""am: activity starts, broadcasts and force-stops, with the companion apps' answers.

    $ am start -n com.quendar.launcher/.ExportActivity -a com.quendar.launcher.EXPORT_APPS --es auth_token T
    Starting: Intent { act=com.quendar.launcher.EXPORT_APPS cmp=com.quendar.launcher/.ExportActivity (has extras) }
    $ am broadcast -a com.quendar.accountsim.CLAIM_AND_REMOVE -n com.quendar.accountsim/.ControlReceiver --es type T --es name N
    Broadcasting: Intent { act=com.quendar.accountsim.CLAIM_AND_REMOVE flg=0x400000 cmp=com.quendar.accountsim/.ControlReceiver (has extras) }
    Broadcast completed: result=0

Every call is recorded in the phone's "intents" as am parsed it (after the
phone's shell split the line), so tests can see the exact extras.
"""

from __future__ import annotations

import sys

from .. import companions
from . import phone

# Options that take one value, and the extra kinds with their value parsers.
_VALUE_OPTIONS = {"-a": "action", "-d": "data", "-t": "type", "-c": "category", "-f": "flags",
                  "-n": "component", "-p": "package", "--user": "user", "-P": None,
                  "--start-profiler": None, "--sampling": None, "-R": None,
                  "--receiver-permission": None, "--display": None, "--windowingMode": None,
                  "--activityType": None}
_FLAG_OPTIONS = ("-W", "-S", "-D", "-N", "--streaming", "--track-allocation", "--task-overlay",
                 "--lock-task", "--allow-background-activity-starts", "--activity-clear-task",
                 "--activity-new-task", "--activity-single-top", "--receiver-foreground")
_EXTRAS = {"--es": str, "--esn": None, "--ez": "bool", "--ei": int, "--el": int,
           "--ef": float, "--ed": float, "--eu": str, "--ecn": str}


class IntentError(Exception):
    pass


def am(args: list[str]) -> int:
    if not args:
        sys.stderr.write("usage: am [start|broadcast|force-stop|...] ARGS\n")
        return 1
    verb, rest = args[0], args[1:]
    if verb in ("start", "start-activity"):
        return _start(rest)
    if verb == "broadcast":
        return _broadcast(rest)
    if verb in ("force-stop", "kill"):
        packages = [w for w in _drop_user(rest)]
        if len(packages) != 1:
            return _exception(verb, "java.lang.IllegalArgumentException: "
                                    "Argument expected after \"" + verb + "\"")
        def stop(entry: dict) -> None:
            from . import activities
            from ..scenario import android_version
            entry["intents"].append({"verb": verb, "package": packages[0]})
            activities.stopped(entry, packages[0], android_version(entry))

        phone.edit(stop)
        return 0
    return _exception(verb, f"java.lang.IllegalArgumentException: Unknown command: {verb}")


def parse_intent(args: list[str]) -> dict:
    """am's intent options, as ActivityManagerShellCommand reads them."""
    intent = {"action": None, "data": None, "type": None, "categories": [], "flags": None,
              "component": None, "package": None, "extras": {}, "options": []}
    index = 0
    while index < len(args):
        word = args[index]
        if word in _EXTRAS:
            needed = 1 if word == "--esn" else 2
            if index + needed >= len(args):
                raise IntentError(f"Argument expected after \"{word}\"")
            key = args[index + 1]
            if word == "--esn":
                intent["extras"][key] = None
                index += 2
                continue
            intent["extras"][key] = _extra_value(word, args[index + 2])
            index += 3
        elif word in _VALUE_OPTIONS:
            if index + 1 >= len(args):
                raise IntentError(f"Argument expected after \"{word}\"")
            value = args[index + 1]
            name = _VALUE_OPTIONS[word]
            if name == "category":
                intent["categories"].append(value)
            elif name is not None:
                intent[name] = value
            index += 2
        elif word in _FLAG_OPTIONS:
            intent["options"].append(word)
            index += 1
        elif word.startswith("-"):
            raise IntentError(f"Unknown option: {word}")
        else:
            if intent["component"] is None and "/" in word:
                intent["component"] = word
            else:
                intent["data"] = word
            index += 1
    if intent["component"] is not None:
        intent["component"] = _full_component(intent["component"])
    return intent


def _extra_value(option: str, text: str):
    kind = _EXTRAS[option]
    if kind == "bool":
        lowered = text.lower()
        if lowered in ("true", "t", "1"):
            return True
        if lowered in ("false", "f", "0"):
            return False
        raise IntentError(f"Invalid boolean value: {text}")
    if kind is int:
        try:
            return int(text)
        except ValueError:
            raise IntentError(f"For input string: \"{text}\"", "java.lang.NumberFormatException")
    if kind is float:
        try:
            return float(text)
        except ValueError:
            raise IntentError(f"For input string: \"{text}\"", "java.lang.NumberFormatException")
    return text


def _full_component(text: str) -> str:
    """com.x/.Main -> com.x/com.x.Main (how Android stores it)."""
    package, _, cls = text.partition("/")
    if cls.startswith("."):
        cls = package + cls
    return f"{package}/{cls}"


def short_component(component: str) -> str:
    """com.x/com.x.Main -> com.x/.Main (how Intent.toShortString prints it)."""
    package, _, cls = component.partition("/")
    if cls.startswith(package + "."):
        cls = cls[len(package):]
    return f"{package}/{cls}"


def describe(intent: dict, broadcast: bool = False) -> str:
    parts = []
    if intent["action"]:
        parts.append(f"act={intent['action']}")
    if intent["categories"]:
        parts.append("cat=[" + ",".join(intent["categories"]) + "]")
    if intent["data"]:
        parts.append(f"dat={intent['data']}")
    if intent["type"]:
        parts.append(f"typ={intent['type']}")
    flags = int(intent["flags"], 0) if intent["flags"] else 0
    if broadcast:
        flags |= 0x400000
    if flags:
        parts.append(f"flg={flags:#x}")
    if intent["package"]:
        parts.append(f"pkg={intent['package']}")
    if intent["component"]:
        parts.append(f"cmp={short_component(intent['component'])}")
    if intent["extras"]:
        parts.append("(has extras)")
    return "Intent { " + " ".join(parts) + " }"


def _start(args: list[str]) -> int:
    try:
        intent = parse_intent(args)
        if intent["flags"]:
            int(intent["flags"], 0)
    except IntentError as e:
        return _exception("start", f"{e.args[1] if len(e.args) > 1 else 'java.lang.IllegalArgumentException'}: {e.args[0]}")
    except ValueError:
        return _exception("start", f"java.lang.NumberFormatException: For input string: "
                                   f"\"{intent['flags']}\"")
    sys.stdout.write(f"Starting: {describe(intent)}\n")
    problem = phone.edit_state(lambda home, state, entry: companions.start_activity(
        home, entry, intent))
    if problem:
        sys.stderr.write(problem)
        return 255
    return 0


def _broadcast(args: list[str]) -> int:
    try:
        intent = parse_intent(args)
    except IntentError as e:
        return _exception("broadcast", f"{e.args[1] if len(e.args) > 1 else 'java.lang.IllegalArgumentException'}: {e.args[0]}")
    sys.stdout.write(f"Broadcasting: {describe(intent, broadcast=True)}\n")
    phone.edit_state(lambda home, state, entry: companions.broadcast(home, entry, intent))
    sys.stdout.write("Broadcast completed: result=0\n")
    return 0


def _drop_user(args: list[str]) -> list[str]:
    result, skip = [], False
    for word in args:
        if skip:
            skip = False
        elif word == "--user":
            skip = True
        else:
            result.append(word)
    return result


def _exception(verb: str, text: str) -> int:
    sys.stderr.write(f"Exception occurred while executing '{verb}':\n{text}\n")
    return 255
