"""Hostile input from the page and in the agent's folders: every call is answered with a text that
says what is wrong, and the agent goes on answering."""

from corvane_e2e import Agent, Rejected, check, main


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


if __name__ == "__main__":
    main([test_malformed_calls_are_refused_whole])
