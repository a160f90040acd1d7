"""What the phone does in its own time: the owner read naming a new device owner, the launcher's
export holding a pushed list, the launcher in front after its start, each after the delay a
scenario sets, or never; and `dumpsys activity activities` as Android 8 to 15 print it."""

from __future__ import annotations

import json
import re
import time

from sim_fixture import SimTestCase, phone  # noqa: E402

from phonesim import scenario  # noqa: E402

LAUNCHER = "com.quendar.launcher"
SHARED = f"/sdcard/Android/data/{LAUNCHER}/files"
ADMIN = f"{LAUNCHER}/.OdakDeviceAdmin"
MAIN = ["am", "start", "-n", f"{LAUNCHER}/.MainActivity"]
PUSH = MAIN + ["-a", f"{LAUNCHER}.PUSH_CONFIG", "--es", "allowed_packages", "com.a,com.b"]
EXPORT = ["am", "start", "-n", f"{LAUNCHER}/.ExportActivity", "-a", f"{LAUNCHER}.EXPORT_CONFIG"]
RESUMED = re.compile(r"^  ResumedActivity: ActivityRecord\{([0-9a-f]+) u0 (\S+) t\d+\}$", re.M)


def launcher_phone(android: int = 14, **conditions) -> dict:
    return phone(android=android, packages=[{"package": LAUNCHER, "label": "Tavelle"}],
                 launcher={"config": {"allowed_packages": "com.old"}}, conditions=conditions)


class ConditionsTestCase(SimTestCase):
    def shell(self, sim, *words: str) -> str:
        result = sim.run("-s", "R58M40ABCDE", "shell", *words)
        self.assertNoTraceback(result)
        return result.out

    def front(self, sim) -> tuple[str, str]:
        found = RESUMED.findall(self.shell(sim, "dumpsys", "activity", "activities"))
        self.assertEqual(len(found), 1)
        return found[0]

    def owner_named(self, sim) -> bool:
        return ADMIN in self.shell(sim, "dpm", "list-owners")

    def exported(self, sim) -> list[str]:
        self.shell(sim, *EXPORT)
        return json.loads(self.shell(sim, "cat", f"{SHARED}/exported_config.json"))[
            "allowedPackages"]


class OwnerTest(ConditionsTestCase):
    def test_at_once_after_reads_and_never(self):
        for rule, reads_unseen in (({}, 0), ({"after_reads": 2}, 2), ({"never": True}, None)):
            with self.subTest(rule=rule):
                sim = self.sim_with(launcher_phone(owner=rule))
                self.assertFalse(self.owner_named(sim))
                self.assertIn("Success", self.shell(sim, "dpm", "set-device-owner", ADMIN))
                seen = [self.owner_named(sim) for _ in range(4)]
                if reads_unseen is None:
                    self.assertEqual(seen, [False] * 4)
                else:
                    self.assertEqual(seen, [False] * reads_unseen + [True] * (4 - reads_unseen))
                # The phone holds its owner all the same: a second try is told so.
                self.assertEqual(sim.state()["phones"]["R58M40ABCDE"]["owner"], ADMIN)

    def test_the_policy_dump_of_android_11_waits_too(self):
        sim = self.sim_with(launcher_phone(android=11, owner={"after_reads": 1}))
        self.shell(sim, "dpm", "set-device-owner", ADMIN)
        self.assertNotIn("Device Owner:", self.shell(sim, "dumpsys", "device_policy"))
        self.assertIn("Device Owner:", self.shell(sim, "dumpsys", "device_policy"))

    def test_after_seconds(self):
        sim = self.sim_with(launcher_phone(owner={"after_seconds": 0.6}))
        self.shell(sim, "dpm", "set-device-owner", ADMIN)
        started = time.monotonic()
        while not self.owner_named(sim):
            self.assertLess(time.monotonic() - started, 10)
        self.assertGreaterEqual(time.monotonic() - started, 0.5)


class ConfigTest(ConditionsTestCase):
    def test_the_export_holds_the_old_list_until_the_push_is_stored(self):
        for rule, unseen in (({}, 0), ({"after_reads": 2}, 2), ({"never": True}, 3)):
            with self.subTest(rule=rule):
                sim = self.sim_with(launcher_phone(config=rule))
                self.assertEqual(self.exported(sim), ["com.old"])
                self.shell(sim, *PUSH)
                lists = [self.exported(sim) for _ in range(3)]
                self.assertEqual(lists, [["com.old"]] * unseen + [["com.a", "com.b"]] * (3 - unseen))


class ResumedTest(ConditionsTestCase):
    def test_the_launcher_comes_to_the_front_as_a_new_record_after_each_start(self):
        sim = self.sim_with(launcher_phone(resumed={"after_reads": 1}))
        home, component = self.front(sim)
        self.assertEqual(component, "com.android.launcher3/.uioverrides.QuickstepLauncher")
        self.shell(sim, *MAIN)
        self.assertEqual(self.front(sim), (home, component))  # not yet
        first, component = self.front(sim)
        self.assertEqual(component, f"{LAUNCHER}/.MainActivity")
        # A start while it is in front keeps its record.
        self.shell(sim, *MAIN)
        self.assertEqual(self.front(sim), (first, component))
        # A force-stop brings the phone's home back; the next start is a new record.
        self.shell(sim, "am", "force-stop", LAUNCHER)
        self.assertNotEqual(self.front(sim)[1], component)
        self.shell(sim, *MAIN)
        self.front(sim)
        again = self.front(sim)
        self.assertEqual(again[1], component)
        self.assertNotEqual(again[0], first)

    def test_never(self):
        sim = self.sim_with(launcher_phone(resumed={"never": True}))
        self.shell(sim, *MAIN)
        for _ in range(3):
            self.assertNotEqual(self.front(sim)[1], f"{LAUNCHER}/.MainActivity")

    def test_each_release_prints_its_own_lines(self):
        marks = {8: ["mResumedActivity: ", "  ResumedActivity: "],
                 10: ["mResumedActivity: ", "  ResumedActivity: ", "topResumedActivity="],
                 12: ["mResumedActivity: ", "Resumed: ", "  ResumedActivity: ",
                      "topResumedActivity="],
                 14: ["Resumed: ", "  ResumedActivity: ", "topResumedActivity="]}
        for android in range(8, 16):
            with self.subTest(android=android):
                sim = self.sim_with(launcher_phone(android=android))
                self.shell(sim, *MAIN)
                dump = self.shell(sim, "dumpsys", "activity", "activities")
                self.assertTrue(dump.startswith(
                    "ACTIVITY MANAGER ACTIVITIES (dumpsys activity activities)\n"))
                wanted = marks[max(k for k in marks if k <= android)]
                for mark in wanted:
                    self.assertIn(mark + "ActivityRecord{", dump)
                record = f"u0 {LAUNCHER}/.MainActivity t"
                self.assertEqual(len(RESUMED.findall(dump)), 1)
                self.assertIn(record, dump)
                if android <= 11:
                    self.assertNotIn("Resumed: ", dump)

    def test_a_bad_condition_is_refused(self):
        for rule, said in (({"after_reads": -1}, "conditions.owner.after_reads"),
                           ({"soon": True}, "unknown field 'soon'"),
                           ({"never": "yes"}, "conditions.owner.never")):
            with self.subTest(rule=rule):
                with self.assertRaises(scenario.ScenarioError) as caught:
                    scenario.normalize({"devices": [launcher_phone(owner=rule)]})
                self.assertIn(said, str(caught.exception))


if __name__ == "__main__":
    import unittest
    unittest.main()
