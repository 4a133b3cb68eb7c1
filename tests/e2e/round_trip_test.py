"""A user's round trip in the real agent: open the settings window from the tray, edit the blocklist
with the keyboard, save, cancel, close the window and open it again."""

import os

from corvane_e2e import (Agent, check, click_element, find_window, key, main, screenshot,
                         send_delete_window, type_text, wait_until, window_state)
from tray_host import TrayHost


def test_round_trip():
    with TrayHost() as host, Agent() as agent:
        watched = os.path.join(agent.home, "notes")
        os.makedirs(watched)
        saved = agent.write_settings(watched_dir=watched, sync_mode="cloud",
                                     quiet_hours_start="22:00", quiet_hours_end="07:00",
                                     blocklist=["**/secrets/**"])
        agent.start().wait_ready()
        item = host.wait_for_item()
        wid = find_window("Corvane Settings")
        with agent.page("app://localhost/") as page:
            def blocklist():
                return page.evaluate("document.getElementById('blocklist').value")

            wait_until(lambda: page.evaluate("!!document.getElementById('blocklist')"),
                       what="the settings form")

            # Open the window from the tray and add a pattern, with blanks that Save trims.
            item.click("Settings\u2026")
            wait_until(lambda: window_state(wid)["mapped"], what="the window shown")
            click_element(page, wid, "#blocklist")
            key(wid, "ctrl+End", "Return")
            type_text(wid, "  *.log  ")
            # The web view takes the keys in after xdotool has sent them.
            wait_until(lambda: blocklist() == "**/secrets/**\n  *.log  ",
                       what="the typed text in the text area")

            click_element(page, wid, "#save")
            want = dict(saved, blocklist=["**/secrets/**", "*.log"])
            wait_until(lambda: agent.read_settings() == want, what=f"settings.json holding {want}")
            check(page.invoke("get_settings") == want, "the live settings after Save")
            check(page.evaluate("document.getElementById('watched-dir').textContent") == watched,
                  "the status line after Save")
            check(blocklist() == "**/secrets/**\n  *.log  ", "Save re-rendered the form")
            artifacts = os.environ.get("CORVANE_E2E_ARTIFACTS", os.getcwd())
            os.makedirs(artifacts, exist_ok=True)
            screenshot(os.path.join(artifacts, "round-trip-saved.png"), wid)
            # Scrolled back up (the status line), once the view has painted it.
            page.evaluate("new Promise((done) => { window.scrollTo(0, 0); requestAnimationFrame("
                          "() => requestAnimationFrame(() => setTimeout(done, 100))); })")
            screenshot(os.path.join(artifacts, "round-trip-top.png"), wid)

            # Cancel drops an unsaved edit and shows the saved values.
            key(wid, "Return")
            type_text(wid, "build/")
            click_element(page, wid, "#cancel")
            wait_until(lambda: blocklist() == "**/secrets/**\n*.log",
                       what="the saved blocklist after Cancel")
            check(page.evaluate("document.getElementById('sync-mode').value") == "cloud",
                  "the sync mode after Cancel")

            # Closing hides the window; the same page and an unsaved edit are there again.
            page.evaluate("window.e2eMarker = 'same page'")
            click_element(page, wid, "#blocklist")
            key(wid, "ctrl+End", "Return")
            type_text(wid, "tmp/")
            send_delete_window(wid)
            wait_until(lambda: not window_state(wid)["mapped"], what="the window hidden")
            check(agent.alive(), "closing the window ended the agent")
            item.click("Settings\u2026")
            wait_until(lambda: window_state(wid)["mapped"], what="the window shown again")
            check(find_window("Corvane Settings") == wid, "a new window replaced the old one")
            wait_until(lambda: blocklist() == "**/secrets/**\n*.log\ntmp/",
                       what="the unsaved edit after close and show")
            check(page.evaluate("window.e2eMarker") == "same page", "the page was reloaded")
        check(agent.read_settings() == want, "closing the window saved the edit")


if __name__ == "__main__":
    main([test_round_trip])
