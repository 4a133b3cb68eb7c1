// Reading and writing the settings record, and loading "settings.json" through the store: the
// default record, a record with 10,000 blocklist entries, and files of growing size whose bulk is
// one unknown member (a long text, or deeply nested lists), where loading must stay linear.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "src/settings/json.hpp"
#include "src/settings/store.hpp"

namespace {

using corvane::Settings;

Settings big_settings() {
  Settings s = corvane::default_settings();
  s.watched_dir = "/home/user/projects";
  s.blocklist.clear();
  for (int i = 0; i < 10'000; ++i)
    s.blocklist.push_back("**/generated-" + std::to_string(i) + "/**");
  return s;
}

// Both records are built once, on first use, and shared by all benchmarks; range 0 selects the
// default record and any other value the large one.
const Settings& record(int which) {
  static const Settings small = corvane::default_settings();
  static const Settings big = big_settings();
  return which == 0 ? small : big;
}

void label(benchmark::State& state, const std::string& text) {
  // Bytes per pass are the length of the last text written or read, so throughput is reported
  // against one serialised record.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(state.range(0) == 0 ? "default" : "10k entries");
}

void BM_WritePretty(benchmark::State& state) {
  const Settings& s = record(static_cast<int>(state.range(0)));
  std::string text;
  for (auto _ : state) benchmark::DoNotOptimize(text = corvane::settings_to_pretty_json(s));
  label(state, text);
}
BENCHMARK(BM_WritePretty)->Arg(0)->Arg(1);

void BM_WriteCompact(benchmark::State& state) {
  const Settings& s = record(static_cast<int>(state.range(0)));
  std::string text;
  for (auto _ : state) benchmark::DoNotOptimize(text = corvane::settings_to_json(s));
  label(state, text);
}
BENCHMARK(BM_WriteCompact)->Arg(0)->Arg(1);

void BM_ReadText(benchmark::State& state) {
  const std::string text =
      corvane::settings_to_pretty_json(record(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto r = corvane::settings_from_text(text);
    // A failed read marks the run as an error, so a broken round trip is not timed as if it were a
    // result.
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  label(state, text);
}
BENCHMARK(BM_ReadText)->Arg(0)->Arg(1);

void BM_ReadValue(benchmark::State& state) {
  const std::string text = corvane::settings_to_json(record(static_cast<int>(state.range(0))));
  // Parsed once outside the loop, so only turning a JSON value into the record is timed, not the
  // text parsing.
  const auto value = nlohmann::json::parse(text);
  for (auto _ : state) {
    auto r = corvane::settings_from_value(value);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  label(state, text);
}
BENCHMARK(BM_ReadValue)->Arg(0)->Arg(1);

// A configuration root of its own for the store's benchmarks.
class ConfigRoot {
 public:
  // mkdtemp replaces the trailing XXXXXX with a unique name and creates the folder;
  // XDG_CONFIG_HOME is then pointed at it, so the store's configuration lookups land below this
  // root rather than in the user's own configuration.
  ConfigRoot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    root_ = tmpl;
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  // Removes the whole temporary tree, the written settings file included, when the benchmark ends.
  ~ConfigRoot() { std::filesystem::remove_all(root_); }
  // settings_path is dereferenced without a check, so it must yield a path while this root is in
  // place.
  std::filesystem::path file() const { return *corvane::settings::settings_path(); }

 private:
  std::filesystem::path root_;
};

enum Bulk { kLongText, kNestedLists };

// "settings.json" of about `size` bytes: the default record after one unknown member.
std::string bulky_text(std::size_t size, Bulk bulk) {
  std::string member = "\"unknown\":";
  if (bulk == kLongText) {
    member += '"' + std::string(size, 'x') + "\",";
  } else {
    // Half the size as openers, half as closers: 1 MiB gives 524,288 levels of nesting inside one
    // value, the case where loading must still grow only linearly with the file.
    member += std::string(size / 2, '[') + std::string(size / 2, ']') + ",";
  }
  std::string text = corvane::settings_to_pretty_json(corvane::default_settings());
  // Index 1 is just after the opening brace, so the unknown member, with its trailing comma, comes
  // before all of the default members.
  return text.insert(1, member);
}

void BM_LoadBulkyFile(benchmark::State& state, Bulk bulk) {
  ConfigRoot root;
  const std::string text = bulky_text(static_cast<std::size_t>(state.range(0)), bulk);
  {
    // The inner scope closes the stream, so the file is complete before any load reads it.
    std::ofstream out(root.file(), std::ios::binary);
    out << text;
  }
  for (auto _ : state) {
    Settings s = corvane::settings::load();
    // The default record's blocklist holds six entries; any other count flags the run as not
    // having loaded the record.
    if (s.blocklist.size() != 6) state.SkipWithError("did not load the record");
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  // The file's byte length is the complexity input, so the fitted O(N) curve checks that load time
  // grows linearly with it.
  state.SetComplexityN(static_cast<int64_t>(text.size()));
}
// Sizes 1, 2, 4, 8 and 16 MiB, doubling at each step, for both kinds of bulk.
BENCHMARK_CAPTURE(BM_LoadBulkyFile, long_text, kLongText)
    ->RangeMultiplier(2)
    ->Range(1 << 20, 16 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK_CAPTURE(BM_LoadBulkyFile, nested_lists, kNestedLists)
    ->RangeMultiplier(2)
    ->Range(1 << 20, 16 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
