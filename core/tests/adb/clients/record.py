#!/usr/bin/env python3
"""What the real adb clients print, case by case: recorded here, read by the wizard's readers'
tests (core/tests/adb/client_texts_test.cpp), and checked again against today's clients.

    record.py record [--adb34 PATH] [--adb29 PATH] [--slow]   write the fixtures (*.json here)
    record.py check  [--adb34 PATH] [--adb29 PATH] [--slow]   the clients still print them

Each client runs with a server port and a HOME of its own, and its server is killed at the end.
Nothing here needs a phone: a few bytes of a phone's daemon (fake_adbd.py) make the client speak
about a phone that is connected, offline or unauthorized, or that refuses an install. Cases that
need a phone on the cable are written from the client's own strings and kept, marked as such,
beside the recorded ones; `check` leaves them alone.

The fixtures hold the texts as printed, with what differs between runs put back to fixed values:
the server's port is 5037, the phone stand-in's (or a refused) address 127.0.0.1:40801, the
recorder's folder /tmp/adb-texts, and `adb version`'s kernel line a fixed one.

`check` ends with 77 (skipped) when neither client is there or neither has fixtures.
"""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[3]
FAKE = HERE / "fake_adbd.py"
PHONE = "127.0.0.1:40801"
SERVER_PORT = "5037"
FOLDER = "/tmp/adb-texts"
KERNEL_LINE = "Running on Linux 6.1.0-28-amd64 (x86_64)"
SKIP = 77


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class FakePhone:
    """fake_adbd.py in one mode, for as long as the `with` lasts."""

    def __init__(self, mode):
        self.mode = mode

    def __enter__(self):
        folder = tempfile.mkdtemp()
        port_file = os.path.join(folder, "port")
        self.proc = subprocess.Popen([sys.executable, str(FAKE), self.mode, port_file],
                                     stdin=subprocess.PIPE)
        for _ in range(200):
            if os.path.exists(port_file) and open(port_file).read():
                break
            time.sleep(0.02)
        self.port = int(open(port_file).read())
        shutil.rmtree(folder)
        self.address = f"127.0.0.1:{self.port}"
        return self

    def __exit__(self, *exc):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


class OldServer:
    """An adb server of another version on the client's port: it answers `host:version` with
    `version` and ends on `host:kill`, as an older adb's server does."""

    def __init__(self, port, version):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(4)
        self.version = version
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with conn:
                try:
                    length = int(conn.recv(4), 16)
                    request = b""
                    while len(request) < length:
                        request += conn.recv(length - len(request))
                except (OSError, ValueError):
                    continue
                if request == b"host:version":
                    conn.sendall(b"OKAY" + b"0004" + b"%04x" % self.version)
                elif request == b"host:kill":
                    conn.sendall(b"OKAY")
                    self.listener.close()
                    return
                else:
                    conn.sendall(b"FAIL0007unknown")

    def close(self):
        try:
            self.listener.close()
        except OSError:
            pass


class Client:
    def __init__(self, path):
        self.path = path
        self.home = tempfile.mkdtemp()
        self.folder = tempfile.mkdtemp()
        self.port = free_port()
        self.env = dict(os.environ, HOME=self.home, ANDROID_ADB_SERVER_PORT=str(self.port))
        self.env.pop("ADB_MDNS_OPENSCREEN", None)
        self.apk = os.path.join(self.folder, "launcher.apk")
        with open(self.apk, "wb") as f:
            f.write(b"PK\x03\x04" + bytes(2044))
        self.missing = os.path.join(self.folder, "missing.apk")

    def version_key(self):
        out = subprocess.run([self.path, "version"], env=self.env, capture_output=True,
                             text=True, timeout=20).stdout
        found = re.search(r"^Version (\S+)", out, re.M)
        return found.group(1) if found else None

    def run(self, args, timeout=60, addresses=()):
        """Runs the client once; what it printed, with the run's own values put back to fixed
        ones. A client still running after `timeout` seconds is ended, and what it printed so far
        is what it said (status null)."""
        proc = subprocess.Popen([self.path, *args], env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out, err = proc.communicate(timeout=timeout)
            status = proc.returncode
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            status = None
        return {"status": status, "stdout": self.normal(out, addresses),
                "stderr": self.normal(err, addresses)}

    def normal(self, data, addresses):
        text = data.decode("utf-8", "replace")
        for address in addresses:
            text = text.replace(address, PHONE)
        text = text.replace(self.folder, FOLDER)
        text = re.sub(rf"\b{self.port}\b", SERVER_PORT, text)
        text = re.sub(r"(?m)^Installed as .*$", "Installed as /usr/lib/android-sdk/platform-tools/adb",
                      text)
        return re.sub(r"(?m)^Running on .*$", KERNEL_LINE, text)

    def quiet(self, *args):
        subprocess.run([self.path, *args], env=self.env, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=60)

    def close(self):
        self.quiet("kill-server")
        shutil.rmtree(self.home, ignore_errors=True)
        shutil.rmtree(self.folder, ignore_errors=True)


def refused_address():
    # A port that was free a moment ago: nobody listens there.
    return f"127.0.0.1:{free_port()}"


# Each case: its name (the fixture file), what it shows, and how to make the client print it.
# The cases run in this order, one server for the whole list, which the first case starts.
def cases(c):
    phone = PHONE
    yield "server_start", "the first command with no server running", \
        lambda: c.run(["devices", "-l"])
    yield "no_devices", "a command without -s while the server knows no phone", \
        lambda: c.run(["shell", "true"])
    for name, args in (("shell", ["shell", "getprop", "ro.serialno"]),
                       ("get_state", ["get-state"]),
                       ("pull", ["pull", "/sdcard/x", os.path.join(c.folder, "x")]),
                       ("install", ["install", "-r", "-d", c.apk]),
                       ("reboot", ["reboot"]),
                       ("tcpip", ["tcpip", "5555"])):
        yield f"not_found_{name}", f"`{args[0]}` for a serial the server does not know", \
            lambda args=args: c.run(["-s", phone, *args])
    # adb 29 goes on to wait for the phone, for ever: it is ended after 5 s.
    yield "not_found_uninstall", "`uninstall` for a serial the server does not know", \
        lambda: c.run(["-s", phone, "uninstall", "com.tavelle.launcher"], timeout=5)

    # One stand-in per state, connected once: its `connect` answer is a case of its own, and the
    # other cases of the state are commands to the phone it has become. Without a connect case
    # the stand-in is connected quietly before each command (each closes the link).
    def phone_cases(mode, connect_case, later):
        answers = {}

        def connect_and_run():
            with FakePhone(mode) as fake:
                a = fake.address
                if connect_case:
                    answers[connect_case[0]] = c.run(["connect", a], addresses=[a])
                    time.sleep(0.3)
                for name, _, args in later:
                    if not connect_case:
                        c.quiet("connect", a)
                        time.sleep(0.3)
                    answers[name] = c.run(args(a), addresses=[a])
                c.quiet("disconnect", a)

        named = ([connect_case] if connect_case else []) + [(n, w) for n, w, _ in later]

        def first():
            connect_and_run()
            return answers[named[0][0]]
        yield named[0][0], named[0][1], first
        for name, what in named[1:]:
            yield name, what, lambda name=name: answers[name]

    yield from phone_cases("online", ("connected", "`connect` to a phone that answers"), [
        ("already_connected", "`connect` again to a phone already connected",
         lambda a: ["connect", a]),
        ("devices_online", "`devices -l` with a phone connected over the network",
         lambda a: ["devices", "-l"]),
        ("install_refused", "`install` of an APK the phone's package manager refuses",
         lambda a: ["-s", a, "install", "-r", "-d", c.apk]),
        ("install_missing_file", "`install` of a file that is not there",
         lambda a: ["-s", a, "install", "-r", "-d", c.missing]),
        ("disconnected", "`disconnect` of a connected phone", lambda a: ["disconnect", a]),
        ("disconnect_unknown", "`disconnect` of an address the server does not know",
         lambda a: ["disconnect", a])])
    yield from phone_cases("silent", (
        "connect_offline", "`connect` to an address that accepts and never answers"), [
        ("devices_offline", "`devices -l` with that address listed", lambda a: ["devices", "-l"]),
        ("offline_shell", "`shell` for a phone listed offline",
         lambda a: ["-s", a, "shell", "true"]),
        ("offline_get_state", "`get-state` for a phone listed offline",
         lambda a: ["-s", a, "get-state"]),
        ("offline_pull", "`pull` from a phone listed offline",
         lambda a: ["-s", a, "pull", "/sdcard/x", os.path.join(c.folder, "x")])])
    yield from phone_cases("unauthorized", (
        "connect_unauthorized", "`connect` to a phone that never accepts this key"), [
        ("devices_unauthorized", "`devices -l` with that phone listed",
         lambda a: ["devices", "-l"]),
        ("unauthorized_shell", "`shell` for a phone listed unauthorized",
         lambda a: ["-s", a, "shell", "true"]),
        ("unauthorized_get_state", "`get-state` for a phone listed unauthorized",
         lambda a: ["-s", a, "get-state"])])

    yield from phone_cases("closing", None, [
        ("closed_shell", "`shell` for a phone that goes away as the command reaches it",
         lambda a: ["-s", a, "shell", "true"]),
        ("closed_pull", "`pull` from a phone that goes away as the command reaches it",
         lambda a: ["-s", a, "pull", "/sdcard/x", os.path.join(c.folder, "x")]),
        ("closed_install", "`install` on a phone that goes away as the command reaches it",
         lambda a: ["-s", a, "install", "-r", "-d", c.apk])])

    def refused(args):
        def go():
            address = refused_address()
            return c.run([a.replace("ADDRESS", address) for a in args], addresses=[address])
        return go
    yield "connect_refused", "`connect` to an address where nothing listens", \
        refused(["connect", "ADDRESS"])
    yield "pair_refused", "`pair` with an address where nothing listens", \
        refused(["pair", "ADDRESS", "123456"])
    yield "pair_bad_address", "`pair` with an address that is no host:port", \
        lambda: c.run(["pair", "phone", "123456"])
    yield "version", "`adb version`", lambda: c.run(["version"])

    def replaced(version):
        def go():
            c.quiet("kill-server")
            time.sleep(0.3)
            old = OldServer(c.port, version)
            try:
                return c.run(["devices", "-l"])
            finally:
                old.close()
        return go
    yield "server_replaced", "a command while another version's server (40) holds the port", \
        replaced(40)


def slow_cases(c):
    # A listener whose queue is full: the client's connection is never taken. About a minute.
    def go():
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        address = f"127.0.0.1:{listener.getsockname()[1]}"
        fillers = []
        for _ in range(4):
            s = socket.socket()
            s.setblocking(False)
            try:
                s.connect(listener.getsockname())
            except BlockingIOError:
                pass
            fillers.append(s)
        try:
            return c.run(["connect", address], timeout=150, addresses=[address])
        finally:
            for s in fillers:
                s.close()
            listener.close()
    yield "connect_timed_out", "`connect` to an address that never takes the connection", go


def fixture_path(name):
    return HERE / f"{name}.json"


def load(name):
    path = fixture_path(name)
    return json.loads(path.read_text()) if path.exists() else None


def run_client(path, slow):
    c = Client(path)
    try:
        key = c.version_key()
        said = {}
        for name, what, go in list(cases(c)) + (list(slow_cases(c)) if slow else []):
            began = time.monotonic()
            said[name] = (what, go())
            print(f"adb {key}: {name} ({time.monotonic() - began:.1f} s)", file=sys.stderr)
        return key, said
    finally:
        c.close()


def clients(args):
    found = []
    for flag, path in (("34", args.adb34), ("29", args.adb29)):
        if path and os.access(path, os.X_OK):
            found.append(path)
        else:
            print(f"adb {flag}: not found at {path}; its texts are not checked", file=sys.stderr)
    return found


def record(args):
    for path in clients(args):
        key, said = run_client(path, args.slow)
        for name, (what, answer) in said.items():
            fixture = load(name) or {"case": what, "clients": {}}
            fixture["case"] = what
            fixture["clients"][key] = dict(answer, **{"from": "recorded"})
            fixture["clients"] = dict(sorted(fixture["clients"].items(), reverse=True))
            fixture_path(name).write_text(json.dumps(fixture, indent=2, ensure_ascii=False) + "\n")
        print(f"recorded {len(said)} cases of adb {key}")
    return 0


def check(args):
    checked = 0
    failures = []
    for path in clients(args):
        key, said = run_client(path, args.slow)
        for name, (_, answer) in said.items():
            fixture = load(name)
            kept = fixture and fixture["clients"].get(key)
            if not kept:
                print(f"adb {key}: no fixture for {name} (record.py record)", file=sys.stderr)
                continue
            checked += 1
            wanted = {k: kept[k] for k in ("status", "stdout", "stderr")}
            if wanted != answer:
                failures.append(f"adb {key}, {name}:\n  kept:  {json.dumps(wanted)}\n"
                                f"  today: {json.dumps(answer)}")
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        return 1
    if checked == 0:
        print("skipped: no adb client with fixtures here", file=sys.stderr)
        return SKIP
    print(f"{checked} texts as kept")
    return 0


def main():
    # Ended from outside (a time-out): the servers started are still killed on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["record", "check"])
    parser.add_argument("--adb34", default="/usr/bin/adb")
    parser.add_argument("--adb29", default=str(ROOT / "build" / "adb29" / "adb"))
    parser.add_argument("--slow", action="store_true", help="also the minute-long cases")
    args = parser.parse_args()
    return record(args) if args.mode == "record" else check(args)


if __name__ == "__main__":
    sys.exit(main())
