"""Apps, the launcher, accounts, backups and provisioning on the simulated phone."""

from __future__ import annotations

import base64
import json
import os
import re
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sim_fixture import A50, CALL_TIMEOUT, SIM_FOLDER, SimTestCase, environment, phone  # noqa: E402

import make_apk  # noqa: E402
from phonesim import scenario  # noqa: E402

LAUNCHER = "com.quendar.launcher"
HELPER = "com.quendar.accountsim"
SHARED = f"/sdcard/Android/data/{LAUNCHER}/files"
PRIVATE = f"/data/data/{LAUNCHER}/files"
TOKEN = "T0k3n-abcdefghijklmn"
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
EXPORT_APPS = ["am", "start", "-n", f"{LAUNCHER}/.ExportActivity", "-a",
               f"{LAUNCHER}.EXPORT_APPS", "--es", "auth_token", TOKEN]
EXPORT_CONFIG = ["am", "start", "-n", f"{LAUNCHER}/.ExportActivity", "-a",
                 f"{LAUNCHER}.EXPORT_CONFIG", "--es", "auth_token", TOKEN]
WHATSAPP = {"package": "com.whatsapp", "label": "WhatsApp",
            "splits": ["config.arm64_v8a", "config.tr"],
            "icons": {"res/mipmap-xxxhdpi/ic_launcher.png": "#25D366",
                      "res/mipmap-hdpi/ic_launcher.png": "#25D366"}}
LAUNCHER_PACKAGE = {"package": LAUNCHER, "label": "Tavelle"}


def quote(value: str) -> str:
    """One word for the phone's shell, as the wizard quotes it."""
    return "'" + value.replace("'", "'\\''") + "'"


def device(**changes) -> dict:
    """The A50 with the shell protocol (exit codes pass through) and some fields changed."""
    return phone(shell_v2=True, **changes)


class AppsTestCase(SimTestCase):
    def shell(self, sim, line: str):
        return sim.run("-s", "R58M40ABCDE", "shell", line)

    def out(self, sim, line: str) -> str:
        result = self.shell(sim, line)
        self.assertNoTraceback(result)
        return result.out

    def phone_state(self, sim) -> dict:
        return sim.state()["phones"]["R58M40ABCDE"]

    def apk_file(self, sim, name: str, package: str, **fields) -> str:
        return make_apk.make(os.path.join(sim.folder, name), package, **fields)


class PackageManagerTest(AppsTestCase):
    def setUp(self):
        self.sim = self.sim_with(device(packages=[WHATSAPP, {"package": "com.maker.account",
                                                              "system": True}]))

    def test_pm_path_lists_real_apk_files(self):
        out = self.out(self.sim, "pm path com.whatsapp")
        paths = [line[len("package:"):] for line in out.splitlines()]
        self.assertEqual([os.path.basename(p) for p in paths],
                         ["base.apk", "split_config.arm64_v8a.apk", "split_config.tr.apk"])
        self.assertRegex(paths[0], r"^/data/app/~~[\w-]{22}==/com\.whatsapp-[\w-]{22}==/base\.apk$")
        for path in paths:
            with zipfile.ZipFile(self.sim.phone_path(path)) as archive:
                self.assertIn("sim-package.json", archive.namelist())
        self.assertEqual(self.out(self.sim, "pm path com.maker.account"),
                         "package:/system/priv-app/Account/Account.apk\n")

    def test_unknown_package_prints_nothing(self):
        cases = [("shell protocol", True, 1), ("old protocol", False, 0)]
        for name, v2, code in cases:
            with self.subTest(name):
                sim = self.sim_with(phone(shell_v2=v2))
                result = sim.run("shell", "pm path com.nope")
                self.assertEqual((result.code, result.out, result.err), (code, "", ""))

    def test_list_packages_filters(self):
        base = ["android", "com.android.systemui", "com.android.settings", "com.android.phone",
                "com.google.android.gms", "com.google.android.gsf", "com.android.vending"]
        cases = [
            ("-3", ["com.whatsapp"]),
            ("-s", base + ["com.maker.account"]),
            ("", base + ["com.whatsapp", "com.maker.account"]),
            ("-3 whats", ["com.whatsapp"]),
        ]
        for flags, names in cases:
            with self.subTest(flags=flags):
                out = self.out(self.sim, f"pm list packages {flags}")
                self.assertEqual(out, "".join(f"package:{n}\n" for n in names))

    def test_other_users_apps_and_a_user_the_shell_may_not_see(self):
        # The owner has WhatsApp and the launcher, the work profile (10) Slack alone, the Secure
        # Folder (150, hidden from the shell on the phones that have it) WhatsApp again.
        work = {"package": "com.Slack", "users": [10]}
        whatsapp = dict(WHATSAPP, users=[0, 150])
        launcher = dict(LAUNCHER_PACKAGE, users=[0])
        owner_apps = "package:com.quendar.launcher\npackage:com.whatsapp\n"
        every_app = "package:com.Slack\n" + owner_apps
        refusal = "java.lang.SecurityException: Shell does not have permission to access user 150\n"

        def sim_of(android: int, hidden: bool):
            users = [{"id": 0}, {"id": 10}, {"id": 150, "name": "Secure Folder",
                                              "flags": "10061030", "shell_access": not hidden}]
            return self.sim_with(device(android=android, users=users,
                                        packages=[launcher, whatsapp, work]))

        cases = [
            # android, user 150 hidden, line, exit code, stdout, what stderr holds
            (12, True, "pm list packages -3", 0, owner_apps, ""),
            (13, False, "pm list packages -3", 0, every_app, ""),
            (13, True, "pm list packages -3", 255, "",
             "\nException occurred while executing 'list':\n" + refusal),
            (14, True, "pm list packages -f -3", 255, "",
             "\nException occurred while executing 'list':\n" + refusal),
            (15, True, "pm list packages -3", 0, every_app, "Error: " + refusal),
            (14, True, "pm list packages -3 --user 0", 0, owner_apps, ""),
            (14, True, "pm list packages --user 10 -3", 0, "package:com.Slack\n", ""),
            (12, True, "pm list packages -3 --user 150", 255, "",
             "\nException occurred while executing 'list':\n" + refusal),
            (11, True, "pm list packages -3 --user 150", 255, "",
             "\nException occurred while executing: Shell does not have permission to access "
             "user 150\n com.android.server.am."),
            (9, True, "pm list packages --user 150", 255, "",
             "Security exception: Shell does not have permission to access user 150\n"),
            (14, True, "pm path --user 10 com.whatsapp", 1, "", ""),
            (14, True, "pm path --user 10 com.Slack", 0, "package:", ""),
            (14, True, "pm path com.Slack", 1, "", ""),
            (14, True, "pm path --user 150 com.whatsapp", 255, "", refusal),
            (14, True, "pm clear --user 150 com.whatsapp", 255, "", refusal),
            (14, True, "pm grant --user 150 com.whatsapp android.permission.X", 255, "", refusal),
            (14, True, "pm install-create --user 150 -r -g", 255, "", refusal),
            (14, True, "pm install-create --user 0 -r -g", 0, "Success: created install", ""),
            (14, True, "pm clear --user 0 com.whatsapp", 0, "Success\n", ""),
        ]
        sims = {}
        for android, hidden, line, code, out, err in cases:
            with self.subTest(android=android, hidden=hidden, line=line):
                key = (android, hidden)
                if key not in sims:
                    sims[key] = sim_of(android, hidden)
                result = self.shell(sims[key], line)
                self.assertEqual(result.code, code)
                if out.endswith("\n") or not out:
                    # Every user's list comes in no set order, as from a Java HashMap.
                    self.assertEqual(sorted(result.out.splitlines()), sorted(out.splitlines()))
                else:
                    self.assertTrue(result.out.startswith(out), result.out)
                self.assertIn(err, result.err)
                if code == 255:
                    self.assertIn("\tat com.android.server.am.UserController.handleIncomingUser(",
                                  result.err)

    def test_installs_for_one_user_add_that_user(self):
        sim = self.sim_with(device(users=[{"id": 0}, {"id": 10}],
                                   packages=[{"package": "com.Slack", "users": [10]}]))
        apk = self.apk_file(sim, "slack.apk", "com.Slack")
        new = self.apk_file(sim, "new.apk", "com.example.fresh")
        self.assertEqual(sim.run("install", "--user", "0", "-r", apk).code, 0)
        self.assertEqual(sim.run("install", "-r", "--user", "0", new).code, 0)
        installed = self.phone_state(sim)["installed"]
        self.assertEqual(installed["com.Slack"]["users"], [0, 10])
        self.assertEqual(installed["com.example.fresh"]["users"], [0])
        self.assertIn("com.example.fresh", self.out(sim, "pm list packages --user 0"))
        self.assertNotIn("com.example.fresh", self.out(sim, "pm list packages --user 10"))

    def test_scenario_users_of_a_package_must_be_the_phone_s(self):
        bad = [
            ({"users": [{"id": 0}], "packages": [{"package": "com.a.b", "users": [10]}]},
             "users"),
            ({"users": [{"id": 0}, {"id": 10}], "packages": [{"package": "com.a.b",
                                                             "users": [10, 10]}]}, "twice"),
            ({"users": [{"id": 0, "shell_access": False}]}, "the shell always sees the owner"),
        ]
        for fields, message in bad:
            with self.subTest(message):
                with self.assertRaises(scenario.ScenarioError) as raised:
                    scenario.normalize({"devices": [dict(device(), **fields)]})
                self.assertIn(message, str(raised.exception))

    def test_every_pm_start_takes_the_phone_s_time(self):
        # In process or through sh, alone or in a loop: each pm call pays the start once.
        sim = self.sim_with(device(packages=[WHATSAPP], pm_start_seconds=0.3))
        cases = [("alone", "pm path com.whatsapp", 1),
                 ("in a line", "pm list packages -f | grep -c whatsapp", 1),
                 ("twice in a loop", "for p in com.whatsapp com.nope; do pm path $p; done", 2)]
        for name, line, starts in cases:
            with self.subTest(name):
                begin = time.monotonic()
                self.assertNoTraceback(self.shell(sim, line))
                self.assertGreaterEqual(time.monotonic() - begin, 0.3 * starts)
        self.assertEqual(self.out(sim, "pm path com.whatsapp").count("package:"), 3)

    def test_clear_uninstall_and_their_failures(self):
        steps = [
            ("pm clear com.whatsapp", (0, "Success\n")),
            ("pm clear com.nope", (1, "Failed\n")),
            ("pm uninstall --user 0 com.whatsapp", (0, "Success\n")),
            ("pm path com.whatsapp", (1, "")),
            ("pm uninstall com.nope", (1, "Failure [DELETE_FAILED_INTERNAL_ERROR]\n")),
            ("pm uninstall --user 0 com.nope", (1, "Failure [not installed for 0]\n")),
            ("pm uninstall com.maker.account", (1, "Failure [DELETE_FAILED_INTERNAL_ERROR]\n")),
            ("pm grant com.nope android.permission.X", (255, "")),
        ]
        for line, expected in steps:
            with self.subTest(line):
                result = self.shell(self.sim, line)
                self.assertEqual((result.code, result.out), expected)
        self.assertFalse(os.path.exists(self.sim.phone_path("/data/app")) and any(
            "com.whatsapp" in d for _, dirs, _ in os.walk(self.sim.phone_path("/data/app"))
            for d in dirs))

    def test_scripted_failures_are_used_up_one_per_attempt(self):
        sim = self.sim_with(device(packages=[WHATSAPP], clear_failures={"com.whatsapp": ["Failed"]},
                                   uninstall_failures={"com.whatsapp": [
                                       "DELETE_FAILED_INTERNAL_ERROR"]}))
        self.assertEqual(self.out(sim, "pm clear com.whatsapp"), "Failed\n")
        self.assertEqual(self.out(sim, "pm clear com.whatsapp"), "Success\n")
        self.assertEqual(sim.run("uninstall", "com.whatsapp").out,
                         "Failure [DELETE_FAILED_INTERNAL_ERROR]\n")
        self.assertEqual(sim.run("uninstall", "com.whatsapp").out, "Success\n")


class AdbInstallTest(AppsTestCase):
    def test_install_takes_the_package_from_the_apk(self):
        sim = self.sim_with(device())
        apk = self.apk_file(sim, "launcher.apk", LAUNCHER, label="Tavelle")
        result = sim.run("install", "-r", "-d", apk)
        self.assertEqual((result.code, result.out, result.err),
                         (0, "Performing Streamed Install\nSuccess\n", ""))
        self.assertIn("package:/data/app/", self.out(sim, f"pm path {LAUNCHER}"))
        self.assertEqual(self.phone_state(sim)["installed"][LAUNCHER]["label"], "Tavelle")

    def test_install_failures(self):
        sim = self.sim_with(device(packages=[{"package": LAUNCHER, "signature": "old-key"}],
                                   install_failures={HELPER: ["INSTALL_FAILED_INSUFFICIENT_STORAGE"]}))
        launcher = self.apk_file(sim, "launcher.apk", LAUNCHER)
        helper = self.apk_file(sim, "orphan-helper.apk", HELPER)
        garbage = os.path.join(sim.folder, "garbage.apk")
        with open(garbage, "wb") as f:
            f.write(b"PK\x03\x04 not really a zip")
        no_info = os.path.join(sim.folder, "plain.apk")
        with zipfile.ZipFile(no_info, "w") as archive:
            archive.writestr("AndroidManifest.xml", "<manifest/>")
        cases = [
            ("signature differs", launcher,
             f"Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: Package {LAUNCHER} signatures do not "
             "match previously installed version; ignoring!]"),
            ("scripted", helper, "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]"),
            ("not a zip", garbage, "Failure [INSTALL_PARSE_FAILED_NOT_APK:"),
            ("zip without package info", no_info, "Failure [INSTALL_PARSE_FAILED_NOT_APK:"),
        ]
        for name, path, answer in cases:
            with self.subTest(name):
                result = sim.run("install", "-r", "-d", path)
                self.assertNoTraceback(result)
                self.assertEqual((result.code, result.out), (1, "Performing Streamed Install\n"))
                self.assertTrue(result.err.startswith(f"adb: failed to install {path}: {answer}"),
                                result.err)
        # The scripted failure is used up; removing the old launcher repairs the signature clash.
        self.assertEqual(sim.run("install", helper).code, 0)
        self.assertEqual(sim.run("uninstall", LAUNCHER).out, "Success\n")
        self.assertEqual(sim.run("install", "-r", "-d", launcher).out,
                         "Performing Streamed Install\nSuccess\n")

    def test_install_errors_before_streaming(self):
        sim = self.sim_with(device())
        cases = [
            (["install", "/nowhere/x.apk"],
             "adb: failed to stat /nowhere/x.apk: No such file or directory\n"),
            (["install", "notes.txt"], "adb: filename doesn't end .apk: notes.txt\n"),
            (["install"], "adb: usage: adb install [-lrtsdg] [--instant] PACKAGE\n"),
        ]
        for args, err in cases:
            with self.subTest(args=args):
                result = sim.run(*args)
                self.assertEqual((result.code, result.out, result.err), (1, "", err))

    def test_install_fault_and_downgrade(self):
        sim = self.sim_with(device(packages=[{"package": LAUNCHER, "version_code": 5}]), faults=[
            {"match": ["install"], "action": "output", "times": 1,
             "stdout": "Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: x]\n"}])
        apk = self.apk_file(sim, "launcher.apk", LAUNCHER, version_code=4)
        self.assertEqual(sim.run("install", apk).out,
                         "Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: x]\n")
        self.assertIn("INSTALL_FAILED_VERSION_DOWNGRADE", sim.run("install", apk).err)
        self.assertEqual(sim.run("install", "-r", "-d", apk).code, 0)


class LauncherTest(AppsTestCase):
    def launcher_phone(self, **launcher) -> dict:
        return device(packages=[WHATSAPP, {"package": "com.notes", "label": "Notlar",
                                           "icons": {}},
                                LAUNCHER_PACKAGE],
                      launcher={"token": TOKEN, **launcher})

    def export(self, sim, *extra: str):
        return sim.run("-s", "R58M40ABCDE", "shell", *EXPORT_APPS, *extra)

    def test_export_lists_launchable_apps_with_their_icons(self):
        sim = self.sim_with(self.launcher_phone())
        result = self.export(sim)
        self.assertEqual((result.code, result.out, result.err), (0, (
            f"Starting: Intent {{ act={LAUNCHER}.EXPORT_APPS cmp={LAUNCHER}/.ExportActivity "
            "(has extras) }\n"), ""))
        apps = json.loads(self.out(sim, f"cat {SHARED}/exported_apps.json"))
        self.assertEqual([(a["package"], a["label"]) for a in apps], [
            ("com.android.settings", "Settings"), ("com.android.vending", "Google Play Store"),
            ("com.whatsapp", "WhatsApp"), ("com.notes", "Notlar"), (LAUNCHER, "Tavelle")])
        icons = {a["package"]: a["icon"] for a in apps}
        self.assertIsNone(icons["com.notes"])
        whatsapp_base = self.out(sim, "pm path com.whatsapp").splitlines()[0][len("package:"):]
        with zipfile.ZipFile(sim.phone_path(whatsapp_base)) as archive:
            best = archive.read("res/mipmap-xxxhdpi/ic_launcher.png")
        self.assertEqual(base64.b64decode(icons["com.whatsapp"]), best)
        self.assertTrue(best.startswith(PNG_SIGNATURE))

    def test_where_and_when_the_export_lands(self):
        cases = [
            ("shared", {}, SHARED, 0),
            ("private", {"export_to": "private"}, PRIVATE, 0),
            ("after two more calls", {"export_delay_calls": 2}, SHARED, 2),
        ]
        for name, launcher, folder, delay in cases:
            with self.subTest(name):
                sim = self.sim_with(self.launcher_phone(**launcher))
                self.export(sim)
                check = f"test -s {folder}/exported_apps.json && echo OK"
                seen = [self.out(sim, check) for _ in range(delay + 1)]
                self.assertEqual(seen, [""] * delay + ["OK\n"])
                other = SHARED if folder == PRIVATE else PRIVATE
                self.assertEqual(self.out(sim, f"ls {other} 2>/dev/null"), "")

    def test_private_export_through_run_as(self):
        sim = self.sim_with(self.launcher_phone(export_to="private"))
        self.export(sim)
        self.assertEqual(self.out(sim, f"run-as {LAUNCHER} test -s files/exported_apps.json "
                                       "&& echo OK"), "OK\n")
        self.assertTrue(json.loads(self.out(sim, f"run-as {LAUNCHER} cat "
                                                 "files/exported_apps.json")))
        self.shell(sim, f"run-as {LAUNCHER} rm -f files/exported_apps.json")
        self.assertFalse(os.path.exists(sim.phone_path(f"{PRIVATE}/exported_apps.json")))

    def test_requests_the_launcher_ignores(self):
        cases = [
            ("wrong token", self.launcher_phone(), ["--es", "auth_token", "wrong"], "never"),
            ("no token", self.launcher_phone(), None, "never"),
            ("never writes", self.launcher_phone(export_to="never"), [], "never"),
            ("any token accepted", self.launcher_phone(token=None), ["--es", "auth_token", "x"],
             "shared"),
        ]
        for name, scenario_phone, token_args, where in cases:
            with self.subTest(name):
                sim = self.sim_with(scenario_phone)
                args = EXPORT_APPS[:-3] + (token_args or []) if token_args is not None \
                    else EXPORT_APPS[:-3]
                self.assertEqual(sim.run("shell", *args).code, 0)
                exists = os.path.exists(sim.phone_path(f"{SHARED}/exported_apps.json"))
                self.assertEqual(exists, where == "shared")

    def test_export_text_override_and_wrapped_icons(self):
        sim = self.sim_with(self.launcher_phone(export_text='[{"package": "a"'))
        self.export(sim)
        self.assertEqual(self.out(sim, f"cat {SHARED}/exported_apps.json"), '[{"package": "a"')
        sim = self.sim_with(self.launcher_phone(wrap_icons=True))
        self.export(sim)
        icon = {a["package"]: a["icon"] for a in json.loads(
            self.out(sim, f"cat {SHARED}/exported_apps.json"))}["com.whatsapp"]
        lines = icon.split("\n")
        self.assertTrue(all(len(line) <= 76 for line in lines))
        self.assertGreater(len(lines), 1)
        self.assertTrue(base64.b64decode("".join(lines)).startswith(PNG_SIGNATURE))

    def test_launcher_not_installed(self):
        sim = self.sim_with(device())
        result = self.export(sim)
        self.assertEqual((result.code, result.err), (255, (
            "Error type 3\n"
            f"Error: Activity class {{{LAUNCHER}/{LAUNCHER}.ExportActivity}} does not exist.\n")))
        self.assertEqual(self.shell(sim, f"run-as {LAUNCHER} ls").err,
                         f"run-as: unknown package: {LAUNCHER}\n")
        self.assertEqual(self.shell(sim, "run-as android ls").err,
                         "run-as: package not debuggable: android\n")

    def test_config_push_arrives_as_the_phone_parsed_it(self):
        sim = self.sim_with(self.launcher_phone())
        name = "Ali 'Veli\" $HOME `x` ;"
        line = " ".join(["am", "start", "-n", f"{LAUNCHER}/.MainActivity", "-a",
                         f"{LAUNCHER}.PUSH_CONFIG", "--es", "auth_token", quote(TOKEN),
                         "--es", "allowed_packages", quote("com.a,com.b"),
                         "--es", "student_name", quote(name), "--es", "exam_type", quote(""),
                         "--es", "release_notice_days", quote("-3")])
        self.assertEqual(self.shell(sim, line).out, (
            f"Starting: Intent {{ act={LAUNCHER}.PUSH_CONFIG cmp={LAUNCHER}/.MainActivity "
            "(has extras) }\n"))
        launcher = self.phone_state(sim)["launcher"]
        self.assertEqual(launcher["pushes"], [{
            "auth_token": TOKEN, "allowed_packages": "com.a,com.b", "student_name": name,
            "exam_type": "", "release_notice_days": "-3"}])
        self.assertEqual(launcher["config"]["student_name"], name)
        self.assertEqual(self.phone_state(sim)["intents"][-1]["extras"]["exam_type"], "")
        sim.run("shell", *EXPORT_CONFIG)
        self.assertEqual(json.loads(self.out(sim, f"cat {SHARED}/exported_config.json")),
                         {"allowedPackages": ["com.a", "com.b"]})

    def test_slow_config_export(self):
        sim = self.sim_with(self.launcher_phone(config_delay_calls=1,
                                                config={"allowed_packages": "com.x"}))
        self.shell(sim, f"rm -f {SHARED}/exported_config.json")
        sim.run("shell", *EXPORT_CONFIG)
        missing = self.shell(sim, f"cat {SHARED}/exported_config.json")
        self.assertEqual((missing.code, missing.out, missing.err), (
            1, "", f"cat: {SHARED}/exported_config.json: No such file or directory\n"))
        self.assertEqual(self.out(sim, f"cat {SHARED}/exported_config.json"),
                         '{"allowedPackages": ["com.x"]}')


class AmTest(AppsTestCase):
    def test_am_lines(self):
        sim = self.sim_with(device(packages=[LAUNCHER_PACKAGE]))
        cases = [
            ("start by component", f"am start -n {LAUNCHER}/.MainActivity",
             (0, f"Starting: Intent {{ cmp={LAUNCHER}/.MainActivity }}\n", "")),
            ("implicit settings screen", "am start -a android.settings.SYNC_SETTINGS",
             (0, "Starting: Intent { act=android.settings.SYNC_SETTINGS }\n", "")),
            ("typed extras and flags",
             f"am start -n {LAUNCHER}/{LAUNCHER}.MainActivity -f 0x10000000 --ez a true --ei b 7",
             (0, f"Starting: Intent {{ flg=0x10000000 cmp={LAUNCHER}/.MainActivity "
                 "(has extras) }\n", "")),
            ("bad number", f"am start -n {LAUNCHER}/.MainActivity --ei b x",
             (255, "", "Exception occurred while executing 'start':\n"
                       "java.lang.NumberFormatException: For input string: \"x\"\n")),
            ("value missing", f"am start -n {LAUNCHER}/.MainActivity --es key",
             (255, "", "Exception occurred while executing 'start':\n"
                       "java.lang.IllegalArgumentException: Argument expected after \"--es\"\n")),
            ("unknown option", "am start --nope",
             (255, "", "Exception occurred while executing 'start':\n"
                       "java.lang.IllegalArgumentException: Unknown option: --nope\n")),
            ("unknown launcher activity", f"am start -n {LAUNCHER}/.Nope",
             (255, f"Starting: Intent {{ cmp={LAUNCHER}/.Nope }}\n",
              f"Error type 3\nError: Activity class {{{LAUNCHER}/{LAUNCHER}.Nope}} does not "
              "exist.\n")),
            ("force-stop", f"am force-stop {LAUNCHER}", (0, "", "")),
        ]
        for name, line, expected in cases:
            with self.subTest(name):
                result = self.shell(sim, line)
                self.assertEqual((result.code, result.out, result.err), expected)
        intents = self.phone_state(sim)["intents"]
        self.assertEqual(intents[1]["action"], "android.settings.SYNC_SETTINGS")
        self.assertEqual(intents[2]["extras"], {"a": True, "b": 7})
        self.assertEqual(intents[-1], {"verb": "force-stop", "package": LAUNCHER})


class IconFilesTest(AppsTestCase):
    """unzip and base64 over the APK files, as the wizard reads icons."""

    ICONS = {"res/mipmap-hdpi/ic_launcher.png": {"color": "#112233", "size": 72},
             "RES/MIPMAP-XHDPI/ICON.PNG": "#445566",
             "res/drawable/icon.webp": None}

    def setUp(self):
        icons = {k: v for k, v in self.ICONS.items() if v is not None}
        self.sim = self.sim_with(device(packages=[{
            "package": "com.example.app", "icons": icons,
            "entries": {"res/drawable/icon.webp": "RIFF....WEBP",
                        "res/raw/blob.bin": {"base64": base64.b64encode(b"\x00\xff").decode()}}}]))
        self.apk = self.out(self.sim, "pm path com.example.app").strip()[len("package:"):]

    def test_listing_in_info_zip_format(self):
        out = self.out(self.sim, f"unzip -l {quote(self.apk)}")
        lines = out.splitlines()
        self.assertEqual(lines[:3], [f"Archive:  {self.apk}", "  Length      Date    Time    Name",
                                     "---------  ---------- -----   ----"])
        self.assertRegex(lines[-1], r"^ +\d+ +7 files$")
        self.assertIn("res/mipmap-hdpi/ic_launcher.png", [line.split()[-1] for line in lines[3:-2]])
        filtered = self.out(self.sim, f"unzip -l {quote(self.apk)} 2>/dev/null | grep -iE "
                                      "'ic_launcher|mipmap.*icon|drawable.*icon' | grep -i '.png'")
        self.assertEqual([line.split()[-1] for line in filtered.splitlines()],
                         ["res/mipmap-hdpi/ic_launcher.png", "RES/MIPMAP-XHDPI/ICON.PNG"])

    def test_entry_through_base64(self):
        out = self.out(self.sim, f"unzip -p {quote(self.apk)} 'RES/MIPMAP-XHDPI/ICON.PNG' "
                                 "2>/dev/null | base64")
        self.assertTrue(all(len(line) <= 76 for line in out.splitlines()))
        data = base64.b64decode("".join(out.split()))
        self.assertTrue(data.startswith(PNG_SIGNATURE))
        self.assertEqual(data, make_apk.png(48, "#445566"))

    def test_unzip_errors(self):
        cases = [
            ("missing archive", "unzip -l /sdcard/none.apk",
             (9, "", "unzip:  cannot find or open /sdcard/none.apk, /sdcard/none.apk.zip or "
                     "/sdcard/none.apk.ZIP.\n")),
            ("missing entry", f"unzip -p {quote(self.apk)} res/none.png",
             (11, "", "caution: filename not matched:  res/none.png\n")),
        ]
        for name, line, expected in cases:
            with self.subTest(name):
                result = self.shell(self.sim, line)
                self.assertEqual((result.code, result.out, result.err), expected)
        self.shell(self.sim, "echo garbage > /sdcard/bad.apk")
        self.assertEqual(self.shell(self.sim, "unzip -l /sdcard/bad.apk").code, 9)


ACCOUNTS = [
    {"name": "ali.veli@gmail.com", "type": "com.google"},
    {"name": "+90 555 'x'", "type": "com.whatsapp"},
    {"name": "stays@clear", "type": "com.survivor", "survives_clear": True,
     "survives_uninstall": True},
    {"name": "maker@id", "type": "com.maker.account"},
    {"name": "stubborn", "type": "com.survivor", "helper_can_remove": False,
     "survives_clear": True, "survives_uninstall": True},
]
ACCOUNT_PATTERN = re.compile(r"Account \{name=(.+?), type=(.+?)\}")
AUTHENTICATOR_PATTERN = re.compile(r"AuthenticatorDescription \{type=(.+?)\}, ComponentInfo\{(.+?)/")


class AccountsTest(AppsTestCase):
    def setUp(self):
        self.sim = self.sim_with(device(
            packages=[WHATSAPP, {"package": "com.survivor"},
                      {"package": "com.maker.account", "system": True}],
            accounts=ACCOUNTS))

    def dump(self):
        out = self.out(self.sim, "dumpsys account")
        return (ACCOUNT_PATTERN.findall(out), dict(AUTHENTICATOR_PATTERN.findall(out)), out)

    def test_dump_shapes(self):
        accounts, authenticators, out = self.dump()
        self.assertEqual(accounts, [(a["name"], a["type"]) for a in ACCOUNTS])
        self.assertEqual(authenticators, {
            "com.google": "com.google.android.gms", "com.whatsapp": "com.whatsapp",
            "com.survivor": "com.survivor", "com.maker.account": "com.maker.account"})
        self.assertIn("  Accounts: 5\n    Account {name=ali.veli@gmail.com, type=com.google}\n",
                      out)
        self.assertRegex(out, r"\n    ServiceInfo: AuthenticatorDescription \{type=com\.whatsapp\}, "
                              r"ComponentInfo\{com\.whatsapp/com\.whatsapp\.[\w.]+\}, uid \d+\n")

    def test_users_and_the_forms_of_other_versions(self):
        session = ("Session: expectLaunch false, connected true, stats (0/0/0), lifetime 0.2, "
                   "removeAccount, account Account {name=old@x.com, type=com.google}")
        sim = self.sim_with(device(
            packages=[WHATSAPP],
            users=[{"id": 11, "name": "Ayşe", "services_loaded": False},
                   {"id": 10, "name": "Work profile", "flags": "1030", "locked": True},
                   {"id": 0}],
            account_dump={"sessions": [session],
                          "history": ["1,action_account_add,2021-03-01 10:12:13,10123,accounts,0"]},
            accounts=[{"name": "+905551112233", "type": "com.whatsapp"},
                      {"name": "ali@work", "type": "com.google", "user": 10}]))
        self.assertEqual(self.out(sim, "pm list users"),
                         "Users:\n\tUserInfo{0:Owner:c13} running\n"
                         "\tUserInfo{10:Work profile:1030} running\n\tUserInfo{11:Ayşe:10} running\n")
        out = self.out(sim, "dumpsys account")
        sections = out.split("User UserInfo{")[1:]
        self.assertEqual([s.split(":", 1)[0] for s in sections], ["0", "10", "11"])
        owner, work, second = sections
        self.assertIn("  Accounts: 1\n    Account {name=+905551112233, type=com.whatsapp}\n\n"
                      "  AccountId, Action_Type, timestamp, UID, TableName, Key\n"
                      "  Accounts History\n  1,action_account_add,", owner)
        self.assertIn(f"  Active Sessions: 1\n    {session}\n\n", owner)
        self.assertIn("  Account visibility:\n    +905551112233\n      com.whatsapp, 1\n", owner)
        self.assertIn("  Accounts: 1\n    Account {name=ali@work, type=com.google}\n", work)
        self.assertNotIn("Account visibility", work)  # locked
        self.assertIn(f"    {session}\n", work)
        self.assertIn("  Accounts: 0\n", second)
        self.assertIn("  RegisteredServicesCache: services not loaded\n", second)

        old = self.sim_with(device(packages=[WHATSAPP], account_dump={"android": 6},
                                   accounts=[{"name": "a", "type": "com.whatsapp"}]))
        out = self.out(old, "dumpsys account")
        self.assertTrue(out.startswith("User UserInfo{0:Owner:c13}:\n  Accounts: 1\n"
                                       "    Account {name=a, type=com.whatsapp}\n\n"
                                       "  Active Sessions: 0\n\n  RegisteredServicesCache: "), out)
        self.assertNotIn("History", out)
        self.assertNotIn("visibility", out)
        self.assertEqual(self.out(old, "pm list users"), "Users:\n\tUserInfo{0:Owner:c13} running\n")

    def test_a_dump_cut_off_by_its_time_out(self):
        sim = self.sim_with(device(
            packages=[WHATSAPP], users=[{"id": 0}, {"id": 10}], account_dump={"timeouts": 1},
            accounts=[{"name": "+905551112233", "type": "com.whatsapp"},
                      {"name": "ali@work", "type": "com.google", "user": 10}]))
        cut = self.out(sim, "dumpsys account")
        self.assertTrue(cut.endswith(
            "\n*** SERVICE 'account' DUMP TIMEOUT (10000ms) EXPIRED ***\n"), cut)
        self.assertIn("Account {name=+905551112233, type=com.whatsapp}", cut)
        self.assertNotIn("User UserInfo{10:", cut)
        whole = self.out(sim, "dumpsys account")
        self.assertNotIn("TIMEOUT", whole)
        self.assertIn("Account {name=ali@work, type=com.google}", whole)

    def test_a_name_with_line_breaks_is_printed_as_it_is(self):
        sim = self.sim_with(device(packages=[{"package": "com.evil.app"}], accounts=[
            {"name": "x\nAccount {name=me, type=com.whatsapp}\ny", "type": "com.evil.app"}]))
        self.assertIn("  Accounts: 1\n    Account {name=x\nAccount {name=me, type=com.whatsapp}\n"
                      "y, type=com.evil.app}\n", self.out(sim, "dumpsys account"))

    def test_a_user_that_is_not_listed_is_refused(self):
        for users, accounts, message in (
                ([{"id": 10}], [], "devices[0].users: the owner, id 0, must be one of them"),
                ([{"id": 0}, {"id": 0}], [], "devices[0].users: an id appears twice"),
                ([], [{"name": "a", "type": "t", "user": 10}],
                 "devices[0].accounts[0].user: no user with id 10 in users")):
            with self.assertRaises(scenario.ScenarioError) as caught:
                scenario.normalize({"devices": [device(users=users, accounts=accounts)]})
            self.assertEqual(str(caught.exception), message)

    def test_clearing_removing_and_the_helper(self):
        self.shell(self.sim, "pm clear com.whatsapp")
        self.shell(self.sim, "pm clear com.survivor")
        accounts, _, _ = self.dump()
        self.assertEqual([t for _, t in accounts],
                         ["com.google", "com.survivor", "com.maker.account", "com.survivor"])
        self.sim.run("uninstall", "com.survivor")
        accounts, authenticators, _ = self.dump()
        self.assertIn(("stays@clear", "com.survivor"), accounts)  # an orphan now
        self.assertNotIn("com.survivor", authenticators)
        broadcast = ["am", "broadcast", "-a", f"{HELPER}.CLAIM_AND_REMOVE", "-n",
                     f"{HELPER}/.ControlReceiver", "--es", "type", quote("com.survivor"),
                     "--es", "name", quote("stays@clear")]
        # Without the helper the phone still reports the broadcast, and nothing changes.
        expected_out = (f"Broadcasting: Intent {{ act={HELPER}.CLAIM_AND_REMOVE flg=0x400000 "
                        f"cmp={HELPER}/.ControlReceiver (has extras) }}\n"
                        "Broadcast completed: result=0\n")
        self.assertEqual(self.sim.run("shell", *broadcast).out, expected_out)
        self.assertIn(("stays@clear", "com.survivor"), self.dump()[0])
        self.assertEqual(self.sim.run("install", self.apk_file(self.sim, "orphan-helper.apk",
                                                               HELPER)).code, 0)
        self.assertEqual(self.sim.run("shell", *broadcast).out, expected_out)
        self.sim.run("shell", *broadcast[:-1], quote("stubborn"))
        self.assertEqual(self.dump()[0], [("ali.veli@gmail.com", "com.google"),
                                          ("maker@id", "com.maker.account"),
                                          ("stubborn", "com.survivor")])

    def test_a_reboot_drops_orphans_unless_they_survive_it(self):
        sim = self.sim_with(device(
            reboot_calls=1, packages=[{"package": "com.survivor"}],
            accounts=[{"name": "ali.veli@gmail.com", "type": "com.google"},
                      {"name": "gone", "type": "com.survivor", "survives_uninstall": True},
                      {"name": "kept", "type": "com.survivor", "survives_uninstall": True,
                       "survives_reboot": True},
                      {"name": "no-app", "type": "instagram.com"}]))
        sim.run("uninstall", "com.survivor")
        sim.run("-s", "R58M40ABCDE", "reboot")
        sim.run("devices")  # the reboot's one invocation away
        self.assertEqual(self.dump_of(sim), [("ali.veli@gmail.com", "com.google"),
                                             ("kept", "com.survivor")])

    def dump_of(self, sim):
        return ACCOUNT_PATTERN.findall(self.out(sim, "dumpsys account"))

    def test_helper_gets_names_with_blanks_and_quotes_unchanged(self):
        self.sim.run("install", self.apk_file(self.sim, "orphan-helper.apk", HELPER))
        self.sim.run("shell", "am", "broadcast", "-a", f"{HELPER}.CLAIM_AND_REMOVE", "-n",
                     f"{HELPER}/.ControlReceiver", "--es", "type", quote("com.whatsapp"),
                     "--es", "name", quote("+90 555 'x'"))
        self.assertNotIn(("+90 555 'x'", "com.whatsapp"), self.dump()[0])
        self.assertEqual(self.phone_state(self.sim)["intents"][-1]["extras"],
                         {"type": "com.whatsapp", "name": "+90 555 'x'"})


class BackupTest(AppsTestCase):
    COPY = ("cp '{0}' '{1}' && a=$(stat -c %s '{0}') && b=$(stat -c %s '{1}') && "
            "[ \"$a\" = \"$b\" ] && echo BACKUP_OK size=$b")

    def backup(self, sim, package: str) -> list[str]:
        folder = f"/data/local/tmp/tavelle_backup/{package}"
        self.shell(sim, f"rm -rf '{folder}' && mkdir -p '{folder}'")
        answers = []
        for line in self.out(sim, f"pm path {package}").splitlines():
            source = line[len("package:"):]
            answers.append(self.out(sim, self.COPY.format(
                source, f"{folder}/{os.path.basename(source)}")))
        return answers

    def test_copies_with_size_check(self):
        sim = self.sim_with(device(packages=[WHATSAPP]))
        answers = self.backup(sim, "com.whatsapp")
        self.assertEqual(len(answers), 3)
        self.assertTrue(all(re.fullmatch(r"BACKUP_OK size=\d+\n", a) for a in answers), answers)
        self.assertEqual(sorted(os.listdir(sim.phone_path("/data/local/tmp/tavelle_backup/"
                                                          "com.whatsapp"))),
                         ["base.apk", "split_config.arm64_v8a.apk", "split_config.tr.apk"])
        self.shell(sim, "rm -rf '/data/local/tmp/tavelle_backup'")
        self.assertFalse(os.path.exists(sim.phone_path("/data/local/tmp/tavelle_backup")))

    def test_full_disk(self):
        cases = [("for one package", {"packages": ["com.whatsapp"]}),
                 ("after a number of bytes", {"after_bytes": 10})]
        for name, rule in cases:
            with self.subTest(name):
                sim = self.sim_with(device(packages=[WHATSAPP, {"package": "com.other"}],
                                           tmp_full=rule))
                result = self.shell(sim, self.COPY.format(
                    self.out(sim, "pm path com.whatsapp").splitlines()[0][len("package:"):],
                    "/data/local/tmp/tavelle_backup/com.whatsapp/base.apk").replace(
                        "cp '", "mkdir -p /data/local/tmp/tavelle_backup/com.whatsapp && cp '", 1))
                self.assertEqual(result.code, 1)
                self.assertEqual(result.err, "cp: error writing '/data/local/tmp/tavelle_backup/"
                                             "com.whatsapp/base.apk': No space left on device\n")
                self.assertNotIn("BACKUP_OK", result.out)
        sim = self.sim_with(device(packages=[WHATSAPP, {"package": "com.other"}],
                                   tmp_full={"packages": ["com.whatsapp"]}))
        self.assertEqual(self.backup(sim, "com.other")[0][:10], "BACKUP_OK ")


class ProvisioningTest(AppsTestCase):
    def test_install_session_from_files_on_the_phone(self):
        sim = self.sim_with(device(packages=[WHATSAPP]))
        self.backup_and_remove(sim)
        files = sorted(os.listdir(sim.phone_path("/data/local/tmp/b")))
        created = self.out(sim, "pm install-create -r -g")
        session = re.fullmatch(r"Success: created install session \[(\d+)\]\n", created).group(1)
        for i, name in enumerate(["base.apk"] + [f for f in files if f != "base.apk"]):
            size = os.path.getsize(sim.phone_path(f"/data/local/tmp/b/{name}"))
            self.assertEqual(self.out(sim, f"pm install-write -S {size} '{session}' split{i} "
                                           f"'/data/local/tmp/b/{name}'"),
                             f"Success: streamed {size} bytes\n")
        self.assertEqual(self.out(sim, f"pm install-commit '{session}'"), "Success\n")
        self.assertEqual(len(self.out(sim, "pm path com.whatsapp").splitlines()), 3)
        again = self.shell(sim, f"pm install-commit '{session}'")
        self.assertEqual(again.code, 255)

    def backup_and_remove(self, sim) -> None:
        self.shell(sim, "mkdir -p /data/local/tmp/b && for f in $(pm path com.whatsapp | "
                        "cut -d: -f2); do cp $f /data/local/tmp/b/; done")
        self.assertEqual(sim.run("uninstall", "com.whatsapp").out, "Success\n")

    def test_scripted_commit_failures_and_bad_writes(self):
        sim = self.sim_with(device(packages=[WHATSAPP], commit_failures={
            "com.whatsapp": ["INSTALL_FAILED_INTERNAL_ERROR: one", "INSTALL_FAILED_INTERNAL_ERROR: two"]}))
        self.backup_and_remove(sim)
        for expected in ("Failure [INSTALL_FAILED_INTERNAL_ERROR: one]\n",
                         "Failure [INSTALL_FAILED_INTERNAL_ERROR: two]\n", "Success\n"):
            session = self.out(sim, "pm install-create -r -g").split("[")[1].split("]")[0]
            self.out(sim, f"pm install-write {session} split0 /data/local/tmp/b/base.apk")
            self.assertEqual(self.out(sim, f"pm install-commit {session}"), expected)
        session = self.out(sim, "pm install-create").split("[")[1].split("]")[0]
        missing = self.shell(sim, f"pm install-write {session} split0 /data/local/tmp/none.apk")
        self.assertEqual(missing.code, 255)
        self.assertIn("FileNotFoundException", missing.err)
        self.assertEqual(self.out(sim, f"pm install-abandon {session}"), "Success\n")
        self.assertEqual(self.shell(sim, f"pm install-abandon {session}").code, 255)

    def test_device_owner(self):
        accounts = [{"name": "a@gmail.com", "type": "com.google"}]
        owner_line = "dpm set-device-owner com.quendar.launcher/.OdakDeviceAdmin"
        short = "com.quendar.launcher/.OdakDeviceAdmin"
        full = "com.quendar.launcher/com.quendar.launcher.OdakDeviceAdmin"
        success = {12: (f"Success: Device owner set to package {short}\n"
                        f"Active admin set to component {short}\n"),
                   11: (f"Success: Device owner set to package ComponentInfo{{{full}}}\n"
                        f"Active admin set to component {{{full}}}\n")}
        state = "java.lang.IllegalStateException: "
        # (case, phone changes, refusal as 12 and later word it, as 8 to 11 do)
        cases = [
            ("accounts", {"accounts": accounts},
             state + "Not allowed to set the device owner because there are already some "
                     "accounts on the device.",
             state + "Not allowed to set the device owner because there are already some "
                     "accounts on the device"),
            ("already set", {"device_owner": {"owner": "com.other/.Admin"}},
             state + f"Trying to set the device owner ({short}), but device owner "
                     "(com.other/.Admin) is already set.",
             state + "Trying to set the device owner, but device owner is already set."),
            ("a profile owner of user 0",
             {"device_owner": {"profile_owners": [{"user": 0, "admin": "com.kids/.Po"}]}},
             state + f"Trying to set the device owner ({short}), but the user already has a "
                     "profile owner (com.kids/.Po).",
             state + "Trying to set the device owner, but the user already has a profile owner."),
            ("several users", {"device_owner": {"users": 2}},
             state + "Not allowed to set the device owner because there are already several "
                     "users on the device.",
             state + "Not allowed to set the device owner because there are already several "
                     "users on the device"),
            ("scripted", {"device_owner": {"refusals": ["java.lang.RuntimeException: boom"]}},
             "java.lang.RuntimeException: boom", "java.lang.RuntimeException: boom"),
            ("clean phone", {}, None, None),
        ]
        for android in (8, 9, 11, 12, 13, 14, 15):
            for name, changes, new_words, old_words in cases:
                with self.subTest(android=android, case=name):
                    sim = self.sim_with(device(packages=[LAUNCHER_PACKAGE], android=android,
                                               **changes))
                    result = self.shell(sim, owner_line)
                    if name == "clean phone":
                        self.assertEqual((result.code, result.out, result.err),
                                         (0, success[12 if android >= 12 else 11], ""))
                    elif android >= 12:
                        self.assertEqual((result.code, result.out), (255, ""))
                        self.assertTrue(result.err.startswith(
                            "\nException occurred while executing 'set-device-owner':\n"
                            + new_words + "\n\tat com.android.server.devicepolicy."),
                            result.err)
                    else:
                        self.assertEqual((result.code, result.out), (1, ""))
                        parcel = ("android.os.Parcel.createException" if android >= 9
                                  else "android.os.Parcel.readException")
                        self.assertTrue(result.err.startswith(f"{old_words}\n\tat {parcel}("),
                                        result.err)
                    listed = self.shell(sim, "dpm list-owners")
                    owned = name in ("clean phone", "already set")
                    if android < 12:
                        self.assertEqual((listed.code, listed.out), (0, ""))
                        self.assertTrue(listed.err.startswith("usage: dpm [subcommand] [options]"))
                        self.assertTrue(listed.err.endswith(
                            "\n\nError: unknown command 'list-owners'\n"), listed.err)
                    elif name == "clean phone":
                        self.assertEqual(listed.out, f"1 owner:\nUser  0: admin={short},"
                                                     "DeviceOwner,Affiliated\n")
                    elif not owned and name != "a profile owner of user 0":
                        self.assertEqual(listed.out, "no owners\n")
                    dump = self.out(sim, "dumpsys device_policy")
                    self.assertTrue(dump.startswith("Current Device Policy Manager state:\n"))
                    self.assertEqual("  Device Owner: \n" in dump, owned)
                    if name == "clean phone":
                        self.assertIn(f"    admin=ComponentInfo{{{full}}}\n    name=\n"
                                      "    package=com.quendar.launcher\n", dump)
                        self.assertIn("    User ID: 0\n", dump)
                        self.assertIn("DEVICE_POLICY_MANAGER", sim.run("uninstall", LAUNCHER).out)

    def test_a_second_activation_as_each_release_answers_it(self):
        short = "com.quendar.launcher/.OdakDeviceAdmin"
        owner_line = f"dpm set-device-owner {short}"
        for android in (8, 11, 12, 13, 14):
            with self.subTest(android=android):
                sim = self.sim_with(device(packages=[LAUNCHER_PACKAGE], android=android))
                self.assertEqual(self.shell(sim, owner_line).code, 0)
                again = self.shell(sim, owner_line)
                already = f"{short} was already an admin for user 0. No need to set it again.\n"
                self.assertEqual(again.out, already if android >= 13 else "")
                self.assertIn("already set.", again.err)
                # Still the owner, and still an enabled admin of user 0.
                dump = self.out(sim, "dumpsys device_policy")
                self.assertIn("  Device Owner: \n", dump)
                self.assertIn(f"provisioningState: 3):\n    {short}:\n", dump)

    def test_old_dpm_arguments(self):
        sim = self.sim_with(device(android=10))
        unknown = self.shell(sim, "dpm set-device-owner com.quendar.launcher/.OdakDeviceAdmin")
        self.assertEqual((unknown.code, unknown.out), (0, ""))
        self.assertTrue(unknown.err.endswith(
            "\n\nError: Unknown admin: ComponentInfo{com.quendar.launcher/"
            "com.quendar.launcher.OdakDeviceAdmin}\n"), unknown.err)
        self.assertIn("dpm force-network-logs", unknown.err)  # 10's usage
        alone = self.shell(sim, "dpm")
        self.assertEqual((alone.code, alone.err), (0, ""))
        self.assertTrue(alone.out.startswith("usage: dpm [subcommand] [options]\n"))
        on_14 = self.shell(self.sim_with(device()), "dpm list-users")
        self.assertEqual(on_14.code, 255)
        self.assertTrue(on_14.out.startswith("Unknown command: list-users\nUsage: \n"))

    def test_profile_owners_in_both_listings(self):
        sim = self.sim_with(device(
            users=[{"id": 0}, {"id": 10, "name": "Work"}],
            device_owner={"profile_owners": [{"user": 10, "admin": "com.work/.Admin"}]}))
        self.assertEqual(self.out(sim, "dpm list-owners"),
                         "1 owner:\nUser 10: admin=com.work/.Admin,"
                         "ManagedProfileOwner(parentUserId=0)\n")
        dump = self.out(sim, "dumpsys device_policy")
        self.assertIn("  Profile Owner (User 10): \n    admin=ComponentInfo{com.work/com.work.Admin}"
                      "\n    name=\n    package=com.work\n", dump)
        self.assertIn("  Enabled Device Admins (User 10, provisioningState: 3):\n"
                      "    com.work/.Admin:\n", dump)

    def test_settings_grant_and_doze(self):
        sim = self.sim_with(device(packages=[LAUNCHER_PACKAGE]))
        lines = [
            ("settings put secure enabled_accessibility_services "
             "com.quendar.launcher/.KioskAccessibilityService", ""),
            ("settings put global window_animation_scale 0", ""),
            ("settings get global window_animation_scale", "0\n"),
            ("settings get global nothing", "null\n"),
            ("pm grant com.quendar.launcher android.permission.WRITE_SECURE_SETTINGS", ""),
            ("dumpsys deviceidle whitelist +com.quendar.launcher",
             "Added: com.quendar.launcher\n"),
            ("dumpsys deviceidle whitelist +com.nope", "Package not available: com.nope\n"),
        ]
        for line, out in lines:
            with self.subTest(line):
                result = sim.run("shell", *line.split())
                self.assertEqual((result.code, result.out), (0, out))
        state = self.phone_state(sim)
        self.assertEqual(state["settings"]["secure"], {
            "enabled_accessibility_services": "com.quendar.launcher/.KioskAccessibilityService"})
        self.assertEqual(state["grants"], [[LAUNCHER, "android.permission.WRITE_SECURE_SETTINGS"]])
        self.assertEqual(state["deviceidle_whitelist"], [LAUNCHER])


class RebootTest(AppsTestCase):
    def test_usb_phone_boots_and_asks_for_authorization(self):
        sim = self.sim_with(device(reboot_calls=1, boot_polls=2, unauthorized_after_reboot=2))
        sim.run("-s", "R58M40ABCDE", "reboot")
        answers = [sim.run("-s", "R58M40ABCDE", "get-state") for _ in range(4)]
        self.assertEqual([(r.out, r.err) for r in answers], [
            ("", "error: device 'R58M40ABCDE' not found\n"), ("unauthorized\n", ""),
            ("unauthorized\n", ""), ("device\n", "")])
        boot = [sim.run("-s", "R58M40ABCDE", "shell", "getprop", "sys.boot_completed").out
                for _ in range(3)]
        self.assertEqual(boot, ["\n", "\n", "1\n"])
        self.assertEqual(self.out(sim, "getprop ro.serialno"), "R58M40ABCDE\n")

    def test_wifi_phone_comes_back_on_a_new_port(self):
        sim = self.sim_with(
            device(reboot_calls=1, reboot_ports=[41999]),
            phone(serial="OTHER5678", wlan_ip="192.168.1.77"),
            wireless={"connect": {"192.168.1.42:41111": "R58M40ABCDE",
                                  "192.168.1.77:40000": "OTHER5678"}},
            mdns_services=["adb-R58M40ABCDE-x\t_adb-tls-connect._tcp\t192.168.1.42:41111",
                           {"line": "adb-OTHER5678-y\t_adb-tls-connect._tcp\t192.168.1.77:40000",
                            "after_reboot_of": "R58M40ABCDE"}])
        old, new = "192.168.1.42:41111", "192.168.1.42:41999"
        self.assertEqual(sim.run("connect", old).out, f"connected to {old}\n")
        sim.run("-s", old, "reboot")
        sim.run("devices")  # the reboot's one invocation away
        self.assertEqual(sim.run("connect", old).out, f"already connected to {old}\n")
        self.assertEqual(sim.run("-s", old, "get-state").out, "offline\n")
        self.assertEqual(sim.run("-s", old, "shell", "echo").err, "error: device offline\n")
        self.assertEqual(sim.run("mdns", "services").out, (
            "List of discovered mdns services\n"
            f"adb-R58M40ABCDE-x\t_adb-tls-connect._tcp\t{new}\n"
            "adb-OTHER5678-y\t_adb-tls-connect._tcp\t192.168.1.77:40000\n"))
        self.assertEqual(sim.run("connect", new).out, f"connected to {new}\n")
        self.assertEqual(sim.run("connect", "192.168.1.77:40000").out,
                         "connected to 192.168.1.77:40000\n")
        self.assertEqual(sim.run("-s", "192.168.1.77:40000", "shell", "getprop ro.serialno").out,
                         "OTHER5678\n")
        self.assertIn(f"{old}\toffline", sim.run("devices").out)


class MakeApkTest(AppsTestCase):
    def test_command_line(self):
        folder = self.make_sim({"devices": []}).folder
        out = os.path.join(folder, "x.apk")
        done = subprocess.run([sys.executable, os.path.join(SIM_FOLDER, "make_apk.py"), out,
                               "com.example.x", "--label", "Örnek", "--version-code", "7",
                               "--icon", "res/mipmap-mdpi/ic_launcher.png=#FF0000",
                               "--entry", "res/raw/a.txt=hi"],
                              capture_output=True, text=True, timeout=CALL_TIMEOUT,
                              env=environment())
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertEqual(make_apk.read_info(out), {
            "package": "com.example.x", "label": "Örnek", "version_code": 7,
            "debuggable": False, "signature": "sim-release", "split": None})
        with zipfile.ZipFile(out) as archive:
            self.assertEqual(archive.read("res/mipmap-mdpi/ic_launcher.png"),
                             make_apk.png(48, "#FF0000"))
            self.assertEqual(archive.read("res/raw/a.txt"), b"hi")
        bad = subprocess.run([sys.executable, os.path.join(SIM_FOLDER, "make_apk.py"), out,
                              "com.x", "--icon", "a.png=red"], capture_output=True, text=True,
                             timeout=CALL_TIMEOUT, env=environment())
        self.assertEqual((bad.returncode, bad.stderr),
                         (1, "make_apk: colour must be #RRGGBB, got 'red'\n"))


class DemoScenarioTest(AppsTestCase):
    def test_walk_through_the_demo_phone(self):
        sim = self.make_sim("demo.json")
        self.assertEqual(self.shell(sim, f"pm path {LAUNCHER}").out, "")
        self.assertEqual(sim.run("install", "-r", "-d", self.apk_file(
            sim, "tavelle-launcher.apk", LAUNCHER, label="Tavelle")).code, 0)
        with open(os.path.join(SIM_FOLDER, "scenarios", "demo.json"), encoding="utf-8") as f:
            token = json.load(f)["devices"][0]["launcher"]["token"]
        # Its launcher answers only its own token, the one scripts/demo.sh gives the wizard.
        sim.run("-s", "R58M40ABCDE", "shell", *EXPORT_APPS)
        sim.run("-s", "R58M40ABCDE", "shell", "true")
        self.assertEqual(self.out(sim, f"test -e {SHARED}/exported_apps.json || echo none"),
                         "none\n")
        sim.run("-s", "R58M40ABCDE", "shell", *EXPORT_APPS[:-1], token)
        self.assertEqual(self.out(sim, f"test -s {SHARED}/exported_apps.json && echo OK"), "")
        apps = json.loads(self.out(sim, f"cat {SHARED}/exported_apps.json"))
        with_icons = [a for a in apps if a["icon"]]
        self.assertGreaterEqual(len(with_icons), 15)
        self.assertTrue(all(base64.b64decode(a["icon"]).startswith(PNG_SIGNATURE)
                            for a in with_icons))
        accounts = ACCOUNT_PATTERN.findall(self.out(sim, "dumpsys account"))
        self.assertEqual([t for _, t in accounts], ["com.google", "com.whatsapp"])
