"""The agent's own page in the real web view: calls through the bridge are answered, the page
comes with its security policy, it shows the live settings, and pages that are not the agent's own
cannot reach the host."""

import base64
import hashlib
import os

from corvane_e2e import Agent, Rejected, check, main, wait_until
from foreign_server import ForeignServer

POLICY = "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'"
SETTINGS_KEYS = ["watched_dir", "sync_mode", "paused", "quiet_hours_start", "quiet_hours_end",
                 "blocklist", "autostart"]


def script_digest():
    path = os.path.join(os.environ["CORVANE_SOURCE_DIR"], "ui", "assets", "index-DfqbTNC0.js")
    with open(path, "rb") as f:
        return "'sha256-" + base64.b64encode(hashlib.sha256(f.read()).digest()).decode() + "'"


def test_a_call_from_the_page_is_answered():
    with Agent() as agent:
        agent.start()
        agent.wait_ready()
        with agent.page("app://localhost/") as page:
            settings = page.invoke("get_settings")
            check(isinstance(settings, dict) and sorted(settings) == sorted(SETTINGS_KEYS),
                  f"get_settings answered {settings!r}")
            try:
                page.invoke("no_such_command", {})
                check(False, "an unknown command was not rejected")
            except Rejected as e:
                check(str(e) == "Command no_such_command not found", f"rejected with {e}")


def test_the_page_is_served_with_its_policy():
    with Agent() as agent:
        agent.start()
        agent.wait_ready()
        with agent.page("app://localhost/") as page:
            fetch = ("fetch({!r}).then((r) => [r.status, r.headers.get('content-type'), "
                     "r.headers.get('content-security-policy')])")
            index = page.evaluate(fetch.format("/index.html"))
            want = [200, "text/html", f"{POLICY}; script-src 'self' {script_digest()}"]
            check(index == want, f"/index.html: {index}, want {want}")
            script = page.evaluate(fetch.format("/assets/index-DfqbTNC0.js"))
            check(script == [200, "text/javascript", None], f"script: {script}")
            style = page.evaluate(fetch.format("/assets/index-PQIsulZS.css"))
            check(style == [200, "text/css", None], f"stylesheet: {style}")
            missing = page.evaluate(fetch.format("/favicon.ico"))
            check(missing[0] == 404, f"unknown path: {missing}")
            # The policy is enforced: an inline script does not run.
            ran = page.evaluate("(() => { const s = document.createElement('script');"
                                "s.textContent = 'window.inlineRan = true';"
                                "document.head.append(s); return window.inlineRan === true; })()")
            check(ran is False, "an inline script ran despite the policy")


# Texts that markup would change if the page inserted them unescaped.
AWKWARD = "a&b <i>c</i> \"d\" 'e' &amp;"


def test_the_page_shows_the_settings_file():
    with Agent() as agent:
        folder = os.path.join(agent.home, AWKWARD)
        os.makedirs(folder)
        record = agent.write_settings(
            watched_dir=folder, sync_mode="sovereign", quiet_hours_start="21:30",
            quiet_hours_end="06:45", blocklist=["**/secrets/**", AWKWARD, "*.tmp"], autostart=True)
        agent.start()
        agent.wait_ready()
        with agent.page("app://localhost/") as page:
            wait_until(lambda: page.evaluate("!!document.getElementById('blocklist')"),
                       what="the settings form")
            shown = page.evaluate("""(() => {
                const $ = (id) => document.getElementById(id);
                return {status: $('watched-dir').textContent, folder: $('watched-dir-input').value,
                        mode: $('sync-mode').value, start: $('quiet-start').value,
                        end: $('quiet-end').value, autostart: $('autostart').checked,
                        blocklist: $('blocklist').value,
                        h1: getComputedStyle(document.querySelector('h1')).fontSize};
            })()""")
            want = {"status": folder, "folder": folder, "mode": "sovereign", "start": "21:30",
                    "end": "06:45", "autostart": True,
                    "blocklist": "\n".join(record["blocklist"]),
                    "h1": "20px"}  # the stylesheet applies
            check(shown == want, f"the page shows {shown}, want {want}")
            # Saved untouched, every text comes back as it was (the file is gone first, so that
            # its return marks the save).
            os.remove(agent.settings_path())
            page.evaluate("document.getElementById('save').click()")
            wait_until(lambda: os.path.exists(agent.settings_path()), what="the save")
            check(agent.read_settings() == record, f"saved {agent.read_settings()}")


def test_foreign_pages_cannot_reach_the_host():
    with ForeignServer() as server, Agent() as agent:
        agent.start()
        agent.wait_ready()
        with agent.page("app://localhost/") as page:
            # A frame of another origin: refused, and it gets no bridge.
            page.evaluate("(() => { const f = document.createElement('iframe'); f.id = 'foreign';"
                          f"f.src = {server.url('/frame.html')!r}; document.body.append(f); }})()")
            frame = page.evaluate(
                "new Promise((ok) => setTimeout(() => { const w = "
                "document.getElementById('foreign').contentWindow;"
                "ok([w.location.href, typeof w.__native__]); }, 500))")
            check(frame == ["about:blank", "undefined"], f"the foreign frame: {frame}")
            # Leaving for a foreign page: refused, the app page stays.
            page.evaluate(f"location.href = {server.url('/top.html')!r}")
            agent.wait_for_log(r"refused navigation to " + server.url("/top.html"))
            check(page.evaluate("location.href") == "app://localhost/index.html",
                  "the window left the app page")
            check(isinstance(page.invoke("get_settings"), dict), "the bridge stopped working")
        check(server.requests == [], f"the foreign server was reached: {server.requests}")


if __name__ == "__main__":
    main([
        test_a_call_from_the_page_is_answered,
        test_the_page_is_served_with_its_policy,
        test_the_page_shows_the_settings_file,
        test_foreign_pages_cannot_reach_the_host,
    ])
