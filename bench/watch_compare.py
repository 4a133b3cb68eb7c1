#!/usr/bin/env python3
"""The watcher's notifier against inotifywait and fswatch, on the same trees, in one run.

1. Recursive watch set-up on trees of about 10,000 and 110,000 folders: wall time until the
   process stops working (its CPU time stops moving), peak memory (VmHWM) and watches made.
2. A burst of files created by a script: every path delivered once (or an overflow reported),
   CPU time of each tool.
3. Idle: wake-ups of the watcher's threads while nothing changes.

Usage: bench/watch_compare.py [--probe build/release/bench/watch_probe] [--work DIR]
       [--sizes 10000,110000] [--burst 100000] [--idle 60] [--runs 3]
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time

TICK = os.sysconf("SC_CLK_TCK")
CREATOR = (
    "import os, sys\n"
    "d, n = sys.argv[1], int(sys.argv[2])\n"
    "for i in range(n):\n"
    "    os.close(os.open(f'{d}/f{i}', os.O_CREAT | os.O_WRONLY, 0o644))\n"
)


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


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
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


def lines_of(stream, sink, ready=None, pattern=None):
    for raw in stream:
        line = raw.decode(errors="replace").rstrip("\n")
        sink.append(line)
        if ready is not None and pattern and re.search(pattern, line) and not ready.is_set():
            ready.t = time.monotonic()
            ready.set()


def measure_setup(cmd, ready_pattern=None, ready_stream="stderr"):
    """Wall time until the process's CPU time stops moving for 1.5 s, its peak memory, watches."""
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = [], []
    ready = threading.Event()
    threading.Thread(target=lines_of, args=(p.stdout, out, ready if ready_stream == "stdout" else None,
                                            ready_pattern), daemon=True).start()
    threading.Thread(target=lines_of, args=(p.stderr, err, ready if ready_stream == "stderr" else None,
                                            ready_pattern), daemon=True).start()
    last_cpu, last_move = 0.0, t0
    while True:
        time.sleep(0.01)
        if p.poll() is not None:
            raise RuntimeError(f"{cmd[0]} ended: {err[-3:]}")
        cpu = cpu_seconds(p.pid)
        now = time.monotonic()
        if cpu != last_cpu:
            last_cpu, last_move = cpu, now
        if now - last_move > 1.5 and (ready.is_set() or ready_pattern is None):
            break
    result = {
        "busy_s": last_move - t0,
        "ready_s": (ready.t - t0) if ready.is_set() else None,
        "cpu_s": last_cpu,
        "peak_kb": status_kb(p.pid, "VmHWM"),
        "watches": inotify_watches(p.pid),
    }
    p.kill()
    p.wait()
    return result, out


def setup_runs(probe, root, runs):
    tools = {
        "watcher": ([probe, "setup", root, "--stay"], r"^setup_seconds=", "stdout"),
        "inotifywait": (["inotifywait", "-m", "-r", "-e", "create", root], r"Watches established",
                        "stderr"),
        "fswatch": (["fswatch", "-r", root], None, "stderr"),
    }
    rows = {}
    for name, (cmd, pattern, stream) in tools.items():
        samples = []
        for _ in range(runs):
            r, out = measure_setup(cmd, pattern, stream)
            if name == "watcher":
                own = dict(kv.split("=") for kv in out[0].split())
                r["own_s"] = float(own["setup_seconds"])
            samples.append(r)
        rows[name] = samples
    return rows


def median(samples, key):
    vals = [s[key] for s in samples if s.get(key) is not None]
    return statistics.median(vals) if vals else None


def burst_reference(cmd, d, n, ready_pattern, parse):
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = [], []
    ready = threading.Event()
    threading.Thread(target=lines_of, args=(p.stdout, out), daemon=True).start()
    threading.Thread(target=lines_of, args=(p.stderr, err, ready, ready_pattern), daemon=True).start()
    if ready_pattern:
        ready.wait(30)
    else:
        time.sleep(1.0)
    t = time.monotonic()
    subprocess.run([sys.executable, "-c", CREATOR, d, str(n)], check=True)
    created_s = time.monotonic() - t
    seen, done_lines = set(), 0
    last_move, start = time.monotonic(), time.monotonic()
    while True:
        time.sleep(0.1)
        lines = out[done_lines:]
        done_lines += len(lines)
        seen.update(parse(line) for line in lines)
        seen.discard(None)
        if lines:
            last_move = time.monotonic()
        if len(seen) >= n or time.monotonic() - last_move > 5 or time.monotonic() - start > 300:
            break
    cpu = cpu_seconds(p.pid)
    p.kill()
    p.wait()
    return {"delivered_unique": len(seen), "cpu_s": cpu, "create_s": created_s}


def burst_runs(probe, work, n):
    rows = {}
    d = os.path.join(work, "burst-watcher")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    p = subprocess.Popen([probe, "burst", d, str(n)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    assert p.stdout.readline().strip() == b"ready"
    t = time.monotonic()
    subprocess.run([sys.executable, "-c", CREATOR, d, str(n)], check=True)
    created_s = time.monotonic() - t
    line = p.stdout.readline().decode()
    p.wait()
    r = dict(kv.split("=") for kv in line.split())
    r["create_s"] = f"{created_s:.2f}"
    rows["watcher"] = r

    d = os.path.join(work, "burst-inotifywait")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    rows["inotifywait"] = burst_reference(
        ["inotifywait", "-m", "-r", "-e", "create,modify,close_write,attrib,delete,move", d], d, n,
        r"Watches established", lambda l: l.split(" ", 2)[2] if l.count(" ") >= 2 else None)

    d = os.path.join(work, "burst-fswatch")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    # At its default latency (1 s) fswatch takes one buffer of reports per period and falls far
    # behind a burst; 0.1 s lets it keep up.
    rows["fswatch -l 0.1"] = burst_reference(["fswatch", "-r", "-l", "0.1", d], d, n, None,
                                             lambda l: l or None)
    return rows


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", default=os.path.join(here, "..", "build", "release", "bench", "watch_probe"))
    ap.add_argument("--work", default="/tmp/corvane-watch-bench")
    ap.add_argument("--sizes", default="10000,110000")
    ap.add_argument("--burst", type=int, default=100000)
    ap.add_argument("--idle", type=int, default=60)
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    for tool in ("inotifywait", "fswatch"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: run scripts/setup.sh")
    os.makedirs(a.work, exist_ok=True)

    print("## Recursive watch set-up (median of %d runs)" % a.runs)
    print("| folders | tool | busy s | own/ready s | CPU s | peak RSS MB | watches |")
    print("|---|---|---|---|---|---|---|")
    for size in (int(s) for s in a.sizes.split(",") if s):
        root = os.path.join(a.work, f"tree-{size}")
        make_tree(root, size)
        dirs = count_dirs(root)
        rows = setup_runs(a.probe, root, a.runs)
        for name, samples in rows.items():
            own = median(samples, "own_s") if name == "watcher" else median(samples, "ready_s")
            print(f"| {dirs} | {name} | {median(samples, 'busy_s'):.2f} | "
                  f"{'' if own is None else f'{own:.2f}'} | {median(samples, 'cpu_s'):.2f} | "
                  f"{median(samples, 'peak_kb') / 1024:.1f} | {int(median(samples, 'watches'))} |")
        w, f, i = (median(rows[k], "busy_s") for k in ("watcher", "fswatch", "inotifywait"))
        wm, im = median(rows["watcher"], "peak_kb"), median(rows["inotifywait"], "peak_kb")
        print(f"| {dirs} | ratios | watcher/fswatch time {w / f:.2f} (target <= 0.8), "
              f"watcher/inotifywait time {w / i:.2f} | | | watcher/inotifywait memory {wm / im:.2f} "
              f"(target <= 1.0) | |")
        sys.stdout.flush()

    if a.burst:
        print(f"\n## Burst of {a.burst} files created by a Python loop")
        for name, r in burst_runs(a.probe, a.work, a.burst).items():
            print(f"- {name}: " + ", ".join(f"{k}={v}" for k, v in r.items()))
        sys.stdout.flush()

    if a.idle:
        root = os.path.join(a.work, f"tree-{min(int(s) for s in a.sizes.split(','))}")
        out = subprocess.run([a.probe, "idle", root, str(a.idle)], capture_output=True, text=True)
        print(f"\n## Idle\n- {out.stdout.strip()}")


if __name__ == "__main__":
    main()
