"""Keeps a shell line's absolute paths on the simulated phone.

A real phone's shell sees /data, /sdcard, /storage and /system; the host's
sh would see this machine's folders (and, as root in CI, could change them).
So each shell line runs in a private mount namespace whose root is a fresh
tmpfs holding

    /usr /bin /sbin /lib* /etc   the host's, bound read-only (the tools sh needs)
    /proc                        the host's, read-only
    /dev/null /dev/zero ...      the few device files a shell line needs
    <python> <simulator source>  read-only, so the fake Android tools can start
    <sim home>                   read-write, for state.json and the tool wrappers
    /data /sdcard /storage ...   every top-level folder of <sim home>/phone

and the line starts in "/" as adb shell does. Inside, /sdcard/a.txt is
<sim home>/phone/sdcard/a.txt, and /storage/emulated/0 reaches the same
folder through a relative symlink laid out in the phone folder.

As root the namespace is a plain mount namespace. Otherwise a user namespace
maps the caller to root inside it (like `unshare -rm`); host folders stay
protected by their own permissions there. When neither works the line is
refused: it never runs against the host's paths.

enter() runs in the forked child before exec, so it uses only os and libc.
"""

from __future__ import annotations

import ctypes
import os
import sys

from .paths import Home

CLONE_NEWNS = 0x00020000
CLONE_NEWUSER = 0x10000000
MS_RDONLY = 1
MS_NOSUID = 2
MS_NODEV = 4
MS_NOEXEC = 8
MS_REMOUNT = 32
MS_BIND = 4096
MS_REC = 16384
MS_PRIVATE = 1 << 18

# Host folders the phone's shell borrows; a phone folder of the same name is not bound.
HOST_FOLDERS = ("usr", "bin", "sbin", "lib", "lib32", "lib64", "libx32", "etc")
HOST_DEVICES = ("dev", "proc")
DEVICE_FILES = ("/dev/null", "/dev/zero", "/dev/random", "/dev/urandom", "/dev/tty")
DEVICE_LINKS = (("/dev/fd", "/proc/self/fd"), ("/dev/stdin", "/proc/self/fd/0"),
                ("/dev/stdout", "/proc/self/fd/1"), ("/dev/stderr", "/proc/self/fd/2"))
ROOT_FOLDER = ".root"

_SIM_SOURCE = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))


class JailError(Exception):
    """The shell line cannot be kept on the phone's files; the message says why."""


class Bind:
    """A host folder bound at `target` inside the new root."""

    def __init__(self, source: str, target: str, writable: bool, recursive: bool = False,
                 is_file: bool = False):
        self.source = source
        self.target = target
        self.writable = writable
        self.recursive = recursive
        self.is_file = is_file


class Plan:
    """root: mount point of the tmpfs root, inside the home; binds; links: (path inside,
    link text)."""

    def __init__(self, root: str):
        self.root = root
        self.binds: list[Bind] = []
        self.links: list[tuple[str, str]] = []


def plan(home: Home) -> Plan:
    """What the new root holds; computed in the parent, applied by enter()."""
    result = Plan(root=os.path.join(home.root, ROOT_FOLDER))
    os.makedirs(result.root, exist_ok=True)
    for name in HOST_FOLDERS:
        path = "/" + name
        if os.path.islink(path):
            result.links.append((path, os.readlink(path)))
        elif os.path.isdir(path):
            result.binds.append(Bind(path, path, writable=False))
    result.binds.append(Bind("/proc", "/proc", writable=False))
    for device in DEVICE_FILES:
        if os.path.exists(device):
            result.binds.append(Bind(device, device, writable=True, is_file=True))
    result.links.extend(DEVICE_LINKS)
    covered = ["/usr", "/bin", "/sbin", "/lib", "/lib64", "/etc"]
    for extra in (_SIM_SOURCE, os.path.realpath(sys.prefix), os.path.realpath(sys.base_prefix),
                  os.path.dirname(os.path.realpath(sys.executable))):
        if not any(extra == c or extra.startswith(c + "/") for c in covered):
            result.binds.append(Bind(extra, extra, writable=False))
            covered.append(extra)
    result.binds.append(Bind(home.root, home.root, writable=True))
    reserved = set(HOST_FOLDERS) | set(HOST_DEVICES)
    for name in sorted(os.listdir(home.phone_root)):
        source = os.path.join(home.phone_root, name)
        if name in reserved:
            continue
        if os.path.islink(source):
            result.links.append(("/" + name, os.readlink(source)))
        elif os.path.isdir(source):
            result.binds.append(Bind(source, "/" + name, writable=True))
    return result


_libc = None


def _lib():
    global _libc
    if _libc is None:
        # The C library is already in this process; find_library would run ldconfig.
        _libc = ctypes.CDLL(None, use_errno=True)
        _libc.mount.argtypes = (ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
                                ctypes.c_ulong, ctypes.c_char_p)
    return _libc


def prepare() -> None:
    """Loads libc in the parent, so the child does no library lookup after fork."""
    _lib()


def enter(how: Plan) -> None:
    """Unshares, builds the root and changes into it. Raises JailError."""
    libc = _lib()
    as_root = os.geteuid() == 0
    if as_root and libc.unshare(CLONE_NEWNS) != 0:
        as_root = False  # root without CAP_SYS_ADMIN (a container): try a user namespace
    if not as_root:
        uid, gid = os.geteuid(), os.getegid()
        if libc.unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0:
            raise JailError("no mount namespace (not root, and user namespaces are "
                            f"unavailable: {os.strerror(ctypes.get_errno())})")
        _write("/proc/self/setgroups", "deny")
        _write("/proc/self/uid_map", f"0 {uid} 1")
        _write("/proc/self/gid_map", f"0 {gid} 1")
    _mount(libc, None, "/", None, MS_REC | MS_PRIVATE)
    _mount(libc, "tmpfs", how.root, "tmpfs", MS_NOSUID | MS_NODEV, b"mode=755")
    for bind in how.binds:
        target = how.root + bind.target
        if bind.is_file:
            os.makedirs(os.path.dirname(target), exist_ok=True)
            os.close(os.open(target, os.O_WRONLY | os.O_CREAT, 0o644))
        else:
            os.makedirs(target, exist_ok=True)
        _mount(libc, bind.source, target, None, MS_BIND | (MS_REC if bind.recursive else 0))
        if not bind.writable:
            kept = os.statvfs(bind.source).f_flag & (MS_NOSUID | MS_NODEV | MS_NOEXEC)
            try:
                _mount(libc, None, target, None, MS_REMOUNT | MS_BIND | MS_RDONLY | kept)
            except JailError:
                if as_root:  # as real root a writable host /usr is not acceptable
                    raise
    for path, text in how.links:
        link = how.root + path
        os.makedirs(os.path.dirname(link), exist_ok=True)
        os.symlink(text, link)
    os.chroot(how.root)
    os.chdir("/")


def _mount(libc, source, target, kind, flags, data=None) -> None:
    encode = (lambda s: s.encode() if isinstance(s, str) else s)
    if libc.mount(encode(source), encode(target), encode(kind), flags, data) != 0:
        raise JailError(f"mount {target}: {os.strerror(ctypes.get_errno())}")


def _write(path: str, text: str) -> None:
    try:
        with open(path, "w") as f:
            f.write(text)
    except OSError as e:
        raise JailError(f"{path}: {e.strerror}") from None
