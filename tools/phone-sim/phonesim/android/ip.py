"""ip: the phone's addresses and routes, from "wlan_ip" and "route_src" (and
"mobile_ip", "hotspot_ip": rmnet_data0 and swlan0, listed before wlan0).

    $ ip -f inet addr show wlan0
    30: wlan0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP group default qlen 3000
        inet 192.168.1.42/24 brd 192.168.1.255 scope global wlan0
           valid_lft forever preferred_lft forever
    $ ip route
    192.168.1.0/24 dev wlan0 proto kernel scope link src 192.168.1.42

Like iproute2, a family filter (-f inet, -4) leaves out interfaces without
an address of that family, so a phone without Wi-Fi prints nothing at all.
"""

from __future__ import annotations

import ipaddress
import sys
from collections import namedtuple

from . import phone

_FAMILIES = {"inet": "inet", "inet6": "inet6", "-4": "inet", "-6": "inet6"}


# header: the text after "N: name: "; address: an IPv4Interface or None.
_Interface = namedtuple("_Interface", "index name header link address scope")


def ip(args: list[str]) -> int:
    family, rest = _options(args)
    if rest and rest[0].startswith("-"):
        return _fail(f'Option "{rest[0]}" is unknown, try "ip -help".')
    if not rest:
        return _fail('Usage: ip [ OPTIONS ] OBJECT { COMMAND | help }', code=255)
    entry = phone.read()
    what, words = rest[0], rest[1:]
    if "address".startswith(what):
        return _addresses(entry, family, words)
    if "route".startswith(what):
        return _routes(entry, family, words)
    return _fail(f'Object "{what}" is unknown, try "ip help".')


def _options(args: list[str]) -> tuple[str | None, list[str]]:
    family = None
    index = 0
    while index < len(args):
        word = args[index]
        if word in ("-f", "-family") and index + 1 < len(args):
            family = _FAMILIES.get(args[index + 1], args[index + 1])
            index += 2
        elif word in ("-4", "-6"):
            family = _FAMILIES[word]
            index += 1
        else:
            break
    return family, args[index:]


def _addresses(entry: dict, family: str | None, words: list[str]) -> int:
    if words and words[0] in ("show", "list", "ls", "sh", "lst"):
        words = words[1:]
    if words and words[0] == "dev":
        words = words[1:]
    wanted = words[0] if words else None
    interfaces = _interfaces(entry)
    if wanted is not None and wanted not in {i.name for i in interfaces}:
        return _fail(f'Device "{wanted}" does not exist.', code=1)
    for interface in interfaces:
        if wanted in (None, interface.name):
            sys.stdout.write(_address_block(interface, family))
    return 0


def _address_block(interface: _Interface, family: str | None) -> str:
    if family is not None and (family != "inet" or interface.address is None):
        return ""
    lines = [f"{interface.index}: {interface.name}: {interface.header}"]
    if family is None:
        lines.append(f"    {interface.link}")
    if interface.address is not None:
        address = interface.address
        brd = f" brd {address.network.broadcast_address}" if interface.scope == "global" else ""
        lines.append(f"    inet {address.with_prefixlen}{brd} scope {interface.scope} "
                     f"{interface.name}")
        lines.append("       valid_lft forever preferred_lft forever")
    return "".join(line + "\n" for line in lines)


def _interfaces(entry: dict) -> list[_Interface]:
    wlan = ipaddress.IPv4Interface(_with_prefix(entry["wlan_ip"])) if entry["wlan_ip"] else None
    wlan_header = ("<BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP"
                   if wlan else "<BROADCAST,MULTICAST> mtu 1500 qdisc mq state DOWN")
    found = [
        _Interface(1, "lo", "<LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN "
                   "group default qlen 1000",
                   "link/loopback 00:00:00:00:00:00 brd 00:00:00:00:00:00",
                   ipaddress.IPv4Interface("127.0.0.1/8"), "host"),
    ]
    for index, name, key in _OTHERS:
        if entry.get(key):
            found.append(_Interface(index, name, "<UP,LOWER_UP> mtu 1500 qdisc mq state UP "
                                    "group default qlen 1000", "link/none",
                                    ipaddress.IPv4Interface(_with_prefix(entry[key])), "global"))
    found.append(_Interface(30, "wlan0", f"{wlan_header} group default qlen 3000",
                            "link/ether 02:00:00:00:00:00 brd ff:ff:ff:ff:ff:ff", wlan, "global"))
    return found


# Mobile data and the hotspot, where the scenario gives them an address; listed before wlan0, as
# on a phone that brought them up first.
_OTHERS = ((12, "rmnet_data0", "mobile_ip"), (35, "swlan0", "hotspot_ip"))


def _routes(entry: dict, family: str | None, words: list[str]) -> int:
    source = entry["route_src"]
    if words and words[0] == "get":
        return _route_get(entry, words[1:])
    if words and words[0] not in ("show", "list", "ls"):
        return _fail(f'Command "{words[0]}" is unknown, try "ip route help".')
    if family in (None, "inet"):
        for _, name, key in _OTHERS:
            if entry.get(key):
                network = ipaddress.IPv4Interface(_with_prefix(entry[key])).network
                address = entry[key].split("/")[0]
                sys.stdout.write(f"{network} dev {name} proto kernel scope link src {address}\n")
    if source and family in (None, "inet"):
        sys.stdout.write(f"{_network(entry)} dev wlan0 proto kernel scope link src {source}\n")
    return 0


def _route_get(entry: dict, words: list[str]) -> int:
    """ip route get 8.8.8.8:

    8.8.8.8 via 192.168.1.1 dev wlan0 table 1021 src 192.168.1.42 uid 2000
        cache
    """
    if len(words) != 1:
        return _fail('Usage: ip route get ADDRESS', code=255)
    source = entry["route_src"]
    if not source:
        return _fail("RTNETLINK answers: Network is unreachable", code=2)
    gateway = next(_network(entry).hosts())
    sys.stdout.write(f"{words[0]} via {gateway} dev wlan0 table 1021 src {source} uid 2000\n"
                     "    cache\n")
    return 0


def _network(entry: dict) -> ipaddress.IPv4Network:
    return ipaddress.IPv4Interface(_with_prefix(entry["wlan_ip"] or entry["route_src"])).network


def _with_prefix(address: str) -> str:
    return address if "/" in address else address + "/24"


def _fail(message: str, code: int = 255) -> int:
    sys.stderr.write(message + "\n")
    return code
