"""The phone simulator, driven through real adb-style processes in temporary folders."""

from __future__ import annotations

import json
import os
import re
import select
import signal
import subprocess
import sys
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sim_fixture import (A50, CALL_TIMEOUT, INSTALL, SCENARIOS, SimTestCase,  # noqa: E402
                         environment, phone)

HEADER = "List of devices attached\n"
A50_LINE = ("R58M40ABCDE            device usb:1-1 product:a50dd model:SM_A505F device:a50 "
            "transport_id:1")


def listed(*lines: str) -> str:
    return HEADER + "".join(line + "\n" for line in lines) + "\n"


class DevicesListingTest(SimTestCase):
    def test_long_listing_lines(self):
        cases = [
            ("usable phone", [A50], [A50_LINE]),
            ("unauthorized phone tells no model",
             [phone(state="unauthorized")],
             ["R58M40ABCDE            unauthorized usb:1-1 transport_id:1"]),
            ("offline phone tells no model",
             [phone(state="offline")], ["R58M40ABCDE            offline usb:1-1 transport_id:1"]),
            ("serial longer than the column",
             [phone(serial="A123456789012345678901234")],
             ["A123456789012345678901234 device usb:1-1 product:a50dd model:SM_A505F device:a50 "
              "transport_id:1"]),
            ("explicit names win over props",
             [phone(model="Galaxy_A50", device="dev", product="prod")],
             ["R58M40ABCDE            device usb:1-1 product:prod model:Galaxy_A50 device:dev "
              "transport_id:1"]),
            ("phone without props leaves names out",
             [{"serial": "0123456789ABCDEF"}],
             ["0123456789ABCDEF       device usb:1-1 transport_id:1"]),
            ("two phones in scenario order",
             [A50, phone(serial="1A2B3C4D5E6F7G", props={"ro.product.model": "Pixel 6"})],
             [A50_LINE, "1A2B3C4D5E6F7G         device usb:1-2 model:Pixel_6 transport_id:2"]),
            ("no phone", [], []),
        ]
        for name, devices, lines in cases:
            with self.subTest(name):
                result = self.sim_with(*devices).run("devices", "-l")
                self.assertEqual((result.code, result.out, result.err), (0, listed(*lines), ""))

    def test_short_listing_is_tab_separated(self):
        sim = self.sim_with(A50, phone(serial="SECOND", state="unauthorized"))
        self.assertEqual(sim.run("devices").out,
                         listed("R58M40ABCDE\tdevice", "SECOND\tunauthorized"))

    def test_shipped_scenarios_list_their_phones(self):
        expected = {
            "demo.json": [A50_LINE],
            "no-phone.json": [],
            "unauthorized.json": ["R58M40ABCDE            unauthorized usb:1-1 transport_id:1"],
            "offline-then-online.json": ["R58M40ABCDE            offline usb:1-1 transport_id:1"],
            "two-phones.json": [A50_LINE, "1A2B3C4D5E6F7G         device usb:1-2 "
                                "product:oriole model:Pixel_6 device:oriole transport_id:2"],
            # One phone of each maker.
            "honor-magicos.json": [
                "RMONX1A1               device usb:1-1 "
                "product:RMO-NX1 model:RMO_NX1 device:HNRMO-Q transport_id:1"],
            "huawei-emui.json": [
                "ELSNX9A1               device usb:1-1 "
                "product:ELS-NX9 model:ELS_NX9 device:HWELS transport_id:1"],
            "hyperos-dual-apps.json": [
                "5E6F7A8B               device usb:1-1 "
                "product:sapphire_global model:23129RAA4G device:sapphire transport_id:1"],
            "oneplus-permission-monitoring.json": [
                "CPH2449A1              device usb:1-1 "
                "product:CPH2449 model:CPH2449 device:OP594DL1 transport_id:1"],
            "oppo-permission-monitoring.json": [
                "CPH2477A1              device usb:1-1 "
                "product:CPH2477 model:CPH2477 device:OP5961L1 transport_id:1"],
            "realme-permission-monitoring.json": [
                "RMX3710A1              device usb:1-1 "
                "product:RMX3710 model:RMX3710 device:RE5C91L1 transport_id:1"],
            "samsung-secure-folder.json": [
                "R5CW12345              device usb:1-1 "
                "product:a54xnseea model:SM_A546B device:a54x transport_id:1"],
            "stock-android.json": [
                "GM23A1                 device usb:1-1 "
                "product:GM23Pro model:GM_23_Pro device:GM23Pro transport_id:1"],
            "transsion-locked-account.json": [
                "X6515A1                device usb:1-1 "
                "product:X6515-OP model:Infinix_X6515 device:Infinix-X6515 transport_id:1"],
            "vivo-verify-apps.json": [
                "V2207A1                device usb:1-1 "
                "product:PD2207F_EX model:V2207 device:PD2207F transport_id:1"],
            "xiaomi-from-the-box.json": [
                "2A1B3C4D               device usb:1-1 "
                "product:tapas_global model:23021RAAEG device:tapas transport_id:1"],
        }
        self.assertEqual(sorted(expected), sorted(os.listdir(SCENARIOS)))
        for name, lines in expected.items():
            with self.subTest(name):
                self.assertEqual(self.make_sim(name).run("devices", "-l").out, listed(*lines))


class PhoneStateChangesTest(SimTestCase):
    def test_offline_phone_comes_online_after_listings(self):
        sim = self.make_sim("offline-then-online.json")
        offline = "R58M40ABCDE            offline usb:1-1 transport_id:1"
        self.assertEqual(sim.run("devices", "-l").out, listed(offline))
        self.assertEqual(sim.run("-s", "R58M40ABCDE", "shell", "echo", "hi").err,
                         "error: device offline\n")
        self.assertEqual(sim.run("devices", "-l").out, listed(offline))
        self.assertEqual(sim.run("devices", "-l").out, listed(A50_LINE))
        self.assertEqual(sim.run("-s", "R58M40ABCDE", "get-state").out, "device\n")

    def test_vanished_phone_is_gone_for_its_calls_then_back_with_new_transport_id(self):
        sim = self.sim_with(A50, faults=[{"match": ["devices"], "action": "vanish",
                                          "serial": "R58M40ABCDE", "calls": 2}])
        self.assertEqual(sim.run("devices", "-l").out, listed())
        gone = sim.run("-s", "R58M40ABCDE", "shell", "echo", "hi")
        self.assertEqual((gone.code, gone.out, gone.err),
                         (1, "", "error: device 'R58M40ABCDE' not found\n"))
        back = sim.run("devices", "-l").out
        self.assertEqual(back, listed(A50_LINE.replace("transport_id:1", "transport_id:2")))

    def test_unplugged_phone_answers_its_last_call_then_stays_gone_until_plugged_back(self):
        # Unplugged after its second call; the file written by the first call must survive.
        sim = self.sim_with(A50, faults=[{"match": [], "action": "unplug",
                                          "serial": "R58M40ABCDE", "after": 1}])
        self.assertEqual(sim.run("-s", "R58M40ABCDE", "shell",
                                 "echo kept > /data/local/tmp/f").code, 0)
        last = sim.run("-s", "R58M40ABCDE", "shell", "echo", "answered")
        self.assertEqual((last.code, last.out), (0, "answered\n"))
        # Many calls later it is still gone, for a serial and without one.
        for _ in range(3):
            self.assertEqual(sim.run("devices", "-l").out, listed())
            gone = sim.run("-s", "R58M40ABCDE", "shell", "cat", "/data/local/tmp/f")
            self.assertEqual((gone.code, gone.out, gone.err),
                             (1, "", "error: device 'R58M40ABCDE' not found\n"))
        self.assertEqual(sim.run("shell", "true").err, "error: no devices/emulators found\n")

        plugged = sim.run("--sim-plug", "R58M40ABCDE")
        self.assertEqual((plugged.code, plugged.out, plugged.err), (0, "", ""))
        self.assertEqual(sim.run("devices", "-l").out,
                         listed(A50_LINE.replace("transport_id:1", "transport_id:2")))
        self.assertEqual(sim.run("-s", "R58M40ABCDE", "shell", "cat", "/data/local/tmp/f").out,
                         "kept\n")
        # The fault fired once; the plug call is no adb call and is not journaled.
        self.assertEqual(sim.run("-s", "R58M40ABCDE", "get-state").out, "device\n")
        with open(os.path.join(sim.home, "journal.jsonl"), encoding="utf-8") as f:
            self.assertNotIn("--sim-plug", f.read())

    def test_server_restart_loses_every_phone_usb_comes_back_wifi_after_connect(self):
        # A cable phone and its Wi-Fi link; after the third call another adb (version 40) takes
        # the server, and `kill-server` later does the same without a version clash.
        sim = self.sim_with(A50, wireless={"connect": {"192.168.1.42:5555": "R58M40ABCDE"}},
                            faults=[{"match": [], "action": "server_restart", "after": 2,
                                     "version": 40}])
        wifi = "192.168.1.42:5555"
        self.assertIn("connected to", sim.run("connect", wifi).out)
        self.assertEqual(sim.run("-s", wifi, "shell", "echo", "hi").out, "hi\n")
        self.assertEqual(sim.run("-s", "R58M40ABCDE", "shell", "echo", "last").out, "last\n")

        clash = ("adb server version (40) doesn't match this client (41); killing...\n"
                 "* daemon started successfully\n")
        first = sim.run("-s", "R58M40ABCDE", "shell", "echo", "hi")
        self.assertEqual((first.code, first.out, first.err),
                         (1, "", clash + "error: device 'R58M40ABCDE' not found\n"))
        # Only the first call after the restart starts the server.
        self.assertEqual(sim.run("devices").out, listed())
        self.assertEqual(sim.run("devices").err, "")
        self.assertEqual(sim.run("devices").out, listed("R58M40ABCDE\tdevice"))
        gone = sim.run("-s", wifi, "shell", "echo", "hi")
        self.assertEqual((gone.code, gone.err), (1, f"error: device '{wifi}' not found\n"))
        self.assertEqual(sim.run("connect", wifi).out, f"connected to {wifi}\n")
        self.assertEqual(sim.run("-s", wifi, "shell", "echo", "back").out, "back\n")

        self.assertEqual(sim.run("kill-server").code, 0)
        started = sim.run("devices")
        self.assertEqual((started.out, started.err),
                         (listed(), "* daemon not running; starting now at tcp:5037\n"
                                    "* daemon started successfully\n"))
        self.assertEqual(sim.run("devices").out, listed())
        self.assertEqual(sim.run("devices").out, listed("R58M40ABCDE\tdevice"))

    def test_plugging_back_a_phone_that_is_not_unplugged_fails(self):
        sim = self.sim_with(A50)
        cases = [
            ("before any call", ["--sim-plug", "R58M40ABCDE"],
             "phone-sim: R58M40ABCDE is not unplugged\n"),
            ("plugged in", ["--sim-plug", "R58M40ABCDE"],
             "phone-sim: R58M40ABCDE is not unplugged\n"),
            ("no serial", ["--sim-plug"], "usage: adb --sim-plug SERIAL\n"),
        ]
        for name, args, error in cases:
            with self.subTest(name):
                result = sim.run(*args)
                self.assertEqual((result.code, result.out, result.err), (1, "", error))
                sim.run("devices")


class TargetSelectionTest(SimTestCase):
    UNAUTHORIZED = ("error: device unauthorized.\n"
                    "This adb server's $ADB_VENDOR_KEYS is not set\n"
                    "Try 'adb kill-server' if that seems wrong.\n"
                    "Otherwise check for a confirmation dialog on your device.\n")

    def test_errors_reaching_a_phone(self):
        cases = [
            ("unknown serial", [A50], ["-s", "NOPE"], "error: device 'NOPE' not found\n"),
            ("unauthorized", [phone(state="unauthorized")], ["-s", "R58M40ABCDE"],
             self.UNAUTHORIZED),
            ("unauthorized, only phone", [phone(state="unauthorized")], [], self.UNAUTHORIZED),
            ("offline", [phone(state="offline")], ["-s", "R58M40ABCDE"],
             "error: device offline\n"),
            ("no phone", [], [], "error: no devices/emulators found\n"),
            ("two phones, no -s", [A50, phone(serial="SECOND")], [],
             "error: more than one device/emulator\n"),
            ("a usable and an unauthorized phone, no -s",
             [A50, phone(serial="SECOND", state="unauthorized")], [],
             "error: more than one device/emulator\n"),
        ]
        for name, devices, selector, error in cases:
            sim = self.sim_with(*devices)
            for command in (["shell", "echo", "hi"], ["pull", "/sdcard/x", "x"], ["tcpip", "5555"]):
                with self.subTest(name, command=command[0]):
                    result = sim.run(*selector, *command)
                    self.assertEqual((result.code, result.out, result.err), (1, "", error))

    def test_serial_picks_one_of_two_phones(self):
        sim = self.make_sim("two-phones.json")
        self.assertEqual(sim.run("-s", "1A2B3C4D5E6F7G", "shell", "getprop ro.product.model").out,
                         "Pixel 6\n")
        self.assertEqual(sim.run("-s", "R58M40ABCDE", "shell", "getprop ro.product.model").out,
                         "SM-A505F\n")

    def test_get_state_answers_in_any_state(self):
        for word in ("device", "unauthorized", "offline"):
            with self.subTest(word):
                sim = self.sim_with(phone(state=word))
                self.assertEqual(sim.run("-s", "R58M40ABCDE", "get-state").out, word + "\n")
        result = self.sim_with(A50).run("-s", "NOPE", "get-state")
        self.assertEqual((result.code, result.err), (1, "error: device 'NOPE' not found\n"))


class ShellTest(SimTestCase):
    def setUp(self):
        props = dict(A50["props"], **{"ro.quoted": "it's", "ro.spaced": "two  spaces"})
        self.sim = self.sim_with(phone(props=props))

    def test_command_lines_run_through_sh(self):
        cases = [
            (["getprop 'ro.product.model'"], "SM-A505F\n"),
            (["getprop", "ro.product.model"], "SM-A505F\n"),
            (["getprop", "'ro.product.model'"], "SM-A505F\n"),
            (["getprop 'ro.quoted'"], "it's\n"),
            (["echo 'it'\\''s'"], "it's\n"),
            (["getprop", "ro.spaced"], "two  spaces\n"),
            # adb joins the words with one space; the phone's sh splits them again.
            (["echo", "a  b"], "a b\n"),
            (["echo", "$((40 + 2))"], "42\n"),
            (["getprop", "no.such.prop"], "\n"),
            (["getprop", "no.such.prop", "fallback"], "fallback\n"),
            (["getprop ro.product.model; getprop sys.boot_completed"], "SM-A505F\n1\n"),
            (["setprop persist.x yes && getprop persist.x"], "yes\n"),
            (["pwd"], "/\n"),
            (["ls -d /data /sdcard /storage/emulated/0"],
             "/data\n/sdcard\n/storage/emulated/0\n"),
        ]
        for words, out in cases:
            with self.subTest(words=words):
                result = self.sim.run("-s", "R58M40ABCDE", "shell", *words)
                self.assertEqual((result.code, result.out, result.err), (0, out, ""))

    def test_getprop_alone_lists_every_property(self):
        out = self.sim.run("shell", "getprop").out
        self.assertIn("[ro.product.model]: [SM-A505F]\n", out)
        self.assertIn("[ro.quoted]: [it's]\n", out)
        # with the default ro.serialno, ro.build.version.release and ro.build.version.sdk
        self.assertEqual(out.count("\n"), 9)

    def test_the_android_version_shows_in_the_build_properties(self):
        cases = [({"android": 8}, "8.0.0\n26\n"), ({"android": 11}, "11\n30\n"),
                 ({"android": 13}, "13\n33\n"), ({}, "14\n34\n"),
                 ({"android": 15}, "15\n35\n"),
                 ({"android": 9, "props": {"ro.build.version.release": "9.0.1"}},
                  "9.0.1\n28\n")]
        for fields, out in cases:
            with self.subTest(fields=fields):
                sim = self.sim_with(phone(**fields))
                result = sim.run("shell", "getprop ro.build.version.release; "
                                          "getprop ro.build.version.sdk")
                self.assertEqual((result.code, result.out), (0, out))

    def test_setprop_lasts_across_calls(self):
        self.sim.run("shell", "setprop", "persist.sys.locale", "tr-TR")
        self.assertEqual(self.sim.run("shell", "getprop", "persist.sys.locale").out, "tr-TR\n")

    def test_stderr_and_exit_codes(self):
        line = "echo out; echo err >&2; exit 3"
        cases = [
            ("legacy shell exits 0, one stream", {}, [], (0, "out\nerr\n", "")),
            ("shell_v2 passes the exit code", {"shell_v2": True}, [], (3, "out\n", "err\n")),
            ("-x turns exit codes off", {"shell_v2": True}, ["-x"], (0, "out\n", "err\n")),
            ("streams kept apart on request", {"stderr_to_stdout": False}, [],
             (0, "out\n", "err\n")),
            ("stderr merged on request", {"shell_v2": True, "stderr_to_stdout": True}, [],
             (3, "out\nerr\n", "")),
        ]
        for name, changes, flags, expected in cases:
            with self.subTest(name):
                result = self.sim_with(phone(**changes)).run("shell", *flags, line)
                self.assertEqual((result.code, result.out, result.err), expected)

    def test_tools_know_the_addressed_phone_over_wifi(self):
        sim = self.make_sim("two-phones.json")
        sim.run("-s", "R58M40ABCDE", "tcpip", "5555")
        sim.run("connect", "192.168.1.42:5555")
        result = sim.run("-s", "192.168.1.42:5555", "shell", "getprop ro.product.model")
        self.assertEqual(result.out, "SM-A505F\n")

    def test_killing_adb_closes_its_output_at_once(self):
        proc = self.sim.popen("shell", "echo started; sleep 20; echo never")
        try:
            self.assertEqual(_read_line(proc.stdout, CALL_TIMEOUT), b"started\n")
            proc.kill()
            proc.wait(timeout=CALL_TIMEOUT)
            # The sh child must not keep the pipe open until its sleep ends.
            self.assertEqual(_read_rest(proc.stdout, seconds=10), b"")
        finally:
            proc.kill()
            proc.wait(timeout=CALL_TIMEOUT)
            proc.stdout.close()
            proc.stderr.close()


def _read_line(stream, seconds: float) -> bytes:
    ready, _, _ = select.select([stream], [], [], seconds)
    return stream.readline() if ready else b"(nothing)"


def _read_rest(stream, seconds: float) -> bytes:
    ready, _, _ = select.select([stream], [], [], seconds)
    return stream.read() if ready else b"(pipe still open)"


class PhoneFilesTest(SimTestCase):
    """Absolute paths in a shell line are the phone's, never this machine's."""

    def setUp(self):
        self.sim = self.sim_with(phone(shell_v2=True))
        self.mark = f"phone-sim-probe-{os.getpid()}-{time.monotonic_ns()}"

    def test_writes_land_in_the_phone_folder_only(self):
        line = (f"echo one > /data/local/tmp/{self.mark} && mkdir -p /sdcard/{self.mark}/d && "
                f"echo two > /sdcard/{self.mark}/d/y && cat /storage/emulated/0/{self.mark}/d/y")
        result = self.sim.run("shell", line)
        self.assertEqual((result.code, result.out, result.err), (0, "two\n", ""))
        with open(self.sim.phone_path(f"/data/local/tmp/{self.mark}"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "one\n")
        self.assertTrue(os.path.isfile(self.sim.phone_path(f"/sdcard/{self.mark}/d/y")))
        for host in (f"/data/local/tmp/{self.mark}", f"/sdcard/{self.mark}"):
            self.assertFalse(os.path.lexists(host), host)

    def test_file_tools_see_the_phone(self):
        self.sim.put_on_phone("/sdcard/a.txt", b"12345")
        cases = [
            ("test and cat", "test -s /sdcard/a.txt && cat /sdcard/a.txt", (0, "12345", "")),
            ("[ ] on a missing file", "[ -e /sdcard/none ] || echo missing", (0, "missing\n", "")),
            ("cp and stat", "cp /sdcard/a.txt /data/local/tmp/b && stat -c %s /data/local/tmp/b",
             (0, "5\n", "")),
            ("cat of a missing file", "cat /sdcard/none",
             (1, "", "cat: /sdcard/none: No such file or directory\n")),
            ("starts in /", "pwd", (0, "/\n", "")),
        ]
        for name, line, expected in cases:
            with self.subTest(name):
                result = self.sim.run("shell", line)
                self.assertEqual((result.code, result.out, result.err), expected)

    def test_host_folders_cannot_be_changed(self):
        result = self.sim.run("shell", f"touch /usr/{self.mark} /etc/{self.mark}")
        self.assertNotEqual(result.code, 0)
        self.assertIn("Read-only file system", result.err)
        self.assertFalse(os.path.exists(f"/usr/{self.mark}"))
        self.assertFalse(os.path.exists(f"/etc/{self.mark}"))
        proc = self.sim.run("shell", "echo 0 > /proc/sys/kernel/printk_ratelimit")
        self.assertIn("Read-only file system", proc.err)
        self.assertEqual(self.sim.run("shell", "echo x > /dev/null && ls /dev").out,
                         "fd\nnull\nrandom\nstderr\nstdin\nstdout\ntty\nurandom\nzero\n")

    def test_pull_and_push_map_the_same_paths(self):
        local = os.path.join(self.sim.folder, "in.txt")
        with open(local, "w", encoding="utf-8") as f:
            f.write("pushed")
        self.assertEqual(self.sim.run("push", local, "/storage/emulated/0/p.txt").code, 0)
        self.assertEqual(self.sim.run("shell", "cat /sdcard/p.txt").out, "pushed")
        # A link made on the phone to an absolute path stays on the phone.
        self.sim.run("shell", "ln -s /etc/hostname /sdcard/link")
        back = os.path.join(self.sim.folder, "link.txt")
        result = self.sim.run("pull", "/sdcard/link", back)
        self.assertEqual(result.code, 1)
        self.assertFalse(os.path.exists(back))


class RefusedLineTest(SimTestCase):
    def test_a_root_that_cannot_be_made_runs_nothing(self):
        sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        from phonesim import jail, runner

        folder = self.make_sim({"devices": []}).folder
        mark = os.path.join(folder, "ran")
        plan = jail.Plan(os.path.join(folder, "no", "such", "mount", "point"))
        with self.assertRaises(runner.StartError) as raised:
            runner.run(["/bin/sh", "-c", f"touch {mark}"], None, {"PATH": "/bin"}, False,
                       prepare=lambda: jail.enter(plan))
        self.assertIn("mount", str(raised.exception))
        self.assertFalse(os.path.exists(mark))


class IpTest(SimTestCase):
    WLAN_BLOCK = ("30: wlan0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP "
                  "group default qlen 3000\n"
                  "    inet 192.168.1.42/24 brd 192.168.1.255 scope global wlan0\n"
                  "       valid_lft forever preferred_lft forever\n")

    def test_addresses_and_routes(self):
        route = "192.168.1.0/24 dev wlan0 proto kernel scope link src 192.168.1.42\n"
        cases = [
            ("wifi", {}, "ip -f inet addr show wlan0", self.WLAN_BLOCK),
            ("wifi, -4", {}, "ip -4 addr show dev wlan0", self.WLAN_BLOCK),
            ("wifi route", {}, "ip route", route),
            ("no wifi address", {"wlan_ip": None}, "ip -f inet addr show wlan0", ""),
            ("no wifi route", {"wlan_ip": None}, "ip route", ""),
            ("route source differs", {"route_src": "10.0.0.7", "wlan_ip": None}, "ip route",
             "10.0.0.0/24 dev wlan0 proto kernel scope link src 10.0.0.7\n"),
            ("other prefix", {"wlan_ip": "10.1.2.3/16"}, "ip -f inet addr show wlan0",
             self.WLAN_BLOCK.replace("192.168.1.42/24 brd 192.168.1.255",
                                     "10.1.2.3/16 brd 10.1.255.255")),
            ("mobile data and hotspot first", {"mobile_ip": "10.81.4.17",
                                               "hotspot_ip": "192.168.43.1"}, "ip route",
             "10.81.4.0/24 dev rmnet_data0 proto kernel scope link src 10.81.4.17\n"
             "192.168.43.0/24 dev swlan0 proto kernel scope link src 192.168.43.1\n" + route),
            ("wlan0 alone asked for", {"mobile_ip": "10.81.4.17"}, "ip -f inet addr show wlan0",
             self.WLAN_BLOCK),
        ]
        for name, changes, line, out in cases:
            with self.subTest(name):
                result = self.sim_with(phone(**changes)).run("shell", line)
                self.assertEqual((result.out, result.err), (out, ""))

    def test_unknown_interface(self):
        result = self.sim_with(phone(shell_v2=True)).run("shell", "ip addr show eth0")
        self.assertEqual((result.code, result.err), (1, 'Device "eth0" does not exist.\n'))


class TransferTest(SimTestCase):
    SUMMARY = re.compile(r"^/sdcard/report\.txt: 1 file pulled, 0 skipped\. "
                         r"\d+\.\d MB/s \(11 bytes in \d+\.\d{3}s\)\n$")

    def setUp(self):
        self.sim = self.sim_with(A50)
        self.sim.put_on_phone("/sdcard/report.txt", b"hello phone")

    def test_pull_copies_the_file(self):
        local = os.path.join(self.sim.folder, "report-copy.txt")
        result = self.sim.run("-s", "R58M40ABCDE", "pull", "/sdcard/report.txt", local)
        self.assertEqual((result.code, result.err), (0, ""))
        self.assertRegex(result.out, self.SUMMARY)
        with open(local, "rb") as f:
            self.assertEqual(f.read(), b"hello phone")

    def test_pull_into_a_folder_keeps_the_name(self):
        result = self.sim.run("pull", "/sdcard/report.txt", self.sim.folder)
        self.assertRegex(result.out, self.SUMMARY)
        self.assertTrue(os.path.isfile(os.path.join(self.sim.folder, "report.txt")))

    def test_pull_of_missing_file_creates_nothing(self):
        for remote in ("/sdcard/missing.txt", "../../scenario.json", "/../sim/state.json"):
            with self.subTest(remote):
                local = os.path.join(self.sim.folder, "out.txt")
                result = self.sim.run("pull", remote, local)
                self.assertEqual((result.code, result.out, result.err), (
                    1, "", f"adb: error: failed to stat remote object '{remote}': "
                           "No such file or directory\n"))
                self.assertFalse(os.path.exists(local))

    def test_push_then_pull_round_trip(self):
        local = os.path.join(self.sim.folder, "app.apk")
        with open(local, "wb") as f:
            f.write(b"\x00apk\xff" * 100)
        pushed = self.sim.run("push", local, "/data/local/tmp/new/")
        self.assertRegex(pushed.out, r"app\.apk: 1 file pushed, 0 skipped\. .*\(500 bytes in ")
        back = os.path.join(self.sim.folder, "back.apk")
        self.assertEqual(self.sim.run("pull", "/data/local/tmp/new/app.apk", back).code, 0)
        with open(back, "rb") as f:
            self.assertEqual(f.read(), b"\x00apk\xff" * 100)


class FaultTest(SimTestCase):
    def run_with_fault(self, fault: dict, *calls: list[str]) -> list:
        sim = self.sim_with(A50, phone(serial="SECOND"), faults=[fault])
        return [sim.run(*call) for call in calls]

    def test_output_replacing_faults(self):
        devices = ["devices", "-l"]
        normal = listed(A50_LINE, "SECOND                 device usb:1-2 product:a50dd "
                        "model:SM_A505F device:a50 transport_id:2")
        fail = {"match": ["devices", "-l"], "action": "fail", "stdout": "x\n", "stderr": "boom\n"}
        cases = [
            ("fail", fail, [devices], [(1, "x\n", "boom\n")]),
            ("fail with exit code", dict(fail, exit=7), [devices], [(7, "x\n", "boom\n")]),
            ("output", {"match": ["devices"], "action": "output", "stdout": "odd\n"},
             [devices], [(0, "odd\n", "")]),
            ("times limits firings", dict(fail, times=1), [devices, devices],
             [(1, "x\n", "boom\n"), (0, normal, "")]),
            ("after lets calls pass", dict(fail, after=1), [devices, devices],
             [(0, normal, ""), (1, "x\n", "boom\n")]),
            ("match is a prefix", dict(fail, match=["devices", "-l", "extra"]), [devices],
             [(0, normal, "")]),
            ("serial must be the -s serial", dict(fail, match=["shell"], serial="SECOND"),
             [["-s", "R58M40ABCDE", "shell", "echo", "ok"], ["-s", "SECOND", "shell", "echo"]],
             [(0, "ok\n", ""), (1, "x\n", "boom\n")]),
            ("empty match fires on anything", dict(fail, match=[]), [["version"]],
             [(1, "x\n", "boom\n")]),
        ]
        for name, fault, calls, expected in cases:
            with self.subTest(name):
                results = self.run_with_fault(fault, *calls)
                self.assertEqual([(r.code, r.out, r.err) for r in results], expected)

    def test_sleeping_faults(self):
        cases = [
            ("hang ends quietly", {"action": "hang", "seconds": 0.5}, (0, "", "")),
            ("latency then normal answer", {"action": "latency", "seconds": 0.5},
             (0, "ok\n", "")),
        ]
        for name, fault, expected in cases:
            with self.subTest(name):
                started = time.monotonic()
                [result] = self.run_with_fault(dict(fault, match=["shell"]),
                                               ["-s", "SECOND", "shell", "echo ok"])
                self.assertGreaterEqual(time.monotonic() - started, 0.5)
                self.assertEqual((result.code, result.out, result.err), expected)

    def test_hang_can_be_cut_short_by_the_caller(self):
        sim = self.sim_with(A50, faults=[{"match": ["shell"], "action": "hang", "seconds": 600}])
        proc = sim.popen("shell", "echo", "hi")
        try:
            with self.assertRaises(subprocess.TimeoutExpired):
                proc.wait(timeout=1)
            proc.terminate()
            self.assertEqual(proc.wait(timeout=CALL_TIMEOUT), -signal.SIGTERM)
        finally:
            proc.kill()
            proc.wait(timeout=CALL_TIMEOUT)
            proc.stdout.close()
            proc.stderr.close()

    def test_signal_kills_the_process_silently(self):
        for name, number in (("KILL", signal.SIGKILL), ("SIGTERM", signal.SIGTERM),
                             ("segv", signal.SIGSEGV), ("INT", signal.SIGINT)):
            with self.subTest(name):
                [result] = self.run_with_fault(
                    {"match": ["shell"], "action": "signal", "signal": name},
                    ["-s", "SECOND", "shell", "echo", "hi"])
                self.assertEqual((result.code, result.out, result.err), (-number, "", ""))

    def test_fault_firings_are_journaled_and_counted(self):
        sim = self.sim_with(A50, faults=[{"match": ["devices"], "action": "fail", "times": 2}])
        codes = [sim.run("devices").code for _ in range(3)]
        self.assertEqual(codes, [1, 1, 0])
        self.assertEqual(len(sim.journal()), 3)
        self.assertEqual(sim.state()["faults"]["0"], {"seen": 3, "fired": 2})


class WirelessTest(SimTestCase):
    def test_pairing(self):
        sim = self.make_sim("demo.json")
        cases = [
            ("wrong code", ["192.168.1.42:37123", "000000"],
             (1, "", "error: protocol fault (couldn't read status message): Success\n")),
            ("no phone waiting there", ["192.168.1.99:37123", "123456"],
             (1, "", "error: protocol fault (couldn't read status message): Success\n")),
            ("no code given, nothing typed", ["192.168.1.42:37123"],
             (1, "Enter pairing code: ", "adb: No pairing code provided\n")),
            ("right code", ["192.168.1.42:37123", "123456"],
             (0, "Successfully paired to 192.168.1.42:37123 [guid=adb-R58M40ABCDE-Xq3kLm]\n",
              "")),
        ]
        for name, args, expected in cases:
            with self.subTest(name):
                result = sim.run("pair", *args)
                self.assertEqual((result.code, result.out, result.err), expected)

    def test_connect_to_a_paired_phone(self):
        sim = self.make_sim("demo.json")
        refused = "failed to connect to '192.168.1.42:41111': Connection refused\n"
        self.assertEqual(sim.run("connect", "192.168.1.42:41111").out, refused)
        sim.run("pair", "192.168.1.42:37123", "123456")
        self.assertEqual(sim.run("connect", "192.168.1.42:41111").out,
                         "connected to 192.168.1.42:41111\n")
        self.assertEqual(sim.run("devices", "-l").out, listed(
            A50_LINE, "192.168.1.42:41111     device product:a50dd model:SM_A505F device:a50 "
                      "transport_id:2"))

    def test_link_that_stays_offline(self):
        sim = self.sim_with(A50, wireless={"connect": {
            "192.168.1.42:41111": {"serial": "R58M40ABCDE", "state": "offline"}}})
        self.assertEqual(sim.run("connect", "192.168.1.42:41111").out,
                         "connected to 192.168.1.42:41111\n")
        self.assertEqual(sim.run("devices", "-l").out, listed(
            A50_LINE, "192.168.1.42:41111     offline transport_id:2"))
        self.assertEqual(sim.run("-s", "192.168.1.42:41111", "shell", "echo").err,
                         "error: device offline\n")

    def test_usb_closes_the_tcpip_port(self):
        sim = self.sim_with(A50)
        sim.run("tcpip", "5555")
        sim.run("connect", "192.168.1.42:5555")
        self.assertEqual(sim.run("-s", "R58M40ABCDE", "usb").out, "restarting in USB mode\n")
        self.assertEqual(sim.run("devices").out, listed("R58M40ABCDE\tdevice"))
        self.assertIn("Connection refused", sim.run("connect", "192.168.1.42:5555").out)

    def test_tcpip_connect_disconnect(self):
        sim = self.sim_with(A50)
        steps = [
            (["connect", "192.168.1.42:5555"],
             (0, "failed to connect to '192.168.1.42:5555': Connection refused\n", "")),
            (["-s", "R58M40ABCDE", "tcpip", "5555"],
             (0, "restarting in TCP mode port: 5555\n", "")),
            (["connect", "192.168.1.42"], (0, "connected to 192.168.1.42:5555\n", "")),
            (["connect", "192.168.1.42:5555"], (0, "already connected to 192.168.1.42:5555\n", "")),
            (["devices"], (0, listed("R58M40ABCDE\tdevice", "192.168.1.42:5555\tdevice"), "")),
            (["shell", "echo", "hi"], (1, "", "error: more than one device/emulator\n")),
            (["disconnect", "192.168.1.42:5555"], (0, "disconnected 192.168.1.42:5555\n", "")),
            (["disconnect", "192.168.1.42:5555"],
             (1, "", "error: no such device '192.168.1.42:5555'\n")),
            (["devices"], (0, listed("R58M40ABCDE\tdevice"), "")),
        ]
        for args, expected in steps:
            with self.subTest(args=args):
                result = sim.run(*args)
                self.assertEqual((result.code, result.out, result.err), expected)

    def test_tcpip_without_wifi_opens_nothing(self):
        sim = self.sim_with(phone(wlan_ip=None))
        self.assertEqual(sim.run("tcpip", "5555").out, "restarting in TCP mode port: 5555\n")
        self.assertEqual(sim.state()["connectable"], {})

    def test_reboot_leaves_the_listing_and_wifi_links_linger_offline(self):
        sim = self.sim_with(phone(reboot_calls=1))
        sim.run("tcpip", "5555")
        sim.run("connect", "192.168.1.42:5555")
        self.assertEqual(sim.run("-s", "R58M40ABCDE", "reboot").code, 0)
        stale = "192.168.1.42:5555\toffline"
        self.assertEqual(sim.run("devices").out, listed(stale))
        self.assertEqual(sim.run("devices").out, listed("R58M40ABCDE\tdevice", stale))
        # adb keeps the dead link until it is disconnected, and says so on connect.
        self.assertEqual(sim.run("connect", "192.168.1.42:5555").out,
                         "already connected to 192.168.1.42:5555\n")
        sim.run("disconnect", "192.168.1.42:5555")
        self.assertEqual(sim.run("connect", "192.168.1.42:5555").out,
                         "failed to connect to '192.168.1.42:5555': Connection refused\n")

    def test_mdns_services(self):
        result = self.make_sim("demo.json").run("mdns", "services")
        self.assertEqual(result.out, (
            "List of discovered mdns services\n"
            "adb-R58M40ABCDE-Xq3kLm\t_adb-tls-pairing._tcp\t192.168.1.42:37123\n"
            "adb-R58M40ABCDE-Xq3kLm\t_adb-tls-connect._tcp\t192.168.1.42:41111\n"))


class JournalAndStateTest(SimTestCase):
    def test_journal_records_argv_and_serial(self):
        sim = self.sim_with(A50)
        sim.run("-s", "R58M40ABCDE", "shell", "getprop 'ro.product.model'")
        sim.run("devices", "-l")
        before = time.time()
        entries = sim.journal()
        self.assertEqual([(e["argv"], e["serial"]) for e in entries], [
            (["-s", "R58M40ABCDE", "shell", "getprop 'ro.product.model'"], "R58M40ABCDE"),
            (["devices", "-l"], None)])
        self.assertTrue(all(isinstance(e["t"], float) and e["t"] <= before for e in entries))

    def test_parallel_calls_keep_journal_and_state_whole(self):
        sim = self.sim_with(A50)
        calls = [["devices", "-l"] if i % 2 else ["shell", "getprop", "ro.product.model"]
                 for i in range(20)]
        with ThreadPoolExecutor(max_workers=20) as pool:
            results = list(pool.map(lambda args: sim.run(*args), calls))
        self.assertEqual([r.code for r in results], [0] * 20)
        self.assertEqual(len(sim.journal()), 20)  # every line parses as JSON
        self.assertEqual(sim.state()["listings"], 10)

    def test_editing_the_scenario_gives_a_fresh_phone(self):
        sim = self.sim_with(A50)
        sim.run("shell", "setprop", "persist.x", "1")
        with open(os.path.join(sim.home, "scenario.json"), "w", encoding="utf-8") as f:
            json.dump({"devices": [phone(props={"ro.product.model": "Other"})]}, f)
        self.assertEqual(sim.run("shell", "getprop ro.product.model; getprop persist.x").out,
                         "Other\n\n")

    def test_reinstalling_clears_state_journal_and_phone_files(self):
        sim = self.sim_with(A50)
        sim.put_on_phone("/sdcard/old.txt", b"old")
        sim.run("devices")
        sim.install({"devices": [A50], "files": {"/sdcard/new.txt": "new"}}, with_script=True)
        self.assertFalse(os.path.exists(os.path.join(sim.home, "journal.jsonl")))
        self.assertFalse(os.path.exists(os.path.join(sim.home, "state.json")))
        self.assertEqual(sim.run("shell", "ls /sdcard").out, "new.txt\n")

    def test_home_is_beside_the_invoked_link_or_from_the_environment(self):
        sim = self.sim_with(A50)
        self.assertTrue(os.path.islink(sim.adb))
        sim.run("devices")
        self.assertEqual(len(sim.journal()), 1)
        elsewhere = os.path.join(sim.folder, "elsewhere")
        os.makedirs(elsewhere)
        with open(os.path.join(elsewhere, "scenario.json"), "w", encoding="utf-8") as f:
            json.dump({"devices": []}, f)
        result = sim.run("devices", env=environment(TAVELLE_SIM_HOME=elsewhere))
        self.assertEqual(result.out, listed())
        self.assertEqual(len(sim.journal()), 1)


class BadInputTest(SimTestCase):
    def test_broken_scenarios(self):
        cases = [
            ("not JSON", "{devices: []", "invalid JSON"),
            ("devices not a list", {"devices": {}}, "devices: expected a list, got an object"),
            ("unknown top field", {"device": []}, "unknown field 'device'"),
            ("missing serial", {"devices": [{"state": "device"}]}, "devices[0].serial: missing"),
            ("bad state", {"devices": [phone(state="online")]}, "devices[0].state: expected one"),
            ("prop not text", {"devices": [phone(props={"sys.boot_completed": 1})]},
             "devices[0].props.sys.boot_completed: expected a string"),
            ("bad Wi-Fi address", {"devices": [phone(wlan_ip="192.168.1")]},
             "devices[0].wlan_ip: expected an IPv4 address"),
            ("same serial twice", {"devices": [A50, A50]}, "serial 'R58M40ABCDE' appears twice"),
            ("becomes without count", {"devices": [phone(becomes=[{"state": "device"}])]},
             "devices[0].becomes[0].after_calls: missing"),
            ("connect to unknown phone",
             {"devices": [A50], "wireless": {"connect": {"1.2.3.4:5555": "NOPE"}}},
             "no phone with serial 'NOPE'"),
            ("unknown fault action", {"faults": [{"match": [], "action": "explode"}]},
             "faults[0].action: expected one of"),
            ("unknown signal", {"faults": [{"action": "signal", "signal": "NOPE"}]},
             "faults[0].signal: unknown signal 'NOPE'"),
            ("endless hang", {"faults": [{"action": "hang", "seconds": 1e9}]},
             "faults[0].seconds: expected 0 to 600 seconds"),
            ("vanish without serial", {"faults": [{"action": "vanish"}]},
             "faults[0].serial: a vanish fault must name"),
            ("unplug without serial", {"faults": [{"action": "unplug"}]},
             "faults[0].serial: an unplug fault must name"),
            ("times negative", {"faults": [{"action": "fail", "times": -1}]},
             "faults[0].times: expected a whole number >= 0"),
            ("package name with a blank", {"devices": [phone(packages=[{"package": "com.a b"}])]},
             "devices[0].packages[0].package: not an Android package name: 'com.a b'"),
            ("same package twice", {"devices": [phone(packages=[{"package": "com.a"},
                                                                 {"package": "com.a"}])]},
             "devices[0].packages: package 'com.a' appears twice"),
            ("icon not a colour", {"devices": [phone(packages=[{"package": "com.a",
                                                                 "icons": {"a.png": 3}}])]},
             "devices[0].packages[0].icons: a.png: expected a colour"),
            ("entry with bad base64", {"devices": [phone(packages=[{
                "package": "com.a", "entries": {"x": {"base64": "!!"}}}])]},
             "devices[0].packages[0].entries: x: bad base64"),
            ("account without type", {"devices": [phone(accounts=[{"name": "a"}])]},
             "devices[0].accounts[0].type: missing"),
            ("export place unknown", {"devices": [phone(launcher={"export_to": "cloud"})]},
             "devices[0].launcher.export_to: expected one of shared, private, never"),
            ("failures not a list", {"devices": [phone(install_failures={"com.a": "x"})]},
             "devices[0].install_failures.com.a: expected a list"),
            ("slow pm without end", {"devices": [phone(pm_start_seconds=601)]},
             "devices[0].pm_start_seconds: expected 0 to 600 seconds"),
            ("Android 7", {"devices": [phone(android=7)]},
             "devices[0].android: expected an Android release from 8 to 15, got 7"),
            ("Android as text", {"devices": [phone(android="14")]},
             "devices[0].android: expected a whole number >= 0, got a string"),
            ("profile owner of nobody",
             {"devices": [phone(device_owner={"profile_owners": [{"user": 10, "admin": "a/.B"}]})]},
             "devices[0].device_owner.profile_owners[0].user: no user with id 10 in users"),
            ("port out of range", {"devices": [phone(reboot_ports=[70000])]},
             "devices[0].reboot_ports[0]: expected a port number"),
            ("service after the reboot of nobody",
             {"devices": [A50], "mdns_services": [{"line": "x", "after_reboot_of": "NOPE"}]},
             "mdns_services[0].after_reboot_of: no phone with serial 'NOPE'"),
        ]
        sim = self.sim_with(A50)
        scenario_path = os.path.join(sim.home, "scenario.json")
        for name, content, reason in cases:
            with self.subTest(name):
                with open(scenario_path, "w", encoding="utf-8") as f:
                    f.write(content if isinstance(content, str) else json.dumps(content))
                result = sim.run("devices")
                self.assertNoTraceback(result)
                self.assertEqual((result.code, result.out), (1, ""))
                self.assertTrue(result.err.startswith(
                    f"phone-sim: cannot read scenario {scenario_path}: "), result.err)
                self.assertIn(reason, result.err)

    def test_missing_scenario_and_home(self):
        sim = self.sim_with(A50)
        os.remove(os.path.join(sim.home, "scenario.json"))
        for env in (None, environment(TAVELLE_SIM_HOME=os.path.join(sim.folder, "nowhere"))):
            with self.subTest(env=bool(env)):
                result = sim.run("devices", env=env)
                self.assertEqual(result.code, 1)
                self.assertRegex(result.err, r"^phone-sim: cannot read scenario .*scenario\.json: "
                                             r"No such file or directory\n$")

    def test_install_refuses_a_broken_scenario(self):
        folder = self.make_sim("no-phone.json").folder
        broken = os.path.join(folder, "broken.json")
        with open(broken, "w", encoding="utf-8") as f:
            f.write("[1, 2")
        done = subprocess.run([INSTALL, folder, broken], capture_output=True, text=True,
                              timeout=CALL_TIMEOUT, env=environment())
        self.assertEqual(done.returncode, 1)
        self.assertIn(f"cannot read scenario {broken}: invalid JSON", done.stderr)
        self.assertNotIn("Traceback", done.stderr)

    def test_bad_commands(self):
        cases = [
            (["frobnicate"], "adb: unknown command frobnicate\n"),
            (["-s"], "adb: -s requires an argument\n"),
            (["devices", "-x"], "adb: usage: adb devices [-l]\n"),
            (["tcpip", "port"], "adb: usage: adb tcpip PORT\n"),
            (["connect"], "adb: usage: adb connect HOST[:PORT]\n"),
            (["mdns", "nope"], "adb: usage: adb mdns check | services\n"),
        ]
        sim = self.sim_with(A50)
        for args, err in cases:
            with self.subTest(args=args):
                result = sim.run(*args)
                self.assertEqual((result.code, result.out, result.err), (1, "", err))
        no_command = sim.run()
        self.assertEqual(no_command.code, 1)
        self.assertIn("devices [-l]", no_command.err)


class VersionTest(SimTestCase):
    def test_version_names_the_invoked_path(self):
        sim = self.sim_with()
        out = sim.run("version").out
        self.assertTrue(out.startswith("Android Debug Bridge version 1.0.41\n"))
        self.assertIn(f"Installed as {sim.adb}\n", out)


if __name__ == "__main__":
    unittest.main()
