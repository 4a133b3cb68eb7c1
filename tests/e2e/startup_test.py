"""The real agent starts with its settings window created but hidden, and stays up; with no
display at all it ends with exit code 101 and says why."""

import time

from corvane_e2e import Agent, check, find_window, main, window_state


def test_starts_with_the_settings_window_hidden_and_stays_up():
    with Agent() as agent:
        agent.start()
        agent.wait_ready()
        wid = find_window("Corvane Settings")
        state = window_state(wid)
        check(not state["mapped"], f"the settings window is mapped at start: {state}")
        check((state["width"], state["height"]) == (720, 640), f"window size: {state}")
        # Staying up is only visible over time: nothing ends it on its own.
        time.sleep(3)
        check(agent.alive(), f"the agent ended:\n{agent.stderr_text()}")
        check(not window_state(wid)["mapped"], "the settings window was mapped later")


def test_a_start_at_login_behaves_like_any_other_start():
    with Agent() as agent:
        agent.start(["--background"])
        agent.wait_ready()
        check(not window_state(find_window("Corvane Settings"))["mapped"],
              "the settings window is mapped at start")
        check(agent.alive(), "the agent ended")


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
        test_without_a_display_it_ends_with_101,
    ])
