"""Phones as their makers ship them: each maker's scenario answers the setup's commands as
that maker's phone does, and its person's switches change the answers."""

from __future__ import annotations

import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sim_fixture import CALL_TIMEOUT, SCENARIOS, SimTestCase, environment  # noqa: E402

import make_apk  # noqa: E402
from phonesim import scenario  # noqa: E402

LAUNCHER = "com.quendar.launcher"
USER_RESTRICTED = "Failure [INSTALL_FAILED_USER_RESTRICTED: Install canceled by user]"
ABORTED = "Failure [INSTALL_FAILED_ABORTED: User rejected permissions]"
SETTINGS = ("Permission denial: writing to settings "
            "requires:android.permission.WRITE_SECURE_SETTINGS")
GRANT = "Neither user 2000 nor current process has android.permission.GRANT_RUNTIME_PERMISSIONS."
CLEAR_XIAOMI = "android.permission.CLEAR_APP_USER_DATA to clear data of package com.whatsapp"
CLEAR_OPPO = "adb clearing user data is forbidden."
PRECONDITION = "Unexpected @ProvisioningPreCondition: 99"
ADMINS = "Calling identity is not authorized"
SEVERAL_USERS = "there are already several users on the device"
ACCOUNTS = "there are already some accounts on the device"
HIDDEN = "Shell does not have permission to access user 150"

# One row per maker: the scenario, the properties its ROM shows, what each step of a setup
# answers on the phone from the box ("" where it goes through), and the users it lists.
MAKERS = [
    ("xiaomi-from-the-box.json",
     {"ro.miui.ui.version.name": "V14", "persist.security.adbinstall": "",
      "persist.security.adbinput": "", "ro.build.version.sdk": "33"},
     {"install": USER_RESTRICTED, "settings": SETTINGS, "grant": GRANT, "clear": CLEAR_XIAOMI,
      "owner": ADMINS, "list": ""}, [0]),
    ("hyperos-dual-apps.json",
     {"ro.mi.os.version.name": "OS1.0", "persist.security.adbinstall": "1",
      "persist.security.adbinput": "1", "ro.build.version.sdk": "34"},
     {"install": "", "settings": "", "grant": "", "clear": "", "owner": SEVERAL_USERS,
      "list": ""}, [0, 999]),
    ("samsung-secure-folder.json",
     {"ro.build.version.oneui": "60101", "ro.product.manufacturer": "samsung"},
     {"install": USER_RESTRICTED, "settings": "", "grant": "", "clear": "",
      "owner": SEVERAL_USERS, "list": HIDDEN}, [0, 95, 150]),
    ("oppo-permission-monitoring.json",
     {"ro.build.version.opporom": "V13.1", "persist.sys.permission.enable": "true"},
     {"install": "", "settings": SETTINGS, "grant": GRANT, "clear": CLEAR_OPPO,
      "owner": PRECONDITION, "list": ""}, [0, 999]),
    ("realme-permission-monitoring.json",
     {"ro.build.version.opporom": "V13.1", "ro.product.brand": "realme",
      "persist.sys.permission.enable": "true"},
     {"install": "", "settings": SETTINGS, "grant": GRANT, "clear": CLEAR_OPPO,
      "owner": PRECONDITION, "list": ""}, [0]),
    ("oneplus-permission-monitoring.json",
     {"ro.build.version.oplusrom": "V13.1", "ro.build.version.opporom": "",
      "persist.sys.permission.enable": "true"},
     {"install": "", "settings": SETTINGS, "grant": GRANT, "clear": CLEAR_OPPO,
      "owner": PRECONDITION, "list": ""}, [0]),
    ("vivo-verify-apps.json",
     {"ro.vivo.os.name": "Funtouch", "ro.vivo.os.version": "13.0"},
     {"install": ABORTED, "settings": "", "grant": "", "clear": "", "owner": "", "list": ""},
     [0]),
    ("huawei-emui.json",
     {"ro.build.version.emui": "EmotionUI_12.0.0", "ro.build.version.sdk": "29"},
     {"install": "", "settings": "", "grant": "", "clear": "", "owner": ACCOUNTS, "list": ""},
     [0]),
    ("honor-magicos.json", {"ro.build.version.magic": "MagicOS_7.1"},
     {"install": "", "settings": "", "grant": "", "clear": "", "owner": "", "list": ""}, [0]),
    ("transsion-locked-account.json", {"ro.product.brand": "Infinix"},
     {"install": "", "settings": "", "grant": "", "clear": "", "owner": ACCOUNTS, "list": ""},
     [0]),
    ("stock-android.json",
     {"ro.product.manufacturer": "General Mobile", "ro.miui.ui.version.name": "",
      "ro.build.version.oneui": ""},
     {"install": "", "settings": "", "grant": "", "clear": "", "owner": "", "list": ""}, [0]),
]


def serial_of(name: str) -> str:
    with open(os.path.join(SCENARIOS, name), encoding="utf-8") as f:
        return json.load(f)["devices"][0]["serial"]


class MakerCase(SimTestCase):
    def setUp(self):
        self.launcher = None

    def sim_for(self, name: str):
        sim = self.make_sim(name)
        self.launcher = make_apk.make(os.path.join(sim.folder, "launcher.apk"), LAUNCHER,
                                      label="Tavelle")
        return sim

    def shell(self, sim, serial: str, line: str):
        result = sim.run("-s", serial, "shell", line)
        self.assertNoTraceback(result)
        return result

    def person(self, sim, serial: str, *words: str):
        return sim.run("--sim-person", serial, *words)

    def setup_steps(self, sim, serial: str) -> dict:
        """Each step of a setup, as the wizard sends it, and what came back (stdout and stderr
        together, as a phone without the shell protocol gives them)."""
        def text(result):
            return result.out + result.err

        answers = {"install": text(sim.run("-s", serial, "install", "-r", "-d", self.launcher))}
        if LAUNCHER not in sim.state()["phones"][serial]["installed"]:
            # The steps after the install need the launcher: put it there as the phone would.
            self.put_launcher(sim, serial)
        answers["settings"] = text(self.shell(sim, serial, "settings put secure "
                                                           "accessibility_enabled 1"))
        answers["grant"] = text(self.shell(sim, serial, f"pm grant {LAUNCHER} "
                                                        "android.permission.WRITE_SECURE_SETTINGS"))
        answers["clear"] = text(self.shell(sim, serial, "pm clear com.whatsapp"))
        answers["owner"] = text(self.shell(sim, serial, f"dpm set-device-owner "
                                                        f"{LAUNCHER}/.OdakDeviceAdmin"))
        answers["list"] = text(self.shell(sim, serial, "pm list packages"))
        return answers

    def put_launcher(self, sim, serial: str) -> None:
        """Installs the launcher behind the phone's back (as if from its own store)."""
        code = ("import json,os,sys; sys.path.insert(0, sys.argv[3]); "
                "from phonesim import packages, paths, store; home=paths.Home(sys.argv[1]); "
                "s=store.read_state(home); p=s['phones'][sys.argv[2]]; "
                "r=p['refuses']['installs']; p['refuses']['installs']=False; "
                "c=p['install_confirm']; p['install_confirm']=None; "
                "packages.install(home, p, [sys.argv[4]]); "
                "p['refuses']['installs']=r; p['install_confirm']=c; store.write_state(home, s)")
        subprocess.run(["flock", os.path.join(sim.home, ".lock"), sys.executable, "-c", code,
                        sim.home, serial, os.path.dirname(SCENARIOS), self.launcher],
                       check=True, timeout=CALL_TIMEOUT, env=environment())


class MakersTest(MakerCase):
    def test_each_maker_from_the_box(self):
        for name, props, steps, users in MAKERS:
            with self.subTest(name):
                sim = self.sim_for(name)
                serial = serial_of(name)
                for prop, value in props.items():
                    self.assertEqual(self.shell(sim, serial, f"getprop {prop}").out, value + "\n",
                                     prop)
                listed = self.shell(sim, serial, "pm list users").out
                self.assertEqual([int(line.split("{")[1].split(":")[0])
                                  for line in listed.splitlines()[1:]], users)
                answers = self.setup_steps(sim, serial)
                for step, refusal in steps.items():
                    if refusal:
                        self.assertIn(refusal, answers[step], step)
                    elif step == "list":
                        self.assertIn("package:com.whatsapp", answers[step])
                    elif step == "owner":
                        self.assertIn("Success: Device owner set", answers[step])
                    else:
                        self.assertNotIn("Exception", answers[step], step)
                        self.assertNotIn("Failure", answers[step], step)

    def test_xiaomi_switched_on_by_its_person(self):
        sim = self.sim_for("xiaomi-from-the-box.json")
        serial = serial_of("xiaomi-from-the-box.json")
        self.assertEqual(self.person(sim, serial, "allow", "install_via_usb").code, 0)
        self.assertEqual(self.shell(sim, serial, "getprop persist.security.adbinstall").out, "1\n")
        self.assertEqual(self.shell(sim, serial, "getprop persist.security.adbinput").out, "\n")
        # Installs now ask on the phone, which answers after 2 s.
        result = sim.run("-s", serial, "install", "-r", "-d", self.launcher)
        self.assertEqual(result.out, "Performing Streamed Install\nSuccess\n")
        phone = sim.state()["phones"][serial]
        self.assertEqual(phone["install_questions"], [{"package": LAUNCHER, "answer": "accept"}])
        self.assertEqual(phone["accounts"][-1]["type"], "com.xiaomi")
        self.assertIn(SETTINGS, self.shell(sim, serial, "settings put secure a 1").err)
        self.person(sim, serial, "allow", "usb_debugging_security_settings")
        self.assertEqual(self.shell(sim, serial, "getprop persist.security.adbinput").out, "1\n")
        for line in ("settings put secure a 1", "pm clear com.whatsapp",
                     f"pm grant {LAUNCHER} android.permission.WRITE_SECURE_SETTINGS"):
            self.assertEqual(self.shell(sim, serial, line).code, 0, line)
        # The Xiaomi account the switches asked for must go before the device owner.
        owner = f"dpm set-device-owner {LAUNCHER}/.OdakDeviceAdmin"
        self.assertIn(ACCOUNTS, self.shell(sim, serial, owner).err)
        self.person(sim, serial, "remove-accounts")
        self.assertEqual(self.shell(sim, serial, owner).code, 0)

    def test_hyperos_turns_its_security_switch_off_at_a_reboot(self):
        name = "hyperos-dual-apps.json"
        sim = self.sim_for(name)
        serial = serial_of(name)
        self.assertEqual(self.shell(sim, serial, "settings put secure a 1").code, 0)
        sim.run("-s", serial, "reboot")
        for _ in range(3):
            sim.run("devices")
        self.assertIn(SETTINGS, self.shell(sim, serial, "settings put secure a 1").err)
        self.assertEqual(self.shell(sim, serial, "getprop persist.security.adbinput").out, "\n")
        self.assertEqual(self.shell(sim, serial, "getprop persist.security.adbinstall").out, "1\n")
        self.assertEqual(self.shell(sim, serial, "pm remove-user 999").out,
                         "Success: removed user\n")

    def test_samsung_secure_folder_goes_only_through_its_menu(self):
        name = "samsung-secure-folder.json"
        sim = self.sim_for(name)
        serial = serial_of(name)
        result = self.shell(sim, serial, "pm remove-user 150")
        self.assertEqual((result.code, result.err), (1, "Error: couldn't remove user id 150\n"))
        self.assertEqual(self.shell(sim, serial, "pm remove-user 95").code, 0)
        self.assertIn(HIDDEN, self.shell(sim, serial, "pm list packages").err)
        self.assertEqual(self.person(sim, serial, "remove-user", "150").code, 0)
        self.assertIn("package:com.whatsapp", self.shell(sim, serial, "pm list packages").out)
        self.person(sim, serial, "allow", "auto_blocker")
        self.assertIn("Success", sim.run("-s", serial, "install", self.launcher).out)
        self.assertIn(ACCOUNTS, self.shell(sim, serial, f"dpm set-device-owner "
                                                        f"{LAUNCHER}/.OdakDeviceAdmin").err)

    def test_coloros_monitoring_goes_but_the_precondition_stays(self):
        name = "oppo-permission-monitoring.json"
        sim = self.sim_for(name)
        serial = serial_of(name)
        self.person(sim, serial, "allow", "permission_monitoring")
        self.assertEqual(self.shell(sim, serial, "getprop persist.sys.permission.enable").out,
                         "false\n")
        self.assertEqual(self.shell(sim, serial, "pm clear com.whatsapp").out, "Success\n")
        self.assertEqual(self.shell(sim, serial, "pm remove-user 999").code, 0)
        sim.run("-s", serial, "install", self.launcher)
        self.assertIn(PRECONDITION, self.shell(sim, serial, f"dpm set-device-owner "
                                                            f"{LAUNCHER}/.OdakDeviceAdmin").err)

    def test_vivo_verify_apps_lifted_from_the_computer(self):
        name = "vivo-verify-apps.json"
        sim = self.sim_for(name)
        serial = serial_of(name)
        self.assertEqual(self.shell(sim, serial, "settings get global "
                                                 "verifier_verify_adb_installs").out, "1\n")
        self.shell(sim, serial, "settings put global verifier_verify_adb_installs 0")
        self.assertIn("Success", sim.run("-s", serial, "install", self.launcher).out)

    def test_the_person_s_mistakes_are_named(self):
        sim = self.sim_for("stock-android.json")
        serial = serial_of("stock-android.json")
        cases = [
            (("allow", "install_via_usb"), "no switch 'install_via_usb' on this phone"),
            (("remove-user", "150"), "no user 150 on this phone"),
            (("remove-user", "0"), "usage: adb --sim-person"),
            (("dance",), "usage: adb --sim-person"),
        ]
        for words, message in cases:
            with self.subTest(words):
                result = self.person(sim, serial, *words)
                self.assertEqual(result.code, 1)
                self.assertIn(message, result.err)
        self.assertIn("no phone 'NOPE'", self.person(sim, "NOPE", "allow", "installs").err)
        # A generic switch works on any phone, by its own name.
        self.assertEqual(self.person(sim, serial, "refuse", "installs").code, 0)
        self.assertIn(USER_RESTRICTED, sim.run("-s", serial, "install", self.launcher).err)


class MakerScenarioTest(SimTestCase):
    def test_the_scenario_overrides_the_preset(self):
        device = scenario.normalize({"devices": [{
            "serial": "X1", "maker": "samsung", "android": 15,
            "props": {"ro.build.version.oneui": "80500"},
            "refuses": {"installs": False},
            "users": [{"id": 0}, {"id": 150, "shell_access": True}, {"id": 95, "name": "Mine"}],
            "packages": [{"package": "com.osp.app.signin", "label": "Overridden"}],
        }]})["devices"][0]
        self.assertEqual(device["android"], 15)
        self.assertEqual(device["props"]["ro.build.version.oneui"], "80500")
        self.assertEqual(device["props"]["ro.product.model"], "SM-A546B")
        self.assertFalse(device["refuses"]["installs"])
        users = {u["id"]: u for u in device["users"]}
        self.assertEqual((users[150]["name"], users[150]["shell_access"]), ("Secure Folder", True))
        self.assertEqual((users[95]["name"], users[95]["flags"]), ("Mine", "20001010"))
        labels = {p["package"]: p["label"] for p in device["packages"]}
        self.assertEqual(labels["com.osp.app.signin"], "Overridden")
        self.assertIn("com.samsung.knox.securefolder", labels)

    def test_an_unknown_maker_is_named(self):
        with self.assertRaises(scenario.ScenarioError) as caught:
            scenario.normalize({"devices": [{"serial": "X1", "maker": "nokia"}]})
        self.assertIn("devices[0].maker: expected one of xiaomi", str(caught.exception))

    def test_every_scenario_file_loads(self):
        for name in sorted(os.listdir(SCENARIOS)):
            with self.subTest(name):
                scenario.load(os.path.join(SCENARIOS, name))
