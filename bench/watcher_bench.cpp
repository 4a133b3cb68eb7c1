// The watcher's per-change work and the notifier's debouncer, on one core.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/log.hpp"
#include "platform/notify/debouncer.hpp"
#include "platform/testing/backend.hpp"
#include "src/settings/settings.hpp"
#include "src/watcher/watcher.hpp"

namespace {

using namespace corvane;
namespace notify = platform::notify;

// Returns n paths cycling through eight shapes with the braces replaced by the index: i = 9 picks
// the second shape and gives "/home/user/Notes/journal/2025/03/day-9.md", so every path is
// distinct.
std::vector<std::string> sample_paths(size_t n) {
  // Mostly ordinary notes, some below blocked folders, some hidden, some outside.
  const char* shapes[] = {"/home/user/Notes/projects/alpha/meeting-{}.md",
                          "/home/user/Notes/journal/2025/03/day-{}.md",
                          "/home/user/Notes/web/node_modules/pkg{}/index.js",
                          "/home/user/Notes/.git/objects/ab/{}",
                          "/home/user/Notes/drafts/.swap-{}",
                          "/home/user/Notes2/other-{}.md",
                          "/home/user/Notes/attachments/image-{}.png",
                          "/home/user/Notes/dist/bundle-{}.js"};
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) {
    std::string s = shapes[i % std::size(shapes)];
    s.replace(s.find("{}"), 2, std::to_string(i));
    out.push_back(std::move(s));
  }
  return out;
}

// Hidden name, default blocklist, inside test and event JSON: what each change of a batch costs.
void BM_FilterStage(benchmark::State& state) {
  // Compiled once outside the loop; the result is dereferenced unchecked, so the default patterns
  // must compile.
  auto blocklist = *compile_blocklist(default_settings().blocklist);
  FolderPrefix folder("/home/user/Notes");
  auto paths = sample_paths(4096);
  size_t i = 0, reported = 0;
  for (auto _ : state) {
    // Masking with 4095 wraps the index over the 4096 prepared paths, since 4096 is a power of
    // two.
    const std::string& path = paths[i++ & 4095];
    // The filters run in turn and each rejection skips the rest, so a path dropped early never
    // pays for the event JSON.
    if (is_hidden(path)) continue;
    std::string text = path_text(path);
    if (blocklist_matches(*blocklist, text)) continue;
    if (!folder.contains(path)) continue;
    std::string json =
        watch_event_json({std::move(text), "modify", format_at(std::chrono::system_clock::now())});
    benchmark::DoNotOptimize(json);
    ++reported;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  // Share of iterations whose path passed all three filters and was turned into event JSON.
  state.counters["reported_share"] =
      static_cast<double>(reported) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FilterStage);

// A whole batch through the watcher: settings copy, quiet hours, filters, emission, flag.
void BM_WatcherBatch(benchmark::State& state) {
  platform::log::set_filter("info");
  platform::Builder builder;
  platform::Context ctx;
  ctx.assets = std::make_unique<const platform::Assets>();
  auto backend = std::make_unique<platform::testing::Backend>();
  backend->fail_emit("not recorded");  // keeps the recorder from growing
  auto app = builder.build(std::move(ctx), std::move(backend));
  Settings s = default_settings();
  s.watched_dir = "/tmp";
  // Equal start and end: no quiet hours, so the time of day the benchmark runs at does not change
  // what the batch goes through.
  s.quiet_hours_start = s.quiet_hours_end = "00:00";
  auto app_state = std::make_shared<AppState>(s);
  WatcherEnv env;
  // The notifier is replaced by one whose watch always succeeds and which never uses its sender,
  // so the only batches the watcher handles are the ones given to it below.
  env.make_notifier =
      [](notify::Options,
         platform::Sender<notify::Batch>) -> platform::Result<std::unique_ptr<notify::Notifier>> {
    struct Idle : notify::Notifier {
      platform::Result<> watch(std::string_view) override { return {}; }
    };
    return std::make_unique<Idle>();
  };
  // Both the result and the pointer inside it are used without a check, so starting with this
  // environment must succeed.
  auto watcher = std::move(*Watcher::start(app->handle(), app_state, env));

  std::vector<notify::Event> batch;
  for (auto& p : sample_paths(static_cast<size_t>(state.range(0)))) {
    // Swaps the "/home/user/Notes" prefix for the watched folder "/tmp":
    // "/home/user/Notes2/other-5.md" becomes "/tmp2/other-5.md", so the shapes keep their inside
    // and outside mix.
    p.replace(0, std::string("/home/user/Notes").size(), "/tmp");
    batch.push_back({notify::Kind::modify, notify::Detail::data, {p}, notify::Clock::now()});
  }
  notify::Batch b(std::move(batch));
  // The same batch is handled on every pass, and each pass counts as range(0) items, here 1000
  // changes.
  for (auto _ : state) watcher->handle(b);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_WatcherBatch)->Arg(1000);

// The reader's side (queueing) and one check releasing everything.
void BM_DebouncerAddAndRelease(benchmark::State& state) {
  auto n = static_cast<size_t>(state.range(0));
  auto paths = sample_paths(n);
  auto t0 = notify::Clock::now();
  for (auto _ : state) {
    // A fresh debouncer every pass, so each one starts empty and anchored at the same t0.
    notify::Debouncer d(std::chrono::milliseconds(3000), std::chrono::milliseconds(750), t0);
    // Events are stamped one microsecond apart, so 100,000 of them span 0.1 s, far before the
    // check at 10 s.
    for (size_t i = 0; i < n; ++i)
      d.add({notify::Kind::create,
             notify::Detail::file,
             {paths[i]},
             t0 + std::chrono::microseconds(i)});
    // Ten seconds after t0 lies past both durations given above, so this one check can release
    // every queued path.
    auto r = d.check(t0 + std::chrono::seconds(10));
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
// 100,000 events per pass, reported in milliseconds.
BENCHMARK(BM_DebouncerAddAndRelease)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
