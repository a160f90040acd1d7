"""`adb shell`: the command line runs through a real /bin/sh.

Like adb, the arguments are joined with single spaces into one line, so
`adb shell getprop 'ro.product.model'` and `adb shell "getprop ro.product.model"`
both run `getprop ro.product.model`. The line runs in a root of its own
where the phone's paths (/sdcard, /data, /storage, /system) are the phone
folder's (see jail.py), starting in "/", with the fake Android tools first
on PATH; those tools learn the home and the addressed phone from
TAVELLE_SIM_* variables.

Without shell_v2 (the scenario's default) adb cannot learn the remote exit
code and exits 0; with it, the line's exit code is adb's.
"""

from __future__ import annotations

import os
import re
import sys

from .. import android, companions, paths, toolbin
from ..android import IN_PROCESS
from ..android.phone import JAILED_VARIABLE
from ..call import Call
from ..outcome import Outcome

_FLAGS = ("-n", "-T", "-t", "-tt", "-x")


def shell(call: Call) -> Outcome:
    words, exit_codes_off = _strip_flags(call.args[1:])
    target = call.reachable_target()
    if isinstance(target, Outcome):
        return target
    phone = call.phone(target)
    argv = ["/bin/sh", "-c", " ".join(words)] if words else ["/bin/sh"]
    companions.land_pending_files(call.home, phone, count_call=True)
    env = _environment(call, target.phone, target.serial, phone)
    pass_exit_code = phone["shell_v2"] and not exit_codes_off
    line = " ".join(words)
    if words and _PLAIN_LINE.match(line) and line.split()[0] in IN_PROCESS:
        def run_here() -> int:
            status = _run_in_process(line.split(), env, phone["stderr_to_stdout"])
            return status if pass_exit_code else 0
        return Outcome(then=run_here)
    from .. import jail, runner  # only lines that really start sh need these
    extra = ("cp",) if phone["tmp_full"]["packages"] or phone["tmp_full"]["after_bytes"] \
        is not None else ()
    toolbin.ensure(call.home, extra)
    os.makedirs(call.home.phone_root, exist_ok=True)
    layout = jail.plan(call.home)
    jail.prepare()

    def run_line() -> int:
        try:
            status = runner.run(argv, None, env, phone["stderr_to_stdout"],
                                prepare=lambda: jail.enter(layout))
        except runner.StartError as e:
            sys.stderr.write(f"phone-sim: cannot run the shell line on the phone's files "
                             f"only: {e}\n")
            return 1
        return status if pass_exit_code else 0

    return Outcome(then=run_line)


def _strip_flags(args: list[str]) -> tuple[list[str], bool]:
    """Takes adb's own shell options (-n -T -t -x -e ESCAPE, --) off the front."""
    exit_codes_off = False
    index = 0
    while index < len(args):
        word = args[index]
        if word == "--":
            index += 1
            break
        if word == "-e":
            index += 2
        elif word in _FLAGS:
            exit_codes_off = exit_codes_off or word == "-x"
            index += 1
        else:
            break
    return args[index:], exit_codes_off


# A line of plain words: no quoting, expansion, redirection or operator that sh
# would act on, so splitting at blanks gives exactly the words sh would pass.
_PLAIN_LINE = re.compile(r"^[A-Za-z0-9_./:=+,@%-]+( +[A-Za-z0-9_./:=+,@%-]+)* *$")


def _run_in_process(words: list[str], env: dict, merge_stderr: bool) -> int:
    """Runs a fake tool in this process: the same answer as through sh, without
    starting sh and a second Python."""
    saved_env = {k: os.environ.get(k) for k in env}
    saved_streams = sys.stdout, sys.stderr
    os.environ.update({k: v for k, v in env.items() if k.startswith("TAVELLE_SIM_")})
    os.environ.pop(JAILED_VARIABLE, None)
    if merge_stderr:
        sys.stderr = sys.stdout
    try:
        return android.main(words)
    finally:
        sys.stdout.flush()
        sys.stdout, sys.stderr = saved_streams
        sys.stderr.flush()
        for key, value in saved_env.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value


def _environment(call: Call, phone_serial: str, transport_serial: str, phone: dict) -> dict:
    python_folder = os.path.dirname(sys.executable)
    return {
        "PATH": os.pathsep.join((call.home.bin, python_folder, "/usr/bin", "/bin")),
        "HOME": "/",
        "TMPDIR": "/data/local/tmp",
        "LC_ALL": "C",
        "ANDROID_DATA": "/data",
        "ANDROID_ROOT": "/system",
        "EXTERNAL_STORAGE": "/sdcard",
        paths.HOME_VARIABLE: call.home.root,
        "TAVELLE_SIM_SERIAL": phone_serial,
        "TAVELLE_SIM_TRANSPORT": transport_serial,
        JAILED_VARIABLE: "1",
    }
