"""The phone's second face: an adb daemon on loopback that the real adb client reaches with
`adb connect 127.0.0.1:PORT`, as it reaches a phone on wireless debugging.

    adb_sim.py --sim-daemon HOME SERIAL PORT [SERIAL PORT ...] [--max-payload BYTES]
               [--protocol-version 0x01000000|0x01000001] [--lifetime SECONDS]

serves each simulated phone SERIAL of the simulator home HOME on 127.0.0.1:PORT (0: a free
port) and prints `listening SERIAL PORT` for each once it accepts connections.

It speaks adb's transport protocol: 24-byte messages (command, arg0, arg1, payload length,
payload checksum, command ^ 0xffffffff, all little-endian) with a payload of at most the other
side's maxdata. The phone answers the host's CNXN with its own CNXN at once (no AUTH, as a phone
with ro.adb.secure=0 does); its system identity string carries the phone's properties:

    device::ro.product.name=a50dd;ro.product.model=SM-A505F;ro.product.device=a50;features=...

Streams are opened by OPEN, answered by OKAY (or CLSE when the service is unknown), carry data in
WRTE, one WRTE in flight per direction until the OKAY that acknowledges it, and end with CLSE.

Services: `shell:LINE` and `exec:LINE` (the old raw stream: the line's output and errors on one
stream, no exit code), `sync:` (STAT, LIST, RECV, SEND, QUIT; DATA, DONE, OKAY and FAIL),
`reboot:[TARGET]` and `tcpip:PORT`. Every shell line, reboot, tcpip and file transfer is one
invocation of the simulator itself (`adb_sim.py -s SERIAL shell LINE`, `... pull REMOTE TMP`,
`... push TMP REMOTE`, `... reboot`), so the state, the journal, the jail and the faults are the
stand-in's own. STAT and LIST read the phone folder directly and are not journaled.

A phone the simulator counts as absent (unplugged, vanished, rebooting, or not in state
`device`/`recovery`/`rescue`/`sideload`) has no daemon: its connections are dropped once the
call that made it go has had its whole answer, and its port refuses connections until it is back.
An absence counted in calls lasts CALL_SECONDS per call here, since the real client's calls
cannot reach a phone that is away.

The daemon ends on SIGTERM, when its parent dies, and after --lifetime seconds (an hour unless
told): nothing it starts outlives a test.
"""

from __future__ import annotations

import ctypes
import errno
import os
import selectors
import shutil
import signal
import socket
import stat as stat_module
import struct
import subprocess
import sys
import tempfile
import threading
import time

from . import paths, scenario as scenarios, store, world
from .engine import DAEMON_VARIABLE, UNREACHED_EXIT

A_CNXN = 0x4E584E43
A_AUTH = 0x48545541
A_OPEN = 0x4E45504F
A_OKAY = 0x59414B4F
A_CLSE = 0x45534C43
A_WRTE = 0x45545257
A_STLS = 0x534C5453
A_SYNC = 0x434E5953
COMMANDS = {A_CNXN: "CNXN", A_AUTH: "AUTH", A_OPEN: "OPEN", A_OKAY: "OKAY", A_CLSE: "CLSE",
            A_WRTE: "WRTE", A_STLS: "STLS", A_SYNC: "SYNC"}

# The first protocol version; its payloads carry a checksum (the sum of their bytes), which the
# next version (Android 9 on) no longer checks.
VERSION_CHECKSUM = 0x01000000
VERSION_SKIP_CHECKSUM = 0x01000001
# Android 7's and 8's adbd take payloads of 256 KiB; the host sends a CNXN of at most 4 KiB
# before it knows the phone's.
DEFAULT_MAX_PAYLOAD = 256 * 1024
MIN_MAX_PAYLOAD = 4096
HEADER = struct.Struct("<6I")

# Features this daemon implements, and only those: without `shell_v2` the client uses the raw
# shell stream (no exit code), without `cmd`/`abb_exec` it installs by pushing the APK to
# /data/local/tmp and running `pm install`; `fixed_push_mkdir`: SEND makes missing folders.
FEATURES = ("fixed_push_mkdir",)

# The whole of a message (header and payload), once its first byte is in, arrives within this.
MESSAGE_SECONDS = 10.0
# A sync client sends its next request within this, or the stream is closed.
SYNC_REQUEST_SECONDS = 60.0
# The client acknowledges a WRTE within this, or the stream is given up.
ACK_SECONDS = 60.0
# A service (a shell line, a transfer) runs at most this long.
SERVICE_SECONDS = 600.0
# How long one call of an absence counted in calls lasts at the daemon.
CALL_SECONDS = 0.5
TICK_SECONDS = 0.1
SYNC_CHUNK = 64 * 1024
# The most bytes one SEND may bring.
MAX_SEND_BYTES = 1 << 30
DEFAULT_LIFETIME = 3600.0

_ADB_SIM = os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(__file__))),
                        "adb_sim.py")
# States in which the phone has an adbd that answers, and the system type its banner names.
_SYSTEM_TYPES = {"device": "device", "recovery": "recovery", "rescue": "rescue",
                 "sideload": "sideload"}


class ProtocolError(Exception):
    """The other side broke the protocol; the connection is closed."""


class Closed(Exception):
    """The connection or the stream has gone."""


def checksum(payload: bytes) -> int:
    return sum(payload) & 0xFFFFFFFF


def pack(command: int, arg0: int, arg1: int, payload: bytes = b"") -> bytes:
    return HEADER.pack(command, arg0, arg1, len(payload), checksum(payload),
                       command ^ 0xFFFFFFFF) + payload


def banner(phone: dict, system_type: str = "device") -> bytes:
    """The system identity string: the phone's product properties and the features."""
    props = phone["props"]
    fields = [f"{name}={props.get(name, '')}"
              for name in ("ro.product.name", "ro.product.model", "ro.product.device")]
    fields.append("features=" + ",".join(FEATURES))
    return f"{system_type}::{';'.join(fields)}".encode("utf-8")


# --- the simulated phone ------------------------------------------------------------------------

class Phone:
    """One simulated phone the daemon serves, and its port."""

    def __init__(self, daemon: "Daemon", serial: str, port: int):
        self.daemon = daemon
        self.serial = serial
        self.port = port
        self.listener: socket.socket | None = None
        self.connections: set[Connection] = set()
        self.lock = threading.Lock()
        self.away_since: float | None = None

    def listen(self) -> None:
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("127.0.0.1", self.port))
        sock.listen(16)
        sock.setblocking(False)
        self.port = sock.getsockname()[1]
        self.listener = sock

    def stop_listening(self) -> None:
        if self.listener is not None:
            self.listener.close()
            self.listener = None

    def go(self) -> None:
        """The phone has gone: its port closes (the daemon's loop closes it within a tick), then
        its connections drop, so that the client's reconnection finds the port closed."""
        deadline = time.monotonic() + 1.0
        while self.listener is not None and time.monotonic() < deadline \
                and not self.daemon.stopping.is_set():
            time.sleep(TICK_SECONDS / 4)
        self.drop_connections()

    def drop_connections(self) -> None:
        with self.lock:
            connections = list(self.connections)
        for connection in connections:
            connection.drop()

    def state(self) -> dict | None:
        """The phone's saved state, None when it has none."""
        saved = self.daemon.read_state()
        return None if saved is None else saved["phones"].get(self.serial)

    def present(self) -> bool:
        """Whether the simulator counts the phone as there, with an adbd that answers."""
        saved = self.daemon.read_state()
        if saved is None or self.serial not in saved["phones"]:
            return False
        if self.serial in saved.get("unplugged", ()) or saved["gone"].get(self.serial, 0) > 0:
            return False
        return world.phone_state(saved, self.serial) in _SYSTEM_TYPES

    def system_type(self) -> str:
        saved = self.daemon.read_state()
        return _SYSTEM_TYPES.get(world.phone_state(saved, self.serial), "device")


class Daemon:
    def __init__(self, home: paths.Home, phones: list[tuple[str, int]], max_payload: int,
                 version: int, lifetime: float):
        self.home = home
        self.phones = [Phone(self, serial, port) for serial, port in phones]
        self.max_payload = max_payload
        self.version = version
        self.lifetime = lifetime
        self.stopping = threading.Event()
        self.scratch = tempfile.mkdtemp(prefix="phonesim-daemon-")
        self._state_cache: tuple[tuple[int, int], dict | None] | None = None
        self._state_lock = threading.Lock()
        self.children: set[subprocess.Popen] = set()
        self.children_lock = threading.Lock()

    # The state is replaced whole by every writer, so it is read without the lock; parsed again
    # only when the file changed.
    def read_state(self) -> dict | None:
        with self._state_lock:
            try:
                info = os.stat(self.home.state)
            except FileNotFoundError:
                return None
            key = (info.st_mtime_ns, info.st_ino)
            if self._state_cache is not None and self._state_cache[0] == key:
                return self._state_cache[1]
            saved = store.read_state(self.home)
            self._state_cache = (key, saved)
            return saved

    def prepare_state(self) -> None:
        """Makes the phones' state from the scenario if no call has made it yet."""
        scenario, digest = scenarios.load(self.home.scenario)
        with store.locked(self.home):
            state = world.current(self.home, scenario, digest, store.read_state(self.home))
            store.write_state(self.home, state)
        unknown = [p.serial for p in self.phones if p.serial not in state["phones"]]
        if unknown:
            raise scenarios.ScenarioError(f"no phone {', '.join(unknown)} in the scenario")

    def count_down_absence(self, phone: Phone) -> None:
        """An absence counted in calls: one call less every CALL_SECONDS while the phone is
        away (nobody's call can reach it meanwhile)."""
        now = time.monotonic()
        if phone.away_since is None:
            phone.away_since = now
            return
        if now - phone.away_since < CALL_SECONDS:
            return
        phone.away_since = now
        with store.locked(self.home):
            state = store.read_state(self.home)
            if state is None or state["gone"].get(phone.serial, 0) <= 0:
                return
            world.count_down_one(state, phone.serial)
            store.write_state(self.home, state)

    def run(self) -> int:
        self.prepare_state()
        for phone in self.phones:
            phone.listen()
            sys.stdout.write(f"listening {phone.serial} {phone.port}\n")
        sys.stdout.flush()
        deadline = time.monotonic() + self.lifetime
        parent = os.getppid()
        selector = selectors.DefaultSelector()
        registered: dict[Phone, socket.socket] = {}
        try:
            while not self.stopping.is_set():
                if time.monotonic() > deadline or os.getppid() != parent:
                    break
                self._keep_listeners(selector, registered)
                for key, _ in selector.select(timeout=TICK_SECONDS):
                    phone = key.data
                    try:
                        sock, _ = key.fileobj.accept()
                    except OSError:
                        continue
                    if not phone.present():
                        sock.close()
                        continue
                    Connection(self, phone, sock).start()
        finally:
            selector.close()
            self.shut_down()
        return 0

    def _keep_listeners(self, selector, registered) -> None:
        """Listens for each phone that is there; a phone that went has its connections dropped
        and its port closed, so that new connections are refused."""
        for phone in self.phones:
            present = phone.present()
            if present and phone.listener is None:
                try:
                    phone.listen()
                except OSError:
                    continue  # the port is still in use; try again on the next tick
                phone.away_since = None
            if not present:
                if phone in registered:
                    selector.unregister(registered.pop(phone))
                phone.stop_listening()
                phone.drop_connections()
                self.count_down_absence(phone)
                continue
            if phone not in registered and phone.listener is not None:
                selector.register(phone.listener, selectors.EVENT_READ, phone)
                registered[phone] = phone.listener

    def shut_down(self) -> None:
        self.stopping.set()
        for phone in self.phones:
            phone.stop_listening()
            phone.drop_connections()
        with self.children_lock:
            children = list(self.children)
        for child in children:
            _end_child(child)
        shutil.rmtree(self.scratch, ignore_errors=True)

    # One invocation of the simulator, with its output captured (stderr into stdout).
    def start_sim(self, phone: Phone, args: list[str], stdin=subprocess.DEVNULL) -> subprocess.Popen:
        env = dict(os.environ)
        env[paths.HOME_VARIABLE] = self.home.root
        env[DAEMON_VARIABLE] = "1"
        child = subprocess.Popen([_ADB_SIM, "-s", phone.serial, *args], stdin=stdin,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                                 preexec_fn=_die_with_parent)
        with self.children_lock:
            self.children.add(child)
        return child

    def finish_sim(self, child: subprocess.Popen, seconds: float = SERVICE_SECONDS) -> int:
        try:
            code = child.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            _end_child(child)
            code = child.wait()
        with self.children_lock:
            self.children.discard(child)
        return code

    def run_sim(self, phone: Phone, args: list[str]) -> tuple[int, bytes]:
        """The call's exit code and output; Closed when it found the phone gone."""
        child = self.start_sim(phone, args)
        try:
            output = _read_all(child.stdout, SERVICE_SECONDS)
        finally:
            code = self.finish_sim(child)
        if code == UNREACHED_EXIT:
            raise Closed()
        return code, output


# --- one connection from the adb server -------------------------------------------------------

class Connection:
    def __init__(self, daemon: Daemon, phone: Phone, sock: socket.socket):
        self.daemon = daemon
        self.phone = phone
        self.sock = sock
        self.send_lock = threading.Lock()
        self.streams: dict[int, Stream] = {}
        self.streams_lock = threading.Lock()
        self.next_id = 1
        self.connected = False
        self.version = daemon.version
        self.out_max = MIN_MAX_PAYLOAD
        self.dropped = threading.Event()

    def start(self) -> None:
        self.sock.setblocking(True)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with self.phone.lock:
            self.phone.connections.add(self)
        threading.Thread(target=self._serve, daemon=True).start()

    def drop(self) -> None:
        """Ends the connection: what was sent still arrives, then the other side sees it close."""
        if self.dropped.is_set():
            return
        self.dropped.set()
        with self.streams_lock:
            streams = list(self.streams.values())
        for stream in streams:
            stream.gone()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def send(self, command: int, arg0: int, arg1: int, payload: bytes = b"") -> None:
        data = pack(command, arg0, arg1, payload)
        with self.send_lock:
            if self.dropped.is_set():
                raise Closed()
            try:
                self.sock.sendall(data)
            except OSError:
                raise Closed() from None

    def _serve(self) -> None:
        try:
            while not self.dropped.is_set():
                message = self._read_message()
                if message is None:
                    break
                self._handle(*message)
        except (ProtocolError, Closed, OSError):
            pass
        finally:
            self.drop()
            try:
                self.sock.close()
            except OSError:
                pass
            with self.phone.lock:
                self.phone.connections.discard(self)

    def _read_exactly(self, count: int, first_wait: float | None) -> bytes | None:
        """`count` bytes; None at the end of the stream before the first byte. The first byte
        is waited for `first_wait` seconds at a time (None: a whole message's time), while the
        daemon runs; the rest arrives within MESSAGE_SECONDS."""
        chunks = []
        got = 0
        deadline = None
        while got < count:
            if got == 0 and first_wait is not None:
                self.sock.settimeout(first_wait)
            else:
                if deadline is None:
                    deadline = time.monotonic() + MESSAGE_SECONDS
                left = deadline - time.monotonic()
                if left <= 0:
                    raise ProtocolError("a message cut short")
                self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(count - got)
            except socket.timeout:
                if got == 0 and first_wait is not None:
                    if self.dropped.is_set() or self.daemon.stopping.is_set():
                        raise Closed()
                    continue
                raise ProtocolError("a message cut short") from None
            if not chunk:
                if got == 0:
                    return None
                raise ProtocolError("a message cut short")
            chunks.append(chunk)
            got += len(chunk)
        return b"".join(chunks)

    def _read_message(self):
        header = self._read_exactly(HEADER.size, first_wait=1.0)
        if header is None:
            return None
        command, arg0, arg1, length, data_check, magic = HEADER.unpack(header)
        if magic != command ^ 0xFFFFFFFF:
            raise ProtocolError("bad magic")
        if command not in COMMANDS:
            raise ProtocolError("unknown command")
        if length > self.daemon.max_payload:
            raise ProtocolError("payload over maxdata")
        payload = self._read_exactly(length, first_wait=None) if length else b""
        if payload is None:
            raise ProtocolError("a message cut short")
        # The CNXN itself is sent before the version is agreed; later payloads carry the sum
        # only under the first version.
        if command != A_CNXN and self.connected and self.version < VERSION_SKIP_CHECKSUM \
                and data_check != checksum(payload):
            raise ProtocolError("bad checksum")
        return command, arg0, arg1, payload

    def _handle(self, command: int, arg0: int, arg1: int, payload: bytes) -> None:
        if command == A_CNXN:
            self._connect(arg0, arg1)
            return
        if not self.connected:
            return  # anything before CONNECT is ignored
        if command == A_OPEN:
            self._open(arg0, payload)
        elif command == A_OKAY:
            stream = self._stream(arg1)
            if stream is not None:
                stream.ready()
        elif command == A_WRTE:
            stream = self._stream(arg1)
            if stream is not None:
                stream.feed(payload)
        elif command == A_CLSE:
            stream = self._stream(arg1)
            if stream is not None:
                stream.closed_by_peer()
        elif command in (A_AUTH, A_STLS, A_SYNC):
            raise ProtocolError(f"{COMMANDS[command]} is not expected from a host")

    def _connect(self, version: int, maxdata: int) -> None:
        if version < VERSION_CHECKSUM or maxdata < MIN_MAX_PAYLOAD:
            raise ProtocolError("a version or maxdata this phone cannot use")
        self.version = min(version, self.daemon.version)
        self.out_max = min(maxdata, self.daemon.max_payload)
        state = self.phone.state()
        if state is None:
            raise Closed()
        self.send(A_CNXN, self.daemon.version, self.daemon.max_payload,
                  banner(state, self.phone.system_type()))
        self.connected = True

    def _stream(self, local_id: int):
        with self.streams_lock:
            return self.streams.get(local_id)

    def _open(self, remote_id: int, payload: bytes) -> None:
        if remote_id == 0:
            raise ProtocolError("OPEN with local-id 0")
        destination = payload.split(b"\0", 1)[0].decode("utf-8", "replace")
        service = find_service(destination)
        if service is None:
            self.send(A_CLSE, 0, remote_id)
            return
        with self.streams_lock:
            local_id = self.next_id
            self.next_id += 1
            stream = Stream(self, local_id, remote_id)
            self.streams[local_id] = stream
        self.send(A_OKAY, local_id, remote_id)
        threading.Thread(target=stream.serve, args=(service, destination), daemon=True).start()

    def forget(self, stream: "Stream") -> None:
        with self.streams_lock:
            self.streams.pop(stream.local_id, None)


class Stream:
    """One stream of a connection. The peer's OPEN counts as its first READY, so one WRTE may
    go at once; each further one waits for the OKAY of the last. Data the peer writes is
    acknowledged once this side has taken most of it in, so a fast sender cannot fill memory."""

    def __init__(self, connection: Connection, local_id: int, remote_id: int):
        self.connection = connection
        self.local_id = local_id
        self.remote_id = remote_id
        self.condition = threading.Condition()
        self.can_write = True
        self.incoming = bytearray()
        self.unacknowledged = False
        self.peer_closed = False
        self.ended = False

    # Called from the connection's reader.
    def ready(self) -> None:
        with self.condition:
            self.can_write = True
            self.condition.notify_all()

    def feed(self, data: bytes) -> None:
        with self.condition:
            if self.unacknowledged:
                raise ProtocolError("a WRTE before the last one was acknowledged")
            self.incoming += data
            self.unacknowledged = True
            self.condition.notify_all()
        self._acknowledge_if_taken()

    def closed_by_peer(self) -> None:
        with self.condition:
            self.peer_closed = True
            self.condition.notify_all()

    def gone(self) -> None:
        self.closed_by_peer()

    # Called from the service.
    def write(self, data: bytes) -> None:
        view = memoryview(data)
        while view:
            chunk = bytes(view[:self.connection.out_max])
            view = view[len(chunk):]
            deadline = time.monotonic() + ACK_SECONDS
            with self.condition:
                while not self.can_write and not self.peer_closed:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        raise Closed()
                    self.condition.wait(left)
                if self.peer_closed:
                    raise Closed()
                self.can_write = False
            self.connection.send(A_WRTE, self.local_id, self.remote_id, chunk)

    def read_some(self, seconds: float) -> bytes:
        """What the peer wrote so far (at least a byte); b"" once it closed the stream."""
        deadline = time.monotonic() + seconds
        with self.condition:
            while not self.incoming and not self.peer_closed:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Closed()
                self.condition.wait(left)
            data = bytes(self.incoming)
            self.incoming.clear()
        self._acknowledge_if_taken()
        return data

    def read_exactly(self, count: int, seconds: float) -> bytes:
        deadline = time.monotonic() + seconds
        with self.condition:
            while len(self.incoming) < count and not self.peer_closed:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Closed()
                self.condition.wait(left)
            if len(self.incoming) < count:
                raise Closed()
            data = bytes(self.incoming[:count])
            del self.incoming[:count]
        self._acknowledge_if_taken()
        return data

    def _acknowledge_if_taken(self) -> None:
        with self.condition:
            if not self.unacknowledged or len(self.incoming) >= self.connection.out_max:
                return
            self.unacknowledged = False
            if self.peer_closed:
                return
        try:
            self.connection.send(A_OKAY, self.local_id, self.remote_id)
        except Closed:
            pass

    def close(self) -> None:
        with self.condition:
            if self.ended:
                return
            self.ended = True
            tell = not self.peer_closed
        self.connection.forget(self)
        if tell:
            try:
                self.connection.send(A_CLSE, self.local_id, self.remote_id)
            except Closed:
                pass

    def serve(self, service, destination: str) -> None:
        connection = self.connection
        try:
            service(self, destination)
        except (Closed, ProtocolError, OSError):
            if not connection.phone.present():
                connection.phone.go()  # no answer from a phone that is gone
        finally:
            # The call has had its whole answer; a phone it made go goes now.
            gone = not connection.phone.present()
            self.close()
            if gone:
                connection.phone.go()


# --- services ---------------------------------------------------------------------------------

def find_service(destination: str):
    for prefix, service in (("shell:", shell_service), ("exec:", shell_service),
                            ("sync:", sync_service), ("reboot:", reboot_service),
                            ("tcpip:", tcpip_service)):
        if destination.startswith(prefix):
            return service
    return None


def shell_service(stream: Stream, destination: str) -> None:
    """`shell:LINE` and `exec:LINE`: the line run by the simulated phone, its output and errors
    relayed as they come; what the client writes goes to the line's standard input, which
    closes only with the stream (the raw stream has no end-of-input of its own)."""
    line = destination.split(":", 1)[1]
    daemon = stream.connection.daemon
    args = ["shell"]
    if line:
        if line.startswith("-"):
            args.append("--")  # a line that starts like one of adb's own shell options
        # As the words the client joined: the simulator joins them again into the same line,
        # and a fault's `match` sees words, as when the stand-in is adb.
        args += line.split(" ")
    child = daemon.start_sim(stream.connection.phone, args, stdin=subprocess.PIPE)
    feeder = threading.Thread(target=_feed_stdin, args=(stream, child), daemon=True)
    feeder.start()
    deadline = time.monotonic() + SERVICE_SECONDS
    try:
        fd = child.stdout.fileno()
        selector = selectors.DefaultSelector()
        selector.register(fd, selectors.EVENT_READ)
        try:
            while time.monotonic() < deadline:
                if stream.peer_closed:
                    break
                if not selector.select(timeout=TICK_SECONDS):
                    continue
                data = os.read(fd, stream.connection.out_max)
                if not data:
                    break
                stream.write(data)
        finally:
            selector.close()
    finally:
        if stream.peer_closed or time.monotonic() >= deadline:
            _end_child(child)
        code = daemon.finish_sim(child, seconds=10.0)
        child.stdout.close()
    if code == UNREACHED_EXIT:
        raise Closed()


def _feed_stdin(stream: Stream, child: subprocess.Popen) -> None:
    try:
        while child.poll() is None:
            try:
                data = stream.read_some(TICK_SECONDS * 10)
            except Closed:
                continue  # nothing written for a while
            if not data:
                break
            child.stdin.write(data)
            child.stdin.flush()
    except (OSError, ValueError):
        pass
    finally:
        try:
            child.stdin.close()
        except OSError:
            pass


def reboot_service(stream: Stream, destination: str) -> None:
    """`reboot:` (`reboot:bootloader`, ...): the phone restarts, its connections drop."""
    target = destination.split(":", 1)[1]
    code, output = stream.connection.daemon.run_sim(stream.connection.phone,
                                                    ["reboot", *([target] if target else [])])
    if output:
        stream.write(output)


def tcpip_service(stream: Stream, destination: str) -> None:
    """`tcpip:PORT`: "restarting in TCP mode port: PORT", then adbd restarts, which ends every
    connection; it comes back on the daemon's own port (the test's loopback address)."""
    port = destination.split(":", 1)[1]
    code, output = stream.connection.daemon.run_sim(stream.connection.phone, ["tcpip", port])
    stream.write(output)
    if code == 0:
        stream.close()
        stream.connection.phone.drop_connections()


# The sync protocol: 8-byte requests and responses, an id of four letters and a little-endian
# number, all numbers little-endian.
SYNC_HEADER = struct.Struct("<4sI")
# STAT's answer: "STAT", mode, size, mtime; LIST's entries: "DENT", mode, size, mtime, name length.
STAT_ANSWER = struct.Struct("<4sIII")
DENT = struct.Struct("<4sIIII")
MAX_PATH = 1024


def sync_service(stream: Stream, _destination: str) -> None:
    connection = stream.connection
    while True:
        request = stream.read_exactly(SYNC_HEADER.size, SYNC_REQUEST_SECONDS)
        ident, length = SYNC_HEADER.unpack(request)
        if ident == b"QUIT":
            return
        if ident not in (b"STAT", b"LIST", b"RECV", b"SEND"):
            _sync_fail(stream, f"unknown sync request {ident!r}")
            return
        if length > MAX_PATH:
            _sync_fail(stream, "path too long")
            return
        remote = stream.read_exactly(length, MESSAGE_SECONDS).decode("utf-8", "replace")
        if ident == b"STAT":
            stream.write(_stat_answer(connection.daemon.home, remote))
        elif ident == b"LIST":
            stream.write(_listing(connection.daemon.home, remote))
        elif ident == b"RECV":
            if not _receive(stream, remote):
                return
        elif not _send(stream, remote):
            return
        if not connection.phone.present():
            return  # the transfer that made the phone go has had its answer


def _sync_fail(stream: Stream, message: str) -> None:
    data = message.encode("utf-8")
    stream.write(SYNC_HEADER.pack(b"FAIL", len(data)) + data)


def _stat_answer(home: paths.Home, remote: str) -> bytes:
    """mode 0 for a path that is not there, as the first STAT says it."""
    try:
        info = os.stat(paths.phone_path(home, remote))
    except OSError:
        return STAT_ANSWER.pack(b"STAT", 0, 0, 0)
    return STAT_ANSWER.pack(b"STAT", info.st_mode & 0xFFFFFFFF, info.st_size & 0xFFFFFFFF,
                            int(info.st_mtime) & 0xFFFFFFFF)


def _listing(home: paths.Home, remote: str) -> bytes:
    parts = []
    folder = paths.phone_path(home, remote)
    try:
        entries = sorted(os.scandir(folder), key=lambda e: e.name)
    except OSError:
        entries = []
    for entry in entries:
        try:
            info = entry.stat(follow_symlinks=False)
        except OSError:
            continue
        name = entry.name.encode("utf-8", "surrogateescape")
        parts.append(DENT.pack(b"DENT", info.st_mode & 0xFFFFFFFF, info.st_size & 0xFFFFFFFF,
                               int(info.st_mtime) & 0xFFFFFFFF, len(name)) + name)
    parts.append(DENT.pack(b"DONE", 0, 0, 0, 0))
    return b"".join(parts)


def _receive(stream: Stream, remote: str) -> bool:
    """RECV: the file through the simulator's `pull` (journaled, faults and all), then DATA
    chunks of at most 64 KiB and DONE; FAIL with the reason when it cannot be read."""
    daemon = stream.connection.daemon
    local = tempfile.mktemp(dir=daemon.scratch)
    try:
        code, output = daemon.run_sim(stream.connection.phone, ["pull", remote, local])
        if code != 0 or not os.path.isfile(local):
            _sync_fail(stream, _reason(output, "No such file or directory"))
            return False
        with open(local, "rb") as f:
            while chunk := f.read(SYNC_CHUNK):
                stream.write(SYNC_HEADER.pack(b"DATA", len(chunk)) + chunk)
        stream.write(SYNC_HEADER.pack(b"DONE", 0))
        return True
    finally:
        _remove(local)


def _send(stream: Stream, remote_and_mode: str) -> bool:
    """SEND "PATH,MODE": DATA chunks, then DONE with the file's time; the file goes to the
    phone through the simulator's `push`, then OKAY (or FAIL with the reason)."""
    daemon = stream.connection.daemon
    remote, _, mode_text = remote_and_mode.rpartition(",")
    if not remote:
        remote, mode_text = remote_and_mode, ""
    local = tempfile.mktemp(dir=daemon.scratch)
    try:
        size = 0
        with open(local, "wb") as f:
            while True:
                ident, length = SYNC_HEADER.unpack(
                    stream.read_exactly(SYNC_HEADER.size, SYNC_REQUEST_SECONDS))
                if ident == b"DONE":
                    mtime = length
                    break
                if ident != b"DATA" or length > SYNC_CHUNK:
                    _sync_fail(stream, "invalid data message")
                    return False
                size += length
                if size > MAX_SEND_BYTES:
                    _sync_fail(stream, "No space left on device")
                    return False
                f.write(stream.read_exactly(length, MESSAGE_SECONDS))
        code, output = daemon.run_sim(stream.connection.phone, ["push", local, remote])
        if code != 0:
            _sync_fail(stream, _reason(output, "couldn't create file"))
            return False
        _set_mode_and_time(daemon.home, remote, mode_text, mtime)
        stream.write(SYNC_HEADER.pack(b"OKAY", 0))
        return True
    finally:
        _remove(local)


def _set_mode_and_time(home: paths.Home, remote: str, mode_text: str, mtime: int) -> None:
    where = paths.phone_path(home, remote)
    try:
        mode = int(mode_text)
    except ValueError:
        mode = None
    try:
        if mode is not None and stat_module.S_ISREG(os.stat(where).st_mode):
            os.chmod(where, stat_module.S_IMODE(mode))
        if mtime:
            os.utime(where, (mtime, mtime))
    except OSError:
        pass


def _reason(output: bytes, fallback: str) -> str:
    """The simulator's error line without adb's own prefix."""
    text = output.decode("utf-8", "replace").strip().splitlines()
    line = text[-1] if text else ""
    for prefix in ("adb: error: ", "error: ", "adb: "):
        if line.startswith(prefix):
            line = line[len(prefix):]
            break
    return line or fallback


def _remove(path: str) -> None:
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


# --- processes ---------------------------------------------------------------------------------

_PR_SET_PDEATHSIG = 1
try:
    _LIBC = ctypes.CDLL(None, use_errno=True)
except OSError:
    _LIBC = None


def _die_with_parent(signum: int = signal.SIGTERM) -> None:
    if _LIBC is not None:
        _LIBC.prctl(_PR_SET_PDEATHSIG, signum)


def _end_child(child: subprocess.Popen) -> None:
    """SIGTERM (the simulator then ends its shell line's whole group), SIGKILL after 5 s."""
    if child.poll() is not None:
        return
    try:
        child.terminate()
        child.wait(timeout=5.0)
    except subprocess.TimeoutExpired:
        child.kill()
    except OSError:
        pass


def _read_all(pipe, seconds: float) -> bytes:
    deadline = time.monotonic() + seconds
    chunks = []
    fd = pipe.fileno()
    selector = selectors.DefaultSelector()
    selector.register(fd, selectors.EVENT_READ)
    try:
        while time.monotonic() < deadline:
            if not selector.select(timeout=TICK_SECONDS):
                continue
            data = os.read(fd, 65536)
            if not data:
                break
            chunks.append(data)
    finally:
        selector.close()
        pipe.close()
    return b"".join(chunks)


# --- the command line --------------------------------------------------------------------------

USAGE = ("usage: adb_sim.py --sim-daemon HOME SERIAL PORT [SERIAL PORT ...] "
         "[--max-payload BYTES] [--protocol-version 0x01000000|0x01000001] [--lifetime SECONDS]")


def main(args: list[str]) -> int:
    options = {"--max-payload": str(DEFAULT_MAX_PAYLOAD),
               "--protocol-version": hex(VERSION_SKIP_CHECKSUM),
               "--lifetime": str(DEFAULT_LIFETIME)}
    words = []
    index = 0
    while index < len(args):
        if args[index] in options and index + 1 < len(args):
            options[args[index]] = args[index + 1]
            index += 2
        else:
            words.append(args[index])
            index += 1
    try:
        max_payload = int(options["--max-payload"], 0)
        version = int(options["--protocol-version"], 0)
        lifetime = float(options["--lifetime"])
        phones = [(words[i], int(words[i + 1])) for i in range(1, len(words) - 1, 2)]
    except ValueError:
        phones = []
    if len(words) < 3 or len(words) % 2 == 0 or not phones \
            or not MIN_MAX_PAYLOAD <= max_payload <= 1024 * 1024 \
            or version not in (VERSION_CHECKSUM, VERSION_SKIP_CHECKSUM) \
            or not 0 < lifetime <= 24 * 3600 \
            or any(not 0 <= port < 65536 for _, port in phones):
        sys.stderr.write(USAGE + "\n")
        return 2
    _die_with_parent()
    daemon = Daemon(paths.Home(os.path.abspath(words[0])), phones, max_payload, version, lifetime)
    signal.signal(signal.SIGTERM, lambda *_: daemon.stopping.set())
    signal.signal(signal.SIGINT, lambda *_: daemon.stopping.set())
    try:
        return daemon.run()
    except scenarios.ScenarioError as e:
        sys.stderr.write(f"phone-sim: cannot read scenario {daemon.home.scenario}: {e}\n")
    except OSError as e:
        if e.errno == errno.EADDRINUSE:
            sys.stderr.write(f"phone-sim: port in use: {e.strerror}\n")
        else:
            sys.stderr.write(f"phone-sim: {e.strerror or e}\n")
    finally:
        daemon.shut_down()
    return 1
