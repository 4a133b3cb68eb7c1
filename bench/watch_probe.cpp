// Measures the watcher on real trees; bench/watch_compare.py runs it beside inotifywait and
// watchman, and measures the whole agent too.
//
//   watch_probe setup DIR [--stay] time and memory to watch DIR recursively; --stay: then idle
//                                  until killed, so that an outside sampler can measure it too
//   watch_probe burst DIR COUNT    watcher on DIR; prints "ready", then counts the deliveries of
//                                  the COUNT files another process creates there
//   watch_probe idle DIR SECONDS   context switches of the watcher's threads while nothing changes
//
// Output: one line of "key=value" pairs.
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/log.hpp"
#include "platform/notify/inotify.hpp"
#include "platform/testing/backend.hpp"
#include "src/settings/settings.hpp"
#include "src/watcher/watcher.hpp"

namespace {

using namespace corvane;
namespace notify = platform::notify;
using Steady = std::chrono::steady_clock;

long status_kb(const std::string& key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  return -1;
}

struct ThreadStats {
  double cpu_seconds = 0;
  long switches = 0;
};

// Per thread name: CPU time and context switches, summed over threads of that name.
std::map<std::string, ThreadStats> thread_stats() {
  std::map<std::string, ThreadStats> out;
  long ticks = sysconf(_SC_CLK_TCK);
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; rest >> field; ++i) {
      if (i == 14) utime = std::stoul(field);
      if (i == 15) {
        stime = std::stoul(field);
        break;
      }
    }
    auto& s = out[name];
    s.cpu_seconds += static_cast<double>(utime + stime) / static_cast<double>(ticks);
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with("voluntary_ctxt_switches:") ||
          line.starts_with("nonvoluntary_ctxt_switches:"))
        s.switches += std::stol(line.substr(line.find(':') + 1));
  }
  return out;
}

// Counts what reaches the pages, path by path.
class CountingBackend : public platform::testing::Backend {
 public:
  platform::Result<> emit_to_pages(std::optional<std::string>, std::string,
                                   std::string payload) override {
    // The paths of the benchmark hold no quote or backslash: no JSON reader needed.
    constexpr std::string_view key = "{\"path\":\"";
    std::string path = payload.substr(key.size(), payload.find("\",\"kind\"") - key.size());
    std::lock_guard lock(mutex_);
    ++seen_[path];
    ++total_;
    last_ = Steady::now();
    if (!first_) first_ = last_;
    return {};
  }
  struct Counts {
    size_t unique = 0, total = 0, duplicates = 0;
    std::optional<Steady::time_point> first, last;
  };
  Counts counts() {
    std::lock_guard lock(mutex_);
    Counts c{seen_.size(), total_, total_ - seen_.size(), first_, last_};
    return c;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, int> seen_;
  size_t total_ = 0;
  std::optional<Steady::time_point> first_, last_;
};

struct Running {
  std::optional<platform::App> app;
  CountingBackend* backend = nullptr;
  std::shared_ptr<AppState> state;
  std::thread thread;
};

// The real watcher (inotify, system clock) on DIR, reporting into a counting backend.
bool start_watcher(Running& r, const std::string& dir) {
  platform::Builder builder;
  platform::Context ctx;
  ctx.assets = std::make_unique<const platform::Assets>();
  auto backend = std::make_unique<CountingBackend>();
  r.backend = backend.get();
  auto app = builder.build(std::move(ctx), std::move(backend));
  if (!app) return false;
  r.app.emplace(std::move(*app));
  r.app->handle().core()->listen("settings", std::string(kWatchEventName));
  Settings s = default_settings();
  s.watched_dir = dir;
  s.quiet_hours_start = s.quiet_hours_end = "00:00";  // no quiet hours
  r.state = std::make_shared<AppState>(s);
  auto w = Watcher::start(r.app->handle(), r.state);
  if (!w || !*w) {
    std::fprintf(stderr, "watch_probe: %s\n", w ? "nothing to watch" : w.error().chain().c_str());
    return false;
  }
  r.thread = std::thread([w = std::move(*w)] {
    pthread_setname_np(pthread_self(), "bench-watcher");
    w->run();
  });
  r.thread.detach();
  return true;
}

int setup(const std::string& dir, bool stay) {
  long rss_before = status_kb("VmRSS");
  auto [tx, rx] = platform::make_channel<notify::Batch>();
  auto n = notify::InotifyNotifier::create({}, std::move(tx));
  if (!n) return std::fprintf(stderr, "%s\n", n.error().chain().c_str()), 1;
  auto t0 = Steady::now();
  auto w = (*n)->watch(dir);
  double secs = std::chrono::duration<double>(Steady::now() - t0).count();
  if (!w) return std::fprintf(stderr, "%s\n", w.error().chain().c_str()), 1;
  // Errors of sub-folders come with the first check.
  size_t errors = 0;
  if (auto b = rx.recv_until(Steady::now() + std::chrono::milliseconds(1000)))
    if (auto* e = std::get_if<std::vector<platform::Error>>(&*b)) {
      errors = e->size();
      for (auto& x : *e) std::fprintf(stderr, "error: %s\n", x.chain().c_str());
    }
  std::printf(
      "setup_seconds=%.3f watches=%zu rss_before_kb=%ld rss_after_kb=%ld peak_rss_kb=%ld "
      "errors=%zu\n",
      secs, (*n)->watch_count(), rss_before, status_kb("VmRSS"), status_kb("VmHWM"), errors);
  std::fflush(stdout);
  while (stay) pause();
  return 0;
}

int burst(const std::string& dir, size_t count) {
  std::atomic<size_t> overflows = 0, other_errors = 0;
  platform::log::set_capture([&](platform::log::Level level, std::string_view, std::string_view m) {
    if (level != platform::log::Level::warn) return;
    (m.find("overflowed") != std::string_view::npos ? overflows : other_errors)++;
  });
  Running r;
  if (!start_watcher(r, dir)) return 1;
  std::printf("ready\n");
  std::fflush(stdout);

  // Until every file was delivered, or nothing more came for a while.
  auto last_change = Steady::now();
  size_t last_total = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto c = r.backend->counts();
    if (c.total != last_total) last_total = c.total, last_change = Steady::now();
    if (c.unique >= count) break;
    if (Steady::now() - last_change > std::chrono::seconds(c.total ? 8 : 60)) break;
  }
  auto c = r.backend->counts();
  auto stats = thread_stats();
  double span = c.first ? std::chrono::duration<double>(*c.last - *c.first).count() : 0;
  std::printf(
      "files=%zu delivered_unique=%zu duplicates=%zu missing=%zu overflows=%zu "
      "other_errors=%zu notifier_cpu_s=%.3f watcher_cpu_s=%.3f delivery_span_s=%.3f "
      "peak_rss_kb=%ld\n",
      count, c.unique, c.duplicates, count > c.unique ? count - c.unique : 0, overflows.load(),
      other_errors.load(), stats["notify-reader"].cpu_seconds + stats["notify-checker"].cpu_seconds,
      stats["bench-watcher"].cpu_seconds, span, status_kb("VmHWM"));
  std::fflush(stdout);
  _exit(0);  // the watcher thread is never joined, as in the agent
}

int idle(const std::string& dir, int seconds) {
  Running r;
  if (!start_watcher(r, dir)) return 1;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto before = thread_stats();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  auto after = thread_stats();
  std::printf("idle_seconds=%d", seconds);
  for (const char* name : {"notify-reader", "notify-checker", "bench-watcher"})
    std::printf(" %s_wakeups=%ld", name, after[name].switches - before[name].switches);
  std::printf("\n");
  std::fflush(stdout);
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  platform::log::set_filter("info");
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "setup" && (argc == 3 || (argc == 4 && std::string(argv[3]) == "--stay")))
    return setup(argv[2], argc == 4);
  if (mode == "burst" && argc == 4) return burst(argv[2], std::stoul(argv[3]));
  if (mode == "idle" && argc == 4) return idle(argv[2], std::stoi(argv[3]));
  std::fprintf(stderr, "usage: watch_probe setup DIR | burst DIR COUNT | idle DIR SECONDS\n");
  return 2;
}
