"""unzip -l ARCHIVE and unzip -p ARCHIVE ENTRY..., in Info-ZIP's format.

    $ unzip -l /data/app/.../base.apk
    Archive:  /data/app/.../base.apk
      Length      Date    Time    Name
    ---------  ---------- -----   ----
          115  2008-01-01 00:00   res/mipmap-xxxhdpi/ic_launcher.png
    ---------                     -------
          115                     1 file
"""

from __future__ import annotations

import fnmatch
import sys
import zipfile

from . import phone


def unzip(args: list[str]) -> int:
    options = [a for a in args if a.startswith("-")]
    words = [a for a in args if not a.startswith("-")]
    if not words:
        sys.stderr.write("UnZip 6.00 of 20 April 2009, by Debian.\n"
                         "Usage: unzip [-Z] [-opts[modifiers]] file[.zip] [list] [-x xlist]\n")
        return 0
    name, wanted = words[0], words[1:]
    try:
        archive = zipfile.ZipFile(phone.local(name))
    except (OSError, zipfile.BadZipFile):
        sys.stderr.write(f"unzip:  cannot find or open {name}, {name}.zip or {name}.ZIP.\n")
        return 9
    with archive:
        entries = [i for i in archive.infolist()
                   if not wanted or any(fnmatch.fnmatchcase(i.filename, w) for w in wanted)]
        missing = [w for w in wanted
                   if not any(fnmatch.fnmatchcase(i.filename, w) for i in archive.infolist())]
        if "-l" in options:
            _list(name, entries)
        elif "-p" in options:
            for info in entries:
                sys.stdout.buffer.write(archive.read(info))
            sys.stdout.buffer.flush()
        else:
            sys.stderr.write("unzip: only -l and -p are available on this phone\n")
            return 10
        for w in missing:
            sys.stderr.write(f"caution: filename not matched:  {w}\n")
        return 11 if missing and not entries else 0


def _list(name: str, entries: list[zipfile.ZipInfo]) -> None:
    lines = [f"Archive:  {name}", "  Length      Date    Time    Name",
             "---------  ---------- -----   ----"]
    total = 0
    for info in entries:
        year, month, day, hour, minute, _ = info.date_time
        lines.append(f"{info.file_size:>9}  {year:04}-{month:02}-{day:02} "
                     f"{hour:02}:{minute:02}   {info.filename}")
        total += info.file_size
    count = len(entries)
    lines.append("---------                     -------")
    lines.append(f"{total:>9}                     {count} file{'' if count == 1 else 's'}")
    sys.stdout.write("\n".join(lines) + "\n")
