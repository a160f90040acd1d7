"""The simulator's daemon face, reached by the real adb client (/usr/bin/adb, 34 or newer) as a
phone on wireless debugging, and by a bare client of the transport protocol for what adb never
sends. Each test gives adb a server port and a HOME of its own and stops that server at the end.
"""

from __future__ import annotations

import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from sim_fixture import A50, SIM_FOLDER, SimTestCase, environment, phone

ADB = "/usr/bin/adb"
ADB_SIM = os.path.join(SIM_FOLDER, "adb_sim.py")
CALL_TIMEOUT = 30
HEADER = struct.Struct("<6I")
A_CNXN, A_OPEN, A_OKAY, A_CLSE, A_WRTE = 0x4E584E43, 0x4E45504F, 0x59414B4F, 0x45534C43, 0x45545257


def _real_adb_missing() -> str | None:
    if not os.access(ADB, os.X_OK):
        return f"no {ADB} (scripts/install-deps.sh installs adb 34)"
    return None


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _ended(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split()[2] == "Z"
    except FileNotFoundError:
        return True


def wait_for(predicate, seconds: float) -> bool:
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


class Daemon:
    """`adb_sim.py --sim-daemon` for the phones of a simulator home, and its ports."""

    def __init__(self, home: str, serials: list[str], *options: str):
        args = [ADB_SIM, "--sim-daemon", home]
        for serial in serials:
            args += [serial, "0"]
        self.process = subprocess.Popen(args + list(options), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=environment())
        self.ports = {}
        deadline = time.monotonic() + CALL_TIMEOUT
        while len(self.ports) < len(serials) and time.monotonic() < deadline:
            line = self.process.stdout.readline().decode()
            if not line:
                break
            word, serial, port = line.split()
            assert word == "listening", line
            self.ports[serial] = int(port)
        if len(self.ports) < len(serials):
            self.stop()
            raise AssertionError("the daemon did not start: " + self.process.stderr.read().decode())

    def address(self, serial: str) -> str:
        return f"127.0.0.1:{self.ports[serial]}"

    def stop(self) -> int:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=CALL_TIMEOUT)
        finally:
            self.process.stdout.close()
            self.process.stderr.close()


class RealAdb:
    """The real client with a private server port and HOME."""

    def __init__(self, folder: str):
        self.home = os.path.join(folder, "adb-home")
        os.makedirs(self.home, exist_ok=True)
        self.env = {**environment(), "HOME": self.home,
                    "ANDROID_ADB_SERVER_PORT": str(free_port())}

    def __call__(self, *args: str, timeout: float = CALL_TIMEOUT) -> subprocess.CompletedProcess:
        return subprocess.run([ADB, *args], stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=timeout, env=self.env)

    def text(self, *args: str) -> str:
        done = self(*args)
        return (done.stdout + done.stderr).decode("utf-8", "replace")

    def kill_server(self) -> None:
        self("kill-server")


class BareClient:
    """The host side of the transport protocol, message by message."""

    def __init__(self, port: int, version: int = 0x01000001, maxdata: int = 256 * 1024):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.send(A_CNXN, version, maxdata, b"host::\0")

    def send(self, command: int, arg0: int, arg1: int, payload: bytes = b"",
             magic: int | None = None, check: int | None = None) -> None:
        self.sock.sendall(HEADER.pack(command, arg0, arg1, len(payload),
                                      sum(payload) & 0xFFFFFFFF if check is None else check,
                                      command ^ 0xFFFFFFFF if magic is None else magic) + payload)

    def receive(self):
        """(command, arg0, arg1, payload, checksum field, magic field), or None once closed."""
        header = self._exactly(HEADER.size)
        if header is None:
            return None
        command, arg0, arg1, length, check, magic = HEADER.unpack(header)
        payload = self._exactly(length) if length else b""
        return command, arg0, arg1, payload, check, magic

    def _exactly(self, count: int) -> bytes | None:
        data = b""
        while len(data) < count:
            try:
                chunk = self.sock.recv(count - len(data))
            except (ConnectionResetError, socket.timeout):
                return None
            if not chunk:
                return None
            data += chunk
        return data

    def closed(self) -> bool:
        """Whether the daemon ends the connection (within the socket's time-out)."""
        while True:
            message = self.receive()
            if message is None:
                return True

    def close(self) -> None:
        self.sock.close()


@unittest.skipIf(_real_adb_missing(), _real_adb_missing() or "")
class DaemonTestCase(SimTestCase):
    def serve(self, *devices: dict, options: tuple[str, ...] = (), connect: bool = True, **top):
        """The phones served by a daemon, and the real client connected to each."""
        self.sim = self.sim_with(*devices, **top)
        self.daemon = Daemon(self.sim.home, [d["serial"] for d in devices], *options)
        self.addCleanup(self.daemon.stop)
        self.adb = RealAdb(self.sim.folder)
        self.addCleanup(self.adb.kill_server)
        # The server's own start lines go here, not into a later answer.
        self.assertEqual(self.adb("start-server").returncode, 0)
        if connect:
            for d in devices:
                address = self.daemon.address(d["serial"])
                self.assertEqual(self.adb.text("connect", address).strip(),
                                 f"connected to {address}")
                self.assertTrue(self.online(address), self.adb.text("devices", "-l"))
        return self.sim

    def online(self, address: str, seconds: float = 15) -> bool:
        return wait_for(lambda: self.adb.text("-s", address, "get-state").strip() == "device",
                        seconds)

    def offline(self, address: str, seconds: float = 10) -> bool:
        return wait_for(lambda: self.adb.text("-s", address, "get-state").strip() != "device",
                        seconds)

    def journal_args(self) -> list[list[str]]:
        return [entry["argv"] for entry in self.sim.journal()]


class ConnectionTest(DaemonTestCase):
    def test_the_client_lists_the_phone_with_its_properties(self):
        other = phone(serial="R2", props={"ro.product.model": "Pixel 7", "ro.product.name":
                                          "panther", "ro.product.device": "panther"})
        self.serve(A50, other)
        listing = self.adb.text("devices", "-l")
        for serial, fields in ((A50["serial"], "product:a50dd model:SM_A505F device:a50"),
                               ("R2", "product:panther model:Pixel_7 device:panther")):
            line = next(l for l in listing.splitlines()
                        if l.startswith(self.daemon.address(serial) + " "))
            self.assertRegex(line, rf"^\S+ +device {fields} transport_id:\d+$")
        self.assertEqual(self.adb.text("-s", self.daemon.address("R2"), "shell",
                                       "getprop ro.product.model"), "Pixel 7\n")

    def test_the_handshake_answers_at_once_with_the_banner_and_right_fields(self):
        self.serve(A50, connect=False)
        for version in (0x01000000, 0x01000001):
            client = BareClient(self.daemon.ports[A50["serial"]], version=version, maxdata=4096)
            command, arg0, arg1, payload, check, magic = client.receive()
            client.close()
            self.assertEqual(command, A_CNXN)
            self.assertEqual(magic, command ^ 0xFFFFFFFF)
            self.assertEqual(check, sum(payload) & 0xFFFFFFFF)
            self.assertEqual(arg0, 0x01000001)
            self.assertEqual(arg1, 256 * 1024)
            self.assertEqual(payload, b"device::ro.product.name=a50dd;ro.product.model=SM-A505F;"
                                      b"ro.product.device=a50;features=fixed_push_mkdir")

    def test_broken_messages_end_the_connection(self):
        self.serve(A50, options=("--max-payload", "4096", "--protocol-version", "0x01000000"),
                   connect=False)
        port = self.daemon.ports[A50["serial"]]
        cases = {
            "bad magic": lambda c: c.send(A_OPEN, 1, 0, b"shell:echo x\0", magic=0),
            "unknown command": lambda c: c.send(0x41414141, 1, 0),
            "over maxdata": lambda c: c.send(A_OPEN, 1, 0, b"shell:" + b"x" * 5000 + b"\0"),
            "bad checksum": lambda c: c.send(A_OPEN, 1, 0, b"shell:echo x\0", check=7),
            "cut short": lambda c: c.sock.sendall(HEADER.pack(A_OPEN, 1, 0, 100, 0,
                                                              A_OPEN ^ 0xFFFFFFFF) + b"shell:"),
            "second WRTE before OKAY": lambda c: (
                c.send(A_OPEN, 1, 0, b"shell:\0"), c.receive(),
                c.send(A_WRTE, 1, 1, b"a"), c.send(A_WRTE, 1, 1, b"b")),
        }
        for name, act in cases.items():
            with self.subTest(name):
                client = BareClient(port, version=0x01000000)
                self.assertEqual(client.receive()[0], A_CNXN)
                client.sock.settimeout(MESSAGE_BOUND)
                act(client)
                self.assertTrue(client.closed())
                client.close()
        # The daemon still serves.
        client = BareClient(port)
        self.assertEqual(client.receive()[0], A_CNXN)
        client.close()

    def test_an_unknown_service_is_refused_with_close(self):
        self.serve(A50, connect=False)
        client = BareClient(self.daemon.ports[A50["serial"]])
        self.assertEqual(client.receive()[0], A_CNXN)
        for destination in (b"frobnicate:\0", b"jdwp:1\0", b"shell,v2,raw:echo x\0"):
            with self.subTest(destination):
                client.send(A_OPEN, 5, 0, destination)
                command, arg0, arg1, _, _, _ = client.receive()
                self.assertEqual((command, arg0, arg1), (A_CLSE, 0, 5))
        client.close()
        self.serve(A50)
        self.assertEqual(self.adb.text("-s", self.daemon.address(A50["serial"]), "reverse",
                                       "--list"), "error: closed\n")

    def test_the_daemon_ends_on_sigterm_and_with_its_parent(self):
        sim = self.sim_with(A50)
        daemon = Daemon(sim.home, [A50["serial"]])
        self.assertEqual(daemon.stop(), 0)
        # A parent that dies by SIGKILL takes its daemon along.
        parent = subprocess.Popen(
            [sys.executable, "-c", "import subprocess, sys, time; "
             "p = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE); "
             "print(p.pid, p.stdout.readline().decode().split()[2], flush=True); time.sleep(60)",
             ADB_SIM, "--sim-daemon", sim.home, A50["serial"], "0"],
            stdout=subprocess.PIPE, env=environment())
        pid, port = (int(w) for w in parent.stdout.readline().split())
        parent.kill()
        parent.wait()
        parent.stdout.close()
        self.assertTrue(wait_for(lambda: _ended(pid), 10))
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", port), timeout=2).close()


MESSAGE_BOUND = 15  # the daemon's own bound for a message is 10 s


class ShellTest(DaemonTestCase):
    def test_output_and_errors_come_on_one_stream_and_the_exit_code_is_lost(self):
        self.serve(A50)
        address = self.daemon.address(A50["serial"])
        done = self.adb("-s", address, "shell", "echo out; echo err >&2; exit 3")
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"out\nerr\n", b""))
        # The client joins the words with spaces; the phone's shell splits them again.
        self.assertEqual(self.adb.text("-s", address, "shell", "echo", "a", "'b  c'"), "a b  c\n")
        self.assertEqual(self.adb.text("-s", address, "shell", "pm", "path", "com.android.vending"),
                         "package:/system/priv-app/Vending/Vending.apk\n")
        # One call of the simulator per line, journaled as the stand-in journals `adb shell`.
        self.assertIn(f"-s {A50['serial']} shell echo out; echo err >&2; exit 3",
                      [" ".join(args) for args in self.journal_args()])

    def test_exec_out_carries_bytes_unchanged(self):
        sim = self.serve(A50)
        data = bytes(range(256)) * 64
        sim.put_on_phone("/sdcard/blob.bin", data)
        done = self.adb("-s", self.daemon.address(A50["serial"]), "exec-out", "cat /sdcard/blob.bin")
        self.assertEqual(done.stdout, data)

    def test_a_client_that_gives_up_ends_the_line(self):
        sim = self.serve(A50)
        started = time.monotonic()
        with self.assertRaises(subprocess.TimeoutExpired):
            self.adb("-s", self.daemon.address(A50["serial"]), "shell",
                     "echo $$ > /data/local/tmp/pid; sleep 30", timeout=2)
        with open(sim.phone_path("/data/local/tmp/pid")) as f:
            pid = int(f.read())
        self.assertTrue(wait_for(lambda: not os.path.exists(f"/proc/{pid}"), 10))
        self.assertLess(time.monotonic() - started, 15)


class SyncTest(DaemonTestCase):
    def test_push_and_pull_a_binary_file_round_trip(self):
        sim = self.serve(A50)
        address = self.daemon.address(A50["serial"])
        data = bytes(range(256)) * 33 + b"\0\r\n"
        local = os.path.join(sim.folder, "blob.bin")
        with open(local, "wb") as f:
            f.write(data)
        os.chmod(local, 0o640)
        pushed = self.adb("-s", address, "push", local, "/sdcard/Made/Here/blob.bin")
        self.assertEqual(pushed.returncode, 0, pushed.stderr)
        with open(sim.phone_path("/sdcard/Made/Here/blob.bin"), "rb") as f:
            self.assertEqual(f.read(), data)
        self.assertEqual(os.stat(sim.phone_path("/sdcard/Made/Here/blob.bin")).st_mode & 0o777,
                         0o640)
        back = os.path.join(sim.folder, "back.bin")
        pulled = self.adb("-s", address, "pull", "/storage/emulated/0/Made/Here/blob.bin", back)
        self.assertEqual(pulled.returncode, 0, pulled.stderr)
        self.assertRegex(pulled.stdout.decode(), r"^/storage/emulated/0/Made/Here/blob.bin: "
                                                  r"1 file pulled, 0 skipped\.")
        with open(back, "rb") as f:
            self.assertEqual(f.read(), data)
        # Each transfer is one call of the simulator.
        verbs = [args[2] for args in self.journal_args()]
        self.assertEqual((verbs.count("push"), verbs.count("pull")), (1, 1))

    def test_a_mebibyte_pulled_in_small_messages_with_checksums(self):
        # The first protocol version and 4 KiB messages: the client checks every checksum.
        sim = self.serve(A50, options=("--max-payload", "4096", "--protocol-version",
                                       "0x01000000"))
        data = os.urandom(1024 * 1024)
        sim.put_on_phone("/sdcard/Download/big.bin", data)
        back = os.path.join(sim.folder, "big.bin")
        pulled = self.adb("-s", self.daemon.address(A50["serial"]), "pull",
                          "/sdcard/Download/big.bin", back)
        self.assertEqual(pulled.returncode, 0, pulled.stderr)
        self.assertIn(b"(1048576 bytes in ", pulled.stdout)
        with open(back, "rb") as f:
            self.assertEqual(f.read(), data)

    def test_list_of_a_folder(self):
        sim = self.serve(A50)
        sim.put_on_phone("/sdcard/Download/a.txt", b"12345")
        sim.put_on_phone("/sdcard/Download/sub/b.txt", b"")
        lines = self.adb.text("-s", self.daemon.address(A50["serial"]), "ls",
                              "/sdcard/Download").splitlines()
        entries = {l.split()[3]: (int(l.split()[0], 16), int(l.split()[1], 16)) for l in lines}
        self.assertEqual(sorted(entries), ["a.txt", "sub"])
        self.assertEqual(entries["a.txt"], (0o100644, 5))
        self.assertTrue(entries["sub"][0] & 0o040000)
        # A folder that is not there lists nothing.
        self.assertEqual(self.adb.text("-s", self.daemon.address(A50["serial"]), "ls",
                                       "/sdcard/Nowhere"), "")

    def test_a_file_that_is_not_there(self):
        sim = self.serve(A50)
        done = self.adb("-s", self.daemon.address(A50["serial"]), "pull", "/sdcard/none.txt",
                        os.path.join(sim.folder, "none.txt"))
        # The first STAT cannot tell why; adb says so in its own words, on standard output.
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (1, b"adb: error: remote object '/sdcard/none.txt' does not exist\n",
                          b""))

    def test_recv_of_a_missing_file_fails_with_the_reason(self):
        self.serve(A50, connect=False)
        client = BareClient(self.daemon.ports[A50["serial"]])
        self.assertEqual(client.receive()[0], A_CNXN)
        client.send(A_OPEN, 3, 0, b"sync:\0")
        command, local_id, remote_id, _, _, _ = client.receive()
        self.assertEqual((command, remote_id), (A_OKAY, 3))
        path = b"/sdcard/none.txt"
        client.send(A_WRTE, 3, local_id, b"RECV" + struct.pack("<I", len(path)) + path)
        answer = b""
        while len(answer) < 8 or len(answer) < 8 + struct.unpack("<I", answer[4:8])[0]:
            command, _, _, payload, _, _ = client.receive()
            if command == A_WRTE:
                answer += payload
                client.send(A_OKAY, 3, local_id)
        self.assertEqual(answer[:4], b"FAIL")
        self.assertEqual(answer[8:], b"failed to stat remote object '/sdcard/none.txt': "
                                     b"No such file or directory")
        client.close()

    def test_install_pushes_the_apk_and_runs_pm_install(self):
        sim = self.serve(A50)
        sys.path.insert(0, SIM_FOLDER)
        import make_apk
        apk = os.path.join(sim.folder, "fresh.apk")
        make_apk.make(apk, "com.example.fresh", label="Fresh")
        done = self.adb("-s", self.daemon.address(A50["serial"]), "install", "-r", "-d", apk)
        self.assertEqual(done.returncode, 0, done.stderr)
        out = done.stdout.decode()
        self.assertTrue(out.startswith("Performing Push Install\n"), out)
        self.assertTrue(out.endswith("Success\n"), out)
        self.assertIn("com.example.fresh", sim.state()["phones"][A50["serial"]]["installed"])
        self.assertFalse(os.path.exists(sim.phone_path("/data/local/tmp/fresh.apk")))
        # A failed install: the same push, pm's answer, and still exit 0.
        bad = os.path.join(sim.folder, "bad.apk")
        with open(bad, "wb") as f:
            f.write(b"not a zip")
        done = self.adb("-s", self.daemon.address(A50["serial"]), "install", bad)
        self.assertEqual(done.returncode, 0)
        self.assertIn(b"Failure [INSTALL_PARSE_FAILED_NOT_APK: ", done.stdout)


class PhoneComingAndGoingTest(DaemonTestCase):
    def test_reboot_drops_the_connection_and_the_client_reconnects(self):
        sim = self.serve(A50)
        address = self.daemon.address(A50["serial"])
        done = self.adb("-s", address, "reboot")
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
        self.assertEqual(sim.state()["reboots"], {A50["serial"]: 1})
        self.assertTrue(self.offline(address))
        self.assertEqual(self.adb.text("-s", address, "shell", "echo up"), "adb: device offline\n")
        # The client's server connects again by itself once the phone listens again.
        self.assertTrue(self.online(address, 30))
        self.assertEqual(self.adb.text("-s", address, "shell", "echo up"), "up\n")

    def test_tcpip_answers_then_restarts_adbd(self):
        self.serve(phone(wlan_ip="192.168.1.42"))
        address = self.daemon.address(A50["serial"])
        self.assertEqual(self.adb.text("-s", address, "tcpip", "5555"),
                         "restarting in TCP mode port: 5555\n")
        self.assertTrue(self.online(address, 30))

    def test_an_unplugged_phone_answers_its_last_call_then_is_offline_until_plugged_back(self):
        sim = self.serve(A50, faults=[{"match": ["shell"], "action": "unplug",
                                       "serial": A50["serial"], "after": 1}])
        address = self.daemon.address(A50["serial"])
        self.assertEqual(self.adb.text("-s", address, "shell", "echo one"), "one\n")
        self.assertEqual(self.adb.text("-s", address, "shell", "echo two"), "two\n")
        self.assertTrue(self.offline(address))
        self.assertEqual(self.adb.text("-s", address, "shell", "echo three"),
                         "adb: device offline\n")
        self.assertEqual(self.adb.text("connect", address),
                         f"failed to connect to '{address}': Connection refused\n")
        self.assertEqual(sim.run("--sim-plug", A50["serial"]).code, 0)
        self.assertTrue(self.online(address, 30))
        self.assertEqual(self.adb.text("-s", address, "shell", "echo four"), "four\n")

    def test_a_vanished_phone_is_away_for_its_calls_then_back(self):
        self.serve(A50, faults=[{"match": ["shell", "echo", "bye"], "action": "vanish",
                                 "serial": A50["serial"], "calls": 4}])
        address = self.daemon.address(A50["serial"])
        # It vanishes with the call that set it off: that call reaches no phone.
        self.assertEqual(self.adb.text("-s", address, "shell", "echo", "bye"), "")
        self.assertTrue(self.offline(address))
        self.assertEqual(self.adb.text("-s", address, "shell", "echo x"), "adb: device offline\n")
        started = time.monotonic()
        self.assertTrue(self.online(address, 30))
        self.assertGreaterEqual(time.monotonic() - started, 1.0)
        self.assertEqual(self.adb.text("-s", address, "shell", "echo back"), "back\n")


if __name__ == "__main__":
    unittest.main()
