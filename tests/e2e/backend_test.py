"""The GTK backend alone, through backend_probe (its own page, windows and commands): every way
a command can answer reaches the page exactly once, events reach the pages' listeners, windows
show, hide, focus and close as asked, foreign pages get no bridge, the folder picker answers."""

import json
import os
import subprocess
import tempfile

from corvane_e2e import (Agent, Rejected, check, find_window, main, send_delete_window,
                         size_hints, wait_until, window_state)
from foreign_server import ForeignServer


def probe(**kw):
    return Agent(binary=os.environ["CORVANE_PROBE_BIN"], **kw)


def start(agent):
    agent.start()
    agent.wait_for_log(r"event loop running")
    agent.wait_for_log(r"window main: page loaded app://localhost/")
    agent.wait_for_log(r"window closable: page loaded app://localhost/")
    return agent


class AppPages:
    """Inspector sessions on the app pages, by window label (one session per page: the
    inspector takes one connection per target)."""

    def __init__(self, agent):
        self.by_label = {}
        for p in agent.pages():
            if p["url"].startswith("app://localhost/"):
                page = agent.page_at(p["path"])
                self.by_label[page.invoke("origin")["window"]] = page

    def __getitem__(self, label):
        return self.by_label[label]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for page in self.by_label.values():
            page.close()


def rejection(page, cmd, args=None):
    try:
        value = page.invoke(cmd, args)
    except Rejected as e:
        return str(e)
    raise AssertionError(f"{cmd} resolved with {value!r} instead of rejecting")


def test_every_answer_reaches_the_page_once():
    with start(probe()) as agent, AppPages(agent) as pages:
        page = pages["main"]
        cases = [
            ("echo", {"a": [1, "x", None], "s": "\u00e9\u2026"}, {"a": [1, "x", None],
                                                                 "s": "\u00e9\u2026"}),
            ("echo", None, {}),
            ("twice", None, 1),          # the first answer wins
            ("later", None, "late"),     # answered from another thread
        ]
        for cmd, args, want in cases:
            got = page.invoke(cmd, args)
            check(got == want, f"{cmd}({args!r}) answered {got!r}, want {want!r}")

        bytes_cases = {
            "new Uint8Array([1, 2, 255])": [1, 2, 255],
            "new Uint8Array([9, 1, 2, 3]).subarray(1, 3)": [1, 2],
            "new ArrayBuffer(2)": [0, 0],
            "new DataView(new Uint8Array([7, 8]).buffer, 1)": [8],
        }
        for expr, want in bytes_cases.items():
            got = page.evaluate(f"window.__native__.invoke('echo', {expr})")
            check(got == {"bytes": want}, f"bytes {expr}: {got!r}")

        rejections = [
            ("fail", {"message": "it failed: badly"}, "it failed: badly"),
            ("drop", None, "the command was dropped without an answer"),
            ("drop_later", None, "the command was dropped without an answer"),
            ("not_json", None, "the command answered with text that is not JSON"),
            ("no_such", None, "Command no_such not found"),
            ("emit_bad", None, "event payload is not valid JSON"),
        ]
        for cmd, args, want in rejections:
            got = rejection(page, cmd, args)
            check(got == want, f"{cmd} rejected with {got!r}, want {want!r}")

        # Arguments the bridge cannot carry are refused in the page, before the host.
        refused = page.evaluate(
            "Promise.all([window.__native__.invoke(42), window.__native__.invoke('echo', {b: 1n})]"
            ".map((p) => p.then(() => 'resolved', (e) => e.name)))")
        check(refused == ["TypeError", "TypeError"], f"bad arguments: {refused}")

        origin = page.invoke("origin")
        check(origin == {"kind": "local", "url": "app://localhost/index.html", "window": "main",
                         "webview": "main"}, f"origin: {origin}")
        # A page cannot replace the bridge.
        check(page.evaluate("(() => { try { window.__native__ = 1; } catch (e) {}"
                            " return typeof window.__native__.invoke; })()") == "function",
              "the page replaced window.__native__")


def test_events_reach_the_listeners_of_app_pages():
    with start(probe()) as agent, AppPages(agent) as pages:
        main_page, other = pages["main"], pages["closable"]
        for page in (main_page, other):  # the host knows of a listener once listen resolved
            wait_until(lambda: page.evaluate("window.probeReady === true"), 10, what="listening")
        main_page.invoke("emit", {"event": "probe://event", "payload": {"n": 1}})
        main_page.invoke("emit_from_thread", {"event": "probe://event", "payload": "two"})
        want = [{"event": "probe://event", "payload": {"n": 1}},
                {"event": "probe://event", "payload": "two"}]
        for page in (main_page, other):
            got = wait_until(lambda: page.evaluate(
                "window.probeEvents.length >= 2 && window.probeEvents"), 10, what="two events")
            check(got == want, f"events: {got}")

        # To one window only; an unlistened handler gets nothing more.
        other.evaluate("window.seen = []; window.__native__.listen('probe://one',"
                       " (e) => window.seen.push(e.payload)).then((un) => { window.un = un; })")
        other.evaluate("window.kept = []; window.__native__.listen('probe://one',"
                       " (e) => window.kept.push(e.payload))")
        other.evaluate("window.un()")
        main_page.invoke("emit_to", {"window": "closable", "event": "probe://one", "payload": 3})
        wait_until(lambda: other.evaluate("window.kept.length") == 1, 10, what="the event")
        check(other.evaluate("window.seen") == [], "an unlistened handler got the event")
        check(len(main_page.evaluate("window.probeEvents")) == 2, "emit_to reached another window")


def test_dispatch_runs_tasks_on_the_main_thread():
    with start(probe()) as agent, AppPages(agent) as pages:
        page = pages["main"]
        check(page.invoke("dispatch_from_thread") is True, "the task ran off the main thread")


def test_windows_show_focus_hide_and_close():
    with start(probe()) as agent, AppPages(agent) as pages:
        page = pages["main"]
        wid = find_window("Probe Main")
        check(not window_state(wid)["mapped"], "created visible")
        page.evaluate("window.marker = 42")
        page.invoke("show", {"window": "main"})
        state = wait_until(lambda: (s := window_state(wid))["mapped"] and s, 10, what="mapped")
        # 400 x 300, centred on the 1280 x 800 screen.
        check((state["x"], state["y"], state["width"], state["height"]) == (440, 250, 400, 300),
              f"geometry: {state}")
        hints = size_hints(wid)
        check(hints == {"min": (200, 150), "max": None}, f"size hints: {hints}")
        page.invoke("focus", {"window": "main"})
        wait_until(lambda: page.invoke("window_state", {"window": "main"})["focused"], 10,
                   what="focus")
        check(page.invoke("window_state", {"window": "main"}) ==
              {"visible": True, "focused": True, "title": "Probe Main"}, "window state")

        # The close button: the hook hides the window and cancels the close.
        send_delete_window(wid)
        agent.wait_for_log(r"probe: window main close_requested")
        wait_until(lambda: not window_state(wid)["mapped"], 10, what="hidden")
        page.invoke("show", {"window": "main"})
        wait_until(lambda: window_state(wid)["mapped"], 10, what="shown again")
        check(page.evaluate("window.marker") == 42, "the page was reloaded")
        # Closing through the API asks the hook too.
        page.invoke("close", {"window": "main"})
        wait_until(lambda: not window_state(wid)["mapped"], 10, what="hidden by close")
        check(page.invoke("window_state", {"window": "main"})["visible"] is False, "still visible")

        # A window whose close is not cancelled is destroyed.
        page.invoke("show", {"window": "closable"})
        closable = find_window("Probe Closable", visible=True)
        send_delete_window(closable)
        agent.wait_for_log(r"probe: window closable destroyed")
        got = rejection(page, "show", {"window": "closable"})
        check(got == "window not found: closable", f"show after destroy: {got}")


def test_foreign_pages_get_no_bridge():
    with ForeignServer() as server, \
            start(probe(env={"PROBE_HTTP_PORT": str(server.port)})) as agent:
        agent.wait_for_log(r"window remote: page loaded http://127\.0\.0\.1")
        with agent.page("http://127.0.0.1") as remote:
            got = remote.evaluate("[typeof window.__native__, typeof window.webkit]")
            check(got == ["undefined", "undefined"], f"the foreign page sees {got}")
        with AppPages(agent) as pages:
            page = pages["main"]
            # The probe's policy allows the frame: only the backend refuses it.
            page.evaluate("(() => { const f = document.createElement('iframe');"
                          f"f.src = {server.url('/frame.html')!r}; document.body.append(f); }})()")
            agent.wait_for_log("window main: refused navigation to " + server.url("/frame.html"))
            page.evaluate(f"location.href = {server.url('/top.html')!r}")
            agent.wait_for_log("window main: refused navigation to " + server.url("/top.html"))
            check(page.evaluate("location.href") == "app://localhost/index.html", "left the page")
        check(server.requests == ["/remote.html"], f"requests: {server.requests}")


def test_the_folder_picker_answers_a_folder_or_nothing():
    with start(probe()) as agent, AppPages(agent) as pages:
        page = pages["main"]
        folder = tempfile.mkdtemp(prefix="pick me ")
        try:
            for key, want in (("Return", folder), ("Escape", None)):
                page.evaluate(f"window.picked = window.__native__.invoke('pick', "
                              f"{{start: {json.dumps(folder)}}}); 1")
                dialog = find_window("Probe pick", visible=True)
                subprocess.run(["xdotool", "windowfocus", "--sync", str(dialog)], check=True)
                subprocess.run(["xdotool", "key", "--window", str(dialog), key], check=True)
                got = page.evaluate("window.picked")
                check(got == want, f"{key}: picked {got!r}, want {want!r}")
                wait_until(lambda: not find_window_quiet("Probe pick"), 10, what="dialog gone")
        finally:
            os.rmdir(folder)


def find_window_quiet(title):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                       capture_output=True, text=True)
    return r.stdout.split()


def test_exit_ends_the_loop_with_its_code():
    with start(probe()) as agent, AppPages(agent) as pages:
        page = pages["main"]
        # Later: the inspector lives in the process and would end before answering.
        page.evaluate("setTimeout(() => window.__native__.invoke('exit', {code: 7}), 100); 1")
        check(agent.wait(30) == 7, "exit code")
        agent.wait_for_log(r"probe: exit 7")


if __name__ == "__main__":
    main([
        test_every_answer_reaches_the_page_once,
        test_events_reach_the_listeners_of_app_pages,
        test_dispatch_runs_tasks_on_the_main_thread,
        test_windows_show_focus_hide_and_close,
        test_foreign_pages_get_no_bridge,
        test_the_folder_picker_answers_a_folder_or_nothing,
        test_exit_ends_the_loop_with_its_code,
    ])
