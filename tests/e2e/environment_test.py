"""What the agent takes from and leaves in the user's environment: programs it launches get the
environment it was started with, the tray's picture finds a private folder even without a usable
runtime folder, and the page's storage is kept in the user's data folder."""

import os
import shutil
import time

from corvane_e2e import Agent, check, main, wait_until
from tray_host import TrayHost

MONITOR = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"


def fake_browser(agent):
    """Makes a program that writes its environment to a file the default https handler; returns
    the file."""
    dump = os.path.join(agent.home, "browser-env.txt")
    script = os.path.join(agent.home, "browser.sh")
    with open(script, "w") as f:
        f.write(f"#!/bin/sh\nenv > '{dump}.part' && mv '{dump}.part' '{dump}'\n")
    os.chmod(script, 0o755)
    apps = os.path.join(agent.home, ".local", "share", "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "fake-browser.desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=Fake browser\nExec={script} %u\n"
                "MimeType=x-scheme-handler/https;\n")
    with open(os.path.join(agent.config_home, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n")
    return dump


def browser_environment(env):
    with Agent(env=env) as agent:
        if MONITOR not in env:
            agent.env.pop(MONITOR, None)
        dump = fake_browser(agent)
        agent.start().wait_ready()
        # The tray's "Open inbox" and the page's opener go the same way.
        with agent.page("app://localhost/") as page:
            page.invoke("plugin:shell|open", {"path": "https://inbox.example/inbox"})
        wait_until(lambda: os.path.exists(dump), timeout=20, what="the browser to start")
        with open(dump) as f:
            return dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)


def test_launched_programs_get_the_agents_own_environment():
    seen = browser_environment({})
    check(MONITOR not in seen, f"the browser got {MONITOR}={seen.get(MONITOR)!r}")
    seen = browser_environment({MONITOR: "0"})
    check(seen.get(MONITOR) == "0", f"the user's own {MONITOR} became {seen.get(MONITOR)!r}")


def test_tray_picture_without_a_usable_runtime_folder():
    with TrayHost() as host, Agent(env={"XDG_RUNTIME_DIR": "/proc/no-such-dir"}) as agent:
        agent.start().wait_ready()
        item = host.wait_for_item()
        icon = item.properties().get("IconName", "")
        cache = os.path.join(agent.home, ".cache")
        check(icon.startswith(cache + "/") and os.path.isfile(icon), f"tray picture at {icon!r}")
        check(os.stat(os.path.dirname(icon)).st_mode & 0o777 == 0o700, "the folder is not private")
        agent.wait_for_log(r"WARN .*tray: create tray folder in /proc/no-such-dir: .*; trying "
                           + cache)


def test_the_page_keeps_its_storage():
    with Agent() as first:
        home = first.home
        first._own_home = False  # the second start uses the same home
        first.start().wait_ready()
        with first.page("app://localhost/") as page:
            page.evaluate("localStorage.setItem('kept', 'yes')")
        # Local storage reaches the disk shortly after the write.
        time.sleep(1.5)
    try:
        with Agent(home=home) as second:
            second.start().wait_ready()
            with second.page("app://localhost/") as page:
                kept = page.evaluate("localStorage.getItem('kept')")
            check(kept == "yes", f"after a restart the page's storage holds {kept!r}")
        data = os.path.join(home, ".local", "share", "com.kelvard.corvane")
        check(os.path.isdir(data), "no website data folder under XDG_DATA_HOME")
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main([test_launched_programs_get_the_agents_own_environment,
          test_tray_picture_without_a_usable_runtime_folder,
          test_the_page_keeps_its_storage])
