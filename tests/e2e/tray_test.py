"""The tray end to end: the real agent's status-notifier item, read and clicked through a stand-in
tray host on the test's own session bus."""

import os
import re
import time

from corvane_e2e import Agent, check, find_window, main, wait_until, window_state
from tray_host import WATCHER_NAME, TrayHost, TrayItem, name_has_owner, session_bus

TITLE = "Corvane \u2014 watching"
MENU = [
    ("item", "Pause watching"),
    ("item", "Resume watching"),
    ("item", "Open inbox"),
    ("item", "Quiet hours"),
    ("separator", ""),
    ("item", "Settings\u2026"),
    ("separator", ""),
    ("item", "Quit Corvane"),
]
APP = "app://localhost/"


def test_item_title_and_menu():
    with TrayHost() as host, Agent() as agent:
        agent.start().wait_ready()
        item = host.wait_for_item()
        props = item.properties()
        check(props.get("Id") == "main", f"item id: {props.get('Id')!r}")
        check(props.get("Status") == "Active", f"item status: {props.get('Status')!r}")
        check(props.get("Title") == TITLE, f"item title: {props.get('Title')!r}")
        menu = item.menu()
        got = [(e.kind, e.label) for e in menu]
        check(got == MENU, f"menu layout: {got}")
        check(all(e.enabled and not e.children for e in menu),
              "every entry is enabled and has no submenu")
        # Nothing about the item changes while paused.
        item.click("Pause watching")
        agent.wait_for_log(r"INFO +corvane_desktop_lib::tray\] tray: paused$")
        check(item.title() == TITLE, f"title while paused: {item.title()!r}")
        check([(e.kind, e.label) for e in item.menu()] == MENU, "menu while paused")


def test_pause_and_resume_gate_the_watcher():
    with TrayHost() as host, Agent(log="debug") as agent:
        watched = os.path.join(agent.home, "watched")
        os.makedirs(watched)
        agent.write_settings(watched_dir=watched)
        agent.start().wait_ready()
        agent.wait_for_log(r'watcher: watching "' + re.escape(watched) + '"')
        item = host.wait_for_item()

        def write_and_wait(name, start):
            path = os.path.join(watched, name)
            written = time.monotonic()
            with open(path, "w") as f:
                f.write("x")
            i, _ = agent.wait_for_log(r'DEBUG +corvane_desktop_lib::watcher\] watcher: create "'
                                      + re.escape(path) + r'" \(', timeout=20, start=start)
            # Held back for the debounce interval before it is reported.
            late = time.monotonic() - written
            check(late >= 2.9, f"{name} reported {late:.2f} s after it was written")
            return i + 1

        i = write_and_wait("before.txt", 0)

        # The tray's items set the live flag the watcher reads for every batch (a paused batch
        # dropped is the watcher suite's test): the page reads the same flag.
        with agent.page(APP) as page:
            item.click("Pause watching")
            i, _ = agent.wait_for_log(r"tray: paused$", start=i)
            check(page.invoke("get_settings")["paused"] is True, "Pause did not pause")
            item.click("Resume watching")
            i, _ = agent.wait_for_log(r"tray: resumed$", start=i)
            check(page.invoke("get_settings")["paused"] is False, "Resume did not resume")
        write_and_wait("after.txt", i + 1)
        # Pausing lives in memory only.
        check(agent.read_settings()["paused"] is False, "pausing from the tray wrote settings.json")


def test_settings_shows_the_window():
    with TrayHost() as host, Agent() as agent:
        agent.start().wait_ready()
        item = host.wait_for_item()
        wid = find_window("Corvane Settings")
        check(not window_state(wid)["mapped"], "the settings window is shown at start-up")
        item.click("Settings\u2026")
        state = wait_until(lambda: (s := window_state(wid))["mapped"] and s, what="window shown")
        check((state["width"], state["height"]) == (720, 640), f"window size: {state}")
        # Again while shown: it stays, and stays the one window.
        item.click("Settings\u2026")
        item.click("Quiet hours")  # handled after the click before it
        agent.wait_for_log(r"tray: quiet-toggle")
        check(window_state(wid)["mapped"], "a second Settings\u2026 hid the window")
        check(find_window("Corvane Settings") == wid, "a second window appeared")


def test_quiet_hours_logs_and_changes_nothing():
    with TrayHost() as host, Agent() as agent:
        agent.write_settings(quiet_hours_start="22:00", quiet_hours_end="07:00")
        before = open(agent.settings_path(), "rb").read()
        agent.start().wait_ready()
        item = host.wait_for_item()
        with agent.page(APP) as page:
            live_before = page.invoke("get_settings")
            line = (r"INFO +corvane_desktop_lib::tray\] "
                    r"tray: quiet-toggle \(30 min\) \u2014 TODO Phase 2\.5$")
            i = 0
            for _ in range(2):  # its line every time it is chosen
                item.click("Quiet hours")
                i, _ = agent.wait_for_log(line, start=i)
                i += 1
            live_after = page.invoke("get_settings")
        check(live_after == live_before, f"live settings changed: {live_before} -> {live_after}")
        check(open(agent.settings_path(), "rb").read() == before, "settings.json changed")


def test_quit_ends_with_exit_code_zero_and_saves_nothing():
    with TrayHost() as host, Agent() as agent:
        agent.write_settings()
        before = open(agent.settings_path(), "rb").read()
        agent.start().wait_ready()
        item = host.wait_for_item()
        item.click("Pause watching")
        agent.wait_for_log(r"tray: paused$")
        item.click("Quit Corvane")
        code = agent.wait(20)
        check(code == 0, f"exit code {code}:\n{agent.stderr_text()}")
        # The pause is lost at exit.
        check(open(agent.settings_path(), "rb").read() == before, "settings.json changed at exit")


def test_item_comes_back_when_the_host_restarts():
    with Agent() as agent:
        with TrayHost() as host:
            agent.start().wait_ready()
            first = host.wait_for_item()
        # The host left (a desktop panel restarting): the agent runs on without one. Once the bus
        # has dropped the host's name, a call to the item reaches the agent after the news did.
        bus = session_bus()
        wait_until(lambda: not name_has_owner(bus, WATCHER_NAME), what="the host to leave the bus")
        alone = TrayItem(bus, first.service, first.path)
        check(alone.title() == TITLE, f"item title without a host: {alone.title()!r}")
        check(agent.alive(), "the agent ended when the tray host left")
        with TrayHost() as host:
            item = host.wait_for_item()
            check(item.title() == TITLE, f"item title: {item.title()!r}")
            check([(e.kind, e.label) for e in item.menu()] == MENU, "menu of the item")
            item.click("Quiet hours")
            agent.wait_for_log(r"tray: quiet-toggle")


if __name__ == "__main__":
    main([
        test_item_title_and_menu,
        test_pause_and_resume_gate_the_watcher,
        test_settings_shows_the_window,
        test_quiet_hours_logs_and_changes_nothing,
        test_quit_ends_with_exit_code_zero_and_saves_nothing,
        test_item_comes_back_when_the_host_restarts,
    ])
