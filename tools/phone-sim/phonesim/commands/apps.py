"""`adb install` and `adb uninstall`.

    $ adb install -r -d launcher.apk
    Performing Streamed Install
    Success
    $ adb install old.apk                       (exit 1; the failure on stderr, as adb 29 prints it)
    Performing Streamed Install
    adb: failed to install old.apk: Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: Package com.x signatures do not match previously installed version; ignoring!]
    $ adb uninstall com.whatsapp
    Success

adb streams the file to the phone's package manager, which reads the
package from the APK (see apk.py). `adb uninstall` is the phone's
`pm uninstall`: it prints "Failure [DELETE_FAILED_INTERNAL_ERROR]" for a
package that is not there, and exits 1 only with the shell protocol.
"""

from __future__ import annotations

import os

from .. import packages
from ..call import Call
from ..outcome import Outcome, failure, usage

_INSTALL_FLAGS = ("-r", "-d", "-g", "-t", "-l", "-s", "-f", "--instant", "--no-streaming",
                  "--streaming", "--fastdeploy", "--no-incremental", "--incremental")


def install(call: Call) -> Outcome:
    args = call.args[1:]
    # adb hands `--user N` on to the phone's package manager, as every option it does not know.
    user = None
    if "--user" in args:
        at = args.index("--user")
        if at + 1 >= len(args) or not args[at + 1].isdigit():
            return usage("adb install [-lrtsdg] [--instant] [--user USER_ID] PACKAGE")
        user = int(args[at + 1])
        args = args[:at] + args[at + 2:]
    flags = [a for a in args if a.startswith("-")]
    files = [a for a in args if not a.startswith("-")]
    unknown = [f for f in flags if f not in _INSTALL_FLAGS]
    if len(files) != 1 or unknown:
        return usage("adb install [-lrtsdg] [--instant] PACKAGE")
    target = call.reachable_target()
    if isinstance(target, Outcome):
        return target
    local = files[0]
    if not local.lower().endswith(".apk"):
        return failure(f"adb: filename doesn't end .apk: {local}")
    if not os.path.isfile(local):
        return failure(f"adb: failed to stat {local}: No such file or directory")
    files = [os.path.abspath(local)]
    answer = packages.install(call.home, call.phone(target), files,
                              allow_downgrade="-d" in flags, user=user)
    if isinstance(answer, packages.Question):
        # The phone asks its person; adb waits with the phone's state free meanwhile.
        question, serial = answer, target.phone

        def wait_for_the_answer() -> int:
            import time
            from ..engine import emit
            time.sleep(question.seconds)
            final = call.transaction(lambda state: packages.answered(
                call.home, state["phones"][serial], files, question,
                allow_downgrade="-d" in flags, user=user))
            return emit(_result(local, final, streaming=False))

        return Outcome(stdout="Performing Streamed Install\n", then=wait_for_the_answer)
    return _result(local, answer)


def _result(local: str, answer: str, streaming: bool = True) -> Outcome:
    start = "Performing Streamed Install\n" if streaming else ""
    if answer == "Success":
        return Outcome(stdout=start + "Success\n")
    return Outcome(stdout=start, stderr=f"adb: failed to install {local}: {answer}\n", code=1)


def uninstall(call: Call) -> Outcome:
    words = [a for a in call.args[1:] if a != "-k"]
    if len(words) != 1:
        return usage("adb uninstall [-k] PACKAGE")
    target = call.reachable_target()
    if isinstance(target, Outcome):
        return target
    phone = call.phone(target)
    answer = packages.uninstall(call.home, phone, words[0], for_user=False)
    code = 1 if answer != "Success" and phone["shell_v2"] else 0
    return Outcome(stdout=answer + "\n", code=code)
