"""A few bytes of a phone's adb daemon, enough for the adb client to print its own texts about a
phone (connected, offline, unauthorized, an install the phone refused). Nothing here is a phone:
the recorder uses it to make the client speak, and keeps only what the client printed.

    python3 fake_adbd.py MODE PORT_FILE
MODE: "online" (answers the connection with a banner), "silent" (accepts and says nothing: the
client lists it as offline), "unauthorized" (asks for a signature it never accepts), "closing"
(answers the connection, then closes it on the first command's OPEN without answering: a phone
that goes away as a command reaches it). The port it
listens on (loopback) is written to PORT_FILE; it ends when its parent closes standard input.
"""

import socket
import struct
import sys
import threading

CNXN, AUTH, OPEN, OKAY, WRTE, CLSE = (
    int.from_bytes(name, "little") for name in (b"CNXN", b"AUTH", b"OPEN", b"OKAY", b"WRTE", b"CLSE"))
VERSION = 0x01000001
MAX_DATA = 256 * 1024
BANNER = (b"device::ro.product.name=a50dd;ro.product.model=SM-A505F;ro.product.device=a50;"
          b"features=shell_v2,cmd")
# What Android 14's package manager answers a launcher signed by another key.
INSTALL_ANSWER = (b"Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: Existing package "
                  b"com.tavelle.launcher signatures do not match newer version; ignoring!]\n")


def packet(command, arg0, arg1, data=b""):
    return struct.pack("<6I", command, arg0, arg1, len(data), sum(data) & 0xFFFFFFFF,
                       command ^ 0xFFFFFFFF) + data


def read_packet(conn):
    head = b""
    while len(head) < 24:
        more = conn.recv(24 - len(head))
        if not more:
            return None
        head += more
    command, arg0, arg1, length, _, _ = struct.unpack("<6I", head)
    data = b""
    while len(data) < length:
        more = conn.recv(length - len(data))
        if not more:
            return None
        data += more
    return command, arg0, arg1, data


def serve(conn, mode):
    streams = {}
    next_id = 1
    try:
        while True:
            got = read_packet(conn)
            if got is None:
                return
            command, arg0, arg1, data = got
            if mode == "silent":
                continue
            if command == CNXN:
                if mode == "unauthorized":
                    conn.sendall(packet(AUTH, 1, 0, b"\x5a" * 20))
                else:
                    conn.sendall(packet(CNXN, VERSION, MAX_DATA, BANNER))
            elif command == AUTH:
                if arg0 == 2:  # a signature: ask again, so that the client offers its key
                    conn.sendall(packet(AUTH, 1, 0, b"\x5a" * 20))
            elif command == OPEN and mode == "closing":
                return
            elif command == OPEN:
                local = next_id
                next_id += 1
                service = data.rstrip(b"\0")
                size = 0
                if b"install" in service and b"-S " in service:
                    size = int(service.rsplit(b"-S ", 1)[1].split(b" ")[0])
                streams[local] = [arg0, size]
                conn.sendall(packet(OKAY, local, arg0))
                if size == 0:
                    conn.sendall(packet(CLSE, local, arg0))
            elif command == WRTE:
                conn.sendall(packet(OKAY, arg1, arg0))
                stream = streams.get(arg1)
                if stream:
                    stream[1] -= len(data)
                    if stream[1] <= 0:
                        conn.sendall(packet(WRTE, arg1, stream[0], INSTALL_ANSWER))
                        conn.sendall(packet(CLSE, arg1, stream[0]))
            elif command == CLSE:
                streams.pop(arg1, None)
    except OSError:
        return
    finally:
        conn.close()


def main():
    mode, port_file = sys.argv[1], sys.argv[2]
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    with open(port_file, "w") as f:
        f.write(str(listener.getsockname()[1]))

    def accept():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(conn, mode), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    main()
