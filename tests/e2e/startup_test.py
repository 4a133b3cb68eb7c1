"""The real agent starts with its settings window created but hidden, and stays up; with no
display at all it ends with exit code 101 and says why."""

import os
import struct

from corvane_e2e import Agent, check, find_window, main, wait_until, window_state
from tray_host import TrayHost


def test_starts_with_the_settings_window_hidden_and_stays_up():
    with Agent() as agent:
        agent.start()
        agent.wait_ready()
        wid = find_window("Corvane Settings")
        state = window_state(wid)
        check(not state["mapped"], f"the settings window is mapped at start: {state}")
        check((state["width"], state["height"]) == (720, 640), f"window size: {state}")
        # Staying up: every start-up step has run (the watcher thread's line is the last) and
        # the page is still answered afterwards.
        agent.wait_for_log(r"INFO +corvane_desktop_lib::watcher\] watcher: no watched_dir")
        with agent.page("app://localhost/") as page:
            check(page.invoke("get_settings")["paused"] is False, "get_settings")
        check(agent.alive(), f"the agent ended:\n{agent.stderr_text()}")
        check(not window_state(wid)["mapped"], "the settings window was mapped later")


def test_a_start_at_login_behaves_like_any_other_start():
    with Agent() as agent:
        agent.start(["--background"])
        agent.wait_ready()
        check(not window_state(find_window("Corvane Settings"))["mapped"],
              "the settings window is mapped at start")
        check(agent.alive(), "the agent ended")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG file")
    return struct.unpack(">II", head[16:24])


def test_the_tray_item_registers_when_a_host_appears_and_quit_releases_it():
    with Agent() as agent:
        agent.start()
        agent.wait_ready()
        check(agent.alive(), "the agent ended without a tray host")
        runtime = agent.env["XDG_RUNTIME_DIR"]
        with TrayHost() as host:
            item = host.wait_for_item()
            props = item.properties()
            check(props.get("Title") == "Corvane \u2014 watching", f"title: {props.get('Title')}")
            check(props.get("Id") == "main", f"id: {props.get('Id')}")
            icon = props.get("IconName", "")
            check(icon.startswith(runtime + "/") and png_size(icon) == (16, 16),
                  f"icon: {icon!r}")
            check(oct(os.stat(os.path.dirname(icon)).st_mode & 0o777) == "0o700",
                  "the icon's folder is readable by others")
            item.click("Quit Corvane")
            check(agent.wait(30) == 0, "Quit did not end the agent with 0")
        check(not os.path.exists(icon), "the tray icon file is left behind")
        left = [n for n in os.listdir(runtime) if n.startswith("com.kelvard.corvane")]
        check(left == [], f"left in the runtime folder: {left}")


def test_without_a_display_it_ends_with_101():
    with Agent(display=False, inspector=False) as agent:
        agent.start()
        code = agent.wait(60)
        err = agent.stderr_text()
        check(code == 101, f"exit code {code}:\n{err}")
        want = ("error while running Corvane desktop agent: "
                "failed to initialise GTK: cannot open display")
        check(want in err.splitlines(), f"no line {want!r} in:\n{err}")


if __name__ == "__main__":
    main([
        test_starts_with_the_settings_window_hidden_and_stays_up,
        test_a_start_at_login_behaves_like_any_other_start,
        test_the_tray_item_registers_when_a_host_appears_and_quit_releases_it,
        test_without_a_display_it_ends_with_101,
    ])
