#!/usr/bin/env bash
# Start-up time, memory and idle wake-ups of the real agent, with its window hidden.
#
#   bench/startup_memory.sh [--runs N] [--idle SECONDS] [--bin PATH]
#
# Runs the binary (default: build/release/corvane) under Xvfb with a session bus of its own and a
# temporary HOME, N times (default 5), and reports:
#   - time from start to "event loop running" and to the settings page loaded (hidden window);
#   - RSS, PSS and private memory (dirty, clean) of the agent and of each of its helper processes
#     (/proc/PID/smaps_rollup), once the page has loaded and settled;
#   - the system calls of the agent process (all its threads) over SECONDS of idle (default 60),
#     counted by strace -f -c, and the same for each helper process.
# No display is needed. Nothing is asserted: the figures are printed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
runs=5
idle=60
bin="$here/build/release/corvane"
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --idle) idle=$2; shift 2 ;;
    --bin) bin=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--idle SECONDS] [--bin PATH]" >&2; exit 2 ;;
  esac
done
if [ ! -x "$bin" ]; then
  echo "no agent binary at $bin: cmake --preset release && cmake --build --preset release" >&2
  exit 1
fi
for tool in xvfb-run dbus-run-session strace; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup.sh" >&2; exit 1; }
done

export BENCH_BIN="$bin" BENCH_RUNS="$runs" BENCH_IDLE="$idle"
exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- /usr/bin/python3 - <<'PY'
import os, re, shutil, signal, statistics, subprocess, tempfile, threading, time

BIN = os.environ["BENCH_BIN"]
RUNS = int(os.environ["BENCH_RUNS"])
IDLE = int(os.environ["BENCH_IDLE"])


def start_agent(home):
    env = dict(os.environ)
    runtime = os.path.join(home, ".run")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                "XDG_CACHE_HOME": os.path.join(home, ".cache"),
                "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                "XDG_RUNTIME_DIR": runtime,
                "CORVANE_LOG": "info,platform::gtk=debug", "CORVANE_LOG_STYLE": "never"})
    t0 = time.monotonic()
    proc = subprocess.Popen([BIN], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    marks = {}
    ready = threading.Event()

    def read():
        for raw in iter(proc.stderr.readline, b""):
            line = raw.decode("utf-8", "replace")
            now = time.monotonic() - t0
            if "event loop running" in line:
                marks.setdefault("loop", now)
            if "page loaded app://" in line:
                marks.setdefault("page", now)
                ready.set()
    threading.Thread(target=read, daemon=True).start()
    if not ready.wait(60):
        proc.kill()
        raise SystemExit("the page did not load within 60 s")
    return proc, marks


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def descendants(pid):
    children = {}
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                with open(f"/proc/{d}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(d))
            except (OSError, IndexError, ValueError):
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def comm(pid):
    with open(f"/proc/{pid}/comm") as f:
        return f.read().strip()


def rollup(pid):
    vals = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            m = re.match(r"(\w+):\s+(\d+) kB", line)
            if m:
                vals[m.group(1)] = int(m.group(2))
    return vals


def mb(kb):
    return f"{kb / 1024:7.1f}"


# ---- start-up times ----
loops, pages = [], []
for i in range(RUNS):
    home = tempfile.mkdtemp(prefix="corvane-bench-")
    proc, marks = start_agent(home)
    loops.append(marks.get("loop", float("nan")) * 1000)
    pages.append(marks["page"] * 1000)
    stop(proc)
    shutil.rmtree(home, ignore_errors=True)
print(f"start-up over {RUNS} runs (ms)      median    min    max")
print(f"  to event loop running          {statistics.median(loops):7.0f} {min(loops):6.0f} {max(loops):6.0f}")
print(f"  to page loaded (hidden)        {statistics.median(pages):7.0f} {min(pages):6.0f} {max(pages):6.0f}")

# ---- memory and idle ----
home = tempfile.mkdtemp(prefix="corvane-bench-")
proc, _ = start_agent(home)
time.sleep(5)  # let the page settle
procs = [p for p in descendants(proc.pid) if comm(p) not in ("bwrap", "xdg-dbus-proxy")]
print("\nmemory with the window hidden (MB)  RSS      PSS  private dirty  private clean")
total = {"Rss": 0, "Pss": 0, "Private_Dirty": 0, "Private_Clean": 0}
for p in procs:
    r = rollup(p)
    for k in total:
        total[k] += r.get(k, 0)
    name = "agent" if p == proc.pid else comm(p)
    print(f"  {name:<22} {mb(r['Rss'])} {mb(r['Pss'])}  {mb(r['Private_Dirty'])}        "
          f"{mb(r['Private_Clean'])}")
print(f"  {'all processes':<22} {mb(total['Rss'])} {mb(total['Pss'])}  "
      f"{mb(total['Private_Dirty'])}        {mb(total['Private_Clean'])}")

print(f"\nidle system calls over {IDLE} s (strace -f -c, all threads of each process)")
tracers = []
for p in procs:
    out = os.path.join(home, f"strace-{p}.txt")
    t = subprocess.Popen(["strace", "-f", "-c", "-o", out, "-p", str(p)],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    tracers.append((p, t, out))
time.sleep(IDLE)
for p, t, out in tracers:
    t.send_signal(signal.SIGINT)
    t.wait(30)
for p, t, out in tracers:
    name = "agent" if p == proc.pid else comm(p)
    with open(out) as f:
        text = f.read()
    rows = [l for l in text.splitlines() if re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+\d+", l)]
    total_line = [l for l in text.splitlines() if l.strip().endswith("total")]
    calls = int(total_line[0].split()[3]) if total_line else 0
    print(f"  {name}: {calls} calls ({calls / IDLE:.1f}/s)")
    for l in rows[:6]:
        f = l.split()
        print(f"      {f[-1]:<18} {f[3]:>7}")
stop(proc)
shutil.rmtree(home, ignore_errors=True)
PY
