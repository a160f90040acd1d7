"""Puts the simulator in a folder as platform-tools/adb with a scenario.

    DIR/platform-tools/adb                -> symlink to adb_sim.py
    DIR/platform-tools/sim/scenario.json  copy of SCENARIO

The state, journal, phone files and tool wrappers of an earlier install are
removed, so every install starts with a fresh phone.
"""

from __future__ import annotations

import os
import shutil
import sys

from . import scenario
from .paths import Home

_ADB_SIM = os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(__file__))),
                        "adb_sim.py")


def main(args: list[str]) -> int:
    if len(args) != 2:
        sys.stderr.write("usage: install.sh DIR SCENARIO\n")
        return 1
    folder, scenario_file = args
    try:
        scenario.load(scenario_file)
    except scenario.ScenarioError as e:
        sys.stderr.write(f"phone-sim: cannot read scenario {scenario_file}: {e}\n")
        return 1
    try:
        adb = install(folder, scenario_file)
    except OSError as e:
        sys.stderr.write(f"phone-sim: cannot install into {folder}: {e}\n")
        return 1
    print(adb)
    return 0


def install(folder: str, scenario_file: str) -> str:
    """Returns the path of the installed adb."""
    tools = os.path.join(os.path.abspath(folder), "platform-tools")
    home = Home(os.path.join(tools, "sim"))
    os.makedirs(home.root, exist_ok=True)
    _clear(home)
    shutil.copyfile(scenario_file, home.scenario)
    adb = os.path.join(tools, "adb")
    _symlink(_ADB_SIM, adb)
    return adb


def _clear(home: Home) -> None:
    for path in (home.state, home.journal, home.lock):
        try:
            os.remove(path)
        except FileNotFoundError:
            pass
    for folder in (home.phone_root, home.bin):
        shutil.rmtree(folder, ignore_errors=True)


def _symlink(target: str, link: str) -> None:
    temporary = f"{link}.{os.getpid()}.tmp"
    os.symlink(target, temporary)
    os.replace(temporary, link)
