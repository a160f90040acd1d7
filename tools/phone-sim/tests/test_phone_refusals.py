"""The switches that make a simulated phone refuse installs, settings, permissions, data
clearing and the device owner, and the properties that show them."""

from __future__ import annotations

import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sim_fixture import SimTestCase, phone  # noqa: E402

import make_apk  # noqa: E402
from phonesim import scenario  # noqa: E402

LAUNCHER = "com.quendar.launcher"
SERIAL = "R58M40ABCDE"
OWNER_LINE = f"dpm set-device-owner {LAUNCHER}/.OdakDeviceAdmin"
EXCEPTION = "Exception occurred while executing '{}':\n"
USER_RESTRICTED = "Failure [INSTALL_FAILED_USER_RESTRICTED: Install canceled by user]"
SETTINGS_REFUSAL = ("java.lang.SecurityException: Permission denial: writing to settings "
                    "requires:android.permission.WRITE_SECURE_SETTINGS")
GRANT_REFUSAL = ("java.lang.SecurityException: grantRuntimePermission: Neither user 2000 nor "
                 "current process has android.permission.GRANT_RUNTIME_PERMISSIONS.")
MIUI = {"ro.miui.ui.version.name": "V14"}
COLOROS = {"ro.build.version.opporom": "V13.1"}


def device(**changes) -> dict:
    return phone(shell_v2=True, packages=[{"package": "com.whatsapp", "label": "WhatsApp"},
                                          {"package": LAUNCHER, "label": "Tavelle"}], **changes)


class RefusalCase(SimTestCase):
    def shell(self, sim, line: str):
        result = sim.run("-s", SERIAL, "shell", line)
        self.assertNoTraceback(result)
        return result

    def apk(self, sim, package: str = "com.example.app") -> str:
        return make_apk.make(os.path.join(sim.folder, f"{package}.apk"), package)

    def commit(self, sim, apk: str):
        """The restore's way in: a session written from a file on the phone, then committed."""
        with open(apk, "rb") as f:
            sim.put_on_phone("/data/local/tmp/x/base.apk", f.read())
        session = self.shell(sim, "pm install-create -r -g").out.split("[")[1].split("]")[0]
        self.shell(sim, f"pm install-write {session} split0 /data/local/tmp/x/base.apk")
        return self.shell(sim, f"pm install-commit {session}")

    def props(self, sim, *names: str) -> list[str]:
        return [self.shell(sim, f"getprop {name}").out for name in names]


class SwitchesTest(RefusalCase):
    def test_each_switch_refuses_with_the_phone_s_text(self):
        cases = [
            ("installs", {"installs": True}, "adb install",
             (1, "Performing Streamed Install\n",
              "adb: failed to install {apk}: " + USER_RESTRICTED + "\n")),
            ("installs by commit", {"installs": True}, "commit", (1, USER_RESTRICTED + "\n", "")),
            ("play protect", {"installs": "verification"}, "adb install",
             (1, "Performing Streamed Install\n",
              "adb: failed to install {apk}: Failure [INSTALL_FAILED_VERIFICATION_FAILURE]\n")),
            ("vivo", {"installs": "aborted"}, "commit",
             (1, "Failure [INSTALL_FAILED_ABORTED: User rejected permissions]\n", "")),
            ("settings", {"settings": True},
             "settings put secure accessibility_enabled 1",
             (255, "", EXCEPTION.format("put") + SETTINGS_REFUSAL + "\n")),
            ("settings global", {"settings": True},
             "settings put global window_animation_scale 0",
             (255, "", EXCEPTION.format("put") + SETTINGS_REFUSAL + "\n")),
            ("grants", {"grants": True},
             f"pm grant {LAUNCHER} android.permission.WRITE_SECURE_SETTINGS",
             (255, "", EXCEPTION.format("grant") + GRANT_REFUSAL + "\n")),
            ("clear, OPPO", {"clear": "forbidden"}, "pm clear com.whatsapp",
             (255, "", EXCEPTION.format("clear") + "java.lang.SecurityException: adb clearing "
                                                    "user data is forbidden.\n")),
            ("precondition", {"owner_precondition": 99}, OWNER_LINE,
             (255, "", EXCEPTION.format("set-device-owner") +
              "java.lang.IllegalStateException: Unexpected @ProvisioningPreCondition: 99\n")),
            ("admins", {"device_admins": True}, OWNER_LINE,
             (255, "", EXCEPTION.format("set-device-owner") +
              "java.lang.SecurityException: Calling identity is not authorized\n")),
        ]
        for name, refuses, line, expected in cases:
            with self.subTest(name):
                sim = self.sim_with(device(refuses=refuses))
                apk = self.apk(sim)
                if line == "adb install":
                    result = sim.run("install", apk)
                elif line == "commit":
                    result = self.commit(sim, apk)
                else:
                    result = self.shell(sim, line)
                code, out, err = expected
                if line == OWNER_LINE:
                    # dpm prints a blank line before the header and the server's stack after
                    # the exception, as Android 12 and later do.
                    self.assertEqual((result.code, result.out), (code, out))
                    self.assertTrue(result.err.startswith("\n" + err), result.err)
                else:
                    self.assertEqual((result.code, result.out, result.err),
                                     (code, out, err.format(apk=apk)))
                state = sim.state()["phones"][SERIAL]
                self.assertNotIn("com.example.app", state["installed"])
                self.assertEqual(state["settings"]["secure"], {})
                self.assertEqual(state["grants"], [])
                self.assertIsNone(state["owner"])
                self.assertIn("com.whatsapp", state["installed"])

    def test_xiaomi_s_clear_refusal_names_the_package(self):
        sim = self.sim_with(device(refuses={"clear": "permission"}))
        result = self.shell(sim, "pm clear com.whatsapp")
        self.assertEqual(result.code, 255)
        self.assertRegex(result.err, r"^Exception occurred while executing 'clear':\n"
                                     r"java.lang.SecurityException: PID \d+ does not have "
                                     r"permission android.permission.CLEAR_APP_USER_DATA to "
                                     r"clear data of package com.whatsapp\n$")

    def test_without_switches_everything_goes_through(self):
        sim = self.sim_with(device())
        self.assertEqual(sim.run("install", self.apk(sim)).code, 0)
        for line in ("settings put secure accessibility_enabled 1",
                     f"pm grant {LAUNCHER} android.permission.WRITE_SECURE_SETTINGS",
                     "pm clear com.whatsapp", OWNER_LINE):
            with self.subTest(line):
                self.assertEqual(self.shell(sim, line).code, 0)

    def test_reading_still_works_where_writing_is_refused(self):
        sim = self.sim_with(device(refuses={"settings": True},
                                   settings={"secure": {"accessibility_enabled": "0"}}))
        self.assertEqual(self.shell(sim, "settings get secure accessibility_enabled").out, "0\n")
        self.assertEqual(self.shell(sim, "settings delete secure accessibility_enabled").code,
                         255)
        self.assertEqual(self.shell(sim, "settings get secure accessibility_enabled").out, "0\n")

    def test_verify_apps_over_usb_is_a_setting_the_computer_can_turn_off(self):
        sim = self.sim_with(device(refuses={"installs": "verification"}))
        self.assertEqual(self.shell(sim, "settings get global verifier_verify_adb_installs").out,
                         "1\n")
        self.assertEqual(sim.run("install", self.apk(sim)).code, 1)
        self.shell(sim, "settings put global verifier_verify_adb_installs 0")
        self.assertEqual(sim.run("install", self.apk(sim)).code, 0)

    def test_the_rom_s_properties_show_the_switches(self):
        miui = ("persist.security.adbinstall", "persist.security.adbinput")
        cases = [
            ("MIUI, both on", MIUI, {}, miui, ["1\n", "1\n"]),
            ("MIUI, both off", MIUI, {"installs": True, "settings": True, "grants": True},
             miui, ["\n", "\n"]),
            ("MIUI, installs only", MIUI, {"settings": True, "grants": True}, miui,
             ["1\n", "\n"]),
            ("ColorOS, monitoring on", COLOROS, {"settings": True, "grants": True},
             ("persist.sys.permission.enable",), ["true\n"]),
            ("ColorOS, monitoring off", COLOROS, {}, ("persist.sys.permission.enable",),
             ["false\n"]),
            ("stock shows none", {}, {"installs": True, "settings": True},
             miui + ("persist.sys.permission.enable",), ["\n", "\n", "\n"]),
        ]
        for name, props, refuses, names, expected in cases:
            with self.subTest(name):
                sim = self.sim_with(device(props={**phone()["props"], **props},
                                           refuses=refuses))
                self.assertEqual(self.props(sim, *names), expected)
                listing = self.shell(sim, "getprop").out
                for prop, value in zip(names, expected):
                    shown = f"[{prop}]: [{value.strip()}]"
                    (self.assertIn if value.strip() else self.assertNotIn)(
                        shown if value.strip() else f"[{prop}]", listing)

    def test_switches_turned_off_again_by_a_reboot(self):
        sim = self.sim_with(device(props={**phone()["props"], **MIUI},
                                   after_reboots=[{"reboot": 2, "refuses": {
                                       "installs": True, "settings": True, "grants": True}}],
                                   reboot_calls=0))
        apk = self.apk(sim)
        for reboot in (1, 2):
            self.assertEqual(sim.run("install", apk).code, 0, f"before reboot {reboot}")
            self.assertEqual(self.props(sim, "persist.security.adbinstall"), ["1\n"])
            sim.run("-s", SERIAL, "reboot")
        self.assertEqual(sim.run("install", apk).err,
                         f"adb: failed to install {apk}: {USER_RESTRICTED}\n")
        self.assertEqual(self.shell(sim, "settings put secure a 1").code, 255)
        self.assertEqual(self.props(sim, "persist.security.adbinstall",
                                    "persist.security.adbinput"), ["\n", "\n"])

    def test_a_user_the_shell_may_not_see(self):
        users = [{"id": 0}, {"id": 150, "name": "Secure Folder", "flags": "10061030",
                             "shell_access": False}]
        sim = self.sim_with(device(users=users))
        hidden = "java.lang.SecurityException: Shell does not have permission to access user 150"
        self.assertIn("UserInfo{150:Secure Folder:10061030}", self.shell(sim, "pm list users").out)
        for line in ("pm list packages", "pm list packages --user 150"):
            with self.subTest(line):
                result = self.shell(sim, line)
                self.assertEqual(result.code, 255)
                self.assertIn(hidden, result.err)
        self.assertEqual(self.shell(sim, "pm list packages --user 0 com.whatsapp").out,
                         "package:com.whatsapp\n")
        self.assertIn("several users", self.shell(sim, OWNER_LINE).err)
        result = self.shell(sim, "pm remove-user 150")
        self.assertEqual((result.code, result.err), (1, "Error: couldn't remove user id 150\n"))


class InstallConfirmationTest(RefusalCase):
    def test_answers(self):
        """Each install asks; the install waits for the answer, and a "No" is remembered."""
        cases = [
            ("accepted", {"answer": "accept", "seconds": 0.3}, 0.3, 0, ""),
            ("refused", {"answer": "refuse", "seconds": 0.3}, 0.3, 1, USER_RESTRICTED),
            ("never answered", {"answer": "never", "gives_up_seconds": 0.5}, 0.5, 1,
             USER_RESTRICTED),
        ]
        for name, confirm, wait, code, failure in cases:
            with self.subTest(name):
                sim = self.sim_with(device(install_confirm=confirm))
                apk = self.apk(sim)
                started = time.monotonic()
                result = sim.run("install", apk)
                self.assertGreaterEqual(time.monotonic() - started, wait)
                self.assertEqual(result.code, code)
                self.assertEqual(result.out, "Performing Streamed Install\n" +
                                 ("Success\n" if code == 0 else ""))
                if failure:
                    self.assertEqual(result.err, f"adb: failed to install {apk}: {failure}\n")
                state = sim.state()["phones"][SERIAL]
                self.assertEqual(state["install_questions"],
                                 [{"package": "com.example.app", "answer": confirm["answer"]}])
                self.assertIsNone(state["asking"])
                self.assertEqual("com.example.app" in state["installed"], code == 0)

    def test_a_refusal_is_remembered_and_not_asked_again(self):
        sim = self.sim_with(device(install_confirm={"answers": [
            {"answer": "refuse", "seconds": 0.1}, {"answer": "accept", "seconds": 0.1}]}))
        apk, other = self.apk(sim), self.apk(sim, "com.other.app")
        self.assertEqual(sim.run("install", apk).code, 1)
        self.assertEqual(self.commit(sim, apk).out, USER_RESTRICTED + "\n")
        self.assertEqual(sim.run("install", other).code, 0)
        self.assertEqual(sim.state()["phones"][SERIAL]["install_questions"],
                         [{"package": "com.example.app", "answer": "refuse"},
                          {"package": "com.other.app", "answer": "accept"}])

    def test_a_commit_waits_too_and_the_phone_answers_meanwhile(self):
        sim = self.sim_with(device(install_confirm={"answer": "accept", "seconds": 1.5}))
        apk = self.apk(sim)
        sim.run("devices")  # the state exists before the worker starts
        done = {}
        worker = threading.Thread(target=lambda: done.setdefault("r", self.commit(sim, apk)))
        worker.start()
        try:
            deadline = time.monotonic() + 30
            while sim.state()["phones"][SERIAL]["asking"] is None:
                self.assertLess(time.monotonic(), deadline, "the phone never asked")
                time.sleep(0.05)
            # While it asks, the phone still answers other commands.
            self.assertEqual(self.shell(sim, "getprop ro.product.model").out, "SM-A505F\n")
            self.assertIn("device", sim.run("devices").out)
        finally:
            worker.join(60)
        self.assertEqual(done["r"].out, "Success\n")
        self.assertIn("com.example.app", sim.state()["phones"][SERIAL]["installed"])

    def test_no_question_where_installs_are_refused_outright(self):
        sim = self.sim_with(device(refuses={"installs": True},
                                   install_confirm={"answer": "accept", "seconds": 5}))
        started = time.monotonic()
        self.assertEqual(sim.run("install", self.apk(sim)).code, 1)
        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual(sim.state()["phones"][SERIAL]["install_questions"], [])


class ScenarioCheckTest(SimTestCase):
    def test_bad_switches_are_named(self):
        cases = [
            ({"refuses": {"installs": "sometimes"}}, "devices[0].refuses.installs: expected false "
                                                     "or one of"),
            ({"refuses": {"clear": True}}, "devices[0].refuses.clear: expected false or one of"),
            ({"refuses": {"owner": 1}}, "devices[0].refuses: unknown field 'owner'"),
            ({"refuses": {"owner_precondition": -1}}, "owner_precondition: expected a whole"),
            ({"install_confirm": {"answer": "maybe"}}, "install_confirm.answer: expected one of"),
            ({"install_confirm": {"answers": []}}, "install_confirm.answers: expected at least"),
            ({"install_confirm": {"answer": "accept", "answers": [{}]}},
             "install_confirm.answer: give either"),
            ({"install_confirm": {"seconds": 1e6}}, "install_confirm.seconds: expected 0 to"),
            ({"after_reboots": [{"reboot": 0, "refuses": {}}]}, "after_reboots[0].reboot"),
            ({"after_reboots": [{"refuses": {"grants": "yes"}}]},
             "after_reboots[0].reboot: missing"),
            ({"after_reboots": [{"reboot": 1, "refuses": {"grants": "yes"}}]},
             "after_reboots[0].refuses.grants: expected true/false"),
            ({"settings": {"secure": {"a": 1}}}, "devices[0].settings.secure.a: expected a string"),
            ({"users": [{"id": 0, "shell_access": False}]}, "the shell always sees the owner"),
        ]
        for changes, message in cases:
            with self.subTest(message):
                with self.assertRaises(scenario.ScenarioError) as caught:
                    scenario.normalize({"devices": [{"serial": SERIAL, **changes}]})
                self.assertIn(message, str(caught.exception))

    def test_a_change_after_a_reboot_names_only_what_it_changes(self):
        device_fields = scenario.normalize({"devices": [{"serial": SERIAL, "after_reboots": [
            {"reboot": 1, "refuses": {"installs": True, "owner_precondition": None}}]}]})
        self.assertEqual(device_fields["devices"][0]["after_reboots"],
                         [{"reboot": 1, "refuses": {"installs": "user_restricted",
                                                    "owner_precondition": None}}])
