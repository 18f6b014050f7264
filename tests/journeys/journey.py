"""The journey layer: the built kivo-desktop driven as a user drives it.

Each journey starts the shipped executable with a profile of its own against the devserver
process on 127.0.0.1, on an X server with openbox as its window manager. Widgets are found
in the accessibility tree by role and name, the pointer and keys go through XTest, and the
verdict comes from what reaches the screen: pixels, the window manager's view of the window
and the texts of the accessibility tree.

Paths come from the environment that CMake sets: KIVO_DESKTOP, KIVO_DEVSERVER and
KIVO_JOURNEY_OUT (where logs and screenshots go). KIVO_JOURNEY_SHOTS=1 saves a screenshot
at every step() as well.
"""

import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import warnings

# pyatspi 2.46 speaks to Atspi through calls its own Atspi marks as deprecated.
warnings.filterwarnings("ignore", category=DeprecationWarning, module="pyatspi.*")
import pyatspi  # noqa: E402
from Xlib import X, XK, display as xdisplay, protocol
from Xlib.ext import xtest

DESKTOP = os.environ.get("KIVO_DESKTOP", "")
DEVSERVER = os.environ.get("KIVO_DEVSERVER", "")
OUT = os.environ.get("KIVO_JOURNEY_OUT", os.path.join(tempfile.gettempdir(), "kivo-journeys"))

# The devserver's demo account (--demo-account) and the language a user has chosen: a
# profile with no language starts in English.
DEMO = "demo@kivo.local"
DEMO_PASSWORD = "demo1234"
TURKISH = {"kivo_locale_code": "tr"}

# Generous: a slow CI machine running other tests beside this one still makes it.
DEADLINE = 30.0


# The Turkish letters beyond Latin-1 have legacy Latin-2/3 keysyms, and the Turkish layouts put
# those (not the Unicode keysyms) on their keys.
LEGACY_KEYSYMS = {"ı": 0x2B9, "İ": 0x2A9, "ş": 0x1BA, "Ş": 0x1AA, "ğ": 0x2BB, "Ğ": 0x2AB}
CHARACTERS_OF_LEGACY = {keysym: char for char, keysym in LEGACY_KEYSYMS.items()}


def keysyms_for(char):
    """The keysyms that type a character, the one a layout most likely carries first."""
    code = ord(char)
    unicode_keysym = code if code < 0x100 else 0x01000000 + code
    return [k for k in (LEGACY_KEYSYMS.get(char), unicode_keysym) if k]


def character_of(keysym):
    """The character a keysym types, or None (a modifier, a function key)."""
    if 0x20 <= keysym <= 0x7E or 0xA0 <= keysym <= 0xFF:
        return chr(keysym)
    if keysym & 0xFF000000 == 0x01000000:
        return chr(keysym & 0xFFFFFF)
    return CHARACTERS_OF_LEGACY.get(keysym)


class JourneyTimeout(AssertionError):
    pass


def wait_until(condition, what, timeout=DEADLINE, interval=0.05):
    """The one waiter: polls condition() until it gives a true value, which it returns.

    An exception from condition() counts as "not yet" (a widget may vanish between being
    found and being read); the last one is named when the deadline passes.
    """
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except Exception as error:  # noqa: BLE001 - "not yet", named at the deadline
            last_error = error
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise JourneyTimeout(f"waited {timeout:.0f} s for {what}{detail}")
        time.sleep(interval)


def log(message):
    print(f"[journey {time.strftime('%H:%M:%S')}] {message}", flush=True)


# --- X server, window manager, pointer, keys, pixels ---


class Screen:
    """One X server (a private Xvfb unless given a display) with openbox managing it."""

    def __init__(self, size="1600x900", display_name=None):
        self.processes = []
        if display_name is None:
            read_end, write_end = os.pipe()
            xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp",
                 "-screen", "0", f"{size}x24"],
                pass_fds=(write_end,), stderr=subprocess.DEVNULL)
            os.close(write_end)
            self.processes.append(xvfb)
            with os.fdopen(read_end) as numbers:
                number = numbers.readline().strip()
            if not number:
                raise RuntimeError("Xvfb did not start")
            display_name = f":{number}"
        self.name = display_name
        self.x = xdisplay.Display(display_name)
        self.root = self.x.screen().root
        self._start_window_manager()

    def _start_window_manager(self):
        env = dict(os.environ, DISPLAY=self.name)
        self.processes.append(subprocess.Popen(
            ["openbox", "--sm-disable"], env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        # The manager's selection, not _NET_SUPPORTING_WM_CHECK: that property outlives an
        # earlier manager of the same display, the selection goes with its owner.
        selection = self.atom(f"WM_S{self.x.get_default_screen()}")
        wait_until(lambda: self.x.get_selection_owner(selection) != X.NONE,
                   "openbox to manage the screen")

    def close(self):
        for process in reversed(self.processes):
            stop_process(process)
        self.processes.clear()

    @property
    def size(self):
        screen = self.x.screen()
        return screen.width_in_pixels, screen.height_in_pixels

    # Properties and the window manager's view.

    def atom(self, name):
        return self.x.intern_atom(name)

    def _property(self, window, name, kind=X.AnyPropertyType):
        reply = window.get_full_property(self.atom(name), kind)
        return reply.value if reply else None

    def client_windows(self):
        return [self.x.create_resource_object("window", w)
                for w in (self._property(self.root, "_NET_CLIENT_LIST") or [])]

    def windows_of(self, pid):
        found = []
        for window in self.client_windows():
            try:
                pids = self._property(window, "_NET_WM_PID")
                if pids and pids[0] == pid:
                    found.append(window)
            except Exception:  # noqa: BLE001 - a window gone while listed
                pass
        return found

    def popups(self):
        """Viewable override-redirect windows on the root: open menus, tooltips, our own."""
        found = set()
        for window in self.root.query_tree().children:
            try:
                attributes = window.get_attributes()
                if attributes.override_redirect and attributes.map_state == X.IsViewable:
                    found.add(window.id)
            except Exception:  # noqa: BLE001 - a window gone while listed
                pass
        return found

    def title(self, window):
        name = self._property(window, "_NET_WM_NAME")
        return name.decode() if isinstance(name, bytes) else (name or "")

    def wm_state(self, window):
        atoms = self._property(window, "_NET_WM_STATE") or []
        return {self.x.get_atom_name(a) for a in atoms}

    def is_viewable(self, window):
        return window.get_attributes().map_state == X.IsViewable

    def geometry(self, window):
        """(x, y, width, height) of a client window on the root."""
        g = window.get_geometry()
        origin = window.translate_coords(self.root, 0, 0)
        return (-origin.x, -origin.y, g.width, g.height)

    def _client_message(self, window, kind, data):
        event = protocol.event.ClientMessage(
            window=window, client_type=self.atom(kind), data=(32, (data + [0] * 5)[:5]))
        self.root.send_event(event, event_mask=X.SubstructureRedirectMask |
                             X.SubstructureNotifyMask)
        self.x.flush()

    def ask_to_minimise(self, window):
        # What a task bar sends: the ICCCM request to iconify.
        self._client_message(window, "WM_CHANGE_STATE", [3])

    def ask_to_resize(self, window, width, height):
        """What a pager sends to size a window: _NET_MOVERESIZE_WINDOW with width and
        height only, the window's own gravity."""
        self._client_message(window, "_NET_MOVERESIZE_WINDOW",
                             [(1 << 10) | (1 << 11) | (2 << 12), 0, 0, width, height])

    def ask_to_activate(self, window):
        # What a task bar sends to bring a window back: _NET_ACTIVE_WINDOW from a pager.
        self._client_message(window, "_NET_ACTIVE_WINDOW", [2, X.CurrentTime])

    def ask_to_move(self, window, x, y):
        """What a pager sends to place a window: _NET_MOVERESIZE_WINDOW with x and y only."""
        self._client_message(window, "_NET_MOVERESIZE_WINDOW",
                             [(1 << 8) | (1 << 9) | (2 << 12), int(x), int(y), 0, 0])

    def ask_to_close(self, window):
        """What a task bar's "Close" sends: _NET_CLOSE_WINDOW, which the window manager
        turns into the window's WM_DELETE_WINDOW."""
        self._client_message(window, "_NET_CLOSE_WINDOW", [X.CurrentTime, 2])

    def window_titled(self, title):
        """A managed window with this title, of any process, or None."""
        for window in self.client_windows():
            try:
                if self.title(window) == title:
                    return window
            except Exception:  # noqa: BLE001 - a window gone while listed
                pass
        return None

    # Pointer and keys, through XTest.

    def move(self, x, y):
        xtest.fake_input(self.x, X.MotionNotify, x=int(x), y=int(y))
        self.x.sync()

    def pointer(self):
        reply = self.root.query_pointer()
        return reply.root_x, reply.root_y

    def button(self, down, number=1):
        xtest.fake_input(self.x, X.ButtonPress if down else X.ButtonRelease, number)
        self.x.sync()

    def click(self, x, y, number=1, count=1):
        self.move(x, y)
        for _ in range(count):
            self.button(True, number)
            self.button(False, number)
            if count > 1:
                time.sleep(0.03)

    def wheel(self, x, y, clicks):
        """Turns the wheel over a point: positive clicks scroll down."""
        self.move(x, y)
        for _ in range(abs(clicks)):
            self.button(True, 5 if clicks > 0 else 4)
            self.button(False, 5 if clicks > 0 else 4)

    def drag(self, start, end, steps=12):
        """Press, move and release as a hand does. A window manager that takes a move or
        resize over starts from where the pointer is when it is asked: the first step (the
        application's drag threshold) is spent before that, the rest is followed."""
        self.move(*start)
        self.button(True)
        for i in range(1, steps + 1):
            self.move(start[0] + (end[0] - start[0]) * i / steps,
                      start[1] + (end[1] - start[1]) * i / steps)
            # The window manager moves and resizes on motion events, one at a time.
            time.sleep(0.2 if i == 1 else 0.02)
        self.button(False)
        # A window manager behind on its events still holds the pointer from the move or
        # resize, and would take the next press in place of the window under it.
        wait_until(self.pointer_free, "the window manager to let the pointer go after a drag")

    def pointer_free(self):
        """Whether no client holds the pointer grabbed: tried by grabbing it for a moment,
        the one way X tells."""
        status = self.root.grab_pointer(False, 0, X.GrabModeAsync, X.GrabModeAsync, X.NONE,
                                        X.NONE, X.CurrentTime)
        if status == X.GrabSuccess:
            self.x.ungrab_pointer(X.CurrentTime)
        self.x.sync()
        return status == X.GrabSuccess

    def set_layout(self, layout):
        """The keyboard layout of this X server, as a user picks it ("tr", "us")."""
        subprocess.run(["setxkbmap", "-display", self.name, "-layout", layout], check=True)
        info = self.x.display.info
        self.x._update_keymap(info.min_keycode, info.max_keycode - info.min_keycode + 1)

    def pressed_keys(self):
        """The keycodes the X server holds down (XQueryKeymap)."""
        return [byte * 8 + bit for byte, bits in enumerate(self.x.query_keymap())
                for bit in range(8) if bits & (1 << bit)]

    def _layout_keycode(self, keysym):
        for keycode, index in self.x.keysym_to_keycodes(keysym):
            if index in (0, 1):
                return keycode, index == 1
        return None

    def _keycode(self, keysym):
        found = self._layout_keycode(keysym)
        if found:
            return found
        # A character the layout lacks: bound to a spare key for the moment.
        spare = self._spare_keycode()
        self.x.change_keyboard_mapping(spare, [(keysym, keysym)])
        self.x.sync()
        return spare, False

    def _spare_keycode(self):
        first = self.x.display.info.min_keycode
        count = self.x.display.info.max_keycode - first + 1
        mapping = self.x.get_keyboard_mapping(first, count)
        for offset in range(count - 1, -1, -1):
            if not any(mapping[offset]):
                return first + offset
        raise RuntimeError("no spare keycode")

    def key(self, name):
        """A key by its keysym name ("Return", "Escape"), or a combination ("ctrl+a")."""
        parts = name.split("+")
        modifiers = [{"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L"}[p.lower()]
                     for p in parts[:-1]]
        codes = [self.x.keysym_to_keycode(XK.string_to_keysym(m)) for m in modifiers]
        keysym = XK.string_to_keysym(parts[-1])
        if not keysym:
            raise ValueError(f"no keysym {parts[-1]!r}")
        keycode, shifted = self._keycode(keysym)
        if shifted:
            codes.append(self.x.keysym_to_keycode(XK.string_to_keysym("Shift_L")))
        self._press(codes + [keycode])

    def _press(self, codes):
        for code in codes:
            xtest.fake_input(self.x, X.KeyPress, code)
        for code in reversed(codes):
            xtest.fake_input(self.x, X.KeyRelease, code)
        self.x.sync()

    def type_text(self, text):
        shift = self.x.keysym_to_keycode(XK.string_to_keysym("Shift_L"))
        for char in text:
            candidates = keysyms_for(char)
            found = next(filter(None, map(self._layout_keycode, candidates)), None)
            keycode, shifted = found or self._keycode(candidates[-1])
            self._press([shift, keycode] if shifted else [keycode])
            time.sleep(0.01)

    # The clipboard, through xclip as any other program on this screen.

    def copy_text(self, text):
        """Puts text on this X server's clipboard; xclip stays its owner until another
        program takes it."""
        subprocess.run(["xclip", "-display", self.name, "-selection", "clipboard", "-i"],
                       input=text.encode(), check=True)

    def clipboard_text(self):
        reply = subprocess.run(["xclip", "-display", self.name, "-selection", "clipboard",
                                "-o"], capture_output=True, timeout=5)
        return reply.stdout.decode() if reply.returncode == 0 else None

    # What reaches the screen.

    def pixel(self, x, y):
        data = self.root.get_image(int(x), int(y), 1, 1, X.ZPixmap, 0xFFFFFFFF).data
        return data[2], data[1], data[0]

    def region(self, x, y, width, height):
        """Raw BGRX bytes of a rectangle of the root window."""
        return self.root.get_image(int(x), int(y), int(width), int(height), X.ZPixmap,
                                   0xFFFFFFFF).data

    def count_colour(self, box, colour, tolerance=40, stride=4):
        """How many pixels of a rectangle show this colour, sampling every stride-th one."""
        x, y, width, height = box
        data = self.region(x, y, width, height)
        count = 0
        for row in range(0, height, stride):
            start = row * width * 4
            for offset in range(start, start + width * 4, stride * 4):
                if (abs(data[offset + 2] - colour[0]) <= tolerance
                        and abs(data[offset + 1] - colour[1]) <= tolerance
                        and abs(data[offset] - colour[2]) <= tolerance):
                    count += 1
        return count * stride * stride

    def colour_box(self, box, colour, tolerance=40, stride=2):
        """The bounding box (x, y, width, height) on the root of the pixels of a rectangle
        that show this colour, or None."""
        x, y, width, height = box
        data = self.region(x, y, width, height)
        xs, ys = [], []
        for row in range(0, height, stride):
            start = row * width * 4
            for column in range(0, width, stride):
                offset = start + column * 4
                if (abs(data[offset + 2] - colour[0]) <= tolerance
                        and abs(data[offset + 1] - colour[1]) <= tolerance
                        and abs(data[offset] - colour[2]) <= tolerance):
                    xs.append(column)
                    ys.append(row)
        if not xs:
            return None
        return (x + min(xs), y + min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)

    def colour_window(self, box, colour):
        """A plain window of one colour of our own, outside the window manager's care."""
        x, y, width, height = box
        screen = self.x.screen()
        window = self.root.create_window(
            x, y, width, height, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
            background_pixel=(colour[0] << 16) | (colour[1] << 8) | colour[2],
            override_redirect=True)
        window.map()
        self.x.sync()
        return window

    def screenshot(self, path):
        self.start_screenshot(path).wait()
        return path

    def start_screenshot(self, path):
        """The capture runs beside the caller: `import` takes a second or more to start on a
        loaded machine, longer than some of the windows a check has to catch."""
        os.makedirs(os.path.dirname(path), exist_ok=True)
        return subprocess.Popen(["import", "-display", self.name, "-window", "root", path],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class InputRecorder:
    """A plain X client of our own: a window of one colour that takes the keyboard focus when
    clicked, as a text field does, and records the pointer and keys it receives, read as an
    X client reads them (the keyboard map of the moment, Shift for the second level)."""

    EVENTS = (X.ButtonPressMask | X.ButtonReleaseMask | X.ButtonMotionMask | X.KeyPressMask
              | X.KeyReleaseMask)

    def __init__(self, screen, box, colour):
        self.box = box
        self.events = []
        self._lock = threading.Lock()
        self._stop = False
        # A connection of its own: python-xlib's displays are not shared between threads.
        self._x = xdisplay.Display(screen.name)
        root = self._x.screen().root
        x, y, width, height = box
        self._window = root.create_window(
            x, y, width, height, 0, self._x.screen().root_depth, X.InputOutput,
            X.CopyFromParent, override_redirect=True, event_mask=self.EVENTS,
            background_pixel=(colour[0] << 16) | (colour[1] << 8) | colour[2])
        self._window.map()
        self._x.sync()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def close(self):
        if self._stop:
            return
        self._stop = True
        self._thread.join(2)
        self._x.close()

    def _run(self):
        while not self._stop:
            readable, _, _ = select.select([self._x.fileno()], [], [], 0.05)
            while readable and self._x.pending_events():
                self._take(self._x.next_event())
            readable = None

    def _take(self, event):
        if event.type == X.MappingNotify:
            self._x.refresh_keyboard_mapping(event)
            return
        kinds = {X.ButtonPress: "press", X.ButtonRelease: "release", X.MotionNotify: "motion",
                 X.KeyPress: "key", X.KeyRelease: "key up"}
        kind = kinds.get(event.type)
        if kind is None:
            return
        record = {"kind": kind, "x": event.event_x, "y": event.event_y, "time": event.time,
                  "ctrl": bool(event.state & X.ControlMask),
                  "shift": bool(event.state & X.ShiftMask)}
        if kind in ("press", "release"):
            record["button"] = event.detail
            if kind == "press":
                self._window.set_input_focus(X.RevertToParent, X.CurrentTime)
                self._x.flush()
        elif kind in ("key", "key up"):
            record["keycode"] = event.detail
            record["char"] = self._character(event.detail, record["shift"])
        with self._lock:
            self.events.append(record)

    def _character(self, keycode, shift):
        first = self._x.keycode_to_keysym(keycode, 0)
        second = self._x.keycode_to_keysym(keycode, 1)
        char = character_of(second if shift and second else first)
        # A key with one symbol types its capital on the second level (the X rule).
        return char.upper() if char and shift and not second else char

    def taken(self, kind=None):
        with self._lock:
            return [e for e in self.events if kind is None or e["kind"] == kind]

    def clear(self):
        with self._lock:
            self.events.clear()

    def typed(self):
        """The text the key presses typed; a key with Control held reads as "^x"."""
        return "".join(("^" + e["char"]) if e["ctrl"] else e["char"]
                       for e in self.taken("key") if e["char"])


def luminance(colour):
    r, g, b = colour
    return 0.299 * r + 0.587 * g + 0.114 * b


def near_each(actual, expected, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(actual, expected))


def close_to(colour, expected, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def stop_process(process, grace=5.0):
    if process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


# --- The devserver process ---


class DevServer:
    def __init__(self, folder, demo_account=None):
        self.log_path = os.path.join(folder, "devserver.log")
        self.folder = folder
        self.demo_account = demo_account
        self.port = 0
        self.process = None
        self.start()

    def start(self):
        args = [DEVSERVER, "--port", str(self.port)]
        if self.demo_account:
            args += ["--demo-account", self.demo_account]
        # Appended to: a restarted server's lines follow the first one's.
        self._log = open(self.log_path, "a", encoding="utf-8")
        self.process = subprocess.Popen(args, stdout=self._log, stderr=subprocess.STDOUT)
        url = wait_until(lambda: self._listening(), "the devserver to listen")
        self.url = url
        self.port = int(url.rsplit(":", 1)[1])

    def _listening(self):
        if self.process.poll() is not None:
            raise RuntimeError(f"the devserver ended ({self.process.returncode})")
        found = re.findall(r"^listening (\S+)$", self.log(), re.M)
        return found[-1] if found else None

    def log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def verification_code(self, email):
        pattern = rf"^verification code for {re.escape(email)}: (\S+)$"
        return wait_until(lambda: (re.findall(pattern, self.log(), re.M) or [None])[-1],
                          f"a verification code for {email} in the devserver's log")

    def stop(self):
        stop_process(self.process)
        self._log.close()


# --- The application ---


class App:
    """One kivo-desktop process with a profile of its own, on a Screen."""

    def __init__(self, screen, server, folder, name="app", extra_env=None, preferences=None):
        self.screen = screen
        self.folder = folder
        self.name = name
        profile = os.path.join(folder, f"{name}-profile")
        os.makedirs(os.path.join(profile, "Kivo"), exist_ok=True)
        # As scripts/run points the app at the server: the profile's preferences.
        lines = ["[General]", f"kivo_api_base_url={server.url}"]
        lines += [f"{k}={v}" for k, v in (preferences or {}).items()]
        with open(os.path.join(profile, "Kivo", "preferences.ini"), "w") as f:
            f.write("\n".join(lines) + "\n")
        home = os.path.join(folder, f"{name}-home")
        os.makedirs(home, exist_ok=True)
        env = dict(os.environ, DISPLAY=screen.name, XDG_CONFIG_HOME=profile, HOME=home,
                   QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   KIVO_RTC_ICE_ADDRESSES="127.0.0.1")
        env.pop("WAYLAND_DISPLAY", None)
        env.update(extra_env or {})
        self.log_path = os.path.join(folder, f"{name}.log")
        self._log = open(self.log_path, "w", encoding="utf-8")
        self.process = subprocess.Popen([DESKTOP], env=env, cwd=home, stdout=self._log,
                                        stderr=subprocess.STDOUT)
        self.pid = self.process.pid
        log(f"{name}: started kivo-desktop (pid {self.pid}) on {screen.name}")

    def close(self):
        stop_process(self.process)
        self._log.close()

    # The window as the window manager sees it.

    def window(self, title="Kivo Desktop"):
        def found():
            self._check_running()
            for w in self.screen.windows_of(self.pid):
                if self.screen.title(w) == title:
                    return w
            return None
        try:
            return wait_until(found, f"{self.name}'s window \"{title}\"")
        except JourneyTimeout as timeout:
            seen = [(w.id, self.screen.title(w), self.screen._property(w, "_NET_WM_PID"))
                    for w in self.screen.client_windows()]
            raise JourneyTimeout(f"{timeout}; the window manager lists {seen}") from None

    def _check_running(self):
        if self.process.poll() is not None:
            raise AssertionError(f"{self.name} ended with {self.process.returncode}")

    def kill(self):
        """Ends the process at once, as a crash or the task manager would."""
        self.process.kill()
        self.process.wait()

    # The accessibility tree.

    def accessible(self):
        def found():
            self._check_running()
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                child = desktop.getChildAtIndex(i)
                if child is not None and child.get_process_id() == self.pid:
                    return child
            return None
        return wait_until(found, f"{self.name} in the accessibility tree")

    def nodes(self, showing=True):
        """Every node of the tree, depth first; only those on screen unless told."""
        result = []

        def visit(node):
            try:
                if node is None or (showing and
                                    not node.getState().contains(pyatspi.STATE_SHOWING)):
                    return
                children = [node.getChildAtIndex(i) for i in range(node.childCount)]
            except Exception:  # noqa: BLE001 - a node gone while the tree is read
                return
            result.append(node)
            for child in children:
                visit(child)

        root = self.accessible()
        # Atspi caches the children it has read and learns of changes only from events,
        # which nothing here listens to: a dialog window opened later would stay unseen.
        root.clear_cache()
        for i in range(root.childCount):
            visit(root.getChildAtIndex(i))
        return result

    def find_all(self, name=None, role=None, contains=None, showing=True):
        matches = []
        for node in self.nodes(showing):
            if role is not None and node.getRoleName() != role:
                continue
            label = label_of(node)
            if name is not None and label != name:
                continue
            if contains is not None and contains not in label:
                continue
            matches.append(node)
        return matches

    def find(self, name=None, role=None, contains=None, near=None, timeout=DEADLINE):
        """A node on screen with this name (and role); waits for it to show. Where a name
        stands more than once (a dialog's "Kapat" and the window's), near= picks the one
        closest to another node, as the eye does."""
        what = " ".join(p for p in (role, repr(name) if name else None,
                                    f"containing {contains!r}" if contains else None) if p)

        def found():
            matches = self.find_all(name, role, contains)
            if near is not None and matches:
                return min(matches, key=lambda node: distance(node, near))
            return matches[0] if matches else None
        return wait_until(found, f"{self.name}: {what} on screen", timeout)

    def gone(self, name=None, role=None, contains=None, timeout=DEADLINE):
        what = name or contains or role
        wait_until(lambda: not self.find_all(name, role, contains),
                   f"{self.name}: {what!r} to leave the screen", timeout)

    def describe(self):
        """The tree on screen, one node a line: what a journey that failed looked at."""
        lines = []
        for node in self.nodes():
            try:
                x, y, w, h = extents(node)
                lines.append(f"{node.getRoleName():14} {label_of(node)!r} @{x},{y} {w}x{h}")
            except Exception as error:  # noqa: BLE001 - a node gone while described
                lines.append(f"(gone: {error!r})")
        return "\n".join(lines)

    def texts(self):
        return [label_of(n) for n in self.nodes()]

    def sign_in(self, email, password):
        """Fills the sign-in page on screen and presses its button."""
        self.type_into(self.find("E-posta", role="text"), email)
        self.type_into(self.find("Sifre", role="password text"), password)
        self.press("Giris Yap", role="push button")

    def click(self, node, count=1):
        x, y, w, h = extents(node)
        self.screen.click(x + w // 2, y + h // 2, count=count)

    def scroll_to(self, find):
        """Turns the wheel over the scroll area that holds the node find() gives until the
        node shows whole inside it, as a user scrolls to a control below the fold; returns
        that node. Judged by the area's viewport, not by the window around it: a dialog's
        bottom bar covers what lies past the viewport yet inside the dialog."""

        def inside():
            node = find()
            viewport = clip_of(node)
            if viewport is None:
                return node
            left, top, width, height = extents(viewport)
            x, y, w, h = extents(node)
            if top <= y and y + h <= top + height:
                return node
            self.screen.wheel(left + width // 2, top + height // 2, 1 if y > top else -1)
            return None
        return wait_until(inside, f"{self.name}: a control scrolled into view", interval=0.15)

    def press(self, name, role="push button", **kwargs):
        node = self.find(name, role, **kwargs)
        wait_until(lambda: node.getState().contains(pyatspi.STATE_ENABLED),
                   f"{self.name}: {name!r} to be enabled")
        # Aimed at where it rests, as the eye does: a page's entrance moves its buttons, and
        # a click at where one was a moment ago lands beside it.
        seen = []

        def resting():
            seen.append(extents(node))
            return len(seen) > 1 and seen[-1] == seen[-2]
        wait_until(resting, f"{self.name}: {name!r} to rest", interval=0.1)
        # And once nothing lies over it: a toast takes the clicks under it for its 3 s.
        wait_until(lambda: not self.covering(node), f"{self.name}: {name!r} uncovered")
        self.click(node)
        return node

    def covering(self, node):
        """The named cards (toasts) drawn over a node."""
        def key(n):
            return (n.getRoleName(), n.name, extents(n))
        ancestors = set()
        parent = node.parent
        while parent is not None and parent.getRoleName() != "application":
            ancestors.add(key(parent))
            parent = parent.parent
        x, y, w, h = extents(node)
        over = []
        passed = False
        # Qt draws a later sibling over an earlier one: only what follows the node in the
        # tree can lie over it.
        for other in self.nodes():
            if not passed:
                passed = key(other) == key(node)
                continue
            if other.getRoleName() != "filler":
                continue
            ox, oy, ow, oh = extents(other)
            inside = x <= ox and y <= oy and ox + ow <= x + w and oy + oh <= y + h
            if (other.name and not inside and key(other) not in ancestors
                    and ox < x + w and x < ox + ow and oy < y + h and y < oy + oh):
                over.append(other.name)
        return over

    def type_into(self, node, text):
        self.click(node)
        wait_until(lambda: node.getState().contains(pyatspi.STATE_FOCUSED),
                   f"{self.name}: the field {label_of(node)!r} to take the focus")
        self.screen.type_text(text)

    def choose_in_file_dialog(self, title, path):
        """Types a path into the name field of the file dialog with this title and accepts
        it with Enter, as a user does who knows where the file is."""
        dialog = self.find(title, role="dialog")
        left, top, width, height = extents(dialog)

        def field():
            for node in self.find_all(role="text"):
                x, y, _, _ = extents(node)
                if left <= x < left + width and top <= y < top + height:
                    return node
            return None
        self.type_into(wait_until(field, f"{self.name}: the name field of {title!r}"), path)
        self.screen.key("Return")
        self.gone(title, role="dialog")


class WindowProcess(App):
    """A window that another process of the app opened on the same screen (a detached
    viewer window, which the main window starts itself): read through its tree and the
    window manager as an App is, found by the _NET_WM_PID its window carries."""

    def __init__(self, screen, window, name):  # noqa: super() starts a process; this finds one
        self.screen = screen
        self.name = name
        self.process = None
        self.handle = window
        self.pid = screen._property(window, "_NET_WM_PID")[0]

    def _check_running(self):
        try:
            os.kill(self.pid, 0)
        except ProcessLookupError:
            raise AssertionError(f"{self.name} (pid {self.pid}) has ended") from None

    def close(self):
        pass


def label_of(node):
    """What a user reads on a node: its accessible name, else its text, else its tooltip
    (an icon button says what it does only there)."""
    name = node.name or ""
    if name:
        return name
    try:
        text = node.queryText()
        name = text.getText(0, text.characterCount)
    except NotImplementedError:
        name = ""
    return name or description_of(node)


def clip_of(node):
    """The nearest ancestor smaller than the child it holds (a scroll area's viewport, which
    shows part of its content), or None when the whole chain is shown."""
    child, parent = node, node.parent
    while parent is not None:
        _, _, child_width, child_height = extents(child)
        _, _, width, height = extents(parent)
        if height < child_height or width < child_width:
            return parent
        child, parent = parent, parent.parent
    return None


def description_of(node):
    return node.description or ""


def distance(a, b):
    ax, ay, aw, ah = extents(a)
    bx, by, bw, bh = extents(b)
    return abs(ax + aw / 2 - bx - bw / 2) + abs(ay + ah / 2 - by - bh / 2)


def extents(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


# --- The test case ---


class JourneyCase(unittest.TestCase):
    """A journey: its folder, its processes, and a screenshot of every screen on failure."""

    def setUp(self):
        self.started = time.monotonic()
        self.folder = os.path.join(OUT, self.id().split(".", 1)[-1])
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        self.screens = []
        self.apps = []
        self._steps = 0
        self._shots = []
        self._problems_before = self._problems()
        log(f"--- {self.id()} (output in {self.folder})")

    def add_screen(self, size="1600x900", display_name=None):
        screen = Screen(size, display_name)
        self.screens.append(screen)
        self.addCleanup(screen.close)
        return screen

    def start_server(self, **kwargs):
        server = DevServer(self.folder, **kwargs)
        self.addCleanup(server.stop)
        return server

    def start_app(self, screen, server, **kwargs):
        app = App(screen, server, self.folder, **kwargs)
        self.apps.append(app)
        self.addCleanup(app.close)
        return app

    def start_one_app(self, **app_kwargs):
        """The usual journey: the screen tests/with-xvfb gave, the devserver and one app."""
        self.screen = self.add_screen(display_name=os.environ["DISPLAY"])
        self.server = self.start_server()
        self.app = self.start_app(self.screen, self.server, **app_kwargs)

    def start_signed_in(self, preferences=None):
        """One app signed in as the devserver's demo account, in Turkish, on the rail's
        first section."""
        self.screen = self.add_screen(display_name=os.environ["DISPLAY"])
        self.server = self.start_server(demo_account=f"{DEMO}:{DEMO_PASSWORD}")
        self.app = self.start_app(self.screen, self.server,
                                  preferences={**TURKISH, **(preferences or {})})
        self.app.window()
        self.app.press("Oturum Aç")
        self.app.sign_in(DEMO, DEMO_PASSWORD)
        self.app.find("Cikis", role="push button")

    def step(self, what):
        self._steps += 1
        log(what)
        if os.environ.get("KIVO_JOURNEY_SHOTS") == "1":
            # The check that follows the step must not wait for its picture.
            stem = f"step{self._steps:02d}"
            for i, screen in enumerate(self.screens):
                self._shots.append(screen.start_screenshot(
                    os.path.join(self.folder, f"{stem}-screen{i}.png")))

    def _finish_shots(self):
        # Before the screens close, so that every picture is of a screen still there.
        for shot in self._shots:
            try:
                shot.wait(timeout=30)
            except subprocess.TimeoutExpired:
                shot.kill()
                shot.wait()
        self._shots = []

    def _shoot(self, stem):
        paths = []
        for i, screen in enumerate(self.screens):
            paths.append(screen.screenshot(os.path.join(self.folder, f"{stem}-screen{i}.png")))
        return paths

    def _problems(self):
        # unittest files a failure with its result as it happens, before tearDown runs.
        result = getattr(getattr(self, "_outcome", None), "result", None)
        return len(result.failures) + len(result.errors) if result is not None else 0

    def tearDown(self):
        self._finish_shots()
        if self._problems() > self._problems_before:
            for path in self._shoot("failure"):
                log(f"FAILED: screenshot of the screen at {path}")
            for app in self.apps:
                path = os.path.join(self.folder, f"failure-{app.name}-tree.txt")
                try:
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(app.describe())
                    log(f"FAILED: {app.name}'s accessibility tree at {path}")
                except Exception as error:  # noqa: BLE001 - the app may be the failure
                    log(f"FAILED: {app.name}'s accessibility tree unreadable: {error!r}")
        log(f"--- {self.id()} took {time.monotonic() - self.started:.1f} s")


class SessionCase(JourneyCase):
    """Two people, two kivo-desktop processes on two X screens: the viewer on the screen
    tests/with-xvfb gave, the host on a private one. join() takes them through the join as
    they would: the host shares its whole screen, and the join ends when the viewer shows
    it (a window of one colour beside the host's window, MARK, reaches the viewer's)."""

    MARK = (20, 200, 80)
    MARK_BOX = (10, 200, 140, 420)

    host_preferences = None
    viewer_preferences = None

    def setUp(self):
        super().setUp()
        self.viewer_screen = self.add_screen(display_name=os.environ["DISPLAY"])
        self.host_screen = self.add_screen()
        self.server = self.start_server()
        self.host = self.start_app(self.host_screen, self.server, name="host",
                                   preferences=self.host_preferences)
        self.viewer = self.start_app(self.viewer_screen, self.server, name="viewer",
                                     preferences=self.viewer_preferences)

    def marks_on_viewer(self):
        return self.viewer_screen.count_colour(self.viewer_box(), self.MARK)

    def join(self):
        """The join through both windows, until the host's picture shows on the viewer's."""
        host, viewer = self.host, self.viewer
        self.host_screen.colour_window(self.MARK_BOX, self.MARK)
        host.window()
        viewer.window()

        code, password = self.start_share(host)

        self.step("viewer: Bağlantıya Katıl, code, password, Enter")
        viewer.press("Bağlantıya Katıl")
        viewer.type_into(viewer.find("1 234 567", role="text"), code.replace(" ", ""))
        viewer.type_into(viewer.find("0000", role="password text"), password)
        if self.marks_on_viewer():
            raise AssertionError("the host's picture shows before any share")
        self.viewer_screen.key("Return")

        self.approve(host)
        self.step("viewer: the host's picture on the viewer's screen")
        wait_until(lambda: self.marks_on_viewer() > 4000,
                   "the host's mark in the viewer's window")
        return code

    def start_share(self, host):
        """The host's "Paylaşımı Başlat" and "Paylasimi Baslat": the code and password its
        window shows."""
        self.step(f"{host.name}: Paylaşımı Başlat, then start sharing: a code and a password")
        if not host.find_all("Paylasimi Baslat", role="push button"):
            host.press("Paylaşımı Başlat")
        host.press("Paylasimi Baslat")
        code = wait_until(lambda: self.session_code(host), f"{host.name}'s session code")
        password = wait_until(lambda: self.password(host), f"{host.name}'s password")
        log(f"{host.name} shows code {code!r} and password {password!r}")
        return code, password

    def approve(self, host):
        """The host approves the request in its dialog and picks its screen."""
        self.step(f"{host.name}: the request arrives and is approved in its dialog")
        host.find("Baglanti Istegi")
        host.press("Evet, Kabul Et")
        self.step(f"{host.name}: the screen is picked in the picker")
        host.find("Paylasmak istediginizi secin")
        host.press("Ekran 1", role="filler")
        host.press("Paylas")

    def dialog_fields(self):
        """The code and password fields of the viewer's open "Yeni Baglanti" dialog (the
        workspace draws it inside its window), each found under its label: the code field
        reads as the code it holds once it holds one."""
        viewer = self.viewer
        return (viewer.find(role="text", near=viewer.find("Kod", role="label")),
                viewer.find(role="password text", near=viewer.find("Sifre", role="label")))

    def connect(self, code, password):
        """Types the code and password over what the dialog's fields hold, then Enter."""
        fields = self.dialog_fields()
        for field, text in zip(fields, (code.replace(" ", ""), password)):
            self.viewer.type_into(field, "")
            self.viewer_screen.key("ctrl+a")
            self.viewer_screen.type_text(text)
        self.viewer_screen.key("Return")
        self.viewer.gone("Coklu Uzak Baglanti", role="label")

    def session_code(self, host=None):
        for node in (host or self.host).find_all(role="label"):
            if re.fullmatch(r"\d \d{3} \d{3}", label_of(node)):
                return label_of(node)
        return None

    def password(self, host=None):
        # The value of the tile that the label "Sifre" heads.
        label = (host or self.host).find("Sifre", role="label")
        tile = label.parent
        for i in range(tile.childCount):
            child = tile.getChildAtIndex(i)
            text = label_of(child)
            if child.getRoleName() == "label" and text != "Sifre":
                if set(text) == {"*"}:
                    raise AssertionError("the password is masked")
                return text
        return None

    def viewer_box(self):
        return self.viewer_screen.geometry(self.viewer.window())

    def on_viewer(self, colour):
        """Where a colour of the host's screen shows in the viewer's window, or None."""
        return self.viewer_screen.colour_box(self.viewer_box(), colour)


def main():
    if not (os.access(DESKTOP, os.X_OK) and os.access(DEVSERVER, os.X_OK)):
        print("KIVO_DESKTOP and KIVO_DEVSERVER must name the built executables", file=sys.stderr)
        sys.exit(2)
    # Not unittest's own warning filter: it would undo the one for pyatspi above.
    unittest.main(verbosity=2, warnings=False)
