"""Where the simulator keeps its files."""

from __future__ import annotations

import os

HOME_VARIABLE = "TAVELLE_SIM_HOME"


class Home:
    """The simulator's home folder and the files inside it."""

    __slots__ = ("root",)

    def __init__(self, root: str):
        self.root = root

    def __eq__(self, other) -> bool:
        return isinstance(other, Home) and other.root == self.root

    def __hash__(self) -> int:
        return hash(self.root)

    @property
    def scenario(self) -> str:
        return os.path.join(self.root, "scenario.json")

    @property
    def state(self) -> str:
        return os.path.join(self.root, "state.json")

    @property
    def journal(self) -> str:
        return os.path.join(self.root, "journal.jsonl")

    @property
    def lock(self) -> str:
        return os.path.join(self.root, ".lock")

    @property
    def phone_root(self) -> str:
        """The phone's file system: phone/sdcard, phone/data/local/tmp, ..."""
        return os.path.join(self.root, "phone")

    @property
    def bin(self) -> str:
        """Wrapper scripts for the fake Android tools, first on the shell's PATH."""
        return os.path.join(self.root, "bin")


def locate(argv0: str, environ) -> Home:
    """$TAVELLE_SIM_HOME, else sim/ beside the adb path as invoked.

    The invoked path is deliberately not resolved through symlinks:
    X/platform-tools/adb -> .../adb_sim.py keeps its home in X/platform-tools/sim.
    """
    explicit = environ.get(HOME_VARIABLE)
    if explicit:
        return Home(os.path.abspath(explicit))
    return Home(os.path.join(os.path.dirname(os.path.abspath(argv0)), "sim"))


def phone_path(home: Home, remote: str, cwd: str = "/") -> str:
    """Maps a path on the phone to the host, never leaving the phone root.

    "/sdcard/a.txt" -> <home>/phone/sdcard/a.txt; "../../etc" stays inside.
    Symlinks inside the phone folder are followed as the phone would follow
    them: an absolute target starts again at the phone root, so
    /storage/emulated/0/a.txt reaches phone/sdcard/a.txt and no link leads
    out to the host.
    """
    pending = (remote if remote.startswith("/") else f"{cwd}/{remote}").split("/")
    pending.reverse()
    inside: list[str] = []
    hops = 0
    while pending:
        name = pending.pop()
        if name in ("", "."):
            continue
        if name == "..":
            if inside:
                inside.pop()
            continue
        candidate = os.path.join(home.phone_root, *inside, name)
        if hops < 40 and os.path.islink(candidate):
            hops += 1
            target = os.readlink(candidate)
            if target.startswith("/"):
                inside = []
            pending.extend(reversed(target.split("/")))
            continue
        inside.append(name)
    return os.path.join(home.phone_root, *inside)
