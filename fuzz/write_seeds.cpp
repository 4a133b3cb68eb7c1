// Writes the fuzzer's seed corpus into the folder given as the only argument: every text of the
// reader's test table and the accepted forms of the default record.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "src/settings/json.hpp"
#include "tests/settings/text_cases.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  auto seeds = corvane::testing::settings_text_cases();
  const corvane::Settings d = corvane::default_settings();
  seeds.push_back({"ok_pretty", corvane::settings_to_pretty_json(d), ""});
  seeds.push_back({"ok_compact", corvane::settings_to_json(d), ""});
  seeds.push_back({"ok_array", R"(["/x","cloud",true,"1:00","2:00",["a\n"],true])", ""});
  seeds.push_back({"ok_variant_map",
                   corvane::testing::default_text_with("\"local\"", R"({"sovereign":null})"), ""});
  for (const auto& seed : seeds) {
    std::ofstream out(dir / ("seed_" + seed.name), std::ios::binary | std::ios::trunc);
    out.write(seed.text.data(), static_cast<std::streamsize>(seed.text.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write seed %s\n", seed.name.c_str());
      return 1;
    }
  }
  std::printf("%zu seeds in %s\n", seeds.size(), dir.c_str());
  return 0;
}
