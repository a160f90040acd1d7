"""The phone a fake tool runs on, read from state.json.

The simulator's shell says which phone through TAVELLE_SIM_SERIAL and where
its home is through TAVELLE_SIM_HOME.
"""

from __future__ import annotations

import os

from .. import paths, store


# Set in the environment of shell lines that run in the phone's own root.
JAILED_VARIABLE = "TAVELLE_SIM_JAILED"


class ToolError(Exception):
    """The tool cannot do its job; printed as "<tool>: <message>"."""


def read() -> dict:
    """The addressed phone's entry in state.json (a copy; changes are not saved)."""
    home, serial = _where()
    with store.locked(home):
        return _phone(store.read_state(home), serial)


def edit(change):
    """Runs change(phone) on the addressed phone under the state lock, saves it and
    returns what change returned."""
    return edit_state(lambda home, state, phone: change(phone))


def edit_state(change):
    """Runs change(home, state, phone) under the state lock and saves the state."""
    home, serial = _where()
    with store.locked(home):
        state = store.read_state(home)
        result = change(home, state, _phone(state, serial))
        store.write_state(home, state)
    return result


def home() -> paths.Home:
    return _where()[0]


def local(remote: str) -> str:
    """The host path of a phone path. Inside the shell's own root a relative path
    starts at the shell's working folder; called in the simulator's process, at "/"."""
    cwd = os.getcwd() if os.environ.get(JAILED_VARIABLE) else "/"
    return paths.phone_path(home(), remote, cwd)


def _where() -> tuple[paths.Home, str]:
    root = os.environ.get(paths.HOME_VARIABLE)
    serial = os.environ.get("TAVELLE_SIM_SERIAL")
    if not root or not serial:
        raise ToolError("not running inside the phone simulator's shell")
    return paths.Home(root), serial


def _phone(state: dict | None, serial: str) -> dict:
    try:
        return state["phones"][serial]
    except (TypeError, KeyError):
        raise ToolError(f"no phone '{serial}' in the simulator's state") from None
