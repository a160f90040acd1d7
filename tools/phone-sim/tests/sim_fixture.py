"""A phone simulator installed in a temporary folder, run as a real process."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import tempfile
import unittest
from dataclasses import dataclass

SIM_FOLDER = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, SIM_FOLDER)

from phonesim import install as installer  # noqa: E402

INSTALL = os.path.join(SIM_FOLDER, "install.sh")
SCENARIOS = os.path.join(SIM_FOLDER, "scenarios")
# Generous: a call takes a fraction of a second even on a slow machine.
CALL_TIMEOUT = 60

A50 = {
    "serial": "R58M40ABCDE",
    "wlan_ip": "192.168.1.42",
    "props": {"ro.product.model": "SM-A505F", "ro.product.name": "a50dd",
              "ro.product.device": "a50", "sys.boot_completed": "1"},
}


def phone(**changes) -> dict:
    """The A50 above with some fields changed."""
    return {**A50, **changes}


def environment(**extra) -> dict:
    env = {k: v for k, v in os.environ.items() if not k.startswith("TAVELLE_SIM_")}
    # `#!/usr/bin/env python3` should find this interpreter, not a slow wrapper.
    env["PATH"] = os.pathsep.join((os.path.dirname(sys.executable), env.get("PATH", "")))
    env.update(extra)
    return env


@dataclass
class Result:
    code: int
    out: str
    err: str


class Sim:
    def __init__(self, folder: str, scenario):
        self.folder = folder
        self.install(scenario)
        self.adb = os.path.join(folder, "platform-tools", "adb")
        self.home = os.path.join(folder, "platform-tools", "sim")

    def install(self, scenario, with_script: bool = False) -> None:
        """scenario: a dict, or the name of a file in scenarios/. Installs in
        this process unless with_script, which goes through install.sh."""
        if isinstance(scenario, dict):
            path = os.path.join(self.folder, "scenario-under-test.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(scenario, f)
        else:
            path = os.path.join(SCENARIOS, scenario)
        if with_script:
            subprocess.run([INSTALL, self.folder, path], check=True, stdout=subprocess.DEVNULL,
                           timeout=CALL_TIMEOUT, env=environment())
        else:
            installer.install(self.folder, path)

    def run(self, *args: str, env=None) -> Result:
        done = subprocess.run([self.adb, *args], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=CALL_TIMEOUT, env=env or environment(),
                              cwd=self.folder)
        return Result(done.returncode, done.stdout, done.stderr)

    def popen(self, *args: str) -> subprocess.Popen:
        return subprocess.Popen([self.adb, *args], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=environment(), cwd=self.folder)

    def journal(self) -> list[dict]:
        with open(os.path.join(self.home, "journal.jsonl"), encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def state(self) -> dict:
        with open(os.path.join(self.home, "state.json"), encoding="utf-8") as f:
            return json.load(f)

    def phone_path(self, remote: str) -> str:
        return os.path.join(self.home, "phone", remote.lstrip("/"))

    def put_on_phone(self, remote: str, content: bytes) -> None:
        path = self.phone_path(remote)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)


class SimTestCase(unittest.TestCase):
    def make_sim(self, scenario) -> Sim:
        folder = tempfile.TemporaryDirectory(prefix="phone-sim-test-")
        self.addCleanup(folder.cleanup)
        return Sim(folder.name, scenario)

    def sim_with(self, *devices: dict, **top) -> Sim:
        return self.make_sim({"devices": list(devices), **top})

    def assertNoTraceback(self, result: Result) -> None:
        self.assertNotIn("Traceback", result.err)
        self.assertNotIn("Traceback", result.out)
