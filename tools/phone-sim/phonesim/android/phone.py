"""The phone a fake tool runs on, read from state.json.

The simulator's shell says which phone through TAVELLE_SIM_SERIAL and where
its home is through TAVELLE_SIM_HOME.
"""

from __future__ import annotations

import os

from .. import paths, store


class ToolError(Exception):
    """The tool cannot do its job; printed as "<tool>: <message>"."""


def read() -> dict:
    """The addressed phone's entry in state.json (a copy; changes are not saved)."""
    home, serial = _where()
    with store.locked(home):
        return _phone(store.read_state(home), serial)


def edit(change) -> None:
    """Runs change(phone) on the addressed phone under the state lock and saves it."""
    home, serial = _where()
    with store.locked(home):
        state = store.read_state(home)
        change(_phone(state, serial))
        store.write_state(home, state)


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
