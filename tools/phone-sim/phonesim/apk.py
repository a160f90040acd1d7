"""The simulator's APK files: real zip archives the fake package manager can read.

An APK made here holds

    sim-package.json      {"package": "com.quendar.launcher", "label": "Tavelle",
                           "versionCode": 3, "debuggable": false, "signature": "sim-release"}
                          (a split adds "split": "config.arm64_v8a")
    AndroidManifest.xml   a stand-in, so the listing looks like an APK's
    classes.dex           likewise
    res/...png            icons: real PNG images, at the archive paths asked for
    anything else         extra entries, text or bytes

`pm install` and `adb install` take the package name, label, version and
signature from sim-package.json; an archive without it is not an APK to them.
"""

from __future__ import annotations

import hashlib
import io
import json
import struct
import zipfile
import zlib

INFO_ENTRY = "sim-package.json"
DEFAULT_SIGNATURE = "sim-release"
# Zip entries carry this date, so the same inputs always give the same bytes.
_ENTRY_DATE = (2008, 1, 1, 0, 0, 0)


class ApkError(Exception):
    """The file is not a simulator APK; the message says why."""


def png(size: int = 48, color: str | tuple = "#3DDC84") -> bytes:
    """A solid-colour RGB PNG of size x size pixels."""
    red, green, blue = _rgb(color)
    row = b"\x00" + bytes((red, green, blue)) * size
    pixels = zlib.compress(row * size, 9)

    def chunk(kind: bytes, data: bytes) -> bytes:
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels)
            + chunk(b"IEND", b""))


def color_for(package: str) -> str:
    """A stable colour per package, for icons nobody chose."""
    digest = hashlib.sha256(package.encode()).digest()
    return "#" + digest[:3].hex()


def build(package: str, label: str | None = None, version_code: int = 1,
          icons: dict | None = None, entries: dict | None = None, split: str | None = None,
          debuggable: bool = False, signature: str = DEFAULT_SIGNATURE) -> bytes:
    """The bytes of an APK.

    icons: archive path -> PNG bytes, a colour "#RRGGBB", or {"color": ..., "size": N}.
    entries: archive path -> text or bytes, stored as given (e.g. a WebP or XML icon), or
    {"png_zeros": N}: a PNG signature and zeros, N bytes in all once inflated (a zip bomb
    of a few hundred kilobytes, written without holding N bytes).
    """
    info = {"package": package, "versionCode": version_code, "signature": signature}
    if split is not None:
        info["split"] = split
    else:
        info["label"] = label if label is not None else package
        info["debuggable"] = debuggable
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        _put(archive, "AndroidManifest.xml", f"<manifest package=\"{package}\"/>\n".encode())
        _put(archive, INFO_ENTRY, json.dumps(info, ensure_ascii=False).encode())
        if split is None:
            _put(archive, "classes.dex", b"dex\n035\x00" + hashlib.sha256(package.encode()).digest())
        for path, value in (icons or {}).items():
            _put(archive, path, icon_bytes(value))
        for path, value in (entries or {}).items():
            _put(archive, path, value.encode() if isinstance(value, str) else value)
    return buffer.getvalue()


def write(path: str, **fields) -> None:
    with open(path, "wb") as f:
        f.write(build(**fields))


def icon_bytes(value) -> bytes:
    if isinstance(value, bytes):
        return value
    if isinstance(value, str):
        return png(48, value)
    if isinstance(value, dict):
        return png(int(value.get("size", 48)), value.get("color", "#3DDC84"))
    raise ApkError(f"icon must be PNG bytes, a colour or {{color, size}}, got {value!r}")


def read_info(path: str) -> dict:
    """sim-package.json of the APK at path, checked."""
    try:
        with zipfile.ZipFile(path) as archive:
            raw = archive.read(INFO_ENTRY)
    except KeyError:
        raise ApkError(f"no {INFO_ENTRY} in the archive") from None
    except (zipfile.BadZipFile, OSError, EOFError) as e:
        raise ApkError(f"not a zip archive ({e})") from None
    try:
        info = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        raise ApkError(f"{INFO_ENTRY} is not JSON ({e})") from None
    if not isinstance(info, dict) or not isinstance(info.get("package"), str) \
            or not info["package"]:
        raise ApkError(f"{INFO_ENTRY} names no package")
    version = info.get("versionCode", 1)
    if not isinstance(version, int) or isinstance(version, bool):
        raise ApkError(f"{INFO_ENTRY}: versionCode is not a whole number")
    return {"package": info["package"], "label": str(info.get("label") or info["package"]),
            "version_code": version, "debuggable": info.get("debuggable") is True,
            "signature": str(info.get("signature", DEFAULT_SIGNATURE)),
            "split": info.get("split") if isinstance(info.get("split"), str) else None}


DENSITIES = ("xxxhdpi", "xxhdpi", "xhdpi", "hdpi", "mdpi", "anydpi")


def launcher_icon(path: str) -> bytes | None:
    """The PNG a launcher would show for the APK: an ic_launcher entry at the best density."""
    try:
        with zipfile.ZipFile(path) as archive:
            names = sorted(n for n in archive.namelist()
                           if n.lower().endswith(".png") and "ic_launcher" in n.lower())
            if not names:
                return None
            for density in DENSITIES:
                for name in names:
                    if density in name.lower():
                        return archive.read(name)
            return archive.read(names[0])
    except (zipfile.BadZipFile, OSError, KeyError):
        return None


def _put(archive: zipfile.ZipFile, name: str, data) -> None:
    if isinstance(data, dict) and "png_zeros" in data:
        info = zipfile.ZipInfo(name, _ENTRY_DATE)
        info.compress_type = zipfile.ZIP_DEFLATED
        left = int(data["png_zeros"]) - 8
        with archive.open(info, "w", force_zip64=left > 1 << 31) as entry:
            entry.write(b"\x89PNG\r\n\x1a\n")
            chunk = bytes(1 << 20)
            while left > 0:
                entry.write(chunk[:min(left, len(chunk))])
                left -= len(chunk)
        return
    archive.writestr(zipfile.ZipInfo(name, _ENTRY_DATE), data, zipfile.ZIP_DEFLATED)


def _rgb(color) -> tuple[int, int, int]:
    if isinstance(color, (tuple, list)) and len(color) == 3:
        return tuple(int(c) & 0xFF for c in color)
    text = str(color).lstrip("#")
    if len(text) != 6:
        raise ApkError(f"colour must be #RRGGBB, got {color!r}")
    try:
        return int(text[0:2], 16), int(text[2:4], 16), int(text[4:6], 16)
    except ValueError:
        raise ApkError(f"colour must be #RRGGBB, got {color!r}") from None
