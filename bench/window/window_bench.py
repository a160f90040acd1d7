#!/usr/bin/env python3
"""Start-up time and memory of the wizard's window, against a bare WebKitGTK window showing the
same page (bare-webview). Prints figures; passes or fails nothing.

  start to painted: from starting the program to the page's leaf mark appearing on the screen,
                    polled through Xlib; median of --runs starts
  memory:           resident memory summed over the program's whole process tree (its WebKit
                    web and network processes included), --settle seconds after the page painted;
                    the proportional share (PSS) is printed too, since RSS counts shared
                    libraries once per process

Usage: window_bench.py --wizard BUILD/tavelle-wizard --bare BUILD/bare-webview --page SRC
                       [--source TREE] [--runs 10] [--settle 10]
"""

import argparse
import ctypes
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import tempfile
import time

# The page's leaf mark at the top of the sidebar, in the brand green of the light theme (a fresh
# data folder stores no theme). It is painted with the page's first styled frame, in the wizard and
# in the bare window alike. Its colour is read from the page's own stylesheet (brand_rgb), so that
# a new shade of the brand cannot leave the bench waiting for an old one.
PROBE = (246, 130)  # the mark's left edge, at (26, 40) in a 1000 x 720 window centred on 1440 x 900
LIMIT = 30.0  # seconds; no start may take longer


def brand_rgb(page):
    """The light theme's `--sprout` colour, as the page's styles.css declares it first."""
    with open(os.path.join(page, "styles.css"), encoding="utf-8") as css:
        found = re.search(r"--sprout:\s*#([0-9A-Fa-f]{6})\s*;", css.read())
    if not found:
        raise SystemExit("styles.css declares no --sprout colour: the bench cannot find the mark")
    value = found.group(1)
    return tuple(int(value[i:i + 2], 16) for i in (0, 2, 4))


def start_xvfb():
    read_end, write_end = os.pipe()
    process = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1440x900x24", "-nolisten", "tcp"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + LIMIT
    while not number.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([read_end], [], [], left)[0]:
            process.kill()
            raise SystemExit("Xvfb did not start")
        number += os.read(read_end, 16)
    os.close(read_end)
    return process, ":" + number.decode().strip()


class Screen:
    def __init__(self, display):
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        x.XGetPixel.restype = ctypes.c_ulong
        x.XDestroyImage.argtypes = [ctypes.c_void_p]
        self.x = x
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise SystemExit(f"cannot open {display}")
        self.root = x.XDefaultRootWindow(self.dpy)

    def pixel(self, px, py):
        image = self.x.XGetImage(self.dpy, self.root, px, py, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        value = self.x.XGetPixel(image, 0, 0)
        self.x.XDestroyImage(image)
        return ((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF)


def tree(root_pid):
    """root_pid and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError):
            continue
    found, todo = [], [root_pid]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def memory_kib(pids):
    rss = pss = 0
    names = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status", encoding="utf-8") as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Name:"):
                        names.append(line.split()[1])
            with open(f"/proc/{pid}/smaps_rollup", encoding="utf-8") as rollup:
                for line in rollup:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            continue
    return rss, pss, names


def run_once(command, env, screen, settle, mark):
    """Seconds from start to the painted page, and the memory after settling (when settle > 0)."""
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        while screen.pixel(*PROBE) != mark:
            if time.monotonic() - start > LIMIT or process.poll() is not None:
                raise SystemExit(f"{command[0]} did not paint its page")
            time.sleep(0.002)
        elapsed = time.monotonic() - start
        memory = None
        if settle > 0:
            time.sleep(settle)
            memory = memory_kib(tree(process.pid))
        return elapsed, memory
    finally:
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(timeout=5)
        except ProcessLookupError:
            pass
        # Until the window is gone the next start would see the last one's pixels.
        deadline = time.monotonic() + LIMIT
        while screen.pixel(*PROBE) == mark and time.monotonic() < deadline:
            time.sleep(0.01)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--wizard", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--page", required=True, help="the page folder (src/)")
    parser.add_argument("--source", help="the source tree, for the phone simulator")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--settle", type=float, default=10.0)
    parser.add_argument("--smoke", action="store_true",
                        help="one start of each program and a short settle: proves the bench runs")
    args = parser.parse_args()
    if args.smoke:
        args.runs, args.settle = 1, 0.5
    mark = brand_rgb(args.page)

    xvfb, display = start_xvfb()
    folder = tempfile.mkdtemp(prefix="tavelle-bench-")
    try:
        screen = Screen(display)
        wizard = os.path.join(folder, "tavelle-wizard")
        shutil.copy2(args.wizard, wizard)
        # A portable folder: whatever the wizard keeps stays in this folder.
        open(os.path.join(folder, "portable"), "w").close()
        installer = os.path.join(args.source or "", "tools/phone-sim/install.sh")
        if args.source and os.path.exists(installer):
            subprocess.run(["sh", installer, folder,
                            os.path.join(args.source, "tools/phone-sim/scenarios/demo.json")],
                           check=True, stdout=subprocess.DEVNULL, timeout=LIMIT)
        env = {k: v for k, v in os.environ.items()
               if k not in ("WAYLAND_DISPLAY", "TAVELLE_PAGE_DIR", "TAVELLE_TEST_HOOKS")}
        env.update(DISPLAY=display, GDK_BACKEND="x11", NO_AT_BRIDGE="1",
                   XDG_DATA_HOME=os.path.join(folder, "data"),
                   XDG_CACHE_HOME=os.path.join(folder, "cache"))

        programs = [("tavelle-wizard", [wizard]), ("bare-webview", [args.bare, args.page])]
        results = {}
        for name, command in programs:
            run_once(command, env, screen, 0, mark)  # warm the file cache
            times = [run_once(command, env, screen, 0, mark)[0] for _ in range(args.runs)]
            _, (rss, pss, names) = run_once(command, env, screen, args.settle, mark)
            results[name] = (statistics.median(times), min(times), max(times), rss, pss, names)

        print(f"{'program':16} {'start→painted median':>21} {'min':>7} {'max':>7} "
              f"{'RSS sum':>10} {'PSS sum':>10}  processes")
        for name, (median, low, high, rss, pss, names) in results.items():
            print(f"{name:16} {median * 1000:18.0f} ms {low * 1000:5.0f} ms {high * 1000:5.0f} ms "
                  f"{rss / 1024:7.1f} MiB {pss / 1024:7.1f} MiB  {', '.join(sorted(names))}")
        wizard_r, bare_r = results["tavelle-wizard"], results["bare-webview"]
        print(f"ratio wizard/bare: start {wizard_r[0] / bare_r[0]:.2f}, "
              f"RSS {wizard_r[3] / bare_r[3]:.2f}, PSS {wizard_r[4] / bare_r[4]:.2f} "
              f"(target for memory: <= 1.10)")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        xvfb.terminate()
        xvfb.wait(timeout=10)


if __name__ == "__main__":
    main()
