"""Entry point: adb's arguments in, adb's output and exit code out.

Every failure of the simulator itself becomes one "phone-sim: ..." line on
stderr and exit code 1, never a Python traceback.
"""

from __future__ import annotations

import os
import sys

from . import engine, paths
from .scenario import ScenarioError
from .store import StoreError

INSTALL_OPTION = "--sim-install"
PLUG_OPTION = "--sim-plug"
PERSON_OPTION = "--sim-person"
DAEMON_OPTION = "--sim-daemon"


def main(argv: list[str]) -> int:
    if argv[1:2] == [INSTALL_OPTION]:
        from . import install
        return install.main(argv[2:])
    if argv[1:2] == [DAEMON_OPTION]:
        from . import daemon
        return daemon.main(argv[2:])
    try:
        if argv[1:2] == [PLUG_OPTION]:
            return engine.plug(argv[0], argv[2:], os.environ)
        if argv[1:2] == [PERSON_OPTION]:
            return engine.person(argv[0], argv[2:], os.environ)
        return engine.run(argv[0], argv[1:], os.environ)
    except ScenarioError as e:
        return _complain(f"cannot read scenario {_scenario_path(argv[0])}: {e}")
    except StoreError as e:
        return _complain(str(e))
    except OSError as e:
        return _complain(f"{e.strerror or e}: {e.filename}" if e.filename else str(e))
    except KeyboardInterrupt:
        return 130
    except Exception as e:  # a bug here; say so briefly, details on request
        if os.environ.get("TAVELLE_SIM_DEBUG"):
            import traceback
            traceback.print_exc()
        return _complain(f"internal error: {type(e).__name__}: {e} "
                         "(TAVELLE_SIM_DEBUG=1 shows where)")


def _scenario_path(argv0: str) -> str:
    return paths.locate(argv0, os.environ).scenario


def _complain(message: str) -> int:
    try:
        sys.stderr.write(f"phone-sim: {message}\n")
        sys.stderr.flush()
    except OSError:
        pass
    return 1
