"""Everything a command needs to know about the invocation it answers."""

from __future__ import annotations

from . import store, transports, world
from .outcome import Outcome
from .paths import Home


class Call:
    """home: Home; argv0: the adb path as invoked; scenario: normalized, read-only;
    digest: sha256 of scenario.json, for world.current(); state: state.json, saved
    when the command returns; serial: the -s value; args: after `-s SERIAL`, args[0]
    is the command; absent: serials vanished or rebooting during this invocation."""

    def __init__(self, home: Home, argv0: str, scenario: dict, digest: str, state: dict,
                 serial: str | None, args: list[str], absent: set[str]):
        self.home = home
        self.argv0 = argv0
        self.scenario = scenario
        self.digest = digest
        self.state = state
        self.serial = serial
        self.args = args
        self.absent = absent

    def target(self) -> transports.Transport | Outcome:
        """The transport the command talks to, in whatever state it is."""
        return transports.select(self.state, self.absent, self.serial)

    def reachable_target(self) -> transports.Transport | Outcome:
        """The transport the command talks to, which must be able to take commands."""
        return transports.select_reachable(self.state, self.absent, self.serial)

    def phone(self, transport: transports.Transport) -> dict:
        return self.state["phones"][transport.phone]

    def transaction(self, change):
        """Runs change(state) under the state lock and saves; for work done
        after the command returned (the lock is free by then)."""
        with store.locked(self.home):
            state = world.current(self.home, self.scenario, self.digest,
                                  store.read_state(self.home))
            result = change(state)
            store.write_state(self.home, state)
        return result
