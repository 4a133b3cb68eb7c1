#!/usr/bin/env python3
"""The watcher against `inotifywait -m -r` and watchman, on the same trees and bursts, in one run;
then the whole agent (its own process and its web process) on the same burst.

1. Recursive watch set-up on trees of about 10,000 and 110,000 folders: wall time until the
   tool is ready (the probe's own figure; inotifywait's "Watches established"; watchman's first
   query answered, which waits for its crawl) and until its CPU time stops moving, CPU time,
   peak memory (VmHWM) and the kernel's watches.
2. A burst: WRITERS processes create BURST files together in one watched folder, at the
   kernel's queue size as it is (default 16,384). Every tool must report every path once; an
   overflow (inotifywait's Q_OVERFLOW, watchman's recrawl, the probe's warning) is counted.
3. The agent (release build, under its own X server and session bus, tests/e2e/run.sh): the
   same burst with no page listening (CPU of its main thread, of the whole process and of its
   web process; paths reported, duplicates, overflows); with the settings page listening
   (get_settings round trips made during the burst, events the page received); its memory
   before and after 300,000 reported changes (three bursts: created, created, removed).
4. Idle wake-ups of the probe's threads.

Usage: bench/watch_compare.py [--agent build/release/corvane] [--probe build/release/bench/watch_probe]
       [--work DIR] [--sizes 10000,110000] [--burst 100000] [--writers 4] [--runs 3] [--idle 60]
       [--skip setup,burst,agent,idle]
Burst figures move with the load of the machine: repeat with --runs and report the spread.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TICK = os.sysconf("SC_CLK_TCK")
WRITER = (
    "import os, sys\n"
    "d, k, n = sys.argv[1], sys.argv[2], int(sys.argv[3])\n"
    "for i in range(n):\n"
    "    os.close(os.open(f'{d}/w{k}-{i}', os.O_CREAT | os.O_WRONLY, 0o644))\n"
)


# ---- process figures ---------------------------------------------------------------------------

def cpu_seconds(pid, tid=None):
    path = f"/proc/{pid}/task/{tid}/stat" if tid else f"/proc/{pid}/stat"
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def inotify_watches(pid):
    n = 0
    for fd in os.listdir(f"/proc/{pid}/fdinfo"):
        try:
            with open(f"/proc/{pid}/fdinfo/{fd}") as f:
                n += sum(1 for line in f if line.startswith("inotify wd:"))
        except OSError:
            pass
    return n


def children(pid):
    out = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                out += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return out


def comm(pid):
    with open(f"/proc/{pid}/comm") as f:
        return f.read().strip()


def lines_of(stream, sink, ready=None, pattern=None):
    for raw in stream:
        line = raw.decode(errors="replace").rstrip("\n")
        sink.append(line)
        if ready is not None and pattern and re.search(pattern, line) and not ready.is_set():
            ready.t = time.monotonic()
            ready.set()


def run_writers(d, n, writers, prefix=""):
    """WRITERS processes create N files in D together; returns the wall time."""
    t = time.monotonic()
    procs = [subprocess.Popen([sys.executable, "-c", WRITER, d, f"{prefix}{k}", str(n // writers)])
             for k in range(writers)]
    for p in procs:
        p.wait()
    return time.monotonic() - t


def expected_paths(d, n, writers, prefix=""):
    return {f"{d}/w{prefix}{k}-{i}" for k in range(writers) for i in range(n // writers)}


def spread(vals, fmt="{:.2f}"):
    vals = [v for v in vals if v is not None]
    if not vals:
        return "-"
    if len(vals) == 1:
        return fmt.format(vals[0])
    return f"{fmt.format(statistics.median(vals))} ({fmt.format(min(vals))}–{fmt.format(max(vals))})"


# ---- watchman: a server of our own, on a socket of our own --------------------------------------

class Watchman:
    def __init__(self, work):
        self.dir = os.path.join(work, "watchman")
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.sock = os.path.join(self.dir, "sock")
        self.proc = subprocess.Popen(
            ["watchman", "--foreground", f"--sockname={self.sock}",
             f"--statefile={self.dir}/state", f"--logfile={self.dir}/log",
             f"--pidfile={self.dir}/pid", "--no-save-state"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not os.path.exists(self.sock):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise RuntimeError("watchman did not start")
            time.sleep(0.05)

    def call(self, *cmd):
        out = subprocess.run(["watchman", f"--sockname={self.sock}", "--no-spawn", "-j"],
                             input=json.dumps(list(cmd)), capture_output=True, text=True,
                             timeout=600)
        r = json.loads(out.stdout)
        if "error" in r:
            raise RuntimeError(f"watchman: {r['error']}")
        return r

    def stop(self):
        self.proc.kill()
        self.proc.wait()


# ---- 1. set-up -----------------------------------------------------------------------------------

def make_tree(root, folders):
    """Leaves root/aX/bY/cZ, 100 per middle folder, 100 middle folders per top folder."""
    marker = os.path.join(root, ".complete")
    if os.path.exists(marker):
        return
    shutil.rmtree(root, ignore_errors=True)
    for i in range(folders):
        os.makedirs(os.path.join(root, f"a{i // 10000}", f"b{(i // 100) % 100}", f"c{i % 100}"))
    open(marker, "w").close()


def count_dirs(root):
    n = 0
    for _, dirs, _ in os.walk(root):  # also warms the cache
        n += len(dirs)
    return n + 1


def settle(pid, t0, ready):
    """Waits until the process's CPU time stops moving for 1.5 s (and it is ready)."""
    last_cpu, last_move = 0.0, t0
    while True:
        time.sleep(0.01)
        cpu = cpu_seconds(pid)
        now = time.monotonic()
        if cpu != last_cpu:
            last_cpu, last_move = cpu, now
        if now - last_move > 1.5 and ready():
            return last_move - t0, last_cpu


def setup_process(cmd, pattern, stream):
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = [], []
    ready = threading.Event()
    threading.Thread(target=lines_of, args=(p.stdout, out, ready if stream == "stdout" else None,
                                            pattern), daemon=True).start()
    threading.Thread(target=lines_of, args=(p.stderr, err, ready if stream == "stderr" else None,
                                            pattern), daemon=True).start()
    busy, cpu = settle(p.pid, t0, ready.is_set)
    r = {"busy_s": busy, "ready_s": ready.t - t0, "cpu_s": cpu,
         "peak_kb": status_kb(p.pid, "VmHWM"), "watches": inotify_watches(p.pid)}
    p.kill()
    p.wait()
    return r, out


def setup_watchman(work, root):
    wm = Watchman(work)
    try:
        t0 = time.monotonic()
        wm.call("watch-project", root)
        # A query waits for the crawl: the watch is ready when it answers.
        wm.call("query", root, {"expression": ["false"], "fields": ["name"]})
        ready = time.monotonic() - t0
        busy, _ = settle(wm.proc.pid, t0, lambda: True)
        return {"busy_s": busy, "ready_s": ready, "cpu_s": cpu_seconds(wm.proc.pid),
                "peak_kb": status_kb(wm.proc.pid, "VmHWM"),
                "watches": inotify_watches(wm.proc.pid)}
    finally:
        wm.stop()


def setup_section(a):
    print(f"## Recursive watch set-up (median and range of {a.runs} runs)")
    print("| folders | tool | ready s | busy s | CPU s | peak RSS MB | watches |")
    print("|---|---|---|---|---|---|---|")
    for size in (int(s) for s in a.sizes.split(",") if s):
        root = os.path.join(a.work, f"tree-{size}")
        make_tree(root, size)
        dirs = count_dirs(root)
        rows = {"watcher (probe)": [], "inotifywait -m -r": [], "watchman": []}
        for _ in range(a.runs):
            r, out = setup_process([a.probe, "setup", root, "--stay"], r"^setup_seconds=", "stdout")
            own = dict(kv.split("=") for kv in out[0].split())
            r["ready_s"] = float(own["setup_seconds"])
            rows["watcher (probe)"].append(r)
            r, _ = setup_process(["inotifywait", "-m", "-r", "-e", "create", root],
                                 r"Watches established", "stderr")
            rows["inotifywait -m -r"].append(r)
            rows["watchman"].append(setup_watchman(a.work, root))
        for name, samples in rows.items():
            print(f"| {dirs} | {name} | {spread([s['ready_s'] for s in samples])} | "
                  f"{spread([s['busy_s'] for s in samples])} | "
                  f"{spread([s['cpu_s'] for s in samples])} | "
                  f"{spread([s['peak_kb'] / 1024 for s in samples], '{:.1f}')} | "
                  f"{int(statistics.median(s['watches'] for s in samples))} |")
        sys.stdout.flush()


# ---- 2. burst ------------------------------------------------------------------------------------

def fresh_dir(work, name):
    d = os.path.join(work, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    return d


def burst_probe(a):
    d = fresh_dir(a.work, "burst-probe")
    p = subprocess.Popen([a.probe, "burst", d, str(a.burst)], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    assert p.stdout.readline().strip() == b"ready"
    create_s = run_writers(d, a.burst, a.writers)
    r = dict(kv.split("=") for kv in p.stdout.readline().decode().split())
    p.wait()
    return {"create_s": create_s, "unique": int(r["delivered_unique"]),
            "duplicates": int(r["duplicates"]), "overflows": int(r["overflows"]),
            "cpu_s": float(r["notifier_cpu_s"]) + float(r["watcher_cpu_s"])}


def burst_inotifywait(a):
    d = fresh_dir(a.work, "burst-inotifywait")
    p = subprocess.Popen(["inotifywait", "-m", "-r", "-e", "create,modify,close_write,attrib,delete,move",
                          "--format", "%e %w%f", d], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = [], []
    ready = threading.Event()
    threading.Thread(target=lines_of, args=(p.stdout, out), daemon=True).start()
    threading.Thread(target=lines_of, args=(p.stderr, err, ready, r"Watches established"),
                     daemon=True).start()
    ready.wait(30)
    create_s = run_writers(d, a.burst, a.writers)
    want = expected_paths(d, a.burst, a.writers)
    seen, done, last, start = {}, 0, time.monotonic(), time.monotonic()
    overflows = 0
    while True:
        time.sleep(0.1)
        lines = out[done:]
        done += len(lines)
        for line in lines:
            ev, _, path = line.partition(" ")
            if "Q_OVERFLOW" in ev:
                overflows += 1
            if "CREATE" in ev.split(","):
                seen[path] = seen.get(path, 0) + 1
        if lines:
            last = time.monotonic()
        if len(seen) >= len(want) or time.monotonic() - last > 5 or time.monotonic() - start > 300:
            break
    cpu = cpu_seconds(p.pid)
    p.kill()
    p.wait()
    got = set(seen) & want
    return {"create_s": create_s, "unique": len(got),
            "duplicates": sum(c - 1 for c in seen.values()), "overflows": overflows, "cpu_s": cpu}


def burst_watchman(a):
    d = fresh_dir(a.work, "burst-watchman")
    wm = Watchman(a.work)
    try:
        wm.call("watch-project", d)
        clock = wm.call("clock", d, {"sync_timeout": 30000})["clock"]
        cpu0 = cpu_seconds(wm.proc.pid)
        create_s = run_writers(d, a.burst, a.writers)
        want = {os.path.basename(p) for p in expected_paths(d, a.burst, a.writers)}
        start = time.monotonic()
        while True:
            # Syncs with the kernel's queue first: it answers with what watchman has seen.
            r = wm.call("query", d, {"since": clock, "fields": ["name"],
                                     "expression": ["type", "f"], "sync_timeout": 60000})
            names = r.get("files", [])
            if len(set(names) & want) >= len(want) or time.monotonic() - start > 60:
                break
            time.sleep(0.5)
        with open(os.path.join(wm.dir, "log"), errors="replace") as f:
            log = f.read()
        recrawls = log.count("Recrawl") + log.count("IN_Q_OVERFLOW")
        return {"create_s": create_s, "unique": len(set(names) & want),
                "duplicates": len(names) - len(set(names)),
                "overflows": recrawls + (1 if r.get("is_fresh_instance") else 0)
                + (1 if "warning" in r else 0),
                "cpu_s": cpu_seconds(wm.proc.pid) - cpu0}
    finally:
        wm.stop()


def burst_section(a):
    print(f"\n## Burst: {a.writers} writers create {a.burst} files together "
          f"(queue size {open('/proc/sys/fs/inotify/max_queued_events').read().strip()}), "
          f"{a.runs} runs")
    print("| tool | writers' time s | paths reported (of %d) | duplicates | overflows | CPU s |"
          % a.burst)
    print("|---|---|---|---|---|---|")
    for name, fn in (("watcher (probe)", burst_probe), ("inotifywait -m -r", burst_inotifywait),
                     ("watchman", burst_watchman)):
        rs = [fn(a) for _ in range(a.runs)]
        print(f"| {name} | {spread([r['create_s'] for r in rs])} | "
              f"{' / '.join(str(r['unique']) for r in rs)} | "
              f"{' / '.join(str(r['duplicates']) for r in rs)} | "
              f"{' / '.join(str(r['overflows']) for r in rs)} | "
              f"{spread([r['cpu_s'] for r in rs])} |")
        sys.stdout.flush()


# ---- 3. the agent, run under tests/e2e/run.sh ----------------------------------------------------

# The path is quoted since log lines escape paths; builds from before showed it bare.
REPORT = re.compile(r'watcher: (create|modify|remove) "?(.*?)"? \(')


class AgentRun:
    def __init__(self, a):
        from corvane_e2e import Agent  # on PYTHONPATH under tests/e2e/run.sh
        self.a = a
        self.dir = fresh_dir(a.work, "agent-watched")
        self.agent = Agent(binary=a.agent, log="info,platform::gtk=debug,corvane_desktop_lib::watcher=debug")
        self.agent.write_settings(watched_dir=self.dir, quiet_hours_start="00:00",
                                  quiet_hours_end="00:00")
        self.agent.__enter__()
        self.agent.start()
        self.agent.wait_ready()
        self.agent.wait_for_log(r"watcher: watching ")
        self.pid = self.agent.proc.pid
        web = [c for c in children(self.pid) if comm(c).startswith("WebKitWebProces")]
        self.web = web[0] if web else None
        self.done = 0  # stderr lines already counted

    def figures(self):
        f = {"main_cpu": cpu_seconds(self.pid, self.pid), "agent_cpu": cpu_seconds(self.pid),
             "agent_rss_kb": status_kb(self.pid, "VmRSS")}
        if self.web:
            f["web_cpu"] = cpu_seconds(self.web)
            f["web_rss_kb"] = status_kb(self.web, "VmRSS")
        return f

    def reports_until(self, want, kind, quiet_s=6.0, limit_s=120.0):
        """Counts the reported paths of one kind until all of `want` came or nothing more does."""
        seen, last, start = {}, time.monotonic(), time.monotonic()
        while True:
            time.sleep(0.2)
            new = self.agent._lines[self.done:]  # appended by the agent's reader thread
            self.done += len(new)
            for line in new:
                m = REPORT.search(line)
                if m and m.group(1) == kind:
                    seen[m.group(2)] = seen.get(m.group(2), 0) + 1
            if new:
                last = time.monotonic()
            if (set(seen) >= want or time.monotonic() - last > quiet_s
                    or time.monotonic() - start > limit_s):
                return seen

    def overflows(self):
        return self.agent.stderr_text().count("queue overflowed")

    def burst(self, prefix):
        before = self.figures()
        create_s = run_writers(self.dir, self.a.burst, self.a.writers, prefix)
        want = expected_paths(self.dir, self.a.burst, self.a.writers, prefix)
        seen = self.reports_until(want, "create")
        time.sleep(1.0)  # the page's calls, if any, come in after the last report
        after = self.figures()
        return before, after, create_s, want, seen

    def close(self):
        self.agent.__exit__(None, None, None)


def agent_section(a):
    print(f"\n## The agent ({a.agent}): {a.writers} writers create {a.burst} files together")
    print("| run | page listens | writers' s | reported (of %d) | duplicates | overflows | "
          "main thread CPU s | agent CPU s | web process CPU s | get_settings max / p99 ms |"
          % a.burst)
    print("|---|---|---|---|---|---|---|---|---|---|")
    mem = []
    for run in range(a.runs):
        r = AgentRun(a)
        try:
            time.sleep(2.0)  # the page has loaded and answered; the process is settled
            start = r.figures()
            # No page listens: the events go nowhere.
            b, e, create_s, want, seen = r.burst(f"a{run}-")
            got = set(seen) & want
            print(f"| {run + 1} | no | {create_s:.2f} | {len(got)} | "
                  f"{sum(c - 1 for c in seen.values())} | {r.overflows()} | "
                  f"{e['main_cpu'] - b['main_cpu']:.2f} | {e['agent_cpu'] - b['agent_cpu']:.2f} | "
                  f"{e.get('web_cpu', 0) - b.get('web_cpu', 0):.2f} | - |")
            sys.stdout.flush()

            # The settings page listens, and asks for the settings every 20 ms meanwhile.
            with r.agent.page("app://localhost/") as page:
                page.evaluate("window.__n = 0; window.__native__.listen('corvane://watch-event',"
                              " () => { window.__n++; }).then(() => true)")
                page.evaluate("window.__rtt = []; window.__stop = false; (async () => {"
                              " while (!window.__stop) { const t = performance.now();"
                              " await window.__native__.invoke('get_settings');"
                              " window.__rtt.push(performance.now() - t);"
                              " await new Promise((res) => setTimeout(res, 20)); } })(); true")
                b, e, create_s, want, seen = r.burst(f"b{run}-")
                page.evaluate("window.__stop = true")
                rtt = sorted(page.evaluate("window.__rtt"))
                received = page.evaluate("window.__n")
            got = set(seen) & want
            p99 = rtt[min(len(rtt) - 1, int(len(rtt) * 0.99))] if rtt else None
            print(f"| {run + 1} | yes ({received} events received) | {create_s:.2f} | {len(got)} | "
                  f"{sum(c - 1 for c in seen.values())} | {r.overflows()} | "
                  f"{e['main_cpu'] - b['main_cpu']:.2f} | {e['agent_cpu'] - b['agent_cpu']:.2f} | "
                  f"{e.get('web_cpu', 0) - b.get('web_cpu', 0):.2f} | "
                  f"{max(rtt) if rtt else float('nan'):.0f} / {p99 or float('nan'):.0f} "
                  f"({len(rtt)} calls) |")
            sys.stdout.flush()

            # The third 100,000: the first burst's files removed.
            t = time.monotonic()
            for p in expected_paths(r.dir, a.burst, a.writers, f"a{run}-"):
                os.unlink(p)
            r.reports_until(expected_paths(r.dir, a.burst, a.writers, f"a{run}-"), "remove")
            time.sleep(2.0)
            end = r.figures()
            mem.append((start, end, sum(1 for line in r.agent._lines if REPORT.search(line))))
        finally:
            r.close()
    print("\n| run | reported changes | agent RSS MB start → end (growth) | "
          "web process RSS MB start → end |")
    print("|---|---|---|---|")
    for i, (s, e, n) in enumerate(mem):
        print(f"| {i + 1} | {n} | {s['agent_rss_kb'] / 1024:.1f} → {e['agent_rss_kb'] / 1024:.1f} "
              f"({(e['agent_rss_kb'] - s['agent_rss_kb']) / 1024:+.1f}) | "
              f"{s.get('web_rss_kb', 0) / 1024:.1f} → {e.get('web_rss_kb', 0) / 1024:.1f} |")


# ---- 4. idle ---------------------------------------------------------------------------------------

def idle_section(a):
    root = os.path.join(a.work, f"tree-{min(int(s) for s in a.sizes.split(','))}")
    make_tree(root, min(int(s) for s in a.sizes.split(",")))
    out = subprocess.run([a.probe, "idle", root, str(a.idle)], capture_output=True, text=True)
    print(f"\n## Idle\n- {out.stdout.strip()}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--agent", default=os.path.join(ROOT, "build", "release", "corvane"))
    ap.add_argument("--probe", default=os.path.join(ROOT, "build", "release", "bench", "watch_probe"))
    ap.add_argument("--work", default="/tmp/corvane-watch-bench")
    ap.add_argument("--sizes", default="10000,110000")
    ap.add_argument("--burst", type=int, default=100000)
    ap.add_argument("--writers", type=int, default=4)
    ap.add_argument("--idle", type=int, default=60)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--skip", default="")
    ap.add_argument("--agent-part", action="store_true", help=argparse.SUPPRESS)
    a = ap.parse_args()
    a.agent, a.probe, a.work = (os.path.abspath(p) for p in (a.agent, a.probe, a.work))
    skip = set(a.skip.split(","))
    os.makedirs(a.work, exist_ok=True)
    if a.agent_part:
        agent_section(a)
        return
    for tool in ("inotifywait", "watchman"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: run scripts/setup.sh")
    if "setup" not in skip:
        setup_section(a)
    if "burst" not in skip:
        burst_section(a)
    if "agent" not in skip:
        # Its own X server and session bus, as the end-to-end tests have.
        sys.stdout.flush()
        subprocess.run(["bash", os.path.join(ROOT, "tests", "e2e", "run.sh"), os.path.abspath(__file__),
                        "--agent-part", "--agent", a.agent, "--work", a.work, "--burst", str(a.burst),
                        "--writers", str(a.writers), "--runs", str(a.runs)], check=True)
    if "idle" not in skip and a.idle:
        idle_section(a)


if __name__ == "__main__":
    main()
