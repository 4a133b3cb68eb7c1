"""A stand-in tray host for end-to-end tests: owns org.kde.StatusNotifierWatcher on the session bus.

Status-notifier items register with the watcher; this one records them and lets a test read an
item's properties and its exported menu (com.canonical.dbusmenu) and click menu entries, as a
desktop's tray would. Uses python3-gi (Gio) only; run it with /usr/bin/python3 under a session bus
of the test's own (dbus-run-session).

    with TrayHost() as host:
        item = host.wait_for_item()
        item.title()                      # "Corvane — watching"
        [e.label for e in item.menu()]    # top-level entries, separators as kind "separator"
        item.click("Pause watching")
"""

import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"
DEFAULT_ITEM_PATH = "/StatusNotifierItem"
CALL_TIMEOUT_MS = 10000

_WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


class TrayHostError(AssertionError):
    pass


class MenuEntry:
    """One entry of an exported menu: its dbusmenu id, kind ("item" or "separator"), label,
    the raw property dict and its children."""

    def __init__(self, node):
        self.id, self.props, children = node
        self.kind = self.props.get("type", "standard")
        if self.kind == "standard":
            self.kind = "item"
        self.label = self.props.get("label", "")
        self.enabled = self.props.get("enabled", True)
        self.visible = self.props.get("visible", True)
        self.children = [MenuEntry(c) for c in children]

    def __repr__(self):
        return f"MenuEntry({self.id}, {self.kind}, {self.label!r})"


class TrayItem:
    """A registered status-notifier item, addressed by its bus name and object path."""

    def __init__(self, conn, service, path):
        self._conn = conn
        self.service = service
        self.path = path

    def _call(self, path, iface, method, args, reply_type):
        try:
            return self._conn.call_sync(self.service, path, iface, method, args,
                                        GLib.VariantType(reply_type) if reply_type else None,
                                        Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)
        except GLib.Error as e:
            raise TrayHostError(f"{iface}.{method} on {self.service}{path}: {e.message}") from e

    def properties(self):
        """Every property of the item's org.kde.StatusNotifierItem interface, unpacked."""
        r = self._call(self.path, "org.freedesktop.DBus.Properties", "GetAll",
                       GLib.Variant("(s)", (ITEM_IFACE,)), "(a{sv})")
        return r.unpack()[0]

    def title(self):
        return self.properties().get("Title")

    def menu_path(self):
        path = self.properties().get("Menu")
        if not path or path == "/":
            raise TrayHostError(f"item {self.service}{self.path} exports no menu")
        return path

    def menu(self):
        """The top-level entries of the item's menu, in order, hidden ones left out."""
        r = self._call(self.menu_path(), MENU_IFACE, "GetLayout",
                       GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        _revision, root = r.unpack()
        return [e for e in MenuEntry(root).children if e.visible]

    def click(self, label):
        """Clicks the top-level entry with exactly this label, as a host does when the user
        chooses it."""
        matches = [e for e in self.menu() if e.kind == "item" and e.label == label]
        if len(matches) != 1:
            raise TrayHostError(f"{len(matches)} menu entries labelled {label!r}")
        self.click_id(matches[0].id)

    def click_id(self, entry_id):
        try:
            self._call(self.menu_path(), MENU_IFACE, "Event",
                       GLib.Variant("(isvu)", (entry_id, "clicked", GLib.Variant("i", 0),
                                               int(time.time()) & 0xFFFFFFFF)), None)
        except TrayHostError as e:
            # A click that ends the program ("Quit") may leave the call unanswered; the test
            # checks the outcome, not the reply.
            if "NoReply" not in str(e):
                raise


def session_bus():
    """This process's shared connection to the session bus (for calls outside a host)."""
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def name_has_owner(conn, name):
    r = conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "NameHasOwner", GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"),
                       Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)
    return r.unpack()[0]


class TrayHost:
    """Owns the watcher name on the session bus and serves it from a thread of its own."""

    def __init__(self, address=None):
        self._address = address or Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
        self._lock = threading.Condition()
        self._items = []  # (service, path) in registration order
        self._hosts = []
        self._conn = None
        self._loop = None
        self._thread = None
        self._error = None

    # ---- life ----

    def start(self, timeout=10.0):
        ready = threading.Event()
        self._thread = threading.Thread(target=self._serve, args=(ready,), daemon=True)
        self._thread.start()
        if not ready.wait(timeout):
            raise TrayHostError("the tray host did not start")
        if self._error:
            raise TrayHostError(self._error)
        return self

    def stop(self):
        if self._loop:
            self._loop.quit()
        if self._thread:
            self._thread.join(5)
        if self._conn and not self._conn.is_closed():
            self._conn.close_sync(None)
        self._conn = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _serve(self, ready):
        ctx = GLib.MainContext()
        ctx.push_thread_default()
        try:
            # A connection of its own, so that its callbacks run in this thread's context.
            flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                     | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
            self._conn = Gio.DBusConnection.new_for_address_sync(self._address, flags, None, None)
            info = Gio.DBusNodeInfo.new_for_xml(_WATCHER_XML).interfaces[0]
            self._conn.register_object(WATCHER_PATH, info, self._on_call, self._on_get, None)
            self._conn.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus",
                                        "NameOwnerChanged", "/org/freedesktop/DBus", None,
                                        Gio.DBusSignalFlags.NONE, self._on_owner_changed)
            reply = self._conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "RequestName",
                                         GLib.Variant("(su)", (WATCHER_NAME, 4)),  # DO_NOT_QUEUE
                                         GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE,
                                         CALL_TIMEOUT_MS, None)
            if reply.unpack()[0] != 1:
                raise TrayHostError(f"{WATCHER_NAME} is already owned on this bus")
            self._loop = GLib.MainLoop(ctx)
        except Exception as e:  # noqa: BLE001 - handed to start()
            self._error = f"tray host: {e}"
            ready.set()
            return
        finally:
            if self._error:
                ctx.pop_thread_default()
        ready.set()
        self._loop.run()
        ctx.pop_thread_default()

    # ---- the watcher interface ----

    def _on_call(self, conn, sender, path, iface, method, params, invocation):
        (arg,) = params.unpack()
        if method == "RegisterStatusNotifierItem":
            # Items pass their object path (the sender is the service) or their bus name.
            service, item_path = (sender, arg) if arg.startswith("/") else (arg, DEFAULT_ITEM_PATH)
            with self._lock:
                if (service, item_path) not in self._items:
                    self._items.append((service, item_path))
                self._lock.notify_all()
            invocation.return_value(None)
            conn.emit_signal(None, WATCHER_PATH, "org.kde.StatusNotifierWatcher",
                             "StatusNotifierItemRegistered",
                             GLib.Variant("(s)", (service + item_path,)))
        elif method == "RegisterStatusNotifierHost":
            with self._lock:
                self._hosts.append(arg)
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def _on_get(self, conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            with self._lock:
                return GLib.Variant("as", [s + p for s, p in self._items])
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if prop == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def _on_owner_changed(self, conn, sender, path, iface, signal, params):
        name, _old, new = params.unpack()
        if new:
            return
        with self._lock:
            self._items = [(s, p) for s, p in self._items if s != name]
            self._lock.notify_all()

    # ---- for tests ----

    def items(self):
        with self._lock:
            return [TrayItem(self._conn, s, p) for s, p in self._items]

    def wait_for_item(self, timeout=30.0):
        """The first registered item, waiting for one to register."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while not self._items:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TrayHostError(f"no status-notifier item registered within {timeout:.0f} s")
                self._lock.wait(left)
            service, path = self._items[0]
        return TrayItem(self._conn, service, path)
