"""Helpers for end-to-end tests of the real agent binary.

Run a test script through run.sh, which gives it an X server (Xvfb) and a session bus of its own;
the script then starts the agent with `Agent`, which adds a temporary home. See README.md.
Only the standard library, python3-xlib and (for the tray) python3-gi are used.
"""

import base64
import html as html_text
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

DEFAULT_TIMEOUT = 30.0


class TestFailure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise TestFailure(message)


def wait_until(predicate, timeout=DEFAULT_TIMEOUT, interval=0.05, what="condition"):
    """Polls `predicate` until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TestFailure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---- the agent process ------------------------------------------------------------------------


class Agent:
    """The real binary, started with a temporary HOME and XDG folders.

    `inspector=True` opens WebKit's remote inspector on a free 127.0.0.1 port so that `page()`
    can run script in the settings page. stderr is collected line by line (`wait_for_log`);
    stdout holds the page's console messages (`stdout_text`).
    """

    def __init__(self, binary=None, env=None, inspector=True, log="info,platform::gtk=debug",
                 home=None, display=True):
        self.binary = binary or os.environ.get("CORVANE_BIN")
        check(self.binary and os.path.exists(self.binary), "set CORVANE_BIN to the agent binary")
        self._own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="corvane-e2e-")
        self.config_home = os.path.join(self.home, ".config")
        self.inspector_port = free_port() if inspector else None
        self.env = dict(os.environ)
        runtime = os.path.join(self.home, ".run")
        for d in (self.config_home, runtime):
            os.makedirs(d, mode=0o700, exist_ok=True)
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": runtime,
            "CORVANE_LOG": log,
            "CORVANE_LOG_STYLE": "never",
            # The sanitised build must not turn GTK's own leaks at exit into a failure.
            "ASAN_OPTIONS": "detect_leaks=0:" + os.environ.get("ASAN_OPTIONS", ""),
            "UBSAN_OPTIONS": "print_stacktrace=1:" + os.environ.get("UBSAN_OPTIONS", ""),
        })
        if self.inspector_port:
            self.env["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{self.inspector_port}"
        if not display:
            for k in ("DISPLAY", "WAYLAND_DISPLAY"):
                self.env.pop(k, None)
        if env:
            self.env.update(env)
        self.proc = None
        self._lines = []
        self._out = []
        self._cond = threading.Condition()

    def settings_dir(self):
        return os.path.join(self.config_home, "com.kelvard.corvane")

    def settings_path(self):
        return os.path.join(self.settings_dir(), "settings.json")

    def write_settings(self, **fields):
        """Writes settings.json before the start and returns the record: no folder, no quiet
        hours (so the watcher's drops do not depend on the time of day), an empty blocklist,
        with the given fields replaced."""
        record = {"watched_dir": "", "sync_mode": "local", "paused": False,
                  "quiet_hours_start": "", "quiet_hours_end": "", "blocklist": [],
                  "autostart": False}
        record.update(fields)
        os.makedirs(self.settings_dir(), exist_ok=True)
        with open(self.settings_path(), "w", encoding="utf-8") as f:
            json.dump(record, f, indent=2, ensure_ascii=False)
        return record

    def read_settings(self):
        with open(self.settings_path(), encoding="utf-8") as f:
            return json.load(f)

    def start(self, args=()):
        self.proc = subprocess.Popen([self.binary, *args], env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._readers = [
            threading.Thread(target=self._read, args=(self.proc.stderr, self._lines), daemon=True),
            threading.Thread(target=self._read, args=(self.proc.stdout, self._out), daemon=True),
        ]
        for t in self._readers:
            t.start()
        return self

    def _read(self, stream, sink):
        for raw in iter(stream.readline, b""):
            line = raw.decode("utf-8", "replace").rstrip("\n")
            with self._cond:
                sink.append(line)
                self._cond.notify_all()
            if os.environ.get("E2E_ECHO"):
                print(("  | " if sink is self._lines else "  > ") + line, file=sys.stderr)

    def stderr_text(self):
        with self._cond:
            return "\n".join(self._lines)

    def stdout_text(self):
        with self._cond:
            return "\n".join(self._out)

    def wait_for_log(self, pattern, timeout=DEFAULT_TIMEOUT, start=0):
        """Waits for a stderr line matching the regular expression; returns its index and text."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cond:
            i = start
            while True:
                while i < len(self._lines):
                    if rx.search(self._lines[i]):
                        return i, self._lines[i]
                    i += 1
                if self.proc.poll() is not None and all(not t.is_alive() for t in self._readers):
                    raise TestFailure(f"agent ended ({self.proc.returncode}) before a line "
                                      f"matching {pattern!r}:\n{self.stderr_text()}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TestFailure(f"no line matching {pattern!r} within {timeout:.0f} s:\n"
                                      + "\n".join(self._lines))
                self._cond.wait(min(left, 0.2))

    def wait_ready(self, timeout=DEFAULT_TIMEOUT):
        """Waits until the event loop runs and the settings page has loaded."""
        self.wait_for_log(r"event loop running", timeout)
        self.wait_for_log(r"page loaded app://localhost/", timeout)
        return self

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def wait(self, timeout=DEFAULT_TIMEOUT):
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure(f"agent still running after {timeout:.0f} s")
        for t in self._readers:
            t.join(5)
        return code

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self._own_home:
            shutil.rmtree(self.home, ignore_errors=True)

    def pages(self):
        """The inspector's targets: [{'title', 'url', 'path'}] (path of the target's socket)."""
        check(self.inspector_port, "the agent was started without the inspector")
        return list_pages(self.inspector_port)

    def page(self, url=None, timeout=DEFAULT_TIMEOUT):
        """An inspector session on the first page whose address starts with `url` (any page when
        None). Close it when done (or use it in a with statement)."""
        def pick():
            for p in self.pages():
                if url is None or p["url"].startswith(url):
                    return p["path"]
            return None
        path = wait_until(pick, timeout, 0.2, f"an inspectable page at {url or 'any address'}")
        return Inspector(self.inspector_port, path, timeout)

    def page_at(self, path, timeout=DEFAULT_TIMEOUT):
        """An inspector session on the target with this socket path (from `pages()`)."""
        return Inspector(self.inspector_port, path, timeout)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


# ---- WebKit's remote inspector ------------------------------------------------------------------


class JsError(TestFailure):
    pass


class Rejected(Exception):
    """A page call rejected by the host; str() is the rejection's message."""


class _WebSocket:
    """A minimal RFC 6455 client: text frames, enough for the inspector."""

    def __init__(self, host, port, path, timeout):
        self.sock = socket.create_connection((host, port), timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            check(chunk, "inspector closed the connection during the handshake")
            head += chunk
        head, self.buf = head.split(b"\r\n\r\n", 1)
        check(b" 101 " in head.split(b"\r\n", 1)[0], f"inspector refused the socket: {head!r}")

    def _take(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            check(chunk, "inspector closed the connection")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        n = len(data)
        if n < 126:
            head = struct.pack("!BB", 0x81, 0x80 | n)
        elif n < 65536:
            head = struct.pack("!BBH", 0x81, 0x80 | 126, n)
        else:
            head = struct.pack("!BBQ", 0x81, 0x80 | 127, n)
        body = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        self.sock.sendall(head + mask + body)

    def recv(self):
        parts = []
        while True:
            b0, b1 = self._take(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack("!H", self._take(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", self._take(8))[0]
            mask = self._take(4) if b1 & 0x80 else None
            data = self._take(n)
            if mask:
                data = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
            op = b0 & 0x0F
            if op == 0x8:
                raise TestFailure("inspector closed the socket")
            if op == 0x9:  # ping
                continue
            parts.append(data)
            if b0 & 0x80:
                return b"".join(parts).decode("utf-8", "replace")

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def list_pages(port):
    """Parses the inspector's target list at http://127.0.0.1:PORT/."""
    try:
        html = urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=2).read().decode()
    except OSError:
        return []
    rows = re.findall(r'<div class="targetname">(.*?)</div><div class="targeturl">(.*?)</div>'
                      r'.*?(/socket/\d+/\d+/WebPage)', html)
    return [{"title": html_text.unescape(t), "url": html_text.unescape(u), "path": p}
            for t, u, p in rows]


class Inspector:
    """Runs script in one page (its main world, where `window.__native__` lives)."""

    def __init__(self, port, path, timeout=DEFAULT_TIMEOUT):
        self.timeout = timeout
        self.ws = _WebSocket("127.0.0.1", port, path, timeout)
        self.next_id = 1
        self.target = None
        self.events = []
        deadline = time.monotonic() + timeout
        while self.target is None:
            check(time.monotonic() < deadline, "inspector announced no target")
            self._dispatch(json.loads(self.ws.recv()))

    def _dispatch(self, msg):
        method = msg.get("method")
        if method == "Target.targetCreated":
            info = msg["params"]["targetInfo"]
            if info.get("type") in (None, "page") and self.target is None:
                self.target = info["targetId"]
        elif method == "Target.dispatchMessageFromTarget":
            return json.loads(msg["params"]["message"])
        return None

    def call(self, method, params=None):
        """Sends one protocol command to the page target and returns its result."""
        mid = self.next_id
        self.next_id += 1
        inner = json.dumps({"id": mid, "method": method, "params": params or {}})
        self.ws.send(json.dumps({"id": mid, "method": "Target.sendMessageToTarget",
                                 "params": {"targetId": self.target, "message": inner}}))
        deadline = time.monotonic() + self.timeout
        while True:
            check(time.monotonic() < deadline, f"no answer to {method}")
            inner_msg = self._dispatch(json.loads(self.ws.recv()))
            if inner_msg is None:
                continue
            if inner_msg.get("id") == mid:
                if "error" in inner_msg:
                    raise JsError(f"{method}: {inner_msg['error']}")
                return inner_msg.get("result", {})
            self.events.append(inner_msg)

    def evaluate(self, expression):
        """Evaluates an expression; a promise is awaited. Returns its JSON value; raises JsError
        with the message of a thrown error or a rejection."""
        r = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": False,
                                           "emulateUserGesture": True})
        result = r.get("result", {})
        if r.get("wasThrown"):
            raise JsError(self._text(result))
        if result.get("subtype") == "promise" or result.get("className") == "Promise":
            r = self.call("Runtime.awaitPromise", {"promiseObjectId": result["objectId"],
                                                   "returnByValue": True})
            result = r.get("result", {})
            if r.get("wasThrown"):
                raise JsError(self._text(result))
            return result.get("value")
        if "objectId" in result:
            r = self.call("Runtime.callFunctionOn", {"objectId": result["objectId"],
                                                     "functionDeclaration": "function() { return this; }",
                                                     "returnByValue": True})
            return r.get("result", {}).get("value")
        return result.get("value")

    def invoke(self, cmd, args=None):
        """Calls the host from the page as the page's own script would:
        `window.__native__.invoke(cmd, args)`. Returns the reply's value, or raises Rejected
        with the exact message of the rejection."""
        expr = ("window.__native__.invoke(" + json.dumps(cmd) +
                ("" if args is None else ", " + json.dumps(args)) +
                ").then((v) => ({ok: true, v}), (e) => ({ok: false, "
                "m: e instanceof Error ? e.message : 'not an Error: ' + String(e)}))")
        r = self.evaluate(expr)
        if not r["ok"]:
            raise Rejected(r["m"])
        return r.get("v")

    @staticmethod
    def _text(result):
        return result.get("description") or str(result.get("value"))

    def close(self):
        self.ws.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# ---- X windows ------------------------------------------------------------------------------------


def find_window(title, timeout=DEFAULT_TIMEOUT, visible=False):
    """The X id of the top-level window with exactly this title (xdotool search); with
    `visible`, only a mapped one."""
    def search():
        r = subprocess.run(["xdotool", "search", *(["--onlyvisible"] if visible else []),
                            "--name", "^" + re.escape(title) + "$"],
                           capture_output=True, text=True)
        ids = [int(x) for x in r.stdout.split()]
        return ids[0] if ids else None
    return wait_until(search, timeout, 0.1, f"a window titled {title!r}")


def _display():
    from Xlib import display
    return display.Display()


def window_state(wid):
    """{'mapped': bool, 'x', 'y', 'width', 'height'} of an X window, in root coordinates."""
    from Xlib import X
    d = _display()
    try:
        w = d.create_resource_object("window", wid)
        attrs = w.get_attributes()
        geo = w.get_geometry()
        pos = w.translate_coords(d.screen().root, 0, 0)
        return {"mapped": attrs.map_state == X.IsViewable, "x": -pos.x, "y": -pos.y,
                "width": geo.width, "height": geo.height}
    finally:
        d.close()


def size_hints(wid):
    """The window's WM_NORMAL_HINTS: {'min': (w, h) or None, 'max': (w, h) or None}."""
    from Xlib import Xutil
    d = _display()
    try:
        h = d.create_resource_object("window", wid).get_wm_normal_hints()
        if h is None:
            return {"min": None, "max": None}
        return {"min": (h.min_width, h.min_height) if h.flags & Xutil.PMinSize else None,
                "max": (h.max_width, h.max_height) if h.flags & Xutil.PMaxSize else None}
    finally:
        d.close()


def screen_size():
    d = _display()
    try:
        s = d.screen()
        return s.width_in_pixels, s.height_in_pixels
    finally:
        d.close()


def send_delete_window(wid):
    """What a window manager's close button sends: WM_PROTOCOLS / WM_DELETE_WINDOW."""
    from Xlib import X
    from Xlib.protocol import event
    d = _display()
    try:
        w = d.create_resource_object("window", wid)
        ev = event.ClientMessage(window=w, client_type=d.intern_atom("WM_PROTOCOLS"),
                                 data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime,
                                            0, 0, 0]))
        w.send_event(ev, event_mask=X.NoEventMask)
        d.sync()
    finally:
        d.close()


def screenshot(path, wid=None):
    """Saves a PNG of the screen, or of one window (ImageMagick's import)."""
    subprocess.run(["import", "-window", str(wid) if wid else "root", path], check=True)


# ---- keyboard and pointer (xdotool) ---------------------------------------------------------------


def xdotool(*args):
    r = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True)
    check(r.returncode == 0, f"xdotool {' '.join(map(str, args))}: {r.stderr.strip()}")


def focus(wid):
    """Gives the window the keyboard focus: with no window manager nobody else does."""
    xdotool("windowfocus", "--sync", wid)


def key(wid, *keys):
    """Presses keys in the window, in order (xdotool names: "Return", "ctrl+End")."""
    focus(wid)
    xdotool("key", *keys)


def type_text(wid, text):
    """Types text into the window's focused element. xdotool drops line feeds in text here:
    press "Return" with key() instead."""
    check("\n" not in text, "type_text: press Return with key() instead of a line feed")
    focus(wid)
    xdotool("type", "--delay", 20, text)


def click_element(page, wid, selector):
    """Scrolls the page's element into view and clicks its middle with the pointer, as a user
    would. `page` is an inspector session on the window's page."""
    where = page.evaluate(
        "(() => { const el = document.querySelector(%s); if (!el) return null;"
        " el.scrollIntoView({block: 'center'}); const r = el.getBoundingClientRect();"
        " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()"
        % json.dumps(selector))
    check(where, f"no element {selector} in the page")
    focus(wid)
    xdotool("mousemove", "--window", wid, where[0], where[1], "click", 1)


# ---- running a test script ---------------------------------------------------------------------


def main(tests):
    """Runs the given test functions in order; exit status 1 when one fails. E2E_TEST names the
    one test to run (ctest runs each test on its own); E2E_ONLY runs those whose name holds it."""
    failed = 0
    only = os.environ.get("E2E_ONLY")
    one = os.environ.get("E2E_TEST")
    if one:
        tests = [t for t in tests if t.__name__ == one]
        if not tests:
            print(f"FAIL {one}: not in this script's list of tests")
            sys.exit(1)
    for test in tests:
        if only and only not in test.__name__:
            continue
        start = time.monotonic()
        try:
            test()
            print(f"ok   {test.__name__} ({time.monotonic() - start:.1f} s)")
        except Exception as e:  # noqa: BLE001 - report every failure and go on
            failed += 1
            print(f"FAIL {test.__name__}: {type(e).__name__}: {e}")
        sys.stdout.flush()
    sys.exit(1 if failed else 0)
