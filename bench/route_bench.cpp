// Host-side cost of one page call: access check, routing and the answer, on the in-process
// backend with the agent's real context and facilities (no web view, no JSON parsing of the page).
#include <benchmark/benchmark.h>

#include "config/app_context.hpp"
#include "platform/testing/backend.hpp"
#include "src/facilities.hpp"

namespace {

void route(benchmark::State& state, const char* command) {
  platform::Builder builder;
  corvane::register_facilities(builder);
  auto context = corvane::create_app_context(platform::Assets{});
  auto owned = std::make_unique<platform::testing::Backend>();
  auto* backend = owned.get();
  auto app = builder.build(std::move(*context), std::move(owned));
  if (!app || app->start()) {
    state.SkipWithError("the application did not start");
    return;
  }
  const nlohmann::json args = nlohmann::json::object();
  for (auto _ : state) {
    auto reply = backend->invoke(command, args);
    benchmark::DoNotOptimize(reply);
  }
}

void BM_RouteAdmittedFacilityCall(benchmark::State& s) {
  route(s, "plugin:app|version");
}
void BM_RouteRefusedFacilityCall(benchmark::State& s) {
  route(s, "plugin:fs|write_text_file");
}

BENCHMARK(BM_RouteAdmittedFacilityCall);
BENCHMARK(BM_RouteRefusedFacilityCall);

}  // namespace

BENCHMARK_MAIN();
