"""The real agent watches the folder of its settings file: a file written there is logged about
3 s later and shows up in the recent flags; hidden names and paused batches are not reported; a
bad start pattern ends the watcher alone."""

import json
import os
import re
import shutil
import tempfile
import time

from corvane_e2e import Agent, check, main, wait_until

WATCHER_LOG = "info,corvane_desktop_lib::watcher=debug,platform::gtk=debug"
# The notifier releases a change 3.0 to 3.75 s after it happened.
RELEASED_WITHIN = 3.75


def write_settings(agent, **fields):
    settings = {
        "watched_dir": "",
        "sync_mode": "local",
        "paused": False,
        # No quiet hours: the test must not depend on the time of day it runs at.
        "quiet_hours_start": "00:00",
        "quiet_hours_end": "00:00",
        "blocklist": ["**/node_modules/**", "**/.git/**"],
        "autostart": False,
    }
    settings.update(fields)
    os.makedirs(agent.settings_dir(), exist_ok=True)
    with open(os.path.join(agent.settings_dir(), "settings.json"), "w") as f:
        json.dump(settings, f, indent=2)


def write(path, text="x"):
    with open(path, "w") as f:
        f.write(text)


def start_watching(agent, folder):
    """Starts the agent on `folder` and waits until it watches it and answers its page."""
    write_settings(agent, watched_dir=folder)
    agent.start()
    agent.wait_for_log(re.escape(f'watcher: watching "{folder}" (debounce=3000ms)'))
    agent.wait_ready()


class Folder:
    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="corvane-watched-")
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)


def test_a_file_written_in_the_folder_is_reported_about_3_s_later():
    with Folder() as folder, Agent(log=WATCHER_LOG) as agent:
        start_watching(agent, folder)

        write(os.path.join(folder, ".env"))
        written = time.monotonic()
        write(os.path.join(folder, "note.md"), "hello")
        i, line = agent.wait_for_log(r'watcher: \w+ ".*note\.md" \(', timeout=30)
        delay = time.monotonic() - written
        path = os.path.join(folder, "note.md")
        m = re.search(r'DEBUG +corvane_desktop_lib::watcher\] watcher: create "(.*)" \((.*)\)$', line)
        check(m and m.group(1) == path, f"line: {line}")
        check(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00",
                           m.group(2)), f"at: {m.group(2)}")
        check(2.95 <= delay <= 10, f"reported {delay:.2f} s after the write")
        check(".env" not in agent.stderr_text(), "the hidden file was reported")

        with agent.page("app://localhost/") as page:
            # The line is logged before the flag is pushed: wait for the flag.
            flags = wait_until(lambda: page.invoke("get_recent_flags"), what="a recent flag")
        check(flags == [{"flag_type": "activity", "card_id": "", "scope": "",
                         "fired_at": m.group(2), "event_path": path}], f"flags: {flags}")


def test_a_listening_page_gets_the_watch_events_until_it_unlistens():
    with Folder() as folder, Agent(log=WATCHER_LOG) as agent:
        start_watching(agent, folder)
        with agent.page("app://localhost/") as page:
            page.evaluate("window.got = []; window.__native__.listen('corvane://watch-event',"
                          " (e) => window.got.push(e)).then((un) => { window.un = un; })")
            names = ["a.md", "b.md", "c.md"]
            for name in names:
                write(os.path.join(folder, name))
            got = wait_until(lambda: page.evaluate("window.got.length === 3 && window.got"), 30,
                             what="three events")
            check([e["event"] for e in got] == ["corvane://watch-event"] * 3, f"events: {got}")
            check(sorted(e["payload"]["path"] for e in got)
                  == [os.path.join(folder, n) for n in names], f"events: {got}")
            check({e["payload"]["kind"] for e in got} == {"create"}, f"events: {got}")

            # A second listener stays: once it has the next event, the first would have had it.
            page.evaluate("window.all = []; window.__native__.listen('corvane://watch-event',"
                          " (e) => window.all.push(e)).then(() => window.un())")
            write(os.path.join(folder, "late.md"))
            wait_until(lambda: page.evaluate("window.all.length") == 1, 30, what="the late event")
            check(page.evaluate("window.got.length") == 3, "an unlistened handler got an event")


def test_a_paused_batch_is_dropped_and_not_reported_after_resuming():
    with Folder() as folder, Agent(log=WATCHER_LOG) as agent:
        start_watching(agent, folder)
        with agent.page("app://localhost/") as page:
            page.invoke("pause")
            write(os.path.join(folder, "while-paused.md"))
            written = time.monotonic()
            # The batch must reach the watcher while paused, and dropping it is silent: nothing
            # marks the moment. Wait out the notifier's bound (released at most 3.75 s after the
            # change; the watcher takes it at once), with a margin for a loaded machine.
            time.sleep(max(0.0, written + RELEASED_WITHIN + 0.75 - time.monotonic()))
            page.invoke("resume")
            write(os.path.join(folder, "after.md"))
            agent.wait_for_log(r"watcher: create .*after\.md", timeout=30)
            flags = wait_until(lambda: page.invoke("get_recent_flags"), what="a recent flag")
        check("while-paused" not in agent.stderr_text(), "a paused batch was reported")
        check([f["event_path"] for f in flags] == [os.path.join(folder, "after.md")],
              f"flags: {flags}")


def test_a_relative_folder_reports_its_changes():
    with Folder() as folder, Agent(log=WATCHER_LOG) as agent:
        rel = os.path.relpath(folder)  # the agent starts in this process's current folder
        check(not rel.startswith("/"), rel)
        write_settings(agent, watched_dir=rel)
        agent.start()
        agent.wait_for_log(re.escape(f'watcher: watching "{rel}" (debounce=3000ms)'))
        write(os.path.join(folder, "rel.md"))
        _, line = agent.wait_for_log(r"watcher: create .*rel\.md", timeout=30)
        want = os.path.join(os.getcwd(), rel, "rel.md")
        check(f'watcher: create "{want}" (' in line, f"line: {line}")


def test_a_bad_start_pattern_ends_the_watcher_and_the_agent_stays_up():
    with Folder() as folder, Agent(log=WATCHER_LOG) as agent:
        write_settings(agent, watched_dir=folder, blocklist=["*.tmp", "[abc"])
        agent.start()
        _, line = agent.wait_for_log(r"watcher: terminated with error: ")
        check(line.endswith("watcher: terminated with error: compile blocklist: invalid glob: "
                            "[abc: unclosed character class: \"[\" without its \"]\""),
              f"line: {line}")
        check(" ERROR " in line, f"level: {line}")
        agent.wait_ready()
        check(agent.alive(), "the agent ended")


if __name__ == "__main__":
    main([
        test_a_file_written_in_the_folder_is_reported_about_3_s_later,
        test_a_listening_page_gets_the_watch_events_until_it_unlistens,
        test_a_paused_batch_is_dropped_and_not_reported_after_resuming,
        test_a_relative_folder_reports_its_changes,
        test_a_bad_start_pattern_ends_the_watcher_and_the_agent_stays_up,
    ])
