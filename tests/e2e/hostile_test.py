"""Hostile input from the page and in the agent's folders: every call is answered with a text that
says what is wrong, and the agent goes on answering."""

import os

from corvane_e2e import Agent, Rejected, check, main
from tray_host import TrayHost


def rejection(page, cmd, args=None):
    try:
        page.invoke(cmd, args)
    except Rejected as e:
        return str(e)
    check(False, f"{cmd!r} was not rejected")


def test_malformed_calls_are_refused_whole():
    with Agent() as agent:
        agent.start().wait_ready()
        with agent.page("app://localhost/") as page:
            # A NUL in the name does not cut the reply short.
            text = rejection(page, "plugin:shell\0|open", {"path": "https://a.example/"})
            check(text == "Command plugin:shell\0|open not allowed by ACL", f"NUL name: {text!r}")
            text = rejection(page, "pause\0", {})
            check(text == "Command pause\0 not found", f"NUL own name: {text!r}")
            # A lone surrogate is no Unicode text: the refusal says so.
            text = page.evaluate("window.__native__.invoke('open_card', {cardId: 'a\\ud800'})"
                                 ".then(() => 'resolved', (e) => e.message)")
            check("surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF" in text,
                  f"lone surrogate: {text!r}")
            # Nesting past the limit is refused before anything recurses over it.
            text = page.evaluate("(() => { let p = 0; for (let i = 0; i < 20000; i++) p = [p];"
                                 " return window.__native__.invoke('plugin:event|emit',"
                                 " {event: 'x', payload: p}).then(() => 'resolved', (e) => e.message);"
                                 " })()")
            check(text == "invalid IPC message: nested deeper than 128 levels", f"deep: {text!r}")
            settings = page.invoke("get_settings")
            check(isinstance(settings, dict), f"get_settings afterwards: {settings!r}")
        check(agent.alive(), "the agent ended")
        check("runtime error" not in agent.stderr_text(), "a sanitizer report:\n" + agent.stderr_text())


def test_fifo_at_the_temporary_file_is_an_error_not_a_freeze():
    with TrayHost() as host, Agent() as agent:
        agent.write_settings()
        tmp = agent.settings_path() + ".tmp"
        os.mkfifo(tmp)
        agent.start().wait_ready()
        item = host.wait_for_item()
        with agent.page("app://localhost/") as page:
            settings = page.invoke("get_settings")
            settings["watched_dir"] = "/somewhere"
            text = rejection(page, "save_settings", {"settings": settings})
            check(text == f'write "{agent.settings_path()}"', f"Save was rejected with {text!r}")
            check(page.invoke("get_settings")["watched_dir"] == "", "the live settings changed")
        # The tray still answers, and its menu still works.
        check(item.title() == "Corvane \u2014 watching", f"tray title: {item.title()!r}")
        item.click("Pause watching")
        agent.wait_for_log(r"tray: paused$", timeout=10)
        check(os.path.exists(tmp) and not os.path.isfile(tmp), "the FIFO was replaced")
        check(agent.read_settings()["watched_dir"] == "", "settings.json changed")


if __name__ == "__main__":
    main([test_malformed_calls_are_refused_whole,
          test_fifo_at_the_temporary_file_is_an_error_not_a_freeze])
