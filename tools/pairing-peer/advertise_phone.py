#!/usr/bin/python3
"""A phone's wireless-debugging services on the network, for the QR flow test.

The services are advertised by python3-zeroconf, a multicast DNS responder this project did not
write, so that the wizard's own query is checked against someone else's answers:

  * the pairing service, _adb-tls-pairing._tcp, under the QR code's name, at the pairing
    stand-in's port (tools/pairing-peer);
  * once the file --connect-after exists (the stand-in writes the client's key there when the
    pairing succeeded), the connect service, _adb-tls-connect._tcp, under the phone's GUID, at a
    port where a listener records who connects: it stands in for the phone's adb;
  * with --other, from the start, another phone's connect service under its own GUID and port,
    with a listener of its own, as a second phone of the shop would.

Without --pairing-name the phone is already paired: its connect service is advertised at once.

Every event goes to --record as one line "<event> <seconds on a monotonic clock> [detail]":
"advertised-pairing", "advertised-connect", "connected GUID FROM", so that the test can tell who
was connected and how long it took. It runs until --stop exists or --timeout seconds have passed.
"""

import argparse
import os
import select
import socket
import sys
import time

from zeroconf import IPVersion, ServiceInfo, Zeroconf

PAIRING = "_adb-tls-pairing._tcp.local."
CONNECT = "_adb-tls-connect._tcp.local."


def listener(address: str) -> socket.socket:
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((address, 0))
    s.listen(8)
    return s


def service(kind: str, instance: str, address: str, port: int) -> ServiceInfo:
    return ServiceInfo(kind, f"{instance}.{kind}", addresses=[socket.inet_aton(address)],
                       port=port, server="android-phone.local.")


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--pairing-name", default="")
    parser.add_argument("--pairing-port", type=int, default=0)
    parser.add_argument("--guid", required=True)
    parser.add_argument("--connect-after", default="")
    parser.add_argument("--other", default="", help="another phone's GUID")
    parser.add_argument("--record", required=True)
    parser.add_argument("--stop", required=True)
    parser.add_argument("--timeout", type=float, default=90.0)
    args = parser.parse_args()

    def note(*words) -> None:
        with open(args.record, "a", encoding="utf-8") as out:
            out.write(" ".join(str(w) for w in words) + "\n")

    ours = listener(args.address)
    listeners = {ours: args.guid}
    zc = Zeroconf(interfaces=[args.address], ip_version=IPVersion.V4Only)
    try:
        if args.other:
            other = listener(args.address)
            listeners[other] = args.other
            zc.register_service(service(CONNECT, args.other, args.address,
                                        other.getsockname()[1]))
        if args.pairing_name:
            zc.register_service(service(PAIRING, args.pairing_name, args.address,
                                        args.pairing_port))
            note("advertised-pairing", time.monotonic())
        connect_up = False
        if not args.pairing_name:
            zc.register_service(service(CONNECT, args.guid, args.address, ours.getsockname()[1]))
            note("advertised-connect", time.monotonic())
            connect_up = True
        print("ready", flush=True)

        give_up = time.monotonic() + args.timeout
        while time.monotonic() < give_up and not os.path.exists(args.stop):
            if not connect_up and (not args.connect_after or os.path.exists(args.connect_after)):
                zc.register_service(service(CONNECT, args.guid, args.address,
                                            ours.getsockname()[1]))
                note("advertised-connect", time.monotonic())
                connect_up = True
            ready, _, _ = select.select(list(listeners), [], [], 0.05)
            for s in ready:
                conn, peer = s.accept()
                note("connected", time.monotonic(), listeners[s], peer[0])
                conn.close()
    finally:
        zc.unregister_all_services()
        zc.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
