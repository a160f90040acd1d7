#!/usr/bin/env python3
"""The real tavelle-wizard window under Xvfb.

Starts its own X server, runs the wizard from a temporary folder that holds a copy of the program
and platform-tools/adb (the phone simulator with the demo scenario, or a stand-in), and checks the
window, the page's round trips through the bridge, the close guard and the remembered size.

The wizard runs with TAVELLE_TEST_HOOKS=1: it prints what the page calls, what is answered and
which events reach the page as JSON lines on standard output, and takes lines such as
{"tag": "t1", "invoke": "get_dev_flags", "args": {}} on standard input, which the page then calls,
or {"tag": "t2", "rect": "#done-print"}, to which the page answers where that element shows. With
TAVELLE_TEST_PRINT_TO=FILE.pdf as well, the page's prints go to that PDF file, not to the dialog.

The handover sheet's text is read back from its PDF with pdftotext and pdfinfo (Debian's
poppler-utils); without them those checks are skipped, saying so.

Environment (set by CTest):
  TAVELLE_WIZARD     the tavelle-wizard program (required)
  TAVELLE_SOURCE     the source tree, for the phone simulator (optional)
  TAVELLE_ARTIFACTS  folder for screenshots (default: a temporary folder)
"""

import ctypes
import fcntl
import json
import os
import queue
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

TITLE = "Tavelle Kurulum Sihirbazı"  # the window's own, and the Turkish page's
TITLE_EN = "Tavelle Setup Wizard"  # the English page's, which the window takes on
APP_ID = "com.tavelle.wizard"
WAIT = 20.0  # seconds; the bound of every wait below
# What the walk types into the finish screen, and finds again on the printed sheet.
CUSTOMER = "Deniz Kaya"
SUPPORT = "TV-4821"
SPROUT_RGB = (0x35, 0x7E, 0x28)  # the page's brand green (light theme)
MARK = (220 + 26, 90 + 40)  # the leaf mark atop the sidebar, on the screen, window centred
# The close dialog's "Kuruluma devam et" button, just inside its left end; white page ground
# below it while no dialog shows.
DIALOG_BUTTON = (220 + 545, 90 + 421)

WIZARD = os.environ.get("TAVELLE_WIZARD", "")
SOURCE = os.environ.get("TAVELLE_SOURCE", "")
ARTIFACTS = os.environ.get("TAVELLE_ARTIFACTS", "")
TOOLS = ["Xvfb", "xdotool", "xprop", "xwininfo", "import"]
PDF_TOOLS = ["pdftotext", "pdfinfo"]


def missing_tools(tools=TOOLS):
    return [tool for tool in tools if shutil.which(tool) is None]


def wait_for(predicate, what, timeout=WAIT, interval=0.1):
    """Polls until predicate() returns something true; fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


class Xvfb:
    """An X server on a display number it picks itself (-displayfd)."""

    def __init__(self, width=1440, height=900):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + WAIT
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise RuntimeError("Xvfb did not start")
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise RuntimeError("Xvfb exited at start")
                number += chunk
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=5)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


class X11:
    """The few Xlib calls the tests need, through ctypes: no Python X library is required."""

    def __init__(self):
        lib = ctypes.CDLL("libX11.so.6")
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.c_void_p]
        lib.XSendEvent.restype = ctypes.c_int
        lib.XFlush.argtypes = [ctypes.c_void_p]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.lib = lib

    def request_close(self, display, window):
        """Asks the window to close the way a window manager's close button does
        (WM_PROTOCOLS / WM_DELETE_WINDOW)."""
        dpy = self.lib.XOpenDisplay(display.encode())
        if not dpy:
            raise RuntimeError(f"cannot open display {display}")
        try:
            event = _Event()
            message = event.xclient  # shares the event's memory
            message.type = 33  # ClientMessage
            message.window = window
            message.message_type = self.lib.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
            message.format = 32
            message.data[0] = self.lib.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
            message.data[1] = 0  # CurrentTime
            if not self.lib.XSendEvent(dpy, window, 0, 0, ctypes.byref(event)):
                raise RuntimeError("XSendEvent failed")
            self.lib.XFlush(dpy)
        finally:
            self.lib.XCloseDisplay(dpy)


def _namespace_prefix():
    """The command that runs the wizard in a network namespace with only loopback, so nothing it
    sends (the network discovery query included) reaches the machine's interfaces: `unshare -n`
    as root, else `unshare -rn`; None where neither works."""
    if shutil.which("unshare") is None:
        return None
    for prefix in (["unshare", "-n"], ["unshare", "-rn"]):
        try:
            if subprocess.run([*prefix, "true"], capture_output=True, timeout=WAIT).returncode == 0:
                return prefix
        except (OSError, subprocess.TimeoutExpired):
            pass
    return None


NAMESPACE = _namespace_prefix()


def edit_state(folder, change):
    """Changes the simulator's whole state under its own lock, as the operator's hand on the
    phone (or its cable) would."""
    home = os.path.join(folder, "platform-tools", "sim")
    with open(os.path.join(home, ".lock"), "a+") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        path = os.path.join(home, "state.json")
        with open(path, encoding="utf-8") as f:
            state = json.load(f)
        change(state)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(state, f)


def edit_phone(folder, serial, change):
    """Changes one simulated phone's state under the simulator's own lock."""
    edit_state(folder, lambda state: change(state["phones"][serial]))


def change_scenario(folder, change):
    """Changes the simulated phones before the wizard first asks for them: the simulator makes
    its phones afresh from a scenario.json that changed."""
    path = os.path.join(folder, "platform-tools", "sim", "scenario.json")
    with open(path, encoding="utf-8") as f:
        scenario = json.load(f)
    change(scenario)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(scenario, f)


def phone_state(folder, serial):
    with open(os.path.join(folder, "platform-tools", "sim", "state.json"), encoding="utf-8") as f:
        return json.load(f)["phones"][serial]


def install_adb(folder):
    """platform-tools/adb in `folder`: the phone simulator with the demo scenario when it is
    there, else a stand-in that knows no phone."""
    installer = os.path.join(SOURCE, "tools", "phone-sim", "install.sh")
    scenario = os.path.join(SOURCE, "tools", "phone-sim", "scenarios", "demo.json")
    if SOURCE and os.path.exists(installer) and os.path.exists(scenario):
        subprocess.run(["sh", installer, folder, scenario], check=True, timeout=WAIT,
                       stdout=subprocess.DEVNULL)
        # The demo phone's launcher answers only its own token; the wizard gets it as
        # scripts/demo.sh gives it.
        with open(scenario, encoding="utf-8") as f:
            token = json.load(f)["devices"][0]["launcher"]["token"]
        with open(os.path.join(folder, "config.json"), "w", encoding="utf-8") as f:
            json.dump({"launcherToken": token}, f)
        # The launcher and the account helper the wizard installs on the phone, beside the
        # program as scripts/demo.sh puts them.
        make_apk = os.path.join(SOURCE, "tools", "phone-sim", "make_apk.py")
        for apk, package, extra in (
                ("tavelle-launcher.apk", "com.quendar.launcher",
                 ["--label", "Tavelle", "--icon", "res/mipmap-xxxhdpi/ic_launcher.png=#5B4BDB"]),
                ("orphan-helper.apk", "com.quendar.accountsim", ["--label", "Account helper"])):
            subprocess.run(["python3", make_apk, os.path.join(folder, apk), package, *extra],
                           check=True, timeout=WAIT, stdout=subprocess.DEVNULL)
        return
    tools = os.path.join(folder, "platform-tools")
    os.makedirs(tools, exist_ok=True)
    adb = os.path.join(tools, "adb")
    with open(adb, "w", encoding="utf-8") as out:
        out.write('#!/bin/sh\ncase "$1" in\n'
                  '  version) echo "Android Debug Bridge version 1.0.41";;\n'
                  '  devices) echo "List of devices attached"; echo;;\n'
                  'esac\nexit 0\n')
    os.chmod(adb, 0o755)


class Wizard:
    """One run of the wizard, with its hook lines collected from standard output."""

    def __init__(self, folder, display, data_home, print_to=None):
        env = {k: v for k, v in os.environ.items()
               if k not in ("WAYLAND_DISPLAY", "TAVELLE_PAGE_DIR", "TAVELLE_TEST_PRINT_TO")}
        # The C locale: the page starts in English unless it was told otherwise, on any machine.
        env.update(DISPLAY=display, GDK_BACKEND="x11", XDG_DATA_HOME=data_home,
                   XDG_CACHE_HOME=os.path.join(folder, "cache"),
                   XDG_CONFIG_HOME=os.path.join(folder, "config"),
                   XDG_RUNTIME_DIR=os.path.join(folder, "runtime"),
                   TAVELLE_LOCK_DIR=os.path.join(folder, "locks"),
                   NO_AT_BRIDGE="1", TAVELLE_TEST_HOOKS="1", LC_ALL="C.UTF-8")
        if print_to:
            env["TAVELLE_TEST_PRINT_TO"] = print_to
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        self.stderr_path = os.path.join(folder, f"stderr-{time.monotonic_ns()}.txt")
        self._stderr = open(self.stderr_path, "wb")
        # unshare executes the wizard in its own place: the process (group) is the wizard's.
        self.process = subprocess.Popen(
            [*(NAMESPACE or []), os.path.join(folder, "tavelle-wizard")], cwd=folder, env=env,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._stderr,
            start_new_session=True)
        self.lines = []
        self._matched = set()
        self._queue = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.process.stdout:
            try:
                line = json.loads(raw)
            except ValueError:
                continue
            self._queue.put(line)

    def expect(self, predicate, what, timeout=WAIT):
        """The earliest hook line not matched before for which predicate(line) holds. Lines
        arrive in the order the wizard prints them, which need not be the order the test asks
        for them in."""
        deadline = time.monotonic() + timeout
        checked = 0
        while True:
            for index in range(checked, len(self.lines)):
                if index not in self._matched and predicate(self.lines[index]):
                    self._matched.add(index)
                    return self.lines[index]
            checked = len(self.lines)
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"timed out waiting for {what}; the last lines:\n"
                                     f"{self.last_lines()}\nstderr:\n{self.stderr()}")
            try:
                self.lines.append(self._queue.get(timeout=min(left, 0.5)))
            except queue.Empty:
                if self.process.poll() is not None and self._queue.empty():
                    raise AssertionError(f"the wizard exited ({self.process.returncode}) while "
                                         f"waiting for {what}; stderr:\n{self.stderr()}")

    def last_lines(self, count=8, width=300):
        return "\n".join(json.dumps(l, ensure_ascii=False)[:width] for l in self.lines[-count:])

    def hook(self, name, what=None, **fields):
        return self.expect(lambda l: l.get("hook") == name and
                           all(l.get(k) == v for k, v in fields.items()), what or name)

    def page(self, kind, what=None, **fields):
        return self.expect(lambda l: l.get("hook") == "page" and l.get("type") == kind and
                           all(l.get(k) == v for k, v in fields.items()), what or kind)

    def send(self, request):
        self.process.stdin.write((json.dumps(request) + "\n").encode())
        self.process.stdin.flush()

    def invoke(self, tag, cmd, args=None):
        """Has the page call `cmd` and returns the page's view of the answer."""
        self.send({"tag": tag, "invoke": cmd, "args": {} if args is None else args})
        return self.page("answer", f"the page's answer to {cmd}", tag=tag)

    def rect(self, selector):
        """Where the page's element `selector` shows in the window, scrolled into view:
        {"x", "y", "width", "height"} in the window's pixels."""
        tag = f"rect-{time.monotonic_ns()}"
        self.send({"tag": tag, "rect": selector})
        found = self.page("rect", f"where {selector} shows", tag=tag)
        if not found["found"]:
            raise AssertionError(f"the page has no {selector}")
        return found

    def wait_exit(self, timeout=WAIT):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the wizard did not exit within {timeout:.0f} s") from None

    def stderr(self):
        self._stderr.flush()
        with open(self.stderr_path, encoding="utf-8", errors="replace") as err:
            return err.read()

    def stop(self):
        """Ends the wizard and everything it started (its own process group)."""
        try:
            if self.process.poll() is None:
                os.killpg(self.process.pid, signal.SIGTERM)
                try:
                    self.process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    pass
            os.killpg(self.process.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError, BrokenPipeError):
            pass
        self.process.wait(timeout=5)
        self._reader.join(timeout=5)
        for stream in (self.process.stdin, self.process.stdout, self._stderr):
            try:
                stream.close()
            except (OSError, BrokenPipeError):
                pass


def run(*args, display):
    result = subprocess.run(list(args), capture_output=True, text=True, timeout=WAIT,
                            env=dict(os.environ, DISPLAY=display))
    return result.stdout if result.returncode == 0 else ""


@unittest.skipIf(not WIZARD, "TAVELLE_WIZARD is not set")
@unittest.skipIf(missing_tools(), f"missing tools: {missing_tools()}")
class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.xvfb = Xvfb()
        cls.display = cls.xvfb.display
        cls.x11 = X11()
        cls.shots = ARTIFACTS or tempfile.mkdtemp(prefix="tavelle-shots-")
        os.makedirs(cls.shots, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.stop()

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tavelle-desktop-")
        # A copy, not a link: the wizard finds adb beside the program's real file.
        shutil.copy2(WIZARD, os.path.join(self.folder, "tavelle-wizard"))
        # A portable folder: the wizard keeps its state here and its size in XDG_DATA_HOME.
        open(os.path.join(self.folder, "portable"), "w").close()
        install_adb(self.folder)
        self.data_home = os.path.join(self.folder, "data")
        self.state_file = os.path.join(self.data_home, APP_ID, ".window-state.json")
        self.wizards = []

    def tearDown(self):
        for wizard in self.wizards:
            wizard.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, print_to=None):
        wizard = Wizard(self.folder, self.display, self.data_home, print_to)
        self.wizards.append(wizard)
        shown = wizard.hook("shown", "the window to be shown")
        return wizard, shown

    def window_id(self):
        found = wait_for(lambda: run("xdotool", "search", "--onlyvisible", "--classname", APP_ID,
                                     display=self.display).split(),
                         "the wizard's window to be mapped")
        self.assertEqual(len(found), 1, f"expected one visible window, found {found}")
        return int(found[0])

    def geometry(self, window):
        info = run("xwininfo", "-id", str(window), display=self.display)
        fields = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            fields[key] = value.strip()
        return fields

    def pixel(self, x, y):
        text = run("import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-",
                   display=self.display)
        # "0,0: (31,78,121)  #1F4E79  srgb(31,78,121)"
        for line in text.splitlines():
            if line.startswith("0,0:") and "#" in line:
                digits = line.split("#", 1)[1][:6]
                return tuple(int(digits[i:i + 2], 16) for i in (0, 2, 4))
        return None

    def screenshot(self, name, settle=0.0):
        """The whole screen; `settle` seconds first when the page has just been told something
        and may not have painted it yet (the picture only, nothing is judged by it)."""
        time.sleep(settle)
        path = os.path.join(self.shots, f"{name}.png")
        subprocess.run(["import", "-window", "root", path], check=True, timeout=WAIT,
                       env=dict(os.environ, DISPLAY=self.display))
        return path

    def close_window(self, wizard, window):
        self.x11.request_close(self.display, window)
        return wizard.hook("close-request", "the window to receive the close request")

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], check=True, timeout=WAIT,
                       env=dict(os.environ, DISPLAY=self.display))

    def green_in_column(self, x, top, bottom):
        """The first run of screen rows from `top` to `bottom` in column x painted brand green
        (a primary button) as (first, last), or None."""
        text = run("import", "-window", "root", "-crop", f"1x{bottom - top}+{x}+{top}",
                   "-depth", "8", "txt:-", display=self.display)
        want = "#%02X%02X%02X" % SPROUT_RGB
        rows = sorted(top + int(line.split(":", 1)[0].split(",")[1])
                      for line in text.splitlines() if line.startswith("0,") and want in line)
        if not rows:
            return None
        last = rows[0]
        while last + 1 in rows:
            last += 1
        return rows[0], last

    def primary_button(self, what, x=220 + 890, top=90 + 360, bottom=90 + 719):
        """Scrolls the page to its end and waits for the screen's green primary button at the
        bottom right (a disabled one is paler); returns the screen rows it covers in column x."""
        self.xdotool("mousemove", str(x - 300), str(top))
        for _ in range(15):
            self.xdotool("click", "5")  # wheel down
        try:
            return wait_for(lambda: self.green_in_column(x, top, bottom), f"the {what} button",
                            timeout=60)
        except AssertionError:
            self.screenshot("missing-button")  # what the screen showed instead
            raise

    def click_primary(self, what, shot=None, top=90 + 360):
        first, last = self.primary_button(what, top=top)
        if shot:
            self.screenshot(shot)
        self.xdotool("mousemove", str(220 + 890), str((first + last) // 2), "click", "1")

    def click_element(self, wizard, selector):
        """Clicks the middle of the page's element `selector`, scrolled into view first. The
        place is asked again until two answers agree: a page that has just loaded again may still
        be laying out or scrolling its screen, and a click at the old place would be lost."""
        box = wizard.rect(selector)
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            time.sleep(0.1)
            again = wizard.rect(selector)
            if (again["x"], again["y"]) == (box["x"], box["y"]):
                break
            box = again
        geometry = self.geometry(self.window_id())
        x = int(geometry["Absolute upper-left X"]) + round(box["x"] + box["width"] / 2)
        y = int(geometry["Absolute upper-left Y"]) + round(box["y"] + box["height"] / 2)
        self.xdotool("mousemove", str(x), str(y), "click", "1")

    def type_into(self, wizard, selector, text):
        self.click_element(wizard, selector)
        self.xdotool("type", "--delay", "20", text)

    def choose_language(self, wizard, code):
        """Picks the page's language in its settings panel; the page loads again in it."""
        self.click_element(wizard, "#tool-settings")
        self.click_element(wizard, f'[data-lang="{code}"]')
        wizard.page("loaded", f"the page to load again in {code}")

    def print_sheet(self, wizard, button, pdf, must_hold, shot):
        """Presses the print button `button` of a wizard started with print_to=pdf, waits for the
        sheet to be printed and checks the PDF: one page, holding each text of `must_hold`."""
        self.click_element(wizard, button)
        printed = wizard.expect(lambda l: l.get("hook") in ("printed", "print-failed"),
                                f"the sheet to be printed from {button}", timeout=60)
        self.assertEqual(printed, {"hook": "printed", "file": pdf})
        with open(pdf, "rb") as f:
            self.assertEqual(f.read(5), b"%PDF-")
        shutil.copy2(pdf, os.path.join(self.shots, shot))
        with self.subTest(f"the text of {shot}"):
            if missing_tools(PDF_TOOLS):
                self.skipTest(f"missing tools: {missing_tools(PDF_TOOLS)} (poppler-utils)")
            info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True,
                                  timeout=WAIT, check=True).stdout
            self.assertRegex(info, r"(?m)^Pages:\s+1$", "the sheet is not one page")
            text = subprocess.run(["pdftotext", pdf, "-"], capture_output=True,
                                  text=True, timeout=WAIT, check=True).stdout
            for part in must_hold:
                self.assertIn(part, text, f"{shot} lacks {part!r}:\n{text}")

    def pdf_text(self, pdf):
        """The text of a printed sheet, or None without pdftotext."""
        if missing_tools(PDF_TOOLS):
            return None
        return subprocess.run(["pdftotext", pdf, "-"], capture_output=True, text=True,
                              timeout=WAIT, check=True).stdout

    # -----------------------------------------------------------------------------------------

    def test_window_is_titled_undecorated_centred_and_painted(self):
        wizard, shown = self.start()
        self.assertEqual((shown["width"], shown["height"]), (1000, 720))
        window = self.window_id()

        wm_class = run("xprop", "-id", str(window), "WM_CLASS", display=self.display)
        self.assertIn(f'"{APP_ID}"', wm_class)
        # Motif hints: flags, functions, decorations, ...; decorations 0 means no frame.
        hints = run("xprop", "-id", str(window), "_MOTIF_WM_HINTS", display=self.display)
        self.assertIn("=", hints, "the window sets no Motif hints")
        values = [int(v, 0) for v in hints.split("=", 1)[1].replace(" ", "").split(",")]
        self.assertTrue(values[0] & 2, f"decorations are not set: {hints}")
        self.assertEqual(values[2], 0, f"the window asks for decorations: {hints}")
        self.assertNotIn("=", run("xprop", "-id", str(window), "_NET_FRAME_EXTENTS",
                                  display=self.display))

        geometry = self.geometry(window)
        self.assertEqual((geometry["Width"], geometry["Height"]), ("1000", "720"))
        self.assertEqual(geometry["Map State"], "IsViewable")
        # Centred on the 1440 x 900 screen.
        self.assertEqual((geometry["Absolute upper-left X"], geometry["Absolute upper-left Y"]),
                         ("220", "90"))

        # The C locale gives the English page, and the window takes on its title; the Turkish
        # page gives the Turkish one back.
        wizard.page("loaded", title=TITLE_EN)
        wait_for(lambda: self.pixel(*MARK) == SPROUT_RGB, "the page's leaf mark to be painted")
        self.screenshot("window")
        title = lambda: run("xprop", "-id", str(window), "_NET_WM_NAME", display=self.display)
        wait_for(lambda: f'"{TITLE_EN}"' in title(), f"the window to be titled {TITLE_EN}")
        self.choose_language(wizard, "tr")
        wait_for(lambda: f'"{TITLE}"' in title(), f"the window to be titled {TITLE}")
        self.assertFalse([l for l in wizard.lines if l.get("type") in ("csp-violation", "page-error")])

    def test_page_calls_reach_the_core_and_answers_come_back(self):
        wizard, _ = self.start()
        # The page's own first call, answered by the core.
        wizard.hook("call", "the page's get_dev_flags call", cmd="get_dev_flags")
        reply = wizard.hook("reply", "the answer to get_dev_flags", cmd="get_dev_flags")
        self.assertTrue(reply["ok"], reply)
        wizard.page("loaded")

        answer = wizard.invoke("flags", "get_dev_flags")
        self.assertTrue(answer["ok"], answer)
        self.assertIsInstance(answer["value"], dict)
        self.assertIn("devScreenJump", answer["value"])

        # A wrong argument type is refused with the core's text, which the page receives.
        wrong = wizard.invoke("wrong", "set_provisioning_active", {"active": "yes"})
        self.assertFalse(wrong["ok"], wrong)
        # The page itself sends set_provisioning_active false at start: take the refused call.
        core_reply = next(l for l in wizard.lines if l.get("hook") == "reply" and
                          l.get("cmd") == "set_provisioning_active" and not l.get("ok"))
        self.assertEqual(wrong["error"], core_reply["error"])
        self.assertIn("active", wrong["error"])

        unknown = wizard.invoke("unknown", "window_fly")
        self.assertFalse(unknown["ok"])
        self.assertIn("window_fly", unknown["error"])

        maximized = wizard.invoke("max", "window_is_maximized")
        self.assertEqual(maximized, dict(maximized, ok=True, value=False))

    def test_close_is_refused_while_provisioning_and_allowed_after(self):
        wizard, _ = self.start()
        window = self.window_id()
        wizard.page("loaded")
        self.assertTrue(wizard.invoke("on", "set_provisioning_active", {"active": True})["ok"])

        request = self.close_window(wizard, window)
        self.assertFalse(request["allowed"])
        event = wizard.page("event", "close-blocked to reach the page", event="close-blocked")
        self.assertGreaterEqual(event["handlers"], 1, "no page handler received close-blocked")
        # The page's own close button goes through the same guard.
        self.assertTrue(wizard.invoke("button", "window_close")["ok"])
        self.assertFalse(wizard.hook("close-request")["allowed"])
        wizard.page("event", "close-blocked to reach the page again", event="close-blocked")
        self.assertIsNone(wizard.process.poll(), "the wizard ended although closing was refused")
        self.assertEqual(self.geometry(window)["Map State"], "IsViewable")
        # The page answers close-blocked with its close dialog.
        wait_for(lambda: self.pixel(*DIALOG_BUTTON) == SPROUT_RGB,
                 "the page to show the close dialog")
        self.screenshot("close-blocked")

        self.assertTrue(wizard.invoke("off", "set_provisioning_active", {"active": False})["ok"])
        self.assertTrue(self.close_window(wizard, window)["allowed"])
        self.assertEqual(wizard.wait_exit(), 0)

    def event(self, wizard, name, what, timeout=WAIT, **payload):
        """The next event `name` that reached the page with these payload fields."""
        return wizard.expect(lambda l: l.get("hook") == "page" and l.get("type") == "event" and
                             l.get("event") == name and
                             all((l.get("payload") or {}).get(k) == v for k, v in payload.items()),
                             what, timeout=timeout)

    def walk_to_the_app_list(self, wizard, prefix):
        self.click_primary("\"Devam et\"")
        found = wizard.expect(lambda l: l.get("hook") == "reply" and
                              l.get("cmd") == "poll_device_connection" and
                              (l.get("value") or {}).get("state") == "Found",
                              "the device search to find the demo phone", timeout=60)
        self.assertTrue(found["ok"], found)
        self.click_primary("\"Evet, bu telefon\"", shot=f"{prefix}-device-found")
        listed = wizard.expect(lambda l: l.get("hook") == "reply" and l.get("cmd") == "list_apps",
                               "the app list", timeout=60)
        self.assertTrue(listed["ok"], listed)
        self.assertGreater(len(listed["value"]), 0)
        return listed["value"]

    def web_processes(self, wizard):
        """The wizard's web processes: its descendants that WebKit names so."""
        children, names = {}, {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                    stat = f.read()
            except OSError:
                continue
            names[int(entry)] = stat[stat.index("(") + 1:stat.rindex(")")]
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            children.setdefault(ppid, []).append(int(entry))
        found, todo = [], [wizard.process.pid]
        while todo:
            pid = todo.pop()
            for child in children.get(pid, []):
                todo.append(child)
                if names.get(child, "").startswith("WebKitWebProces"):
                    found.append(child)
        return found

    def kill_page(self, wizard, on_screen, shot):
        """Kills the page's web process and waits for the page to come back on
        `on_screen` with the line that says the window was reopened."""
        processes = wait_for(lambda: self.web_processes(wizard), "the page's web process")
        for pid in processes:
            os.kill(pid, signal.SIGKILL)
        wizard.hook("web-process-terminated", "the wizard to see its page's process end")
        wizard.page("loaded", "the page to load again")
        box = wait_for(lambda: self.shown(wizard, f'[data-screen="{on_screen}"]:not([hidden])'),
                       f"the page back on {on_screen}")
        self.assertGreater(box["height"], 0)
        self.assertTrue(self.shown(wizard, "#reopen-note:not([hidden])"),
                        "no line says that the window was reopened")
        self.screenshot(shot, settle=1.0)

    def confirm_clearance(self, wizard):
        """Ticks the finish screen's "told the customer" box when the screen lists apps whose
        data the setup will clear (the demo phone's WhatsApp has an account)."""
        tick = "#finish-clear:not([hidden]) #finish-clear-confirm:not([hidden]) input"
        if self.shown(wizard, tick):
            self.click_element(wizard, tick)

    def shown(self, wizard, selector):
        tag = f"shown-{time.monotonic_ns()}"
        wizard.send({"tag": tag, "rect": selector})
        found = wizard.page("rect", f"whether {selector} shows", tag=tag)
        return found if found["found"] else None

    # The four looks of a screen, in an order that changes one thing at a time.
    LOOKS = (("en", "light"), ("en", "dark"), ("tr", "dark"), ("tr", "light"))

    def set_look(self, wizard, lang, theme):
        """Puts the page in `lang` (a reload, when it changes) and `theme`."""
        if not self.shown(wizard, f'html[lang="{lang}"]'):
            self.choose_language(wizard, lang)
        if not self.shown(wizard, f'html[data-theme="{theme}"]'):
            self.click_element(wizard, "#tool-theme")
            wait_for(lambda: self.shown(wizard, f'html[data-theme="{theme}"]'),
                     f"the {theme} theme")
        # Away from the tools, whose tooltip is a window of its own.
        self.xdotool("mousemove", "5", "5")

    def test_screenshots_of_a_blocked_phone_check(self):
        """The device screen's check of a phone that refuses installs and settings from the
        computer (Samsung's Auto Blocker and a refused settings switch), in both themes and both
        languages: the card names each blocker with what to do on the phone."""
        change_scenario(self.folder, lambda scenario: scenario["devices"][0].update(
            refuses={"installs": True, "settings": True}))
        wizard, _ = self.start()
        self.window_id()
        wizard.page("loaded")
        for lang, theme in self.LOOKS:
            with self.subTest(lang=lang, theme=theme):
                self.set_look(wizard, lang, theme)
                wait_for(lambda: self.shown(wizard, '[data-screen="prepare"]:not([hidden])'),
                         "the preparation screen")
                # By the element, not by its green: the dark theme's green is another.
                self.click_element(wizard, "#prepare-continue")
                checked = wizard.expect(
                    lambda l: l.get("hook") == "reply" and l.get("cmd") == "check_phone",
                    "the phone check", timeout=60)
                self.assertTrue(checked["ok"], checked)
                self.assertFalse(checked["value"]["ready"], checked)
                codes = [b["code"] for b in checked["value"]["blockers"]]
                self.assertIn("installBlocked", codes)
                wait_for(lambda: self.shown(wizard, "#device-check-list li"), "the blockers")
                self.shown(wizard, "#device-check-again")  # scrolled into view
                self.screenshot(f"check-blocked-{lang}-{theme}", settle=1.0)
                self.click_element(wizard, "#device-back")
        self.assertFalse([l for l in wizard.lines if l.get("type") in ("csp-violation", "page-error")])

    def incomplete_lockdown(self, lang):
        """A whole setup of the demo phone, in `lang`, whose settings and grant the phone answers
        as taken but does not keep: the result screen says the phone is not locked down, names
        what it lacks with what to do, and offers "Tekrar Dene"; in both themes. (While the run
        waits for "Tekrar Dene" the page keeps its language, so each language is a run.)"""
        change_scenario(self.folder, lambda scenario: scenario.update(faults=[
            {"match": ["shell", "settings", "put", "secure"], "action": "output", "stdout": "",
             "times": 2},
            {"match": ["shell", "pm", "grant"], "action": "output", "stdout": "", "times": 1}]))
        wizard, _ = self.start()
        self.window_id()
        wizard.page("loaded")
        self.set_look(wizard, lang, "light")
        self.walk_to_the_app_list(wizard, f"lockdown-{lang}")
        self.click_primary("\"Devam et\" under the apps")
        self.primary_button("\"Kurulumu tamamla\"")
        self.confirm_clearance(wizard)
        self.click_primary("\"Kurulumu tamamla\"")
        self.event(wizard, "account-scan-update", "the request to remove the Google account",
                   timeout=120, phase="waitingManual")
        edit_phone(self.folder, "R58M40ABCDE", lambda phone: phone.update(
            accounts=[a for a in phone["accounts"] if a["type"] != "com.google"]))
        self.event(wizard, "account-scan-update", "the phone to be found ready", timeout=60,
                   phase="ready")
        self.click_primary("\"Devam Et\"")
        done = self.event(wizard, "provisioning-done", "the end of the setup", timeout=180)
        lockdown = done["payload"]["lockdown"]
        self.assertFalse(lockdown["complete"], lockdown)
        self.assertTrue(lockdown["missing"], lockdown)
        for theme in ("light", "dark"):
            self.set_look(wizard, lang, theme)
            wait_for(lambda: self.shown(wizard, "#done-incomplete:not([hidden])"),
                     "the result's word that the phone is not locked down")
            self.shown(wizard, "#done-missing")  # scrolled into view
            self.screenshot(f"lockdown-incomplete-{lang}-{theme}", settle=1.0)
            self.shown(wizard, "#done-reapply")
            self.screenshot(f"lockdown-incomplete-{lang}-{theme}-end", settle=0.5)
        self.assertFalse([l for l in wizard.lines if l.get("type") in ("csp-violation", "page-error")])

    def test_screenshots_of_an_incomplete_lockdown_en(self):
        self.incomplete_lockdown("en")

    def test_screenshots_of_an_incomplete_lockdown_tr(self):
        self.incomplete_lockdown("tr")

    @unittest.skipIf(NAMESPACE is None, "no network namespace can be made here (unshare -n)")
    def test_the_page_survives_its_web_process(self):
        """The page's web process killed on the device screen and twice during a run: the page
        comes back on the same screen each time, saying the window was reopened, and the run
        carries on to its result undisturbed. The page is drawn on the CPU here: Xvfb's OpenGL
        is Mesa's software renderer."""
        wizard, _ = self.start()
        self.window_id()
        wizard.page("loaded")
        rendering = wizard.hook("rendering", "the choice of drawing")
        self.assertTrue(rendering["cpu"], rendering)
        self.choose_language(wizard, "tr")
        self.click_primary("\"Devam et\"")
        wizard.expect(lambda l: l.get("hook") == "reply" and l.get("cmd") == "poll_device_connection",
                      "the device search", timeout=60)
        self.kill_page(wizard, "device", "reopen-1-device")
        wizard.expect(lambda l: l.get("hook") == "reply" and
                      l.get("cmd") == "poll_device_connection" and
                      (l.get("value") or {}).get("state") == "Found",
                      "the device search to find the demo phone again", timeout=60)
        self.click_primary("\"Evet, bu telefon\"")
        wizard.expect(lambda l: l.get("hook") == "reply" and l.get("cmd") == "list_apps",
                      "the app list", timeout=60)
        self.click_primary("\"Devam et\" under the apps")
        self.primary_button("\"Kurulumu tamamla\"")
        self.type_into(wizard, "#customer-name", CUSTOMER)
        self.confirm_clearance(wizard)
        # A phone slow to store its configuration that never shows its launcher back in front: the
        # device-owner screen then lasts its waits' full bounds, long enough to reopen the page
        # on it and find the run still under way.
        edit_phone(self.folder, "R58M40ABCDE", lambda phone: phone.update(
            conditions={"config": {"after_seconds": 5}, "resumed": {"never": True}}))
        self.click_primary("\"Kurulumu tamamla\"")
        wizard.hook("call", "the page's start_provisioning call", cmd="start_provisioning")
        self.event(wizard, "account-scan-update", "the request to remove the Google account",
                   timeout=120, phase="waitingManual")
        self.kill_page(wizard, "accounts", "reopen-2-accounts")
        edit_phone(self.folder, "R58M40ABCDE", lambda phone: phone.update(
            accounts=[a for a in phone["accounts"] if a["type"] != "com.google"]))
        self.event(wizard, "account-scan-update", "the phone to be found ready", timeout=60,
                   phase="ready")
        self.click_primary("\"Devam Et\"")
        self.event(wizard, "device-owner-step", "the device-owner rows to begin", timeout=60,
                   index=0, status="running")
        self.kill_page(wizard, "devowner", "reopen-3-devowner")
        window = self.window_id()
        self.assertEqual(self.close_window(wizard, window)["allowed"], False,
                         "the reopened critical screen guards the close again")
        self.xdotool("key", "Escape")  # "Kuruluma devam et"
        done = self.event(wizard, "provisioning-done", "the end of the setup", timeout=180)
        self.assertEqual(done["payload"]["missingPackages"], [])
        self.assertEqual(len([l for l in wizard.lines if l.get("hook") == "call" and
                              l.get("cmd") == "start_provisioning"]), 1, "the run was started again")
        wait_for(lambda: self.primary_button("\"Kapat\""), "the result screen")
        self.screenshot("reopen-4-done")
        phone = phone_state(self.folder, "R58M40ABCDE")
        self.assertEqual(phone["owner"], "com.quendar.launcher/.OdakDeviceAdmin")

    @unittest.skipIf(NAMESPACE is None, "no network namespace can be made here (unshare -n)")
    def test_first_setup_walk_to_the_result_then_an_editing_visit(self):
        """A first setup of the simulator's demo phone from the preparation screen to the result
        screen, by clicks on the page in Turkish, with a screenshot of each screen, and the
        handover sheet printed from the result screen; then the wizard starts again, prints the
        sheet in English from the returning operator's panel, and the same phone is an editing
        visit; a third start shows the print dialog over the window, and a fourth fails to print
        to a file that cannot be written."""
        sheet_tr = os.path.join(self.folder, "sheet-tr.pdf")
        wizard, _ = self.start(print_to=sheet_tr)
        self.window_id()
        wizard.page("loaded")
        self.choose_language(wizard, "tr")
        wait_for(lambda: self.pixel(*MARK) == SPROUT_RGB, "the page's leaf mark to be painted")
        self.screenshot("walk-1-prepare")
        apps = self.walk_to_the_app_list(wizard, "walk-2")
        found = next(l for l in wizard.lines if l.get("hook") == "reply" and
                     l.get("cmd") == "poll_device_connection" and
                     (l.get("value") or {}).get("state") == "Found")
        # "Devam et" turns green once the list shows with the essential apps ticked.
        self.click_primary("\"Devam et\" under the apps", shot="walk-3-apps")
        self.primary_button("\"Kurulumu tamamla\"")
        # The name last: a focused field has a green ring, and the support field stands in the
        # column where the green primary button is looked for.
        self.type_into(wizard, "#customer-support", SUPPORT)
        self.type_into(wizard, "#customer-name", CUSTOMER)
        self.confirm_clearance(wizard)
        self.click_primary("\"Kurulumu tamamla\"", shot="walk-4-finish")

        start = wizard.hook("call", "the page's start_provisioning call", cmd="start_provisioning")
        self.assertEqual((start["args"]["customerName"], start["args"]["serverDeviceNumber"]),
                         (CUSTOMER, SUPPORT))
        selected = start["args"]["selectedPackages"]
        # The demo phone's Google account is the operator's to remove; the wizard asks for it.
        self.event(wizard, "account-scan-update", "the request to remove the Google account",
                   timeout=120, phase="waitingManual")
        self.screenshot("walk-5-accounts-waiting", settle=1.0)
        edit_phone(self.folder, "R58M40ABCDE", lambda phone: phone.update(
            accounts=[a for a in phone["accounts"] if a["type"] != "com.google"]))
        self.event(wizard, "account-scan-update", "the phone to be found ready", timeout=60,
                   phase="ready")
        self.click_primary("\"Devam Et\"", shot="walk-6-accounts-ready")

        self.event(wizard, "device-owner-step", "the device-owner rows to begin", timeout=60,
                   index=0, status="running")
        self.screenshot("walk-7-devowner", settle=1.0)
        done = self.event(wizard, "provisioning-done", "the end of the setup", timeout=180)
        wait_for(lambda: self.primary_button("\"Kapat\""), "the result screen")
        self.screenshot("walk-8-done")
        self.assertEqual(done["payload"]["missingPackages"], [])
        relogin = done["payload"]["restoreNotes"]
        self.assertTrue(relogin, "the demo phone has no app to sign in to again")
        # The phone's name as the page showed it: the friendly name when the phone gave one.
        named = [l["value"] for l in wizard.lines if l.get("hook") == "reply" and
                 l.get("cmd") == "get_device_friendly_name" and l.get("ok") and
                 isinstance(l.get("value"), str) and l["value"].strip()]
        model = named[-1].strip() if named else found["value"]["model"]
        label = {a.get("pkg"): a["name"] for a in apps if a.get("name")}
        first_app = label.get(relogin[0]["appName"], relogin[0]["appName"])
        self.print_sheet(wizard, "#done-print", sheet_tr, [
            "Teslim Belgesi", CUSTOMER, model, SUPPORT,
            "Yeniden giriş yapman gereken uygulamalar", first_app, *relogin[0]["accounts"],
            f"Sorun olursa destek numaranla bize ulaş: {SUPPORT}"], "walk-9-sheet-tr.pdf")
        first_sheet = self.pdf_text(sheet_tr)
        # A language switch reloads the page: the result screen it shows again prints the run's
        # own sheet, with the apps' names as the phone's list gave them, in either language.
        self.choose_language(wizard, "en")
        self.screenshot("walk-10-done-en", settle=1.0)
        self.print_sheet(wizard, "#done-print", sheet_tr, [
            "Handover sheet", CUSTOMER, model, SUPPORT, "Apps to sign in to again", first_app,
            *relogin[0]["accounts"]], "walk-10-sheet-en.pdf")
        self.choose_language(wizard, "tr")
        self.print_sheet(wizard, "#done-print", sheet_tr, [first_app], "walk-11-sheet-tr.pdf")
        if first_sheet is not None:
            self.assertEqual(self.pdf_text(sheet_tr), first_sheet,
                             "the sheet after two reloads is the sheet of the page never reloaded")
        self.assertFalse([l for l in wizard.lines if l.get("type") in ("csp-violation", "page-error")])
        phone = phone_state(self.folder, "R58M40ABCDE")
        self.assertEqual(phone["owner"], "com.quendar.launcher/.OdakDeviceAdmin")
        self.assertEqual(sorted(phone["launcher"]["config"]["allowed_packages"].split(",")),
                         sorted(selected))

        # The setup is over: the window closes at once, and the next start remembers the phone.
        self.assertTrue(self.close_window(wizard, self.window_id())["allowed"])
        self.assertEqual(wizard.wait_exit(), 0)
        sheet_en = os.path.join(self.folder, "sheet-en.pdf")
        second, _ = self.start(print_to=sheet_en)
        second.page("loaded")
        profile = second.hook("reply", "the remembered profile", cmd="load_saved_profile")
        self.assertEqual(profile["value"]["phoneSerial"], "R58M40ABCDE", profile)
        # The page remembers Turkish; the returning operator turns it to English and prints the
        # phone's last sheet again, from its record.
        self.choose_language(second, "en")
        self.print_sheet(second, "#profile-print", sheet_en, [
            "Handover sheet", "Apps to sign in to again", CUSTOMER, model, SUPPORT,
            *relogin[0]["accounts"]],
            "visit-0-sheet-en.pdf")
        # The returning operator's panel is short: its button sits higher up.
        self.click_primary("\"Cihazı bağla / yönet\"", shot="visit-1-profile", top=90 + 250)
        self.walk_to_the_app_list(second, "visit-2")
        current = second.hook("reply", "the phone's current list", cmd="get_current_whitelist")
        self.assertEqual(sorted(current["value"]), sorted(selected))
        self.click_primary("\"Devam et\" under the apps", shot="visit-3-apps")
        # An editing visit's finish screen is short as well.
        self.click_primary("\"Değişiklikleri Kaydet\"", shot="visit-4-finish", top=90 + 150)
        saved = second.hook("reply", "the saved list", cmd="update_whitelist")
        self.assertTrue(saved["ok"], saved)
        self.primary_button("\"Cihazı bağla / yönet\" after saving", top=90 + 250)
        self.screenshot("visit-5-saved")
        self.assertEqual(sorted(phone_state(self.folder, "R58M40ABCDE")["launcher"]["config"]
                                ["allowed_packages"].split(",")), sorted(selected))
        self.assertFalse([l for l in second.lines if l.get("type") in ("csp-violation", "page-error")])

        # Without a file to print to, printing opens the desktop's print dialog over the window;
        # closing it prints nothing and leaves the wizard as it was.
        self.assertTrue(self.close_window(second, self.window_id())["allowed"])
        self.assertEqual(second.wait_exit(), 0)
        third, _ = self.start()
        third.page("loaded")
        window = self.window_id()
        self.click_element(third, "#profile-print")
        dialog = wait_for(lambda: [int(w) for w in run(
            "xdotool", "search", "--onlyvisible", "--classname", APP_ID,
            display=self.display).split() if int(w) != window], "the print dialog")
        self.assertEqual(len(dialog), 1, dialog)
        self.assertIn(hex(window), run("xprop", "-id", str(dialog[0]), "WM_TRANSIENT_FOR",
                                       display=self.display))
        self.screenshot("visit-6-print-dialog")
        self.x11.request_close(self.display, dialog[0])
        wait_for(lambda: run("xdotool", "search", "--onlyvisible", "--classname", APP_ID,
                             display=self.display).split() == [str(window)],
                 "the print dialog to close")
        self.assertTrue(self.close_window(third, window)["allowed"])
        self.assertEqual(third.wait_exit(), 0)
        self.assertFalse([l for l in third.lines if l.get("hook") in ("printed", "print-failed")])

        # A file that cannot be written is reported as a failed print; the window goes on.
        unwritable = os.path.join(self.folder, "no-such-folder", "sheet.pdf")
        fourth, _ = self.start(print_to=unwritable)
        fourth.page("loaded")
        self.click_element(fourth, "#profile-print")
        failed = fourth.expect(lambda l: l.get("hook") in ("printed", "print-failed"),
                               "the print to fail", timeout=60)
        self.assertEqual((failed["hook"], failed["file"]), ("print-failed", unwritable), failed)
        self.assertTrue(failed["error"])
        self.assertTrue(self.close_window(fourth, self.window_id())["allowed"])
        self.assertEqual(fourth.wait_exit(), 0)

    def test_drag_region_moves_the_window(self):
        wizard, _ = self.start()
        window = self.window_id()
        wizard.page("loaded")
        xdotool = lambda *args: subprocess.run(["xdotool", *args], check=True, timeout=WAIT,
                                               env=dict(os.environ, DISPLAY=self.display))
        # Press on the title bar (a drag region), away from its buttons.
        xdotool("mousemove", "300", "100", "mousedown", "1")
        try:
            reply = wizard.hook("reply", "the drag to start", cmd="window_start_drag")
            self.assertTrue(reply["ok"], reply)
            xdotool("mousemove", "350", "150")
            xdotool("mousemove", "400", "200")
        finally:
            xdotool("mouseup", "1")
        wait_for(lambda: (lambda g: (g["Absolute upper-left X"], g["Absolute upper-left Y"]) ==
                          ("320", "190"))(self.geometry(window)),
                 "the window to follow the pointer by (100, 100)")
        # A press on a button inside the region does not drag: the maximise button, now at
        # the window's right end minus two 46-pixel buttons.
        xdotool("mousemove", str(320 + 1000 - 46 - 23), "210", "click", "1")
        wizard.hook("call", "the maximise button's call", cmd="window_toggle_maximize")
        drags = [l for l in wizard.lines if l.get("hook") == "call" and
                 l.get("cmd") == "window_start_drag"]
        self.assertEqual(len(drags), 1, "a press on a button started a drag")

    def test_size_is_remembered_between_runs(self):
        wizard, _ = self.start()
        window = self.window_id()
        wizard.page("loaded")
        subprocess.run(["xdotool", "windowsize", str(window), "1200", "800"], check=True,
                       timeout=WAIT, env=dict(os.environ, DISPLAY=self.display))
        wizard.hook("state-saved", "the new size to be saved", width=1200, height=800)
        self.close_window(wizard, window)
        self.assertEqual(wizard.wait_exit(), 0)
        with open(self.state_file, encoding="utf-8") as state:
            self.assertEqual(json.load(state)["main"],
                             {"width": 1200, "height": 800, "maximized": False,
                              "fullscreen": False})

        second, shown = self.start()
        self.assertEqual((shown["width"], shown["height"]), (1200, 800))
        geometry = self.geometry(self.window_id())
        self.assertEqual((geometry["Width"], geometry["Height"]), ("1200", "800"))
        # Centred again: the position is not remembered.
        self.assertEqual((geometry["Absolute upper-left X"], geometry["Absolute upper-left Y"]),
                         ("120", "50"))

    def test_state_too_large_for_the_screen_is_fitted(self):
        os.makedirs(os.path.dirname(self.state_file))
        with open(self.state_file, "w", encoding="utf-8") as state:
            json.dump({"main": {"width": 1600, "height": 1200}}, state)
        wizard, shown = self.start()
        self.assertEqual((shown["width"], shown["height"]), (1440, 852))
        geometry = self.geometry(self.window_id())
        self.assertEqual((geometry["Width"], geometry["Height"],
                          geometry["Absolute upper-left X"], geometry["Absolute upper-left Y"]),
                         ("1440", "852", "0", "24"))

    def test_damaged_state_file_is_ignored(self):
        os.makedirs(os.path.dirname(self.state_file))
        with open(self.state_file, "wb") as state:
            state.write(b'{"main": {"width": "wide", \x00\xff')
        wizard, shown = self.start()
        self.assertEqual((shown["width"], shown["height"]), (1000, 720))
        wizard.page("loaded")
        self.assertIn("ignoring the window state", wizard.stderr())


class DisplayTest(unittest.TestCase):
    @unittest.skipIf(not WIZARD, "TAVELLE_WIZARD is not set")
    def test_no_display_exits_1_naming_it(self):
        for display, shown in ((None, "DISPLAY is not set"), (":9999", "DISPLAY=:9999")):
            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            env["GDK_BACKEND"] = "x11"
            if display:
                env["DISPLAY"] = display
            result = subprocess.run([WIZARD], env=env, capture_output=True, text=True,
                                    timeout=WAIT)
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertIn(f"tavelle-wizard: cannot open a display ({shown}", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
