"""One adb invocation, from the arguments to the exit code.

It takes the state lock twice (an "unplug" or "server_restart" fault a third time, after the
answer):
first to journal the call, count down
vanished phones and pick a fault, then (after any latency) to answer the
command. Sleeps and the shell line run with the lock free, so parallel
invocations never wait for each other's faults.
"""

from __future__ import annotations

import os
import signal
import sys
import time

from . import faults, paths, scenario as scenarios, store, world
from .call import Call
from .commands import dispatch
from .outcome import Outcome, failure


# The exit code of a call from the daemon face (TAVELLE_SIM_DAEMON set) to a phone that is
# absent: nothing is printed, and the daemon drops the connection, as a phone that is gone
# answers nothing.
UNREACHED_EXIT = 75
DAEMON_VARIABLE = "TAVELLE_SIM_DAEMON"


def run(argv0: str, argv: list[str], environ) -> int:
    home = paths.locate(argv0, environ)
    serial, args, problem = parse_global_options(argv)
    scenario, digest, fault, absent, banner = _open_invocation(home, argv, serial, args,
                                                              problem is None)
    if environ.get(DAEMON_VARIABLE) and serial in absent:
        return UNREACHED_EXIT
    if banner:
        # adb says so on stderr before it answers the command.
        emit(Outcome(stderr=banner))
    if problem is not None:
        return emit(failure(problem))
    if fault is not None:
        code = _act_out(fault)
        if code is not None:
            return code
    with store.locked(home):
        state = world.current(home, scenario, digest, store.read_state(home))
        outcome = dispatch(Call(home=home, argv0=argv0, scenario=scenario, digest=digest,
                                state=state, serial=serial, args=args, absent=absent))
        store.write_state(home, state)
    code = emit(outcome)
    if outcome.then is not None:
        code = outcome.then()
    if fault is not None and fault["action"] == "unplug":
        # The call that set it off has had its whole answer; the phone goes now.
        with store.locked(home):
            state = world.current(home, scenario, digest, store.read_state(home))
            world.unplug(state, fault["serial"])
            store.write_state(home, state)
    if fault is not None and fault["action"] == "server_restart":
        # Likewise: another program restarts the server once this call has its answer.
        with store.locked(home):
            state = world.current(home, scenario, digest, store.read_state(home))
            world.restart_server(state, fault["calls"], fault["version"])
            store.write_state(home, state)
    return code


def plug(argv0: str, args: list[str], environ) -> int:
    """`adb --sim-plug SERIAL`: a test plugs an unplugged phone back in, its files and state as
    they were. No adb call: it is not journaled and counts for no fault."""
    if len(args) != 1:
        return emit(failure("usage: adb --sim-plug SERIAL"))
    home = paths.locate(argv0, environ)
    with store.locked(home):
        state = store.read_state(home)
        if state is None or not world.plug_back(state, args[0]):
            return emit(failure(f"phone-sim: {args[0]} is not unplugged"))
        store.write_state(home, state)
    return 0


PERSON_USAGE = ("usage: adb --sim-person SERIAL allow|refuse SWITCH | remove-user ID | "
                "remove-accounts [TYPE]")


def person(argv0: str, args: list[str], environ) -> int:
    """`adb --sim-person SERIAL ACTION ...`: a test plays the phone's person, who turns a switch
    in the phone's settings (`allow install_via_usb`, `refuse auto_blocker`; see makers.py),
    removes a user or profile in its menus (`remove-user 150`), or removes accounts by hand
    (`remove-accounts com.xiaomi`, or all). No adb call: not journaled, seen by no fault."""
    if len(args) < 2:
        return emit(failure(PERSON_USAGE))
    serial, action, rest = args[0], args[1], args[2:]
    home = paths.locate(argv0, environ)
    from . import makers
    with store.locked(home):
        scenario, digest = scenarios.load(home.scenario)
        state = world.current(home, scenario, digest, store.read_state(home))
        phone = state["phones"].get(serial)
        if phone is None:
            return emit(failure(f"phone-sim: no phone '{serial}'"))
        if action in ("allow", "refuse") and len(rest) == 1:
            problem = makers.person(phone, action, rest[0])
        elif action == "remove-user" and len(rest) == 1 and rest[0].isdigit() and rest[0] != "0":
            problem = _remove_user(phone, int(rest[0]))
        elif action == "remove-accounts" and len(rest) <= 1:
            phone["accounts"] = [a for a in phone["accounts"] if rest and a["type"] != rest[0]]
            problem = None
        else:
            problem = PERSON_USAGE
        if problem is not None:
            return emit(failure(problem if problem.startswith("usage") else
                                f"phone-sim: {problem}"))
        store.write_state(home, state)
    return 0


def _remove_user(phone: dict, user: int) -> str | None:
    """As the phone's menus remove a profile (a Secure Folder too): its accounts go with it."""
    users = phone.get("users") or []
    if not any(u["id"] == user for u in users):
        return f"no user {user} on this phone"
    phone["users"] = [u for u in users if u["id"] != user]
    phone["accounts"] = [a for a in phone["accounts"] if a.get("user", 0) != user]
    phone["device_owner"]["users"] = max(1, phone["device_owner"]["users"] - 1)
    return None


def parse_global_options(argv: list[str]) -> tuple[str | None, list[str], str | None]:
    """Splits `-s SERIAL` off the front: (serial, remaining args, usage problem or None)."""
    serial = None
    index = 0
    while index < len(argv) and argv[index] == "-s":
        if index + 1 >= len(argv):
            return serial, [], "adb: -s requires an argument"
        serial = argv[index + 1]
        index += 2
    return serial, argv[index:], None


def _open_invocation(home, argv, serial, args, with_faults):
    """Journals the call and returns (scenario, digest, fault or None, absent serials, the
    server's start banner to print or "")."""
    if not os.path.isdir(home.root):
        raise scenarios.ScenarioError("No such file or directory")
    with store.locked(home):
        store.append_journal(home, argv, serial)
        scenario, digest = scenarios.load(home.scenario)
        state = world.current(home, scenario, digest, store.read_state(home))
        absent = world.count_down_gone(state)
        banner = world.take_server_banner(state)
        fault = None
        if with_faults and args:
            fault = faults.pick(scenario["faults"], state["faults"], args, serial)
        if fault is not None and fault["action"] == "vanish":
            world.vanish_now(state, fault["serial"], fault["calls"], absent)
        store.write_state(home, state)
    return scenario, digest, fault, absent, banner


def _act_out(fault: dict) -> int | None:
    """Plays the fault; returns the exit code when it ends the invocation."""
    action = fault["action"]
    if action in ("fail", "output"):
        return emit(Outcome(stdout=fault["stdout"], stderr=fault["stderr"], code=fault["exit"]))
    if action == "hang":
        time.sleep(fault["seconds"])
        return 0
    if action == "latency":
        time.sleep(fault["seconds"])
    elif action == "signal":
        _die_by(fault["signal"])
    return None


def _die_by(name: str) -> None:
    import resource
    signum = signal.Signals[name]
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # no core file for SIGSEGV/SIGABRT
    if signum != signal.SIGKILL:
        signal.signal(signum, signal.SIG_DFL)  # Python turns SIGINT into an exception
    os.kill(os.getpid(), signum)
    os._exit(128 + signum)  # only for a signal whose default is to be ignored


def emit(outcome: Outcome) -> int:
    for stream, text in ((sys.stdout, outcome.stdout), (sys.stderr, outcome.stderr)):
        if text:
            try:
                stream.buffer.write(text.encode("utf-8"))
                stream.flush()
            except BrokenPipeError:
                pass
    return outcome.code
