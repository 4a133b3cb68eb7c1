#!/usr/bin/env python3
"""The whole agent raced as users' tools race a watched folder, beside `inotifywait -m -r` on the
same folder where it applies. Each scenario counts the changes that must be reported and were.

1. made-and-renamed: for N values of i, `mkdir -p W/n$i/b/c/d; mv W/n$i/b W/n$i/B`, and for N/3
   more `mkdir -p W/t$i.part/x/y; mv W/t$i.part W/t$i`, as fast as the shell goes; five seconds
   later one file is written in each deepest folder. Counted: those files reported. Once from the
   shell, once from four processes at once.
2. mapped-write: a file is chmod-ed (or hard-linked, or a link is made to it) and, once that
   change was reported, written through a mapping (which inotify reports only by its close).
   Counted: that write reported.
3. doubled-slash: the watched folder given as ".../parent//root"; it is removed and made again,
   then a file is written in it. Counted: that file reported.
4. self-link: the watched folder is a link to its own folder; an existing file is appended to.
   Counted: that append reported.

Usage: bench/watch_races.py [--agent build/release/corvane] [--work DIR] [--n 300] [--runs 2]
       [--load BUSY_PROCESSES]
Runs itself under tests/e2e/run.sh (its own X server and session bus), as the agent needs.
"""
import argparse
import mmap
import os
import re
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
REPORT = re.compile(r'watcher: (create|modify|remove) "(.*)" \(')


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


class AgentRun:
    def __init__(self, agent, watched):
        from corvane_e2e import Agent  # on PYTHONPATH under tests/e2e/run.sh
        self.agent = Agent(binary=agent, inspector=False,
                           log="info,corvane_desktop_lib::watcher=debug")
        self.agent.write_settings(watched_dir=watched, quiet_hours_start="00:00",
                                  quiet_hours_end="00:00")
        self.agent.__enter__()
        self.agent.start()
        self.agent.wait_for_log(r"watcher: watching ")
        self.pid = self.agent.proc.pid

    def reports(self):
        out = []
        for line in self.agent.stderr_text().splitlines():
            m = REPORT.search(line)
            if m:
                out.append((m.group(1), m.group(2)))
        return out

    def mark(self):
        return len(self.reports())

    def wait_for(self, pred, since, limit=12.0):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if any(pred(k, p) for k, p in self.reports()[since:]):
                return True
            time.sleep(0.2)
        return False

    def cpu(self):
        with open(f"/proc/{self.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def close(self):
        self.agent.__exit__(None, None, None)


class InotifywaitRun:
    def __init__(self, watched):
        self.lines = []
        self.proc = subprocess.Popen(["inotifywait", "-m", "-r", "--format", "%e %w%f", watched],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        while "Watches established" not in self.proc.stderr.readline():
            pass
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n").split(" ", 1))

    def paths(self):
        return {p for _, p in list(self.lines)}

    def close(self):
        self.proc.kill()
        self.proc.wait()


# The same steps from four processes at once, without a fork per step.
RACER = (
    "import os, sys\n"
    "w, k, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
    "for i in range(k + 1, n + 1, 4):\n"
    "    os.makedirs(f'{w}/n{i}/b/c/d'); os.rename(f'{w}/n{i}/b', f'{w}/n{i}/B')\n"
    "for i in range(k + 1, n // 3 + 1, 4):\n"
    "    os.makedirs(f'{w}/t{i}.part/x/y'); os.rename(f'{w}/t{i}.part', f'{w}/t{i}')\n"
)


def made_and_renamed(work, agent, n, how):
    w = fresh(os.path.join(work, "race"))
    run = AgentRun(agent, w)
    iw = InotifywaitRun(w)
    script = (f'for i in $(seq {n}); do mkdir -p "$1/n$i/b/c/d"; mv "$1/n$i/b" "$1/n$i/B"; done\n'
              f'for i in $(seq {n // 3}); do mkdir -p "$1/t$i.part/x/y"; mv "$1/t$i.part" "$1/t$i"; done')
    cpu0, t0 = run.cpu(), time.monotonic()
    if how == "shell":
        subprocess.run(["bash", "-c", script, "race", w], check=True)
    else:
        racers = [subprocess.Popen([sys.executable, "-c", RACER, w, str(k), str(n)]) for k in range(4)]
        for r in racers:
            r.wait()
    time.sleep(5)
    want = [f"{w}/n{i}/B/c/d/f.md" for i in range(1, n + 1)]
    want += [f"{w}/t{i}/x/y/f.md" for i in range(1, n // 3 + 1)]
    for p in want:
        with open(p, "w") as f:
            f.write("x")
    deadline = time.monotonic() + 20
    got = set()
    while time.monotonic() < deadline:
        got = {p for _, p in run.reports()} & set(want)
        if len(got) == len(want):
            break
        time.sleep(0.5)
    time.sleep(1)
    wall, cpu = time.monotonic() - t0, run.cpu() - cpu0
    iw_got = iw.paths() & set(want)
    iw.close()
    run.close()
    return (f"agent {len(got)} of {len(want)} files reported; inotifywait -m -r "
            f"{len(iw_got)} of {len(want)}; agent CPU {cpu:.2f} s over {wall:.1f} s wall")


def write_through_mapping(path):
    with open(path, "r+b") as f:
        m = mmap.mmap(f.fileno(), 0)
        m[0:1] = b"Y" if m[0:1] != b"Y" else b"Z"
        m.flush()
        m.close()


def mapped_write(work, agent):
    w = fresh(os.path.join(work, "mapped"))
    run = AgentRun(agent, w)
    rows = []
    for name, before in (("chmod", lambda p: os.chmod(p, 0o600)),
                         ("hard link", lambda p: os.link(p, p + ".hard")),
                         ("symbolic link", lambda p: os.symlink(p, p + ".sym"))):
        p = os.path.join(w, name.replace(" ", "-") + ".txt")
        with open(p, "w") as f:
            f.write("content")
        since = run.mark()
        run.wait_for(lambda k, q: q == p, since)
        since = run.mark()
        before(p)
        reported = run.wait_for(lambda k, q: q.startswith(p), since)
        # Through the name the step made, where it made one.
        via = p + (".hard" if name == "hard link" else ".sym" if name == "symbolic link" else "")
        since = run.mark()
        write_through_mapping(via)
        seen = run.wait_for(lambda k, q: k == "modify" and q in (p, via), since, limit=8)
        rows.append(f"{name} (its change reported: {'yes' if reported else 'no'}), then a mapped "
                    f"write: {'reported' if seen else 'NOT reported'}")
    run.close()
    return "; ".join(rows)


def doubled_slash(work, agent):
    parent = fresh(os.path.join(work, "doubled"))
    root = os.path.join(parent, "root")
    os.makedirs(root)
    run = AgentRun(agent, parent + "//root")
    shutil.rmtree(root)
    run.agent.wait_for_log(r"is gone")
    os.makedirs(root)
    time.sleep(1)
    since = run.mark()
    with open(os.path.join(root, "after.md"), "w") as f:
        f.write("x")
    seen = run.wait_for(lambda k, q: q.endswith("/after.md"), since)
    run.close()
    return f"a file written after the root was made again: {'reported' if seen else 'NOT reported'}"


def self_link(work, agent):
    w = fresh(os.path.join(work, "selflink"))
    with open(os.path.join(w, "a.txt"), "w") as f:
        f.write("x")
    os.symlink(w, os.path.join(w, "self"))
    run = AgentRun(agent, os.path.join(w, "self"))
    since = run.mark()
    with open(os.path.join(w, "a.txt"), "a") as f:
        f.write("more")
    seen = run.wait_for(lambda k, q: k == "modify" and q.endswith("/a.txt"), since)
    run.close()
    return f"an append to an existing file: {'reported' if seen else 'NOT reported'}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--agent", default=os.path.join(ROOT, "build", "release", "corvane"))
    ap.add_argument("--work", default="/tmp/corvane-watch-races")
    ap.add_argument("--n", type=int, default=300)
    ap.add_argument("--runs", type=int, default=2)
    ap.add_argument("--load", type=int, default=0,
                    help="busy processes during the made-and-renamed runs, as on a loaded machine")
    ap.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    a = ap.parse_args()
    a.agent, a.work = os.path.abspath(a.agent), os.path.abspath(a.work)
    if not a.inner:
        if not shutil.which("inotifywait"):
            sys.exit("inotifywait is missing: run scripts/setup.sh")
        os.makedirs(a.work, exist_ok=True)
        sys.stdout.flush()
        subprocess.run(["bash", os.path.join(ROOT, "tests", "e2e", "run.sh"), os.path.abspath(__file__),
                        "--inner", *sys.argv[1:]], check=True)
        return
    print(f"agent: {a.agent}; {os.cpu_count()} cores")
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(a.load)]
    if a.load:
        print(f"{a.load} busy processes beside the made-and-renamed runs")
    for how in ("shell", "four processes"):
        for r in range(a.runs):
            print(f"- made-and-renamed ({how}), run {r + 1}: "
                  f"{made_and_renamed(a.work, a.agent, a.n, how)}")
    for b in busy:
        b.kill()
    print(f"- mapped-write: {mapped_write(a.work, a.agent)}")
    print(f"- doubled-slash: {doubled_slash(a.work, a.agent)}")
    print(f"- self-link: {self_link(a.work, a.agent)}")


if __name__ == "__main__":
    main()
