// Cost of the access check for one call against the settings page's resolved map (112 names).
#include <benchmark/benchmark.h>

#include "config/acl.hpp"
#include "platform/app.hpp"

namespace {

const platform::CallerOrigin kLocal{platform::OriginKind::local, "app://localhost/index.html"};
const platform::CallerOrigin kRemote{platform::OriginKind::remote, "http://127.0.0.1:8000/"};

void check(benchmark::State& state, std::string_view command, std::string_view window,
           const platform::CallerOrigin& origin) {
  // Built once per benchmark, outside the timed loop, so only the check itself is measured.
  const auto authority = corvane::create_authority().value();
  for (auto _ : state) {
    bool admitted = true;
    // Commands that need no grant count as admitted at once; the others are admitted only if
    // resolve_access finds a grant, with the window name passed both as window and as web view.
    if (authority->needs_grant(command, origin))
      admitted = authority->resolve_access(command, window, window, origin).has_value();
    benchmark::DoNotOptimize(admitted);
  }
}

void BM_AdmittedTwoGrants(benchmark::State& s) {
  check(s, "plugin:dialog|open", "settings", kLocal);
}
void BM_AdmittedLastName(benchmark::State& s) {
  check(s, "plugin:window|title", "settings", kLocal);
}
void BM_RefusedUnknownName(benchmark::State& s) {
  check(s, "plugin:fs|write_text_file", "settings", kLocal);
}
// The capability names only the window "settings", so the same command from any other window is
// measured on the refusal path.
void BM_RefusedOtherWindow(benchmark::State& s) {
  check(s, "plugin:dialog|open", "other", kLocal);
}
// Same command and window, but from a remote origin; the capability is set for local pages only.
void BM_RefusedRemote(benchmark::State& s) {
  check(s, "plugin:dialog|open", "settings", kRemote);
}
void BM_OwnCommandNoGrant(benchmark::State& s) {
  check(s, "get_settings", "settings", kLocal);
}

BENCHMARK(BM_AdmittedTwoGrants);
BENCHMARK(BM_AdmittedLastName);
BENCHMARK(BM_RefusedUnknownName);
BENCHMARK(BM_RefusedOtherWindow);
BENCHMARK(BM_RefusedRemote);
BENCHMARK(BM_OwnCommandNoGrant);

}  // namespace

BENCHMARK_MAIN();
